// The fixed-column profile option value: its length, the format character, the columns
// that hold run state, and the readings that look into a stored value without a profile.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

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

// Columns that hold the results and times of runs, the machine stamp and constants rather
// than settings: a settings comparison leaves them out. Besides the last run, run-state
// time, machine stamp and ModifiedStamp this includes the schedule times a run moves on
// (ScheduleTime, NextRun, NextFullRun): a save that only moves them must not count as a
// change, or the missed-run check would take every such save for an edit.
inline constexpr OptionColumns kRunStateColumns[] = {
    {1757, 1766}, {1737, 1752}, {1702, 1735}, {1389, 1393},
    {1249, 1253}, {1088, 1107}, {1026, 1030}, {994, 998},
};
// ModifiedStamp.
inline constexpr OptionColumns kModifiedStampColumns = {1737, 1752};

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
