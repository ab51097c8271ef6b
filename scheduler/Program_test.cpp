// The real program as a process: timer mode over a settings file in a scratch folder runs
// a due profile, stores its next run and ends cleanly on SIGTERM; "/RUN=" runs it once; a
// two-way profile carries changes and deletions across runs through its database.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "base/SettingsStore.h"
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
  ProgramProcess(const std::vector<std::string>& arguments, const std::string& output) {
    std::vector<char*> argv{const_cast<char*>(PENDRELSYNC_EXE)};
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    EXPECT_EQ(posix_spawn(&pid_, PENDRELSYNC_EXE, &actions, nullptr, argv.data(), environ), 0);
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

TEST_F(ProgramTest, TwoWayProfileCarriesChangesAndDeletionsAcrossRuns) {
  UseSettingsFile([&] {
    profile::tSyncProfileBase p(u"Both");
    p.SetAdvancedDefaults();
    p.LeftPath = win::WindowsPathOf(Host("left"));
    p.RightPath = win::WindowsPathOf(Host("right"));
    MakeTwoWay(p);
    p.SaveToReg();
  });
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

}  // namespace
}  // namespace scheduler
