// The fixed-column profile option value: its length, the format character, the columns
// that hold run state, and the readings that look into a stored value without a profile.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/win/Types.h"

namespace profile {

using platform::win::TDateTime;

// The current layout.
inline constexpr std::size_t kOptionValueLength = 2046;
// A value this short or shorter is no profile.
inline constexpr std::size_t kLongestNonProfileValue = 1066;
// The format character's column (1-based) and the character the current writer puts there.
inline constexpr std::size_t kFormatColumn = 1168;
inline constexpr char kCurrentFormat = 'G';

// A range of columns, 1-based, first and last included.
struct OptionColumns {
  std::size_t first;
  std::size_t last;
};

// The columns of the run state (see OptionColumn::runState), from the last to the first, so
// that they can be cut out of a value one after the other.
const std::vector<OptionColumns>& RunStateColumns();

// The format character of a stored value; a blank for a value too short to hold one.
unsigned char OptionFormatChar(std::string_view value);
// The next run as the value stores it (a text date in the oldest layouts).
TDateTime NextRunOfOptionValue(std::string_view value);
// The last run; 0 when unreadable.
TDateTime LastRunOfOptionValue(std::string_view value);
// ModifiedStamp; nothing when unreadable.
std::optional<double> ModifiedStampOfOptionValue(std::string_view value);
// The columns as text, shorter or empty where the value ends before them.
std::string_view OptionColumnsOf(std::string_view value, OptionColumns columns);

}  // namespace profile
