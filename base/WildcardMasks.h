// Wildcard masks over wide names: "*", "?" and, in set mode, bracketed sets.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "platform/win/Exception.h"
#include "platform/win/Types.h"

namespace base {

using platform::win::DWORD;
using platform::win::WideString;

// Raised for a mask that cannot be compiled.
class EWideMaskException : public platform::win::Exception {
 public:
  // position: 1-based, the character being read when the fault showed.
  EWideMaskException(std::u16string_view mask, std::size_t position);
};

// What a mask text holds. Callers that know it pass kMaskFlagsValid with the
// other bits; without it the bits are worked out from the text.
enum : DWORD {
  kMaskFlagsValid = 0x1,
  kMaskHasPath = 0x2,       // "\" or "/"
  kMaskHasSet = 0x4,        // both "[" and "]"
  kMaskHasWildcards = 0x8,  // "*" or "?"
};

// All flags of a mask text, with kMaskFlagsValid set.
DWORD MaskFlagsOf(std::u16string_view mask);

// A compiled mask, matched case-insensitively. In set mode "[...]" is a set
// of characters ("!" negates, "a-z" ranges); otherwise "[" is a character.
class TWideMask {
 public:
  TWideMask(std::u16string_view mask, bool setMode);

  bool Matches(std::u16string_view text) const;

 private:
  // Inclusive ranges of 16-bit units, sorted and apart: memory in
  // proportion to the set's text.
  using TCharSet = std::vector<std::pair<char16_t, char16_t>>;
  enum class TStateKind : std::uint8_t { Literal, AnyChar, Set };
  struct TMaskState {
    bool Skip = false;  // a "*" stood before this state
    TStateKind Kind = TStateKind::Literal;
    bool Negate = false;
    char16_t Lower = 0;
    char16_t Upper = 0;
    TCharSet Set = {};
  };
  struct TMatchPoint {
    std::size_t Position;
    std::size_t State;
  };
  class TCompiler;

  static bool InSet(const TCharSet& set, char16_t c);
  static bool Accepts(const TMaskState& state, char16_t c);
  static std::size_t FirstCandidate(const TMaskState& state, std::u16string_view text,
                                    std::size_t from);
  bool MatchFrom(std::u16string_view text, TMatchPoint from,
                 std::optional<TMatchPoint>& resume) const;
  bool MatchesTail(std::u16string_view text, std::size_t position) const;

  // Ends with the literal 0 (end of text).
  std::vector<TMaskState> states_;
  // The last "*" when no other follows it: what comes after it has a fixed
  // width and can only stand at the end of the text.
  std::optional<std::size_t> tail_;
};

// One-shot match, where no compiled mask is kept. Flags as for MaskFlagsOf
// (only the set and wildcard bits count). An invalid mask matches nothing.
bool MatchesWideMask(std::u16string_view name, std::u16string_view mask, DWORD flags = 0);

// One compiled entry of a mask list with what its text holds.
class TMaskObject {
 public:
  // Raises EWideMaskException for an invalid mask.
  explicit TMaskObject(WideString mask, DWORD flags = 0);

  bool Matches(std::u16string_view name) const;

  bool IsPathMask() const { return path_; }
  bool HasWildcards() const { return wildcards_; }
  bool HasSet() const { return set_; }
  const WideString& MaskText() const { return mask_; }

 private:
  TWideMask literalMask_;
  std::optional<TWideMask> setMask_;  // only for a mask with a set
  bool path_;
  bool wildcards_;
  bool set_;
  WideString mask_;
};

}  // namespace base
