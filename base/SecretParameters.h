// Command-line parameters as they may be written to reports and logs: without secrets.
#pragma once

#include "platform/win/Types.h"

namespace base {

// The parameter with the value of a switch that carries an account or a password
// ("/PASS=", "/USER=", "/SETFTPPASS=", "/SETFTPUSER=", "/SETENCRPASS=") replaced by
// "********", and the password of a URL's log-on ("user:password@" or the credential
// marker form) likewise. Any other parameter comes back unchanged.
platform::win::WideString MaskSecretParameter(const platform::win::WideString& parameter);

}  // namespace base
