// The computer name from gethostname.
#include "platform/win/ComputerName.h"

#include <unistd.h>

#include <climits>

#include "platform/win/Errors.h"
#include "platform/win/Text.h"

namespace platform::win {
namespace {

constexpr size_t kMaxComputerNameLength = 15;

}  // namespace

// Without a dot, find returns npos and substr keeps the whole name. The cut follows the
// conversion, so it counts wide characters, not UTF-8 bytes.
WideString ComputerNameFromHostName(std::string_view hostName) {
  const std::string_view shortName = hostName.substr(0, hostName.find('.'));
  WideString name = Utf8ToWide(AsciiUpper(shortName));
  if (name.size() > kMaxComputerNameLength) name.resize(kMaxComputerNameLength);
  return name;
}

WideString GetComputerNameW() {
  // The last byte stays zero because gethostname may leave a truncated name unterminated.
  char hostName[HOST_NAME_MAX + 1] = {};
  if (::gethostname(hostName, sizeof hostName - 1) != 0) {
    SetLastErrorFromErrno();
    return {};
  }
  return ComputerNameFromHostName(hostName);
}

}  // namespace platform::win
