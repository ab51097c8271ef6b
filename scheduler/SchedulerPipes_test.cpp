// The real program's pipes, talked to as the foreground program talks to them: the last
// status on connecting, the schedule on enquiry, a stop that waits for the pass, a second
// scheduler on the secondary pipe, remote editing only with its password, and no word from
// another user.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>

#include "base/IniSafeText.h"
#include "base/PasswordScrambler.h"
#include "base/SettingsStore.h"
#include "platform/forms/Clock.h"
#include "platform/ipc/LocalPipes.h"
#include "platform/win/HostPath.h"
#include "platform/win/Text.h"
#include "profile/SyncProfileBase.h"
#include "scheduler/MultiCom.h"
#include "scheduler/PipeCommunication.h"
#include "scheduler/PipeMessages.h"
#include "scheduler/Program.h"
#include "testing/Environment.h"
#include "testing/Processes.h"

namespace scheduler {
namespace {

namespace win = platform::win;
using namespace std::chrono_literals;

constexpr TDateTime kMinute = 1.0 / 1440;
constexpr TDateTime kSecond = 1.0 / 86400;

// The foreground program's end of a pipe: length-framed messages over the socket.
class ForegroundEnd {
 public:
  ~ForegroundEnd() {
    if (fd_ >= 0) ::close(fd_);
  }

