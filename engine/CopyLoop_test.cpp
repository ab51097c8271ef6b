// Carrying out the actions on two real folders with a real database: copies both ways,
// deletions, moves and renames, folder actions, failures, the copy limit, and a second run
// over the same sides with nothing left to do; a run in parts ends as one in a single part.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <thread>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/IniFiles.h"
#include "base/PackedWideText.h"
#include "base/RetryPause.h"
#include "base/SettingsStore.h"
#include "base/SystemUtils.h"
#include "base/ThreadRunLog.h"
#include "engine/CopyThread.h"
#include "engine/SyncProfileRun.h"
#include "engine/WholeRunTesting.h"
#include "platform/forms/Application.h"
#include "platform/forms/MainLoop.h"
#include "platform/forms/Presenter.h"
#include "platform/win/FileAttributes.h"
#include "platform/win/FileHandles.h"
#include "platform/win/Text.h"
#include "scan/SyncActions.h"
#include "scan/SyncSimpleMemDatabase.h"
#include "testing/Environment.h"
#include "testing/RunLogCapture.h"
#include "testing/SyncProfileRunTesting.h"
#include "testing/TempTree.h"
#include "ui/UserIO.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
namespace pw = platform::win;
using namespace base;  // the action codes
using platform::forms::Milliseconds;
using scan::testing::RecordingHost;
using test_support::TempTree;
using testing::Holdings;
using testing::ListedRun;
using testing::LoopHost;
using testing::TestRun;
using testing::WholeRunTest;

// A run whose tests can act when an entry comes up and when a pass ends with access problems.
class LoopRun : public TestRun {
 public:
  using TestRun::TestRun;
  std::function<void(int)> OnEntry;
  std::function<void()> OnAccessProblems;
  std::function<void(std::int32_t)> OnFilesDone;
  std::vector<AnsiString> Etas;
  void SetFileCounter(std::int32_t done) override {
    if (OnFilesDone) OnFilesDone(done);
  }
  void ShowEta(const AnsiString& text) override { Etas.push_back(text); }
  void ShowCurrentEntry(int index) override {
    if (OnEntry) OnEntry(index);
  }
  bool WaitForAccess(TDateTime&, tSyncResults*) override {
    if (OnAccessProblems) OnAccessProblems();
    return false;
  }
};

class CopyLoopTest : public ::testing::Test {
 protected:
  CopyLoopTest() {
    tree_.MakeFolder("left");
    tree_.MakeFolder("right");
    tree_.MakeFolder("db");
    tree_.WriteFile("settings.ini", "");
    ini_ = std::make_shared<base::TKZIniFile>(tree_.Path("settings.ini"));
    base::KZUseIni = ini_;
    base::KZUseIniRead = ini_;
    host_.LogFolder = pw::WideToUtf8(tree_.Path("logs"));
    host_.Options = 2;
    run_.ProfileName = u"Docs";
    run_.LeftPath = run_.LeftPathExpanded = tree_.Path("left");
    run_.RightPath = run_.RightPathExpanded = tree_.Path("right");
    run_.CopyLeftToRight = true;
    run_.CopyRightToLeft = true;
    run_.Unattended = true;
    run_.AllowDeletions = true;
    run_.AllowOverwriteNewer() = true;
    run_.FirstPartFlag = true;
    OpenDatabase();
  }
  ~CopyLoopTest() override {
    pw::ClearReadFailure();
    base::ThreadRunLog().File.Close();
    base::ThreadRunLog().Open = false;
    pw::IOResult();
    base::KZUseIni.store(nullptr);
    base::KZUseIniRead.store(nullptr);
    platform::forms::Application().DestroyComponents();
  }

  void OpenDatabase() {
    run_.Database.reset();
    auto database = std::make_unique<scan::tSyncSimpleMemDatabase>();
    database->Open(tree_.Path("db/Docs.syncdb"), false);
    WideString leftRoot;
    WideString rightRoot;
    database->BindVolumes(run_.LeftPathExpanded, run_.RightPathExpanded, false, rightRoot,
                          leftRoot);
    run_.Database = std::move(database);
  }

  // An entry for the pair at folder\name as both sides hold it now.
  TFileListEntry& Add(const std::string& folder, const std::string& name, BYTE action) {
    auto entry = std::make_unique<TFileListEntry>();
    entry->LeftBase = TPackedText(PackWideString(run_.LeftPathExpanded, 0));
    entry->RightBase = TPackedText(PackWideString(run_.RightPathExpanded, 0));
    SetEntryFolder(*entry, pw::Utf8ToWide(folder));
    entry->SetName(pw::Utf8ToWide(name));
    std::string relative = folder.empty() ? name : folder.substr(1) + "/" + name;
    std::replace(relative.begin(), relative.end(), '\\', '/');
    // The size found (-1 none, -2 a folder); the entry's flags are bits, set from it.
    const auto side = [&](const std::string& root, Int64& size, FILETIME& time) {
      const FileSizeAndTime found = GetFileSizeAndTime(tree_.Path(root + "/" + relative));
      size = found.size >= 0 ? found.size : 0;
      time = found.lastWrite;
      return found.size;
    };
    const Int64 left = side("left", entry->LeftSize, entry->LeftTime);
    entry->LeftPresent = left != -1;
    entry->LeftIsFolder = left == -2;
    const Int64 right = side("right", entry->RightSize, entry->RightTime);
    entry->RightPresent = right != -1;
    entry->RightIsFolder = right == -2;
    entry->Action = entry->OriginalAction = action;
    entry->State = kStateListed;
    const bool folderEntry = entry->LeftIsFolder || entry->RightIsFolder;
    if (scan::CopiesToRight(action) && !folderEntry) ++run_.CopyToRightCount;
    if (scan::CopiesToLeft(action) && !folderEntry) ++run_.CopyToLeftCount;
    run_.FileList.push_back(std::move(entry));
    return *run_.FileList.back();
  }
  TFileListEntry& AddMove(const std::string& folder, const std::string& name, BYTE action,
                          const std::string& target) {
    TFileListEntry& entry = Add(folder, name, action);
    entry.MovePaired = true;
    SetMoveTarget(entry, pw::Utf8ToWide(target));
    return entry;
  }

