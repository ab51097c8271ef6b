// The transport method codes of TFTPSettings::TransportMethod: which protocol class serves a
// side. Only the transport factory and the choice of a replacement server's transport read
// them; everything else asks the transport what it can do.
#pragma once

#include <optional>

#include "platform/win/Text.h"

namespace transports {

namespace method_code {
inline constexpr int kIcsFtp = 1;
inline constexpr int kIndyFtp = 2;
inline constexpr int kSftp = 3;
inline constexpr int kWebDav = 4;
inline constexpr int kS3 = 6;
inline constexpr int kHttp = 7;
inline constexpr int kDefaultFtp = 0;  // any other code
}  // namespace method_code

// The method a replacement server of "ExtraServers" needs for its protocol ("FTP", "WEBDAV",
// "SSH", upper case); nothing where the current method serves it or the protocol is unknown.
std::optional<int> ExtraServerMethod(const platform::win::WideString& protocol, int currentMethod);

}  // namespace transports
