// Compiling wildcard masks into match states and matching names against them.
#include "base/WildcardMasks.h"

#include <algorithm>
#include <string>

#include "base/TextHelpers.h"
#include "platform/win/Locale.h"
#include "platform/win/Text.h"

namespace base {

using platform::win::CharLowerW;
using platform::win::CharUpperW;

namespace {

// A "*" run before more than this many states makes a mask invalid.
constexpr int kMaxSkips = 30;

WideString InvalidMaskText(std::u16string_view mask, std::size_t position) {
  const std::string number = std::to_string(position);
  WideString text(u"'");
  text.append(mask).append(u"' is an invalid mask at (");
  text.append(number.begin(), number.end()).append(u")");
  return text;
}

bool Contains(std::u16string_view text, char16_t c) {
  return text.find(c) != std::u16string_view::npos;
}

}  // namespace

EWideMaskException::EWideMaskException(std::u16string_view mask, std::size_t position)
    : platform::win::Exception(InvalidMaskText(mask, position)) {}

DWORD MaskFlagsOf(std::u16string_view mask) {
  DWORD flags = kMaskFlagsValid;
  if (Contains(mask, u'\\') || Contains(mask, u'/')) flags |= kMaskHasPath;
  if (Contains(mask, u'[') && Contains(mask, u']')) flags |= kMaskHasSet;
  if (Contains(mask, u'*') || Contains(mask, u'?')) flags |= kMaskHasWildcards;
  return flags;
}

// One pass over the mask text; the working flags apply to the next state
// written and are reset by writing it.
class TWideMask::TCompiler {
 public:
  TCompiler(std::u16string_view mask, bool setMode, std::vector<TMaskState>& states)
      : mask_(mask), setMode_(setMode), states_(states) {}

  void Compile() {
    for (at_ = 0; at_ < mask_.size(); ++at_) CompileCharacter(mask_[at_]);
    WriteLiteral(0);
  }

 private:
  void CompileCharacter(char16_t c) {
    if (c == u'*') {
      skip_ = true;
    } else if (c == u'?') {
      // "*?" compiles like "*".
      if (!skip_) Write(TMaskState{.Kind = TStateKind::AnyChar});
    } else if (c == u'[' && setMode_) {
      ScanSet();
    } else {
      WriteLiteral(c);
    }
  }

  void ScanSet() {
    TMaskState state{.Kind = TStateKind::Set};
    ++at_;
    if (at_ < mask_.size() && mask_[at_] == u'!') {
      state.Negate = true;
      ++at_;
    }
    std::optional<char16_t> previous;
    for (; at_ < mask_.size() && mask_[at_] != u']'; ++at_) {
      const char16_t c = mask_[at_];
      if (c != u'-') {
        previous = c;
        AddRange(state.Set, CharUpperW(c), CharUpperW(c));
        AddRange(state.Set, CharLowerW(c), CharLowerW(c));
        continue;
      }
      if (!previous || at_ + 1 >= mask_.size()) Invalid();
      const char16_t next = mask_[++at_];
      AddRange(state.Set, CharLowerW(*previous), CharLowerW(next));
      AddRange(state.Set, CharUpperW(*previous), CharUpperW(next));
    }
    if (at_ >= mask_.size() || state.Set.empty()) Invalid();
    Merge(state.Set);
    Write(std::move(state));
  }

  void WriteLiteral(char16_t c) {
    Write(TMaskState{.Kind = TStateKind::Literal, .Lower = CharLowerW(c), .Upper = CharUpperW(c)});
  }

  void Write(TMaskState state) {
    if (skip_ && ++skips_ > kMaxSkips) Invalid();
    state.Skip = skip_;
    skip_ = false;
    states_.push_back(std::move(state));
  }

  static void AddRange(TCharSet& set, char16_t first, char16_t last) {
    if (first <= last) set.emplace_back(first, last);
  }

  // Sorts the ranges and joins those that touch, for the binary search of InSet.
  static void Merge(TCharSet& set) {
    std::sort(set.begin(), set.end());
    TCharSet merged;
    for (const auto& range : set) {
      if (!merged.empty() && unsigned(range.first) <= unsigned(merged.back().second) + 1) {
        merged.back().second = std::max(merged.back().second, range.second);
      } else {
        merged.push_back(range);
      }
    }
    merged.shrink_to_fit();
    set = std::move(merged);
  }

  [[noreturn]] void Invalid() const { throw EWideMaskException(mask_, at_ + 1); }

