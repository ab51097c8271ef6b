// What a client key file tells before it is used.
#pragma once

#include <string>

namespace platform::ssh {

// Whether the private key file (OpenSSH's own form or PEM) is protected by a pass phrase.
// False for a file that cannot be read or is no key: loading it will say what is wrong.
bool KeyNeedsPassphrase(const std::string& privateKeyFile);

}  // namespace platform::ssh
