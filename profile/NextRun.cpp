// The next-run calculation of a profile: intervals, daily, monthly and additional times,
// random delay, time window and missed runs, with the timer-log trail of each decision.
#include "profile/NextRun.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <optional>

#include "base/DateTexts.h"
#include "base/LocalisableTexts.h"
#include "base/SyncFileHelpers.h"
#include "platform/forms/MainLoop.h"
#include "platform/win/DateTime.h"
#include "platform/win/Text.h"
#include "profile/ProfileUnit.h"
#include "profile/ProgramLogs.h"
#include "profile/SyncProfileBase.h"

namespace profile {
namespace {

namespace win = platform::win;

// TDateTime counts days: the whole part is the date and the fraction the time of day, so durations
// here are fractions of a day.
constexpr double kSecond = 1.0 / 86400.0;
constexpr double kMillisecondsPerDay = 86400000.0;
// Timer-log lines of the calculation stand below the line that opened it.
constexpr std::u16string_view kIndent = u"                    ";

double Trunc(TDateTime value) {
  return std::trunc(value);
}
double Frac(TDateTime value) {
  return value - std::trunc(value);
}
// Rounding to the nearest millisecond removes the floating-point noise of day fractions, so times
// can be compared and divided as integers.
long long Milliseconds(double days) {
  return std::llround(days * kMillisecondsPerDay);
}

// Read through the main loop's clock, so a test that installs a loop with a virtual clock governs
// the whole calculation.
TDateTime Now() {
  return platform::forms::TheMainLoop().GetClock().Now();
}

WideString Text(TDateTime value) {
  return win::DateTimeToStr(value);
}

// Builds the line only while the timer log is on.
void Log(const std::function<WideString()>& line) {
  // The callable runs only with the log on, so it must do nothing the calculation depends on.
  if (TimerLogging()) TimerLogW(line());
}

// A whole-day interval: days, and no hours, minutes or seconds.
bool IsWholeDayInterval(const tSyncProfileBase& profile) {
  return profile.IntervalDays >= 1 && profile.IntervalHours == 0 && profile.IntervalMinutes == 0 &&
         profile.IntervalSeconds == 0;
}

// One day and six hours is neither a sub-day nor a whole-day interval: the rules for both decline
// it and Step decides.
bool IsSubDayInterval(const tSyncProfileBase& profile) {
  return profile.IntervalDays == 0 &&
         (profile.IntervalHours > 0 || profile.IntervalMinutes > 0 || profile.IntervalSeconds > 0);
}

long long SubDayIntervalMilliseconds(const tSyncProfileBase& profile) {
  return ((profile.IntervalHours * 60LL + profile.IntervalMinutes) * 60 + profile.IntervalSeconds) *
         1000;
}

int DaysInMonth(int year, int month) {
  using namespace std::chrono;
  return int(unsigned(year_month_day_last(std::chrono::year(year),
                                          month_day_last(std::chrono::month(unsigned(month))))
                          .day()));
}

// A monthly profile runs on the day of month of its schedule (of the time itself when
// the profile has none). A month without that day takes its last day, and the months
// after it go back to the schedule's day: 31 January, 29 February, 31 March, 30 April.
class MonthlyDays {
 public:
  MonthlyDays(const tSyncProfileBase& profile, TDateTime time)
      : day_(win::DecodeDateTime(Trunc(profile.ScheduleTime != 0 ? profile.ScheduleTime : time))
                 .day) {}

  // The month may be 13, from NextMonth in December, and then becomes January of the next year;
  // only one year is carried. The time of day comes from the argument, not from the schedule.
  TDateTime InMonth(int year, int month, TDateTime time) const {
    if (month > 12) {
      ++year;
      month = 1;
    }
    return win::EncodeDate(year, month, std::min(day_, DaysInMonth(year, month))) + Frac(time);
  }
  TDateTime InMonthOf(TDateTime date, TDateTime time) const {
    const win::DateTimeParts parts = win::DecodeDateTime(Trunc(date));
    return InMonth(parts.year, parts.month, time);
  }
  TDateTime NextMonth(TDateTime time) const {
    const win::DateTimeParts parts = win::DecodeDateTime(Trunc(time));
    return InMonth(parts.year, parts.month + 1, time);
  }