  WideString Execute() {
    bool again = false;
    run_.ExecuteActions(false, again);
    return run_.LastResult;
  }

  // The run after this one: the list building finds every pair equal.
  WideString RunAgainWithNothingToDo() {
    run_.FileList.clear();
    run_.CopyToRightCount = run_.CopyToLeftCount = 0;
    run_.FreeCopiers();  // the pool works for the copier host that goes now
    run_.CopierHost.reset();
    run_.Copier.reset();
    OpenDatabase();
    return Execute();
  }

  // The database's record of the pair: whether each side is present.
  std::pair<bool, bool> Recorded(const std::u16string& path) {
    scan::TSyncDatabaseRecord record;
    if (run_.Database->FindRecord(path, record) <= 0) return {false, false};
    return {(record.Entry(run_.Database->LeftVolIdx).Flags & 2) != 0,
            (record.Entry(run_.Database->RightVolIdx).Flags & 2) != 0};
  }

  std::string Read(const std::string& relative) {
    return tree_.ReadFile(relative).value_or("<missing>");
  }

  test_support::ScopedTimeZone zone_{"UTC"};
  TempTree tree_;
  std::shared_ptr<base::TKZIniFile> ini_;
  platform::forms::VirtualClock clock_{46000.5};
  platform::forms::MainLoop loop_{clock_};
  platform::forms::MainLoopScope loopScope_{loop_};
  base::ScopedRetryPause pause_{[this](int ms) { clock_.Advance(Milliseconds(ms)); }};
  LoopHost host_;
  LoopRun run_{host_};
};

TEST_F(CopyLoopTest, CopiesBothWaysAndDeletesThenASecondRunFindsNothingToDo) {
  tree_.WriteFile("left/a.txt", "alpha");
  tree_.MakeFolder("left/sub");
  tree_.WriteFile("left/sub/b.txt", "beta");
  tree_.WriteFile("right/c.txt", "gamma");
  tree_.WriteFile("right/gone.txt", "old");
  Add("", "a.txt", cmLeftToRight);
  Add("", "c.txt", cmRightToLeft);
  Add("", "gone.txt", cmDelete);
  Add("", "sub", cmLeftToRight);
  Add("\\sub", "b.txt", cmLeftToRight);

  EXPECT_EQ(Execute(), u"3 copied, 1 deleted");
  EXPECT_EQ(run_.RunOutcome, 1);
  EXPECT_EQ(Read("right/a.txt"), "alpha");
  EXPECT_EQ(Read("right/sub/b.txt"), "beta");
  EXPECT_EQ(Read("left/c.txt"), "gamma");
  EXPECT_FALSE(tree_.Exists("right/gone.txt"));
  EXPECT_EQ(GetFileSizeAndTime(tree_.Path("right/a.txt")).lastWrite,
            GetFileSizeAndTime(tree_.Path("left/a.txt")).lastWrite);

  // The saved database knows every pair as present on both sides, the deleted one on neither.
  OpenDatabase();
  EXPECT_EQ(Recorded(u"\\a.txt"), std::make_pair(true, true));
  EXPECT_EQ(Recorded(u"\\c.txt"), std::make_pair(true, true));
  EXPECT_EQ(Recorded(u"\\sub\\b.txt"), std::make_pair(true, true));
  EXPECT_EQ(Recorded(u"\\gone.txt"), std::make_pair(false, false));

  EXPECT_EQ(RunAgainWithNothingToDo(), u"Nothing to be done");
}

// Ten equal files, each of which takes 10 s on the clock: once two estimates have agreed,
// the remaining time shown is the time the run still takes, down to the last file.
TEST_F(CopyLoopTest, TheRemainingTimeShownConvergesOnTheTimeTheRunStillTakes) {
  constexpr int kFiles = 10;
  const std::string content(1000, 'x');
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "f" + std::to_string(i) + ".bin";
    tree_.WriteFile("left/" + name, content);
    Add("", name, cmLeftToRight);
  }
  run_.CopyToRightBytes = kFiles * Int64(content.size());
  const TDateTime start = clock_.Now();
  run_.OnFilesDone = [&](std::int32_t done) {
    const TDateTime due = start + done * 10.0 / 86400;
    clock_.Advance(Milliseconds(std::llround((due - clock_.Now()) * 86400000)));
  };

  EXPECT_EQ(Execute(), u"10 copied");

  std::vector<AnsiString> expected = {"Elapsed: 00:00:00",
                                      "Elapsed: 00:00:10      Remaining: (calculating)"};
  for (int done = 2; done < kFiles; ++done) {
    const int left = (kFiles - done) * 10;
    char line[64];
    std::snprintf(line, sizeof line, "Elapsed: 00:%02d:%02d      Remaining: 00:%02d:%02d",
                  done * 10 / 60, done * 10 % 60, left / 60, left % 60);
    expected.push_back(line);
  }
  EXPECT_EQ(run_.Etas, expected);
}