  // Connects, waiting up to 20 s for the pipe to be served.
  bool Connect(const std::string& path) {
    for (int step = 0; step < 200; ++step) {
      fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
      if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return true;
      ::close(fd_);
      fd_ = -1;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  bool Send(std::string_view message) const {
    const auto length = static_cast<std::uint32_t>(message.size());
    std::string frame(reinterpret_cast<const char*>(&length), 4);
    frame.append(message);
    return ::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(frame.size());
  }

  bool SendCommand(TSchedulerMsg code, const std::function<void(TPipeMessageRec&)>& fill = {}) {
    TPipeMessageRec record;
    record.SetByte(pipefield::Command, code);
    record.SetInt32(pipefield::SenderWindow, ::getpid());
    if (fill) fill(record);
    return Send(record.Bytes());
  }

  // The next message within the limit; nothing when none came or the pipe was closed.
  std::optional<std::string> Next(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!WholeMessageBuffered()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd entry{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&entry, 1, static_cast<int>(left.count())) <= 0)
        return std::nullopt;
      char chunk[65536];
      const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
      if (got <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
    std::uint32_t length = 0;
    std::memcpy(&length, buffer_.data(), 4);
    std::string message = buffer_.substr(4, length);
    buffer_.erase(0, 4 + length);
    return message;
  }

  // Reads until a status record of the code comes (then in Found()); the messages before it go
  // to `before`.
  bool WaitForStatus(TSchedulerStatus code, std::vector<std::string>* before = nullptr) {
    for (int count = 0; count < 500; ++count) {
      const auto message = Next(20s);
      if (!message) return false;
      if (IsStatus(*message, code)) return found_.Assign(*message);
      if (before) before->push_back(*message);
    }
    return false;
  }
  const TPipeMessageRec& Found() const { return found_; }

  static bool IsStatus(const std::string& message, TSchedulerStatus code) {
    TPipeMessageRec record;
    return record.Assign(message) && record.Byte(pipefield::Status) == code;
  }

 private:
  bool WholeMessageBuffered() const {
    if (buffer_.size() < 4) return false;
    std::uint32_t length = 0;
    std::memcpy(&length, buffer_.data(), 4);
    return buffer_.size() >= 4 + length;
  }

  int fd_ = -1;
  std::string buffer_;
  TPipeMessageRec found_;
};

class SchedulerPipesTest : public ::testing::Test {
 protected:
  SchedulerPipesTest() {
    scratch_.Folder().WriteFile("left/a.txt", "alpha");
    scratch_.Folder().MakeFolder("right");
  }

  std::string Host(const std::string& relative) const { return scratch_.Folder() / relative; }
  std::string Pipe(const char* name) const { return Host("run/" + std::string(name)); }

  // Runs `work` on the settings file of the test.
  void OnSettings(const std::function<void()>& work) const {
    const auto ini = std::make_shared<base::TKZIniFile>(win::WindowsPathOf(Host("settings.ini")));
    base::KZUseIni.store(ini);
    base::KZUseIniRead.store(ini);
    work();
    base::KZUseIni.store(nullptr);
    base::KZUseIniRead.store(nullptr);
  }

  // A profile that copies left to right every hour, by default next in an hour: it does not
  // run while the test talks to the scheduler unless asked to.
  void StoreHourlyProfile(const std::string& name, TDateTime dueIn = 60 * kMinute,
                          const std::string& right = "right") const {
    OnSettings([&] {
      profile::tSyncProfileBase p(win::Utf8ToWide(name));
      p.LeftPath = win::WindowsPathOf(Host("left"));
      p.RightPath = win::WindowsPathOf(Host(right));
      p.CopyLeftToRight = true;
      p.TimerOn = true;
      p.IntervalMinutes = 60;
      p.NextRun = platform::forms::RealClock().Now() + dueIn;
      p.SaveToReg();
    });
  }

  // The scheduler in timer mode, or as the service runs it.
  std::unique_ptr<test_support::ChildProcess> StartScheduler(const std::string& output,
                                                             bool asService = false) const {
    std::vector<std::string> command{PENDRELSYNC_EXE, "PENDRELSYNC_IDLE_START_SECONDS=0",
                                     "/INI=" + Host("settings.ini")};
    if (!asService) command.push_back("/TIMERASAPP");
    auto program = std::make_unique<test_support::ChildProcess>(command, Host(output));
    EXPECT_TRUE(program->Started());
    return program;
  }

  std::string Output(const std::string& name) const {
    return test_support::ReadWholeFile(Host(name));
  }

  // A scheduler whose passes have begun and a second one on the secondary pipe, each with a
  // foreground end connected.
  struct TwoSchedulers {
    std::unique_ptr<test_support::ChildProcess> first;
    std::unique_ptr<test_support::ChildProcess> second;
    ForegroundEnd toFirst;
    ForegroundEnd toSecond;
  };
  void StartTwoSchedulers(TwoSchedulers& two) {
    two.first = StartScheduler("first.out");
    ConnectToRunningScheduler(two.toFirst);
    two.second = StartScheduler("second.out");
    ASSERT_TRUE(two.toSecond.Connect(Pipe(kSecondaryPipeName)));
    ASSERT_TRUE(two.toSecond.Next(20s));
  }

  // The profile falls due only once the second scheduler has subscribed to the first one's
  // coordination socket, however long the programs take to start on a loaded machine.
  void MakeDueOnceSubscribed(ForegroundEnd& toFirst, const std::string& name) {
    for (int step = 0; step < 400; ++step) {
      if (Output("timer.log").find(" Sending Subscribe Command") != std::string::npos) break;
      std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(500ms);
    StoreHourlyProfile(name, 0);
    ASSERT_TRUE(toFirst.SendCommand(msgUpdateProfileList, [&](TPipeMessageRec& record) {
      record.SetText(pipefield::ChangedProfile, name);
    }));
  }

  // Connects to the main pipe of a scheduler whose passes have begun.
  void ConnectToRunningScheduler(ForegroundEnd& end) {
    ASSERT_TRUE(end.Connect(Pipe(kMainPipeName)));
    const auto first = end.Next(20s);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->size(), kPipeRecordSize);  // the last status comes first
    ASSERT_TRUE(end.WaitForStatus(tsaSchedulerRunning));
  }

  // Runs the work in a child process as the user "nobody"; the work's result, 3 when the child
  // could not become that user.
  static int ExitAsAnotherUser(const std::function<int()>& work) {
    const pid_t child = ::fork();
    if (child == 0) {
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
      ::_exit(work());
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  void StoreMainSetting(const char* name, const std::string& value) const {
    OnSettings([&] { base::WriteSetting(name, value, "Main", false); });
  }

  test_support::ScratchRegistry scratch_;
  test_support::ScopedEnvironment runFolder_{"PENDRELSYNC_RUNDIR", scratch_.Folder() / "run"};
  test_support::ScopedEnvironment userName_{"USERNAME", "ann"};
};

TEST_F(SchedulerPipesTest, AClientGetsTheLastStatusTheScheduleOnEnquiryAndAStopAfterThePass) {
  StoreHourlyProfile("Hourly");
  const auto program = StartScheduler("timer.out");
  ForegroundEnd end;
  ConnectToRunningScheduler(end);

  ASSERT_TRUE(end.SendCommand(msgEnquireGrid));
  const auto schedule = end.Next(20s);
  ASSERT_TRUE(schedule);
  ASSERT_EQ(schedule->size(), kScheduleElementSize);
  const auto elements = DecodeScheduleArray(*schedule);
  EXPECT_EQ(elements.at(0).Name, "Hourly");
  EXPECT_GT(elements.at(0).NextRun, platform::forms::RealClock().Now() + 50 * kMinute);
  const auto running = end.Next(20s);
  ASSERT_TRUE(running);
  TPipeMessageRec status;
  ASSERT_TRUE(status.Assign(*running));
  EXPECT_EQ(status.Byte(pipefield::Status), tsaSchedulerRunning);
  EXPECT_EQ(status.Text(pipefield::StatusMessage).rfind("Scheduler is running.\r\nNext profile", 0),
            0u)
      << status.Text(pipefield::StatusMessage);
  EXPECT_EQ(status.Text(pipefield::NextProfile), "Hourly");
  EXPECT_EQ(status.Int32(pipefield::NextIndex), 1);
  EXPECT_EQ(status.Byte(pipefield::TimerOn), 1);
  EXPECT_EQ(status.Byte(pipefield::SenderKind), 1);
  EXPECT_EQ(status.Text(pipefield::StatusProfile), "ann");  // the scheduler's user

  // The timer runs: the stop waits for the next pass, which says "stopping", then "stopped".
  ASSERT_TRUE(end.SendCommand(msgStopTimer));
  std::vector<std::string> before;
  ASSERT_TRUE(end.WaitForStatus(tsaStopped, &before));
  ASSERT_FALSE(before.empty());
  EXPECT_TRUE(ForegroundEnd::IsStatus(before.back(), tsaStopping));
  program->Signal(SIGTERM);
  EXPECT_EQ(program->WaitForExit(20s), kExitSuccess) << Output("timer.out");
  EXPECT_FALSE(std::filesystem::exists(Host("right/a.txt")));
}

TEST_F(SchedulerPipesTest, ACancelStopsTheRunInProgressAndItsEndIsReported) {
  for (int i = 0; i < 300; ++i)
    scratch_.Folder().WriteFile("left/many/f" + std::to_string(i), "content " + std::to_string(i));
  StoreHourlyProfile("Many", 0);
  const auto program = StartScheduler("timer.out");
  ForegroundEnd end;
  ASSERT_TRUE(end.Connect(Pipe(kMainPipeName)));
  const auto copied = [&] {
    const std::string folder = Host("right/many");
    if (!std::filesystem::exists(folder)) return std::ptrdiff_t(0);
    const std::filesystem::directory_iterator entries(folder);
    return std::distance(std::filesystem::begin(entries), std::filesystem::end(entries));
  };
  for (int step = 0; step < 3000 && copied() == 0; ++step) std::this_thread::sleep_for(10ms);
  ASSERT_GT(copied(), 0) << Output("timer.out");

  ASSERT_TRUE(end.SendCommand(msgCancel));
  ASSERT_TRUE(end.WaitForStatus(tsaStatusUpdate)) << Output("timer.out");
  EXPECT_EQ(end.Found().Text(pipefield::StatusMessage), "Profile completed.");
  EXPECT_EQ(end.Found().Byte(pipefield::FinishedRun), 5);
  EXPECT_NE(end.Found().Text(pipefield::ResultText), "");
  EXPECT_EQ(end.Found().Text(pipefield::CurrentProfile), "Many");
  EXPECT_LT(copied(), 300) << Output("timer.out");
  EXPECT_TRUE(program->Running());
  program->Signal(SIGTERM);
  EXPECT_EQ(program->WaitForExit(20s), kExitSuccess);
}

TEST_F(SchedulerPipesTest, AnEmptyScheduleIsAnsweredWithAStatus) {
  const auto program = StartScheduler("timer.out");
  ForegroundEnd end;
  ConnectToRunningScheduler(end);
  ASSERT_TRUE(end.SendCommand(msgEnquireGrid));
  const auto answer = end.Next(20s);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(ForegroundEnd::IsStatus(*answer, tsaNoScheduledProfiles)) << answer->size();
}

TEST_F(SchedulerPipesTest, ASecondSchedulerServesTheSecondaryPipeAndPassesTheFirstsStatusesOn) {
  StoreHourlyProfile("Hourly");
  TwoSchedulers two;
  ASSERT_NO_FATAL_FAILURE(StartTwoSchedulers(two));
  auto& [first, second, toFirst, toSecond] = two;
  EXPECT_NE(Output("second.out").find("This process handles Startup/Shutdown profiles only."),
            std::string::npos)
      << Output("second.out");

  // The first scheduler's stop reaches the second one's clients; its end too.
  ASSERT_TRUE(toFirst.SendCommand(msgStopTimer));
  EXPECT_TRUE(toSecond.WaitForStatus(tsaStopped));
  first->Signal(SIGTERM);
  EXPECT_EQ(first->WaitForExit(20s), kExitSuccess);
  EXPECT_TRUE(toSecond.WaitForStatus(tsaTerminating));
  EXPECT_TRUE(second->Running());
  second->Signal(SIGTERM);
  EXPECT_EQ(second->WaitForExit(20s), kExitSuccess) << Output("second.out");
}

TEST_F(SchedulerPipesTest, TheServiceTakesTheMainPipeOverFromATimerModeScheduler) {
  StoreHourlyProfile("Hourly");
  StoreMainSetting("TimerLogFile", Host("timer.log"));
  const auto timer = StartScheduler("timer.out");
  ForegroundEnd toTimer;
  ConnectToRunningScheduler(toTimer);

  const auto service = StartScheduler("service.out", true);
  // Asked to let go, the timer-mode scheduler stops after its pass and leaves the main pipe.
  std::vector<std::string> before;
  ASSERT_TRUE(toTimer.WaitForStatus(tsaStopped, &before)) << Output("service.out");
  ASSERT_FALSE(before.empty());
  EXPECT_TRUE(ForegroundEnd::IsStatus(before.back(), tsaStopping));
  while (toTimer.Next(20s)) {
  }

  ForegroundEnd toService;
  ASSERT_TRUE(toService.Connect(Pipe(kMainPipeName)));
  ASSERT_TRUE(toService.WaitForStatus(tsaSchedulerRunning)) << Output("service.out");
  EXPECT_EQ(toService.Found().Byte(pipefield::SenderKind), 2);
  EXPECT_EQ(toService.Found().Byte(pipefield::AsService), 1);
  ForegroundEnd toStopped;
  EXPECT_TRUE(toStopped.Connect(Pipe(kSecondaryPipeName)));
  EXPECT_TRUE(timer->Running());
  // The runners' socket went over with the main pipe: the service serves it, the other follows.
  const std::string log = Output("timer.log");
  const size_t firstServer = log.find(" IsServer = TRUE!");
  ASSERT_NE(firstServer, std::string::npos) << log;
  EXPECT_NE(log.find(" IsServer = TRUE!", firstServer + 1), std::string::npos) << log;
  EXPECT_NE(log.find(" Sending Subscribe Command"), std::string::npos) << log;
  for (const auto* program : {&timer, &service}) {
    (*program)->Signal(SIGTERM);
    EXPECT_EQ((*program)->WaitForExit(20s), kExitSuccess);
  }
}

TEST_F(SchedulerPipesTest, StopNowWithNoRunStopsTheSchedulerAndItLeavesTheMainPipe) {
  StoreHourlyProfile("Hourly");
  const auto program = StartScheduler("timer.out");
  ForegroundEnd end;
  ConnectToRunningScheduler(end);
  ASSERT_TRUE(end.SendCommand(msgStopProfileAndScheduler));
  EXPECT_TRUE(end.WaitForStatus(tsaStopped)) << Output("timer.out");
  ForegroundEnd onSecondary;
  EXPECT_TRUE(onSecondary.Connect(Pipe(kSecondaryPipeName))) << Output("timer.out");
  EXPECT_TRUE(program->Running());
  program->Signal(SIGTERM);
  EXPECT_EQ(program->WaitForExit(20s), kExitSuccess);
}

TEST_F(SchedulerPipesTest, ProfilesAreSentOnlyWithTheRemoteEditingPassword) {
  StoreHourlyProfile("Hourly");
  StoreHourlyProfile("Daily \"two\"");
  struct Case {
    const char* setting;         // "GlobalSettings"
    const char* storedPassword;  // empty: none stored
    const char* sentPassword;
    bool answered;
  } cases[] = {
      {"8", "", "", false},  // remote editing without a password stays closed
      {"8", "s3cret", "wrong", false},
      {"0", "s3cret", "s3cret", false},
      {"8", "s3cret", "s3cret", true},
  };
  const auto program = StartScheduler("timer.out");
  ForegroundEnd end;
  ConnectToRunningScheduler(end);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.setting) + "/" + c.storedPassword + "/" + c.sentPassword);
    StoreMainSetting("GlobalSettings", c.setting);
    StoreMainSetting("RemoteEditingPassword",
                     base::ScrambleWithLength(
                         base::WideToIniString(win::Utf8ToWide(c.storedPassword), 0), false));
    ASSERT_TRUE(end.SendCommand(msgUpdateProgramSettings));
    const auto withPassword = [&](TPipeMessageRec& record) {
      record.SetText(pipefield::EditPassword,
                     base::ScrambleWithLength(
                         base::WideToIniString(win::Utf8ToWide(c.sentPassword), 0), true));
      record.SetText(pipefield::NextProfile, "Hourly");
    };
    ASSERT_TRUE(end.SendCommand(msgGetProfileList, withPassword));
    ASSERT_TRUE(end.SendCommand(msgGetProfileINI, withPassword));
    // The answer to an enquiry marks the end of the answers before it.
    ASSERT_TRUE(end.SendCommand(msgEnquireGrid));
    std::vector<std::string> before;
    ASSERT_TRUE(end.WaitForStatus(tsaSchedulerRunning, &before));
    std::map<std::string, std::string> blocks;
    for (const auto& message : before) {
      if (NextPipeChunk(message.size(), true) != TPipeChunk::DataBlock) continue;
      if (const auto header = ReadDataBlockHeader(message)) {
        EXPECT_EQ(header->DeclaredLength, message.size());
        blocks[header->Tag] = message.substr(kDataBlockHeaderSize);
      }
    }
    EXPECT_EQ(blocks.size(), c.answered ? 2u : 0u);
    if (c.answered) {
      EXPECT_EQ(blocks["Vorelda.TheList"], "\"Daily \"two\"\",\"Hourly\"");
      const std::string& exported = blocks["Vorelda.Profile"];
      EXPECT_NE(exported.find("Hourly"), std::string::npos) << exported;
      EXPECT_EQ(exported.find("Daily"), std::string::npos) << exported;
    }
  }
  program->Signal(SIGTERM);
  EXPECT_EQ(program->WaitForExit(20s), kExitSuccess);
}

// A run folder of its own that others may enter, in the shared temporary folder, and sockets
// they may open: only the scheduler's own check stands in their way.
class AnotherUserTest : public SchedulerPipesTest {
 protected:
  AnotherUserTest() { ::chmod(openFolder_.Root().c_str(), 0755); }
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "skipped: only root can connect as another user";
  }

