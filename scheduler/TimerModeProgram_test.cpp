// The timer-mode scheduler as a process: a due profile runs and gets its next run, a busy one
// waits, a new one runs at the idle start, SIGTERM ends a run in order, the log-on and log-off
// profiles run, the control commands act on a running scheduler, and a runner process takes
// a due profile when separate processes are on.
#include "scheduler/ProgramTesting.h"

namespace scheduler {
namespace {

using namespace program_testing;

TEST_F(ProgramTest, TimerModeRunsADueProfileStoresItsNextRunAndEndsOnSigterm) {
  StoreDueProfile("Demo");
  const std::string output = Host("timer.out");
  ProgramProcess program({"/TIMERASAPP", kIdleStartAtOnce, "/INI=" + Settings()}, output);

  // The profile is due at once after the idle start.
  ASSERT_TRUE(FileShows(output, " Demo: ", 1, 40s)) << ReadText(output);
  const TDateTime ranBy = platform::forms::RealClock().Now();
  // The pass stores the next run after the run.
  EXPECT_TRUE(WaitUntil([&] { return Stored("Demo")->NextRun > ranBy - 2 * kSecond; }, 20s))
      << ReadText(output);
  program.Signal(SIGTERM);
  EXPECT_EQ(program.WaitForExit(20s), kExitSuccess) << ReadText(output);
  EXPECT_NE(ReadText(output).find("scheduler running with 1 scheduled profile(s)"),
            std::string::npos);
  ExpectSampleFilesCopied(ReadText(output));
}

// The scheduler's own runs take the profile's claim too: a due profile that another run
// holds is not run beside it, the scheduler says so, and it runs at a later due time.
TEST_F(ProgramTest, TimerModeSaysSoWhenADueProfileIsBusyAndRunsItLater) {
  StoreDueProfile("Demo");
  std::optional<engine::TProfileRunClaim> otherRun;
  UseSettingsFile([&] {
    WideString problem;
    otherRun = engine::TProfileRunClaim::TryTake(u"Demo", problem);
  });
  ASSERT_TRUE(otherRun);
  const std::string output = Host("timer.out");
  ProgramProcess program({"/TIMERASAPP", kIdleStartAtOnce, "/INI=" + Settings()}, output);
  ASSERT_TRUE(FileShows(output, " Demo: ", 1, 40s)) << ReadText(output);
  EXPECT_NE(ReadText(output).find(" Demo: Not started: another run of the profile \"Demo\""),
            std::string::npos)
      << ReadText(output);
  EXPECT_FALSE(std::filesystem::exists(Host("right/a.txt")));

  otherRun.reset();
  EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(Host("right/sub/b.txt")); }, 40s))
      << ReadText(output);
  program.Signal(SIGTERM);
  EXPECT_EQ(program.WaitForExit(20s), kExitSuccess) << ReadText(output);
}

TEST_F(ProgramTest, TimerModeRunsANewProfileAtTheIdleStartAndSigtermCancelsThatRun) {
  WriteManyFiles();
  StoreTwoWayProfile("Timed", 1);
  const std::string logs = Host("timer-logs");
  std::filesystem::create_directories(logs);
  ProgramProcess program(
      {"/TIMERASAPP", kIdleStartAtOnce, "/INI=" + Settings(), "/LOGPATH=" + logs},
      Host("timed.out"));
  // The first run comes at the idle start, not a minute later.
  ASSERT_TRUE(WaitUntil([&] { return EntriesCopied() > 0; }, 30s, 10ms))
      << ReadText(Host("timed.out"));
  program.Signal(SIGTERM);
  EXPECT_EQ(program.WaitForExit(20s), kExitSuccess) << ReadText(Host("timed.out"));
  EXPECT_LT(FilesBelow(Host("right")).size(), FilesBelow(Host("left")).size());
  EXPECT_NE(LogsIn(logs).find("Operation Canceled\r\nSUMMARY"), std::string::npos);
}

// The tray's actions from the command line: the grid of a running scheduler, and a stop of
// all activity until tomorrow, which moves every run to midnight.
TEST_F(ProgramTest, ControlCommandsShowTheGridAndStopActivityUntilTomorrow) {
  StoreTwoWayProfile("Timed", 1);
  ProgramProcess program(
      {"/TIMERASAPP", "PENDRELSYNC_IDLE_START_SECONDS=600", "/INI=" + Settings()},
      Host("timer.out"));
  const auto control = [&](const std::string& action) {
    ProgramProcess command({"--control", action}, Host("control.out"));
    const int code = command.WaitForExit(20s);
    return std::make_pair(code, ReadText(Host("control.out")));
  };
  ASSERT_TRUE(FileShows(Host("timer.out"), "scheduler running")) << ReadText(Host("timer.out"));
  const std::string folders = " | L: " + Host("left") + "; R: " + Host("right") + " | ";

  const auto [shown, grid] = control("status");
  EXPECT_EQ(shown, kExitSuccess) << grid;
  EXPECT_EQ(
      grid.find("Next Run | Profile Name | Left/Right Folders | Last Run / Status | Control\n"), 0u)
      << grid;
  EXPECT_NE(grid.find(" | Timed" + folders), std::string::npos) << grid;
  EXPECT_NE(grid.find("\nStatus: "), std::string::npos) << grid;

  EXPECT_EQ(control("stop-until-tomorrow").first, kExitSuccess);
  const TDateTime midnight = std::floor(platform::forms::RealClock().Now()) + 1;
  const std::string tomorrow = win::WideToUtf8(win::FormatDateTime(u"ddddd", midnight)) + "; " +
                               win::WideToUtf8(win::FormatDateTime(u"tt", midnight));
  const auto [after, moved] = control("status");
  EXPECT_NE(moved.find("\n" + tomorrow + " | Timed" + folders), std::string::npos) << moved;

  EXPECT_EQ(control("quit").first, kExitSuccess);
  EXPECT_EQ(program.WaitForExit(20s), kExitSuccess) << ReadText(Host("timer.out"));
  const auto [refused, why] = control("status");
  EXPECT_EQ(refused, kExitCannotStart);
  EXPECT_NE(why.find("no scheduler is running"), std::string::npos) << why;
  EXPECT_EQ(control("pause").first, kExitCannotStart);
}

