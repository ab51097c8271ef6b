/*
 * Runs the safety checks on a profile held in memory and looks at the actions, flags and log lines
 * they leave. Dialogs are answered by a scripted presenter and waiting times pass on a virtual
 * clock, so nobody has to click or wait. A test first fills the list and the counts together, then
 * queues its answer, and only then starts the check, because the dialog is modal and blocks until
 * it closes. The profile is shared by the rounds of a test, so each further round resets what the
 * previous one left.
 */
#include "engine/SafetyChecks.h"

#include <gtest/gtest.h>

#include "base/TextHelpers.h"
#include "platform/forms/Application.h"
#include "platform/forms/Presenter.h"
#include "testing/FileListTesting.h"
#include "testing/SyncProfilePrepTesting.h"

namespace engine {
namespace {

using namespace scan::testing;
using platform::forms::PresentedWindow;
using platform::forms::ScriptedPresenter;
using platform::win::AnsiString;
using platform::win::WideString;
using scan::TFileListEntry;
using TButtonOf = ui::TKZButton ui::TFSafetyConfirmations::*;

// The defaults describe a run that may show dialogs but may not empty a side. The counter shows
// whether a stop was reported, and how often.
class RecordingRun : public TSafetyRunHooks {
 public:
  bool DeleteAllAllowed = false;
  bool DialogPossible = true;
  int ReportLines = 0;
  bool UnattendedDeleteAllAllowed() override { return DeleteAllAllowed; }
  bool SafetyDialogPossible() override { return DialogPossible; }
  void WriteReportLine() override { ++ReportLines; }
};

class SafetyChecksTest : public ::testing::Test {
 protected:
  // Without allowed deletions an unattended check would return before it counts anything.
  SafetyChecksTest() {
    profile_.AllowDeletions = true;
    profile_.CopyLeftToRight = true;
  }
  // The body of a destructor runs before the members go, so the presenter and the main loop still
  // exist while the components are destroyed.
  ~SafetyChecksTest() override { platform::forms::Application().DestroyComponents(); }

  // A shown folder of `files` right files, the first `deletions` of them to be deleted, as
  // the preview leaves them counted.
  void RightFolder(const std::u16string& folder, int files, int deletions) {
    for (int i = 0; i < files; ++i) {
      TFileListEntry& e = AddEntry(profile_, folder + u"\\f" + base::IntToStrWidth(i, 0), kBoth,
                                   i < deletions ? scan::cmDelete : scan::cmNot);
      // Turns the entry into one that exists on the right alone, so its deletion appears in the
      // right memo and not in the left.
      e.LeftExists = false;
      e.SetStateBits(scan::kStateListed);
    }
    // The counts are added up to allow several folders: 3 of 3 and 1 of 30 make 4 deletions in 33
    // files. Whoever clears the list must therefore reset both counts too.
    profile_.RightFileCount += files;
    profile_.RightDeleteCount += deletions;
  }
  // Reads the actions themselves, so a test also notices counters that were zeroed while the
  // deletions stayed in the list.
  int Deletions() const {
    int count = 0;
    for (const auto& e : profile_.FileList) count += e->Action == scan::cmDelete;
    return count;
  }
  bool Logged(std::string_view start) const {
    // Without a buffer nothing was logged, which is an answer and not an error.
    if (!profile_.LogBuffer) return false;
    for (const AnsiString& line : *profile_.LogBuffer)
      if (line.starts_with(start)) return true;
    return false;
  }
  void Check(bool fromPreview = false) {
    bool firstQuestion = false;
    checks_.CheckSafety(fromPreview, showPreviewAgain_, firstQuestion);
  }
  // The next safety dialog is answered with one of its buttons.
  void Answer(TButtonOf button) {
    // Has to be called before Check. The cast to a reference throws if a different window opens,
    // so an unexpected dialog cannot pass as the right one.
    presenter_.ActOnNextModal([button](PresentedWindow& window) {
      (dynamic_cast<ui::TFSafetyConfirmations&>(window).*button).Click();
    });
  }

