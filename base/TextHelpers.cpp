// Text and number helpers of the base library.
#include "base/TextHelpers.h"

#include <cstdint>
#include <cstring>

namespace base {
namespace {

thread_local int tLastFoundPosition = 0;

int StoreFound(size_t index) {
  tLastFoundPosition = index == std::string::npos ? 0 : int(index) + 1;
  return tLastFoundPosition;
}

// Flips the case bit of every byte from first to last, eight bytes a step:
// a byte's high bit in the masks tells whether it lies in the range.
template <char first, char last>
void FlipAsciiRange(std::string& text) {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t highBits = 0x8080808080808080ull;
  const auto flip = [](std::uint64_t word) {
    const std::uint64_t low7 = word & ~highBits;
    const std::uint64_t aboveLast = low7 + ones * std::uint64_t(0x7F - last);
    const std::uint64_t fromFirst = low7 + ones * std::uint64_t(0x80 - first);
    const std::uint64_t inRange = (fromFirst ^ aboveLast) & ~word & highBits;
    return word ^ (inRange >> 2);  // 0x80 >> 2 is the case bit 0x20
  };
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text.data() + i, 8);
    word = flip(word);
    std::memcpy(text.data() + i, &word, 8);
  }
  for (; i < text.size(); ++i)
    if (text[i] >= first && text[i] <= last) text[i] ^= 0x20;
}

}  // namespace

int LastFoundPosition() {
  return tLastFoundPosition;
}

int PosLastA(std::string_view substring, std::string_view text) {
  return StoreFound(text.find(substring));
}

int PosLastW(std::u16string_view substring, std::u16string_view text) {
  return StoreFound(text.find(substring));
}

int CharPosA(char c, std::string_view text) {
  return StoreFound(text.find(c));
}

AnsiString UpperCaseAscii(std::string_view text) {
  AnsiString result(text);
  FlipAsciiRange<'a', 'z'>(result);
  return result;
}

AnsiString LowerCaseAscii(std::string_view text) {
  AnsiString result(text);
  FlipAsciiRange<'A', 'Z'>(result);
  return result;
}

}  // namespace base