// The end of the user's session (SIGHUP or SIGTERM of the timer-mode scheduler) runs the
// profiles that run upon log-off, and then the scheduler ends.
TEST_F(ProgramTest, TheSessionsEndRunsTheLogOffProfilesBeforeTheSchedulerEnds) {
  StoreProfile("Bye", [](profile::tSyncProfileBase& p) { p.RunUponLogOff = true; });
  ProgramProcess program({"/TIMERASAPP", "PENDRELSYNC_IDLE_START_SECONDS=600", "/INI=" + Settings(),
                          "/LOGPATH=" + Host("logs")},
                         Host("timer.out"));
  ASSERT_TRUE(FileShows(Host("timer.out"), "scheduler running")) << ReadText(Host("timer.out"));
  EXPECT_FALSE(std::filesystem::exists(Host("right/a.txt")));
  program.Signal(SIGHUP);
  EXPECT_EQ(program.WaitForExit(60s), kExitSuccess) << ReadText(Host("timer.out"));
  EXPECT_NE(ReadText(Host("timer.out")).find("\nBye: "), std::string::npos)
      << ReadText(Host("timer.out"));
  ExpectSampleFilesCopied(ReadText(Host("timer.out")) + LogsIn(Host("logs")));
}

// "/STARTUP" (a log-on): the profiles that run upon log-on run at the idle start, before the
// scheduler starts.
TEST_F(ProgramTest, AtTheLogOnTheLogOnProfilesRunBeforeTheSchedulerStarts) {
  // The stored bit of a run at the log-on.
  StoreProfile("Hello", [](profile::tSyncProfileBase& p) { p.RunUponShutdown = true; });
  const std::string timerLog = Host("timer.log");
  UseSettingsFile([&] { base::WriteSetting("TimerLogFile", timerLog, "Main"); });
  ProgramProcess program({"/STARTUP", kIdleStartAtOnce, "/INI=" + Settings()}, Host("timer.out"));
  ASSERT_TRUE(FileShows(timerLog, " Scheduler Started")) << ReadText(timerLog);
  const std::string log = ReadText(timerLog);
  EXPECT_LT(log.find("Running Hello"), log.find(" Scheduler Started")) << log;
  program.Signal(SIGTERM);
  EXPECT_EQ(program.WaitForExit(20s), kExitSuccess) << ReadText(Host("timer.out"));
  ExpectSampleFilesCopied(ReadText(Host("timer.out")));
}

// With separate processes on, the scheduler hands a due profile to a runner process of its
// own program, which reports its end over the coordination socket until it is confirmed.
TEST_F(ProgramTest, TimerModeHandsADueProfileToARunnerProcessThatReportsItsEnd) {
  StoreDueProfile("Demo");
  const std::string timerLog = Host("timer.log");
  UseSettingsFile([&] {
    base::WriteSetting("SeparateProcesses", "3", "Main");
    base::WriteSetting("TimerLogFile", timerLog, "Main");
  });
  const std::string output = Host("timer.out");
  ProgramProcess program({"/TIMERASAPP", kIdleStartAtOnce, "/INI=" + Settings()}, output);
  const auto logged = [&](const std::string& text) { return FileShows(timerLog, text, 1, 40s); };
  EXPECT_TRUE(logged("Starting " + std::filesystem::canonical(PENDRELSYNC_EXE).string() +
                     " /RUNX=Demo /M /P /INI=" + Settings()))
      << ReadText(timerLog);
  EXPECT_TRUE(logged(" Demo: got receipt confirmation.")) << ReadText(timerLog);
  EXPECT_TRUE(logged(" Calling RemoveRunningProfile(")) << ReadText(timerLog);
  program.Signal(SIGTERM);
  EXPECT_EQ(program.WaitForExit(60s), kExitSuccess) << ReadText(output);
  EXPECT_NE(ReadText(output).find(" Demo: 2 copied"), std::string::npos) << ReadText(output);
  ExpectSampleFilesCopied(ReadText(output));
}

}  // namespace
}  // namespace scheduler
