// The real program as a process: timer mode over a settings file in a scratch folder runs
// a due profile, stores its next run and ends cleanly on SIGTERM; "/RUN=" runs it once; a
// two-way profile carries changes and deletions across runs through its database, and
// renames and moves of files and folders on either side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "base/PackedWideText.h"
#include "base/PasswordScrambler.h"
#include "base/SettingsStore.h"
#include "base/UndoJournal.h"
#include "engine/ProfileRunClaim.h"
#include "platform/forms/Clock.h"
#include "platform/ipc/LocalPipes.h"
#include "platform/service/ServiceHost.h"
#include "platform/win/DateTime.h"
#include "platform/win/Exception.h"
#include "platform/win/FileHandles.h"
#include "platform/win/FileOperations.h"
#include "platform/win/HostPath.h"
#include "platform/win/Text.h"
#include "platform/zip/ZipArchive.h"
#include "profile/OptionColumns.h"
#include "profile/ProfileOptionValue.h"
#include "profile/SyncProfileBase.h"
#include "scan/SyncSimpleMemDatabase.h"
#include "scheduler/ProfileRunDriver.h"
#include "scheduler/ProfileShapes.h"
#include "scheduler/Program.h"
#include "scheduler/ProgramTesting.h"
#include "scheduler/RemoteService.h"
#include "testing/Environment.h"
#include "testing/FileSystems.h"
#include "testing/Processes.h"
#include "testing/TestServers.h"
#include "transports/s3/S3Storage.h"

namespace scheduler {
namespace {

using namespace program_testing;
namespace win = platform::win;
using namespace std::chrono_literals;
using platform::win::TDateTime;

TEST_F(ProgramTest, TimerModeRunsADueProfileStoresItsNextRunAndEndsOnSigterm) {
  StoreDueProfile("Demo");
  const std::string output = Host("timer.out");
  ProgramProcess program({"/TIMERASAPP", kIdleStartAtOnce, "/INI=" + Settings()}, output);

  // The profile is due at once after the idle start.
  bool ran = false;
  for (int step = 0; step < 400 && !ran; ++step) {
    std::this_thread::sleep_for(100ms);
    ran = ReadText(output).find(" Demo: ") != std::string::npos;
  }
  ASSERT_TRUE(ran) << ReadText(output);
  const TDateTime ranBy = platform::forms::RealClock().Now();
  std::this_thread::sleep_for(500ms);  // the pass stores the next run after the run
  EXPECT_GT(Stored("Demo")->NextRun, ranBy - 2 * kSecond);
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
  const auto waitFor = [&](const std::function<bool()>& done) {
    for (int step = 0; step < 400 && !done(); ++step) std::this_thread::sleep_for(100ms);
    return done();
  };
  ASSERT_TRUE(waitFor([&] { return ReadText(output).find(" Demo: ") != std::string::npos; }))
      << ReadText(output);
  EXPECT_NE(ReadText(output).find(" Demo: Not started: another run of the profile \"Demo\""),
            std::string::npos)
      << ReadText(output);
  EXPECT_FALSE(std::filesystem::exists(Host("right/a.txt")));

  otherRun.reset();
  EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(Host("right/sub/b.txt")); }))
      << ReadText(output);
  program.Signal(SIGTERM);
  EXPECT_EQ(program.WaitForExit(20s), kExitSuccess) << ReadText(output);
}

TEST_F(ProgramTest, RunSwitchRunsTheProfileOnceAndTellsByItsExitCode) {
  StoreDueProfile("Demo");
  const std::string output = Host("run.out");
  ProgramProcess program({"/INI=" + Settings(), "/RUN=Demo"}, output);
  const int exitCode = program.WaitForExit(60s);
  const std::string text = ReadText(output);
  EXPECT_EQ(exitCode, kExitSuccess) << text;
  ExpectSampleFilesCopied(text);

  ProgramProcess missing({"/INI=" + Settings(), "/RUN=Nobody"}, Host("missing.out"));
  EXPECT_EQ(missing.WaitForExit(60s), kExitCannotStart);
  EXPECT_NE(ReadText(Host("missing.out")).find("Profile \"Nobody\" is not stored in"),
            std::string::npos);
}

// On a terminal a "/RUN=" run shows one progress line, rewritten in place and cleared before
// the result line; into a file or a pipe it writes nothing of it.
TEST_F(ProgramTest, ARunOnATerminalShowsAProgressLineAndIntoAFileNone) {
  StoreDueProfile("Demo");
  ProgramProcess intoFile({"/INI=" + Settings(), "/RUN=Demo"}, Host("file.out"));
  EXPECT_EQ(intoFile.WaitForExit(60s), kExitSuccess);
  const std::string file = ReadText(Host("file.out"));
  ExpectSampleFilesCopied(file);
  EXPECT_NE(file.find("Demo: "), std::string::npos) << file;
  EXPECT_EQ(file.find('\r'), std::string::npos) << file;

  scratch_.Folder().WriteFile("left/c.txt", "gamma");
  scratch_.Folder().WriteFile("left/sub/d.txt", "delta");
  const std::string command =
      std::string("'") + PENDRELSYNC_EXE + "' '/INI=" + Settings() + "' /RUN=Demo";
  ASSERT_TRUE(test_support::RunCommand({"script", "-qec", command, "/dev/null"},
                                       Host("terminal.out"), 60s));
  const std::string terminal = ReadText(Host("terminal.out"));
  const std::size_t line = terminal.find("\rFile 1 of 2");
  const std::size_t result = terminal.find("Demo: ");
  EXPECT_NE(line, std::string::npos) << terminal;
  ASSERT_NE(result, std::string::npos) << terminal;
  EXPECT_LT(line, result);
  EXPECT_EQ(terminal.substr(result - 2, 2), " \r") << "the line is cleared first";
  EXPECT_EQ(ReadText(Host("right/sub/d.txt")), "delta");
}

TEST_F(ProgramTest, HelpPrintsTheUsageAndAnUnknownSwitchIsRefusedByName) {
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    std::string said;
  } const cases[] = {
      {{"--help"}, kExitSuccess, "Usage: pendrelsync"},
      {{"/INI=" + Settings(), "/?"}, kExitSuccess, "Usage: pendrelsync"},
      {{"--bogus-switch", "1"}, kExitCannotStart, "unknown switch \"--bogus-switch\""},
      {{"/INI=" + Settings(), "/RUNN=Demo"}, kExitCannotStart, "unknown switch \"/RUNN=Demo\""},
      // Known switches in any case and a variable given as NAME=value reach the run.
      {{"/ini=" + Settings(), "TEMP=" + Host("left"), "/logpath=" + Host("right"), "/RUN=Nobody"},
       kExitCannotStart,
       "cannot be read"},
  };
  for (const auto& c : cases) {
    const std::string output = Host("switches.out");
    ProgramProcess program(c.arguments, output);
    EXPECT_EQ(program.WaitForExit(10s), c.exitCode) << c.arguments.back();
    EXPECT_NE(ReadText(output).find(c.said), std::string::npos) << ReadText(output);
  }
}

// Files of a folder and below, by path relative to it.
std::map<std::string, std::string> FilesBelow(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    files[std::filesystem::relative(entry.path(), folder).string()] = ReadText(entry.path());
  }
  return files;
}

TEST_F(ProgramTest, AnEndSignalStopsARunInOrderAndASecondEndsTheProgramAtOnce) {
  WriteManyFiles();
  StoreTwoWayProfile("Many");
  int runs = 0;
  std::string logs;
  const auto startRun = [&] {
    logs = Host("logs" + std::to_string(++runs));
    std::filesystem::create_directories(logs);
    return std::make_unique<ProgramProcess>(
        std::vector<std::string>{"/INI=" + Settings(), "/LOGPATH=" + logs, "/RUN=Many"},
        Host("many.out"));
  };
  const auto left = FilesBelow(Host("left"));

  // Each run is stopped while it copies; the next one goes on from what the last one did.
  struct Case {
    std::vector<int> signals;
    int exitCode;
    bool orderly;  // the run log ends with the cancel and the summary, the database is saved
  } const cases[] = {
      {{SIGINT}, kExitEndedBySignal + SIGINT, true},
      {{SIGTERM}, kExitEndedBySignal + SIGTERM, true},
      {{SIGINT, SIGTERM}, kExitEndedBySignal + SIGTERM, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("run " + std::to_string(runs + 1));
    const auto before = EntriesCopied();
    const auto program = startRun();
    for (int step = 0; step < 1000 && EntriesCopied() == before; ++step) {
      std::this_thread::sleep_for(10ms);
    }
    for (int signal : c.signals) program->Signal(signal);
    EXPECT_EQ(program->WaitForExit(30s), c.exitCode) << ReadText(Host("many.out"));

    const auto right = FilesBelow(Host("right"));
    EXPECT_LT(right.size(), left.size());
    // Whatever stands under a file's own name is the whole file.
    for (const auto& [name, content] : right) {
      if (left.contains(name)) {
        EXPECT_EQ(content, left.at(name)) << name;
      } else {
        EXPECT_FALSE(c.orderly) << name << " left behind";
      }
    }
    const std::string text = LogsIn(logs);
    EXPECT_EQ(text.find("Operation Canceled\r\nSUMMARY") != std::string::npos, c.orderly) << text;
    EXPECT_EQ(text.find("Reference database saved") != std::string::npos, c.orderly) << text;
  }

  EXPECT_EQ(startRun()->WaitForExit(60s), kExitSuccess) << LogsIn(logs);
  for (const auto& [name, content] : left) EXPECT_EQ(ReadText(Host("right/" + name)), content);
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
  for (int step = 0; step < 3000 && EntriesCopied() == 0; ++step) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_GT(EntriesCopied(), 0) << ReadText(Host("timed.out"));
  program.Signal(SIGTERM);
  EXPECT_EQ(program.WaitForExit(20s), kExitSuccess) << ReadText(Host("timed.out"));
  EXPECT_LT(FilesBelow(Host("right")).size(), FilesBelow(Host("left")).size());
  EXPECT_NE(LogsIn(logs).find("Operation Canceled\r\nSUMMARY"), std::string::npos);
}

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// Whether the file shows the text at least `count` times within the limit.
bool FileShows(const std::string& path, const std::string& text, size_t count = 1,
               std::chrono::milliseconds limit = 30s) {
  for (auto waited = 0ms; waited < limit; waited += 50ms) {
    if (Occurrences(ReadText(path), text) >= count) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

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
  for (int step = 0; step < 3000 && EntriesCopied() == 0; ++step) std::this_thread::sleep_for(10ms);
  ASSERT_GT(EntriesCopied(), 0) << ReadText(timerLog);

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
  bool moved = handedOver();
  for (int step = 0; step < 100 && !moved; ++step, moved = handedOver())
    std::this_thread::sleep_for(50ms);
  EXPECT_TRUE(moved) << ReadText(timerLog);
  EXPECT_EQ(EntriesCopied(), 0);
  EXPECT_FALSE(std::filesystem::exists(Host("right/a.txt")));
  program.Signal(SIGTERM);
  EXPECT_EQ(program.WaitForExit(20s), kExitSuccess) << ReadText(Host("timer.out"));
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

// The scheduler's page in headless Chromium, as a person uses it (testing/browser/
// SchedulerPage.cjs): addresses without the token are refused; the grid shows both profiles
// and their next runs; "Preview" shows a profile's planned copy and the preview's "Start" runs
// it to its end; "Start" runs a profile; a run cancelled from the page asks
// whether to stop the scheduler, and the page's "Yes" stops it. The copy cancelled in the
// middle leaves no half-written file. Screenshots go to the test's folder.
TEST_F(ProgramTest, TheSchedulersPageDrawsTheGridStartsARunAndAnswersTheRunsQuestion) {
  const std::string big(400 * 1024, 'x');  // 8 s at the slow profile's limit
  scratch_.Folder().WriteFile("slow/big.bin", big);
  const TDateTime inAnHour = platform::forms::RealClock().Now() + 1.0 / 24;
  const auto timed = [&](profile::tSyncProfileBase& p) {
    p.TimerOn = true;
    p.IntervalMinutes = 60;
    p.NextRun = inAnHour;
  };
  StoreProfile("Quick", timed);
  StoreProfile("Slow", [&](profile::tSyncProfileBase& p) {
    timed(p);
    p.LeftPath = win::WindowsPathOf(Host("slow"));
    p.RightPath = win::WindowsPathOf(Host("slow-copy"));
    p.ObeySpeedLimit = true;
    p.SpeedLimit = 0.05;
  });
  ProgramProcess program({"/TIMERASAPP", kIdleStartAtOnce, "/INI=" + Settings()},
                         Host("timer.out"));
  const std::string addressFile = Host("run/pendrelsync-page.url");
  ASSERT_TRUE(FileShows(addressFile, "http://127.0.0.1:")) << ReadText(Host("timer.out"));
  EXPECT_EQ(std::filesystem::status(addressFile).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::string address = ReadText(addressFile);
  address.erase(address.find('\n'));

  ProgramProcess status({"--control", "status"}, Host("status.out"));
  EXPECT_EQ(status.WaitForExit(20s), kExitSuccess);
  EXPECT_NE(ReadText(Host("status.out")).find("\nPage: " + address + "\n"), std::string::npos)
      << ReadText(Host("status.out"));

  std::filesystem::create_directory(Host("screenshots"));
  // The browser keeps its own files in the test's folder too.
  const test_support::ScopedEnvironment config{"XDG_CONFIG_HOME", Host("browser/config")};
  const test_support::ScopedEnvironment cache{"XDG_CACHE_HOME", Host("browser/cache")};
  test_support::ChildProcess browser(
      {"/usr/bin/node", PENDRELSYNC_PAGE_TEST, address, Host("screenshots"), "Quick", "Slow"},
      Host("browser.out"));
  EXPECT_EQ(browser.WaitForExit(90s), 0) << ReadText(Host("browser.out"));
  EXPECT_EQ(ReadText(Host("right/a.txt")), "alpha");
  const std::string copy = Host("slow-copy/big.bin");
  if (std::filesystem::exists(copy)) {
    EXPECT_EQ(ReadText(copy), big);
  }
  program.Signal(SIGTERM);
  EXPECT_EQ(program.WaitForExit(60s), kExitSuccess) << ReadText(Host("timer.out"));
  EXPECT_FALSE(std::filesystem::exists(addressFile));
}

// Real-time profiles in timer mode: "Live" copies both ways between "left" and "right" and
// watches them; "Away" copies "left" to "far" and waits for both folders.
class RealTimeProgramTest : public ProgramTest {
 protected:
  RealTimeProgramTest() {
    UseSettingsFile([&] {
      for (const char* name : {"Live", "Away"}) {
        const bool live = name == std::string("Live");
        profile::tSyncProfileBase p(win::Utf8ToWide(name));
        p.SetAdvancedDefaults();
        p.LeftPath = win::WindowsPathOf(Host("left"));
        p.RightPath = win::WindowsPathOf(Host(live ? "right" : "far"));
        p.CopyLeftToRight = true;
        if (live) MakeTwoWay(p);
        p.MonitorFolders = true;
        p.MonitorAvailability = !live;
        p.EngineOption1256Bit2 = true;  // a complete run first
        p.IntervalSeconds = 1;          // between availability checks
        p.SaveToReg();
      }
      base::WriteSetting("TimerLogFile", Host("timer.log"), "Main");
    });
    scratch_.Folder().MakeFolder("far");
    program_ = std::make_unique<ProgramProcess>(
        std::vector<std::string>{"/TIMERASAPP", kIdleStartAtOnce, "/INI=" + Settings(),
                                 "/LOGPATH=" + Host("logs")},
        Output());
  }
  ~RealTimeProgramTest() override {
    program_->Signal(SIGTERM);
    EXPECT_EQ(program_->WaitForExit(20s), kExitSuccess) << ReadText(Output());
  }
  std::string Output() const { return Host("timer.out"); }
  size_t Runs(const std::string& name) const {
    return Occurrences(ReadText(Output()), " " + name + ": ");
  }
  std::string Grid() {
    ProgramProcess command({"--control", "status"}, Host("control.out"));
    command.WaitForExit(5s);
    return ReadText(Host("control.out"));
  }
  static bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return WaitUntil(done, limit);
  }
  // The availability checks come every few seconds, later on a loaded machine.
  bool GridShows(const std::string& text) {
    return WaitFor([&] { return Grid().find(text) != std::string::npos; }, 30s);
  }
  // What the monitor told the scheduler after the profile's last run.
  std::string NotificationsAfterLastRun(const std::string& name) const {
    const std::string log = ReadText(Host("timer.log"));
    const size_t last = log.rfind(" Completed " + name);
    return last == std::string::npos ? log : log.substr(last);
  }

  std::unique_ptr<ProgramProcess> program_;
};

TEST_F(RealTimeProgramTest, ProfilesRunOnChangesOnceAndWaitForMissingFolders) {
  // The first, complete runs; then the folders are watched.
  ASSERT_TRUE(WaitFor(
      [&] {
        return std::filesystem::exists(Host("right/sub/b.txt")) &&
               std::filesystem::exists(Host("far/sub/b.txt"));
      },
      30s))
      << ReadText(Output());
  ASSERT_TRUE(GridShows("Monitoring Folders | Live")) << Grid() << ReadText(Host("timer.log"));

  // A file in a folder made after monitoring began runs the profile within seconds, once:
  // its own copies do not tell the monitor of a change.
  const size_t before = Runs("Live");
  scratch_.Folder().MakeFolder("left/new/deeper");
  scratch_.Folder().WriteFile("left/new/deeper/c.txt", "gamma");
  const auto made = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitFor([&] { return ReadText(Host("right/new/deeper/c.txt")) == "gamma"; }, 20s))
      << ReadText(Output());
  EXPECT_LT(std::chrono::steady_clock::now() - made, 9s) << "about 5 s after the change";
  ASSERT_TRUE(WaitFor([&] { return Runs("Live") == before + 1; }, 5s)) << ReadText(Output());
  // A change seen during the run would run it again 2 s after its end.
  std::this_thread::sleep_for(3500ms);
  EXPECT_EQ(Runs("Live"), before + 1) << ReadText(Output());
  EXPECT_EQ(NotificationsAfterLastRun("Live").find("Live: Notif Rcv, state=3"), std::string::npos)
      << "the run's own copies are taken for changes\n"
      << ReadText(Host("timer.log"));

  // A rename arrives as the pair of names: the right file is renamed, not copied anew.
  const auto inode = [&](const std::string& relative) {
    struct stat info {};
    return ::stat(Host(relative).c_str(), &info) == 0 ? info.st_ino : 0;
  };
  const auto renamedFile = inode("right/a.txt");
  std::filesystem::rename(Host("left/a.txt"), Host("left/a2.txt"));
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(Host("right/a2.txt")); }, 20s))
      << ReadText(Output()) << LogsIn(Host("logs"));
  EXPECT_FALSE(std::filesystem::exists(Host("right/a.txt")));
  EXPECT_EQ(inode("right/a2.txt"), renamedFile) << LogsIn(Host("logs"));

  // A missing folder is waited for; its return brings a complete run.
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(Host("far/a2.txt")); }, 20s))
      << ReadText(Output());
  std::this_thread::sleep_for(500ms);  // the end of that run
  std::filesystem::remove_all(Host("far"));
  EXPECT_TRUE(GridShows("Waiting For Availability | Away")) << Grid();
  scratch_.Folder().WriteFile("left/while away.txt", "delta");
  scratch_.Folder().MakeFolder("far");
  // The unchanged files come back too: only a complete run knows of them.
  EXPECT_TRUE(WaitFor(
      [&] {
        return ReadText(Host("far/while away.txt")) == "delta" &&
               ReadText(Host("far/sub/b.txt")) == "beta";
      },
      20s))
      << ReadText(Output());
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

