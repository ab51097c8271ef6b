// Mask matching after the DOS wildcard forms Windows turns listing masks into.
#include "platform/win/FindMask.h"

#include <locale.h>

#include <cwctype>
#include <functional>
#include <vector>

namespace platform::win {
namespace {

// Forms of the wildcards whose meaning depends on the dots of the name, out
// of the range of characters.
constexpr char32_t kStar = 0x110000;
constexpr char32_t kDosStar = 0x110001;  // "*" before ".": up to the last dot
constexpr char32_t kDosQm = 0x110002;    // "?": nothing at a dot or at the end
constexpr char32_t kDosDot = 0x110003;   // "." before a wildcard or at the end

std::u32string DosPattern(std::u16string_view mask) {
  if (mask == u"*.*") return std::u32string(1, kStar);
  std::u32string pattern;
  for (size_t i = 0; i < mask.size(); ++i) {
    const char16_t next = i + 1 < mask.size() ? mask[i + 1] : u'\0';
    switch (mask[i]) {
      case u'?':
        pattern += kDosQm;
        break;
      case u'.':
        pattern += (next == u'?' || next == u'*' || next == u'\0') ? kDosDot : U'.';
        break;
      case u'*':
        pattern += next == u'.' ? kDosStar : kStar;
        break;
      default:
        pattern += FoldCase(mask[i]);
    }
  }
  return pattern;
}

locale_t CaseLocale() {
  static const locale_t locale = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
  return locale;
}

}  // namespace

char16_t FoldCase(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c;
  if (c >= 0xD800 && c <= 0xDFFF) return c;
  const locale_t locale = CaseLocale();
  if (locale == locale_t(0)) return c;
  const wint_t upper = ::towupper_l(wint_t(c), locale);
  return upper <= 0xFFFF ? char16_t(upper) : c;
}

FindMask::FindMask(std::u16string_view mask) : pattern_(DosPattern(mask)) {}

bool FindMask::HasWildcards(std::u16string_view mask) {
  return mask.find_first_of(u"*?") != std::u16string_view::npos;
}

bool FindMask::Matches(std::u16string_view nameText) const {
  const std::u32string& pattern = pattern_;
  WideString name(nameText);
  for (auto& c : name) c = FoldCase(c);
  const size_t lastDot = name.rfind(u'.');
  const size_t columns = name.size() + 1;
  // memo[p * columns + n]: 0 unknown, 1 no match, 2 match.
  std::vector<char> memo((pattern.size() + 1) * columns, 0);

  std::function<bool(size_t, size_t)> match = [&](size_t p, size_t n) -> bool {
    char& known = memo[p * columns + n];
    if (known) return known == 2;
    bool result = false;
    if (p == pattern.size()) {
      result = n == name.size();
    } else {
      switch (const char32_t c = pattern[p]; c) {
        case kStar:
          for (size_t k = n; k <= name.size() && !result; ++k) result = match(p + 1, k);
          break;
        case kDosStar: {
          const size_t limit = (lastDot != name.npos && lastDot >= n) ? lastDot : name.size();
          for (size_t k = n; k <= limit && !result; ++k) result = match(p + 1, k);
          break;
        }
        case kDosQm:
          if (n < name.size() && name[n] != u'.') {
            result = match(p + 1, n + 1);
          } else {
            size_t after = p;
            while (after < pattern.size() && pattern[after] == kDosQm) ++after;
            result = match(after, n);
          }
          break;
        case kDosDot:
          result = (n < name.size() && name[n] == u'.' && match(p + 1, n + 1)) ||
                   (n == name.size() && match(p + 1, n));
          break;
        default:
          result = n < name.size() && name[n] == c && match(p + 1, n + 1);
      }
    }
    known = result ? 2 : 1;
    return result;
  };
  return match(0, 0);
}

}  // namespace platform::win