  std::u16string_view mask_;
  bool setMode_;
  std::vector<TMaskState>& states_;
  std::size_t at_ = 0;
  bool skip_ = false;
  int skips_ = 0;
};

TWideMask::TWideMask(std::u16string_view mask, bool setMode) {
  states_.reserve(mask.size() + 1);
  TCompiler(mask, setMode, states_).Compile();
  const auto lastSkip = std::find_if(states_.rbegin(), states_.rend(),
                                     [](const TMaskState& state) { return state.Skip; });
  if (lastSkip != states_.rend() && lastSkip != states_.rbegin())
    tail_ = std::size_t(states_.rend() - lastSkip - 1);
}

bool TWideMask::InSet(const TCharSet& set, char16_t c) {
  const auto after =
      std::upper_bound(set.begin(), set.end(), c,
                       [](char16_t unit, const auto& range) { return unit < range.first; });
  return after != set.begin() && c <= std::prev(after)->second;
}

bool TWideMask::Accepts(const TMaskState& state, char16_t c) {
  switch (state.Kind) {
    case TStateKind::Literal:
      return c == state.Lower || c == state.Upper;
    case TStateKind::AnyChar:
      return true;
    case TStateKind::Set:
      return InSet(state.Set, c) != state.Negate;
  }
  return false;
}

std::size_t TWideMask::FirstCandidate(const TMaskState& state, std::u16string_view text,
                                      std::size_t from) {
  switch (state.Kind) {
    case TStateKind::Literal:
      while (from < text.size() && text[from] != state.Lower && text[from] != state.Upper) ++from;
      return from;
    case TStateKind::AnyChar:
      return from;
    case TStateKind::Set:
      while (from < text.size() && InSet(state.Set, text[from]) == state.Negate) ++from;
      return from;
  }
  return from;
}

// Only the latest "*" is worth resuming: it can take whatever an earlier one
// would have taken, so retrying an earlier one finds no match this one misses.
// One resume point keeps the work to about length x states, where a stack of
// every "*" grows exponentially with their number. For the same reason a
// failed tail ends the whole match.
bool TWideMask::Matches(std::u16string_view text) const {
  // "*" and a fixed end, as most masks are: only the text's end can match.
  if (tail_ == 0) return MatchesTail(text, 0);
  std::optional<TMatchPoint> resume;
  TMatchPoint from{0, 0};
  while (!MatchFrom(text, from, resume)) {
    if (!resume) return false;
    from = *resume;
    resume.reset();
  }
  return true;
}

bool TWideMask::MatchFrom(std::u16string_view text, TMatchPoint from,
                          std::optional<TMatchPoint>& resume) const {
  const std::size_t last = states_.size() - 1;
  std::size_t position = from.Position;
  for (std::size_t i = from.State; i < last; ++i) {
    const TMaskState& state = states_[i];
    if (i == tail_) {
      resume.reset();
      return MatchesTail(text, position);
    }
    if (state.Skip) {
      position = FirstCandidate(state, text, position);
      if (position < text.size()) resume = TMatchPoint{position + 1, i};
    }
    if (position == text.size() || !Accepts(state, text[position])) return false;
    ++position;
  }
  // The end of the text; after a "*" whatever is left.
  return states_[last].Skip || position == text.size();
}

bool TWideMask::MatchesTail(std::u16string_view text, std::size_t position) const {
  const std::size_t width = states_.size() - 1 - *tail_;
  if (text.size() < position + width) return false;
  position = text.size() - width;
  for (std::size_t i = *tail_; i < states_.size() - 1; ++i)
    if (!Accepts(states_[i], text[position++])) return false;
  return true;
}

bool MatchesWideMask(std::u16string_view name, std::u16string_view mask, DWORD flags) {
  if (!(flags & kMaskFlagsValid)) flags = MaskFlagsOf(mask);
  if (!(flags & kMaskHasWildcards)) return WideSameTextW(name, mask);
  const auto matches = [&](bool setMode) {
    try {
      return TWideMask(mask, setMode).Matches(name);
    } catch (const EWideMaskException&) {
      return false;
    }
  };
  return matches(false) || ((flags & kMaskHasSet) && matches(true));
}

TMaskObject::TMaskObject(WideString mask, DWORD flags)
    : literalMask_(mask, false), mask_(std::move(mask)) {
  if (!(flags & kMaskFlagsValid)) flags = MaskFlagsOf(mask_);
  path_ = flags & kMaskHasPath;
  set_ = flags & kMaskHasSet;
  wildcards_ = flags & kMaskHasWildcards;
  if (set_) setMask_.emplace(mask_, true);
}

bool TMaskObject::Matches(std::u16string_view name) const {
  // Texts of other lengths never compare equal, even ignoring case.
  if (!wildcards_) return name.size() == mask_.size() && WideSameTextW(name, mask_);
  return literalMask_.Matches(name) || (setMask_ && setMask_->Matches(name));
}

}  // namespace base