// What a run writes for people: UTF-8, the names and paths as Linux shows them, how the run
// was started, and numbers grouped by thousands.
TEST_F(ProgramTest, TheRunLogShowsNamesAndPathsAsTheUserKnowsThem) {
  const std::vector<std::string> names = {"a:b?.txt", "\xCE\xA9mega\xE2\x82\xAC\xC5\x82.txt",
                                          "bad\xFFname.txt"};
  for (const auto& name : names) scratch_.Folder().WriteFile("left/" + name, "x");
  StoreDueProfile("Demo");
  const std::string logs = Host("logs");
  std::filesystem::create_directories(logs);
  ProgramProcess program({"/INI=" + Settings(), "/LOGPATH=" + logs, "/RUN=Demo"}, Host("run.out"));
  ASSERT_EQ(program.WaitForExit(60s), kExitSuccess) << ReadText(Host("run.out"));
  std::string log;
  for (const auto& file : std::filesystem::directory_iterator(logs)) log += ReadText(file.path());

  EXPECT_EQ(win::WideToUtf8(win::Utf8ToWide(log)), log) << "not UTF-8";
  EXPECT_NE(log.find("LEFT: " + Host("left") + "\r\n"), std::string::npos) << log;
  for (const std::string shown :
       {"a:b?.txt", "\xCE\xA9mega\xE2\x82\xAC\xC5\x82.txt", "bad\\xffname.txt"}) {
    EXPECT_NE(log.find("COPY L->R " + Host("left/" + shown) + "  ("), std::string::npos)
        << shown << "\n"
        << log;
  }
  EXPECT_NE(log.find("The profile has been started from the command line."), std::string::npos);
  EXPECT_EQ(log.find("separate process"), std::string::npos) << log;
  EXPECT_TRUE(std::regex_search(
      log, std::regex("Free Space on right side: +[0-9]{1,3}(,[0-9]{3})* Bytes, needed: ")))
      << log;
}

// A profile that "/RUN=" cannot read is explained: what is wrong with the settings, or which
// profiles there are.
TEST_F(ProgramTest, AProfileThatCannotBeReadIsExplained) {
  StoreDueProfile("Demo");
  const std::string stored = ReadText(Settings());
  const size_t value = stored.find("opt_Demo=");
  ASSERT_NE(value, std::string::npos) << stored;
  const struct {
    const char* what;
    std::optional<std::string> content;
    std::string profile, told;
  } cases[] = {
      {"empty", "", "Demo", "cannot be read: it is empty."},
      {"garbage", std::string("\x01\x02 no settings \xFF\n"), "Demo",
       "cannot be read: it holds no settings sections"},
      {"binary", std::string("\x7F\n[\0\0\xFF", 6), "Demo",
       "cannot be read: it holds no settings sections"},
      {"missing", std::nullopt, "Demo", "cannot be read: "},
      {"cut", stored.substr(0, value + 100), "Demo",
       "The settings of profile \"Demo\" in SETTINGS cannot be read: they are damaged."},
      {"misspelt", stored, "Dmeo",
       "Profile \"Dmeo\" is not stored in SETTINGS. Stored profiles: \"Demo\"."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string settings = Host(std::string(c.what) + ".ini");
    if (c.content) std::ofstream(settings, std::ios::binary) << *c.content;
    ProgramProcess program({"/INI=" + settings, "/RUN=" + c.profile}, Host("told.out"));
    EXPECT_EQ(program.WaitForExit(60s), kExitCannotStart);
    std::string told = c.told;
    if (const size_t at = told.find("SETTINGS"); at != std::string::npos)
      told.replace(at, 8, settings);
    const std::string output = ReadText(Host("told.out"));
    EXPECT_NE(output.find(told), std::string::npos) << output;
    if (c.told.starts_with("cannot")) {
      EXPECT_NE(output.find("The settings file " + settings + " cannot be read: "),
                std::string::npos)
          << output;
    }
  }
}

// A profile that keeps older versions keeps the replaced destination under a numbered name.
TEST_F(ProgramTest, AReplacedFileIsKeptAsAnOlderVersionWhenTheProfileSaysSo) {
  StoreProfile("Versions", [](profile::tSyncProfileBase& p) { p.KeepBackupVersions = true; });
  scratch_.Folder().WriteFile("left/v.txt", "first");
  ASSERT_EQ(RunStoredProfile("Versions").exitCode, kExitSuccess);
  scratch_.Folder().WriteFile("left/v.txt", "second, longer");
  const RunOutcome run = RunStoredProfile("Versions");
  EXPECT_EQ(run.exitCode, kExitSuccess) << run.log;
  EXPECT_EQ(ReadText(Host("right/v.txt")), "second, longer");
  EXPECT_EQ(ReadText(Host("right/v.$1$.txt")), "first") << run.log;
}

// A mirror that keeps deleted files moves them into the profile's folder for them; deleting
// them outright would lose what the profile was set up to keep.
TEST_F(ProgramTest, AMirrorMovesDeletedFilesIntoTheFolderTheProfileNames) {
  std::filesystem::create_directories(Host("deleted"));
  StoreProfile("Keeping", [this](profile::tSyncProfileBase& p) {
    p.ExactMirror = true;
    p.MoveDeletedFiles = true;
    p.MoveDeletedFilesInto = win::WindowsPathOf(Host("deleted"));
  });
  scratch_.Folder().WriteFile("left/gone.txt", "keep me");
  ASSERT_EQ(RunStoredProfile("Keeping").exitCode, kExitSuccess);
  std::filesystem::remove(Host("left/gone.txt"));
  const RunOutcome run = RunStoredProfile("Keeping");
  EXPECT_EQ(run.exitCode, kExitSuccess) << run.log;
  EXPECT_FALSE(std::filesystem::exists(Host("right/gone.txt")));
  EXPECT_EQ(ReadText(Host("deleted/gone.txt")), "keep me") << run.log;
}

// "Copy Only If All Files Copyable" copies all or nothing. Another process holds a source
// open sharing nothing, which keeps it from the run whoever runs it (root too); the check
// names it and the run copies nothing, makes no folder and leaves no test file. Without the
// option the other files are copied.
TEST_F(ProgramTest, CopyOnlyIfAllFilesCopyableCopiesNothingWhenOneSourceCannotBeRead) {
  scratch_.Folder().WriteFile("left/held.txt", "held");
  const WideString held = win::WindowsPathOf(Host("left/held.txt"));
  const win::FileHandle holder =
      win::CreateFileW(held, win::GENERIC_READ, 0, win::OPEN_EXISTING, 0);
  ASSERT_TRUE(holder.IsValid());
  StoreProfile("AllOrNothing", [](profile::tSyncProfileBase& p) { p.PrecheckCopyability = true; });

  const RunOutcome refused = RunStoredProfile("AllOrNothing");

  EXPECT_EQ(refused.exitCode, kExitRunFailed) << refused.log;
  EXPECT_NE(refused.log.find("Unable to read file - stopping due to the checkbox \"Copy Only If "
                             "All Files Copyable\": " +
                             Host("left/held.txt")),
            std::string::npos)
      << refused.log;
  EXPECT_TRUE(std::filesystem::is_empty(Host("right"))) << refused.log;

  StoreProfile("AllOrNothing", [](profile::tSyncProfileBase& p) { p.PrecheckCopyability = false; });
  const RunOutcome partial = RunStoredProfile("AllOrNothing");
  EXPECT_EQ(ReadText(Host("right/a.txt")), "alpha") << partial.log;
  EXPECT_EQ(ReadText(Host("right/sub/b.txt")), "beta") << partial.log;
  EXPECT_FALSE(std::filesystem::exists(Host("right/held.txt")));
}

// A destination that cannot take a write stops the check too, and the test write leaves
// nothing behind in a destination that can. A symbolic link, which no run copies, is no
// reason to stop.
TEST_F(ProgramTest, CopyOnlyIfAllFilesCopyableTestsDestinationsWithoutLeavingAnything) {
  std::filesystem::create_symlink("a.txt", Host("left/link.txt"));
  scratch_.Folder().WriteFile("right/a.txt", "old");
  std::filesystem::last_write_time(
      Host("right/a.txt"),
      std::filesystem::last_write_time(Host("left/a.txt")) - std::chrono::hours(1));
  const WideString busy = win::WindowsPathOf(Host("right/a.txt"));
  StoreProfile("Destinations", [](profile::tSyncProfileBase& p) { p.PrecheckCopyability = true; });
  {
    const win::FileHandle holder =
        win::CreateFileW(busy, win::GENERIC_READ, 0, win::OPEN_EXISTING, 0);
    ASSERT_TRUE(holder.IsValid());
    const RunOutcome refused = RunStoredProfile("Destinations");
    EXPECT_EQ(refused.exitCode, kExitRunFailed) << refused.log;
    EXPECT_NE(refused.log.find("Unable to write to file - stopping due to the checkbox \"Copy "
                               "Only If All Files Copyable\": " +
                               Host("right/a.txt")),
              std::string::npos)
        << refused.log;
    EXPECT_EQ(ReadText(Host("right/a.txt")), "old");
    EXPECT_FALSE(std::filesystem::exists(Host("right/sub")));
  }
  const RunOutcome copied = RunStoredProfile("Destinations");
  EXPECT_EQ(copied.exitCode, kExitSuccess) << copied.log;
  EXPECT_EQ(ReadText(Host("right/a.txt")), "alpha");
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::recursive_directory_iterator(Host("right")))
    names.push_back(std::filesystem::relative(item.path(), Host("right")).string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "sub", "sub/b.txt"}));
}

// Copying into a folder gives it a new time; after the copying each destination folder in
// which something changed, at any depth, carries its source folder's time again.
TEST_F(ProgramTest, FoldersTheRunChangedCarryTheirSourceFoldersTimesAgain) {
  scratch_.Folder().WriteFile("left/sub/deep/deeper/c.txt", "gamma");
  const auto old = std::filesystem::last_write_time(Host("left/a.txt")) - std::chrono::hours(48);
  const std::vector<std::string> folders = {"sub", "sub/deep", "sub/deep/deeper"};
  for (size_t i = 0; i < folders.size(); ++i)
    std::filesystem::last_write_time(Host("left/" + folders[i]), old - std::chrono::hours(i));
  StoreProfile("FolderTimes", [](profile::tSyncProfileBase& p) { p.CompareFolderTimes = true; });

  const RunOutcome run = RunStoredProfile("FolderTimes");

  ASSERT_EQ(run.exitCode, kExitSuccess) << run.log;
  ASSERT_EQ(ReadText(Host("right/sub/deep/deeper/c.txt")), "gamma");
  for (const std::string& folder : folders) {
    EXPECT_EQ(std::filesystem::last_write_time(Host("right/" + folder)),
              std::filesystem::last_write_time(Host("left/" + folder)))
        << folder << "\n"
        << run.log;
  }
}

// The verification report after a run names the files the sides still differ in, and none
// when they match.
TEST_F(ProgramTest, TheVerificationReportNamesTheFilesInWhichTheSidesDiffer) {
  scratch_.Folder().WriteFile("right/old.txt", "only here");
  scratch_.Folder().WriteFile("right/sub/older.txt", "only here too");
  StoreProfile("Verify", [](profile::tSyncProfileBase& p) { p.VerifyAfterRun = true; });

  const RunOutcome differing = RunStoredProfile("Verify");

  EXPECT_EQ(differing.exitCode, kExitSuccess) << differing.log;
  const auto has = [](const std::string& log, const std::string& text) {
    return log.find(text) != std::string::npos;
  };
  EXPECT_TRUE(has(differing.log, "Verification Results for Profile Verify")) << differing.log;
  EXPECT_TRUE(has(differing.log, "        2 Files    |          4 Files")) << differing.log;
  EXPECT_TRUE(has(differing.log,
                  "Files found only on right-hand side (2)\r\n\\old.txt \r\n"
                  "\\sub\\older.txt \r\n\r\n"))
      << differing.log;
  EXPECT_TRUE(has(differing.log, "Differing files (not identical):             0"));
  EXPECT_FALSE(has(differing.log, "Files found only on left-hand side (")) << differing.log;

  std::filesystem::remove(Host("right/old.txt"));
  std::filesystem::remove(Host("right/sub/older.txt"));
  const RunOutcome identical = RunStoredProfile("Verify");
  EXPECT_EQ(identical.exitCode, kExitSuccess) << identical.log;
  EXPECT_TRUE(has(identical.log, "Files found only on right-hand side:         0"))
      << identical.log;
  EXPECT_TRUE(has(identical.log, "Differing files (not identical):             0"));
  EXPECT_FALSE(has(identical.log, "hand side (")) << identical.log;
}

TEST_F(ProgramTest, TwoWayProfileCarriesChangesAndDeletionsAcrossRuns) {
  StoreTwoWayProfile("Both");
  scratch_.Folder().WriteFile("right/c.txt", "gamma");
  // Each run's log is its own file in the folder; the newest name sorts last.
  int runs = 0;
  const auto run = [&] {
    const std::string logs = Host("logs" + std::to_string(++runs));
    std::filesystem::create_directories(logs);
    ProgramProcess program({"/INI=" + Settings(), "/LOGPATH=" + logs, "/RUN=Both"},
                           Host("both.out"));
    EXPECT_EQ(program.WaitForExit(60s), kExitSuccess) << ReadText(Host("both.out"));
    return LogsIn(logs);
  };

  EXPECT_NE(run().find("Short Results: 3 copied"), std::string::npos);
  EXPECT_EQ(ReadText(Host("left/c.txt")), "gamma");

  std::filesystem::remove(Host("left/a.txt"));
  // Changed at once, within the time tolerance of the copy on the left: only the size and
  // the database tell which side is newer.
  scratch_.Folder().WriteFile("right/c.txt", "gamma, changed on the right");
  std::filesystem::last_write_time(Host("right/c.txt"),
                                   std::filesystem::last_write_time(Host("left/c.txt")));
  const std::string second = run();
  EXPECT_NE(second.find("Short Results: 1 copied, 1 deleted"), std::string::npos) << second;
  EXPECT_EQ(second.find("Database seems to be outdated"), std::string::npos) << second;
  EXPECT_FALSE(std::filesystem::exists(Host("right/a.txt")));
  EXPECT_EQ(ReadText(Host("left/c.txt")), "gamma, changed on the right");

  EXPECT_NE(run().find("Short Results: Nothing to be done"), std::string::npos);
}