TEST_F(CopyLoopTest, AnUnattendedRunOverTheDeletionLimitRunsWithoutItsDeletions) {
  tree_.WriteFile("left/keep.txt", "kept");
  tree_.WriteFile("right/keep.txt", "kept");
  Add("", "keep.txt", cmNot);
  for (int i = 0; i < 19; ++i) {
    const std::string name = "f" + std::to_string(i) + ".txt";
    tree_.WriteFile("right/" + name, "data");
    Add("", name, cmDelete);
  }
  // What the listing would have counted and found.
  for (auto& entry : run_.FileList) {
    entry->LeftExists = entry->LeftPresent;
    entry->RightExists = entry->RightPresent;
  }
  run_.LeftFileCount = 1;
  run_.RightFileCount = 20;
  run_.EngineValue1259 = 90;
  run_.PrepSyncPreview(true, false);

  const WideString result = Execute();
  EXPECT_NE(result.find(u"deletions disabled: see Safety settings"), WideString::npos)
      << pw::WideToUtf8(result);
  for (int i = 0; i < 19; ++i) EXPECT_TRUE(tree_.Exists("right/f" + std::to_string(i) + ".txt"));
}

TEST_F(CopyLoopTest, DeletedFilesGoToTheFolderForDeletedFilesWithTheirRelativePath) {
  tree_.MakeFolder("right/a");
  tree_.WriteFile("right/a/b.txt", "keep me");
  run_.RemovalSettings.MoveDeletedFilesIntoFolder = true;
  run_.RemovalSettings.DeletedFilesFolder[kRightSide] = tree_.Path("deleted");
  run_.RemovalSettings.DeletedFilesFolderUsable[kRightSide] = true;
  Add("\\a", "b.txt", cmDelete);

  EXPECT_EQ(Execute(), u"0 copied, 1 deleted");
  EXPECT_FALSE(tree_.Exists("right/a/b.txt"));
  EXPECT_EQ(Read("deleted/a/b.txt"), "keep me");
}

TEST_F(CopyLoopTest, AFileThatCannotGoToTheFolderForDeletedFilesStaysAndTheDeletionFails) {
  tree_.WriteFile("right/b.txt", "keep me");
  // A file stands where the folder for deleted files should be made.
  tree_.WriteFile("deleted", "in the way");
  run_.RemovalSettings.MoveDeletedFilesIntoFolder = true;
  run_.RemovalSettings.DeletedFilesFolder[kRightSide] = tree_.Path("deleted");
  run_.RemovalSettings.DeletedFilesFolderUsable[kRightSide] = true;
  TFileListEntry& entry = Add("", "b.txt", cmDelete);

  EXPECT_EQ(Execute(), u"0 copied, 1 failed");
  EXPECT_EQ(Read("right/b.txt"), "keep me");
  EXPECT_EQ(entry.Action, cmUnsuccessful);
}

TEST_F(CopyLoopTest, RenamesAndMovesAreReplayedOnTheOtherSide) {
  // The user renamed x.txt to y.txt and moved m.txt into "dir" on the left.
  tree_.WriteFile("left/y.txt", "x");
  tree_.WriteFile("right/x.txt", "x");
  tree_.MakeFolder("left/dir");
  tree_.MakeFolder("right/dir");
  tree_.WriteFile("left/dir/m.txt", "m");
  tree_.WriteFile("right/m.txt", "m");
  AddMove("", "x.txt", cmRename, "y.txt");
  AddMove("", "m.txt", cmMove, "\\dir");

  EXPECT_EQ(Execute(), u"0 copied, 1 moved, 1 renamed");
  EXPECT_EQ(Read("right/y.txt"), "x");
  EXPECT_FALSE(tree_.Exists("right/x.txt"));
  EXPECT_EQ(Read("right/dir/m.txt"), "m");
  EXPECT_FALSE(tree_.Exists("right/m.txt"));
  OpenDatabase();
  EXPECT_EQ(Recorded(u"\\y.txt"), std::make_pair(true, true));
  EXPECT_EQ(Recorded(u"\\dir\\m.txt"), std::make_pair(true, true));
  EXPECT_EQ(Recorded(u"\\x.txt"), std::make_pair(false, false));
}

TEST_F(CopyLoopTest, ARenameThatFailsLeavesTheDifferenceForTheNextRun) {
  // x.txt was renamed to sub\y.txt on the left; the right's x.txt went before its turn came.
  tree_.WriteFile("left/sub/y.txt", "x");
  tree_.WriteFile("right/x.txt", "x");
  AddMove("", "x.txt", cmRename, "sub\\y.txt");
  Add("\\sub", "y.txt", cmNot);
  std::filesystem::remove(tree_.Host("right/x.txt"));

  EXPECT_EQ(Execute(), u"0 copied, 1 failed");
  OpenDatabase();
  // Not booked as on the right, so the next run copies it there.
  EXPECT_EQ(Recorded(u"\\sub\\y.txt"), std::make_pair(true, false));
}

