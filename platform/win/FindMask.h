// The name mask of a folder listing, with the rules Windows applies to it.
#pragma once

#include <string>
#include <string_view>

#include "platform/win/Types.h"

namespace platform::win {

// "*" matches any run of characters and "?" one character, ignoring case.
// As on Windows: "*.*" matches every name, with or without a dot; "*." the
// names without an extension; a "?" before a dot or at the end may also
// match nothing ("a?" matches "a" and "ab"); and "*" before a dot stops at
// the name's last dot ("*.txt" matches "a.b.txt", not "a.txt.bak").
class FindMask {
 public:
  explicit FindMask(std::u16string_view mask);

  bool Matches(std::u16string_view name) const;

  static bool HasWildcards(std::u16string_view mask);

 private:
  std::u32string pattern_;
};

// Simple case folding of one UTF-16 unit, the same on every machine.
char16_t FoldCase(char16_t c);

}  // namespace platform::win