// Files go to an encrypting right side in the stored encrypted form and come back as they
// were; another pass phrase brings nothing back, and the pass phrase shows nowhere.
TEST_F(ProgramTest, EncryptedCopiesGoRightAndComeBackByteIdentical) {
  const std::string passPhrase = "open sesame 42";
  const std::string large = std::string(200003, 'L') + "end";
  scratch_.Folder().WriteFile("left/large.bin", large);
  scratch_.Folder().WriteFile("left/empty.txt", "");
  scratch_.Folder().WriteFile("pass.txt", passPhrase + "\n");
  scratch_.Folder().WriteFile("other.txt", "not the pass phrase\n");
  // Copiers in parallel encrypt each with its own progress and the run's one key.
  StoreEncryptingProfile("Seal", "left", Host("right"), "CopyLeftToRight=yes", 2, "pass.txt",
                         {"--copiers", "3"});
  StoreEncryptingProfile("Open", "restored", Host("right"), "CopyRightToLeft=yes", 2, "pass.txt");
  StoreEncryptingProfile("Wrong", "wrong", Host("right"), "CopyRightToLeft=yes", 2, "other.txt");

  const RunOutcome seal = RunStoredProfile("Seal");
  ASSERT_EQ(seal.exitCode, kExitSuccess) << seal.log;
  // The stored name carries the plain size and the method; the content is whole blocks.
  const std::string sealed = ReadText(Host("right/a.txt.s5.2crypt"));
  EXPECT_EQ(sealed.size(), 16u) << seal.log;
  EXPECT_EQ(sealed.find("alpha"), std::string::npos);
  EXPECT_EQ(ReadText(Host("right/sub/b.txt.s4.2crypt")).size(), 16u);
  EXPECT_EQ(ReadText(Host("right/large.bin.s200006.2crypt")).size(), 200016u);
  EXPECT_FALSE(std::filesystem::exists(Host("right/a.txt")));
  // An empty file has nothing to hide and keeps its name.
  EXPECT_TRUE(std::filesystem::exists(Host("right/empty.txt")));
  const RunOutcome again = RunStoredProfile("Seal");
  EXPECT_NE(again.log.find("Short Results: Nothing to be done"), std::string::npos) << again.log;
  // A changed size is a new stored name: the one of the old content goes.
  scratch_.Folder().WriteFile("left/a.txt", "alpha, longer");
  const RunOutcome changed = RunStoredProfile("Seal");
  EXPECT_EQ(changed.exitCode, kExitSuccess) << changed.log;
  EXPECT_EQ(ReadText(Host("right/a.txt.s13.2crypt")).size(), 16u) << changed.log;
  EXPECT_FALSE(std::filesystem::exists(Host("right/a.txt.s5.2crypt"))) << changed.log;
  EXPECT_EQ(std::filesystem::status(Host("right/a.txt.s13.2crypt")).permissions(),
            std::filesystem::status(Host("left/a.txt")).permissions());

  const RunOutcome open = RunStoredProfile("Open");
  EXPECT_EQ(open.exitCode, kExitSuccess) << open.log;
  EXPECT_EQ(ReadText(Host("restored/a.txt")), "alpha, longer") << open.log;
  EXPECT_EQ(ReadText(Host("restored/sub/b.txt")), "beta");
  EXPECT_EQ(ReadText(Host("restored/large.bin")), large);
  EXPECT_TRUE(std::filesystem::exists(Host("restored/empty.txt")));
  // The stored file keeps the time to the tenth of a microsecond, as the system's file times do.
  EXPECT_LT(abs(std::filesystem::last_write_time(Host("restored/a.txt")) -
                std::filesystem::last_write_time(Host("left/a.txt"))),
            std::chrono::nanoseconds(100));

  const RunOutcome wrong = RunStoredProfile("Wrong");
  EXPECT_EQ(wrong.exitCode, kExitRunFailed) << wrong.log;
  EXPECT_NE(wrong.log.find("could not be decrypted"), std::string::npos) << wrong.log;
  for (const char* plainName : {"wrong/a.txt", "wrong/sub/b.txt", "wrong/large.bin"}) {
    EXPECT_FALSE(std::filesystem::exists(Host(plainName))) << plainName;
  }

  for (const std::string& text : {seal.log, again.log, open.log, wrong.log, ReadText(Settings())}) {
    EXPECT_EQ(text.find(passPhrase), std::string::npos);
  }
}

// With ZIP encryption each file goes right as a ZIP file of its own whose entry only the pass
// phrase opens, and comes back as it was; another pass phrase brings nothing back, and a
// stored ZIP file's entry names never choose where its content lands.
TEST_F(ProgramTest, ZippedCopiesGoRightAsAesZipFilesAndComeBackByteIdentical) {
  namespace pzip = platform::zip;
  const std::string passPhrase = "zip sesame 7";
  const std::string large = std::string(300000, 'Z') + "end";
  scratch_.Folder().WriteFile("left/large.bin", large);
  scratch_.Folder().WriteFile("left/empty.txt", "");
  scratch_.Folder().WriteFile("pass.txt", passPhrase + "\n");
  scratch_.Folder().WriteFile("other.txt", "not the pass phrase\n");
  StoreEncryptingProfile("Pack", "left", Host("right"), "CopyLeftToRight=yes", 6, "pass.txt");
  StoreEncryptingProfile("Unpack", "restored", Host("right"), "CopyRightToLeft=yes", 6, "pass.txt");
  StoreEncryptingProfile("Wrong", "wrong", Host("right"), "CopyRightToLeft=yes", 6, "other.txt");

  const RunOutcome pack = RunStoredProfile("Pack");
  ASSERT_EQ(pack.exitCode, kExitSuccess) << pack.log;
  EXPECT_FALSE(std::filesystem::exists(Host("right/a.txt")));
  const auto readEntry = [&](const std::string& stored, const std::string& password) {
    pzip::ZipReader reader(win::WindowsFormOf(win::Utf8ToWide(Host(stored))), password);
    EXPECT_EQ(reader.Entries().size(), 1u) << stored;
    const std::string out = Host("entry.out");
    std::filesystem::remove(out);
    reader.ExtractEntry(0, win::WindowsFormOf(win::Utf8ToWide(out)));
    return ReadText(out);
  };
  EXPECT_EQ(readEntry("right/a.txt.s5.zip", passPhrase), "alpha") << pack.log;
  EXPECT_EQ(readEntry("right/sub/b.txt.s4.zip", passPhrase), "beta");
  EXPECT_EQ(readEntry("right/large.bin.s300003.zip", passPhrase), large);
  EXPECT_EQ(readEntry("right/empty.txt.s0.zip", ""), "");
  try {
    readEntry("right/a.txt.s5.zip", "");
    ADD_FAILURE() << "the entry opened without the pass phrase";
  } catch (const win::Exception& error) {
    EXPECT_EQ(error.Code(), pzip::kWrongPassword);
  }
  const RunOutcome again = RunStoredProfile("Pack");
  EXPECT_NE(again.log.find("Short Results: Nothing to be done"), std::string::npos) << again.log;

  // A stored ZIP file of another making whose entry climbs out of the folder.
  {
    scratch_.Folder().WriteFile("c.bin", "climber");
    pzip::ZipWriter writer(win::WindowsFormOf(win::Utf8ToWide(Host("right/c.txt.s7.zip"))),
                           {.Level = 6, .Cipher = pzip::ZipCipher::Aes256, .Password = passPhrase});
    writer.AddFile(win::WindowsFormOf(win::Utf8ToWide(Host("c.bin"))), "../../escaped.txt");
    writer.Commit();
  }
  const RunOutcome unpack = RunStoredProfile("Unpack");
  EXPECT_EQ(unpack.exitCode, kExitSuccess) << unpack.log;
  EXPECT_EQ(ReadText(Host("restored/a.txt")), "alpha") << unpack.log;
  EXPECT_EQ(ReadText(Host("restored/sub/b.txt")), "beta");
  EXPECT_EQ(ReadText(Host("restored/large.bin")), large);
  EXPECT_EQ(ReadText(Host("restored/empty.txt")), "");
  EXPECT_EQ(ReadText(Host("restored/c.txt")), "climber");
  EXPECT_FALSE(std::filesystem::exists(Host("escaped.txt")));
  EXPECT_FALSE(std::filesystem::exists(scratch_.Folder().Root() + "/../escaped.txt"));
  EXPECT_LT(abs(std::filesystem::last_write_time(Host("restored/a.txt")) -
                std::filesystem::last_write_time(Host("left/a.txt"))),
            std::chrono::nanoseconds(100));

  const RunOutcome wrong = RunStoredProfile("Wrong");
  EXPECT_EQ(wrong.exitCode, kExitRunFailed) << wrong.log;
  EXPECT_NE(wrong.log.find("Password problem with ZIP file"), std::string::npos) << wrong.log;
  for (const char* plainName : {"wrong/a.txt", "wrong/sub/b.txt", "wrong/large.bin"}) {
    EXPECT_FALSE(std::filesystem::exists(Host(plainName))) << plainName;
  }
  // Moved back, a stored ZIP file arrives unpacked and leaves the right side.
  std::filesystem::create_directories(Host("zipped"));
  {
    pzip::ZipWriter writer(win::WindowsFormOf(win::Utf8ToWide(Host("zipped/d.txt.s5.zip"))),
                           {.Level = 9, .Cipher = pzip::ZipCipher::None, .Password = ""});
    writer.AddFile(win::WindowsFormOf(win::Utf8ToWide(Host("left/a.txt"))), "d.txt");
    writer.Commit();
  }
  StoreEncryptingProfile("Fetch", "fetched", Host("zipped"), "CopyRightToLeft=yes", 0, "pass.txt",
                         {"--option", "MoveFilesMode=1", "--option", "ZipCompression=yes"});
  const RunOutcome fetch = RunStoredProfile("Fetch");
  EXPECT_EQ(fetch.exitCode, kExitSuccess) << fetch.log;
  EXPECT_EQ(ReadText(Host("fetched/d.txt")), "alpha") << fetch.log;
  EXPECT_FALSE(std::filesystem::exists(Host("zipped/d.txt.s5.zip"))) << fetch.log;

  for (const std::string& text :
       {pack.log, again.log, unpack.log, wrong.log, fetch.log, ReadText(Settings())}) {
    EXPECT_EQ(text.find(passPhrase), std::string::npos);
  }
}

// Short for a content in a comparison: its size and a hash.
std::string Digest(const std::string& content) {
  return std::to_string(content.size()) + ":" + std::to_string(std::hash<std::string>{}(content));
}

// The files of every package in the folder (digests by their stored names), opened with the
// password; a split package is joined first as Info-ZIP joins one.
std::map<std::string, std::string> PackedFiles(const std::string& folder,
                                               const std::string& password) {
  namespace pzip = platform::zip;
  std::map<std::string, std::string> files;
  for (const auto& item : std::filesystem::directory_iterator(folder)) {
    std::string path = item.path().string();
    if (item.path().extension() != ".zip") continue;
    if (std::filesystem::exists(item.path().parent_path() /
                                (item.path().stem().string() + ".z01"))) {
      const std::string joined = folder + "/../joined.zip";
      std::filesystem::remove(joined);
      const std::string join = "zip -q -s 0 '" + path + "' --out '" + joined + "'";
      EXPECT_EQ(std::system(join.c_str()), 0) << path;
      path = joined;
    }
    pzip::ZipReader reader(win::WindowsFormOf(win::Utf8ToWide(path)), password);
    for (std::size_t i = 0; i < reader.Entries().size(); ++i) {
      const std::string out = folder + "/../entry.out";
      std::filesystem::remove(out);
      reader.ExtractEntry(i, win::WindowsFormOf(win::Utf8ToWide(out)));
      files[reader.Entries()[i].Name] = Digest(ReadText(out));
    }
  }
  return files;
}

// A package profile collects the files it copies right into ZIP packages of at most
// ZipMaxFiles files, whose entries only the pass phrase opens; a package larger than
// ZipVolumeSize is split into volumes. The next run finds nothing to do, as nothing it packed is
// on the right as a file of its own, and the packages come back unpacked as they were.
TEST_F(ProgramTest, PackagesGoRightWithTheirFilesAndComeBackByteIdentical) {
  namespace pzip = platform::zip;
  const std::string passPhrase = "package sesame 9";
  std::mt19937 random(53);
  std::string big(5000, '\0');
  for (char& byte : big) byte = char(random());
  scratch_.Folder().WriteFile("left/sub/big.bin", big);
  scratch_.Folder().WriteFile("left/empty.txt", "");
  scratch_.Folder().WriteFile("left/c.txt", "gamma");
  scratch_.Folder().WriteFile("pass.txt", passPhrase + "\n");
  StoreEncryptingProfile("Pack", "left", Host("right"), "CopyLeftToRight=yes", 6, "pass.txt",
                         {"--option", "UseZipPackages=yes", "--option", "ZipMaxFiles=2"});
  StoreEncryptingProfile("Split", "left", Host("split"), "CopyLeftToRight=yes", 0, "pass.txt",
                         {"--option", "UseZipPackages=yes", "--option", "ZipVolumeSize=2000"});
  StoreEncryptingProfile("Unpack", "restored", Host("right"), "CopyRightToLeft=yes", 6, "pass.txt",
                         {"--option", "UnpackZipFiles=yes"});
  StoreEncryptingProfile("Handover", "left", Host("handover"), "CopyLeftToRight=yes", 0, "pass.txt",
                         {"--option", "UseZipPackages=yes", "--option", "PackageTransferMode=yes"});
  std::map<std::string, std::string> left = {{"a.txt", "alpha"},
                                             {"sub/b.txt", "beta"},
                                             {"sub/big.bin", big},
                                             {"empty.txt", ""},
                                             {"c.txt", "gamma"}};
  for (auto& [name, content] : left) content = Digest(content);

  const RunOutcome pack = RunStoredProfile("Pack");
  ASSERT_EQ(pack.exitCode, kExitSuccess) << pack.log;
  EXPECT_FALSE(std::filesystem::exists(Host("right/a.txt")));
  std::size_t packages = 0;
  for (const auto& item : std::filesystem::directory_iterator(Host("right"))) {
    EXPECT_EQ(item.path().extension(), ".zip") << item.path();
    ++packages;
    pzip::ZipReader reader(win::WindowsFormOf(win::Utf8ToWide(item.path().string())), "");
    EXPECT_LE(reader.Entries().size(), 2u);
    const auto emptyEntry = [&](const pzip::ZipEntry& entry) { return entry.Size == 0; };
    for (std::size_t i = 0; i < reader.Entries().size(); ++i) {
      if (emptyEntry(reader.Entries()[i])) continue;
      try {
        reader.ExtractEntry(i, win::WindowsFormOf(win::Utf8ToWide(Host("nopass.out"))));
        ADD_FAILURE() << "an entry opened without the pass phrase";
      } catch (const win::Exception& error) {
        EXPECT_EQ(error.Code(), pzip::kWrongPassword);
      }
    }
  }
  EXPECT_EQ(packages, 3u);
  EXPECT_EQ(PackedFiles(Host("right"), passPhrase), left);

  const RunOutcome again = RunStoredProfile("Pack");
  EXPECT_NE(again.log.find("Short Results: Nothing to be done"), std::string::npos) << again.log;

  const RunOutcome split = RunStoredProfile("Split");
  ASSERT_EQ(split.exitCode, kExitSuccess) << split.log;
  std::vector<std::string> volumes;
  for (const auto& item : std::filesystem::directory_iterator(Host("split"))) {
    volumes.push_back(item.path().extension().string());
    EXPECT_LE(std::filesystem::file_size(item.path()), 2000u) << item.path();
  }
  std::sort(volumes.begin(), volumes.end());
  EXPECT_EQ(volumes, (std::vector<std::string>{".z01", ".z02", ".zip"})) << split.log;
  EXPECT_EQ(PackedFiles(Host("split"), ""), left);

  // Handed over, packages wait in the incoming folder, their files stored to be unpacked
  // into the folder above it.
  const RunOutcome handover = RunStoredProfile("Handover");
  ASSERT_EQ(handover.exitCode, kExitSuccess) << handover.log;
  std::vector<std::string> handedOver;
  for (const auto& item : std::filesystem::recursive_directory_iterator(Host("handover"))) {
    if (!item.is_regular_file()) continue;
    handedOver.push_back(item.path().parent_path().filename().string());
    pzip::ZipReader reader(win::WindowsFormOf(win::Utf8ToWide(item.path().string())), "");
    for (const pzip::ZipEntry& entry : reader.Entries())
      EXPECT_TRUE(entry.Name.starts_with("../")) << entry.Name;
  }
  EXPECT_EQ(handedOver, std::vector<std::string>{"Incoming PendrelSync Packages"}) << handover.log;

  const RunOutcome unpack = RunStoredProfile("Unpack");
  ASSERT_EQ(unpack.exitCode, kExitSuccess) << unpack.log;
  for (const auto& [name, digest] : left)
    EXPECT_EQ(Digest(ReadText(Host("restored/" + name))), digest) << name;
  // The packages stay beside their files, as they are on the right.
  for (const auto& item : std::filesystem::directory_iterator(Host("right")))
    EXPECT_EQ(ReadText(Host("restored/" + item.path().filename().string())), ReadText(item.path()));

  for (const std::string& text : {pack.log, again.log, unpack.log, ReadText(Settings())})
    EXPECT_EQ(text.find(passPhrase), std::string::npos);
}

