/*
 * Picks a replacement method by protocol: FTP keeps codes up to 2 and turns higher ones into 0,
 * WEBDAV replaces all but 4, and SSH gives 3 whatever the current method.
 */
#include "transports/MethodCodes.h"

namespace transports {

std::optional<int> ExtraServerMethod(const platform::win::WideString& protocol, int currentMethod) {
  if (protocol == u"FTP") {
    if (currentMethod > method_code::kIndyFtp) return method_code::kDefaultFtp;
  } else if (protocol == u"WEBDAV") {
    if (currentMethod != method_code::kWebDav) return method_code::kWebDav;
  } else if (protocol == u"SSH") {
    return method_code::kSftp;
  }
  return std::nullopt;
}

}  // namespace transports
