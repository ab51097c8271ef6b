/*
 * Drives the next-run calculation with a virtual clock and checks both the resulting time and the
 * rule that produced it. The fixture switches on the timer log in a temporary folder; Compute sets
 * the moment, calls FindNextProfileTime with the flags of one kind of call and reads the rule's
 * letter back from that log. Tables of cases share one profile within a test, so each case sets
 * again the fields it relies on. Process-wide switches are set back by the tests that change them.
 * Missed runs are also tested directly, without clock or log.
 */
#include "profile/NextRun.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>

#include "base/SettingsStore.h"
#include "platform/forms/MainLoop.h"
#include "platform/win/DateTime.h"
#include "platform/win/Text.h"
#include "profile/ProfileUnit.h"
#include "profile/ProgramLogs.h"
#include "profile/SyncProfileBase.h"
#include "testing/Environment.h"
#include "testing/TempTree.h"

namespace profile {
namespace {

namespace win = platform::win;
using platform::forms::MainLoop;
using platform::forms::MainLoopScope;
using platform::forms::VirtualClock;
using test_support::TempTree;

// 15 May 2024 is a Wednesday.
TDateTime At(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  return win::EncodeDate(year, month, day) + win::EncodeTime(hour, minute, second, 0);
}
TDateTime May(int day, int hour = 0, int minute = 0, int second = 0) {
  return At(2024, 5, day, hour, minute, second);
}

// Bits of the Weekdays mask with Monday lowest, so Wednesday is the third bit.
constexpr int kMonday = 1, kWednesday = 4;

// The scheduler's kinds of call.
enum class Call { AfterRun, Enumeration, Retiming };

struct Outcome {
  TDateTime time = 0;
  bool launchMissed = false;
  char exit = '?';  // the rule the timer log names; '!' when the calculation failed
};

class NextRunTest : public ::testing::Test {
 protected:
  // The settings with the TimerLogFile entry are put in place before the logs open, because
  // LastExit depends on that log. ModifiedStamp lies well in the past, since zero or a recent
  // change would rule out missed runs; the fixed seed makes random delays repeatable.
  NextRunTest() {
    folder_.WriteFile("Vorelda.ini",
                      "[Main]\nTimerLogFile=" + win::WideToAnsi(folder_.Path("timer.log")) + "\n");
    auto ini = std::make_shared<base::TKZMemIniFile>(folder_.Path("Vorelda.ini"));
    base::KZUseIni = ini;
    base::KZUseIniRead = ini;
    OpenProgramLogs();
    profile_.ProfileName = u"Nightly";
    profile_.TimerOn = true;
    profile_.ModifiedStamp = At(2024, 1, 1);
    SetProfileRandomSeed(7);
  }
  // The body runs before folder_ is destroyed, so the log is closed while its folder still exists.
  ~NextRunTest() override {
    CloseProgramLogs();
    base::KZUseIni.store(nullptr);
    base::KZUseIniRead.store(nullptr);
  }

  // The schedule's date is earlier than the days under test, so DailyTime does not take the
  // profile for one whose schedule has yet to begin.
  void Daily(int hour, int minute = 0) {
    profile_.IntervalDays = 1;
    profile_.ScheduleTime = At(2024, 1, 1, hour, minute);
  }
  // A start hour greater than the end hour, such as 22 and 6, makes a window across midnight.
  void Window(int startHour, int endHour) {
    profile_.TimeWindow.WindowOn = true;
    profile_.TimeWindow.WindowStart = win::EncodeTime(startHour, 0, 0, 0);
    profile_.TimeWindow.WindowEnd = win::EncodeTime(endHour, 0, 0, 0);
  }