// A package that cannot reach the right side (its file system is full) stays whole in the
// temporary folder, the package there before stays as it was, and the next run delivers it
// first. A run killed while it packs or hands a package over leaves only whole packages.
TEST_F(ProgramTest, APackageTransferThatFailsOrIsKilledLeavesOnlyWholePackages) {
  const test_support::MountedTmpfs tmpfs;
  if (!tmpfs.Unavailable().empty()) GTEST_SKIP() << tmpfs.Unavailable();
  namespace pzip = platform::zip;
  const std::string right = tmpfs.Tree().Root() + "/right";
  StoreProfile("Pack", [&](profile::tSyncProfileBase& p) {
    p.RightPath = win::WindowsPathOf(right);
    p.UseZipPackages = true;
  });
  const auto packages = [&] {
    std::map<std::string, std::vector<std::string>> found;
    for (const auto& item : std::filesystem::directory_iterator(right)) {
      if (item.path().extension() != ".zip") continue;
      pzip::ZipReader reader(win::WindowsFormOf(win::Utf8ToWide(item.path().string())), "");
      reader.Test();
      for (const pzip::ZipEntry& entry : reader.Entries())
        found[item.path().filename().string()].push_back(entry.Name);
    }
    return found;
  };
  std::mt19937 random(53);
  const auto randomBytes = [&](std::size_t size) {
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = char(random());
    return bytes;
  };
  ASSERT_EQ(RunStoredProfile("Pack").exitCode, kExitSuccess);
  const auto first = packages();
  ASSERT_EQ(first.size(), 1u);

  tmpfs.Tree().WriteFile("filler", std::string(12 << 20, 'f'));
  scratch_.Folder().WriteFile("left/big.bin", randomBytes(6 << 20));
  const RunOutcome full = RunStoredProfile("Pack");
  EXPECT_EQ(full.exitCode, kExitRunFailed) << full.log;
  EXPECT_NE(full.log.find("ZIP Package transfer error"), std::string::npos) << full.log;
  EXPECT_EQ(packages(), first);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(right), {}), 1);

  std::filesystem::remove(tmpfs.Tree().Root() + "/filler");
  const RunOutcome retry = RunStoredProfile("Pack");
  EXPECT_EQ(retry.exitCode, kExitSuccess) << retry.log;
  EXPECT_NE(retry.log.find("Completed previous transfer."), std::string::npos) << retry.log;
  EXPECT_NE(retry.log.find("Short Results: Nothing to be done"), std::string::npos) << retry.log;
  const auto delivered = packages();
  ASSERT_EQ(delivered.size(), 2u);
  for (const auto& [name, entries] : delivered) {
    if (!first.contains(name)) {
      EXPECT_EQ(entries, std::vector<std::string>{"big.bin"});
    }
  }

  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    scratch_.Folder().WriteFile("left/big.bin", randomBytes(6 << 20));
    ProgramProcess killed({"/INI=" + Settings(), "/LOGPATH=" + Host("logs/killed"), "/RUN=Pack"},
                          Host("killed.out"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300 + random() % 1500));
    killed.Signal(SIGKILL);
    killed.WaitForExit(10s);
    packages();
  }
}

// A run through an intermediate right path brings the left side's new and changed files to
// the right side by way of that path, which it leaves without files; the left side stays. A
// file zipped on its way is zipped once, on its way to the right side.
TEST_F(ProgramTest, ARunThroughAnIntermediatePathDeliversTheFilesByWayOfIt) {
  const auto filesIn = [&](const std::string& folder) {
    std::vector<std::string> files;
    if (!std::filesystem::exists(Host(folder))) return files;
    for (const auto& item : std::filesystem::recursive_directory_iterator(Host(folder)))
      if (item.is_regular_file()) files.push_back(item.path().string());
    return files;
  };
  struct Case {
    const char* name;
    bool zipped;
  };
  for (const Case& relay : {Case{"Relay", false}, Case{"ZipRelay", true}}) {
    SCOPED_TRACE(relay.name);
    const std::string right = std::string(relay.name) + "-right";
    const std::string between = std::string(relay.name) + "-between";
    StoreProfile(relay.name, [&](profile::tSyncProfileBase& p) {
      p.RightPath = win::WindowsPathOf(Host(right));
      p.IntermediateRightPath = win::WindowsPathOf(Host(between));
      p.ZipCompression = relay.zipped;
    });
    // The content the right side holds for a left file.
    const auto stored = [&](const std::string& name, std::size_t size) {
      if (!relay.zipped) return ReadText(Host(right + "/" + name));
      const std::string zip = Host(right + "/" + name + ".s" + std::to_string(size) + ".zip");
      platform::zip::ZipReader reader(win::WindowsFormOf(win::Utf8ToWide(zip)), "");
      const std::string out = Host("entry.out");
      std::filesystem::remove(out);
      reader.ExtractEntry(0, win::WindowsFormOf(win::Utf8ToWide(out)));
      return ReadText(out);
    };
    scratch_.Folder().WriteFile("left/a.txt", "alpha");
    const RunOutcome first = RunStoredProfile(relay.name);
    ASSERT_EQ(first.exitCode, kExitSuccess) << first.log;
    EXPECT_EQ(stored("a.txt", 5), "alpha") << first.log;
    EXPECT_EQ(stored("sub/b.txt", 4), "beta");
    EXPECT_EQ(ReadText(Host("left/a.txt")), "alpha");
    EXPECT_EQ(filesIn(between), std::vector<std::string>()) << first.log;
    // The second stage's settings are the run's alone: the stored profile keeps its own.
    const auto storedProfile = Stored(relay.name);
    EXPECT_EQ(storedProfile->LeftPath, win::WindowsPathOf(Host("left")));
    EXPECT_EQ(storedProfile->MoveFilesMode, 0);

    scratch_.Folder().WriteFile("left/a.txt", "alpha, changed");
    const RunOutcome changed = RunStoredProfile(relay.name);
    ASSERT_EQ(changed.exitCode, kExitSuccess) << changed.log;
    EXPECT_EQ(stored("a.txt", 14), "alpha, changed") << changed.log;
    EXPECT_EQ(filesIn(between), std::vector<std::string>()) << changed.log;
    const RunOutcome again = RunStoredProfile(relay.name);
    EXPECT_NE(again.log.find("Short Results: Nothing to be done"), std::string::npos) << again.log;
  }
}

// The intermediate path of a server's side is a folder here: the files go there first and are
// then uploaded, and the password shows nowhere.
TEST_F(ProgramTest, ARunThroughAnIntermediatePathUploadsByWayOfALocalFolder) {
  test_support::FtpServer server(test_support::FtpServerKind::kPyftpdlib);
  const std::string& password = server.Options().password;
  const std::string url = FtpBackupFolder(server);
  ASSERT_EQ(Tool({"--ini", Settings(), "--name", "Relay", "--left", Host("left"), "--right", url,
                  "--password-file", Host("password.txt")})
                .first,
            kExitSuccess);
  UseSettingsFile([&] {
    profile::tSyncProfileBase p(u"Relay");
    ASSERT_TRUE(p.ReadFromReg());
    p.IntermediateRightPath = win::WindowsPathOf(Host("between"));
    p.SaveToReg();
  });
  const RunOutcome run = RunStoredProfile("Relay");
  ASSERT_EQ(run.exitCode, kExitSuccess) << run.log;
  EXPECT_EQ(ReadText(server.Root() + "/backup/a.txt"), "alpha") << run.log;
  EXPECT_EQ(ReadText(server.Root() + "/backup/sub/b.txt"), "beta") << run.log;
  EXPECT_FALSE(std::filesystem::exists(Host("between/a.txt"))) << run.log;
  EXPECT_EQ(run.log.find(password), std::string::npos) << run.log;
  const RunOutcome again = RunStoredProfile("Relay");
  EXPECT_NE(again.log.find("Short Results: Nothing to be done"), std::string::npos) << again.log;
}

// The part files of a database, by part number: their inode and content.
struct TStoredPart {
  ino_t inode = 0;
  std::string content;
  bool operator==(const TStoredPart&) const = default;
};
std::map<int, TStoredPart> StoredParts(const std::string& databaseBase) {
  std::map<int, TStoredPart> parts;
  for (int part = 0;; ++part) {
    const std::string file = databaseBase + "part" + std::to_string(part);
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return parts;
    parts[part] = {info.st_ino, ReadText(file)};
  }
}

// The parts but for the header record, whose volumes' last-use stamp every run writes.
std::map<int, TStoredPart> WithoutHeader(std::map<int, TStoredPart> parts) {
  parts[0].content.erase(0, scan::kDatabaseRecordSize);
  return parts;
}

// The names of the files put into a folder (made or renamed into it) while it is watched.
class FolderWatch {
 public:
  explicit FolderWatch(const std::string& folder)
      : inotify_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    watching_ = inotify_ >= 0 &&
                ::inotify_add_watch(inotify_, folder.c_str(), IN_CREATE | IN_MOVED_TO) >= 0;
  }
  ~FolderWatch() {
    if (inotify_ >= 0) ::close(inotify_);
  }
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  bool Watching() const { return watching_; }

  // How often each name matching the pattern was put into the folder since the last call.
  std::map<std::string, int> PutSince(const std::regex& pattern) const {
    std::map<std::string, int> names;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t length; (length = ::read(inotify_, buffer, sizeof buffer)) > 0;) {
      for (ssize_t at = 0; at < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        const std::string name = event->len > 0 ? event->name : "";
        if (std::regex_match(name, pattern)) ++names[name];
        at += ssize_t(sizeof(inotify_event) + event->len);
      }
    }
    return names;
  }

 private:
  int inotify_;
  bool watching_ = false;
};

// Two-way runs over a database of several small parts, as a database of many files has
// them: three folders of six files, copied to the right by a first run.
class ProgramDatabasePartsTest : public ProgramTest {
 protected:
  void StoreAndRunOnce(const std::function<void(profile::tSyncProfileBase&)>& shape) {
    StoreProfile("Both", [&](profile::tSyncProfileBase& p) {
      p.SetAdvancedDefaults();
      p.CopyLeftToRight = true;
      MakeTwoWay(p);
      shape(p);
    });
    std::string content;  // of a size of its own, so that a renamed file has one partner
    for (const char* folder : {"d1", "d2", "d3"}) {
      for (int i = 0; i < 6; ++i) {
        content += '.';
        scratch_.Folder().WriteFile(std::string("left/") + folder + "/f" + std::to_string(i),
                                    content);
      }
    }
    ASSERT_EQ(RunStoredProfile("Both").exitCode, kExitSuccess);
    scan::tSyncSimpleMemDatabase database;
    database.Open(win::WindowsPathOf(Base()), false);
    database.DatabaseSplitLimit = 8;
    database.LoadFirstPart();
    database.SplitIfLarge(-1);
    ASSERT_TRUE(database.Close(false, 0));
    ASSERT_GE(StoredParts(Base()).size(), 3u);
  }

  std::string Base() const { return Host("config/Vorelda/Database/Both.syncdb"); }

  int PartOf(std::u16string_view key) const {
    scan::tSyncSimpleMemDatabase database;
    database.Open(win::WindowsPathOf(Base()), true);
    scan::TSyncDatabaseRecord record;
    const int part = database.FindRecord(key, record) > 0 ? database.CurrentPart : -1;
    database.Close(false, 0);
    return part;
  }
};

// A two-way run writes only the database records that changed: a run with nothing to do
// replaces no part file, and a change in one part touches that part alone, with the part of
// its folder's record, which takes the folder's new time (and the header of part 0).
TEST_F(ProgramDatabasePartsTest, ATwoWayRunWritesOnlyTheDatabaseRecordsThatChanged) {
  StoreAndRunOnce([](profile::tSyncProfileBase&) {});
  const std::string base = Base();
  const int changedPart = PartOf(u"\\d3\\f5");
  const int folderPart = PartOf(u"\\d3");
  ASSERT_GT(changedPart, 0);
  ASSERT_GE(folderPart, 0);

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const auto before = StoredParts(base);
    const RunOutcome idle = RunStoredProfile("Both");
    EXPECT_NE(idle.log.find("Short Results: Nothing to be done"), std::string::npos) << idle.log;
    const auto after = StoredParts(base);
    ASSERT_EQ(after.size(), before.size());
    for (const auto& [part, stored] : after) EXPECT_EQ(stored.inode, before.at(part).inode) << part;
  }

  const auto before = StoredParts(base);
  scratch_.Folder().WriteFile("left/d3/f5", "changed on the left");
  const RunOutcome changed = RunStoredProfile("Both");
  EXPECT_NE(changed.log.find("Short Results: 1 copied"), std::string::npos) << changed.log;
  EXPECT_EQ(ReadText(Host("right/d3/f5")), "changed on the left");
  auto after = WithoutHeader(StoredParts(base));
  auto expected = WithoutHeader(before);
  EXPECT_NE(after[changedPart].content, expected[changedPart].content);
  for (const int part : {changedPart, folderPart}) expected[part].content = after[part].content;
  EXPECT_EQ(after, expected);
  for (const auto& item : std::filesystem::directory_iterator(Host("config/Vorelda/Database")))
    EXPECT_EQ(item.path().string().find(".journal"), std::string::npos) << item.path();
}

// Renames are booked in the database after the copying, so the run comes back to parts it
// changed: each part file is still replaced once at most.
TEST_F(ProgramDatabasePartsTest, ARunWithRenamesReplacesEachDatabasePartOnce) {
  StoreAndRunOnce([](profile::tSyncProfileBase& p) {
    p.DetectRenames = true;
    p.DetectMoves = true;
  });
  for (const std::string file : {"left/d1/f2", "left/d3/f4"})
    std::filesystem::rename(Host(file), Host(file + "-renamed"));
  const FolderWatch databaseFolder(Host("config/Vorelda/Database"));
  ASSERT_TRUE(databaseFolder.Watching());
  const RunOutcome run = RunStoredProfile("Both");
  EXPECT_NE(run.log.find("Short Results: 0 copied, 2 renamed"), std::string::npos) << run.log;
  EXPECT_TRUE(std::filesystem::exists(Host("right/d3/f4-renamed")));

  // A part file is replaced by a new file renamed over it; nothing else is made under its name.
  const auto replaced = databaseFolder.PutSince(std::regex(R"(Both\.syncdbpart\d+)"));
  for (const auto& [name, times] : replaced) EXPECT_EQ(times, 1) << name;
}

// The folders a two-way run copied into, deleted and renamed in are booked with the times the
// run left them, so the next run, with nothing to do, writes no part, no record and no journal.
TEST_F(ProgramDatabasePartsTest, TheRunAfterChangesOnBothSidesWritesNothingToTheDatabase) {
  StoreAndRunOnce([](profile::tSyncProfileBase& p) {
    p.DetectRenames = true;
    p.DetectMoves = true;
  });
  scratch_.Folder().WriteFile("left/d1/new-left", "new on the left");
  scratch_.Folder().WriteFile("right/d2/new-right", "new on the right");
  scratch_.Folder().WriteFile("left/d3/new/deeper", "a new folder on the left");
  std::filesystem::remove(Host("right/d1/f3"));
  std::filesystem::rename(Host("left/d2/f1"), Host("left/d2/f1-renamed"));
  std::filesystem::rename(Host("right/d3/f0"), Host("right/d1/f0-moved"));
  const RunOutcome changes = RunStoredProfile("Both");
  ASSERT_EQ(changes.exitCode, kExitSuccess) << changes.log;
  EXPECT_TRUE(std::filesystem::exists(Host("right/d1/new-left"))) << changes.log;
  EXPECT_TRUE(std::filesystem::exists(Host("left/d2/new-right"))) << changes.log;
  EXPECT_TRUE(std::filesystem::exists(Host("right/d3/new/deeper"))) << changes.log;
  EXPECT_FALSE(std::filesystem::exists(Host("left/d1/f3"))) << changes.log;
  EXPECT_TRUE(std::filesystem::exists(Host("right/d2/f1-renamed"))) << changes.log;
  EXPECT_TRUE(std::filesystem::exists(Host("left/d1/f0-moved"))) << changes.log;

  const auto before = WithoutHeader(StoredParts(Base()));
  const FolderWatch databaseFolder(Host("config/Vorelda/Database"));
  ASSERT_TRUE(databaseFolder.Watching());
  const RunOutcome idle = RunStoredProfile("Both");
  EXPECT_NE(idle.log.find("Short Results: Nothing to be done"), std::string::npos) << idle.log;
  EXPECT_EQ(WithoutHeader(StoredParts(Base())), before);

  EXPECT_EQ(databaseFolder.PutSince(std::regex(R"(Both\.syncdb.*)")),
            (std::map<std::string, int>{}));
}

TEST_F(ProgramTest, AStoredSpeedLimitBoundsTheRateOfTheCopy) {
  constexpr double kMebibytesPerSecond = 0.1;
  const std::string content(150 * 1024, 'x');  // about 1.5 s at the limit
  scratch_.Folder().WriteFile("left/big.bin", content);
  StoreProfile("Slow", [&](profile::tSyncProfileBase& p) {
    p.ObeySpeedLimit = true;
    p.SpeedLimit = kMebibytesPerSecond;
  });

  const auto start = std::chrono::steady_clock::now();
  const RunOutcome run = RunStoredProfile("Slow");
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

  ASSERT_EQ(run.exitCode, kExitSuccess) << run.log;
  EXPECT_EQ(ReadText(Host("right/big.bin")), content);
  constexpr double kBound = 1.5 * kMebibytesPerSecond * 1024 * 1024;  // bytes per second
  EXPECT_LT(double(content.size()) / elapsed.count(), kBound) << elapsed.count() << " s";
  // The copier's own measure, which leaves out the program's start and the listing.
  std::smatch rate;
  ASSERT_TRUE(std::regex_search(
      run.log, rate, std::regex(R"(Transfer rate for fastest file *: ([0-9.,]+) kB/sec)")))
      << run.log;
  std::string kilobytes = rate[1];
  std::erase(kilobytes, ',');
  EXPECT_LT(std::stod(kilobytes) * 1024, kBound) << run.log;
}

