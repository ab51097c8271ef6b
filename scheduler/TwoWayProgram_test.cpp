// Two-way profiles through the program: changes and deletions carried across runs by the
// database, renames and moves, a vanished base folder, and a database of other folders.
#include "scheduler/ProgramTesting.h"
#include "testing/DatabasePartFiles.h"

namespace scheduler {
namespace {

using namespace program_testing;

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

// Every file below a folder with its content, by relative path.
std::map<std::string, std::string> TreeOf(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    const std::string relative = std::filesystem::relative(item.path(), root).string();
    files[relative] = item.is_directory() ? "<folder>" : ReadText(item.path());
  }
  return files;
}

// Renames and moves on both sides of a two-way profile with move detection: the run leaves
// both sides equal, the database holds nothing as present that the sides do not hold, and the
// next run has nothing to do.
TEST_F(ProgramTest, RenamesAndMovesOnBothSidesLeaveThemEqualAndTheNextRunNothingToDo) {
  StoreProfile("Both", [](profile::tSyncProfileBase& p) {
    p.SetAdvancedDefaults();
    MakeTwoWay(p);
    p.DetectRenames = true;
    p.DetectMoves = true;
  });
  // Sizes differ, so each moved file has one partner only.
  std::string content;
  for (const char* file : {"a/f1.txt", "a/f2.txt", "a/sub/f3.txt", "b/g.txt", "top.txt"})
    scratch_.Folder().WriteFile(std::string("left/") + file, content += file);
  const auto shortResults = [&] {
    const RunOutcome run = RunStoredProfile("Both");
    EXPECT_EQ(run.exitCode, kExitSuccess) << run.log;
    const size_t start = run.log.find("Short Results: ");
    return start == std::string::npos ? "no results"
                                      : run.log.substr(start, run.log.find('\r', start) - start);
  };
  ASSERT_EQ(shortResults(), "Short Results: 7 copied");

  std::filesystem::rename(Host("left/top.txt"), Host("left/top-renamed.txt"));
  std::filesystem::create_directories(Host("left/new"));
  std::filesystem::rename(Host("left/b"), Host("left/new/b"));
  std::filesystem::rename(Host("right/a"), Host("right/a2"));
  EXPECT_EQ(shortResults(), "Short Results: 0 copied, 4 moved, 1 renamed");
  const auto left = TreeOf(Host("left"));
  EXPECT_EQ(left, TreeOf(Host("right")));
  for (const std::string& path : test_support::RecordedAsPresent(
           win::WindowsPathOf(Host("config/Vorelda/Database/Both.syncdb"))))
    EXPECT_TRUE(left.contains(path)) << path;
  EXPECT_EQ(shortResults(), "Short Results: Nothing to be done");
}

}  // namespace
}  // namespace scheduler
