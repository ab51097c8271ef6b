#include "engine/SyncProfileRun.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/IniFiles.h"
#include "base/PackedWideText.h"
#include "base/RetryPause.h"
#include "base/SettingsStore.h"
#include "base/ThreadRunLog.h"
#include "engine/ProfileRunInfo.h"
#include "engine/VerificationReport.h"
#include "platform/forms/MainLoop.h"
#include "platform/forms/Presenter.h"
#include "platform/win/Text.h"
#include "scan/CacheFolderTraverse.h"
#include "scan/SyncActions.h"
#include "testing/Environment.h"
#include "testing/SyncProfileRunTesting.h"
#include "testing/TempTree.h"
#include "ui/InfoChoice.h"
#include "ui/UserIO.h"

namespace engine {
namespace {

namespace pw = platform::win;
using platform::forms::Milliseconds;
using scan::testing::RecordingHost;
using test_support::TempTree;
using testing::TestRun;

// A profile over two folders of a temporary tree, a settings file that receives the report
// line, a run log folder, and a virtual clock that the retry pause moves on.
class RunTest : public ::testing::Test {
 protected:
  RunTest() {
    tree_.MakeFolder("left");
    tree_.MakeFolder("right");
    tree_.WriteFile("settings.ini", "");
    ini_ = std::make_shared<base::TKZIniFile>(tree_.Path("settings.ini"));
    base::KZUseIni = ini_;
    base::KZUseIniRead = ini_;
    host_.LogFolder = pw::WideToUtf8(tree_.Path("logs"));
    host_.Options = 2;  // one log file per profile
    run_.ProfileName = u"Docs";
    run_.LeftPath = tree_.Path("left");
    run_.RightPath = tree_.Path("right");
    run_.CopyLeftToRight = true;
  }
  ~RunTest() override {
    base::ThreadRunLog().File.Close();
    base::ThreadRunLog().Open = false;
    pw::IOResult();
    base::KZUseIni.store(nullptr);
    base::KZUseIniRead.store(nullptr);
    ui::NoUserInterface = true;
    platform::forms::Application().DestroyComponents();
  }

  AnsiString ReportLine() { return ini_->ReadString("Reports", "rep_Docs", "<none>"); }
  std::string LogText() { return tree_.ReadFile("logs/Docs.log").value_or("<missing>"); }