// Empty folders are made on the side the profile copies to: a one-way profile makes the left
// ones on the right, a two-way profile makes each side's on the other.
TEST_F(ProgramTest, EmptyFoldersAreMadeOnTheSidesTheProfileCopiesTo) {
  const struct {
    const char* profile;
    bool twoWay;
  } cases[] = {{"OneWay", false}, {"TwoWay", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    const std::string left = std::string("left-") + c.profile;
    const std::string right = std::string("right-") + c.profile;
    for (const std::string& folder : {left + "/empty", left + "/deep/er", right + "/right-only"}) {
      scratch_.Folder().MakeFolder(folder);
    }
    StoreProfile(c.profile, [&](profile::tSyncProfileBase& p) {
      p.LeftPath = win::WindowsPathOf(Host(left));
      p.RightPath = win::WindowsPathOf(Host(right));
      if (c.twoWay) MakeTwoWay(p);
    });

    const RunOutcome run = RunStoredProfile(c.profile);

    ASSERT_EQ(run.exitCode, kExitSuccess) << run.log;
    EXPECT_TRUE(std::filesystem::is_directory(Host(right + "/empty"))) << run.log;
    EXPECT_TRUE(std::filesystem::is_directory(Host(right + "/deep/er"))) << run.log;
    EXPECT_EQ(std::filesystem::is_directory(Host(left + "/right-only")), c.twoWay) << run.log;
  }
}

mode_t ModeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// Copies are never more open than their sources, and the folders the program makes for
// itself are its user's alone, whatever the umask the program starts with.
class ProgramPermissionsTest : public ProgramTest, public ::testing::WithParamInterface<mode_t> {};

TEST_P(ProgramPermissionsTest, NewCopiesGetTheirSourcesPermissions) {
  const struct {
    const char* path;  // below "left" and "right"
    mode_t mode;
    bool folder;
  } sources[] = {
      {"private", 0700, true}, {"private/key", 0600, false}, {"group-read", 0640, false},
      {"shared", 0755, true},  {"shared/tool", 0751, false}, {"read-only", 0444, false},
  };
  for (const auto& source : sources) {
    const std::string path = "left/" + std::string(source.path);
    if (source.folder) {
      scratch_.Folder().MakeFolder(path);
    } else {
      scratch_.Folder().WriteFile(path, source.path);
    }
    ASSERT_EQ(::chmod(Host(path).c_str(), source.mode), 0);
  }
  StoreProfile("Private", [](profile::tSyncProfileBase& p) { MakeTwoWay(p); });

  const RunOutcome run = RunStoredProfile("Private", GetParam());

  ASSERT_EQ(run.exitCode, kExitSuccess) << run.log;
  for (const auto& source : sources) {
    EXPECT_EQ(ModeOf(Host("right/" + std::string(source.path))), source.mode) << source.path;
  }
  const std::string programFolder = Host("config/Vorelda");
  for (const std::string& own :
       {programFolder, programFolder + "/Database", LogFolder("Private", 1)}) {
    EXPECT_EQ(ModeOf(own), 0700u) << own;
  }
}

INSTANTIATE_TEST_SUITE_P(Umasks, ProgramPermissionsTest, ::testing::Values(0000, 0022),
                         [](const auto& info) {
                           return info.param == 0 ? "umask000" : "umask022";
                         });

// The stored profile "Demo" run once over sides that hold links and special files.
class ProgramSidesTest : public ProgramTest {
 protected:
  ProgramSidesTest() { StoreDueProfile("Demo"); }
};

TEST_F(ProgramSidesTest, NothingIsWrittenThroughALinkBelowTheDestination) {
  scratch_.Folder().MakeFolder("outside");
  std::filesystem::create_directory_symlink(Host("outside"), Host("right/sub"));
  const RunOutcome run = RunStoredProfile("Demo");
  const std::string& log = run.log;
  EXPECT_TRUE(std::filesystem::is_empty(Host("outside"))) << log;
  EXPECT_TRUE(std::filesystem::is_symlink(Host("right/sub")));
  EXPECT_EQ(ReadText(Host("right/a.txt")), "alpha");
  EXPECT_EQ(run.exitCode, kExitRunFailed) << log;
  EXPECT_NE(log.find("Skipped symbolic link: "), std::string::npos) << log;
  EXPECT_NE(log.find("stopped after reaching a symbolic link"), std::string::npos) << log;
}

TEST_F(ProgramSidesTest, LinksAndSpecialFilesOfTheSourceAreSkippedWithALogLineEach) {
  ASSERT_EQ(::mkfifo(Host("left/sub/pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink(Host("left/a.txt"), Host("left/link.txt"));
  const RunOutcome run = RunStoredProfile("Demo");
  const std::string& log = run.log;
  EXPECT_EQ(run.exitCode, kExitSuccess) << log;
  EXPECT_EQ(ReadText(Host("right/sub/b.txt")), "beta");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(Host("right/sub/pipe"))));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(Host("right/link.txt"))));
  const auto lineWith = [&](const std::string& start) {
    const size_t at = log.find(start);
    return at == std::string::npos ? std::string() : log.substr(at, log.find('\n', at) - at);
  };
  EXPECT_NE(lineWith("Skipped special file (device, pipe or socket): ").find("pipe"),
            std::string::npos)
      << log;
  EXPECT_NE(lineWith("Skipped symbolic link: ").find("link.txt"), std::string::npos) << log;
}

