// The main window's logic: the profile list built from the stored profiles, the global
// settings, and the diagnostic logs of the command line.
#include "scheduler/SyncMainCommon.h"

#include <gtest/gtest.h>

#include "base/ProgramSwitches.h"
#include "base/SettingsStore.h"
#include "base/Version.h"
#include "platform/forms/Clock.h"
#include "platform/win/HostPath.h"
#include "platform/win/ProcessInfo.h"
#include "platform/win/Text.h"
#include "profile/GlobalOptions.h"
#include "scan/SyncProfilePrep.h"
#include "scheduler/CpuAffinity.h"
#include "scheduler/ServiceControl.h"
#include "testing/Environment.h"

namespace scheduler {
namespace {

namespace win = platform::win;
using platform::forms::MainLoop;
using platform::forms::MainLoopScope;
using platform::forms::VirtualClock;

// These tests build a main form over a scratch registry and a virtual clock, store profiles
// through the settings, and read back the schedule that UpdateProfileList makes of them. Time
// moves only through explicit Advance calls, so due times can be compared exactly. Settings follow
// the same path: a value is written to the store, and ReadGlobalSettings then brings it into
// Globals or a process-wide setting. The last two suites need no form, because they call functions
// whose machine state, service state and waiting are passed in as arguments.
constexpr TDateTime kStart = 45444.5;  // 2024-06-01 12:00
// TDateTime counts days, so a minute is 1/1440 of one and the .5 in kStart is noon.
constexpr TDateTime kMinute = 1.0 / 1440;

class MainCommonTest : public ::testing::Test {
 protected:
  // The initialisers depend on the declaration order of the members: temp_ needs the scratch
  // folder, loop_ needs the clock, and the form needs the loop. The /INI switch makes the form use
  // a settings file inside the scratch folder.
  MainCommonTest()
      : timeZone_("UTC"),
        temp_("TEMP", scratch_.Folder() / "temp"),
        clock_(kStart),
        loop_(clock_),
        scope_(loop_),
        form_(loop_) {
    form_.CommonFormCreate({u"/INI=" + Settings()}, u"C:\\", {});
    EXPECT_TRUE(form_.CommonFormShow());
  }
  // Resets what is process-wide and would otherwise leak into the next test: the timer state, the
  // protocol log flag and the two settings store pointers. The body runs before the members are
  // destroyed, so the pointers are cleared while the scratch folder still exists.
  ~MainCommonTest() override {
    profile::SetSchedulerTimerState(false, false);
    base::ProtocolLogging = false;
    base::KZUseIni.store(nullptr);
    base::KZUseIniRead.store(nullptr);
  }

  WideString Settings() const { return win::WindowsPathOf(scratch_.Folder() / "settings.ini"); }

  // Saves an hourly profile. A lastRun of 0 stands for a profile that has not run yet, which the
  // idle start test treats differently from one that has.
  void Store(const std::string& name, bool timerOn, TDateTime nextRun, TDateTime lastRun = 0) {
    profile::tSyncProfileBase p(win::Utf8ToWide(name));
    p.LeftPath = u"C:\\left";
    p.RightPath = u"C:\\right";
    p.TimerOn = timerOn;
    p.IntervalHours = 1;
    p.NextRun = nextRun;
    p.LastRun = lastRun;
    p.SaveToReg();
  }

  // The pointer leads into the Schedule vector, so a reload may leave it dangling. Look the
  // element up again after each UpdateProfileList, as the tests do.
  const tSchedProfileRec* Element(const std::string& name) {
    const int index = form_.Scheduler().FindScheduleIndex(name);
    return index < 0 ? nullptr : &form_.Scheduler().Schedule[static_cast<size_t>(index)];
  }