  // Computes from the stored time at the moment now, as the scheduler's call does.
  Outcome Compute(TDateTime now, TDateTime stored, Call call) {
    // Now() asks the current main loop, so the scope must be in place before the calculation. The
    // clock stands still at the given moment, which makes results exact.
    VirtualClock clock(now);
    MainLoop loop(clock);
    MainLoopScope scope(loop);
    // The time is input and output at once: the calculation starts from the stored value and
    // overwrites it.
    Outcome outcome{stored};
    // AfterRun passes no reference, so the calculation uses 15 seconds from now, skips the sub-day
    // grid and does not keep near daily times. The other two pass now as reference and keep near
    // times; Retiming differs from Enumeration only in allowing an interval to count from the
    // run's end.
    switch (call) {
      case Call::AfterRun:
        profile_.FindNextProfileTime(outcome.time, true, outcome.launchMissed, false, true, 0);
        break;
      case Call::Enumeration:
        profile_.FindNextProfileTime(outcome.time, false, outcome.launchMissed, true, false, now);
        break;
      case Call::Retiming:
        profile_.FindNextProfileTime(outcome.time, false, outcome.launchMissed, true, true, now);
        break;
    }
    // Holds for a runner process too only if the test stores the same value in NextRun beforehand.
    EXPECT_EQ(profile_.NextRun, outcome.time);
    outcome.exit = LastExit();
    return outcome;
  }

  // The log grows over the cases of a test, so the search goes from the end. The prefix has 21
  // characters, which puts the rule's letter right behind it. A failure line after the last
  // decision gives '!'.
  char LastExit() const {
    const std::string log = folder_.ReadFile("timer.log").value_or("");
    const std::size_t found = log.rfind("FoundNextProfileTime ");
    const std::size_t failed = log.rfind("FindNextProfileTime failed");
    if (failed != std::string::npos && (found == std::string::npos || failed > found)) return '!';
    return found == std::string::npos ? '?' : log[found + 21];
  }

