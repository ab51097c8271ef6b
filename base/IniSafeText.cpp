// The INI-safe text codec.
#include "base/IniSafeText.h"

#include "base/PackedWideText.h"
#include "base/UserHooks.h"
#include "platform/win/ProcessInfo.h"

namespace base {
namespace {

constexpr unsigned char kEscape = 160;
constexpr unsigned char kNulStandIn = 128;

// INI readers trim blanks at both ends of a value, so a blank at either end is escaped.
bool NeedsEscape(unsigned char byte, bool atAnEnd) {
  // Bytes 128 and 160 have a meaning in the encoded text, so literal ones are escaped too. NUL
  // would also match here, but Escape replaces it first.
  return byte < 32 || byte == kNulStandIn || byte == kEscape || (byte == ' ' && atAnEnd);
}

RawByteString Escape(std::string_view packed) {
  RawByteString out;
  out.reserve(packed.size() + 2);
  for (size_t i = 0; i < packed.size(); ++i) {
    const auto byte = static_cast<unsigned char>(packed[i]);
    if (byte == 0) {
      out += char(kNulStandIn);
    } else if (NeedsEscape(byte, i == 0 || i + 1 == packed.size())) {
      out += char(kEscape);
      // Adding 32 lifts control bytes out of the forbidden range: a tab, 9, becomes 160, 41, and a
      // literal 160 becomes 160, 192.
      out += char(static_cast<unsigned char>(byte + 32));
    } else {
      out += char(byte);
    }
  }
  return out;
}

RawByteString Unescape(std::string_view escaped) {
  RawByteString out;
  out.reserve(escaped.size());
  for (size_t i = 0; i < escaped.size(); ++i) {
    const auto byte = static_cast<unsigned char>(escaped[i]);
    if (byte == kNulStandIn) {
      out += '\0';
    } else if (byte == kEscape) {
      // The byte after an escape is data even if it is 128 or 160. An escape at the very end is
      // dropped.
      if (++i < escaped.size()) out += char(static_cast<unsigned char>(escaped[i]) - 32);
    } else {
      out += char(byte);
    }
  }
  return out;
}

void CheckRoundTrip(std::u16string_view text, std::string_view encoded) {
  if (IniStringToWide(encoded) != text) Warn(u"WideString for INI conversion error");
}

}  // namespace

RawByteString WideToIniString(std::u16string_view text, std::int32_t MaxLen) {
  RawByteString result = Escape(PackWideString(text, MaxLen));
  // The packed text may fit MaxLen and outgrow it through the escapes, so the size is tested after
  // escaping. The second result isn't tested again.
  if (MaxLen > 0 && result.size() > size_t(MaxLen)) result = Escape(PackWideString(text, 2));
  if (platform::win::IsDebuggerPresent()) CheckRoundTrip(text, result);
  return result;
}

WideString IniStringToWide(std::string_view bytes) {
  return UnpackWideString(Unescape(bytes));
}

void WideNameHook(WideString&) {}

}  // namespace base
