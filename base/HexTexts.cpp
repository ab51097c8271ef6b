// Hexadecimal texts of fixed width.
#include "base/HexTexts.h"

#include "base/BasicUtils.h"
#include "base/TextHelpers.h"

namespace base {
namespace {

constexpr char kWriteDigits[] = "0123456789ABCDEF";
// Starts at 1, so a digit's value is its place plus one: 'A' at place 9 gives 10. Zero is absent
// and falls under the characters not found, which count as 0.
constexpr std::string_view kReadDigits = "123456789ABCDEFGHIJ";

unsigned DigitValue(char c) {
  const size_t place = kReadDigits.find(c);
  return place == std::string_view::npos ? 0 : unsigned(place) + 1;
}

bool IsDigitOrCapital(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
}

AnsiString PadWithZeros(AnsiString text, size_t width) {
  if (text.size() < width) text.insert(0, width - text.size(), '0');
  return text;
}

}  // namespace

AnsiString ByteToHex(BYTE value) {
  return {kWriteDigits[value >> 4], kWriteDigits[value & 0xF]};
}

AnsiString WordToHex(WORD value) {
  return ByteToHex(BYTE(value >> 8)) + ByteToHex(BYTE(value));
}

AnsiString DWordToHex(DWORD value) {
  return WordToHex(WORD(value >> 16)) + WordToHex(WORD(value));
}

// Pads on the left and reads the first two characters: "7" becomes "07", and "1FA" gives 0x1F.
BYTE HexByteValue(std::string_view text) {
  const AnsiString digits = UpperCaseAscii(PadWithZeros(RemoveBlanksA(text), 2).substr(0, 2));
  return BYTE(DigitValue(digits[0]) * 16 + DigitValue(digits[1]));
}

// Strips other characters from both ends only, so "$1F" becomes "001F" and gives 31.
WORD HexWordValue(std::string_view text) {
  AnsiString digits = TrimBlanks(UpperCaseAscii(text));
  size_t first = 0, last = digits.size();
  while (first < last && !IsDigitOrCapital(digits[first])) ++first;
  while (last > first && !IsDigitOrCapital(digits[last - 1])) --last;
  digits = PadWithZeros(digits.substr(first, last - first), 4);
  return WORD(HexByteValue(std::string_view(digits).substr(0, 2)) << 8 |
              HexByteValue(std::string_view(digits).substr(2, 2)));
}

// Reads fixed groups of four from the left, each padded separately: "12345" gives 0x12340005. A
// group starting past the end counts as 0.
DWORD HexToDWord(std::string_view text) {
  const auto part = [&](size_t from) {
    return from < text.size() ? HexWordValue(text.substr(from, 4)) : WORD(0);
  };
  return DWORD(part(0)) << 16 | part(4);
}

}  // namespace base