  test_support::ScopedTimeZone zone_{"UTC"};
  test_support::ScratchRegistry registry_;  // the run's lock file
  TempTree tree_;
  std::shared_ptr<base::TKZIniFile> ini_;
  platform::forms::VirtualClock clock_;
  platform::forms::MainLoop loop_{clock_};
  platform::forms::MainLoopScope loopScope_{loop_};
  base::ScopedRetryPause pause_{[this](int ms) { clock_.Advance(Milliseconds(ms)); }};
  RecordingHost host_;
  TestRun run_{host_};
};

// A stop that a pool copier sees on its own thread reaches the run's traversers only as a
// flag that their owner polls, the real ones behind cached listings too.
TEST_F(RunTest, AStopSeenOnAnotherThreadAsksEveryTraverserToStop) {
  run_.LeftTraverser = std::make_unique<base::tKZWindowsFolderTraverse>();
  run_.RightTraverser = std::make_unique<base::tKZWindowsFolderTraverse>();
  run_.UseCachedListings(true, true, true);
  auto* const cache = dynamic_cast<scan::tKZCacheFolderTraverse*>(run_.LeftTraverser.get());
  ASSERT_NE(cache, nullptr);
  const std::vector<const base::tKZFolderTraverse*> traversers = {
      run_.LeftTraverser.get(), run_.RightTraverser.get(), cache->Wrapped()};

  std::thread copier([this] {
    run_.CancelRequest = -1;
    EXPECT_TRUE(run_.CheckCancel(true));
  });
  for (int poll = 0; poll < 10000 && !traversers.back()->AbortRequested(); ++poll) {
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  copier.join();
  for (const auto* traverser : traversers) EXPECT_TRUE(traverser->AbortRequested());
}

// A pool copier makes its destination folder itself when the folder went missing after the
// run made it; the folders made on several threads at once all join the run's list.
TEST_F(RunTest, FoldersThatPoolCopiersMakeAtOnceAreAllRecorded) {
  constexpr int kCopiers = 8;
  constexpr int kFoldersEach = 20;
  TRunCopier host{run_};
  std::vector<std::thread> copiers;
  for (int copier = 0; copier < kCopiers; ++copier) {
    copiers.emplace_back([&, copier] {
      for (int folder = 0; folder < kFoldersEach; ++folder) {
        const std::string path = "right/c" + std::to_string(copier) + "/f" + std::to_string(folder);
        EXPECT_TRUE(host.MakeSurePathExists(tree_.Path(path)));
      }
    });
  }
  for (std::thread& copier : copiers) copier.join();
  ASSERT_NE(run_.CreatedFolders, nullptr);
  EXPECT_EQ(run_.CreatedFolders->size(), size_t(kCopiers * (kFoldersEach + 1)));
  EXPECT_TRUE(std::ranges::is_sorted(*run_.CreatedFolders));
}

TEST_F(RunTest, ADisabledProfileRunsOnlyWhenForced) {
  run_.ProfileDisabled = true;
  EXPECT_FALSE(run_.Run(true, true, false, false));
  EXPECT_TRUE(run_.Steps.empty());
  EXPECT_FALSE(run_.RunStarted);
  EXPECT_EQ(ReportLine(), "<none>");
  EXPECT_FALSE(tree_.Exists("logs"));

  EXPECT_TRUE(run_.Run(true, true, false, true));
  EXPECT_EQ(ReportLine(), "Nothing to be done");
}

TEST_F(RunTest, BasePathsThatDifferOnlyInCaseAreRefusedBeforeAnyListIsBuilt) {
  run_.RightPath = tree_.Path("LEFT");
  EXPECT_FALSE(run_.Run(true, true, false, false));
  EXPECT_TRUE(run_.Steps.empty());
  EXPECT_TRUE(run_.SettingsRejected);
  EXPECT_EQ(run_.RunOutcome, 2);
  EXPECT_EQ(ReportLine(), "Left and right base paths in the profile must be different.");
  EXPECT_TRUE(run_.HadErrors());
}

TEST_F(RunTest, EqualSidesEndWithNothingToBeDoneAndTheSummaryBlock) {
  EXPECT_TRUE(run_.Run(true, true, false, false));
  EXPECT_EQ(run_.Steps.front(), "BuildLists");
  EXPECT_EQ(ReportLine(), "Nothing to be done");
  EXPECT_EQ(run_.LastGoodRun, run_.LastRun);
  const std::string log = LogText();
  const auto summary = log.find(
      "\r\nSUMMARY\r\n----------------\r\nShort Results: Nothing to be done\r\n"
      "Operation completed at 00:00:00 on 2024-01-01\r\nTotal duration: ");
  ASSERT_NE(summary, std::string::npos) << log;
  EXPECT_NE(log.find("\r\n------------------------------------------------------------------\r\n"
                     "\r\n\r\n",
                     summary),
            std::string::npos);
  ASSERT_TRUE(run_.SummaryInfo);
  ASSERT_EQ(run_.SummaryInfo->Parts.size(), 1u);
  EXPECT_FALSE(run_.SummaryInfo->Parts[0]->MailWanted);
}

TEST_F(RunTest, AFailingPartRunsExactlyTheAllowedAttemptsWaitingOnTheClock) {
  run_.ListsBuilt = false;
  run_.RetryOnFailure = true;
  run_.MaxRetries = 2;
  run_.RetryWaitSeconds = 3;
  EXPECT_FALSE(run_.Run(true, true, false, false));
  EXPECT_EQ(std::count(run_.Steps.begin(), run_.Steps.end(), "BuildLists"), 2);
  EXPECT_EQ(run_.RunAttemptCount, 2);
  EXPECT_EQ(clock_.SteadyNow(), Milliseconds(10000));  // 3 s is raised to the least, 10 s
  EXPECT_EQ(ReportLine(), "Failed, try a manual run.");
  EXPECT_EQ(run_.LastGoodRun, 0);
  ASSERT_TRUE(run_.SummaryInfo);
  ASSERT_EQ(run_.SummaryInfo->Parts.size(), 2u);
  EXPECT_TRUE(run_.SummaryInfo->Parts[0]->WasRetryWait);
  EXPECT_EQ(run_.SummaryInfo->Parts[1]->AttemptNumber, 2);
  const std::string log = LogText();
  EXPECT_NE(log.find(" (Run Number 2)\r\nTotal duration: "), std::string::npos) << log;
  EXPECT_NE(log.find(" (All Runs)\r\n"), std::string::npos);
}

// A part marked failed (its server gone for good) is tried again like any failed part: the
// server may be back by the next attempt.
TEST_F(RunTest, APartMarkedFailedIsStillTriedAgain) {
  run_.ListsBuilt = false;
  run_.OnBuildLists = [](TestRun& run) { run.RunFailed = true; };
  run_.RetryOnFailure = true;
  run_.MaxRetries = 2;
  EXPECT_FALSE(run_.Run(true, true, false, false));
  EXPECT_EQ(std::count(run_.Steps.begin(), run_.Steps.end(), "BuildLists"), 2);
  EXPECT_EQ(run_.RunAttemptCount, 2);
}

TEST_F(RunTest, AFailingBeforeCommandStopsThePartWithItsText) {
  run_.ExecuteBefore = u"false";
  EXPECT_FALSE(run_.Run(true, true, false, false));
  EXPECT_TRUE(run_.Steps.empty());
  EXPECT_EQ(ReportLine(), "Error running \"before\" script");
  EXPECT_TRUE(run_.HadErrors());
}

TEST_F(RunTest, AFailedRunAsLogOnBuildsNoListAndIsNotRetried) {
  run_.RunAsUser = u"nobody";
  run_.RunAsPassword = u"wrong";
  run_.RetryOnFailure = true;
  run_.MaxRetries = 3;
  EXPECT_FALSE(run_.Run(true, true, false, false));
  EXPECT_TRUE(run_.Steps.empty());
  EXPECT_EQ(run_.RunAttemptCount, 1);
  EXPECT_EQ(ReportLine(), "Not started: Error processing Log On for user nobody");
  EXPECT_TRUE(run_.HadErrors());
}

// A base path with blanks and shell syntax reaches the command as one argument and starts nothing
// else.
TEST_F(RunTest, TheBeforeCommandGetsEachMacroAsOneWholeArgument) {
  tree_.MakeFolder("my left; touch $(echo pwned)");
  run_.LeftPath = tree_.Path("my left; touch $(echo pwned)");
  const std::string out = tree_.Host("argument.txt");
  run_.ExecuteBefore =
      u"sh -c \"printf '%s|%s' \\\"$1\\\" \\\"$#\\\" > " + pw::Utf8ToWide(out) + u"\" sh $LEFT";
  EXPECT_TRUE(run_.Run(true, true, false, false));
  EXPECT_EQ(tree_.ReadFile("argument.txt").value_or("<none>"),
            pw::WideToUtf8(run_.LeftPath) + "|1");
}

TEST_F(RunTest, FailedDeletionsFailTheRun) {
  run_.OnBuildLists = [](TestRun& run) {
    auto entry = std::make_unique<base::TFileListEntry>();
    entry->SetName(u"old.txt");
    entry->RightPresent = true;
    entry->Action = base::cmDelete;
    run.FileList.push_back(std::move(entry));
  };
  // The action execution books the deletion as failed with "access denied" outside a pass.
  struct DeletingRun : TestRun {
    using TestRun::TestRun;
    void ExecuteActions(bool, bool&) override {
      ActionsStarted = true;
      TCopyOutcome deletion;
      deletion.CopyAction = base::cmDelete;
      deletion.DestFailed = true;
      ProcessActionResult(*FileList.front(), &deletion, 5);
      RunOutcome = 1;
      LastResult = ResultsOf(*this)->SummaryText();
      RunStopped = true;
    }
  } run{host_};
  run.ProfileName = run_.ProfileName;
  run.LeftPath = run_.LeftPath;
  run.RightPath = run_.RightPath;
  run.OnBuildLists = run_.OnBuildLists;
  run.Run(true, true, false, false);
  EXPECT_EQ(run.LastResult, u"0 copied, 1 failed");
  EXPECT_TRUE(run.HadErrors());
  EXPECT_EQ(run.LastGoodRun, 0);
  EXPECT_EQ(run.FileList.front()->ResultAction, base::cmUnsuccessful);
}

// A part's actions as a test double: it copies the planned number of files.
struct CopyingRun : TestRun {
  using TestRun::TestRun;
  std::vector<int> CopiesPerPart;
  void ExecuteActions(bool, bool&) override {
    const int copies = CopiesPerPart.at(size_t(RunPartNumber - 1));
    if (copies < 0) throw ERunException(u"disk gone");
    ActionsStarted = true;
    ResultsOf(*this)->Reset(copies, 0, 0);
    ResultsOf(*this)->CopiedToRight = copies;
    RunOutcome = 1;
    LastResult = ResultsOf(*this)->SummaryText();
    RunStopped = true;
  }
};

TEST_F(RunTest, ARunInPartsReportsTheMergedResult) {
  CopyingRun run{host_};
  run.ProfileName = u"Docs";
  run.LeftPath = run_.LeftPath;
  run.RightPath = run_.RightPath;
  run.CopiesPerPart = {3, 4};
  run.OnBuildLists = [](TestRun& self) {
    if (self.RunPartNumber == 1) self.PartText = u"second half";
  };
  EXPECT_TRUE(run.Run(true, true, false, false));
  EXPECT_EQ(run.RunPartNumber, 2);
  ASSERT_EQ(run.SummaryInfo->Parts.size(), 2u);
  EXPECT_EQ(run.SummaryInfo->Parts[0]->PartResultText, u"3 copied");
  EXPECT_EQ(ReportLine(), "7 copied");
}

TEST_F(RunTest, APartThatFailsBeforeItsActionsIsNotStartedAndSaysWhere) {
  CopyingRun run{host_};
  run.LeftPath = run_.LeftPath;
  run.RightPath = run_.RightPath;
  run.CopiesPerPart = {-1};
  EXPECT_THROW(run.Run(true, true, false, false), ERunException);
  const std::string result = pw::WideToUtf8(run.LastResult);
  EXPECT_EQ(result.rfind("Not started: disk gone (ERunException)  @", 0), 0u) << result;
  EXPECT_NE(result.find(", Checkpoints: Run00002/"), std::string::npos) << result;
  EXPECT_FALSE(run.ExceptionReport.empty());
  ASSERT_TRUE(run.SummaryInfo);
  EXPECT_TRUE(run.SummaryInfo->Parts[0]->PartHadErrors);
}

TEST_F(RunTest, ARunStoppedForWantOfDiskSpaceIsAFailure) {
  struct ShortOfSpaceRun : TestRun {
    using TestRun::TestRun;
    void ExecuteActions(bool, bool&) override {
      DiskSpaceCanceled = true;  // the user said no to copying without enough space
      RunOutcome = 1;
      LastResult = u"Nothing to be done";
    }
  } run{host_};
  run.ProfileName = u"Docs";
  run.LeftPath = run_.LeftPath;
  run.RightPath = run_.RightPath;
  EXPECT_FALSE(run.Run(true, true, false, false));
  EXPECT_EQ(run.LastResult, u"Not started: User-aborted due to insufficient disk space");
  EXPECT_TRUE(run.HadErrors());
  EXPECT_EQ(run.LastGoodRun, 0);
}

// --- Booking ----------------------------------------------------------------------------------

class BookingTest : public ::testing::Test {
 protected:
  BookingTest() {
    run_.Results = std::make_unique<tSyncResults>();
    run_.FailedPaths = &run_.Failed;
  }
  tSyncResults& Results() { return *ResultsOf(run_); }
  base::TFileListEntry& Entry(BYTE action) {
    auto entry = std::make_unique<base::TFileListEntry>();
    entry->SetName(u"a.txt");
    entry->LeftPresent = entry->RightPresent = true;
    entry->LeftSize = 100;
    entry->RightSize = 50;
    entry->Action = action;
    run_.FileList.push_back(std::move(entry));
    return *run_.FileList.back();
  }

  test_support::ScratchRegistry registry_;  // the run's lock file
  RecordingHost host_;
  TestRun run_{host_};
};

TEST_F(BookingTest, ASuccessBooksTheCopyAndTheActionCarriedOut) {
  base::TFileListEntry& entry = Entry(base::cmRenameLeftCopyBoth);
  TCopyOutcome copier;
  copier.CopyAction = base::cmRenameLeftCopyBoth;
  copier.LeftToRight = false;
  EXPECT_TRUE(run_.ProcessActionResult(entry, &copier, 0));
  EXPECT_EQ(entry.ResultAction, base::cmRightToLeft);
  EXPECT_EQ(entry.Action, base::cmUndetermined);
  EXPECT_EQ(run_.ProcessedWeight, 1.0);
  EXPECT_EQ(Results().CopiedToLeft, 1);
  EXPECT_EQ(Results().BytesCopiedToLeft, 50);

  base::TFileListEntry& other = Entry(base::cmLeftToRight);
  copier.CopyAction = base::cmLeftToRightAfterRename;
  copier.LeftToRight = true;
  run_.ProcessActionResult(other, &copier, 0);
  EXPECT_EQ(run_.ProcessedWeight, 1.5);
  EXPECT_EQ(other.ResultAction, base::cmNot);
  EXPECT_EQ(other.Action, base::cmLeftToRight);
  EXPECT_EQ(Results().SummaryText(), u"2 copied");
}

TEST_F(BookingTest, OnlyTheFirstAccessProblemOfAPassClearsTheLists) {
  TCopyOutcome copier;
  copier.CopyAction = base::cmLeftToRight;
  copier.ErrorSide = 1;
  run_.Failed = {u"from an earlier pass"};
  run_.ProcessActionResult(Entry(base::cmLeftToRight), &copier, 32);
  run_.ProcessActionResult(Entry(base::cmLeftToRight), &copier, 5);
  ASSERT_EQ(run_.Failed.size(), 2u);
  EXPECT_NE(run_.Failed[0].find(u"a.txt"), WideString::npos);
  EXPECT_EQ(std::count(run_.Steps.begin(), run_.Steps.end(), "ShowMessageList"), 1);
  EXPECT_EQ(Results().PassErrors, 2);
  EXPECT_EQ(Results().SourceReadFailures, 2);
  EXPECT_TRUE(run_.LockedFilesSeen);
  EXPECT_EQ(run_.FileList.back()->Action, base::cmLeftToRight);  // tried again next pass
  EXPECT_EQ(Results().FailedActions, 0);
}

TEST_F(BookingTest, PassingTheErrorLimitStopsTheRunOnce) {
  struct LimitedHost : RecordingHost {
    int MaxErrors() override { return 3; }
  } host;
  TestRun run{host};
  run.Results = std::make_unique<tSyncResults>();
  run.FailedPaths = &run.Failed;
  TCopyOutcome copier;
  copier.LastResult = 5;
  base::TFileListEntry entry;
  for (int i = 0; i < 5; ++i) run.CountItemError(entry, copier);
  EXPECT_TRUE(run.TooManyErrors);
  EXPECT_TRUE(run.CheckCancel(false));
  EXPECT_EQ(std::count(run.Failed.begin(), run.Failed.end(), u"Canceling - too many errors"), 1);
}

TEST_F(BookingTest, ARefusedOverwriteIsAMissingConfirmationNotAFailure) {
  run_.Unattended = true;
  TCopyOutcome copier;
  copier.CopyAction = base::cmLeftToRight;
  base::TFileListEntry& entry = Entry(base::cmLeftToRight);
  run_.ProcessActionResult(entry, &copier, kActionRefused);
  EXPECT_EQ(Results().ConfirmationsMissing, 1);
  EXPECT_EQ(Results().FailedActions, 0);
  EXPECT_EQ(entry.ResultAction, base::cmUnsuccessful);
  ASSERT_EQ(run_.MessageLines.size(), 1u);
  EXPECT_EQ(run_.MessageLines[0],
            u"\\a.txt (confirmation to overwrite newer files with older ones is missing in "
            u"profile's Safety settings)");
  EXPECT_EQ(Results().SummaryText(), u"0 copied, confirmations missing");
}

TEST_F(BookingTest, AFullWebSpaceFailsTheFileAndKeepsLargerFilesFromTrying) {
  run_.LastErrorDetail = "Upload failed: Your WebDAV storage space is full.";
  TCopyOutcome copier;
  copier.CopyAction = base::cmLeftToRight;
  copier.LeftToRight = true;
  copier.RemainingWebSpace = 0;
  base::TFileListEntry& entry = Entry(base::cmLeftToRight);
  EXPECT_TRUE(run_.ProcessActionResult(entry, &copier, 99));
  EXPECT_EQ(copier.RemainingWebSpace, 99);
  EXPECT_TRUE(run_.WebSpaceFull);
  EXPECT_EQ(entry.ResultAction, base::cmUnsuccessful);
  EXPECT_EQ(entry.NameFlags & 0xFF, 99u);
  EXPECT_EQ(Results().FailedActions, 1);
  EXPECT_FALSE(run_.ProcessActionResult(Entry(base::cmLeftToRight), &copier, 217));
}

TEST_F(BookingTest, ResultCodeLinesFollowTheirCodes) {
  TempTree tree;
  base::TThreadRunLog& log = base::ThreadRunLog();
  log.File.Assign(tree.Path("run.log"));
  log.File.Rewrite();
  log.Open = true;
  run_.LastErrorDetail = "host\r\nunreachable";
  run_.LogResultCode(-1);
  run_.LogResultCode(99);
  run_.LogResultCode(0);
  run_.LastErrorDetail = "Cannot open ftp://ann:s3cret@host/x";
  run_.LogResultCode(99);
  log.File.Close();
  log.Open = false;
  const std::string text = tree.ReadFile("run.log").value_or("");
  const std::string indent(20, ' ');
  EXPECT_EQ(text.rfind("\r\n" + indent + "* ERROR 32767", 0), 0u) << text;
  EXPECT_NE(text.find("\r\n" + indent + "** FTP ERROR: hostunreachable **\r\n"), std::string::npos);
  EXPECT_NE(text.find("** FTP ERROR: Cannot open ftp://ann:********@host/x **"), std::string::npos)
      << text;
}

// --- Questions ---------------------------------------------------------------------------------

TEST_F(BookingTest, UnattendedAnswersComeFromTheSafetySettings) {
  run_.Unattended = true;
  run_.AllowDeletions = false;
  run_.MoveDeletedFiles = true;
  EXPECT_TRUE(run_.InitQuestionAnswers());
  EXPECT_EQ(run_.AskUserDecision(qkDelete, u"a", u"b", true, 1, 2, {}, {}), kActionAllowed);
  EXPECT_EQ(run_.AskUserDecision(qkNewer, u"a", u"b", true, 1, 2, {}, {}), kActionRefused);

  run_.Unattended = false;
  run_.AskOverwriteNewer = false;
  EXPECT_FALSE(run_.InitQuestionAnswers());
  EXPECT_EQ(run_.AskUserDecision(qkNewer, u"a", u"b", true, 1, 2, {}, {}), kActionAllowed);
  // Nobody can answer: the item is refused, the run goes on.
  EXPECT_EQ(run_.AskUserDecision(qkLarger, u"a", u"b", true, 1, 2, {}, {}), kActionRefused);
  EXPECT_EQ(run_.Cancelled, 0);
}

TEST_F(BookingTest, AnAnswerForAllFilesOfAKindIsKeptForTheRun) {
  platform::forms::ScriptedPresenter presenter;
  platform::forms::PresenterScope scope(presenter);
  presenter.ActOnNextModal([](platform::forms::PresentedWindow& window) {
    auto& dialog = dynamic_cast<ui::TFInfoChoice&>(window);
    EXPECT_EQ(dialog.rgChoice.Items[3], u"Overwrite all newer files");
    dialog.rgChoice.SetItemIndex(3);
    dialog.btOK.Click();
  });
  EXPECT_FALSE(run_.InitQuestionAnswers());
  EXPECT_EQ(run_.AskUserDecision(qkNewer, u"C:\\a", u"C:\\b", true, 1, 2, {}, {}), kActionAllowed);
  EXPECT_EQ(run_.AskUserDecision(qkNewer, u"C:\\c", u"C:\\d", true, 1, 2, {}, {}), kActionAllowed);
  int modals = 0;
  for (const auto& event : presenter.Events())
    modals += event.Kind == platform::forms::ScriptedPresenter::EventKind::ModalStarted;
  EXPECT_EQ(modals, 1);
  platform::forms::Application().DestroyComponents();
}

// --- Settings check ---------------------------------------------------------------------------

TEST_F(RunTest, SettingsThatCannotWorkTogetherAreAdjustedForTheRun) {
  run_.EncryptionMode = 3;  // a ZIP password: files must be zipped to be encrypted
  run_.MonitorAvailability = run_.TimerOn = true;
  run_.IntervalMinutes = 2;
  run_.IntervalSeconds = 30;
  run_.PartialFileUpdating = true;
  EXPECT_TRUE(run_.Run(true, true, false, false));
  EXPECT_TRUE(run_.ZipCompression);
  EXPECT_FALSE(run_.PartialFileUpdating);
  EXPECT_EQ(run_.IntervalMinutes, 5);
  EXPECT_EQ(run_.IntervalSeconds, 0);
}

TEST_F(RunTest, OnlyAnInteractiveRunIsAskedAboutTheDirectionOfPackages) {
  platform::forms::ScriptedPresenter presenter;
  platform::forms::PresenterScope scope(presenter);
  run_.UseZipPackages = true;
  run_.CopyRightToLeft = true;
  run_.Run(true, true, false, false);
  EXPECT_TRUE(presenter.Events().empty());
  // Unattended, the packages' right side is not copied back, as after the question.
  EXPECT_FALSE(run_.CopyRightToLeft);

  TestRun interactive{host_};
  interactive.ProfileName = u"Docs";
  interactive.LeftPath = run_.LeftPath;
  interactive.RightPath = run_.RightPath;
  interactive.UseZipPackages = interactive.CopyLeftToRight = interactive.CopyRightToLeft = true;
  presenter.AnswerNext(platform::forms::mrYes);
  interactive.Run(false, false, false, false);
  ASSERT_FALSE(presenter.Events().empty());
  EXPECT_NE(presenter.Events().front().Text.find(u"ZIP Packages should only be used"),
            WideString::npos);
  EXPECT_FALSE(interactive.CopyRightToLeft);
}

// Moving files into packages would delete each source before its package is written, and
// file encryption does not reach into packages: such profiles do not start.
TEST_F(RunTest, APackageProfileThatWouldMoveOrFileEncryptDoesNotStart) {
  tree_.WriteFile("left/a.txt", "alpha");
  struct Case {
    int moveMode;
    int encryptionMode;
    const char16_t* reason;
  };
  for (const Case& c : {Case{1, 0, u"ZIP Packages cannot be combined with moving"},
                        Case{0, 2, u"ZIP Packages cannot be combined with file"}}) {
    TestRun run{host_};
    run.ProfileName = u"Docs";
    run.LeftPath = run_.LeftPath;
    run.RightPath = run_.RightPath;
    run.CopyLeftToRight = run.UseZipPackages = true;
    run.MoveFilesMode = c.moveMode;
    run.EncryptionMode = c.encryptionMode;
    run.EncryptionPassword = u"secret";
    EXPECT_FALSE(run.Run(true, true, false, false));
    EXPECT_EQ(run.LastResult.rfind(c.reason, 0), 0u) << pw::WideToUtf8(run.LastResult);
    EXPECT_TRUE(tree_.Exists("left/a.txt"));
    EXPECT_FALSE(tree_.Exists("right/a.txt"));
  }
}

// --- Summary and e-mail -------------------------------------------------------------------------

TEST(RunSummaryTest, RetriedAttemptsKeepTheLargerPlanAndPartsAddUp) {
  tProfileSummaryInfo summary;
  for (int attempt = 1; attempt <= 2; ++attempt) {
    tProfileRunInfo& part = summary.AddPart();
    part.AttemptNumber = attempt;
    part.PartResults = std::make_unique<tSyncResults>();
    part.PartResults->Reset(10, 0, 0);
    part.PartResults->CopiedToRight = attempt == 1 ? 6 : 4;
  }
  summary.Parts[0]->ZipCreateFailedFlag = true;
  summary.Recalculate();
  EXPECT_EQ(summary.TotalResults->SummaryText(), u"10 copied");
  EXPECT_TRUE(summary.AnyZipCreateFailed);

  tProfileRunInfo& notStarted = summary.AddPart();
  notStarted.PartResults = std::make_unique<tSyncResults>();
  notStarted.PartResultText = u"Not started: Time Window Ended";
  EXPECT_EQ(notStarted.GetResultText(nullptr), u"Not started: Time Window Ended");
}

TEST_F(RunTest, AnAutomaticRunEndedByItsWindowAtOnceIsNeverMailed) {
  run_.MailAlways = true;
  run_.RunStarted = true;
  run_.AutoStart = true;
  run_.LastResult = u"Not started: Time Window Ended";
  run_.PartStartTime = run_.RunEndTime = clock_.Now();
  run_.FinishRun();
  ASSERT_TRUE(run_.CurrentRunInfo);
  EXPECT_TRUE(run_.CurrentRunInfo->PartHadErrors);
  EXPECT_FALSE(run_.CurrentRunInfo->MailWanted);
}

TEST_F(RunTest, NothingDoneIsMailedOnlyWhenAskedFor) {
  struct Case {
    bool mailAlways, whenNothingDone, hostWhenNothingDone, mailed;
  };
  for (const Case c : {Case{false, false, false, false}, Case{true, false, false, true},
                       Case{false, true, false, true}, Case{false, false, true, true}}) {
    TestRun run{host_};
    run.RunStarted = true;
    run.MailAlways = c.mailAlways;
    run.MailWhenNothingDone = c.whenNothingDone;
    run.HostWindow.MailWhenNothingDone = c.hostWhenNothingDone;
    run.HostWindow.MailManualRuns = true;
    run.ActionsStarted = true;
    run.LastResult = u"Nothing to be done";
    run.FinishRun();
    EXPECT_EQ(run.CurrentRunInfo->MailWanted, c.mailed);
  }
}

// A side that holds no local files and renames its files only within a folder, or not at all.
class RenamingSide : public base::tKZWindowsFolderTraverse {
 public:
  explicit RenamingSide(bool renames) : renames_(renames) {}
  bool HoldsLocalFiles() override { return false; }
  bool CanRename() override { return renames_; }
  bool CanMoveFiles() override { return false; }
  int RenameFile(const WideString& oldPath, const WideString& newPath) override {
    return renames_ ? tKZWindowsFolderTraverse::RenameFile(oldPath, newPath) : base::kRenameFailed;
  }

 private:
  bool renames_;
};

TEST_F(BookingTest, ARenameOrMoveOnASideGoesThroughItAndARefusalLosesNothing) {
  struct Case {
    const char* what;
    bool renames;
    const char* destination;
    std::int32_t result;
    const char* left;  // where the file is afterwards
  } cases[] = {
      {"rename", true, "right/b.txt", 0, "right/b.txt"},
      {"rename onto a file", true, "right/taken.txt", 183, "right/a.txt"},  // already exists
      {"refused rename", false, "right/b.txt", 5, "right/a.txt"},
      {"move the side cannot make", true, "right/sub/a.txt", 50, "right/a.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempTree tree;
    tree.WriteFile("right/a.txt", "a");
    tree.WriteFile("right/taken.txt", "t");
    RenamingSide side(c.renames);
    run_.RightBaseTraverser = &side;
    tSyncProfileRun::TMoveRequest move;
    move.Right = true;
    move.Source = tree.Path("right/a.txt");
    move.Destination = tree.Path(c.destination);
    move.DestinationFolder = move.Destination.substr(0, move.Destination.rfind(u'\\'));
    move.OldName = u"a.txt";
    move.NewName = u"b.txt";

    EXPECT_EQ(run_.RenameOrMoveFile(move), c.result);
    EXPECT_EQ(tree.ReadFile(c.left), "a");
    EXPECT_EQ(tree.ReadFile("right/taken.txt"), "t");
  }
  run_.RightBaseTraverser = nullptr;
}

// The report's lists: each capped after 1,001 items with its marker, a skipped item with its
// reason, and a stop that leaves the remaining lists out.
TEST(VerificationReportTest, ListsAreCappedAndAStopLeavesTheRestOut) {
  scan::TFileList list;
  const auto add = [&](const WideString& name, bool left, bool folder, DWORD reason) {
    auto entry = std::make_unique<TFileListEntry>();
    entry->Folder = base::TPackedText(base::PackWideString(u"\\sub", 0));
    entry->SetName(name);
    (left ? entry->LeftExists : entry->RightExists) = true;
    (left ? entry->LeftIsFolder : entry->RightIsFolder) = folder;
    entry->NameFlags = reason;
    list.push_back(std::move(entry));
  };
  add(u"masked.txt", true, false, scan::kSkippedByMask);
  for (int i = 0; i < 1500; ++i) add(u"f" + pw::AnsiToWide(std::to_string(i)), true, false, 0);
  add(u"only-right", false, true, 0);
  TVerificationTotals totals;
  totals.LeftOnlyFiles = 1501;
  totals.RightOnlyFolders = 1;

  std::vector<WideString> lines;
  AppendVerificationLists(lines, list, totals, [] { return false; });
  ASSERT_EQ(lines.size(), 3u + 2 + 1001 + 1);
  EXPECT_EQ(lines[0], u"Folders found only on right-hand side (1)");
  EXPECT_EQ(lines[1], u"\\sub\\only-right ");
  EXPECT_EQ(lines[3], u"Files found only on left-hand side (1501)");
  EXPECT_EQ(lines[4], u"\\sub\\masked.txt (filtered by mask)");
  EXPECT_EQ(lines[5], u"\\sub\\f0 ");
  EXPECT_EQ(lines[lines.size() - 2], u"** too many files, rest is being skipped **");

  int asked = 0;
  lines.clear();
  AppendVerificationLists(lines, list, totals, [&] { return ++asked > 1; });
  EXPECT_EQ(lines, (std::vector<WideString>{u"Folders found only on right-hand side (1)", u""}));
}

}  // namespace
}  // namespace engine