// The run log tells how the before-command ended; a failing one stops the run before it
// touches anything.
TEST_F(ProgramTest, TheRunLogTellsHowTheBeforeCommandEnded) {
  struct Case {
    const char* command;
    int exitCode;
    const char* logged;
  } cases[] = {
      {"echo hi", kExitSuccess, "\r\n\r\nExecuted successfully: echo hi\r\n"},
      {"sh -c \"exit 3\"", kExitRunFailed, "\r\n\r\nExecuted sh -c \"exit 3\", Exit Code=3\r\n"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(Host("right"));
    UseSettingsFile([&] {
      profile::tSyncProfileBase p(u"Commanded");
      p.LeftPath = win::WindowsPathOf(Host("left"));
      p.RightPath = win::WindowsPathOf(Host("right"));
      p.CopyLeftToRight = true;
      p.ExecuteBefore = win::Utf8ToWide(c.command);
      p.SaveToReg();
    });
    const RunOutcome run = RunStoredProfile("Commanded");
    EXPECT_EQ(run.exitCode, c.exitCode) << run.log;
    EXPECT_NE(run.log.find(c.logged), std::string::npos) << run.log;
    EXPECT_EQ(std::filesystem::exists(Host("right/a.txt")), c.exitCode == kExitSuccess);
  }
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
  const auto logged = [&](const std::string& text) {
    for (int step = 0; step < 400; ++step) {
      if (ReadText(timerLog).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  };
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

// Runs of one profile that overlap: the second is refused at once and touches nothing,
// whether the first runs in another process or has just ended.
TEST_F(ProgramTest, ASecondRunOfARunningProfileIsRefused) {
  const std::string started = Host("first-run-started");
  const std::string release = Host("first-run-released");
  UseSettingsFile([&] {
    profile::tSyncProfileBase p(u"Big");
    p.SetAdvancedDefaults();
    p.LeftPath = win::WindowsPathOf(Host("left"));
    p.RightPath = win::WindowsPathOf(Host("right"));
    p.CopyLeftToRight = true;
    // Holds the first run before it lists anything until the second has been refused
    // (at most a minute), however long the second takes to start on a loaded machine.
    p.ExecuteBefore =
        win::Utf8ToWide("/bin/sh -c \"touch '" + started + "'; i=0; while [ ! -e '" + release +
                        "' ] && [ $i -lt 1200 ]; do sleep 0.05; " + "i=$((i+1)); done\"");
    p.SaveToReg();
  });
  const RunLogs logs(Host("logs"));
  const auto runArguments =
      std::vector<std::string>{"/INI=" + Settings(), "/LOGPATH=" + logs.Folder(), "/RUN=Big"};
  ProgramProcess first(runArguments, Host("first.out"));
  for (int step = 0; step < 200 && !std::filesystem::exists(started); ++step)
    std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(std::filesystem::exists(started)) << ReadText(Host("first.out"));

  ProgramProcess second(runArguments, Host("second.out"));
  EXPECT_EQ(second.WaitForExit(20s), kExitCannotStart) << ReadText(Host("second.out"));
  EXPECT_NE(ReadText(Host("second.out")).find("another run of the profile \"Big\" is in progress"),
            std::string::npos)
      << ReadText(Host("second.out"));
  std::ofstream(release).put('\n');
  EXPECT_EQ(first.WaitForExit(60s), kExitSuccess) << ReadText(Host("first.out"));
  EXPECT_EQ(ReadText(Host("right/a.txt")), "alpha");

  const std::string log = logs.Text();
  size_t summaries = 0;
  for (size_t at = log.find("SUMMARY"); at != std::string::npos; at = log.find("SUMMARY", at + 1))
    ++summaries;
  EXPECT_EQ(summaries, 1u) << log;

  // The claim ends with its run.
  ProgramProcess third(runArguments, Host("third.out"));
  EXPECT_EQ(third.WaitForExit(60s), kExitSuccess) << ReadText(Host("third.out"));
}

// A side's base folder that vanished after a sync (a disk not mounted) is not made again
// and filled from the other side: the run fails and says so.
TEST_F(ProgramTest, ATwoWayRunFailsWhenASyncedBaseFolderIsGone) {
  StoreTwoWayProfile("Both");
  const auto run = [&](const std::string& output) {
    ProgramProcess program({"/INI=" + Settings(), "/LOGPATH=" + Host("logs"), "/RUN=Both"},
                           Host(output));
    return program.WaitForExit(60s);
  };
  ASSERT_EQ(run("first.out"), kExitSuccess) << ReadText(Host("first.out"));
  ASSERT_EQ(ReadText(Host("right/sub/b.txt")), "beta");

  std::filesystem::rename(Host("left"), Host("left.away"));
  EXPECT_EQ(run("second.out"), kExitRunFailed) << ReadText(Host("second.out"));
  EXPECT_NE(ReadText(Host("second.out")).find("left base folder not found"), std::string::npos)
      << ReadText(Host("second.out"));
  EXPECT_FALSE(std::filesystem::exists(Host("left")));
  EXPECT_EQ(ReadText(Host("right/sub/b.txt")), "beta");
}

// A profile stored anew over other folders keeps no trace of the folders its old database
// was made for: that database is not taken for the new pair, whose first run copies all.
TEST_F(ProgramTest, ADatabaseOfOtherFoldersIsNotUsedForTheProfilesNewFolders) {
  StoreTwoWayProfile("Both");
  ProgramProcess first({"/INI=" + Settings(), "/RUN=Both"}, Host("first.out"));
  ASSERT_EQ(first.WaitForExit(60s), kExitSuccess) << ReadText(Host("first.out"));

  scratch_.Folder().MakeFolder("new-right");
  UseSettingsFile([&] {
    profile::tSyncProfileBase p(u"Both");
    p.SetAdvancedDefaults();
    p.LeftPath = win::WindowsPathOf(Host("left"));
    p.RightPath = win::WindowsPathOf(Host("new-right"));
    MakeTwoWay(p);
    p.SaveToReg();
  });
  const RunLogs logs(Host("logs"));
  ProgramProcess second({"/INI=" + Settings(), "/LOGPATH=" + logs.Folder(), "/RUN=Both"},
                        Host("second.out"));
  EXPECT_EQ(second.WaitForExit(60s), kExitSuccess) << ReadText(Host("second.out"));
  EXPECT_EQ(ReadText(Host("new-right/a.txt")), "alpha") << logs.Text();
  EXPECT_EQ(ReadText(Host("new-right/sub/b.txt")), "beta");
  EXPECT_EQ(ReadText(Host("left/a.txt")), "alpha");
  EXPECT_NE(logs.Text().find("was kept for other folders"), std::string::npos) << logs.Text();
}

// The profile tool: its usage, switches it does not know, and a name that is taken, which
// only "--replace" stores anew, with a new database.
TEST_F(ProgramTest, TheProfileToolRefusesWhatItCannotStoreAsAsked) {
  const auto tool = [&](std::vector<std::string> arguments) { return Tool(arguments); };
  const std::vector<std::string> both = {"--ini",   Settings(),    "--name",
                                         "Both",    "--left",      Host("left"),
                                         "--right", Host("right"), "--two-way"};
  const auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), both.begin(), both.end());
    return more;
  };
  for (const char* help : {"--help", "-h"}) {
    const auto [code, text] = tool({help});
    EXPECT_EQ(code, 0) << help;
    EXPECT_NE(text.find("usage: pendrelsync-addprofile"), std::string::npos) << text;
  }
  const auto [bogusCode, bogusText] = tool(with({"--bogus-switch", "1"}));
  EXPECT_EQ(bogusCode, 2);
  EXPECT_NE(bogusText.find("--bogus-switch"), std::string::npos) << bogusText;
  EXPECT_FALSE(std::filesystem::exists(Settings()));

  ASSERT_EQ(tool(both).first, 0);
  ProgramProcess first({"/INI=" + Settings(), "/RUN=Both"}, Host("first.out"));
  ASSERT_EQ(first.WaitForExit(60s), kExitSuccess) << ReadText(Host("first.out"));

  std::vector<std::string> moved = both;
  moved[7] = Host("new-right");
  const auto [takenCode, takenText] = tool(moved);
  EXPECT_EQ(takenCode, 2);
  EXPECT_NE(takenText.find("--replace"), std::string::npos) << takenText;
  EXPECT_EQ(Stored("Both")->RightPath, win::WindowsPathOf(Host("right")));

  moved.push_back("--replace");
  const auto [replaceCode, replaceText] = tool(moved);
  ASSERT_EQ(replaceCode, 0) << replaceText;
  ProgramProcess second({"/INI=" + Settings(), "/RUN=Both"}, Host("second.out"));
  EXPECT_EQ(second.WaitForExit(60s), kExitSuccess) << ReadText(Host("second.out"));
  EXPECT_NE(ReadText(Host("second.out")).find("Both: 2 copied"), std::string::npos)
      << ReadText(Host("second.out"));
  EXPECT_EQ(ReadText(Host("new-right/sub/b.txt")), "beta");
}

// The option value stored for the profile in the settings file's text, with its run-state
// columns blanked, and the file's other lines.
std::string StoredOptionValue(const std::string& settings, const std::string& name) {
  const std::string key = "\nopt_" + name + "=";
  const auto at = settings.find(key);
  if (at == std::string::npos) return "no option value";
  const auto start = at + key.size();
  std::string value = settings.substr(start, settings.find('\n', start) - start);
  for (const auto& [first, last] : profile::RunStateColumns()) {
    value.replace(first - 1, last - first + 1, last - first + 1, ' ');
  }
  return value;
}
std::string WithoutOptionValues(const std::string& settings) {
  return std::regex_replace(settings, std::regex("\nopt_[^\n]*"), "\nopt_");
}

// The value with a field's column set to the bytes.
std::string WithColumn(std::string value, const char* field, const std::string& bytes) {
  value.replace(profile::ColumnOfField(*profile::FindOptionField(field)).column - 1, bytes.size(),
                bytes);
  return value;
}

// The profile tool sets stored options by name, on a new profile and on a stored one, where
// the option alone changes; --show prints them in the form --option takes back.
TEST_F(ProgramTest, TheProfileToolSetsAndShowsStoredOptionsByName) {
  const auto [storeCode, storeText] =
      Tool({"--ini", Settings(), "--name", "P", "--left", Host("left"), "--right", Host("right"),
            "--option", "PartialFileUpdating=yes", "--option", "DetectMoves=yes", "--option",
            "TimeWindow.WindowStart=22:30", "--option", "MaxAgeDays=30", "--option",
            "FileMasks=*.txt;*.doc"});
  ASSERT_EQ(storeCode, 0) << storeText;
  {
    const auto stored = Stored("P");
    EXPECT_TRUE(stored->PartialFileUpdating);
    EXPECT_TRUE(stored->DetectMoves);
    EXPECT_NEAR(stored->TimeWindow.WindowStart, 22.5 / 24, 1e-6);
    EXPECT_EQ(stored->MaxAgeDays, 30);
    EXPECT_EQ(stored->FileMasks, u"*.txt;*.doc");
  }
  const auto [listCode, list] = Tool({"--list-options"});
  EXPECT_EQ(listCode, 0);
  EXPECT_TRUE(std::regex_search(list, std::regex("\nPartialFileUpdating +flag +.*yes or no\n")))
      << list;
  EXPECT_TRUE(std::regex_search(list, std::regex("\nCopierCount +number +.*from 1 to 100\n")));

  const auto [showCode, shown] = Tool({"--ini", Settings(), "--show", "P"});
  ASSERT_EQ(showCode, 0) << shown;
  for (const char* line :
       {"\nPartialFileUpdating=yes\n", "\nDetectMoves=yes\n", "\nTimeWindow.WindowStart=22:30\n",
        "\nMaxAgeDays=30\n", "\nCopierCount=1\n", "\nTimerOn=no\n", "\nFileMasks=*.txt;*.doc\n",
        "\nExcludeMasks=\n"}) {
    EXPECT_NE(shown.find(line), std::string::npos) << line << shown;
  }

  const std::string before = ReadText(Settings());
  const auto [changeCode, changeText] =
      Tool({"--ini", Settings(), "--name", "P", "--option", "KeepBackupVersions=yes"});
  ASSERT_EQ(changeCode, 0) << changeText;
  const std::string after = ReadText(Settings());
  EXPECT_EQ(StoredOptionValue(after, "P"),
            WithColumn(StoredOptionValue(before, "P"), "KeepBackupVersions", "J"));
  EXPECT_EQ(WithoutOptionValues(after), WithoutOptionValues(before));
  EXPECT_TRUE(Stored("P")->KeepBackupVersions);

  // What --show printed before the change, fed back, gives the settings of then.
  std::vector<std::string> feedBack = {"--ini", Settings(), "--name", "P"};
  std::istringstream lines(shown);
  for (std::string line; std::getline(lines, line);) {
    feedBack.insert(feedBack.end(), {"--option", line});
  }
  const auto [feedCode, feedText] = Tool(feedBack);
  ASSERT_EQ(feedCode, 0) << feedText;
  EXPECT_EQ(StoredOptionValue(ReadText(Settings()), "P"), StoredOptionValue(before, "P"));
}

// An option the tool cannot set as asked is refused with the reason and the values it takes,
// and the stored profile stays as it was; a password comes from standard input only and is
// never shown.
TEST_F(ProgramTest, TheProfileToolRefusesAnOptionItCannotSetAndTakesPasswordsFromInput) {
  ASSERT_EQ(
      Tool({"--ini", Settings(), "--name", "P", "--left", Host("left"), "--right", Host("right")})
          .first,
      0);
  const std::string before = ReadText(Settings());
  const std::pair<const char*, std::vector<const char*>> refused[] = {
      {"NoSuchOption=1", {"\"NoSuchOption\"", "--list-options"}},
      {"CopierCount=0", {"CopierCount", "from 1 to 100"}},
      {"PartialFileUpdating=maybe", {"PartialFileUpdating", "yes or no"}},
      {"NextRun=tomorrow", {"NextRun", "YYYY-MM-DD HH:MM:SS"}},
      {"EncryptionPassword=zip-secret", {"--password-stdin EncryptionPassword"}},
      {"LeftNet.UserName=ann", {"LeftNet.UserName", "LeftNet.Use is yes"}},
      {"UseDeviatingDatabaseName=yes", {"cannot be set"}},
      {"PartialFileUpdating", {"NAME=VALUE"}},
      {"RightPath=sftp://ann:zip-secret@backup.example/x", {"RightPath", "without a password"}},
  };
  for (const auto& [setting, told] : refused) {
    SCOPED_TRACE(setting);
    const auto [code, text] = Tool({"--ini", Settings(), "--name", "P", "--option", setting});
    EXPECT_EQ(code, 2) << text;
    for (const char* part : told) EXPECT_NE(text.find(part), std::string::npos) << text;
    EXPECT_EQ(text.find("zip-secret"), std::string::npos) << text;
    EXPECT_EQ(ReadText(Settings()), before);
  }
  const auto [unknownCode, unknownText] =
      Tool({"--ini", Settings(), "--name", "Q", "--option", "TimerOn=yes"});
  EXPECT_EQ(unknownCode, 2);
  EXPECT_NE(unknownText.find("no profile \"Q\""), std::string::npos) << unknownText;

  scratch_.Folder().WriteFile("password.txt", "zip-secret\n");
  const auto [passwordCode, passwordText] =
      Tool({"--ini", Settings(), "--name", "P", "--password-stdin", "EncryptionPassword"},
           Host("password.txt"));
  ASSERT_EQ(passwordCode, 0) << passwordText;
  EXPECT_EQ(Stored("P")->EncryptionPassword, u"zip-secret");
  const auto [showCode, shown] = Tool({"--ini", Settings(), "--show", "P"});
  ASSERT_EQ(showCode, 0);
  EXPECT_EQ(shown.find("zip-secret"), std::string::npos);
  EXPECT_EQ(shown.find("EncryptionPassword"), std::string::npos);
  EXPECT_NE(shown.find("\nPartialFileUpdating=no\n"), std::string::npos) << shown;

  StoreProfile("Remote", [](profile::tSyncProfileBase& p) {
    p.RightPath = u"sftp://ann:zip-secret@backup.example/x";
  });
  const auto [remoteCode, remoteShown] = Tool({"--ini", Settings(), "--show", "Remote"});
  ASSERT_EQ(remoteCode, 0);
  EXPECT_EQ(remoteShown.find("zip-secret"), std::string::npos) << remoteShown;
  EXPECT_NE(remoteShown.find("RightPath is left out"), std::string::npos) << remoteShown;
}

// A side may be a URL: its log-on password comes from a file or the environment, never from
// the command line, and is stored beside the URL's user, scrambled in the settings file.
TEST_F(ProgramTest, TheProfileToolStoresAUrlSideWithThePasswordFromAFileOrTheEnvironment) {
  const std::string password = "pa:ss@w/rd";
  scratch_.Folder().WriteFile("password.txt", password + "\r\n");
  const std::string url = "ftp://tester@127.0.0.1:2121/backup/dir";
  struct Case {
    const char* name;
    std::vector<std::string> switches;
    const char* environment;  // PENDRELSYNC_PASSWORD, or nullptr
    std::u16string stored;
  };
  const std::u16string withPassword = u"ftp://tester:pa:ss@w/rd{.:CRED:.}127.0.0.1:2121/backup/dir";
  const Case cases[] = {
      {"File", {"--password-file", Host("password.txt")}, "not this one", withPassword},
      {"Environment", {}, "pa:ss@w/rd", withPassword},
      // The profile keeps a log-on behind its marker, with or without a password.
      {"None", {}, nullptr, u"ftp://tester{.:CRED:.}127.0.0.1:2121/backup/dir"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<test_support::ScopedEnvironment> variable;
    if (c.environment) variable.emplace("PENDRELSYNC_PASSWORD", c.environment);
    std::vector<std::string> arguments{"--ini",  Settings(),   "--name",  c.name,
                                       "--left", Host("left"), "--right", url};
    arguments.insert(arguments.end(), c.switches.begin(), c.switches.end());
    const auto [code, text] = Tool(arguments);
    ASSERT_EQ(code, 0) << text;
    EXPECT_EQ(Stored(c.name)->RightPath, c.stored);
    EXPECT_EQ(Stored(c.name)->LeftPath, win::WindowsPathOf(Host("left")));
    EXPECT_EQ(Stored(c.name)->RightFtp.TransportMethod, 2);
  }
  EXPECT_EQ(ReadText(Settings()).find(password), std::string::npos);
  // The database of a two-way profile keeps the times the server lists for its side.
  ASSERT_EQ(Tool({"--ini", Settings(), "--name", "Both", "--left", Host("left"), "--right", url,
                  "--two-way"})
                .first,
            0);
  EXPECT_TRUE(Stored("Both")->DetectUnchangedRight);
  EXPECT_FALSE(Stored("Both")->DetectUnchangedLeft);
  // The server's names are UTF-8, as the local ones.
  EXPECT_EQ(Stored("Both")->RightFtp.OptionBits & 1, 1);
  EXPECT_EQ(Stored("Both")->LeftFtp.OptionBits & 1, 0);

  const std::string before = ReadText(Settings());
  const std::pair<std::vector<std::string>, const char*> refused[] = {
      {{"--right", "ftp://tester:" + password + "@127.0.0.1:2121/dir"}, "--password-file FILE"},
      {{"--right", Host("right"), "--password-file", Host("password.txt")}, "URL with a user"},
      {{"--right", url, "--password-file", Host("missing.txt")}, "missing.txt"},
  };
  for (const auto& [switches, told] : refused) {
    SCOPED_TRACE(told);
    std::vector<std::string> arguments{"--ini",   Settings(), "--name",
                                       "Refused", "--left",   Host("left")};
    arguments.insert(arguments.end(), switches.begin(), switches.end());
    const auto [code, text] = Tool(arguments);
    EXPECT_EQ(code, 2) << text;
    EXPECT_NE(text.find(told), std::string::npos) << text;
    EXPECT_EQ(text.find(password), std::string::npos) << text;
    EXPECT_EQ(ReadText(Settings()), before);
  }
}

// A profile stored with an FTP server as its right side copies through the real program to
// the server, and its next run finds nothing to do; the log-on password shows in none of the
// program's texts.
TEST_F(ProgramTest, AProfileCopiesToAnFtpServer) {
  test_support::FtpServer server(test_support::FtpServerKind::kPyftpdlib);
  const std::string& password = server.Options().password;
  const std::string url = FtpBackupFolder(server);
  scratch_.Folder().WriteFile("left/sub/café ü.txt", "accents");
  // Copiers that run at once each have a connection of their own.
  ASSERT_EQ(Tool({"--ini", Settings(), "--name", "Ftp", "--left", Host("left"), "--right", url,
                  "--password-file", Host("password.txt"), "--copiers", "3"})
                .first,
            kExitSuccess);

  const RunOutcome run = RunStoredProfile("Ftp");
  EXPECT_EQ(run.exitCode, kExitSuccess) << run.log;
  EXPECT_EQ(ReadText(server.Root() + "/backup/a.txt"), "alpha") << run.log;
  EXPECT_EQ(ReadText(server.Root() + "/backup/sub/b.txt"), "beta") << run.log;
  // The server keeps the name as this system writes it.
  EXPECT_EQ(ReadText(server.Root() + "/backup/sub/café ü.txt"), "accents") << run.log;
  EXPECT_EQ(run.log.find(password), std::string::npos) << run.log;
  EXPECT_EQ(ReadText(Host("Ftp.out")).find(password), std::string::npos);
  const RunOutcome second = RunStoredProfile("Ftp");
  EXPECT_NE(second.log.find("Short Results: Nothing to be done"), std::string::npos)
      << second.log << "\nafter the first run:\n"
      << run.log;
}

// A profile stored with an sftp:// right side and a key pair refuses a server whose host key
// is not known, and says how to accept it; once the key is known it copies one way (names in
// UTF-8) and then finds nothing to do, and stored anew as two-way it brings the server's new
// file here.
TEST_F(ProgramTest, AProfileSyncsWithAnSftpServerOnceItsHostKeyIsKnown) {
  scratch_.Folder().WriteFile("left/grüße.txt", "umlauts");
  test_support::SshServer server;
  std::filesystem::create_directory(server.Root() + "/backup");
  const std::string url =
      "sftp://" + server.User() + "@127.0.0.1:" + std::to_string(server.Port()) + "/backup";
  const auto store = [&](const std::vector<std::string>& more) {
    std::vector<std::string> arguments{
        "--ini",      Settings(), "--name", "Sftp",  "--left",
        Host("left"), "--right",  url,      "--key", server.ClientKey().privateKey,
        "--replace"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return Tool(arguments);
  };
  ASSERT_EQ(store({}).first, kExitSuccess);
  const RunOutcome refused = RunStoredProfile("Sftp");
  EXPECT_EQ(refused.exitCode, kExitRunFailed);
  EXPECT_NE(refused.log.find("is not known"), std::string::npos) << refused.log;
  EXPECT_NE(refused.log.find(server.KnownHostsLine().substr(0, 60)), std::string::npos)
      << refused.log;

  scratch_.Folder().WriteFile("known_hosts", server.KnownHostsLine());
  UseSettingsFile([&] { base::WriteSetting("SFTPKnownHostsFile", Host("known_hosts"), "Main"); });
  const RunOutcome run = RunStoredProfile("Sftp");
  EXPECT_EQ(run.exitCode, kExitSuccess) << run.log;
  EXPECT_EQ(ReadText(server.Root() + "/backup/a.txt"), "alpha") << run.log;
  EXPECT_EQ(ReadText(server.Root() + "/backup/sub/b.txt"), "beta") << run.log;
  // The server keeps names in UTF-8, as the file systems of SSH servers do.
  EXPECT_EQ(ReadText(server.Root() + "/backup/grüße.txt"), "umlauts") << run.log;
  const RunOutcome second = RunStoredProfile("Sftp");
  EXPECT_NE(second.log.find("Short Results: Nothing to be done"), std::string::npos) << second.log;

  ASSERT_EQ(store({"--two-way"}).first, kExitSuccess);
  std::ofstream(server.Root() + "/backup/c.txt") << "gamma";
  const RunOutcome twoWay = RunStoredProfile("Sftp");
  EXPECT_EQ(twoWay.exitCode, kExitSuccess) << twoWay.log;
  EXPECT_EQ(ReadText(Host("left/c.txt")), "gamma") << twoWay.log;
  const RunOutcome last = RunStoredProfile("Sftp");
  EXPECT_NE(last.log.find("Short Results: Nothing to be done"), std::string::npos) << last.log;
}

// A profile stored with a WebDAV server as its right side synchronises both ways through the
// real program and then finds nothing to do; the password shows in none of the program's
// texts.
TEST_F(ProgramTest, AProfileSyncsWithAWebDavServerBothWays) {
  test_support::WebDavServer server(test_support::WebDavServerKind::kNginx);
  std::filesystem::create_directory(server.Root() + "/backup");
  std::ofstream(server.Root() + "/backup/c.txt") << "gamma";
  const std::string& password = server.Options().password;
  scratch_.Folder().WriteFile("password.txt", password + "\n");
  const std::string url = "webdav://" + server.Options().user +
                          "@127.0.0.1:" + std::to_string(server.Port()) + "/dav/backup";
  ASSERT_EQ(Tool({"--ini", Settings(), "--name", "Dav", "--left", Host("left"), "--right", url,
                  "--two-way", "--password-file", Host("password.txt")})
                .first,
            kExitSuccess);
  EXPECT_EQ(Stored("Dav")->RightFtp.TransportMethod, 4);
  // Files older than their upload, as a backup's files are.
  for (const char* name : {"left/a.txt", "left/sub/b.txt"}) {
    std::filesystem::last_write_time(
        Host(name), std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  }

  const RunOutcome run = RunStoredProfile("Dav");
  EXPECT_EQ(run.exitCode, kExitSuccess) << run.log;
  EXPECT_EQ(ReadText(server.Root() + "/backup/a.txt"), "alpha") << run.log;
  EXPECT_EQ(ReadText(server.Root() + "/backup/sub/b.txt"), "beta") << run.log;
  EXPECT_EQ(ReadText(Host("left/c.txt")), "gamma") << run.log;
  EXPECT_EQ(run.log.find(password), std::string::npos) << run.log;
  EXPECT_EQ(ReadText(Host("Dav.out")).find(password), std::string::npos);
  // nginx dates an upload by its arrival: a file whose local time differs from it by more
  // than the tolerance comes back once, with the server's time.
  EXPECT_EQ(RunStoredProfile("Dav").exitCode, kExitSuccess);
  const RunOutcome third = RunStoredProfile("Dav");
  EXPECT_NE(third.log.find("Short Results: Nothing to be done"), std::string::npos) << third.log;
}

// A profile stored with an S3 bucket as its right side makes the missing bucket, synchronises
// both ways through the real program and then finds nothing to do.
TEST_F(ProgramTest, AProfileSyncsWithAnS3BucketBothWays) {
  test_support::S3Server server;
  UseSettingsFile([&] {
    base::WriteSetting("S3ServiceHost", server.ServiceHost(), "Main");
    base::WriteSetting("S3ServiceAddress", "127.0.0.1", "Main");
  });
  scratch_.Folder().WriteFile("password.txt", std::string(server.kSecret) + "\n");
  ASSERT_EQ(Tool({"--ini", Settings(), "--name", "Bucket", "--left", Host("left"), "--right",
                  std::string("s3://") + server.kKeyId + "@pendrel-runs/backup", "--two-way",
                  "--password-file", Host("password.txt")})
                .first,
            kExitSuccess);
  EXPECT_EQ(Stored("Bucket")->RightFtp.TransportMethod, 6);
  const auto object = [&](const std::string& key) {
    return ReadText(server.Folder() + "/data/pendrel-runs/backup/" + key + "._S3rver_object");
  };

  const RunOutcome run = RunStoredProfile("Bucket");
  EXPECT_EQ(run.exitCode, kExitSuccess) << run.log;
  EXPECT_EQ(object("a.txt"), "alpha") << run.log;
  EXPECT_EQ(object("sub/b.txt"), "beta") << run.log;
  EXPECT_EQ(run.log.find(server.kSecret), std::string::npos) << "the secret key in the log";
  EXPECT_EQ(ReadText(Host("Bucket.out")).find(server.kSecret), std::string::npos);

  transports::TS3Storage storage(server.kKeyId, server.kSecret);
  storage.S3ServiceHost = server.ServiceHost();
  storage.Resolve = server.Resolve({"pendrel-runs"});
  base::TMemoryStream gamma(std::string("gamma"));
  storage.PutObject("pendrel-runs", "backup/c.txt", false, false, true, gamma);
  std::filesystem::remove(Host("left/a.txt"));
  const RunOutcome deletion = RunStoredProfile("Bucket");
  EXPECT_EQ(deletion.exitCode, kExitSuccess) << deletion.log;
  EXPECT_EQ(ReadText(Host("left/c.txt")), "gamma") << deletion.log;
  EXPECT_FALSE(
      std::filesystem::exists(server.Folder() + "/data/pendrel-runs/backup/a.txt._S3rver_object"));
  const RunOutcome last = RunStoredProfile("Bucket");
  EXPECT_NE(last.log.find("Short Results: Nothing to be done"), std::string::npos) << last.log;
}

// A web site mirrored into a local folder through the real program: the files its pages
// link to arrive; the second run reads the pages again but fetches no file; nothing is
// uploaded to the site.
TEST_F(ProgramTest, AWebSiteIsMirroredIntoAFolder) {
  test_support::WebSiteServer server;
  std::filesystem::create_directories(server.Root() + "/site/sub");
  std::ofstream(server.Root() + "/site/a.txt") << "alpha";
  std::ofstream(server.Root() + "/site/sub/b.txt") << "beta";
  std::ofstream(server.Root() + "/site/sub/page.html")
      << "<html><body><a href=\"../a.txt\">up</a> <img src=\"c.txt\"></body></html>";
  std::ofstream(server.Root() + "/site/sub/c.txt") << "gamma";
  const std::string url = server.Url("/site");
  ASSERT_EQ(
      Tool({"--ini", Settings(), "--name", "Web", "--left", url, "--right", Host("mirror")}).first,
      kExitSuccess);
  EXPECT_EQ(Stored("Web")->LeftFtp.TransportMethod, 7);

  const RunOutcome run = RunStoredProfile("Web");
  EXPECT_EQ(run.exitCode, kExitSuccess) << run.log;
  EXPECT_EQ(ReadText(Host("mirror/a.txt")), "alpha") << run.log;
  EXPECT_EQ(ReadText(Host("mirror/sub/b.txt")), "beta") << run.log;
  EXPECT_EQ(ReadText(Host("mirror/sub/c.txt")), "gamma") << run.log;
  EXPECT_TRUE(std::filesystem::exists(Host("mirror/sub/page.html"))) << run.log;

  const RunOutcome second = RunStoredProfile("Web");
  EXPECT_EQ(second.exitCode, kExitSuccess) << second.log;
  EXPECT_NE(second.log.find("Short Results: Nothing to be done"), std::string::npos) << second.log;
  // Each file was fetched once, by the first run. (nginx logs a request once it has answered
  // it: the log is read again for a while until the first run's three are there.)
  std::vector<std::string> fetched;
  for (int attempt = 0; attempt < 40 && fetched.size() < 3; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    fetched.clear();
    for (const std::string& request : server.Requests()) {
      if (request.starts_with("GET") && request.find(".txt") != std::string::npos) {
        fetched.push_back(request);
      }
    }
  }
  EXPECT_EQ(fetched.size(), 3u) << ::testing::PrintToString(fetched);

  // Both ways, a new local file cannot go to the site: the run says so and fails.
  ASSERT_EQ(Tool({"--ini", Settings(), "--name", "Web", "--left", url, "--right", Host("mirror"),
                  "--two-way", "--replace"})
                .first,
            kExitSuccess);
  std::ofstream(Host("mirror/new.txt")) << "local";
  const RunOutcome upload = RunStoredProfile("Web");
  EXPECT_EQ(upload.exitCode, kExitRunFailed) << upload.log;
  EXPECT_NE(upload.log.find("Forbidden: HTTP Put not supported."), std::string::npos) << upload.log;
  EXPECT_FALSE(std::filesystem::exists(server.Root() + "/site/new.txt"));
}

// A server side stores the encrypted form too, and gives the files back as they were.
TEST_F(ProgramTest, EncryptedCopiesGoToAnFtpServerAndComeBack) {
  test_support::FtpServer server(test_support::FtpServerKind::kPyftpdlib);
  std::filesystem::create_directory(server.Root() + "/backup");
  scratch_.Folder().WriteFile("password.txt", server.Options().password + "\n");
  scratch_.Folder().WriteFile("pass.txt", "triple secret\n");
  const std::string url = "ftp://" + server.Options().user +
                          "@127.0.0.1:" + std::to_string(server.Port()) +
                          server.RemotePath("backup");
  const std::vector<std::string> logOn = {"--password-file", Host("password.txt")};
  StoreEncryptingProfile("Up", "left", url, "CopyLeftToRight=yes", 1, "pass.txt", logOn);
  StoreEncryptingProfile("Down", "restored", url, "CopyRightToLeft=yes", 1, "pass.txt", logOn);

  const RunOutcome up = RunStoredProfile("Up");
  EXPECT_EQ(up.exitCode, kExitSuccess) << up.log;
  EXPECT_EQ(ReadText(server.Root() + "/backup/a.txt.s5.1crypt").size(), 8u) << up.log;
  EXPECT_EQ(ReadText(server.Root() + "/backup/sub/b.txt.s4.1crypt").size(), 8u);
  const RunOutcome again = RunStoredProfile("Up");
  EXPECT_NE(again.log.find("Short Results: Nothing to be done"), std::string::npos) << again.log;
  const RunOutcome down = RunStoredProfile("Down");
  EXPECT_EQ(down.exitCode, kExitSuccess) << down.log;
  EXPECT_EQ(ReadText(Host("restored/a.txt")), "alpha") << down.log;
  EXPECT_EQ(ReadText(Host("restored/sub/b.txt")), "beta");
  EXPECT_EQ(up.log.find("triple secret"), std::string::npos);
}

// Waits until a file of that name is made in the folder; false after the limit.
bool WaitForNewFile(int inotify, const std::string& name, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  alignas(inotify_event) char buffer[4096];
  while (std::chrono::steady_clock::now() < end) {
    pollfd ready{inotify, POLLIN, 0};
    if (::poll(&ready, 1, 100) <= 0) continue;
    const ssize_t length = ::read(inotify, buffer, sizeof buffer);
    for (ssize_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->len > 0 && name == event->name) return true;
      at += ssize_t(sizeof(inotify_event) + event->len);
    }
  }
  return false;
}

// A run killed while it overwrites a file leaves its temporary copy; the next run of the
// profile removes it, and only it: a file that merely looks alike stays.
TEST_F(ProgramTest, TheNextRunRemovesTheTemporaryCopyOfAKilledRun) {
  scratch_.Folder().WriteFile("left/big", std::string(32 << 20, 'n'));
  scratch_.Folder().WriteFile("right/big", "old");
  std::filesystem::last_write_time(
      Host("right/big"),
      std::filesystem::last_write_time(Host("left/big")) - std::chrono::hours(1));
  scratch_.Folder().WriteFile("right/notes.$$$", "the user's own");
  StoreDueProfile("Big");
  const RunLogs logs(Host("logs"));
  const auto runArguments =
      std::vector<std::string>{"/INI=" + Settings(), "/LOGPATH=" + logs.Folder(), "/RUN=Big"};
  const int inotify = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(::inotify_add_watch(inotify, Host("right").c_str(), IN_CREATE), 0);
  {
    ProgramProcess killed(runArguments, Host("killed.out"));
    const bool overwriting = WaitForNewFile(inotify, "big.$$$", 20s);
    killed.Signal(SIGKILL);
    EXPECT_EQ(killed.WaitForExit(20s), -1);
    ::close(inotify);
    ASSERT_TRUE(overwriting) << ReadText(Host("killed.out"));
  }
  ASSERT_TRUE(std::filesystem::exists(Host("right/big.$$$")));
  const RunLogs nextLogs(Host("next-logs"));

  ProgramProcess next({"/INI=" + Settings(), "/LOGPATH=" + nextLogs.Folder(), "/RUN=Big"},
                      Host("next.out"));
  EXPECT_EQ(next.WaitForExit(60s), kExitSuccess) << ReadText(Host("next.out"));
  EXPECT_EQ(std::filesystem::file_size(Host("right/big")), size_t(32 << 20));
  std::vector<std::string> right;
  for (const auto& item : std::filesystem::directory_iterator(Host("right")))
    right.push_back(item.path().filename().string());
  std::sort(right.begin(), right.end());
  EXPECT_EQ(right, (std::vector<std::string>{"a.txt", "big", "notes.$$$", "sub"}));
  EXPECT_NE(nextLogs.Text().find("Removed the temporary copy an earlier run left: "),
            std::string::npos)
      << nextLogs.Text();
}

// A run killed while it zips or stores a file leaves no ZIP file under its stored name, or a
// whole one; the next run stores it whole.
TEST_F(ProgramTest, AKilledZippingRunLeavesNoTornZipFile) {
  std::mt19937 random(53);
  std::string content(8 << 20, '\0');
  for (char& byte : content) byte = char(random());
  scratch_.Folder().WriteFile("left/big.bin", content);
  StoreProfile("Zip", [](profile::tSyncProfileBase& p) { p.ZipCompression = true; });
  const std::string stored = Host("right/big.bin.s" + std::to_string(content.size()) + ".zip");
  const auto storedWhole = [&] {
    platform::zip::ZipReader reader(win::WindowsFormOf(win::Utf8ToWide(stored)), "");
    const std::string out = Host("entry.out");
    std::filesystem::remove(out);
    reader.ExtractEntry(0, win::WindowsFormOf(win::Utf8ToWide(out)));
    return ReadText(out) == content;
  };
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::filesystem::remove(stored);
    {
      ProgramProcess killed({"/INI=" + Settings(), "/LOGPATH=" + Host("logs/killed"), "/RUN=Zip"},
                            Host("killed.out"));
      std::this_thread::sleep_for(std::chrono::milliseconds(200 + random() % 1500));
      killed.Signal(SIGKILL);
      killed.WaitForExit(10s);
    }
    if (std::filesystem::exists(stored)) {
      EXPECT_TRUE(storedWhole());
    }
  }
  const RunOutcome next = RunStoredProfile("Zip");
  ASSERT_EQ(next.exitCode, kExitSuccess) << next.log;
  EXPECT_TRUE(storedWhole()) << next.log;
}

// --- Partial updating ------------------------------------------------------------------------

constexpr size_t kSlice = 200000;

// Content of `slices` slices whose slice k starts with the byte k + `seed`.
std::string SlicedContent(size_t slices, int seed) {
  std::string content(slices * kSlice, '.');
  for (size_t k = 0; k < slices; ++k) content[k * kSlice] = char('A' + (k + size_t(seed)) % 26);
  return content;
}

// Bytes this process and the children it waited for sent to the disk.
long long WriteBytesSoFar() {
  std::smatch found;
  const std::string io = ReadText("/proc/self/io");
  return std::regex_search(io, found, std::regex(R"(\nwrite_bytes: (\d+))")) ? std::stoll(found[1])
                                                                             : -1;
}

ino_t InodeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// A one-way profile with the database and partial updating, and a file it has copied once.
class PartialUpdateProgramTest : public ProgramTest {
 protected:
  void StorePartialProfile(double speedLimit = 0) {
    StoreProfile("Part", [&](profile::tSyncProfileBase& p) {
      p.UseQuellin = true;
      p.PartialFileUpdating = true;
      p.ObeySpeedLimit = speedLimit > 0;
      p.SpeedLimit = speedLimit;
    });
  }

  // What the program writes before it does anything: nothing, but a sanitizer's runtime
  // may write a file of its own at every start.
  long long StartUpWriteBytes() {
    const long long before = WriteBytesSoFar();
    ProgramProcess help({"--help"}, Host("help.out"));
    EXPECT_EQ(help.WaitForExit(30s), kExitSuccess);
    return WriteBytesSoFar() - before;
  }

  // The source gets `content`, newer than the destination.
  void ChangeSource(const std::string& content) {
    const auto before = std::filesystem::last_write_time(Host("left/big.bin"));
    scratch_.Folder().WriteFile("left/big.bin", content);
    std::filesystem::last_write_time(Host("left/big.bin"), before + std::chrono::seconds(10));
  }
};

TEST_F(PartialUpdateProgramTest, OnlyTheChangedPageIsWrittenAndTheDestinationIsUpdated) {
  const std::string old = SlicedContent(20, 0);
  std::string changed = old;
  changed[7 * kSlice + 4096] = '#';
  scratch_.Folder().WriteFile("left/big.bin", old);
  StorePartialProfile();
  ASSERT_EQ(RunStoredProfile("Part").exitCode, kExitSuccess);
  ChangeSource(changed);
  const ino_t inode = InodeOf(Host("right/big.bin"));

  const long long before = WriteBytesSoFar();
  const RunOutcome update = RunStoredProfile("Part");
  const long long written = WriteBytesSoFar() - before - StartUpWriteBytes();

  ASSERT_EQ(update.exitCode, kExitSuccess) << update.log;
  EXPECT_TRUE(ReadText(Host("right/big.bin")) == changed);
  EXPECT_NE(update.log.find("Transfer amount saved due to partial file updating"),
            std::string::npos)
      << update.log;
  // The changed page, its old bytes in the journal, the database and the log: less than one
  // slice of the 4 MB file.
  ASSERT_GE(before, 0) << "no I/O accounting";
  EXPECT_LT(written, (long long)kSlice) << update.log;
  const bool sharesBlocks = [&] {
    scratch_.Folder().WriteFile("probe", "x");
    return win::ReflinkFileW(win::WindowsPathOf(Host("probe")),
                             win::WindowsPathOf(Host("probe.clone")));
  }();
  if (!sharesBlocks) {
    EXPECT_EQ(InodeOf(Host("right/big.bin")), inode) << "updated in place";
  }
  EXPECT_FALSE(std::filesystem::exists(Host("right/big.bin.$vrldundo$")));
}

// An edit the time tolerance hides leaves the sides different and drops the slice checksums
// (they would not describe the edited side), so the next change is copied whole; that copy
// records the file with new checksums, and the change after it is a partial update again.
TEST_F(PartialUpdateProgramTest, AWholeCopyAfterAHiddenEditRestoresPartialUpdating) {
  std::string content = SlicedContent(20, 0);
  scratch_.Folder().WriteFile("left/big.bin", content);
  StoreProfile("Part", [](profile::tSyncProfileBase& p) {
    MakeTwoWay(p);
    p.PartialFileUpdating = true;
  });
  ASSERT_EQ(RunStoredProfile("Part").exitCode, kExitSuccess);
  const auto learned = std::filesystem::last_write_time(Host("left/big.bin"));
  const auto edit = [&](size_t slice, std::chrono::seconds later) {
    content[slice * kSlice + 4096] = '#';
    scratch_.Folder().WriteFile("left/big.bin", content);
    std::filesystem::last_write_time(Host("left/big.bin"), learned + later);
    return RunStoredProfile("Part");
  };
  const std::regex nothingSaved("Transfer amount saved due to partial file updating: 0\\.0 kB");

  const RunOutcome hidden = edit(3, std::chrono::seconds(1));
  ASSERT_EQ(hidden.exitCode, kExitSuccess) << hidden.log;
  EXPECT_NE(hidden.log.find("Nothing to be done"), std::string::npos) << hidden.log;
  const RunOutcome whole = edit(9, std::chrono::seconds(10));
  ASSERT_EQ(whole.exitCode, kExitSuccess) << whole.log;
  EXPECT_TRUE(std::regex_search(whole.log, nothingSaved)) << whole.log;
  const RunOutcome partial = edit(15, std::chrono::seconds(20));
  ASSERT_EQ(partial.exitCode, kExitSuccess) << partial.log;
  EXPECT_EQ(partial.log.find("Not using partial file updating"), std::string::npos) << partial.log;
  EXPECT_FALSE(std::regex_search(partial.log, nothingSaved)) << partial.log;
  EXPECT_TRUE(ReadText(Host("right/big.bin")) == content);
}

// --- Listing and checksum requests answered by a second instance beside the right side ---

// Bytes this process and the children it waited for read through read calls.
long long ReadCharsSoFar() {
  std::smatch found;
  const std::string io = ReadText("/proc/self/io");
  return std::regex_search(io, found, std::regex(R"((^|\n)rchar: (\d+))")) ? std::stoll(found[2])
                                                                           : -1;
}

TEST_F(ProgramTest, ASideIsListedFromTheListingASecondInstanceAnswers) {
  scratch_.Folder().WriteFile("right/only-right.txt", "stays");
  StoreProfile("Listed", [](profile::tSyncProfileBase& p) { p.RightListingRemote = true; });
  std::optional<RemoteService> service(std::in_place, Host("right"), Host("service.out"));
  const RunOutcome run = RunStoredProfile("Listed");
  const std::string answered = service->Output();
  service.reset();

  ASSERT_EQ(run.exitCode, kExitSuccess) << run.log;
  EXPECT_NE(run.log.find("Sending remote listing request to"), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("Remote listing file copied successfully."), std::string::npos) << run.log;
  EXPECT_NE(answered.find("Answered the listing request"), std::string::npos) << answered;
  ExpectSampleFilesCopied(run.log);
  EXPECT_EQ(ReadText(Host("right/only-right.txt")), "stays");
  EXPECT_TRUE(ExchangeFilesIn(Host("right")).empty());
}

// A hostile answer (here a name that climbs out of the side) fails the side; the run takes no
// action from it: nothing is copied to it and nothing deleted from it.
TEST_F(ProgramTest, ADamagedListingFailsTheSideAndNothingIsDoneFromIt) {
  scratch_.Folder().WriteFile("right/only-right.txt", "stays");
  StoreProfile("Listed", [](profile::tSyncProfileBase& p) {
    p.RightListingRemote = true;
    p.ExactMirror = p.AllowDeletions = true;
  });
  std::atomic<bool> ended{false};
  std::thread answerer([&] {
    const std::string prefix = "VRLD.listingrequest.$$$.";
    for (int step = 0; step < 1200 && !ended; ++step) {
      for (const std::string& name : ExchangeFilesIn(Host("right"))) {
        if (!name.starts_with(prefix) || name.ends_with(".new")) continue;
        const std::string listing = "VRLD.listing.$$$." + name.substr(prefix.size());
        scratch_.Folder().WriteFile("right/" + listing + ".tmp",
                                    "VRLDLS1.3\r\n\"DIR\":\r\n..\\..\\x\r\n"
                                    "A:00000020S:0000000000000001M:01D9A00089ABCDEF\r\n:::END\r\n");
        std::filesystem::rename(Host("right/" + listing + ".tmp"), Host("right/" + listing));
        return;
      }
      std::this_thread::sleep_for(50ms);
    }
  });
  const RunOutcome run = RunStoredProfile("Listed");
  ended = true;
  answerer.join();

  EXPECT_EQ(run.exitCode, kExitRunFailed) << run.log;
  EXPECT_NE(run.log.find("Right side: The remote listing is damaged: an item name is not a plain "
                         "name (line 3); the side was not listed and nothing was done from it."),
            std::string::npos)
      << run.log;
  EXPECT_FALSE(std::filesystem::exists(Host("right/a.txt")));
  EXPECT_EQ(ReadText(Host("right/only-right.txt")), "stays");
  EXPECT_FALSE(std::filesystem::exists(Host("x")));
  EXPECT_TRUE(ExchangeFilesIn(Host("right")).empty());
}

// Requests are answered for the served folders only: a path that climbs or passes through a
// link out of the folder is refused, and a listing asked for another folder is an access error.
TEST_F(ProgramTest, TheAnsweringInstanceAnswersForItsFoldersOnly) {
  scratch_.Folder().WriteFile("outside/secret.bin", "not to be read");
  scratch_.Folder().WriteFile("right/mine.bin", "to be read");
  std::filesystem::create_directory_symlink(Host("outside"), Host("right/linked"));
  scratch_.Folder().WriteFile("right/VRLD.checksumrequest.$$$",
                              "..\\outside\\secret.bin\r\nlinked\\secret.bin\r\nmine.bin");
  scratch_.Folder().WriteFile("right/VRLD.listingrequest.$$$.17.$$$",
                              "BASEPATH:" + win::WideToUtf8(win::WindowsPathOf(Host("outside"))) +
                                  "\r\nVRLD.listingrequest.$$$.end\r\n");
  std::ostringstream out;

  EXPECT_EQ(AnswerPendingRequests({win::WindowsPathOf(Host("right"))}, out), 2);

  EXPECT_EQ(ReadText(Host("right/mine.bin.VRLD.md5.$$$")).size(), 16u);
  EXPECT_FALSE(std::filesystem::exists(Host("outside/secret.bin.VRLD.md5.$$$")));
  EXPECT_FALSE(std::filesystem::exists(Host("secret.bin.VRLD.md5.$$$")));
  const std::string said = out.str();
  EXPECT_NE(said.find("Refused the checksum request for a path outside the folder: "
                      "..\\outside\\secret.bin"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("outside the folder: linked\\secret.bin"), std::string::npos) << said;
  EXPECT_EQ(ReadText(Host("right/VRLD.listing.$$$.17.$$$")),
            "VRLDLS1.3\r\n\"DIR\":\r\n\"ERR\":5\r\n:::END\r\n");
  EXPECT_FALSE(std::filesystem::exists(Host("right/VRLD.checksumrequest.$$$")));
  EXPECT_FALSE(std::filesystem::exists(Host("right/VRLD.listingrequest.$$$.17.$$$")));
}

// A 4 MB file whose source (left) changed in one slice and whose destination (right) is
// larger than a slice on either side.
class RemoteChecksumsTest : public PartialUpdateProgramTest {
 protected:
  void SetUp() override {
    scratch_.Folder().WriteFile("right/big.bin", old_);
    changed_[7 * kSlice + 4096] = '#';
    scratch_.Folder().WriteFile("left/big.bin", changed_);
    std::filesystem::last_write_time(
        Host("left/big.bin"),
        std::filesystem::last_write_time(Host("right/big.bin")) + std::chrono::seconds(10));
    StoreProfile("Remote", [](profile::tSyncProfileBase& p) {
      p.PartialFileUpdating = true;
      p.RemoteChecksums = true;
    });
  }

  const std::string old_ = SlicedContent(20, 0);
  std::string changed_ = old_;
};

TEST_F(RemoteChecksumsTest, ASecondInstanceBesideTheRightSideSparesReadingTheDestination) {
  std::optional<RemoteService> service(std::in_place, Host("right"), Host("service.out"));
  const long long before = ReadCharsSoFar();
  const RunOutcome update = RunStoredProfile("Remote");
  const long long read = ReadCharsSoFar() - before;
  const std::string answered = service->Output();
  service.reset();

  ASSERT_EQ(update.exitCode, kExitSuccess) << update.log;
  EXPECT_TRUE(ReadText(Host("right/big.bin")) == changed_);
  EXPECT_NE(update.log.find("Transfer amount saved due to partial file updating"),
            std::string::npos)
      << update.log;
  EXPECT_EQ(update.log.find("Not using partial file updating for big.bin"), std::string::npos)
      << update.log;
  EXPECT_NE(update.log.find("Read checksum file successfully"), std::string::npos) << update.log;
  EXPECT_NE(answered.find("Answered the checksum request"), std::string::npos) << answered;
  // The source once and the changed slice of the destination; reading the destination for
  // its checksums would double it.
  ASSERT_GE(before, 0) << "no I/O accounting";
  EXPECT_LT(read, (long long)(old_.size() * 3 / 2)) << read << " bytes read\n" << update.log;
  EXPECT_TRUE(ExchangeFilesIn(Host("right")).empty());
}

// A name the request cannot spell in the system code page is not asked for, and so not
// waited for: its checksums come from the file itself at once.
TEST_F(RemoteChecksumsTest, AFileTheRequestCannotNameIsNotWaitedFor) {
  std::filesystem::rename(Host("right/big.bin"), Host("right/\u4E2D.bin"));
  std::filesystem::rename(Host("left/big.bin"), Host("left/\u4E2D.bin"));
  std::optional<RemoteService> service(std::in_place, Host("right"), Host("service.out"));
  const RunOutcome update = RunStoredProfile("Remote");
  service.reset();

  ASSERT_EQ(update.exitCode, kExitSuccess) << update.log;
  EXPECT_TRUE(ReadText(Host("right/\u4E2D.bin")) == changed_);
  EXPECT_NE(update.log.find("No remote checksums were asked for"), std::string::npos) << update.log;
  EXPECT_NE(update.log.find("Transfer amount saved due to partial file updating"),
            std::string::npos)
      << update.log;
}

TEST_F(RemoteChecksumsTest, ADamagedChecksumReplyIsPassedOverForTheFileItself) {
  scratch_.Folder().WriteFile("right/big.bin.VRLD.md5.$$$", "not 16 bytes a slice");
  const RunOutcome update = RunStoredProfile("Remote");

  ASSERT_EQ(update.exitCode, kExitSuccess) << update.log;
  EXPECT_TRUE(ReadText(Host("right/big.bin")) == changed_);
  EXPECT_NE(update.log.find("Checksum file is not valid: "), std::string::npos) << update.log;
  EXPECT_NE(update.log.find("holds 20 bytes, not 320"), std::string::npos) << update.log;
  EXPECT_NE(update.log.find("were computed from the file itself"), std::string::npos) << update.log;
  EXPECT_NE(update.log.find("Transfer amount saved due to partial file updating"),
            std::string::npos)
      << update.log;
  EXPECT_FALSE(std::filesystem::exists(Host("right/big.bin.VRLD.md5.$$$")));
}

// A run killed at any moment of a partial update leaves the destination old or new, or
// with a journal that the next run's listing rolls back to the old content before it looks
// at the file; never a mixture. The kill moments come from a seeded random sequence; each
// seed's rounds are a test of their own, so that they run in parallel.
class PartialUpdateKillTest : public PartialUpdateProgramTest,
                              public ::testing::WithParamInterface<unsigned> {};

TEST_P(PartialUpdateKillTest, AKilledUpdateLeavesTheOldOrTheNewFileNeverAMixture) {
  const std::string first = SlicedContent(10, 0);
  // Every other slice differs: the update writes some slices and passes over others.
  std::string second = first;
  for (size_t k = 0; k < 10; k += 2) second[k * kSlice + 5] = '#';
  scratch_.Folder().WriteFile("left/big.bin", first);
  // About half a second per update.
  StorePartialProfile(4.0);
  StoreProfile("Check", [&](profile::tSyncProfileBase& p) {
    p.LeftPath = win::WindowsPathOf(Host("right"));
    p.RightPath = win::WindowsPathOf(Host("check"));
  });
  ASSERT_EQ(RunStoredProfile("Part").exitCode, kExitSuccess);
  std::mt19937 random(GetParam());
  int rolledBack = 0;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string source = ReadText(Host("left/big.bin"));
    if (ReadText(Host("right/big.bin")) == source) {
      // The last update was complete: a run records it (the kill may have come before the
      // database was saved), and the source changes again.
      ASSERT_EQ(RunStoredProfile("Part").exitCode, kExitSuccess);
      ChangeSource(source == first ? second : first);
    }
    const std::string old = ReadText(Host("right/big.bin"));
    const std::string now = ReadText(Host("left/big.bin"));
    const int inotify = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(::inotify_add_watch(inotify, Host("right").c_str(), IN_CREATE), 0);
    {
      ProgramProcess killed({"/INI=" + Settings(), "/LOGPATH=" + Host("logs/killed"), "/RUN=Part"},
                            Host("killed.out"));
      // Until the update begins, or the run ends without one (a whole copy).
      for (int step = 0; step < 200; ++step) {
        if (WaitForNewFile(inotify, "big.bin.$vrldundo$", 50ms) || killed.WaitForExit(0ms) >= 0)
          break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 450));
      killed.Signal(SIGKILL);
      killed.WaitForExit(10s);
    }
    ::close(inotify);
    const bool journalLeft = std::filesystem::exists(Host("right/big.bin.$vrldundo$"));
    if (!journalLeft) {
      const std::string whole = ReadText(Host("right/big.bin"));
      EXPECT_TRUE(whole == old || whole == now) << "without a journal the file is whole";
    }
    // Every third round a run of another profile that reads the folder rolls the file back
    // in its listing; the other rounds use the same roll-back directly, which is quicker.
    if (round % 3 == 0) {
      const RunOutcome check = RunStoredProfile("Check");
      ASSERT_EQ(check.exitCode, kExitSuccess) << check.log;
      EXPECT_EQ(check.log.find("Restored the old content of ") != std::string::npos, journalLeft)
          << check.log;
      EXPECT_TRUE(ReadText(Host("check/big.bin")) == ReadText(Host("right/big.bin")));
    } else {
      win::DWORD error = 0;
      base::RollBackInterruptedUpdate(win::WindowsPathOf(Host("right/big.bin")), error);
      EXPECT_EQ(error, 0u);
    }
    const std::string after = ReadText(Host("right/big.bin"));
    EXPECT_TRUE(after == old || after == now);
    if (journalLeft && after == old) ++rolledBack;
    EXPECT_FALSE(std::filesystem::exists(Host("right/big.bin.$vrldundo$")));
  }
  EXPECT_GT(rolledBack, 0) << "no kill came during an update";
  // The profile goes on from whatever a kill left.
  const RunOutcome last = RunStoredProfile("Part");
  ASSERT_EQ(last.exitCode, kExitSuccess) << last.log;
  EXPECT_TRUE(ReadText(Host("right/big.bin")) == ReadText(Host("left/big.bin"))) << last.log;
}

INSTANTIATE_TEST_SUITE_P(Seeds, PartialUpdateKillTest, ::testing::Values(38u, 71u));

// Renames and moves on one side of a two-way profile, or on both at once: whatever the rename
// and move detection, the run leaves both sides equal, the database holds nothing as present
// that the sides do not hold, and the next run has nothing to do. A one-way profile with move
// detection moves the right's file where the left's went.
enum class TDetection { Renames, None, Moves };  // Moves: move detection besides renames

struct TMoveCase {
  const char* Name;
  TDetection Detection;
  // (from, to) below the scratch folder: "left/..." or "right/...".
  std::vector<std::pair<const char*, const char*>> Moves;
  // What the run after the moves says, as "Short Results: " + this.
  const char* Results;
  bool TwoWay = true;
};

std::ostream& operator<<(std::ostream& out, const TMoveCase& row) {
  return out << row.Name;
}

// Every file below a folder with its content, by relative path.
std::map<std::string, std::string> TreeOf(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    const std::string relative = std::filesystem::relative(item.path(), root).string();
    files[relative] = item.is_directory() ? "<folder>" : ReadText(item.path());
  }
  return files;
}

