// The program as a systemd service: its unit, its state told to the service manager, its
// automatic restart, and a timer-mode scheduler that leaves the runs to it.
#include "scheduler/ProgramTesting.h"

namespace scheduler {
namespace {

using namespace program_testing;

// The service manager's notification socket as a test holds it: an abstract datagram socket
// that NOTIFY_SOCKET names for the programs this test starts.
class NotifySocket {
 public:
  NotifySocket() : name_("pendrelsync-test-" + std::to_string(::getpid())) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::copy(name_.begin(), name_.end(), address.sun_path + 1);
    const auto length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name_.size());
    EXPECT_EQ(::bind(fd_, reinterpret_cast<const sockaddr*>(&address), length), 0);
  }
  ~NotifySocket() { ::close(fd_); }
  NotifySocket(const NotifySocket&) = delete;
  NotifySocket& operator=(const NotifySocket&) = delete;

  std::string Address() const { return "@" + name_; }

  // Whether a notification holding the state line arrives within the limit.
  bool Receives(const std::string& state, std::chrono::milliseconds limit) {
    for (auto waited = 0ms; waited < limit; waited += 100ms) {
      pollfd wait{fd_, POLLIN, 0};
      if (::poll(&wait, 1, 100) != 1) continue;
      char buffer[4096];
      const ssize_t length = ::recv(fd_, buffer, sizeof buffer, 0);
      if (length > 0 &&
          ("\n" + std::string(buffer, size_t(length)) + "\n").find("\n" + state + "\n") !=
              std::string::npos)
        return true;
    }
    return false;
  }

 private:
  std::string name_;
  int fd_ = -1;
};