  TempTree folder_;
  tSyncProfileBase profile_;
};

TEST_F(NextRunTest, DailyTimesAfterARunAndWhenTheListIsRead) {
  struct Case {
    const char* what;
    TDateTime now, lastRun;
    Call call;
    TDateTime expected;
    char exit;
    bool launchMissed;
  };
  // For the first row, the run at 02:00 is not before 01:59, so tomorrow is chosen, and one day
  // between the dates is no missed run. In the second, 02:00 is 300 seconds away and stays because
  // the call keeps near times. In the last, 02:00 is 30 seconds behind the reference, within the
  // minute that rule D allows, and 13 to 15 May is two days.
  const Case cases[] = {
      {"after today's run: tomorrow", May(15, 2, 5), May(15, 2, 0), Call::AfterRun, May(16, 2, 0),
       'C', false},
      {"read before today's time: today", May(15, 1, 55), May(14, 2, 0), Call::Enumeration,
       May(15, 2, 0), 'C', false},
      // Less than 600 s away counts as near only for callers that keep near times.
      {"recomputed without keep-near before today's time: tomorrow, and yesterday's "
       "missed run is launched",
       May(15, 1, 55), May(13, 2, 0), Call::AfterRun, May(16, 2, 0), 'C', true},
      {"read half a minute after today's time: now", May(15, 2, 0, 30), May(13, 2, 0),
       Call::Enumeration, May(15, 2, 0, 30), 'D', true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Daily(2);
    profile_.LastRun = c.lastRun;
    const Outcome outcome = Compute(c.now, May(15, 2, 0), c.call);
    EXPECT_EQ(outcome.time, c.expected);
    EXPECT_EQ(outcome.exit, c.exit);
    EXPECT_EQ(outcome.launchMissed, c.launchMissed);
  }
}

// Starting from 10:00 with 15 minutes, grid and stepping must agree on 10:45; only the rule
// differs.
TEST_F(NextRunTest, SubDayIntervalsKeepTheirGridOrCountFromTheRunEnd) {
  struct Case {
    const char* what;
    bool align;
    bool fromRunEnd;
    TDateTime now;
    Call call;
    TDateTime expected;
    char exit;
  };
  // After a run the grid rule declines, and Step goes 10:15, 10:30, 10:45 against a reference of
  // 10:37:15. Counting from the run's end ignores the quarter hours: 10:37:20 plus 15 minutes is
  // 10:52:20.
  const Case cases[] = {
      {"grid", true, false, May(15, 10, 37), Call::Enumeration, May(15, 10, 45), 'B'},
      {"reference on the grid", true, false, May(15, 10, 45), Call::Enumeration, May(15, 10, 45),
       'B'},
      {"stepping without the grid", false, false, May(15, 10, 37), Call::Enumeration,
       May(15, 10, 45), 'E'},
      {"after a run the grid is stepped", true, false, May(15, 10, 37), Call::AfterRun,
       May(15, 10, 45), 'E'},
      {"from the run end", true, true, May(15, 10, 37, 20), Call::AfterRun, May(15, 10, 52, 20),
       '0'},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    profile_.IntervalMinutes = 15;
    profile_.AlignToSchedule = c.align;
    profile_.IntervalFromRunEnd = c.fromRunEnd;
    const Outcome outcome = Compute(c.now, May(15, 10, 0), c.call);
    EXPECT_EQ(outcome.time, c.expected);
    EXPECT_EQ(outcome.exit, c.exit);
  }
}

// The stored time is 366 days old, over a million intervals of 30 seconds. Rule A does not step
// through them: it takes two seconds from now, 10:00:12.
TEST_F(NextRunTest, ASecondsIntervalLongPastRunsWithinTwoSeconds) {
  profile_.IntervalSeconds = 30;
  const Outcome outcome = Compute(May(15, 10, 0, 10), At(2023, 5, 15, 10, 0), Call::Enumeration);
  EXPECT_EQ(outcome.time, May(15, 10, 0, 12));
  EXPECT_EQ(outcome.exit, 'A');
}

TEST_F(NextRunTest, SteppingStopsAtTheWindowAndItsWeekdays) {
  struct Case {
    const char* what;
    int windowStart, windowEnd;  // -1: no window
    int weekdays;
    bool workdaysOnly;
    TDateTime stored, now, expected;
  };
  // Hourly steps leave from the stored time. From 05:30 the next is 06:30, outside 22 to 6, so the
  // opening at 22:00 is taken. From 20:59:40 it is 21:59:40, which still counts as inside although
  // the window opens at 22:00. 18 May is a Saturday, so a window for workdays only does not hold
  // back 20:00.
  const Case cases[] = {
      {"inside", 8, 17, kAllWeekdays, false, May(15, 15, 30), May(15, 16, 10), May(15, 16, 30)},
      {"after the window: its start next day", 8, 17, kAllWeekdays, false, May(15, 16, 0),
       May(15, 17, 10), May(16, 8, 0)},
      {"a window across midnight, early morning", 22, 6, kAllWeekdays, false, May(15, 4, 30),
       May(15, 5, 10), May(15, 5, 30)},
      {"a window across midnight, day time: its start tonight", 22, 6, kAllWeekdays, false,
       May(15, 5, 30), May(15, 6, 10), May(15, 22, 0)},
      {"30 seconds before the start is inside", 22, 6, kAllWeekdays, false, May(15, 20, 59, 40),
       May(15, 21, 30), May(15, 21, 59, 40)},
      {"only Mondays, no window: Monday midnight", -1, -1, kMonday, false, May(15, 9, 0),
       May(15, 10, 30), May(20, 0, 0)},
      {"only Mondays with a window: Monday's start", 8, 17, kMonday, false, May(15, 9, 0),
       May(15, 10, 30), May(20, 8, 0)},
      {"workdays only: Saturday night is inside", 8, 17, kAllWeekdays, true, May(18, 19, 0),
       May(18, 19, 30), May(18, 20, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    profile_.IntervalHours = 1;
    // Without alignment the grid rule declines, so that each case is decided by Step and ends with
    // 'E'.
    profile_.AlignToSchedule = false;
    // Clears the window of the previous case; a row without hours would otherwise keep it.
    profile_.TimeWindow = {};
    if (c.windowStart >= 0) Window(c.windowStart, c.windowEnd);
    profile_.TimeWindow.Weekdays = c.weekdays;
    profile_.TimeWindow.WindowWorkdaysOnly = c.workdaysOnly;
    const Outcome outcome = Compute(c.now, c.stored, Call::Enumeration);
    EXPECT_EQ(outcome.time, c.expected);
    EXPECT_EQ(outcome.exit, 'E');
  }
}

TEST_F(NextRunTest, AnEarlierAdditionalTimeInsideTheWindowWins) {
  struct Case {
    const char* what;
    int intervalDays;
    int weekdays;
    std::vector<int> hours;
    TDateTime expected;
  };
  const int notWednesday = kAllWeekdays & ~kWednesday;
  // The daily run stands at 02:00 on 16 May. With Wednesday excluded, 14:00 moves from 15 to 16
  // May and is then later than that run; with seven days between runs the regular one is at least
  // a week after 15 May, so the same candidate wins.
  const Case cases[] = {
      {"none", 1, kAllWeekdays, {}, May(16, 2, 0)},
      {"earlier", 1, kAllWeekdays, {14}, May(15, 14, 0)},
      {"the earliest of two", 1, kAllWeekdays, {14, 12}, May(15, 12, 0)},
      {"later", 1, kAllWeekdays, {3}, May(16, 2, 0)},
      {"outside today, tomorrow is too late", 1, notWednesday, {14}, May(16, 2, 0)},
      {"outside today, tomorrow is still earlier", 7, notWednesday, {14}, May(16, 14, 0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Daily(2);
    profile_.IntervalDays = c.intervalDays;
    profile_.TimeWindow.Weekdays = c.weekdays;
    profile_.LastRun = May(15, 2, 0);
    // Emptied for each case, because the loop below fills only as many entries as the row has
    // hours.
    profile_.AdditionalTimes = {};
    for (std::size_t i = 0; i < c.hours.size(); ++i)
      profile_.AdditionalTimes[i] = {win::EncodeTime(c.hours[i], 0, 0, 0), true};
    EXPECT_EQ(Compute(May(15, 10, 0), May(15, 2, 0), Call::AfterRun).time, c.expected);
  }
}

TEST_F(NextRunTest, TheRandomDelayAddsWholeMinutesBelowItsRange) {
  Daily(2);
  profile_.RandomDelayMinutes = 30;
  profile_.LastRun = May(15, 2, 0);
  std::set<long long> delays;
  // A new seed for each round gives varied but repeatable delays; 300 rounds are enough here to
  // meet all 30 values.
  for (std::uint32_t seed = 1; seed <= 300; ++seed) {
    SetProfileRandomSeed(seed);
    const Outcome outcome = Compute(May(15, 2, 5), May(15, 2, 0), Call::AfterRun);
    delays.insert(std::llround((outcome.time - May(16, 2, 0)) * 86400));
  }
  // A range of 30 means 0 to 29 minutes: 30 different delays, the longest 1740 seconds. The range
  // itself is not reached.
  EXPECT_EQ(delays.size(), 30u);
  EXPECT_EQ(*delays.begin(), 0);
  EXPECT_EQ(*delays.rbegin(), 29 * 60);
  for (long long seconds : delays) EXPECT_EQ(seconds % 60, 0);
}

// At 03:00 the next run no longer stands at the 02:00 schedule, and with an interval of six extra
// hours it is not a whole-day one; both stay as they are.
TEST_F(NextRunTest, AKeptNextRunGetsTheDelayOnlyAtTheDailyTime) {
  Daily(2);
  profile_.RandomDelayMinutes = 30;
  const struct {
    TDateTime nextRun;
    int intervalHours;
    bool delayed;
  } cases[] = {{May(16, 2, 0), 0, true}, {May(16, 3, 0), 0, false}, {May(16, 2, 0), 6, false}};
  for (const auto& c : cases) {
    profile_.IntervalHours = c.intervalHours;
    bool delayed = false;
    // A drawn delay can be zero, so several seeds are tried until one moves the time. NextRun is
    // set again each round, since the delay starts from it.
    for (std::uint32_t seed = 1; seed <= 10 && !delayed; ++seed) {
      SetProfileRandomSeed(seed);
      profile_.NextRun = c.nextRun;
      profile_.ApplyRandomDelay();
      EXPECT_GE(profile_.NextRun, c.nextRun);
      EXPECT_LT(profile_.NextRun, c.nextRun + 30.0 / 1440);
      delayed = profile_.NextRun != c.nextRun;
    }
    EXPECT_EQ(delayed, c.delayed) << c.nextRun;
  }
}

TEST_F(NextRunTest, ALongIntervalThatOvershootsAfterAThousandStepsTurnsTheTimerOff) {
  // The stride for about 30,000 days is 0.3 days, below the interval of 10, so Step does not widen
  // its steps and really passes the limit of 1000.
  profile_.IntervalDays = 10;
  profile_.AlignToSchedule = false;
  profile_.ScheduleTime = At(1940, 1, 1, 10, 0);
  // 3001 steps of 10 days: 5 days past the reference stays, 9 days fails.
  Outcome outcome =
      Compute(At(1940, 1, 1, 10, 0) + 30005, At(1940, 1, 1, 10, 0), Call::Enumeration);
  EXPECT_EQ(outcome.time, At(1940, 1, 1, 10, 0) + 30010);
  EXPECT_TRUE(profile_.TimerOn);

  // The last step lands on day 30010, 9 days after the reference and over the 8 allowed, so the
  // time becomes zero and the timer stops.
  outcome = Compute(At(1940, 1, 1, 10, 0) + 30001, At(1940, 1, 1, 10, 0), Call::Enumeration);
  EXPECT_EQ(outcome.time, 0);
  EXPECT_EQ(outcome.exit, '!');
  EXPECT_FALSE(profile_.TimerOn);
}

// Each result is the start of the next calculation. 29 February must lead to 31 March, which works
// only because the day is taken from the schedule and not from the previous run.
TEST_F(NextRunTest, AMonthlyScheduleOnTheThirtyFirstRunsOnEachMonthsLastDayWhenShorter) {
  profile_.Monthly = true;
  profile_.ScheduleTime = At(2024, 1, 31, 9, 0);
  const TDateTime expected[] = {
      At(2024, 2, 29, 9, 0),  At(2024, 3, 31, 9, 0),  At(2024, 4, 30, 9, 0),  At(2024, 5, 31, 9, 0),
      At(2024, 6, 30, 9, 0),  At(2024, 7, 31, 9, 0),  At(2024, 8, 31, 9, 0),  At(2024, 9, 30, 9, 0),
      At(2024, 10, 31, 9, 0), At(2024, 11, 30, 9, 0), At(2024, 12, 31, 9, 0), At(2025, 1, 31, 9, 0),
      At(2025, 2, 28, 9, 0)};
  TDateTime run = profile_.ScheduleTime;
  for (TDateTime next : expected) {
    profile_.LastRun = run;
    // The clock stands one hour after each run, as if the run had just ended, so the search begins
    // in the same month and must find the next one.
    run = Compute(run + 1.0 / 24, run, Call::AfterRun).time;
    EXPECT_EQ(run, next) << win::WideToUtf8(win::DateTimeToStr(run));
  }
}

TEST_F(NextRunTest, AMonthlyTimeTooFarAheadMovesToThisMonthsDayWithoutFailing) {
  profile_.Monthly = true;
  profile_.ScheduleTime = At(2024, 1, 31, 9, 0);
  profile_.TooFarAhead = true;
  // The stored 31 July is replaced by April's last day, which lies ahead of 10 April and is
  // accepted without stepping.
  Outcome outcome = Compute(At(2024, 4, 10, 12, 0), At(2024, 7, 31, 9, 0), Call::Enumeration);
  EXPECT_EQ(outcome.time, At(2024, 4, 30, 9, 0));
  EXPECT_EQ(outcome.exit, 'M');

  // This month's day has passed: the next month's.
  outcome = Compute(At(2024, 2, 29, 12, 0), At(2024, 7, 31, 9, 0), Call::Enumeration);
  EXPECT_EQ(outcome.time, At(2024, 3, 31, 9, 0));
}

TEST_F(NextRunTest, ARealTimeProfileStartsMonitoringNowAndPlansItsFullRun) {
  Daily(2);
  profile_.MonitorFolders = true;
  profile_.LastRun = May(15, 2, 0);
  // Monitoring starts two seconds from now, not at the 15 seconds used for timed runs. The full
  // run is first set to 02:00 today, which is past and already done, and so moves to tomorrow.
  const Outcome outcome = Compute(May(15, 10, 0), 0, Call::AfterRun);
  EXPECT_EQ(outcome.time, May(15, 10, 0, 2));
  EXPECT_EQ(profile_.NextFullRun, May(16, 2, 0));

  // Turning the timer off must clear the planned full run, so that it is planned afresh later.
  profile_.TimerOn = false;
  Compute(May(15, 10, 0), 0, Call::AfterRun);
  EXPECT_EQ(profile_.NextFullRun, 0);
}

TEST_F(NextRunTest, ARunnerProcessLeavesTheNextRunAlone) {
  Daily(2);
  // Equal to the stored time passed below, so that the check inside Compute holds although nothing
  // is calculated.
  profile_.NextRun = May(15, 2, 0);
  RunnerProcessFlag = true;
  const Outcome outcome = Compute(May(15, 10, 0), May(15, 2, 0), Call::AfterRun);
  // Reset before the checks, because the flag belongs to the process and would switch off the
  // calculation in later tests.
  RunnerProcessFlag = false;
  EXPECT_EQ(outcome.time, May(15, 2, 0));
  EXPECT_EQ(profile_.NextRun, May(15, 2, 0));
}

// Times are local clock readings and steps are plain day fractions, so a change of the clocks does
// not shift the results.
TEST_F(NextRunTest, SchedulesKeepTheirWallClockTimesAcrossDaylightSavingChanges) {
  test_support::ScopedTimeZone berlin("Europe/Berlin");
  // Clocks go from 02:00 to 03:00 on 31 March 2024: the daily 02:30 of that day is a time
  // the clock never shows, so the scheduler starts it at 03:00, and on 1 April it is 02:30.
  Daily(2, 30);
  profile_.LastRun = At(2024, 3, 30, 2, 30);
  Outcome outcome = Compute(At(2024, 3, 30, 2, 35), At(2024, 3, 30, 2, 30), Call::AfterRun);
  EXPECT_EQ(outcome.time, At(2024, 3, 31, 2, 30));
  // The run at 03:00 is later than 02:29 on that day, so it counts as the day's run and the next
  // one is tomorrow at 02:30.
  profile_.LastRun = At(2024, 3, 31, 3, 0);
  outcome = Compute(At(2024, 3, 31, 3, 5), outcome.time, Call::AfterRun);
  EXPECT_EQ(outcome.time, At(2024, 4, 1, 2, 30));

  // Clocks go from 03:00 back to 02:00 on 27 October 2024: a six-hour grid stays on 00, 06,
  // 12 and 18 o'clock local time, although that night's step lasts seven hours.
  profile_.IntervalDays = 0;
  profile_.IntervalHours = 6;
  profile_.ScheduleTime = At(2024, 1, 1);
  // From 18:00 to 04:00 is ten hours on the clock, rounded up to two steps of six, which gives
  // 06:00.
  outcome = Compute(At(2024, 10, 27, 4, 0), At(2024, 10, 26, 18, 0), Call::Enumeration);
  EXPECT_EQ(outcome.time, At(2024, 10, 27, 6, 0));
}

TEST_F(NextRunTest, OnlyScheduledRunsInForceLeaveTheirWindow) {
  struct Case {
    bool scheduled, pSwitch, ignore, windowOn, timerOn, stop, stopOutside;
    int hour;
    bool outside;
  };
  // The first row fulfils each condition at 20:00, outside 8 to 17; the rows answering false break
  // one of them or lie inside the hours.
  const Case cases[] = {
      {true, false, false, true, true, false, false, 20, true},
      {true, false, false, true, true, false, false, 10, false},   // inside
      {false, false, false, true, true, false, false, 20, false},  // not a scheduled run
      {false, true, false, true, true, false, false, 20, true},    // "/P" makes it one
      {true, false, true, true, true, false, false, 20, false},    // "/I"
      {true, false, false, false, true, false, false, 20, false},  // no window
      {true, false, false, true, false, false, false, 20, false},  // timer off
      {true, false, false, true, true, true, false, 20, false},    // stop asked, not wanted
      {true, false, false, true, true, true, true, 20, true},
  };
  for (const Case& c : cases) {
    profile_.ScheduledRun = c.scheduled;
    PSwitchGiven = c.pSwitch;
    IgnoreWindowSwitch = c.ignore;
    // Window switches the window on, so the row's own value must be assigned after it.
    Window(8, 17);
    profile_.TimeWindow.WindowOn = c.windowOn;
    profile_.TimeWindow.StopOutsideWindow = c.stopOutside;
    profile_.TimerOn = c.timerOn;
    VirtualClock clock(May(15, c.hour));
    MainLoop loop(clock);
    MainLoopScope scope(loop);
    EXPECT_EQ(profile_.IsOutsideTimeWindow(c.stop), c.outside)
        << c.scheduled << c.pSwitch << c.ignore << c.windowOn << c.timerOn << c.stop
        << c.stopOutside << " at " << c.hour;
  }
  // Both switches outlive the fixture and would affect later tests on this thread.
  PSwitchGiven = false;
  IgnoreWindowSwitch = false;
  EXPECT_NE(folder_.ReadFile("timer.log").value_or("").find(" out of time window: Nightly"),
            std::string::npos);
}

// The time passed in is the next planned run, as in Step. From 15 to 17 May the run of the 16th is
// missing, unless that weekday is excluded or the profile was changed after it.
TEST(MissedRunTest, ADailyProfileMissedARunWhenMoreThanItsIntervalPassed) {
  struct Case {
    const char* what;
    TDateTime time, modified;
    int weekdays;
    bool due;
  };
  // The fourth bit is Thursday, and 16 May 2024, the only day between the two runs, is one.
  const int notThursday = kAllWeekdays & ~(1 << 3);
  const Case cases[] = {
      {"one day after", May(16, 2, 0), At(2024, 1, 1), kAllWeekdays, false},
      {"two days after", May(17, 2, 0), At(2024, 1, 1), kAllWeekdays, true},
      {"a day off in between does not count", May(17, 2, 0), At(2024, 1, 1), notThursday, false},
      {"changed today", May(17, 2, 0), May(17, 1, 0), kAllWeekdays, false},
      {"no change known", May(17, 2, 0), 0, kAllWeekdays, false},
  };
  for (const Case& c : cases) {
    tSyncProfileBase profile;
    profile.IntervalDays = 1;
    profile.LastRun = May(15, 2, 0);
    profile.ModifiedStamp = c.modified;
    profile.TimeWindow.Weekdays = c.weekdays;
    EXPECT_EQ(profile.MissedRunDue(c.time), c.due) << c.what;
  }
}

}  // namespace
}  // namespace profile