// The paths the profile's database holds as present on a side, as "a/b.txt".
std::vector<std::string> RecordedAsPresent(const std::string& databaseBase) {
  scan::tSyncSimpleMemDatabase database;
  std::vector<std::string> paths;
  if (!database.Open(win::WindowsPathOf(databaseBase), true)) return {"cannot open the database"};
  database.ForEachFileRecord([&](int, scan::TSyncDatabaseRecord& record) {
    bool present = false;
    for (int slot = 1; slot < scan::kVolumeSlotCount; ++slot)
      present = present || (record.Entry(slot).Flags & scan::kEntryPresent);
    std::string path = win::WideToUtf8(base::UnpackWideString(database.GetRecordPath(record)));
    std::replace(path.begin(), path.end(), '\\', '/');
    if (present) paths.push_back(path.starts_with('/') ? path.substr(1) : path);
    return true;
  });
  database.Close(false, 0);
  return paths;
}

class MoveTest : public ::testing::TestWithParam<TMoveCase> {
 protected:
  std::string Host(const std::string& relative) const { return scratch_.Folder() / relative; }

  void StoreProfile(const TMoveCase& row) {
    WithSettingsFile(Host("settings.ini"), [&] {
      profile::tSyncProfileBase p(u"Both");
      p.SetAdvancedDefaults();
      p.LeftPath = win::WindowsPathOf(Host("left"));
      p.RightPath = win::WindowsPathOf(Host("right"));
      p.CopyLeftToRight = true;
      if (row.TwoWay) MakeTwoWay(p);
      p.DetectRenames = row.Detection != TDetection::None;
      p.DetectMoves = row.Detection == TDetection::Moves;
      p.SaveToReg();
    });
  }

