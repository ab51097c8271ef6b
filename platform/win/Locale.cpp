// Case tables and the fixed text order of this build's locale.
#include "platform/win/Locale.h"

#include <algorithm>
#include <optional>

#include "platform/win/Text.h"

namespace platform::win {
namespace {

bool InRange(char16_t c, char16_t first, char16_t last) {
  return c >= first && c <= last;
}

// Letters whose capital and small forms lie in paired blocks: returns the
// offset from capital to small, or 0.
int BlockOffset(char16_t capital) {
  if (InRange(capital, u'A', u'Z')) return 0x20;
  if (InRange(capital, 0xC0, 0xDE) && capital != 0xD7) return 0x20;
  if (InRange(capital, 0x391, 0x3AB) && capital != 0x3A2) return 0x20;
  if (InRange(capital, 0x410, 0x42F)) return 0x20;
  if (InRange(capital, 0x400, 0x40F)) return 0x50;
  return 0;
}

// Blocks where capital and small letter alternate (Latin Extended-A, the
// further Cyrillic letters): whether the capitals have the odd codes there.
std::optional<bool> AlternatingCapitalsOdd(char16_t c) {
  if (InRange(c, 0x100, 0x137) && c != 0x130 && c != 0x131) return false;
  if (InRange(c, 0x139, 0x148) || InRange(c, 0x179, 0x17E) || InRange(c, 0x4C1, 0x4CE)) return true;
  if (InRange(c, 0x14A, 0x177) || InRange(c, 0x460, 0x481) || InRange(c, 0x48A, 0x4BF) ||
      InRange(c, 0x4D0, 0x52F))
    return false;
  return std::nullopt;
}

bool IsOdd(char16_t c) {
  return (c & 1) != 0;
}

struct SpecialPair {
  char16_t capital;
  char16_t small;
};

// Pairs that fit no block. Final sigma and dotless i only upper-case.
constexpr SpecialPair kSpecialPairs[] = {
    {0x178, 0xFF},  {0x49, 0x131},  {0x386, 0x3AC}, {0x388, 0x3AD}, {0x389, 0x3AE}, {0x38A, 0x3AF},
    {0x38C, 0x3CC}, {0x38E, 0x3CD}, {0x38F, 0x3CE}, {0x3A3, 0x3C2}, {0x4C0, 0x4CF},
};

// Small letters of the paired blocks (the capital is c - offset).
int SmallBlockOffset(char16_t small) {
  for (int offset : {0x20, 0x50}) {
    const char16_t capital = char16_t(small - offset);
    if (small >= offset && BlockOffset(capital) == offset) return offset;
  }
  return 0;
}

}  // namespace

char16_t CharUpperW(char16_t c) {
  if (c < 0x80) return InRange(c, u'a', u'z') ? char16_t(c - 0x20) : c;
  if (const auto capitalsOdd = AlternatingCapitalsOdd(c))
    return IsOdd(c) == *capitalsOdd ? c : char16_t(c - 1);
  for (const auto& pair : kSpecialPairs)
    if (pair.small == c) return pair.capital;
  if (const int offset = SmallBlockOffset(c)) return char16_t(c - offset);
  return c;
}

char16_t CharLowerW(char16_t c) {
  if (c < 0x80) return InRange(c, u'A', u'Z') ? char16_t(c + 0x20) : c;
  if (c == 0x130) return u'i';
  if (const auto capitalsOdd = AlternatingCapitalsOdd(c))
    return IsOdd(c) == *capitalsOdd ? char16_t(c + 1) : c;
  for (const auto& pair : kSpecialPairs)
    if (pair.capital == c && pair.capital >= 0x80 && pair.small != 0x3C2) return pair.small;
  if (const int offset = BlockOffset(c)) return char16_t(c + offset);
  return c;
}

WideString CharUpperW(std::u16string_view text) {
  WideString result(text);
  // Paths are mostly ASCII: no call per character for those.
  for (auto& c : result)
    c = c < 0x80 ? (InRange(c, u'a', u'z') ? char16_t(c - 0x20) : c) : CharUpperW(c);
  return result;
}

WideString CharLowerW(std::u16string_view text) {
  WideString result(text);
  for (auto& c : result) c = CharLowerW(c);
  return result;
}

namespace {

// The base letters of U+00C0..U+017F, for sorting letters with diacritics.
constexpr std::u16string_view kLatinBaseLetters =
    u"AAAAAAACEEEEIIIIDNOOOOO\u00D7OUUUUYTsaaaaaaaceeeeiiiidnooooo\u00F7ouuuuyty"
    u"AaAaAaCcCcCcCcDdDdEeEeEeEeEeGgGgGgGgHhHhIiIiIiIiIiIiJjKkkLlLlLlLlLlNnNnNnnNnOoOoOoOoRrRrRr"
    u"SsSsSsSsTtTtTtUuUuUuUuUuUuWwYyYZzZzZzs";
static_assert(kLatinBaseLetters.size() == 0x180 - 0xC0);

char16_t PrimaryWeight(char16_t c) {
  if (InRange(c, 0xC0, 0x17F)) c = kLatinBaseLetters[c - 0xC0];
  return CharLowerW(c);
}

char16_t SecondaryWeight(char16_t c) {
  return CharLowerW(c);
}

// Small letters first: a character that a lower-casing changes is a capital.
char16_t CaseWeight(char16_t c) {
  return CharLowerW(c) != c ? 1 : 0;
}

template <typename Weight>
int CompareBy(std::u16string_view a, std::u16string_view b, Weight weight) {
  const auto less = [&](char16_t x, char16_t y) { return weight(x) < weight(y); };
  if (std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), less)) return -1;
  if (std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(), less)) return 1;
  return 0;
}

}  // namespace

