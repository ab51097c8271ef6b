// The reversible scrambler of stored passwords and account names.
#include "base/PasswordScrambler.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <utility>

#include "base/BasicUtils.h"
#include "base/TextHelpers.h"

namespace base {
namespace {

// The width is part of the stored form: LengthSuffix writes it and TrailingLength reads it, so
// changing it makes values stored before unreadable.
constexpr size_t kLengthDigits = 4;

// Each group of characters is rotated by half its size, which pairs them off.
constexpr std::array<BYTE, 256> MakeSubstitution() {
  // Each group needs an even size, here 26, 26, 10 and 32, or the rotation would not undo itself.
  // For example a at 0 goes to n at 13, and n goes to (13 + 13) % 26 = 0, which is a again.
  constexpr std::string_view kGroups[] = {
      "abcdefghijklmnopqrstuvwxyz",
      "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
      "0123456789",
      "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~",
  };
  std::array<BYTE, 256> table{};
  // Every byte first stands for itself, so those in no group, such as the blank, stay unchanged.
  for (size_t c = 0; c < table.size(); ++c) table[c] = BYTE(c);
  for (std::string_view group : kGroups) {
    for (size_t i = 0; i < group.size(); ++i) {
      const char partner = group[(i + group.size() / 2) % group.size()];
      table[static_cast<unsigned char>(group[i])] = static_cast<unsigned char>(partner);
    }
  }
  return table;
}

constexpr std::array<BYTE, 256> kSubstitution = MakeSubstitution();

// The cast to unsigned char matters where char is signed: a byte above 0x7F would otherwise become
// a huge index.
char Substituted(char c) {
  return char(kSubstitution[static_cast<unsigned char>(c)]);
}

// Empty means that the thread's own generator supplies the letters; ScopedPadLetterSource sets and
// restores it.
thread_local PadLetterSource tPadLetterOverride;

char RandomPadLetter() {
  if (tPadLetterOverride) return tPadLetterOverride();
  thread_local std::mt19937 generator{std::random_device{}()};
  return char('a' + std::uniform_int_distribution<int>(0, 25)(generator));
}

// The letter put in front of a text of this length when padding is fixed.
char FixedPadLetter(size_t currentLength) {
  return char('a' + currentLength % 26);
}

size_t IntegerSqrt(size_t value) {
  // The floating-point root is only an estimate; the two loops move it to the exact whole root, so
  // 24 gives 4 and 25 gives 5.
  auto root = size_t(std::sqrt(double(value)));
  while (root * root > value) --root;
  while ((root + 1) * (root + 1) <= value) ++root;
  return root;
}

// The letters are made from the text outwards and then reversed, so the first one made stands next
// to the text: "ab9999" padded to 9 gets g, h, i and becomes "ihgab9999".
AnsiString PadInFront(std::string_view text, size_t targetLength, bool randomPad) {
  AnsiString padding;
  for (size_t length = text.size(); length < targetLength; ++length) {
    padding += randomPad ? RandomPadLetter() : FixedPadLetter(length);
  }
  std::reverse(padding.begin(), padding.end());
  return padding + AnsiString(text);
}

AnsiString LengthSuffix(size_t length) {
  return BlanksToZerosA(IntToStrWidthA(int(length), int(kLengthDigits)));
}

// The 4-digit length at the end of an unscrambled text, 0 when there is none.
size_t TrailingLength(std::string_view text) {
  if (text.size() < kLengthDigits) return 0;
  const std::string_view digits = text.substr(text.size() - kLengthDigits);
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return 0;
  }
  // At most four digits arrive here, so the conversion cannot throw or overflow.
  return std::stoul(std::string(digits));
}

// Whether an unscrambled text ends with a length that fits in front of it.
bool EndsWithItsLength(std::string_view unscrambled) {
  const size_t length = TrailingLength(unscrambled);
  // A length other than 0 means there are at least four characters, so the subtraction cannot wrap
  // around.
  return length != 0 && length <= unscrambled.size() - kLengthDigits;
}

}  // namespace

BYTE ScrambleSubstitute(BYTE c) {
  return kSubstitution[c];
}

AnsiString ScrambleText(std::string_view text, bool RandomPad) {
  // The 1 is added even when the length is a square already, 9 giving side 4 and 16 characters, so
  // at least one letter always stands in front.
  const size_t side = IntegerSqrt(text.size()) + 1;
  const AnsiString square = PadInFront(text, side * side, RandomPad);
  AnsiString scrambled(square.size(), ' ');
  for (size_t i = 0; i < square.size(); ++i) {
    // The square is filled by rows and read by columns: i % side is the row, i / side the column.
    // With side 2, i = 1 takes index 2.
    scrambled[i] = Substituted(square[(i % side) * side + i / side]);
  }
  return scrambled;
}

AnsiString UnscrambleText(std::string_view text, std::int32_t KeepLast) {
  const size_t side = IntegerSqrt(text.size());
  // An empty text passes with side 0, and the loop that divides by side does not run.
  if (side * side != text.size()) return AnsiString();
  AnsiString square(text.size(), ' ');
  for (size_t i = 0; i < text.size(); ++i) {
    // This is the same index as in ScrambleText, now written to instead of read; the substitution
    // is its own inverse.
    square[i / side + side * (i % side)] = Substituted(text[i]);
  }
  if (KeepLast > 0 && size_t(KeepLast) < square.size())
    return square.substr(square.size() - KeepLast);
  return square;
}

AnsiString ScrambleWithLength(std::string_view text, bool RandomPad) {
  if (text.empty()) return AnsiString();
  return ScrambleText(AnsiString(text) + LengthSuffix(text.size()), RandomPad);
}

AnsiString UnscrambleWithLength(std::string_view text) {
  if (text.empty()) return AnsiString();
  const AnsiString unscrambled = UnscrambleText(text, 0);
  if (!EndsWithItsLength(unscrambled)) return unscrambled;
  const size_t length = TrailingLength(unscrambled);
  // The padding is skipped by counting from the end: "ihabc0003" has 9 characters, so 9 - 4 - 3 =
  // 2 is where "abc" starts.
  return unscrambled.substr(unscrambled.size() - kLengthDigits - length, length);
}

bool IsScrambledWithLength(std::string_view text) {
  return EndsWithItsLength(UnscrambleText(text, 0));
}

WideString ScrambleWide(std::u16string_view text, bool RandomPad) {
  return Latin1ToWide(ScrambleWithLength(WideToAnsiLowBytes(text), RandomPad));
}

WideString UnscrambleWide(std::u16string_view text) {
  return Latin1ToWide(UnscrambleWithLength(WideToAnsiLowBytes(text)));
}

// The source in force before is kept, so scopes can be nested. They must end in reverse order and
// on the thread that made them, as the override is per thread.
ScopedPadLetterSource::ScopedPadLetterSource(PadLetterSource source)
    : previous_(std::exchange(tPadLetterOverride, std::move(source))) {}

ScopedPadLetterSource::~ScopedPadLetterSource() {
  tPadLetterOverride = std::move(previous_);
}

}  // namespace base