  // The order of these members matters: each scope, the loop, the profile and the checks hold on
  // to objects declared above them, and destruction runs in reverse.
  ScriptedPresenter presenter_;
  platform::forms::PresenterScope presenterScope_{presenter_};
  platform::forms::VirtualClock clock_;
  platform::forms::MainLoop loop_{clock_};
  platform::forms::MainLoopScope loopScope_{loop_};
  RecordingHost host_;
  TestProfile profile_{host_};
  RecordingRun run_;
  TSafetyChecks checks_{profile_, run_};
  bool showPreviewAgain_ = false;
};

// One file of 20 survives, so the delete-all check does not apply and the percentage limit has to
// catch the run.
TEST_F(SafetyChecksTest, AnUnattendedRunOverItsLimitRunsWithoutDeletions) {
  for (int limit : {90, 150}) {  // a limit beyond 100 counts as 90
    profile_.FileList.clear();
    profile_.RightFileCount = profile_.RightDeleteCount = 0;
    profile_.LogBuffer.reset();
    profile_.Unattended = true;
    profile_.EngineValue1259 = limit;
    RightFolder(u"\\d", 20, 19);  // 95 %
    Check();
    EXPECT_EQ(Deletions(), 0) << limit;
    EXPECT_TRUE(checks_.DeletionsDisabled);
    EXPECT_EQ(profile_.RightDeleteCount, 0);
    EXPECT_TRUE(
        Logged("WARNING: the profile is executed without deletions because the "
               "percentage\r\nof deletions is higher than specified in the Safety "
               "settings."));
  }
}

TEST_F(SafetyChecksTest, AllFilesOfASideGoOnlyWithThePermissionToDeleteThemAll) {
  profile_.Unattended = true;
  // With a limit of 100 the percentage check is out of the way, and the result depends on the
  // delete-all permission alone.
  profile_.EngineValue1259 = 100;
  RightFolder(u"\\d", 5, 5);
  Check();
  EXPECT_EQ(Deletions(), 0);
  EXPECT_TRUE(Logged("WARNING: the profile is executed without deletions because this program"));

  profile_.FileList.clear();
  profile_.RightFileCount = profile_.RightDeleteCount = 0;
  checks_.DeletionsDisabled = false;
  // The same 5 of 5 files now pass both checks and keep their deletions.
  run_.DeleteAllAllowed = true;
  RightFolder(u"\\d", 5, 5);
  Check();
  EXPECT_EQ(Deletions(), 5);
  EXPECT_FALSE(checks_.DeletionsDisabled);
}

TEST_F(SafetyChecksTest, TheDialogsThreeAnswersConfirmDropOrStopTheDeletions) {
  // Someone is there; one folder loses all of its files, another a few.
  const auto prepare = [&] {
    profile_.FileList.clear();
    profile_.RightFileCount = profile_.RightDeleteCount = 0;
    profile_.LogBuffer.reset();
    checks_.DeletionsDisabled = false;
    RightFolder(u"\\gone", 3, 3);
    RightFolder(u"\\kept", 30, 1);
  };
  prepare();
  // Copied while the dialog is open: it is a local object of the check and no longer exists when
  // Check returns.
  WideString folders;
  presenter_.ActOnNextModal([&](PresentedWindow& window) {
    auto& dialog = dynamic_cast<ui::TFSafetyConfirmations&>(window);
    folders = dialog.memRightFolders.Lines.at(0);
    EXPECT_FALSE(dialog.memLeftFiles.Visible());
    // Three paths from the emptied folder and one from the other.
    EXPECT_EQ(dialog.memRightFiles.Lines.size(), 4u);
    dialog.btConfirm.Click();
  });
  Check();
  EXPECT_EQ(folders, u"\\gone: 3 File(s)");
  EXPECT_EQ(Deletions(), 4);

  prepare();
  Answer(&ui::TFSafetyConfirmations::btNoDeletions);
  Check();
  EXPECT_EQ(Deletions(), 0);
  EXPECT_TRUE(
      Logged("WARNING: the profile was run with deletions disabled due to Special "
             "Safety settings."));

  prepare();
  Answer(&ui::TFSafetyConfirmations::btCancel);
  EXPECT_THROW(Check(true), ESpecialSafety);
  EXPECT_TRUE(showPreviewAgain_);
  EXPECT_EQ(profile_.LastResult, u"Special safety check failed - see Safety settings");
  EXPECT_EQ(run_.ReportLines, 1);
  // Cancelling stops the run but leaves the planned deletions as they were, unlike the answer
  // before.
  EXPECT_EQ(Deletions(), 4);
}

TEST_F(SafetyChecksTest, TheDialogListsAThousandPathsOfASide) {
  // 95 files remain, which avoids the delete-all question, and 1005 deletions are enough to pass
  // the limit of the list.
  RightFolder(u"\\many", 1100, 1005);
  std::vector<WideString> listed;
  presenter_.ActOnNextModal([&](PresentedWindow& window) {
    auto& dialog = dynamic_cast<ui::TFSafetyConfirmations&>(window);
    listed = dialog.memRightFiles.Lines;
    dialog.btConfirm.Click();
  });
  Check();
  // Asserted rather than expected, because front and back must not be called on an empty list.
  ASSERT_EQ(listed.size(), 1001u);
  EXPECT_EQ(listed.front(), u"\\many\\f0");
  EXPECT_EQ(listed.back(), u"[...]");
}

TEST_F(SafetyChecksTest, NobodyChoosingMeansNoDeletionsAtOnceOrAfterTwoMinutes) {
  // One folder loses all of its files; the side keeps most of its own.
  const auto prepare = [&] {
    profile_.FileList.clear();
    profile_.RightFileCount = profile_.RightDeleteCount = 0;
    RightFolder(u"\\gone", 3, 3);
    RightFolder(u"\\kept", 30, 0);
  };
  prepare();
  Check();  // nobody watching: the safe answer at once
  EXPECT_EQ(Deletions(), 0);
  EXPECT_EQ(clock_.SteadyNow(), platform::forms::Milliseconds(0));

  prepare();
  // The empty action counts as someone watching, so the dialog stays open until its own time
  // limit. As the clock still stood at zero, the value checked below is the length of this wait
  // alone.
  presenter_.ActOnNextModal([](PresentedWindow&) {});  // watched, but nobody clicks
  clock_.SetSkipIdleTime(true);
  Check();
  EXPECT_EQ(Deletions(), 0);
  EXPECT_EQ(clock_.SteadyNow(), platform::forms::Milliseconds(120000));

  // In a service or a thread the dialog cannot be shown at all.
  prepare();
  run_.DialogPossible = false;
  Check();
  EXPECT_EQ(Deletions(), 0);
  EXPECT_TRUE(
      Logged("WARNING: the profile was run with deletions disabled because the Special "
             "Safety prompt cannot be displayed in service or thread mode."));
}

}  // namespace
}  // namespace engine