int CompareStringW(DWORD flags, std::u16string_view a, std::u16string_view b) {
  int order = CompareBy(a, b, PrimaryWeight);
  if (order == 0) order = CompareBy(a, b, SecondaryWeight);
  if (order == 0 && !(flags & NORM_IGNORECASE)) order = CompareBy(a, b, CaseWeight);
  return CSTR_EQUAL + order;
}

namespace {

// The three weights of every code-page byte, so that byte texts (the change-tracking
// database's keys, compared millions of times a run) compare without conversion.
struct ByteWeights {
  char16_t primary[256];
  char16_t secondary[256];
  char16_t caseWeight[256];
};

const ByteWeights& WeightsOfBytes() {
  static const ByteWeights weights = [] {
    ByteWeights result{};
    for (int byte = 0; byte < 256; ++byte) {
      const char text = char(byte);
      const WideString wide = AnsiToWide(std::string_view(&text, 1));
      const char16_t c = wide.empty() ? char16_t(byte) : wide[0];
      result.primary[byte] = PrimaryWeight(c);
      result.secondary[byte] = SecondaryWeight(c);
      result.caseWeight[byte] = CaseWeight(c);
    }
    return result;
  }();
  return weights;
}

int CompareBytesBy(std::string_view a, std::string_view b, const char16_t (&weight)[256]) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    const char16_t x = weight[static_cast<unsigned char>(a[i])];
    const char16_t y = weight[static_cast<unsigned char>(b[i])];
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

}  // namespace

int CompareStringA(DWORD flags, std::string_view a, std::string_view b) {
  const ByteWeights& weights = WeightsOfBytes();
  int order = CompareBytesBy(a, b, weights.primary);
  if (order == 0) order = CompareBytesBy(a, b, weights.secondary);
  if (order == 0 && !(flags & NORM_IGNORECASE)) order = CompareBytesBy(a, b, weights.caseWeight);
  return CSTR_EQUAL + order;
}

}  // namespace platform::win