TEST_F(CopyLoopTest, AFolderRenamedAsAWholeIsRenamedOnceAndItsChildrenFollow) {
  tree_.MakeFolder("left/new");
  tree_.WriteFile("left/new/1.txt", "1");
  tree_.WriteFile("left/new/2.txt", "2");
  tree_.MakeFolder("right/old");
  tree_.WriteFile("right/old/1.txt", "1");
  tree_.WriteFile("right/old/2.txt", "2");
  TFileListEntry& folder = AddMove("", "old", cmRename, "new");
  folder.RightIsFolder = true;
  run_.RightMovedFolderCount = 1;
  for (const char* name : {"1.txt", "2.txt"}) {
    TFileListEntry& child = AddMove("\\old", name, cmMove, "\\new");
    child.LeftPresent = false;
  }

  EXPECT_EQ(Execute(), u"0 copied, 1 folders moved");
  EXPECT_EQ(Read("right/new/1.txt"), "1");
  EXPECT_EQ(Read("right/new/2.txt"), "2");
  EXPECT_FALSE(tree_.Exists("right/old"));
  EXPECT_EQ(run_.FileList[1]->GetFolder(), u"\\new");
  EXPECT_EQ(run_.FileList[1]->Action, cmNot);
}

TEST_F(CopyLoopTest, AMoveWhoseTargetIsStillTakenIsRepeatedAfterTheMoveThatFreesIt) {
  // b.txt moved on into "later", then a.txt took its old name: replayed in list order the
  // first move finds its target taken until the second has run.
  tree_.MakeFolder("left/later");
  tree_.WriteFile("left/b.txt", "was a");
  tree_.WriteFile("left/later/b.txt", "was b");
  tree_.MakeFolder("right/later");
  tree_.MakeFolder("right/dir");
  tree_.WriteFile("right/dir/b.txt", "was a");
  tree_.WriteFile("right/b.txt", "was b");
  TFileListEntry& first = AddMove("\\dir", "b.txt", cmMove, "\\");
  first.LeftPresent = false;
  TFileListEntry& second = AddMove("", "b.txt", cmMove, "\\later");
  second.LeftPresent = false;

  EXPECT_EQ(Execute(), u"0 copied, 2 moved");
  EXPECT_EQ(Read("right/b.txt"), "was a");
  EXPECT_EQ(Read("right/later/b.txt"), "was b");
}

TEST_F(CopyLoopTest, MoveModeRemovesTheEmptiedSourceFolders) {
  tree_.MakeFolder("left/sub/deeper");
  tree_.WriteFile("left/sub/deeper/f.txt", "f");
  run_.CopyRightToLeft = false;
  run_.MoveFilesMode = 1;
  run_.RemoveFoldersEmptiedByMoves = true;
  Add("", "sub", cmLeftToRight);
  Add("\\sub", "deeper", cmLeftToRight);
  Add("\\sub\\deeper", "f.txt", cmLeftToRight);

  // The copier counts each moved source as deleted on its side.
  EXPECT_EQ(Execute(), u"1 copied, 1 deleted");
  EXPECT_EQ(Read("right/sub/deeper/f.txt"), "f");
  EXPECT_FALSE(tree_.Exists("left/sub"));
  EXPECT_TRUE(tree_.Exists("left"));
}

TEST_F(CopyLoopTest, UnreadableSourcesLeaveTheRunIncompleteAndUnrecorded) {
  tree_.WriteFile("left/ok.txt", "ok");
  tree_.WriteFile("left/locked.txt", "secret");
  tree_.WriteFile("left/back.txt", "ol");
  tree_.WriteFile("right/back.txt", "back");
  Add("", "ok.txt", cmLeftToRight);
  Add("", "locked.txt", cmLeftToRight);
  Add("", "back.txt", cmRightToLeft);
  // From the second entry on no source can be read.
  run_.OnEntry = [](int index) {
    if (index == 1) pw::FailReadsAfter(0, 5);
  };
  run_.OnAccessProblems = [] { pw::ClearReadFailure(); };

  EXPECT_EQ(Execute(), u"INCOMPLETE: 1 copied of 3");
  EXPECT_EQ(ResultsOf(run_)->FilesWithErrors, 2);
  EXPECT_FALSE(tree_.Exists("right/locked.txt"));
  // A failed copy to the left changes nothing: no replaced file, no record of the pair.
  EXPECT_EQ(Read("left/back.txt"), "ol");
  EXPECT_EQ(ResultsOf(run_)->ReplacedOnLeft, 0);
  OpenDatabase();
  EXPECT_EQ(Recorded(u"\\back.txt"), std::make_pair(false, false));
  EXPECT_EQ(Recorded(u"\\locked.txt"), std::make_pair(false, false));
  EXPECT_EQ(Recorded(u"\\ok.txt"), std::make_pair(true, true));
}

TEST_F(CopyLoopTest, TheCopyLimitStopsAtItsNumber) {
  test_support::RunLogCapture log;
  run_.CopyFileLimit = 3;
  for (const char* name : {"1", "2", "3", "4", "5"}) {
    tree_.WriteFile(std::string("left/") + name, name);
    Add("", name, cmLeftToRight);
  }

  EXPECT_EQ(Execute(), u"Only 3 copied of 5");
  EXPECT_TRUE(tree_.Exists("right/3"));
  EXPECT_FALSE(tree_.Exists("right/4"));
  EXPECT_NE(log.Text().find("\r\nMaximum number of files to copy was reached.\r\n"),
            std::string::npos);
}

