// Two-way profiles through the program: changes and deletions carried across runs by the
// database, renames and moves and the database parts they replace, a vanished base folder, and
// a database of other folders.
#include "scheduler/ProgramTesting.h"
#include "testing/DatabasePartFiles.h"

namespace scheduler {
namespace {

using namespace program_testing;
using test_support::StoredParts;
using test_support::WithoutHeader;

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
};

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