  const test_support::TempTree openFolder_;
  const test_support::ScopedEnvironment runFolder_{"PENDRELSYNC_RUNDIR", openFolder_.Root()};
};

TEST_F(AnotherUserTest, AnotherUsersCommandsAreNotTaken) {
  const std::string socket = openFolder_.Host(kMainPipeName);
  const auto program = StartScheduler("timer.out");
  ForegroundEnd end;
  ASSERT_TRUE(end.Connect(socket));
  ASSERT_TRUE(end.WaitForStatus(tsaSchedulerRunning));
  ::chmod(socket.c_str(), 0666);

  EXPECT_EQ(ExitAsAnotherUser([&] {
              ForegroundEnd nobody;
              if (!nobody.Connect(socket)) return 4;
              nobody.SendCommand(msgEndTimerProcess);  // the server may have closed the connection
              return nobody.Next(5s) ? 5 : 0;          // no status for another user
            }),
            0);
  ASSERT_TRUE(end.SendCommand(msgEnquireGrid));
  EXPECT_TRUE(end.WaitForStatus(tsaNoScheduledProfiles));
  EXPECT_TRUE(program->Running()) << Output("timer.out");
  program->Signal(SIGTERM);
  EXPECT_EQ(program->WaitForExit(20s), kExitSuccess);
}

// "DebugAutoRestart" = "1" restarts a timer-mode scheduler after each run: it starts its
// successor with "/TIMERASAPP" and ends; the successor takes the pipes over once they are free.
TEST_F(SchedulerPipesTest, DebugAutoRestartStartsTheSchedulerAgainAfterARun) {
  StoreHourlyProfile("Hourly", -kMinute);
  StoreMainSetting("SeparateProcesses", "0");
  StoreMainSetting("DebugAutoRestart", "1");
  const auto first = StartScheduler("timer.out");
  EXPECT_EQ(first->WaitForExit(60s), kExitSuccess) << Output("timer.out");
  EXPECT_TRUE(std::filesystem::exists(Host("right/a.txt"))) << Output("timer.out");
  StoreMainSetting("DebugAutoRestart", "0");

  ForegroundEnd successor;
  ASSERT_TRUE(successor.Connect(Pipe(kMainPipeName))) << Output("timer.out");
  ASSERT_TRUE(successor.Next(20s));
  const std::string output = Output("timer.out");
  const std::string serving = "scheduler running with 1 scheduled profile(s)";
  const size_t firstStart = output.find(serving);
  ASSERT_NE(firstStart, std::string::npos) << output;
  EXPECT_NE(output.find(serving, firstStart + 1), std::string::npos) << output;

  ASSERT_TRUE(successor.SendCommand(msgEndTimerProcess));
  const std::string mainLock = Pipe(kMainPipeName) + std::string(".lock");
  bool ended = false;
  for (int step = 0; step < 200 && !ended; ++step) {
    ended = platform::ipc::InstanceLock::TryTake(mainLock).Held();
    if (!ended) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(ended);
}

// The coordination socket of the runners takes the same check: another user gets nothing from
// it and can neither report nor command, while the scheduler's own user is asked who it is.
TEST_F(AnotherUserTest, AnotherUserCannotJoinTheRunnersCoordinationSocket) {
  const std::string socket = openFolder_.Host(kMultiComPipeName);
  const auto program = StartScheduler("timer.out");
  ForegroundEnd own;
  ASSERT_TRUE(own.Connect(socket)) << Output("timer.out");
  const auto enquiry = own.Next(20s);
  ASSERT_TRUE(enquiry);
  ASSERT_EQ(DecodeMultiComRecords(*enquiry).size(), 1u);
  EXPECT_EQ(DecodeMultiComRecords(*enquiry)[0].Code, mcEnquiry);
  ::chmod(socket.c_str(), 0666);

  EXPECT_EQ(ExitAsAnotherUser([&] {
              ForegroundEnd nobody;
              if (!nobody.Connect(socket)) return 4;
              return nobody.Next(5s) ? 5 : 0;  // no enquiry for another user
            }),
            0);
  EXPECT_TRUE(program->Running()) << Output("timer.out");
  program->Signal(SIGTERM);
  EXPECT_EQ(program->WaitForExit(20s), kExitSuccess);
}

// A second scheduler subscribes to the coordination socket and hears of the first one's
// runner processes: their progress and their end.
TEST_F(SchedulerPipesTest, ASecondSchedulerReceivesTheRunnersProgress) {
  StoreHourlyProfile("Hourly");
  const std::string timerLog = Host("timer.log");
  StoreMainSetting("TimerLogFile", timerLog);
  TwoSchedulers two;
  ASSERT_NO_FATAL_FAILURE(StartTwoSchedulers(two));
  auto& [first, second, toFirst, toSecond] = two;
  ASSERT_NO_FATAL_FAILURE(MakeDueOnceSubscribed(toFirst, "Hourly"));

  bool forwarded = false;
  for (int step = 0; step < 400 && !forwarded; ++step) {
    std::this_thread::sleep_for(100ms);
    const std::string log = Output("timer.log");
    forwarded =
        log.find(" MultiComMsg mcProgress Hourly Running complete=N") != std::string::npos &&
        log.find(" MultiComMsg mcProgress Hourly 1 copied complete=J") != std::string::npos;
  }
  EXPECT_TRUE(forwarded) << Output("timer.log");
  second->Signal(SIGTERM);
  first->Signal(SIGTERM);
  EXPECT_EQ(second->WaitForExit(20s), kExitSuccess);
  EXPECT_EQ(first->WaitForExit(20s), kExitSuccess);
}

// With more than one thread per process, the first due profile starts a thread-runner and
// the second is handed to it over the coordination socket while the first still runs there; a
// second scheduler hears of both.
TEST_F(SchedulerPipesTest, AThreadRunnerTakesTheSecondProfileAndASecondSchedulerHearsOfBoth) {
  StoreHourlyProfile("First", 8 * kSecond);
  // First still runs in the thread-runner when Second comes due.
  OnSettings([&] {
    profile::tSyncProfileBase p(u"First");
    ASSERT_TRUE(p.ReadFromReg());
    p.ExecuteBefore = u"sleep 8";
    p.SaveToReg();
  });
  StoreHourlyProfile("Second", 18 * kSecond, "right2");
  const std::string timerLog = Host("timer.log");
  StoreMainSetting("TimerLogFile", timerLog);
  StoreMainSetting("MaxThreadsPerProcess", "2");
  TwoSchedulers two;
  ASSERT_NO_FATAL_FAILURE(StartTwoSchedulers(two));
  auto& [first, second, toFirst, toSecond] = two;

  const auto logged = [&](const std::string& text) {
    return Output("timer.log").find(text) != std::string::npos;
  };
  bool bothEnded = false;
  for (int step = 0; step < 600 && !bothEnded; ++step) {
    std::this_thread::sleep_for(100ms);
    bothEnded = logged(" MultiComMsg mcProgress First 1 copied complete=J") &&
                logged(" MultiComMsg mcProgress Second 1 copied complete=J");
  }
  EXPECT_TRUE(bothEnded) << Output("timer.log");
  EXPECT_TRUE(logged(": additional thread started via command line.")) << Output("timer.log");
  EXPECT_TRUE(logged(": additional thread started via dmMultiCom.")) << Output("timer.log");
  EXPECT_TRUE(logged(" Thread started for  Second")) << Output("timer.log");
  EXPECT_EQ(test_support::ReadWholeFile(Host("right2/a.txt")), "alpha");
  second->Signal(SIGTERM);
  first->Signal(SIGTERM);
  EXPECT_EQ(second->WaitForExit(20s), kExitSuccess);
  EXPECT_EQ(first->WaitForExit(70s), kExitSuccess);
}

}  // namespace
}  // namespace scheduler
