// Real-time profiles stored by the profile tool and watched by the timer-mode scheduler: what
// was there before monitoring began is copied, and a destination that vanished is never made
// again from a single change.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "scheduler/ProgramTesting.h"

namespace scheduler {
namespace {

using namespace program_testing;

// Runs the timer-mode program as a separate process and judges it from outside: by the files on
// the right, its captured output and the answer of a status command. A test stores the profile
// first and then starts the scheduler, since both use the same settings file. Runs come at the
// scheduler's own pace, so results are polled for with a time limit. The destructor ends the
// process and expects a successful exit.
class RealTimeBackupTest : public ProgramTest {
 protected:
  ~RealTimeBackupTest() override {
    // Null when a test ends without having started the scheduler; there is then no process to
    // stop.
    if (!program_) return;
    program_->Signal(SIGTERM);
    EXPECT_EQ(program_->WaitForExit(20s), kExitSuccess) << ReadText(Output());
  }

  // "Backup" copies "left" to "right" whenever a file changes on the left.
  void StoreBackupWithTool(const std::vector<std::string>& more = {}) {
    std::vector<std::string> arguments = {"--ini",    Settings(),          "--name",  "Backup",
                                          "--left",   Host("left"),        "--right", Host("right"),
                                          "--option", "MonitorFolders=yes"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    const auto [code, output] = Tool(arguments);
    ASSERT_EQ(code, kExitSuccess) << output;
  }

  void StartScheduler() {
    // Written before the process starts, so that its timer log goes where Everything() reads it.
    UseSettingsFile([&] { base::WriteSetting("TimerLogFile", Host("timer.log"), "Main"); });
    program_ = std::make_unique<ProgramProcess>(
        std::vector<std::string>{"/TIMERASAPP", kIdleStartAtOnce, "/INI=" + Settings(),
                                 "/LOGPATH=" + Host("logs")},
        Output());
  }

  std::string Output() const { return Host("timer.out"); }
  std::string Everything() const {
    return ReadText(Output()) + ReadText(Host("timer.log")) + LogsIn(Host("logs"));
  }

  bool Monitoring() {
    return WaitUntil(
        [&] {
          // Each poll asks anew and waits for the command to exit before reading its answer from
          // the file.
          ProgramProcess command({"--control", "status"}, Host("control.out"));
          command.WaitForExit(5s);
          return ReadText(Host("control.out")).find("Monitoring Folders | Backup") !=
                 std::string::npos;
        },
        20s);
  }

  std::unique_ptr<ProgramProcess> program_;
};

TEST_F(RealTimeBackupTest, TheFilesPresentWhenMonitoringBeginsAreCopied) {
  StoreBackupWithTool();
  StartScheduler();
  EXPECT_TRUE(WaitUntil(
      [&] {
        return ReadText(Host("right/a.txt")) == "alpha" &&
               ReadText(Host("right/sub/b.txt")) == "beta";
      },
      90s))
      << Everything();
}

TEST_F(RealTimeBackupTest, ADestinationRemovedWhileWatchedIsNotMadeAgainForOneChange) {
  StoreBackupWithTool();
  StartScheduler();
  ASSERT_TRUE(WaitUntil([&] { return ReadText(Host("right/sub/b.txt")) == "beta"; }, 90s))
      << Everything();
  // The copied file alone does not show that watching has begun; the removal below must come after
  // that.
  ASSERT_TRUE(Monitoring()) << Everything();

  std::filesystem::remove_all(Host("right"));
  // Its length marks where new output starts: with 400 bytes here, the search begins at offset 400
  // and skips messages of earlier runs.
  const std::string before = ReadText(Output());
  scratch_.Folder().WriteFile("left/c.txt", "gamma");
  ASSERT_TRUE(WaitUntil(
      [&] {
        return ReadText(Output()).find("base folder not found", before.size()) != std::string::npos;
      },
      30s))
      << Everything();
  std::this_thread::sleep_for(1s);  // the end of that run
  EXPECT_FALSE(std::filesystem::exists(Host("right"))) << Everything();
  const std::string run = ReadText(Output()).substr(before.size());
  // The wait above accepts the message for either side; this one requires the right.
  EXPECT_NE(run.find("right base folder not found"), std::string::npos) << run;
  EXPECT_EQ(run.find("1 copied"), std::string::npos) << run;
}

}  // namespace
}  // namespace scheduler
