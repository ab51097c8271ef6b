// Mask matching after the DOS wildcard forms Windows turns listing masks into.
#include "platform/win/FindMask.h"

#include <locale.h>

#include <algorithm>
#include <cwctype>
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

// The mask runs as the set of places in the pattern that the name so far can
// reach, moved on one name character at a time: time in proportion to name x
// live places (at most the mask's length), memory to the mask. (Resuming only
// the latest "*" would miss matches: the dot-dependent wildcards give a "*"
// a limit of its own.)
bool FindMask::Matches(std::u16string_view nameText) const {
  const std::u32string& pattern = pattern_;
  // "*" and "*.*", the masks of nearly every listing, take any name.
  if (pattern.size() == 1 && pattern[0] == kStar) return true;
  WideString name(nameText);
  for (auto& c : name) c = FoldCase(c);
  const size_t lastDot = name.rfind(u'.');
  const size_t end = pattern.size();
  // inSetOf[p] == n: place p is in the set before name[n].
  std::vector<size_t> inSetOf(end + 1, size_t(-1));
  std::vector<size_t> live, next;
  const auto add = [&](std::vector<size_t>& places, size_t p, size_t n) {
    if (inSetOf[p] == n) return;
    inSetOf[p] = n;
    places.push_back(p);
  };
  // Adds the places reached without taking a character, before name[n].
  const auto close = [&](std::vector<size_t>& places, size_t n) {
    const bool atDotOrEnd = n == name.size() || name[n] == u'.';
    for (size_t i = 0; i < places.size(); ++i) {
      const size_t p = places[i];
      if (p == end) continue;
      const char32_t c = pattern[p];
      if (c == kStar || c == kDosStar || (c == kDosQm && atDotOrEnd) ||
          (c == kDosDot && n == name.size())) {
        add(places, p + 1, n);
      }
    }
  };
  // Whether the wildcard or character c takes name[n].
  const auto takes = [&](char32_t c, size_t n) {
    switch (c) {
      case kStar:
        return true;
      case kDosStar:
        return n != lastDot;  // it may run up to the last dot, never over it
      case kDosQm:
        return name[n] != u'.';
      case kDosDot:
        return name[n] == u'.';
      default:
        return char32_t(name[n]) == c;
    }
  };

  add(live, 0, 0);
  close(live, 0);
  for (size_t n = 0; n < name.size() && !live.empty(); ++n) {
    next.clear();
    for (const size_t p : live) {
      if (p == end || !takes(pattern[p], n)) continue;
      const bool star = pattern[p] == kStar || pattern[p] == kDosStar;
      add(next, star ? p : p + 1, n + 1);
    }
    close(next, n + 1);
    live.swap(next);
  }
  return inSetOf[end] == name.size();
}

}  // namespace platform::win