  test_support::ScratchRegistry scratch_;
  test_support::ScopedTimeZone timeZone_;
  test_support::ScopedEnvironment temp_;
  VirtualClock clock_;
  MainLoop loop_;
  MainLoopScope scope_;
  TFSyncMainCommon form_;
};

TEST_F(MainCommonTest, TheScheduleHoldsTheTimedProfilesWithTheirNextRuns) {
  EXPECT_EQ(form_.SettingsFile(), Settings());
  Store("hourly", true, kStart + 30 * kMinute);
  Store("manual", false, 0);
  form_.UpdateProfileList({}, true, kStart);
  // Two profiles are stored, but "manual" has its timer off and gets no element.
  ASSERT_EQ(form_.Scheduler().Schedule.size(), 1u);
  const auto* hourly = Element("hourly");
  ASSERT_NE(hourly, nullptr);
  EXPECT_EQ(hourly->NextRun, kStart + 30 * kMinute);
  EXPECT_EQ(hourly->NextFull, hourly->NextRun);
  EXPECT_EQ(hourly->LeftPath, "C:\\left");
  // One hour is 1/24 of a day, about 0.0417. The comparison allows for rounding in the division.
  EXPECT_NEAR(hourly->RepeatInterval, 1.0 / 24, 1e-9);
  EXPECT_EQ(Element("manual"), nullptr);
}

TEST_F(MainCommonTest, WhileTheSchedulerRunsItsTimesAndRecentStatusSurviveAReload) {
  Store("hourly", true, kStart + 30 * kMinute);
  form_.UpdateProfileList({}, true, kStart);
  auto& element = form_.Scheduler().Schedule[0];
  // The stored profile still says 30 minutes, so the later check can tell whether the reload kept
  // the scheduler's own time or took the stored one.
  element.NextRun = kStart + 5 * kMinute;
  element.StatusText = "Running soon";
  element.StatusShownAt = kStart;
  // Marks the timer as running without starting a scheduler. The reload below is expected to keep
  // times and statuses in this state.
  profile::SetSchedulerTimerState(true, true);

  // Four minutes after the status was shown, it is still recent enough to be kept.
  clock_.Advance(std::chrono::minutes(4));
  form_.UpdateProfileList({}, true, clock_.Now());
  EXPECT_EQ(Element("hourly")->NextRun, kStart + 5 * kMinute);
  EXPECT_EQ(Element("hourly")->StatusText, "Running soon");

  clock_.Advance(std::chrono::minutes(2));  // more than five minutes after it was shown
  form_.UpdateProfileList({}, true, clock_.Now());
  EXPECT_EQ(Element("hourly")->StatusText, "");
}

TEST_F(MainCommonTest, ANewTimedProfileRunsAtTheIdleStartAndOnlyAMissedRunMovesOn) {
  constexpr TDateTime kSecond = kMinute / 60;
  // Stored a moment before the start, "first due now"; the other one ran an hour before.
  Store("new", true, kStart - 5 * kSecond);
  // An hourly profile that last ran 65 minutes before the start and was due 5 seconds before it,
  // so this run was missed.
  Store("ran", true, kStart - 5 * kSecond, kStart - 65 * kMinute);
  form_.UpdateProfileList({}, true, kStart);
  const TDateTime idleStart = kStart + 10 * kSecond;
  form_.Scheduler().StartScheduler(idleStart);
  // The new profile was due 15 seconds before the idle start. It is moved to that moment and not a
  // whole interval on.
  EXPECT_EQ(Element("new")->NextRun, idleStart);
  // The missed time plus one hour is 59 minutes 55 seconds after the start. The bound of 50
  // minutes shows that the run moved on without fixing the exact time.
  EXPECT_GT(Element("ran")->NextRun, kStart + 50 * kMinute);
  form_.Scheduler().StopScheduler("", true);

  // Found by the running scheduler's reload, it is due at once.
  Store("later", true, kStart + 20 * kSecond);
  // The clock passes the due time by ten seconds before the reload, and the stored time must still
  // be kept as it is.
  clock_.Advance(std::chrono::seconds(30));
  form_.UpdateProfileList({}, true, clock_.Now());
  EXPECT_EQ(Element("later")->NextRun, kStart + 20 * kSecond);
}

TEST_F(MainCommonTest, GlobalSettingsHaveTheirDefaultsAndLimits) {
  EXPECT_EQ(form_.Globals.KeepMaxLogs, 50);
  EXPECT_EQ(form_.Globals.BufSize, 1024);
  EXPECT_EQ(form_.Globals.EmailOptions, 2);
  EXPECT_EQ(form_.LogFolder, form_.Globals.LogFolder);
  // 99999 lies above the upper limit and is cut to 10240, while the 2 for KeepMaxLogs below is
  // accepted unchanged.
  base::WriteSetting("BufSize", "99999", "Main");
  base::WriteSetting("KeepMaxLogs", "2", "Main");
  // 2^34 does not fit in 32 bits, so this fails if the value is narrowed anywhere between the
  // store and Globals.
  base::WriteSetting("EmailOptions", "17179869184", "Main");  // bit 34
  form_.ReadGlobalSettings();
  EXPECT_EQ(form_.Globals.BufSize, 10240);
  EXPECT_EQ(form_.Globals.KeepMaxLogs, 2);
  EXPECT_EQ(form_.Globals.EmailOptions, win::Int64(1) << 34);
}

// "MemSize" (MiB) becomes the list building's budget, within 50 MiB and 2^31 - 1 bytes and
// within what the machine has.
TEST_F(MainCommonTest, TheMemorySettingBecomesTheListsBudgetWithinWhatTheMachineHas) {
  constexpr win::Int64 kMiB = 1024 * 1024, kGiB = 1024 * kMiB;
  struct Case {
    int megabytes;
    win::Int64 available, total, budget;
  };
  // In the cases limited by the machine, 512 MiB is a quarter of 2 GiB, 100 MiB a quarter of 400
  // MiB, and 20 MiB half of 40 MiB, which goes below the usual 50 MiB. The budget can exceed the
  // memory available at the moment, as 512 against 200 MiB shows. Sizes of -1 leave the setting
  // uncapped.
  for (const Case& c :
       {Case{150, 8 * kGiB, 16 * kGiB, 150 * kMiB}, Case{10, 8 * kGiB, 16 * kGiB, 50 * kMiB},
        Case{100000, 8 * kGiB, 64 * kGiB, 0x7FFFFFFF}, Case{1000, 200 * kMiB, 2 * kGiB, 512 * kMiB},
        Case{1000, 200 * kMiB, 400 * kMiB, 100 * kMiB}, Case{150, 10 * kMiB, 40 * kMiB, 20 * kMiB},
        Case{150, -1, -1, 150 * kMiB}}) {
    EXPECT_EQ(MemoryBudgetOf(c.megabytes, c.available, c.total), c.budget) << c.megabytes;
  }
  base::WriteSetting("MemSize", "10", "Main");
  form_.ReadGlobalSettings();
  EXPECT_EQ(scan::tSyncProfilePrep::MemorySetting.load(),
            MemoryBudgetOf(10, win::AvailableMemoryBytes(), win::TotalMemoryBytes()));
  // MemorySetting is shared by the whole process and the fixture's destructor does not reset it,
  // so the small budget is replaced here.
  base::WriteSetting("MemSize", "150", "Main");
  form_.ReadGlobalSettings();
}

TEST_F(MainCommonTest, DiagnosticSwitchesOpenTheirFilesInTheTemporaryFolder) {
  TFSyncMainCommon other(loop_);
  // The log folder is given as a host path and is expected back in LogFolder as a Windows path on
  // drive C.
  other.CommonFormCreate({u"/LOGFTP", u"/GUITIMING", u"/LOGPATH=/var/log/x"}, u"C:\\", {});
  EXPECT_TRUE(base::ProtocolLogging);
  const auto log = scratch_.Folder().ReadFile("temp/FTPLOG-Scheduler.TXT");
  ASSERT_TRUE(log.has_value());
  // Compares the first line alone, up to its carriage return.
  EXPECT_EQ(log->substr(0, log->find('\r')),
            std::string("FTP Log for Vorelda v") + base::kProgramVersion);
  EXPECT_TRUE(scratch_.Folder().Exists("temp/vrldguitiming.log"));
  other.ReadGlobalSettings();
  EXPECT_EQ(other.LogFolder, u"C:\\var\\log\\x");
}

// "CPUAffinity": the stored processors that the machine has; 0 and 255 mean all.
TEST(CpuAffinityTest, TheSettingIsCutToTheMachinesProcessorsAndSetOnlyWhenItChangesSomething) {
  // An empty `set` means that the affinity is left alone. 0x3C on processors 0x0F leaves 0x0C,
  // which differs from the current mask and is set. 0x30 on 0x0F leaves nothing, so no change is
  // made.
  struct Case {
    std::uint64_t setting, system, current;
    std::optional<std::uint64_t> set;
  } const cases[] = {
      {0, 0xFF, 0xFF, std::nullopt},    {255, 0x0F, 0x0F, std::nullopt},
      {0x03, 0xFF, 0xFF, 0x03},         {0x30, 0x0F, 0x0F, std::nullopt},
      {0x0F, 0x0F, 0x0F, std::nullopt}, {0x1F0, 0xFFFF, 0xFFFF, 0x1F0},
      {0x3C, 0x0F, 0x0F, 0x0C},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CpuAffinityToSet(c.setting, c.system, c.current), c.set) << c.setting;
  }
}

// A timer-mode scheduler waits for a starting service, but not for a stopped one (beyond the
// first looks) nor for none at all.
TEST(WaitForServiceRunningTest, WaitsWhileTheServiceStartsAndGivesUpOnAStoppedOne) {
  using platform::service::ServiceState;
  using std::chrono::milliseconds;
  const ServiceState unknown = ServiceState::Unknown, stopped = ServiceState::Stopped,
                     starting = ServiceState::Starting, running = ServiceState::Running;
  // Looks are 500 ms apart. A service that stays stopped is given up after five waits, 2500 ms.
  // Two starting looks cost 1000 ms, and 2000 ms more follow once it runs, but a service found
  // running at the first look costs nothing. One that never leaves the starting state ends the
  // wait after 120 looks, one minute.
  struct Case {
    std::vector<ServiceState> states;  // the last one repeats
    milliseconds waited;
  } const cases[] = {
      {{unknown}, milliseconds(0)},
      {{running}, milliseconds(0)},
      {{stopped}, milliseconds(2500)},
      {{starting, starting, running}, milliseconds(1000 + 2000)},
      {{stopped, stopped, starting, running}, milliseconds(1500 + 2000)},
      {{starting}, milliseconds(120 * 500)},
  };
  for (const auto& c : cases) {
    size_t look = 0;
    milliseconds waited(0);
    // The sleep function only adds up the time asked for, so the one-minute case finishes at once.
    WaitForServiceRunning([&] { return c.states[std::min(look++, c.states.size() - 1)]; },
                          [&](milliseconds time) { waited += time; });
    EXPECT_EQ(waited, c.waited) << "after " << look << " looks";
  }
}

}  // namespace
}  // namespace scheduler
