// The real program as a process: timer mode over a settings file in a scratch folder runs
// a due profile, stores its next run and ends cleanly on SIGTERM; "/RUN=" runs it once; a
// two-way profile carries changes and deletions across runs through its database, and
// renames and moves of files and folders on either side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "base/PackedWideText.h"
#include "base/SettingsStore.h"
#include "platform/forms/Clock.h"
#include "platform/win/HostPath.h"
#include "platform/win/Text.h"
#include "profile/SyncProfileBase.h"
#include "scan/SyncSimpleMemDatabase.h"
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
    const auto ini = std::make_shared<base::TKZIniFile>(win::WindowsPathOf(Host("settings.ini")));
    base::KZUseIni.store(ini);
    base::KZUseIniRead.store(ini);
    profile::tSyncProfileBase p(u"Both");
    p.SetAdvancedDefaults();
    p.LeftPath = win::WindowsPathOf(Host("left"));
    p.RightPath = win::WindowsPathOf(Host("right"));
    p.CopyLeftToRight = true;
    if (row.TwoWay) MakeTwoWay(p);
    p.DetectRenames = row.Detection != TDetection::None;
    p.DetectMoves = row.Detection == TDetection::Moves;
    p.SaveToReg();
    base::KZUseIni.store(nullptr);
    base::KZUseIniRead.store(nullptr);
  }

  // The run's short results line.
  std::string Run() {
    const std::string logs = Host("logs" + std::to_string(++runs_));
    std::filesystem::create_directories(logs);
    ProgramProcess program({"/INI=" + Host("settings.ini"), "/LOGPATH=" + logs, "/RUN=Both"},
                           Host("run.out"));
    EXPECT_EQ(program.WaitForExit(60s), kExitSuccess) << ReadText(Host("run.out"));
    for (const auto& file : std::filesystem::directory_iterator(logs)) {
      const std::string log = ReadText(file.path());
      const size_t start = log.find("Short Results: ");
      if (start != std::string::npos) return log.substr(start, log.find('\r', start) - start);
    }
    return "no results";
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
