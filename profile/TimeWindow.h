// A profile's time window with its weekdays, and the tests whether a time lies inside it.
#pragma once

#include <atomic>

#include "platform/win/Types.h"

namespace profile {

using platform::win::TDateTime;

inline constexpr int kAllWeekdays = 127;

struct ProfileTimeWindow {
  int Weekdays = kAllWeekdays;  // bit 0 Monday .. bit 6 Sunday; empty: no restriction
  bool WindowOn = false;
  bool StopOutsideWindow = false;  // a running profile stops when it leaves the window
  bool EngineFlag = false;
  bool WindowWorkdaysOnly = false;  // the window applies Monday to Friday only
  TDateTime WindowStart = 0;        // times of day
  TDateTime WindowEnd = 0;
};

// On with bit 0 of the global setting "GlobalSettings": every weekday test passes.
extern std::atomic<bool> ProgramWeekdaySwitch;

// 0 Monday .. 6 Sunday.
int WeekdayIndex(TDateTime time);
// True when the weekday of the time is allowed; else false with the fix at midnight of the
// next allowed day.
bool WeekdayAllowed(const ProfileTimeWindow& window, TDateTime& fix, TDateTime time);
// True when the time lies inside the window (30 seconds early counts); else false with the
// fix at the next opening. With fixIntoWindow a weekday fix is moved on to that day's
// window start. The weekday of a day the window test moves to is not tested again.
bool InTimeWindow(const ProfileTimeWindow& window, TDateTime& fix, bool fixIntoWindow,
                  TDateTime time);

}  // namespace profile