  // The run's short results line.
  std::string Run() {
    const std::string logs = Host("logs" + std::to_string(++runs_));
    std::filesystem::create_directories(logs);
    ProgramProcess program({"/INI=" + Host("settings.ini"), "/LOGPATH=" + logs, "/RUN=Both"},
                           Host("run.out"));
    EXPECT_EQ(program.WaitForExit(60s), kExitSuccess) << ReadText(Host("run.out"));
    const std::string log = RunLogs(logs).Text();
    const size_t start = log.find("Short Results: ");
    return start == std::string::npos ? "no results"
                                      : log.substr(start, log.find('\r', start) - start);
  }

  test_support::ScratchRegistry scratch_;
  int runs_ = 0;
};

TEST_P(MoveTest, BothSidesEndEqualAndTheNextRunHasNothingToDo) {
  const TMoveCase& row = GetParam();
  // Sizes differ, so each moved file has one partner only.
  std::string content;
  for (const char* file : {"a/f1.txt", "a/f2.txt", "a/sub/f3.txt", "b/g.txt", "top.txt"})
    scratch_.Folder().WriteFile(std::string("left/") + file, content += file);
  scratch_.Folder().MakeFolder("right");
  StoreProfile(row);
  ASSERT_EQ(Run(), "Short Results: 5 copied");

  for (const auto& [from, to] : row.Moves) {
    std::filesystem::create_directories(std::filesystem::path(Host(to)).parent_path());
    std::filesystem::rename(Host(from), Host(to));
  }
  EXPECT_EQ(Run(), std::string("Short Results: ") + row.Results);
  const auto left = TreeOf(Host("left"));
  EXPECT_EQ(left, TreeOf(Host("right")));
  // Nothing is booked as present that the sides do not hold.
  const std::string database = Host("config/Vorelda/Database/Both.syncdb");
  for (const std::string& path :
       row.TwoWay ? RecordedAsPresent(database) : std::vector<std::string>())
    EXPECT_TRUE(left.contains(path)) << path;
  EXPECT_EQ(Run(), "Short Results: Nothing to be done");
}

const TMoveCase kMoveCases[] = {
    {"FileRenamedOnTheLeft",
     TDetection::Renames,
     {{"left/a/f1.txt", "left/a/f1-renamed.txt"}},
     "0 copied, 1 renamed"},
    {"FileRenamedOnTheRight",
     TDetection::Renames,
     {{"right/a/f1.txt", "right/a/f1-renamed.txt"}},
     "0 copied, 1 renamed"},
    {"FileMovedIntoANewFolderOnTheLeft",
     TDetection::Renames,
     {{"left/a/f2.txt", "left/new/f2.txt"}},
     "0 copied, 1 renamed"},
    {"FileMovedIntoAnotherFolderOnTheRight",
     TDetection::Renames,
     {{"right/a/f2.txt", "right/b/f2.txt"}},
     "0 copied, 1 renamed"},
    {"FolderRenamedOnTheLeft", TDetection::Renames, {{"left/a", "left/a2"}}, "0 copied, 3 renamed"},
    {"FolderMovedIntoANewFolderOnTheRight",
     TDetection::Renames,
     {{"right/a", "right/new/a"}},
     "0 copied, 3 renamed"},
    {"RenamesAndMovesOnBothSides",
     TDetection::Renames,
     {{"left/top.txt", "left/top-renamed.txt"}, {"left/b", "left/new/b"}, {"right/a", "right/a2"}},
     "0 copied, 5 renamed"},
    {"FileRenamedWithoutDetection",
     TDetection::None,
     {{"left/a/f1.txt", "left/a/f1-renamed.txt"}},
     "1 copied, 1 deleted"},
    {"FolderRenamedWithoutDetection",
     TDetection::None,
     {{"right/a", "right/a2"}},
     "3 copied, 3 deleted"},
    {"FileMovedOnTheRightWithMoveDetection",
     TDetection::Moves,
     {{"right/a/f2.txt", "right/b/f2.txt"}},
     "0 copied, 1 moved"},
    {"RenamesAndMovesOnBothSidesWithMoveDetection",
     TDetection::Moves,
     {{"left/top.txt", "left/top-renamed.txt"}, {"left/b", "left/new/b"}, {"right/a", "right/a2"}},
     "0 copied, 4 moved, 1 renamed"},
    {"OneWayFileMovedIntoANewFolderOnTheLeftWithMoveDetection",
     TDetection::Moves,
     {{"left/a/f2.txt", "left/new/f2.txt"}},
     "0 copied, 1 moved",
     false},
};

INSTANTIATE_TEST_SUITE_P(RenamesAndMoves, MoveTest, ::testing::ValuesIn(kMoveCases),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace scheduler
