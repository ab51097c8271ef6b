// Runs a user can follow and stop from outside: a scheduler in a terminal with its runs in
// runner processes, where a Ctrl-C reaches the whole foreground group, as a terminal sends it,
// and must still give one orderly stop, while a second Ctrl-C ends the scheduler and its runners
// at once; and a run log that tells what a run did even when the run was killed.
#include <signal.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "scheduler/ProgramTesting.h"

namespace scheduler {
namespace {

using namespace program_testing;

class RunnerSignalsTest : public ProgramTest {
 protected:
  // A due profile that copies one file slowly enough that a run is still copying it when a
  // signal comes, run by a scheduler in timer mode through runner processes. Its after-command
  // takes a while and hears no Ctrl-C, so a run's orderly end is not over in a moment.
  RunnerSignalsTest() {
    scratch_.Folder().WriteFile("left/big.bin", std::string(1024 * 1024, 'x'));
    scratch_.Folder().WriteFile("after.sh", "#!/bin/sh\ntrap '' INT TERM\nsleep 2\n");
    std::filesystem::permissions(Host("after.sh"), std::filesystem::perms::owner_all);
    StoreDueProfile("Slow");
    UseSettingsFile([&] {
      profile::tSyncProfileBase p(u"Slow");
      EXPECT_TRUE(p.ReadFromReg());
      p.ExecuteAfter = win::Utf8ToWide(Host("after.sh"));
      p.ObeySpeedLimit = true;
      p.SpeedLimit = 0.1;  // MiB/s: the file takes about 10 s
      p.SaveToReg();
      base::WriteSetting("SeparateProcesses", "3", "Main");
    });
  }

  std::unique_ptr<ProgramProcess> StartScheduler() {
    return std::make_unique<ProgramProcess>(
        std::vector<std::string>{"/TIMERASAPP", kIdleStartAtOnce, "/INI=" + Settings(),
                                 "/LOGPATH=" + Host("logs")},
        Host("timer.out"));
  }

  // The runner process once it is copying the big file, which comes after "a.txt".
  pid_t RunnerCopying(const ProgramProcess& scheduler) const {
    for (int step = 0; step < 600; ++step) {
      const auto tree = test_support::ProcessTree(scheduler.Id());
      if (tree.size() > 1 && std::filesystem::exists(Host("right/a.txt"))) {
        std::this_thread::sleep_for(1s);
        return tree[1];
      }
      std::this_thread::sleep_for(50ms);
    }
    return 0;
  }

  std::vector<std::string> WorkFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(Host("right")))
      names.push_back(entry.path().filename());
    std::erase_if(names, [](const std::string& name) { return name == "a.txt" || name == "sub"; });
    return names;
  }

  // Ended, or a zombie no longer running: a zombie's number still answers kill(0).
  static bool Gone(pid_t process) {
    for (int step = 0; step < 100; ++step) {
      std::string stat = ReadText("/proc/" + std::to_string(process) + "/stat");
      const size_t end = stat.rfind(')');
      if (end == std::string::npos || stat.substr(end + 2, 1) == "Z") return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
};

TEST_F(RunnerSignalsTest, ACtrlCInTheTerminalEndsTheRunnersRunInOrder) {
  const auto scheduler = StartScheduler();
  const pid_t runner = RunnerCopying(*scheduler);
  ASSERT_NE(runner, 0) << ReadText(Host("timer.out"));

  scheduler->SignalGroup(SIGINT);
  EXPECT_EQ(scheduler->WaitForExit(60s), kExitSuccess) << ReadText(Host("timer.out"));
  EXPECT_TRUE(Gone(runner));
  const std::string log = LogsIn(Host("logs"));
  EXPECT_NE(log.find("Operation Canceled"), std::string::npos)
      << log << ReadText(Host("timer.out"));
  EXPECT_NE(log.find("SUMMARY"), std::string::npos) << log;
  // The cancelled copy went with its work file: nothing half-written stays.
  EXPECT_EQ(WorkFiles(), std::vector<std::string>()) << log;
}

TEST_F(RunnerSignalsTest, ASecondCtrlCEndsTheSchedulerAndItsRunnersAtOnce) {
  const auto scheduler = StartScheduler();
  const pid_t runner = RunnerCopying(*scheduler);
  ASSERT_NE(runner, 0) << ReadText(Host("timer.out"));

  scheduler->SignalGroup(SIGINT);
  // Signals of one kind that come together count as one: the second comes a moment later.
  std::this_thread::sleep_for(200ms);
  scheduler->SignalGroup(SIGINT);
  EXPECT_EQ(scheduler->WaitForExit(10s), kExitEndedBySignal + SIGINT);
  EXPECT_TRUE(Gone(runner));
}

// The log is on disk as the run goes: a run killed while it copies leaves the log's header and
// a line for each file it copied before.
TEST_F(ProgramTest, ARunKilledWhileCopyingLeavesALogOfWhatItDid) {
  for (const char* name : {"left/1.bin", "left/2.bin", "left/3.bin", "left/4.bin"})
    scratch_.Folder().WriteFile(name, std::string(100 * 1024, 'x'));
  StoreProfile("Killed", [](profile::tSyncProfileBase& p) {
    p.ObeySpeedLimit = true;
    p.SpeedLimit = 0.1;  // MiB/s: a second a file
  });
  const std::string logs = Host("logs");
  std::filesystem::create_directories(logs);
  ProgramProcess program({"/INI=" + Settings(), "/LOGPATH=" + logs, "/RUN=Killed"},
                         Host("killed.out"));
  for (int step = 0; step < 600 && !std::filesystem::exists(Host("right/2.bin")); ++step)
    std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(std::filesystem::exists(Host("right/2.bin")));
  std::this_thread::sleep_for(1500ms);
  program.Signal(SIGKILL);
  program.WaitForExit(10s);

  const std::string log = LogsIn(logs);
  EXPECT_NE(log.find("Log for profile Killed"), std::string::npos) << log;
  EXPECT_NE(log.find("1.bin"), std::string::npos) << log;
  EXPECT_NE(log.find("2.bin"), std::string::npos) << log;
}

}  // namespace
}  // namespace scheduler
