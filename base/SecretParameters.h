// Texts as they may be written to reports and logs: without secrets.
#pragma once

#include <string_view>

#include "platform/win/Types.h"

namespace base {

// The parameter with the value of a switch that carries an account or a password
// ("/PASS=", "/USER=", "/SETFTPPASS=", "/SETFTPUSER=", "/SETENCRPASS=") replaced by
// "********"; any other parameter as MaskSecretsInText leaves it.
platform::win::WideString MaskSecretParameter(const platform::win::WideString& parameter);

// The text with every secret a log line may carry replaced by "********", line by line:
// - the password of each URL's log-on, "scheme://user:password@host/..." (ended by the last
//   "@" before the first "/" after the scheme) or "scheme://user:password{.:CRED:.}host/...";
// - the value of "Authorization:" and "Proxy-Authorization:" header lines;
// - whatever follows an FTP "PASS " command.
// A password may hold "@", ":", "\" and blanks, so a log-on reaches as far as its end can
// be: better a piece of a path hidden too than a piece of a password shown.
platform::win::AnsiString MaskSecretsInText(std::string_view text);
platform::win::WideString MaskSecretsInText(std::u16string_view text);

}  // namespace base
