// JSON strings for the page's state.
#include "platform/web/Json.h"

#include <cstdio>

namespace platform::web {

// Builds a JSON string in one pass: quotes, backslashes and control bytes are escaped, and other
// bytes are copied unchanged.
std::string JsonText(std::string_view text) {
  std::string quoted = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        quoted += "\\\"";
        break;
      case '\\':
        quoted += "\\\\";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\r':
        quoted += "\\r";
        break;
      case '\t':
        quoted += "\\t";
        break;
      default:
        // The cast keeps UTF-8 bytes above 0x7F out of this branch; in a signed char they are
        // negative and would count as below 0x20.
        if (static_cast<unsigned char>(c) < 0x20) {
          char escaped[8];
          std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned char>(c));
          quoted += escaped;
        } else {
          quoted += c;
        }
    }
  }
  return quoted + "\"";
}

}  // namespace platform::web
