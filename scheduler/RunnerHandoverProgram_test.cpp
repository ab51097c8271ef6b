// A runner keeps reporting to whichever scheduler serves the main pipe: when the service takes
// the main pipe over from a user's scheduler while a runner copies, the runner's end reaches the
// service.
#include <filesystem>
#include <sstream>
#include <string>

#include "scheduler/ProgramTesting.h"

namespace scheduler {
namespace {

using namespace program_testing;

class RunnerHandoverTest : public ProgramTest {
 protected:
  // The grid's row of the profile as `--control status` prints it.
  std::string StatusRow(const std::string& profile) {
    ProgramProcess command({"--control", "status"}, Host("control.out"));
    command.WaitForExit(20s);
    const std::string grid = ReadText(Host("control.out"));
    const size_t row = grid.find(" | " + profile + " | ");
    if (row == std::string::npos) return {};
    const size_t begin = grid.rfind('\n', row);
    return grid.substr(begin + 1, grid.find('\n', row) - begin - 1);
  }

  test_support::ScopedEnvironment progressEvery_{"PENDRELSYNC_PROGRESS_SECONDS", "1"};
};

TEST_F(RunnerHandoverTest, ARunnerStartedBeforeTheServiceTookTheMainPipeReportsItsEndToIt) {
  scratch_.Folder().WriteFile("left/big.bin", std::string(1024 * 1024, 'x'));
  StoreDueProfile("Slow");
  UseSettingsFile([&] {
    profile::tSyncProfileBase p(u"Slow");
    EXPECT_TRUE(p.ReadFromReg());
    p.ObeySpeedLimit = true;
    p.SpeedLimit = 0.05;  // MiB/s: the file takes about 20 s
    p.SaveToReg();
    base::WriteSetting("SeparateProcesses", "3", "Main");
    base::WriteSetting("TimerLogFile", Host("timer.log"), "Main");
  });
  ProgramProcess user(
      {"/TIMERASAPP", kIdleStartAtOnce, "/INI=" + Settings(), "/LOGPATH=" + Host("logs")},
      Host("timer.out"));
  ASSERT_TRUE(WaitUntil(
      [&] { return StatusRow("Slow").find("Copying big.bin") != std::string::npos; }, 60s))
      << ReadText(Host("timer.out"));

  // The service's idle start keeps it from starting a run of its own.
  ProgramProcess service({"PENDRELSYNC_IDLE_START_SECONDS=600", "/INI=" + Settings(),
                          "/LOGPATH=" + Host("service-logs")},
                         Host("service.out"));
  const std::string run = Host("run");
  ASSERT_TRUE(WaitUntil(
      [&] { return std::filesystem::exists(run + "/Vorelda.SecondaryInterProcessPipe"); }, 30s))
      << ReadText(Host("service.out"));
  ASSERT_FALSE(std::filesystem::exists(Host("right/big.bin")));

  // The service confirms the end; the runner hears the confirmation.
  const std::string timerLog = Host("timer.log");
  const auto serviceConfirmed = [&] {
    std::istringstream lines(ReadText(timerLog));
    for (std::string line; std::getline(lines, line);)
      if (line.starts_with("S ") &&
          line.find(" Slow: profile ended status received.") != std::string::npos)
        return true;
    return false;
  };
  EXPECT_TRUE(WaitUntil(serviceConfirmed, 90s)) << ReadText(timerLog);
  EXPECT_TRUE(WaitUntil(
      [&] {
        return ReadText(timerLog).find(" Slow: got receipt confirmation.") != std::string::npos;
      },
      30s));
  EXPECT_EQ(ReadText(Host("right/big.bin")).size(), 1024u * 1024u);
  std::string row;
  EXPECT_TRUE(WaitUntil(
      [&] {
        row = StatusRow("Slow");
        return row.find("copied") != std::string::npos;
      },
      20s))
      << row;

  service.Signal(SIGTERM);
  EXPECT_EQ(service.WaitForExit(90s), kExitSuccess) << ReadText(Host("service.out"));
  user.Signal(SIGTERM);
  EXPECT_EQ(user.WaitForExit(90s), kExitSuccess) << ReadText(Host("timer.out"));
}

}  // namespace
}  // namespace scheduler
