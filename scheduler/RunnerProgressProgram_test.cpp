// What a scheduled run is doing, seen from outside while it runs: for a run in a runner process
// the scheduler's grid (as `pendrelsync --control status` prints it) and the scheduler's page
// show the file the runner copies and how many bytes of the run are done; a run in the
// scheduler's own process tells its pipe's clients the same.
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "platform/ipc/LocalPipes.h"
#include "scheduler/PipeCommunication.h"
#include "scheduler/ProgramTesting.h"

namespace scheduler {
namespace {

using namespace program_testing;

// A due profile that copies one file slowly, run by a scheduler in timer mode with that many
// runner processes (0: in its own process).
class SlowRunTest : public ProgramTest {
 protected:
  void StartScheduler(int separateProcesses) {
    scratch_.Folder().WriteFile("left/big.bin", std::string(2 * 1024 * 1024, 'x'));
    StoreDueProfile("Slow");
    UseSettingsFile([&] {
      profile::tSyncProfileBase p(u"Slow");
      EXPECT_TRUE(p.ReadFromReg());
      p.ObeySpeedLimit = true;
      p.SpeedLimit = 0.05;  // MiB/s: the file takes about 40 s
      p.SaveToReg();
      base::WriteSetting("SeparateProcesses", std::to_string(separateProcesses), "Main");
    });
    scheduler_ = std::make_unique<ProgramProcess>(
        std::vector<std::string>{"/TIMERASAPP", kIdleStartAtOnce, "/INI=" + Settings(),
                                 "/LOGPATH=" + Host("logs")},
        Host("timer.out"));
  }
  ~SlowRunTest() override {
    scheduler_->Signal(SIGTERM);
    EXPECT_EQ(scheduler_->WaitForExit(90s), kExitSuccess) << ReadText(Host("timer.out"));
  }

  std::unique_ptr<ProgramProcess> scheduler_;
};

// Progress texts leave the runner every second instead of every 30 s.
class RunnerProgressTest : public SlowRunTest {
 protected:
  RunnerProgressTest() { StartScheduler(3); }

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
  const std::string address = PageAddress(Host("timer.out"));
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(DriveThePage(PENDRELSYNC_RUNNER_PAGE_TEST, address, {"Slow", "big.bin"}), 0)
      << ReadText(Host("browser.out"));
}

// The statuses a client of the scheduler's main pipe receives.
class PipeListener {
 public:
  explicit PipeListener(const std::string& runFolder)
      : client_({[this](std::string message) { Take(message); }, nullptr}) {
    WaitUntil([&] { return client_.Connect(runFolder, kMainPipeName, 100ms); }, 20s);
  }
  bool Heard(const std::function<bool(const TPipeMessageRec&)>& wanted) {
    const std::lock_guard hold(lock_);
    return std::ranges::any_of(records_, wanted);
  }

 private:
  void Take(const std::string& message) {
    const std::lock_guard hold(lock_);
    for (size_t at = 0; message.size() % kPipeRecordSize == 0 && at < message.size();
         at += kPipeRecordSize) {
      records_.emplace_back().Assign(std::string_view(message).substr(at, kPipeRecordSize));
    }
  }

  std::mutex lock_;
  std::vector<TPipeMessageRec> records_;
  platform::ipc::PipeClient client_;  // last: its thread ends before the records go
};

// Every copy step's text goes out.
class InProcessProgressTest : public SlowRunTest {
 protected:
  InProcessProgressTest() { StartScheduler(0); }
  test_support::ScopedEnvironment progressEvery_{"PENDRELSYNC_PROGRESS_SECONDS", "0"};
};

TEST_F(InProcessProgressTest, ThePipesClientsHearTheFileARunCopiesAndItsByteTotal) {
  PipeListener listener(Host("run"));
  const std::string copying = "Copying " + Host("left/big.bin");
  EXPECT_TRUE(WaitUntil(
      [&] {
        return listener.Heard([&](const TPipeMessageRec& record) {
          return record.Byte(pipefield::Status) == tsaProgressText &&
                 record.Text(pipefield::ProgressText) == copying;
        });
      },
      60s))
      << ReadText(Host("timer.out"));
  EXPECT_TRUE(WaitUntil(
      [&] {
        return listener.Heard([](const TPipeMessageRec& record) {
          const auto done = record.Int64(pipefield::ProgressDone);
          return record.Byte(pipefield::Status) == tsaProgress &&
                 record.Int64(pipefield::ProgressTotal) > done && done > 0 &&
                 record.Text(pipefield::StatusMessage).find(" of ") != std::string::npos;
        });
      },
      60s));
  EXPECT_FALSE(std::filesystem::exists(Host("right/big.bin")));
}

}  // namespace
}  // namespace scheduler