TEST_F(ProgramTest, InstallWritesTheServiceUnitForTheAccountAndUninstallRemovesIt) {
  const std::string units = Host("units");
  std::filesystem::create_directories(units);
  const std::string unitDir = "PENDRELSYNC_UNIT_DIR=" + units;
  const std::string unit = units + "/pendrelsync.service";
  ProgramProcess install({"/INSTALL", "/USER=root", "/PASS=Tr0ub4dor-secret", unitDir},
                         Host("install.out"));
  ASSERT_EQ(install.WaitForExit(20s), kExitSuccess) << ReadText(Host("install.out"));
  const std::string text = ReadText(unit);
  for (const char* line : {"\nType=notify\n", "\nUser=root\n", "\nRestartForceExitStatus=75\n",
                           "\nRestart=on-failure\n", "\nRuntimeDirectory=pendrelsync\n",
                           "\nStateDirectory=pendrelsync\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << text;
  const std::string program = std::filesystem::canonical(PENDRELSYNC_EXE).string();
  EXPECT_NE(text.find("\nExecStart=" + program + "\n"), std::string::npos) << text;
  EXPECT_NE(ReadText(Host("install.out")).find("systemctl enable --now pendrelsync.service"),
            std::string::npos);
  // The password is needed nowhere, so it is written nowhere.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(Host("."))) {
    if (entry.is_regular_file()) {
      EXPECT_EQ(ReadText(entry.path()).find("Tr0ub4dor"), std::string::npos) << entry.path();
    }
  }

  ProgramProcess uninstall({"/UNINSTALL", unitDir}, Host("uninstall.out"));
  EXPECT_EQ(uninstall.WaitForExit(20s), kExitSuccess) << ReadText(Host("uninstall.out"));
  EXPECT_FALSE(std::filesystem::exists(unit));
}

// The service under a service manager: ready once it schedules, SIGUSR1 and SIGUSR2 stop and
// start the scheduler, and SIGTERM during a run ends that run's pass in order and then the
// service with exit code 0.
TEST_F(ProgramTest, TheServiceTellsItsStatePausesContinuesAndStopsAfterThePass) {
  WriteManyFiles();
  StoreTwoWayProfile("Timed", 1);
  const std::string timerLog = Host("timer.log");
  UseSettingsFile([&] {
    base::WriteSetting("SeparateProcesses", "0", "Main");
    base::WriteSetting("TimerLogFile", timerLog, "Main");
    // An account that cannot be taken is reported; the service runs on as it is.
    base::WriteSetting("ServiceAccount", base::ScrambleWithLength("no-such-account-x7", false),
                       "Main");
  });
  NotifySocket manager;
  const test_support::ScopedEnvironment notify("NOTIFY_SOCKET", manager.Address());
  const std::string logs = Host("service-logs");
  std::filesystem::create_directories(logs);
  // Without a timer-mode switch the program is the service; its idle start holds the run back
  // while it is paused and continued.
  ProgramProcess service(
      {"PENDRELSYNC_IDLE_START_SECONDS=6", "/INI=" + Settings(), "/LOGPATH=" + logs},
      Host("service.out"));
  ASSERT_TRUE(manager.Receives("READY=1", 30s)) << ReadText(Host("service.out"));
  ASSERT_TRUE(FileShows(timerLog, " Scheduler Started")) << ReadText(timerLog);
  EXPECT_NE(ReadText(timerLog).find("The service could NOT log on as no-such-account-x7"),
            std::string::npos)
      << ReadText(timerLog);

  service.Signal(SIGUSR1);
  EXPECT_TRUE(FileShows(timerLog, " Stopping Scheduler")) << ReadText(timerLog);
  service.Signal(SIGUSR2);
  EXPECT_TRUE(FileShows(timerLog, " Scheduler Started", 2)) << ReadText(timerLog);
  ASSERT_TRUE(WaitUntil([&] { return EntriesCopied() > 0; }, 30s, 10ms)) << ReadText(timerLog);

  service.Signal(SIGTERM);
  EXPECT_TRUE(manager.Receives("STOPPING=1", 30s));
  EXPECT_EQ(service.WaitForExit(30s), kExitSuccess) << ReadText(Host("service.out"));
  EXPECT_NE(LogsIn(logs).find("Operation Canceled\r\nSUMMARY"), std::string::npos);
  EXPECT_NE(ReadText(timerLog).find(" Completed Timed"), std::string::npos) << ReadText(timerLog);
}

// An automatic restart of the service is its exit code 75, for systemd to start it again.
TEST_F(ProgramTest, TheServiceEndsWithExitCode75ForAnAutomaticRestart) {
  StoreDueProfile("Demo");
  UseSettingsFile([&] {
    base::WriteSetting("SeparateProcesses", "0", "Main");
    base::WriteSetting("DebugAutoRestart", "1", "Main");
  });
  ProgramProcess service({kIdleStartAtOnce, "/INI=" + Settings()}, Host("service.out"));
  EXPECT_EQ(service.WaitForExit(60s), kExitRestart) << ReadText(Host("service.out"));
  ExpectSampleFilesCopied(ReadText(Host("service.out")));
}

// A service that comes alive (its fresh liveness stamp) takes the runs over: the user's
// timer-mode scheduler stops before its next run and lets go of the main pipe.
TEST_F(ProgramTest, ATimerModeSchedulerLeavesTheRunsToAServiceThatComesAlive) {
  StoreTwoWayProfile("Timed", 1);
  const std::string timerLog = Host("timer.log");
  UseSettingsFile([&] { base::WriteSetting("TimerLogFile", timerLog, "Main"); });
  ProgramProcess program({"/TIMERASAPP", "PENDRELSYNC_IDLE_START_SECONDS=5", "/INI=" + Settings()},
                         Host("timer.out"));
  ASSERT_TRUE(FileShows(timerLog, " Scheduler Started")) << ReadText(timerLog);
  UseSettingsFile([&] {
    base::WriteSetting("SchedulerLive", std::to_string(platform::service::TickCount()), "Main");
  });

  EXPECT_TRUE(FileShows(timerLog, " Stopping Scheduler")) << ReadText(timerLog);
  EXPECT_NE(ReadText(timerLog).find("CheckIfOtherServiceLive 1: J"), std::string::npos);
  const std::string run = Host("run");
  const auto handedOver = [&] {
    return std::filesystem::exists(run + "/Vorelda.SecondaryInterProcessPipe") &&
           platform::ipc::InstanceLock::TryTake(run + "/Vorelda.MainInterProcessPipe.lock").Held();
  };
  EXPECT_TRUE(WaitUntil(handedOver, 10s)) << ReadText(timerLog);
  EXPECT_EQ(EntriesCopied(), 0);
  EXPECT_FALSE(std::filesystem::exists(Host("right/a.txt")));
  program.Signal(SIGTERM);
  EXPECT_EQ(program.WaitForExit(20s), kExitSuccess) << ReadText(Host("timer.out"));
}

}  // namespace
}  // namespace scheduler