TEST_F(CopyLoopTest, TheEndOfTheTimeWindowAbortsThePass) {
  test_support::RunLogCapture log;
  run_.ScheduledRun = true;
  run_.TimerOn = true;
  run_.TimeWindow.WindowOn = true;
  run_.TimeWindow.StopOutsideWindow = true;
  run_.TimeWindow.WindowStart = 0;
  run_.TimeWindow.WindowEnd = 12.5 / 24;
  for (const char* name : {"1", "2", "3"}) {
    tree_.WriteFile(std::string("left/") + name, name);
    Add("", name, cmLeftToRight);
  }
  // Noon when the run starts; the window closes before the third file.
  run_.OnEntry = [this](int index) {
    if (index == 2) clock_.Advance(std::chrono::hours(1));
  };

  EXPECT_EQ(Execute(), u"Time Window Ended: 2 copied of 3");
  EXPECT_FALSE(tree_.Exists("right/3"));
  EXPECT_NE(log.Text().find("*****\r\n\r\n\r\nABORT BECAUSE TIME WINDOW EXCEEDED\r\n"),
            std::string::npos)
      << log.Text();
}

TEST_F(CopyLoopTest, AUserWhoStopsForLackOfSpaceGetsNoGoodRun) {
  tree_.WriteFile("left/big.bin", "pretend");
  Add("", "big.bin", cmLeftToRight);
  run_.CopyToRightBytes = Int64(1) << 60;
  run_.Unattended = false;
  run_.LastGoodRun = 1;
  const auto previous =
      ui::DecisionRoutine.exchange([](const AnsiString&, bool, bool, int) { return false; });

  EXPECT_EQ(Execute(), u"Not started: User-aborted due to insufficient disk space");
  ui::DecisionRoutine = previous;
  EXPECT_FALSE(tree_.Exists("right/big.bin"));
  EXPECT_EQ(run_.LastGoodRun, 1);
}

// A run killed at random moments, then a normal run: both sides end equal, no file is lost,
// no work file stands among the user's files, and the database opens.
TEST_F(CopyLoopTest, ARunKilledAtRandomMomentsIsCompletedByTheNextRun) {
  constexpr int kFolders = 100;
  constexpr int kFilesPerFolder = 100;
  for (int folder = 0; folder < kFolders; ++folder) {
    for (int file = 0; file < kFilesPerFolder; ++file) {
      tree_.WriteFile("left/d" + std::to_string(folder) + "/f" + std::to_string(file),
                      std::string(size_t(file * 7 + folder), 'x') + std::to_string(folder));
    }
  }
  // What the list building would find: every pair the right side lacks or holds otherwise.
  const auto planCopies = [&] {
    run_.FileList.clear();
    run_.CopyToRightCount = 0;
    for (int folder = 0; folder < kFolders; ++folder) {
      const std::string name = "d" + std::to_string(folder);
      if (!tree_.Exists("right/" + name)) Add("", name, cmLeftToRight);
      for (int file = 0; file < kFilesPerFolder; ++file) {
        const std::string relative = name + "/f" + std::to_string(file);
        if (tree_.ReadFile("right/" + relative) != tree_.ReadFile("left/" + relative)) {
          Add("\\" + name, "f" + std::to_string(file), cmLeftToRight);
        }
      }
    }
  };
  run_.CopyRightToLeft = false;
  std::mt19937 random(20261216);
  for (int round = 0; round < 3; ++round) {
    planCopies();
    run_.Database.reset();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      OpenDatabase();
      Execute();
      ::_exit(0);
    }
    ::usleep(useconds_t(20000 + random() % 400000));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  planCopies();
  ASSERT_NO_THROW(OpenDatabase());
  EXPECT_EQ(Execute(), u"" + pw::Utf8ToWide(std::to_string(run_.CopyToRightCount)) + u" copied");

  std::set<std::string> leftFiles;
  for (const auto& item : fs::recursive_directory_iterator(tree_.Host("left"))) {
    leftFiles.insert(fs::relative(item.path(), tree_.Host("left")).string());
  }
  // What a killed copier leaves is named as its own work file, which no listing takes.
  const auto isTemporaryName = [&](const std::string& relative) {
    return run_.IsOwnWorkFile(pw::Utf8ToWide(fs::path(relative).filename().string()));
  };
  int temporaries = 0;
  for (const auto& item : fs::recursive_directory_iterator(tree_.Host("right"))) {
    const std::string relative = fs::relative(item.path(), tree_.Host("right")).string();
    if (leftFiles.erase(relative) == 1) {
      if (!item.is_directory()) {
        EXPECT_EQ(tree_.ReadFile("right/" + relative), tree_.ReadFile("left/" + relative));
      }
    } else {
      EXPECT_TRUE(isTemporaryName(relative)) << relative << " stands among the user's files";
      ++temporaries;
    }
  }
  // At most one copy per killed run was under way.
  EXPECT_LE(temporaries, 3);
  EXPECT_TRUE(leftFiles.empty()) << leftFiles.size() << " files never reached the right side";
  ASSERT_NO_THROW(OpenDatabase());
  EXPECT_EQ(Recorded(u"\\d99\\f99"), std::make_pair(true, true));
}

TEST_F(WholeRunTest, TwoFoldersSynchroniseAndTheNextRunHasNothingToDo) {
  tree_.WriteFile("left/a.txt", "alpha");
  tree_.WriteFile("left/sub/b.txt", "beta");
  tree_.WriteFile("right/c.txt", "gamma");
  EXPECT_EQ(Run(), u"3 copied");
  EXPECT_EQ(tree_.ReadFile("right/sub/b.txt"), "beta");
  EXPECT_EQ(tree_.ReadFile("left/c.txt"), "gamma");
  EXPECT_EQ(Run(), u"Nothing to be done");
}