 private:
  int day_;
};

// One calculation with the caller's flags; the reference time may move on the way.
class NextRunCalculation {
 public:
  NextRunCalculation(tSyncProfileBase& profile, bool rescheduling, bool& launchMissed,
                     bool keepNearDailyTime, bool afterRun, TDateTime reference)
      : profile_(profile),
        name_(profile.ProfileName),
        now_(Now()),
        reference_(reference),
        rescheduling_(rescheduling),
        launchMissed_(launchMissed),
        keepNearDailyTime_(keepNearDailyTime),
        afterRun_(afterRun) {}

  void ComputeScheduleTimes(TDateTime& time);
  TDateTime Reference() const { return reference_; }

 private:
  void ComputeNextTime(TDateTime& time, bool fullRun);
  // Each rule answers whether it decided the time.
  bool IntervalFromRunEnd(TDateTime& time, double interval);
  bool SecondsOnly(TDateTime& time);
  bool SubDayGrid(TDateTime& time);
  bool DailyTime(TDateTime& time, bool fullRun);
  void Step(TDateTime& time, double interval);

  bool InsideWindow(TDateTime time) const {
    TDateTime fix = 0;
    return InTimeWindow(profile_.TimeWindow, fix, true, time);
  }
  // Replaces a time outside the window by the window's next opening.
  void MoveIntoWindow(TDateTime& time) const {
    TDateTime fix = 0;
    if (!InTimeWindow(profile_.TimeWindow, fix, true, time)) time = fix;
  }
  void AddRandomDelay(TDateTime& time) const;
  void LogExit(std::u16string_view rule, TDateTime time, std::u16string_view separator) const;

