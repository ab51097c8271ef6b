// Weekday and time-window tests of a profile's schedule.
#include "profile/TimeWindow.h"

#include <cmath>

namespace profile {
namespace {

// TDateTime counts in days, so thirty seconds are this fraction of one.
constexpr double kStartTolerance = 30.0 / 86400.0;

double Trunc(TDateTime value) {
  return std::trunc(value);
}
double Frac(TDateTime value) {
  return value - std::trunc(value);
}

bool IsWeekend(TDateTime time) {
  return WeekdayIndex(time) >= 5;
}

}  // namespace

std::atomic<bool> ProgramWeekdaySwitch{false};

int WeekdayIndex(TDateTime time) {
  const long long day = static_cast<long long>(Trunc(time));
  // Day 0 is a Saturday, hence the 5. The second +7 keeps days before it in range: day -6 gives
  // -1, then 6, Sunday.
  return int(((day + 5) % 7 + 7) % 7);
}

bool WeekdayAllowed(const ProfileTimeWindow& window, TDateTime& fix, TDateTime time) {
  const int days = window.Weekdays & kAllWeekdays;
  if (ProgramWeekdaySwitch || days == 0 || (days >> WeekdayIndex(time)) & 1) return true;
  fix = time;
  do {
    // Ends within a week, because an empty mask has already returned and at least one bit is set.
    fix = Trunc(fix) + 1;
  } while (!((days >> WeekdayIndex(fix)) & 1));
  return false;
}

bool InTimeWindow(const ProfileTimeWindow& window, TDateTime& fix, bool fixIntoWindow,
                  TDateTime time) {
  if (!WeekdayAllowed(window, fix, time)) {
    if (fixIntoWindow) {
      // Copied first, since the inner call writes to fix. It leaves fix at midnight when the
      // window is already open then.
      const TDateTime midnight = fix;
      InTimeWindow(window, fix, false, midnight);
    }
    return false;
  }
  if (!window.WindowOn) return true;
  if (window.WindowWorkdaysOnly && IsWeekend(time)) return true;
  const double t = Frac(time);
  const double start = window.WindowStart;
  const double end = window.WindowEnd;
  if (start < end) {
    if (t < start - kStartTolerance) {
      fix = Trunc(time) + Frac(start);
      return false;
    }
    if (t > end) {
      fix = Trunc(time) + 1 + Frac(start);
      return false;
    }
    return true;
  }
  // Start at or after end spans midnight: with 22:00 to 06:00, 23:00 passes the first test, 05:00
  // the second, and noon is sent to 22:00 today.
  if (t >= start - kStartTolerance || t <= end) return true;
  fix = Trunc(time) + Frac(start);
  return false;
}

}  // namespace profile