// A run with nothing to do leaves the records that hold the pairs as listed, but one whose
// side moved within the time tolerance still learns the side's exact time.
TEST_F(WholeRunTest, ARunWithNothingToDoStillBringsAnOutdatedRecordUpToDate) {
  tree_.WriteFile("left/a.txt", "alpha");
  tree_.WriteFile("right/a.txt", "alpha");
  const auto time = std::filesystem::last_write_time(tree_.Host("left/a.txt"));
  std::filesystem::last_write_time(tree_.Host("right/a.txt"), time);
  EXPECT_EQ(Run(), u"Nothing to be done");
  std::filesystem::last_write_time(tree_.Host("right/a.txt"), time + std::chrono::seconds(1));
  EXPECT_EQ(Run(), u"Nothing to be done");

  scan::tSyncSimpleMemDatabase database;
  database.Open(tree_.Path("db/Docs.syncdb"), true);
  scan::TSyncDatabaseRecord record;
  ASSERT_GT(database.FindRecord(u"\\a.txt", record), 0);
  const FILETIME moved = GetFileSizeAndTime(tree_.Path("right/a.txt")).lastWrite;
  const FILETIME kept = GetFileSizeAndTime(tree_.Path("left/a.txt")).lastWrite;
  std::vector<FILETIME> recorded;
  for (int slot = 1; slot <= scan::kVolumeSlotCount; ++slot) {
    if (record.Entry(slot).Flags & scan::kEntryValid)
      recorded.push_back(record.Entry(slot).FileTime);
  }
  EXPECT_EQ(recorded.size(), 2u);
  EXPECT_NE(std::find(recorded.begin(), recorded.end(), moved), recorded.end());
  EXPECT_NE(std::find(recorded.begin(), recorded.end(), kept), recorded.end());
}

// The copy gets the attributes the listing found on its source.
TEST_F(WholeRunTest, CopiesCarryTheListedAttributes) {
  const std::pair<const char*, DWORD> files[] = {
      {"plain.txt", 0},
      {"ro.txt", pw::FILE_ATTRIBUTE_READONLY},
      {"hidden.txt", pw::FILE_ATTRIBUTE_HIDDEN},
      {"sub/system.txt", pw::FILE_ATTRIBUTE_SYSTEM | pw::FILE_ATTRIBUTE_READONLY},
  };
  constexpr DWORD kCompared =
      pw::FILE_ATTRIBUTE_READONLY | pw::FILE_ATTRIBUTE_HIDDEN | pw::FILE_ATTRIBUTE_SYSTEM;
  for (const auto& [name, attributes] : files) {
    tree_.WriteFile(std::string("left/") + name, name);
    ASSERT_TRUE(pw::SetFileAttributesW(tree_.Path(std::string("left/") + name),
                                       attributes | pw::FILE_ATTRIBUTE_ARCHIVE));
  }
  EXPECT_EQ(Run(), u"4 copied");
  for (const auto& [name, attributes] : files) {
    EXPECT_EQ(pw::GetFileAttributesW(tree_.Path(std::string("right/") + name)) & kCompared,
              attributes)
        << name;
  }
}

// Times finer than a FILETIME's 100 ns reach the other side whole both ways, while the lists
// and the database compare and keep them in FILETIME: the next run sees the pairs as equal.
TEST_F(WholeRunTest, CopiesKeepTheSourceTimeToTheNanosecond) {
  struct Stamp {
    const char* source;
    const char* copy;
    timespec time;
  };
  const Stamp stamps[] = {
      {"left/a.txt", "right/a.txt", {1600000000, 123456789}},
      {"left/sub/b.txt", "right/sub/b.txt", {1600000001, 99}},
      {"right/c.txt", "left/c.txt", {1500000000, 987654321}},
  };
  for (const auto& stamp : stamps) {
    tree_.WriteFile(stamp.source, stamp.source);
    ASSERT_TRUE(tree_.SetModified(stamp.source, stamp.time.tv_sec, stamp.time.tv_nsec));
  }
  EXPECT_EQ(Run(), u"3 copied");
  for (const auto& stamp : stamps) {
    const timespec copied = tree_.Modified(stamp.copy);
    EXPECT_EQ(copied.tv_sec, stamp.time.tv_sec) << stamp.copy;
    EXPECT_EQ(copied.tv_nsec, stamp.time.tv_nsec) << stamp.copy;
  }
  EXPECT_EQ(Run(), u"Nothing to be done");
}