  tSyncProfileBase& profile_;
  const WideString& name_;
  // Read once, so that all rules of one calculation judge the same moment.
  const TDateTime now_;
  TDateTime reference_;
  const bool rescheduling_;
  bool& launchMissed_;
  const bool keepNearDailyTime_;
  const bool afterRun_;
};

void NextRunCalculation::LogExit(std::u16string_view rule, TDateTime time,
                                 std::u16string_view separator) const {
  Log([&] {
    return WideString(kIndent) + u"FoundNextProfileTime " + WideString(rule) + u" for " + name_ +
           u": " + Text(time) + u" LaunchMissed:" + WideString(separator) +
           base::YesNoText(launchMissed_);
  });
}

// A range of 30 gives 0 to 29 whole minutes; dividing by 1440 turns them into days.
void NextRunCalculation::AddRandomDelay(TDateTime& time) const {
  if (profile_.RandomDelayMinutes <= 0) return;
  Log([&] {
    return WideString(kIndent) + u"Adding Random Delay, time changed from " + Text(time);
  });
  time += ProfileRandom(profile_.RandomDelayMinutes) / 1440.0;
  Log([&] { return WideString(kIndent) + u"    to " + Text(time) + u"."; });
}

// For a real-time profile the time is the start of monitoring, and its timed run is planned
// separately in NextFullRun. Other profiles go straight to ComputeNextTime.
void NextRunCalculation::ComputeScheduleTimes(TDateTime& time) {
  if (!profile_.IsRealTime()) {
    ComputeNextTime(time, false);
    return;
  }
  const TDateTime soon = now_ + 2 * kSecond;
  // A reference further away than two seconds from now is pulled back, so that monitoring starts
  // at once unless the window moves it to its next opening.
  reference_ = reference_ == 0 ? soon : std::min(reference_, soon);
  time = reference_;
  MoveIntoWindow(time);
  Log([&] {
    return WideString(kIndent) + u"Monitoring to be started for " + name_ + u": " + Text(time);
  });
  if (profile_.TimerOn) {
    // Zero means that no full run is planned yet. For a daily 02:00 profile at 10:00 on 15 May,
    // the alignment gives 02:00 of that day; this is past, so the next statement computes a later
    // one.
    if (profile_.NextFullRun == 0) {
      profile_.NextFullRun = time;
      profile_.FindNextProfileTimeAfter(profile_.NextFullRun, false, 0);
    }
    // A full run that still lies ahead is kept, so repeated calls do not postpone it.
    if (profile_.NextFullRun < reference_) ComputeNextTime(profile_.NextFullRun, true);
  } else {
    profile_.NextFullRun = 0;
  }
  Log([&] { return WideString(kIndent) + u"Next Full Run: " + Text(profile_.NextFullRun); });
}

void NextRunCalculation::ComputeNextTime(TDateTime& time, bool fullRun) {
  if (reference_ == 0) reference_ = now_ + 15 * kSecond;
  if (time == 0) time = reference_;
  double interval = 0;
  if (profile_.Monthly) {
    const MonthlyDays days(profile_, time);
    if (profile_.TooFarAhead) {
      // Only the date is brought back, to the schedule's day in the current month. On 10 April a
      // stored 31 July becomes 30 April and is final, without window or delay. If that day passed
      // more than 300 seconds ago, the calculation goes on from it and Step takes the next month.
      time = days.InMonthOf(now_, time);
      if (time > now_ - 300 * kSecond) {
        Log([&] {
          return WideString(kIndent) + u"FoundNextProfileTime M for " + name_ + u": " + Text(time);
        });
        return;
      }
    }
    const win::DateTimeParts parts = win::DecodeDateTime(Trunc(time));
    // Monthly steps are made by NextMonth; this length serves only Step's stride comparison, its
    // test for a positive interval and the log.
    interval = DaysInMonth(parts.year, parts.month);
  } else {
    if (profile_.TooFarAhead) {
      time = reference_;
      Log([&] {
        return WideString(kIndent) + u"too far in the future, changing it to: " + Text(time);
      });
    }
    interval = profile_.IntervalInDays();
  }
  // The first rule that decides ends the search, so the order matters. A rule that declines may
  // still have changed the time: SubDayGrid leaves a grid time outside the window, and Step
  // continues from there.
  if (IntervalFromRunEnd(time, interval) || SecondsOnly(time) || SubDayGrid(time)) return;
  profile_.FindNextProfileTimeAfter(time, false, 0);
  if (DailyTime(time, fullRun)) return;
  Step(time, interval);
}

bool NextRunCalculation::IntervalFromRunEnd(TDateTime& time, double interval) {
  if (!profile_.IntervalFromRunEnd || profile_.Monthly || !afterRun_ || !IsSubDayInterval(profile_))
    return false;
  // Counts from the moment of this call: 15 minutes after 10:37:20 is 10:52:20, whatever the
  // earlier start times were.
  time = std::max(now_ + interval, reference_);
  MoveIntoWindow(time);
  LogExit(u"0", time, u"");
  return true;
}

bool NextRunCalculation::SecondsOnly(TDateTime& time) {
  const tSyncProfileBase& p = profile_;
  const double seconds = p.IntervalSeconds * kSecond;
  // Only a time more than one interval behind the reference is taken here; nearer ones are left to
  // the grid or to stepping.
  if (p.Monthly || p.IntervalDays != 0 || p.IntervalHours != 0 || p.IntervalMinutes != 0 ||
      p.IntervalSeconds <= 0 || time + seconds >= reference_)
    return false;
  // The new reference replaces the caller's for the rest of the calculation, and
  // ApplyAdditionalTimes receives it too.
  reference_ = now_ + 2 * kSecond;
  time = std::max(time + seconds, reference_);
  MoveIntoWindow(time);
  LogExit(u"A", time, u"");
  return true;
}

// The grid is worked out in whole milliseconds, so that a reference exactly on the grid
// neither skips a step nor steps back.
bool NextRunCalculation::SubDayGrid(TDateTime& time) {
  if (rescheduling_ || !profile_.AlignToSchedule || !IsSubDayInterval(profile_)) return false;
  const long long step = SubDayIntervalMilliseconds(profile_);
  const double interval = step / kMillisecondsPerDay;
  if (time < reference_) {
    // Adding step - 1 rounds up. From 10:00 to a reference of 10:37, steps of 15 minutes give 3
    // steps and 10:45; a reference of exactly 10:45 gives 3 as well.
    const long long gap = Milliseconds(reference_ - time);
    time += double((gap + step - 1) / step) * interval;
  }
  // A time too far ahead comes back by whole steps, rounded down so that it stays at or after the
  // reference: 12:00 with a reference of 10:37 goes back 5 steps to 10:45.
  if (time > reference_) time -= double(Milliseconds(time - reference_) / step) * interval;
  if (!InsideWindow(time)) return false;
  LogExit(u"B", time, u" ");
  return true;
}

bool NextRunCalculation::DailyTime(TDateTime& time, bool fullRun) {
  tSyncProfileBase& p = profile_;
  if (!p.AlignToSchedule || p.Monthly || p.IntervalDays != 1 || p.IntervalHours != 0 ||
      p.IntervalMinutes != 0)
    return false;
  const TDateTime today = Trunc(now_) + Frac(p.ScheduleTime);
  // A run up to a minute before today's time counts as today's: with a 02:00 schedule, a last run
  // at 01:59:30 leads to tomorrow, one from yesterday to today.
  time = p.LastRun < today - 60 * kSecond || now_ <= p.ScheduleTime ? today : today + 1;
  // Unless the caller keeps near times, a time less than ten minutes away, or already past, moves
  // to tomorrow. At 01:55 today's 02:00 is 300 seconds off and is given up.
  if (!keepNearDailyTime_ && !p.ChangeListRun && !fullRun && time - now_ < 600 * kSecond) time += 1;
  AddRandomDelay(time);
  // Compares calendar days, not hours: a last run on 13 May and a next one on 15 May leave a day
  // without a run. A profile changed on the day before the new time or later, or with no known
  // change, reports none.
  launchMissed_ = p.LaunchMissedRuns && Trunc(time) - Trunc(p.LastRun) > 1 &&
                  Trunc(time) - Trunc(p.ModifiedStamp) > 1 && p.ModifiedStamp != 0;
  if (!InsideWindow(time)) return false;
  if (time >= reference_) {
    LogExit(u"C", time, u" ");
    return true;
  }
  // A time at most a minute late is run at the reference instead of being lost until tomorrow:
  // 02:00 with a reference of 02:00:30 becomes 02:00:30.
  if (!fullRun && time + 60 * kSecond >= reference_) {
    time = reference_;
    LogExit(u"D", time, u" ");
    return true;
  }
  return false;
}

void NextRunCalculation::Step(TDateTime& time, double interval) {
  tSyncProfileBase& p = profile_;
  // Far behind: at most some 100,000 steps.
  const double stride = (reference_ - time) / 100000;
  // A one-second interval ten days behind has a stride of 8.64 seconds, which replaces it. Strides
  // above one day use whole days plus the interval.
  if (stride > interval) interval = stride <= 1 ? stride : Trunc(stride) + interval;
  const auto stepLine = [&](std::u16string_view adding) {
    Log([&] {
      char seconds[64];
      std::snprintf(seconds, sizeof seconds, "%.5f", interval * 86400.0);
      return WideString(kIndent) + u"FindNextProfileTime for " + name_ + u": TheNextTime is now " +
             Text(time) + WideString(adding) + base::ElapsedTimeToText(interval) + u" (" +
             win::AnsiToWide(seconds) + u"s) , mintime is:" + Text(reference_);
    });
  };
  stepLine(u", add is:");
  if (interval > 0) {
    interval = std::max(interval, kSecond);
    // DailyTime may have declined after adding a random delay; for whole-day intervals this
    // restores the schedule's time of day before stepping.
    p.FindNextProfileTimeAfter(time, false, 0);
    stepLine(u", adding:");
    std::optional<MonthlyDays> monthly;
    // Built once before the loop: without a schedule the day comes from the time itself, and
    // rebuilding it after February would turn a 31st into a 29th for good.
    if (p.Monthly) monthly.emplace(p, time);
    for (int steps = 1;; ++steps) {
      time = monthly ? monthly->NextMonth(time) : time + interval;
      // Past 1000 steps, landing more than 8 days behind the reference date counts as failure:
      // time becomes zero and the timer goes off.
      if (steps > 1000 && time > reference_ + 8) {
        time = 0;
        p.TimerOn = false;
        Log([&] {
          return WideString(kIndent) + u"FindNextProfileTime failed for " + name_ + u".";
        });
        return;
      }
      TDateTime fix = 0;
      // The first step outside the window ends the search. Whole-day intervals then look for an
      // allowed day at their own time of day; others take the opening itself.
      if (!InTimeWindow(p.TimeWindow, fix, true, time)) {
        time = fix;
        p.FindNextProfileTimeAfter(time, true, reference_);
        Log([&] {
          return WideString(kIndent) + u"FindNextProfileTime, time window skipped for " + name_ +
                 u".";
        });
        break;
      }
      if (time >= reference_) break;
    }
    // Added once after the loop, so that delays do not pile up with the steps.
    AddRandomDelay(time);
  }
  Log([&] {
    return WideString(kIndent) + u"FindNextProfileTime for " + name_ + u": TheNextTime is now " +
           Text(time);
  });
  launchMissed_ = p.LaunchMissedRuns && p.MissedRunDue(time);
  LogExit(u"E", time, u" ");
}

}  // namespace

// A runner process returns at once and leaves time, launchMissed and NextRun untouched. Otherwise
// the rules come first, then additional times, then rounding, and NextRun receives the final
// value.
void tSyncProfileBase::FindNextProfileTime(TDateTime& time, bool rescheduling, bool& launchMissed,
                                           bool keepNearDailyTime, bool afterRun,
                                           TDateTime reference) {
  if (RunnerProcessFlag) return;
  Log([&] {
    return u"\r\n" + Text(Now()) + u" FindNextProfileTime for " + ProfileName + u", currently: " +
           Text(time) + u", NextFull: " + Text(NextFullRun);
  });
  NextRunCalculation calculation(*this, rescheduling, launchMissed, keepNearDailyTime, afterRun,
                                 reference);
  calculation.ComputeScheduleTimes(time);
  ApplyAdditionalTimes(time, calculation.Reference());
  if (base::RoundRunTimeToMinute(time)) {
    Log([&] { return u"\r\n" + Text(Now()) + u" Rounded to: " + Text(time); });
  }
  NextRun = time;
}

// A LastRun of zero means the profile has not run yet.
bool tSyncProfileBase::FirstRunDue(TDateTime reference) const {
  return TimerOn && !IsRealTime() && LastRun == 0 && NextRun > 0 && NextRun <= reference;
}

void tSyncProfileBase::ApplyAdditionalTimes(TDateTime& time, TDateTime reference) const {
  for (const TAdditionalTime& additional : AdditionalTimes) {
    if (!additional.On) continue;
    TDateTime candidate = Trunc(reference) + Frac(additional.Time);
    if (candidate < reference) candidate += 1;
    // Whether a time of day lies in the window repeats every week.
    bool inside = false;
    // The first day is tested in any case; later ones only while they could still beat the current
    // time.
    for (int day = 0; day < 8 && !inside && (day == 0 || candidate < time); ++day) {
      TDateTime fix = 0;
      inside = InTimeWindow(TimeWindow, fix, false, candidate);
      if (!inside) candidate += 1;
    }
    // The winner replaces time, so the next entry must beat it: of 14:00 and 12:00 in this order,
    // 12:00 remains.
    if (inside && candidate < time) {
      time = candidate;
      Log([&] {
        return WideString(kIndent) + u"Using Additional Time instead for " + ProfileName + u": " +
               Text(candidate);
      });
    }
  }
}

// Keeps the date and sets the schedule's time of day, which can move the time backwards. Intervals
// that are not whole days are left unchanged.
void tSyncProfileBase::FindNextProfileTimeAfter(TDateTime& time, bool step,
                                                TDateTime minimum) const {
  if (!IsWholeDayInterval(*this)) return;
  time = Trunc(time) + Frac(ScheduleTime);
  if (!step) return;
  // Steps by the full interval to keep its rhythm of days. If no round fits, the last value
  // reached remains.
  for (int round = 0; round < 361; ++round) {
    TDateTime fix = 0;
    if (time >= minimum && InTimeWindow(TimeWindow, fix, true, time)) return;
    time += IntervalDays;
  }
}

// With stop set, the answer is true only if the profile also asks to stop outside its window.
bool tSyncProfileBase::IsOutsideTimeWindow(bool stop) const {
  if (!ScheduledRun && !PSwitchGiven) return false;
  if (IgnoreWindowSwitch || !TimeWindow.WindowOn || !TimerOn) return false;
  if (stop && !TimeWindow.StopOutsideWindow) return false;
  const TDateTime now = Now();
  TDateTime fix = 0;
  if (InTimeWindow(TimeWindow, fix, false, now)) return false;
  Log([&] {
    return win::FormatDateTime(win::FormatSettings().LongTimeFormat, now) +
           u" out of time window: " + ProfileName;
  });
  return true;
}

void tSyncProfileBase::ApplyRandomDelay() {
  if (RandomDelayMinutes <= 0 || IntervalHours != 0 || IntervalMinutes != 0 || IntervalSeconds != 0)
    return;
  // A NextRun that already carries a delay no longer matches the schedule's time of day, so it is
  // not delayed again.
  if (Milliseconds(Frac(NextRun)) != Milliseconds(Frac(ScheduleTime))) return;
  NextRun += ProfileRandom(RandomDelayMinutes) / 1440.0;
}

}  // namespace profile
