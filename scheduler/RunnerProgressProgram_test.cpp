// What a scheduled run in a runner process is doing, seen from outside while it runs: the
// scheduler's grid (as `pendrelsync --control status` prints it) and the scheduler's page show
// the file the runner copies and how many bytes of the run are done.
#include <filesystem>
#include <string>

#include "scheduler/ProgramTesting.h"

namespace scheduler {
namespace {

using namespace program_testing;

class RunnerProgressTest : public ProgramTest {
 protected:
  // A due profile that copies one file slowly, run by a scheduler in timer mode through
  // runner processes; progress texts leave the runner every second instead of every 30 s.
  RunnerProgressTest() {
    scratch_.Folder().WriteFile("left/big.bin", std::string(1024 * 1024, 'x'));
    StoreDueProfile("Slow");
    UseSettingsFile([&] {
      profile::tSyncProfileBase p(u"Slow");
      EXPECT_TRUE(p.ReadFromReg());
      p.ObeySpeedLimit = true;
      p.SpeedLimit = 0.05;  // MiB/s: the file takes about 20 s
      p.SaveToReg();
      base::WriteSetting("SeparateProcesses", "3", "Main");
    });
    scheduler_ = std::make_unique<ProgramProcess>(
        std::vector<std::string>{"/TIMERASAPP", kIdleStartAtOnce, "/INI=" + Settings(),
                                 "/LOGPATH=" + Host("logs")},
        Host("timer.out"));
  }
  ~RunnerProgressTest() override {
    scheduler_->Signal(SIGTERM);
    EXPECT_EQ(scheduler_->WaitForExit(90s), kExitSuccess) << ReadText(Host("timer.out"));
  }

  // The grid's row of the profile as `--control status` prints it.
  std::string StatusRow() {
    ProgramProcess command({"--control", "status"}, Host("control.out"));
    command.WaitForExit(20s);
    const std::string grid = ReadText(Host("control.out"));
    const size_t row = grid.find(" | Slow | ");
    if (row == std::string::npos) return {};
    const size_t begin = grid.rfind('\n', row);
    return grid.substr(begin + 1, grid.find('\n', row) - begin - 1);
  }

  test_support::ScopedEnvironment progressEvery_{"PENDRELSYNC_PROGRESS_SECONDS", "1"};
  std::unique_ptr<ProgramProcess> scheduler_;
};

TEST_F(RunnerProgressTest, TheGridShowsTheFileARunnerCopiesAndItsByteTotal) {
  std::string row;
  const bool shown = WaitUntil(
      [&] {
        row = StatusRow();
        return row.find("Copying big.bin") != std::string::npos &&
               row.find(" of ") != std::string::npos && row.find("%)") != std::string::npos;
      },
      60s);
  EXPECT_TRUE(shown) << row << "\n" << ReadText(Host("timer.out"));
  // The run was still going when the grid showed it.
  EXPECT_FALSE(std::filesystem::exists(Host("right/big.bin")));
}

// The page in headless Chromium (testing/browser/RunnerProgressPage.cjs) shows the runner's
// progress as it shows a run's copying status.
TEST_F(RunnerProgressTest, ThePageShowsARunnersProgress) {
  const std::string addressFile = Host("run/pendrelsync-page.url");
  ASSERT_TRUE(
      WaitUntil([&] { return ReadText(addressFile).starts_with("http://127.0.0.1:"); }, 20s))
      << ReadText(Host("timer.out"));
  std::string address = ReadText(addressFile);
  address.erase(address.find('\n'));
  std::filesystem::create_directory(Host("screenshots"));
  const test_support::ScopedEnvironment config{"XDG_CONFIG_HOME", Host("browser/config")};
  const test_support::ScopedEnvironment cache{"XDG_CACHE_HOME", Host("browser/cache")};
  test_support::ChildProcess browser({"/usr/bin/node", PENDRELSYNC_RUNNER_PAGE_TEST, address,
                                      Host("screenshots"), "Slow", "big.bin"},
                                     Host("browser.out"));
  EXPECT_EQ(browser.WaitForExit(90s), 0) << ReadText(Host("browser.out"));
}

}  // namespace
}  // namespace scheduler