// Eight pool copiers stopped halfway from another thread, as an end signal stops a run: each
// file stands whole under its own name or not at all, the run says it was cancelled and
// counts exactly the copies made, the database holds those, and the next run copies the rest.
TEST_F(WholeRunTest, EightPoolCopiersStoppedHalfwayLoseNothingAndTheNextRunCopiesTheRest) {
  constexpr int kFiles = 48;
  std::map<std::string, std::string> sources;
  for (int file = 0; file < kFiles; ++file) {
    const std::string name = "f" + std::to_string(file);
    sources[name] = std::string(size_t(128) << 10, char('a' + file % 26)) + name;
    tree_.WriteFile("left/" + name, sources[name]);
  }
  std::thread stopper;
  const WideString stopped = Run([&](ListedRun& profile) {
    profile.CopierCount = 8;
    profile.OnEntry = [&](int index) {
      if (index == kFiles / 2) stopper = std::thread([&profile] { profile.CancelRequest = -1; });
    };
  });
  ASSERT_TRUE(stopper.joinable()) << "the run never came halfway";
  stopper.join();

  const std::map<std::string, std::string> copied = Holdings(tree_, "right");
  for (const auto& [name, content] : copied) {
    ASSERT_TRUE(sources.contains(name)) << "left behind: " << name;
    EXPECT_TRUE(content == sources.at(name)) << name << " is not whole";
  }
  ASSERT_GT(copied.size(), 0u);
  ASSERT_LT(copied.size(), size_t(kFiles));
  const auto count = [](size_t files) { return pw::AnsiToWide(std::to_string(files)); };
  EXPECT_EQ(stopped, u"INCOMPLETE: " + count(copied.size()) + u" copied of 48");
  // A file the database took for copied would count as deleted on the right: the next run
  // would delete its source instead of copying it.
  EXPECT_EQ(Run(), count(kFiles - copied.size()) + u" copied");
  EXPECT_EQ(Holdings(tree_, "left"), sources);
  EXPECT_EQ(Holdings(tree_, "right"), sources);
}

// The same list carried out by one copier and by a pool of four: the end state, the counters
// and the database agree, and a failure in one pool copier is booked for its own item only.
class CopierPoolTest : public CopyLoopTest, public ::testing::WithParamInterface<int> {
 protected:
  static constexpr int kFolders = 6;
  static constexpr int kFilesPerFolder = 50;

  // Files to the right in every folder, every fifth one to the left instead.
  void PlanCopiesBothWays() {
    for (int folder = 0; folder < kFolders; ++folder) {
      const std::string dir = "d" + std::to_string(folder);
      tree_.MakeFolder("left/" + dir);
      Add("", dir, cmLeftToRight);
      for (int file = 0; file < kFilesPerFolder; ++file) {
        const std::string name = "f" + std::to_string(file);
        const bool toLeft = file % 5 == 0;
        tree_.WriteFile((toLeft ? "right/" : "left/") + dir + "/" + name,
                        std::string(size_t(file * 13 + folder), 'x') + dir + name);
        Add("\\" + dir, name, toLeft ? cmRightToLeft : cmLeftToRight);
      }
    }
  }
};

TEST_P(CopierPoolTest, ThePoolGivesTheSameEndStateCountsAndDatabaseAsOneCopier) {
  run_.CopierCount = GetParam();
  PlanCopiesBothWays();

  EXPECT_EQ(Execute(), u"300 copied");
  EXPECT_EQ(ResultsOf(run_)->CopiedToRight, 240);
  EXPECT_EQ(ResultsOf(run_)->CopiedToLeft, 60);
  EXPECT_EQ(run_.Copiers.size(), GetParam() > 1 ? size_t(GetParam()) : 0u);
  OpenDatabase();
  for (int folder = 0; folder < kFolders; ++folder) {
    const std::string dir = "d" + std::to_string(folder);
    for (int file = 0; file < kFilesPerFolder; ++file) {
      const std::string relative = dir + "/f" + std::to_string(file);
      ASSERT_EQ(Read("left/" + relative), Read("right/" + relative)) << relative;
      EXPECT_EQ(Recorded(pw::Utf8ToWide("\\" + dir + "\\f" + std::to_string(file))),
                std::make_pair(true, true))
          << relative;
    }
  }
  EXPECT_EQ(RunAgainWithNothingToDo(), u"Nothing to be done");
}

TEST_P(CopierPoolTest, ASourceGoneBeforeItsCopyFailsThatItemOnly) {
  run_.CopierCount = GetParam();
  PlanCopiesBothWays();
  // Listed, then removed before the run came to it.
  ASSERT_TRUE(fs::remove(tree_.Host("left/d2/f7")));
  const TFileListEntry& gone = *run_.FileList[size_t(2 * (kFilesPerFolder + 1) + 1 + 7)];
  ASSERT_EQ(gone.GetName(false), u"f7");

  EXPECT_EQ(Execute(), u"INCOMPLETE: 299 copied of 300, 1 failed");
  EXPECT_EQ(ResultsOf(run_)->FilesWithErrors, 1);
  EXPECT_EQ(gone.Action, cmUnsuccessful);
  EXPECT_FALSE(tree_.Exists("right/d2/f7"));
  OpenDatabase();
  EXPECT_EQ(Recorded(u"\\d2\\f7"), std::make_pair(false, false));
  EXPECT_EQ(Recorded(u"\\d2\\f8"), std::make_pair(true, true));
}

