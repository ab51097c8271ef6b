// Several runs in one thread-runner process ("/T"): a stop for one of them ends that run and
// no other; the end of the process ends them all. The scheduler's side of the coordination socket
// is played here.
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/forms/MainLoop.h"
#include "scheduler/MultiCom.h"
#include "scheduler/ProgramTesting.h"

namespace scheduler {
namespace {

using namespace program_testing;

// "Slow" copies a file of 2 MiB and "Other" one of 512 KiB, each at 0.05 MiB/s, so both are
// still going when the stop comes.
class ThreadRunnerCancelTest : public ProgramTest {
 protected:
  ThreadRunnerCancelTest() {
    scratch_.Folder().WriteFile("left/big.bin", std::string(2 * 1024 * 1024, 'x'));
    scratch_.Folder().WriteFile("other/left/medium.bin", std::string(512 * 1024, 'y'));
    scratch_.Folder().MakeFolder("other/right");
    const auto slowly = [](profile::tSyncProfileBase& p) {
      p.ObeySpeedLimit = true;
      p.SpeedLimit = 0.05;
    };
    StoreProfile("Slow", slowly);
    StoreProfile("Other", [&](profile::tSyncProfileBase& p) {
      slowly(p);
      p.LeftPath = win::WindowsPathOf(Host("other/left"));
      p.RightPath = win::WindowsPathOf(Host("other/right"));
    });
  }

  // Serves the coordination socket as the scheduler does; false, with the reason, when it
  // cannot.
  bool Serve(std::string& problem) {
    std::filesystem::create_directories(Host("run"));
    return server_.StartServer([this](const TMultiComRec& record) { Take(record); }, problem);
  }

  void Take(const TMultiComRec& record) {
    if (record.NeedReceipt) {
      ends_[record.Profile] = record.Text;
    } else {
      progress_[record.Profile] = record.Text;
    }
  }

  // Serves the socket and starts a thread-runner with both profiles; returns once each run has
  // reported its progress.
  void StartBothRuns() {
    std::string problem;
    ASSERT_TRUE(Serve(problem)) << problem;
    runner_ = std::make_unique<ProgramProcess>(
        std::vector<std::string>{"/T", "/RUNX=Slow", "/RUNX=Other", "/INI=" + Settings(),
                                 "/LOGPATH=" + Host("logs")},
        Host("runner.out"));
    ASSERT_TRUE(WaitForReports([&] {
      return progress_.contains("Slow") && progress_.contains("Other");
    })) << ReadText(Host("runner.out"));
  }

  // Whether `done` came true while the reports of the runner are taken.
  bool WaitForReports(const std::function<bool()>& done) {
    return WaitUntil(
        [&] {
          loop_.ProcessMessages();
          return done();
        },
        90s);
  }

  // The part of the logs that the run of the profile wrote.
  static std::string LogOf(const std::string& name, const std::string& logs) {
    const size_t begin = logs.find("Log for profile " + name + ",");
    if (begin == std::string::npos) return {};
    return logs.substr(begin, logs.find("Log for profile ", begin + 1) - begin);
  }

  platform::forms::RealClock clock_;
  platform::forms::MainLoop loop_{clock_};
  platform::forms::MainLoopScope loopScope_{loop_};
  TdmMultiCom server_{loop_, Host("run")};
  std::map<std::string, std::string> progress_;
  std::map<std::string, std::string> ends_;
  std::unique_ptr<ProgramProcess> runner_;  // ends before the socket it reports to
};

TEST_F(ThreadRunnerCancelTest, AStopForOneRunLeavesTheOtherToFinishItsWork) {
  ASSERT_NO_FATAL_FAILURE(StartBothRuns());
  ASSERT_TRUE(ends_.empty()) << "a run ended before the stop";

  server_.SendStopProfile("Slow");
  ASSERT_TRUE(WaitForReports([&] { return ends_.size() == 2; })) << ReadText(Host("runner.out"));
  const std::string logs = LogsIn(Host("logs"));
  EXPECT_NE(LogOf("Slow", logs).find("Operation Canceled"), std::string::npos) << logs;
  // The stop may come before the list is complete (a loaded machine), while it is built or
  // after the small files were copied.
  const std::string& slow = ends_["Slow"];
  EXPECT_TRUE(slow.starts_with("INCOMPLETE: ") || slow.starts_with("Failed") ||
              slow.starts_with("Not started: Aborting on user request"))
      << slow;
  EXPECT_FALSE(std::filesystem::exists(Host("right/big.bin")));
  EXPECT_EQ(LogOf("Other", logs).find("Canceled"), std::string::npos) << logs;
  EXPECT_EQ(ends_["Other"], "1 copied");
  EXPECT_EQ(ReadText(Host("other/right/medium.bin")), std::string(512 * 1024, 'y'));
  // Idle, the runner ends by itself.
  EXPECT_EQ(runner_->WaitForExit(60s), kExitSuccess) << ReadText(Host("runner.out"));
}

TEST_F(ThreadRunnerCancelTest, TheEndOfTheProcessStopsEveryRun) {
  ASSERT_NO_FATAL_FAILURE(StartBothRuns());

  runner_->Signal(SIGTERM);
  EXPECT_NE(runner_->WaitForExit(60s), -1) << ReadText(Host("runner.out"));
  const std::string logs = LogsIn(Host("logs"));
  for (const std::string name : {"Slow", "Other"}) {
    EXPECT_NE(LogOf(name, logs).find("Operation Canceled"), std::string::npos) << name << logs;
  }
  EXPECT_FALSE(std::filesystem::exists(Host("right/big.bin")));
  EXPECT_FALSE(std::filesystem::exists(Host("other/right/medium.bin")));
}

}  // namespace
}  // namespace scheduler
