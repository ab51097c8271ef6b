// The real program as a process: timer mode over a settings file in a scratch folder runs
// a due profile, stores its next run and ends cleanly on SIGTERM; "/RUN=" runs it once; a
// two-way profile carries changes and deletions across runs through its database.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>

#include "base/SettingsStore.h"
#include "engine/ProfileRunClaim.h"
#include "platform/forms/Clock.h"
#include "platform/win/HostPath.h"
#include "platform/win/Text.h"
#include "profile/SyncProfileBase.h"
#include "scheduler/ProfileRunDriver.h"
#include "scheduler/ProfileShapes.h"
#include "scheduler/Program.h"
#include "testing/Environment.h"

extern char** environ;

namespace scheduler {
namespace {

namespace win = platform::win;
using namespace std::chrono_literals;

using platform::win::TDateTime;
constexpr TDateTime kSecond = 1.0 / 86400;

// The program started with arguments, its output in a file; killed if still running.
class ProgramProcess {
 public:
  ProgramProcess(const std::vector<std::string>& arguments, const std::string& output,
                 const char* program = PENDRELSYNC_EXE) {
    std::vector<char*> argv{const_cast<char*>(program)};
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    EXPECT_EQ(posix_spawn(&pid_, program, &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
  }
  ~ProgramProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  void Signal(int signal) const { kill(pid_, signal); }

  // The exit code, or -1 when it did not end in time or ended by a signal.
  int WaitForExit(std::chrono::seconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (std::chrono::steady_clock::now() < end) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(50ms);
    }
    return -1;
  }

 private:
  pid_t pid_ = 0;
};

std::string ReadText(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Logs of each run in a folder of their own, read as one text.
class RunLogs {
 public:
  explicit RunLogs(std::string folder) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
  }
  const std::string& Folder() const { return folder_; }
  std::string Text() const {
    std::string log;
    for (const auto& file : std::filesystem::directory_iterator(folder_))
      log += ReadText(file.path());
    return log;
  }

 private:
  std::string folder_;
};

class ProgramTest : public ::testing::Test {
 protected:
  ProgramTest() {
    scratch_.Folder().MakeFolder("left");
    scratch_.Folder().MakeFolder("right");
    scratch_.Folder().WriteFile("left/a.txt", "alpha");
    scratch_.Folder().WriteFile("left/sub/b.txt", "beta");
  }

  std::string Host(const std::string& relative) const { return scratch_.Folder() / relative; }

  // Stores a profile due now that repeats every 5 seconds.
  void StoreDueProfile(const std::string& name) {
    UseSettingsFile([&] {
      profile::tSyncProfileBase p(win::Utf8ToWide(name));
      p.LeftPath = win::WindowsPathOf(Host("left"));
      p.RightPath = win::WindowsPathOf(Host("right"));
      p.CopyLeftToRight = true;
      p.TimerOn = true;
      p.IntervalSeconds = 5;
      p.NextRun = platform::forms::RealClock().Now() - 60 * kSecond;
      initialNextRun_ = p.NextRun;
      p.SaveToReg();
    });
  }

  // Stores a two-way profile over the sample folders.
  void StoreTwoWayProfile(const std::string& name) {
    UseSettingsFile([&] {
      profile::tSyncProfileBase p(win::Utf8ToWide(name));
      p.SetAdvancedDefaults();
      p.LeftPath = win::WindowsPathOf(Host("left"));
      p.RightPath = win::WindowsPathOf(Host("right"));
      MakeTwoWay(p);
      p.SaveToReg();
    });
  }

  std::unique_ptr<profile::tSyncProfileBase> Stored(const std::string& name) {
    auto p = std::make_unique<profile::tSyncProfileBase>(win::Utf8ToWide(name));
    UseSettingsFile([&] { EXPECT_TRUE(p->ReadFromReg()); });
    return p;
  }

  void UseSettingsFile(const std::function<void()>& work) {
    const auto ini = std::make_shared<base::TKZIniFile>(win::WindowsPathOf(Settings()));
    base::KZUseIni.store(ini);
    base::KZUseIniRead.store(ini);
    work();
    base::KZUseIni.store(nullptr);
    base::KZUseIniRead.store(nullptr);
  }

  std::string Settings() const { return Host("settings.ini"); }

  // Whether the run copied the sample files, or else the program said it cannot.
  void ExpectRunOrTruthfulRefusal(const std::string& output) {
    if (output.find(win::WideToUtf8(kNoRunDriverText)) == std::string::npos) {
      EXPECT_EQ(ReadText(Host("right/a.txt")), "alpha");
      EXPECT_EQ(ReadText(Host("right/sub/b.txt")), "beta");
    } else {
      EXPECT_FALSE(std::filesystem::exists(Host("right/a.txt")));
    }
  }

  test_support::ScratchRegistry scratch_;
  TDateTime initialNextRun_ = 0;
};

TEST_F(ProgramTest, TimerModeRunsADueProfileStoresItsNextRunAndEndsOnSigterm) {
  StoreDueProfile("Demo");
  const std::string output = Host("timer.out");
  ProgramProcess program({"/TIMERASAPP", "/INI=" + Settings()}, output);

  // The idle start comes 10 s after the start; the profile is due at once after it.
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
  ExpectRunOrTruthfulRefusal(ReadText(output));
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
  ProgramProcess program({"/TIMERASAPP", "/INI=" + Settings()}, output);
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
  const bool noEngine = text.find(win::WideToUtf8(kNoRunDriverText)) != std::string::npos;
  EXPECT_EQ(exitCode, noEngine ? kExitCannotStart : kExitSuccess) << text;
  ExpectRunOrTruthfulRefusal(text);

  ProgramProcess missing({"/INI=" + Settings(), "/RUN=Nobody"}, Host("missing.out"));
  EXPECT_EQ(missing.WaitForExit(60s), kExitCannotStart);
  EXPECT_NE(ReadText(Host("missing.out")).find("Profile \"Nobody\" is not stored in"),
            std::string::npos);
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
    std::string log;
    for (const auto& file : std::filesystem::directory_iterator(logs)) log += ReadText(file.path());
    return log;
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

// Runs of one profile that overlap: the second is refused at once and touches nothing,
// whether the first runs in another process or has just ended.
TEST_F(ProgramTest, ASecondRunOfARunningProfileIsRefused) {
  const std::string started = Host("first-run-started");
  UseSettingsFile([&] {
    profile::tSyncProfileBase p(u"Big");
    p.SetAdvancedDefaults();
    p.LeftPath = win::WindowsPathOf(Host("left"));
    p.RightPath = win::WindowsPathOf(Host("right"));
    p.CopyLeftToRight = true;
    // Holds the first run before it lists anything, long enough for the second to start.
    p.ExecuteBefore = win::Utf8ToWide("/bin/sh -c \"touch '" + started + "'; sleep 3\"");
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
  const auto tool = [&](std::vector<std::string> arguments) {
    ProgramProcess process(arguments, Host("tool.out"), PENDRELSYNC_ADDPROFILE_EXE);
    const int code = process.WaitForExit(30s);
    return std::make_pair(code, ReadText(Host("tool.out")));
  };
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

}  // namespace
}  // namespace scheduler