// The copies still in the pool count towards the limit: no copier takes one more.
TEST_P(CopierPoolTest, TheCopyLimitHoldsWithCopiesInFlight) {
  test_support::RunLogCapture log;
  run_.CopierCount = GetParam();
  run_.CopyFileLimit = 5;
  constexpr int kFiles = 20;
  for (int file = 0; file < kFiles; ++file) {
    const std::string name = "f" + std::to_string(file);
    tree_.WriteFile("left/" + name, std::string(size_t(4096 + file), 'x'));
    Add("", name, cmLeftToRight);
  }

  EXPECT_EQ(Execute(), u"Only 5 copied of 20");
  EXPECT_EQ(std::distance(fs::directory_iterator(tree_.Host("right")), fs::directory_iterator()),
            5);
  const std::string text = log.Text();
  const std::string line = "Maximum number of files to copy was reached.";
  const size_t first = text.find(line);
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(text.find(line, first + 1), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Copiers, CopierPoolTest, ::testing::Values(1, 4));

// A stop in the middle of a pooled run reaches every worker: the run returns, every worker
// has ended, and no copied file is left half-written or under a work name.
TEST_F(CopyLoopTest, AStopMidRunEndsEveryPoolWorker) {
  run_.CopierCount = 4;
  constexpr int kFiles = 24;
  for (int file = 0; file < kFiles; ++file) {
    const std::string name = "big" + std::to_string(file);
    tree_.WriteFile("left/" + name, std::string(size_t(1) << 20, char('a' + file % 26)));
    Add("", name, cmLeftToRight);
  }
  run_.OnEntry = [this](int index) {
    if (index == 6) run_.CancelRequest = -1;
  };

  Execute();
  ASSERT_EQ(run_.Copiers.size(), 4u);
  for (const auto& place : run_.Copiers) {
    EXPECT_EQ(place->State(), csCompleted);
    TFileCopyClass* copier = place->FileCopier();
    ASSERT_NE(copier, nullptr);
    if (copier->Worker) {
      copier->Worker->WaitFor();
      EXPECT_TRUE(copier->Worker->Finished());
    }
  }
  int copied = 0;
  for (const auto& item : fs::directory_iterator(tree_.Host("right"))) {
    const std::string name = item.path().filename().string();
    ASSERT_EQ(name.rfind("big", 0), 0u) << "work file left: " << name;
    EXPECT_EQ(Read("right/" + name), Read("left/" + name)) << name;
    ++copied;
  }
  EXPECT_LT(copied, kFiles);
}

// A destination folder swapped for a link to a folder outside the side once the run has
// begun: nothing is copied into, deleted from or renamed in that folder, and the run fails.
TEST_P(CopierPoolTest, NothingIsChangedThroughAFolderSwappedForALinkDuringTheRun) {
  test_support::RunLogCapture log;
  run_.CopierCount = GetParam();
  tree_.MakeFolder("outside");
  tree_.WriteFile("right/sub/old.txt", "old");
  tree_.WriteFile("right/sub/x.txt", "x");
  tree_.WriteFile("left/sub/y.txt", "x");
  for (int file = 0; file < 8; ++file) {
    const std::string name = "new" + std::to_string(file);
    tree_.WriteFile("left/sub/" + name, name);
    Add("\\sub", name, cmLeftToRight);
  }
  Add("\\sub", "old.txt", cmDelete);
  AddMove("\\sub", "x.txt", cmRename, "y.txt");
  run_.OnEntry = [this](int index) {
    if (index != 0) return;
    fs::rename(tree_.Host("right/sub"), tree_.Host("outside/sub"));
    fs::create_directory_symlink(tree_.Host("outside/sub"), tree_.Host("right/sub"));
  };

  const WideString result = Execute();
  EXPECT_NE(result.find(u"failed"), WideString::npos) << pw::WideToUtf8(result);
  const std::map<std::string, std::string> untouched{
      {"sub", "/"}, {"sub/old.txt", "old"}, {"sub/x.txt", "x"}};
  EXPECT_EQ(Holdings(tree_, "outside"), untouched);
  EXPECT_NE(log.Text().find("stopped after reaching a symbolic link"), std::string::npos)
      << log.Text();
}

// The same two changed sides synchronised in one part and, under a tiny memory budget, in
// several: the sides end alike and alike between the two runs, with the same result.
TEST_F(WholeRunTest, ARunInPartsEndsAsARunInOnePart) {
  const auto write = [&](const std::string& path, const std::string& content) {
    fs::create_directories(fs::path(tree_.Host(path)).parent_path());
    tree_.WriteFile(path, content);
  };
  for (const std::string root : {"one", "parts"}) {
    for (const char* path : {"a.txt", "b/1.txt", "b/c/2.txt", "b/d/3.txt", "e/f/4.txt", "z.txt"})
      write(root + "/left/" + path, path);
    for (const char* path : {"b/r.txt", "b/c/r2.txt", "g/5.txt", "y.txt"})
      write(root + "/right/" + path, std::string("right ") + path);
    tree_.MakeFolder(root + "/right/e");
  }
  const Int64 savedBudget = scan::tSyncProfilePrep::EffectiveMemoryBudget;
  const auto run = [&](const std::string& root, bool inParts) {
    ListedRun profile{host_, pw::Utf8ToWide(root)};
    profile.LeftPath = tree_.Path(root + "/left");
    profile.RightPath = tree_.Path(root + "/right");
    profile.CopyLeftToRight = profile.CopyRightToLeft = true;
    profile.UseQuellin = true;
    if (inParts) profile.PartSplitting = {1, 0};
    profile.Run(true, true, false, false);
    return std::make_pair(profile.LastResult, profile.RunPartNumber);
  };
  const auto once = run("one", false);
  const auto inParts = run("parts", true);
  scan::tSyncProfilePrep::EffectiveMemoryBudget = savedBudget;

  EXPECT_EQ(once, std::make_pair(WideString(u"10 copied"), 1));
  EXPECT_EQ(inParts.first, once.first);
  EXPECT_GT(inParts.second, 2);
  const auto left = Holdings(tree_, "parts/left");
  EXPECT_EQ(left, Holdings(tree_, "parts/right"));
  EXPECT_EQ(left, Holdings(tree_, "one/left"));
  EXPECT_EQ(Holdings(tree_, "one/left"), Holdings(tree_, "one/right"));
  EXPECT_EQ(run("parts", true).first, u"Nothing to be done");
}

}  // namespace
}  // namespace engine
