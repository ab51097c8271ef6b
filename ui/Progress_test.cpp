/*
 * These tests drive the progress windows against a main loop that runs on a virtual clock.
 * FProgress() gives the main thread its window, StartBar and StartText each open a level, and
 * Finish closes one and hides the window at the outermost. Behaviour also hangs on program-wide
 * switches such as ProgressWindowsOff, ProgressHidden, TrayIcon and PumpRoutine, so a test sets
 * the ones it needs before its first start, and the fixture's destructor puts them back. The last
 * tests cover the file-list window, which takes the same ThreadProgress slot and passes its Cancel
 * button on to a profile.
 */
#include "ui/Progress.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "platform/forms/MainLoop.h"
#include "platform/forms/Screen.h"
#include "ui/UserIO.h"

namespace ui {
namespace {

using platform::forms::Screen;
using platform::forms::TForm;

class MainWindow : public TForm {
 public:
  MainWindow() : TForm(u"FSyncMain") {}
};

// The pump routine is a plain function that cannot capture a local, so the count lives here and a
// test must zero it before counting.
int gPumps = 0;
void CountingPump() {
  ++gPumps;
}

class ProgressTest : public ::testing::Test {
 protected:
  // A start without a window makes none while this flag is set, so a value left by earlier code
  // would change what the tests see.
  ProgressTest() { ProgressDestroyed = false; }
  ~ProgressTest() override {
    // The forms go first, while the loop and its scope still exist, since members are destroyed
    // only after this body. ProgressDestroyed is cleared further down because freeing a progress
    // window sets it.
    platform::forms::Application().DestroyComponents();
    ProgressWindowsOff = false;
    ProgressHidden = false;
    ProgramClosing = false;
    TrayIcon = nullptr;
    PumpRoutine = previousPump_;
    ProgressDestroyed = false;
    Screen().PixelsPerInch = 96;
  }

  TForm& ShowMainForm() {
    TForm* main = nullptr;
    platform::forms::Application().CreateForm<MainWindow>(main);
    main->Show();
    return *main;
  }

  // The order of these members matters: the loop is built on the clock and the scope on the loop,
  // and they are torn down in reverse.
  platform::forms::VirtualClock clock_;
  platform::forms::MainLoop loop_{clock_};
  platform::forms::MainLoopScope loopScope_{loop_};
  // Read before the test body runs, so the destructor can put back the routine that a test
  // replaces.
  TPumpRoutine previousPump_ = PumpRoutine;
};

TEST_F(ProgressTest, LevelsNestAndTheOutermostFinishHides) {
  TForm& main = ShowMainForm();
  TFProgress& progress = *FProgress();
  EXPECT_EQ(LastProgressWindow.load(), &progress);
  progress.StartBar(100, true, false, false);
  progress.StartBar(10, true, false, false);
  EXPECT_TRUE(progress.Visible());
  EXPECT_FALSE(main.Enabled());
  EXPECT_EQ(progress.OwnerForm.get(), &main);
  // Two starts made Count 2, so this Finish only brings it to 1: the window stays up and the main
  // form stays disabled until the second Finish.
  progress.Finish(false);
  EXPECT_TRUE(progress.Visible());
  EXPECT_EQ(progress.Count, 1);
  EXPECT_TRUE(progress.IsActive());
  progress.Finish(false);
  EXPECT_FALSE(progress.Visible());
  EXPECT_TRUE(main.Enabled());
  EXPECT_FALSE(progress.IsActive());

  progress.StartText(u"Reading the database", true, u"", false);
  progress.StartBar(5, false, false, false);
  // With true the window is hidden at once although a level is still open: Count falls from 2 to
  // 1, not to 0.
  progress.Finish(true);
  EXPECT_FALSE(progress.Visible());
  EXPECT_EQ(progress.Count, 1);
}

TEST_F(ProgressTest, AFormDisabledBeforeStaysDisabledAndAFreedOwnerIsForgotten) {
  TForm& main = ShowMainForm();
  // Finish may enable only a form that the start itself disabled. This one was disabled beforehand
  // and must come out the same.
  main.SetEnabled(false);
  TFProgress& progress = *FProgress();
  progress.StartText(u"Busy", false, u"", false);
  progress.Finish(false);
  EXPECT_FALSE(main.Enabled());

  main.SetEnabled(true);
  main.BringToFront();
  progress.StartBar(3, false, false, false);
  // The owner is freed while the window is still up. Finish would otherwise reach for a dead form
  // to enable it, so OwnerForm has to read as empty by then.
  platform::forms::Application().Free(main);
  progress.Finish(false);
  EXPECT_FALSE(progress.OwnerForm);
  EXPECT_FALSE(progress.Visible());
}

TEST_F(ProgressTest, BarAndTextModesShowWhatWasAskedAndFitTheHeight) {
  TFProgress& progress = *FProgress();
  progress.StartBar(50, true, false, true);
  EXPECT_TRUE(progress.ProgressBar1->Visible());
  EXPECT_FALSE(progress.Label1->Visible());
  EXPECT_EQ(progress.ProgressBar1->Max(), 50);
  // With both buttons shown, Cancel stands 16 to the right of Skip, and the client area ends 6
  // below the buttons.
  EXPECT_EQ(progress.CancelButton->Left(), progress.btSkip->Left() + progress.btSkip->Width() + 16);
  EXPECT_EQ(progress.ClientHeight(),
            progress.CancelButton->Top() + progress.CancelButton->Height() + 6);
  EXPECT_EQ(progress.Caption(), u"Progress");

  // This start follows the bar without a Finish, so it switches the same window to text mode and
  // opens a second level.
  progress.StartText(u"Connecting", false, u"Upload", false);
  EXPECT_FALSE(progress.ProgressBar1->Visible());
  EXPECT_EQ(progress.Label1->Caption(), u"Connecting");
  EXPECT_EQ(progress.Caption(), u"Upload");
  EXPECT_EQ(progress.Max, 1);
  EXPECT_FALSE(progress.CancelButton->Visible());
  // With the buttons hidden, Cancel still marks the layout: it is centred as if alone, and the
  // client area is cut off 3 above its top.
  EXPECT_EQ(progress.CancelButton->Left(),
            (progress.ClientWidth() - progress.CancelButton->Width()) / 2);
  EXPECT_EQ(progress.ClientHeight(), progress.CancelButton->Top() - 3);

  // On a visible window UpdateText changes the text but opens no level, so Count stays at the 2
  // made by StartBar and StartText.
  progress.UpdateText(u"Sending", true, u"ignored while visible");
  EXPECT_EQ(progress.Label1->Caption(), u"Sending");
  EXPECT_EQ(progress.Count, 2);
}

TEST_F(ProgressTest, PositionsBeyondTheMaximumFillTheBarAndCancelStopsIt) {
  TFProgress& progress = *FProgress();
  progress.StartBar(10, true, false, true);
  // 25 against a maximum of 10 shows as a full bar, and the -1 after it does not pull the bar
  // back. Both calls answer true, meaning the work may go on.
  EXPECT_TRUE(progress.SetPosition(25));
  EXPECT_EQ(progress.ProgressBar1->Position(), 10);
  EXPECT_TRUE(progress.SetPosition(-1));
  EXPECT_EQ(progress.ProgressBar1->Position(), 10);
  progress.btSkip->Click();
  EXPECT_TRUE(progress.Skipped);
  progress.CancelButton->Click();
  // A false answer is how the working loop learns of the Cancel click.
  EXPECT_FALSE(progress.SetPosition(5));

  progress.StartBar(10, true, false, false);  // a new start clears both
  EXPECT_FALSE(progress.Cancelled);
  EXPECT_FALSE(progress.Skipped);
  // While the program is closing, a start sets Cancelled instead of clearing it, so the first
  // SetPosition already answers false.
  ProgramClosing = true;
  progress.StartBar(10, true, false, false);
  EXPECT_TRUE(progress.Cancelled);
  EXPECT_FALSE(progress.SetPosition(1));
}

TEST_F(ProgressTest, WithWindowsOffNothingChanges) {
  ProgressWindowsOff = true;
  TFProgress& progress = *FProgress();
  progress.StartBar(10, true, true, true);
  progress.StartText(u"text", true, u"caption", true);
  progress.UpdateText(u"text", true, u"caption");
  // The answer must be true even with windows off, or the work would take it for a cancel.
  EXPECT_TRUE(progress.SetPosition(3));
  EXPECT_FALSE(progress.Visible());
  EXPECT_EQ(progress.Count, 0);
  EXPECT_FALSE(progress.IsActive());
  progress.FreeControls();  // as the main window does at start-up
  progress.StartBar(10, true, true, true);
  progress.Finish(true);
  progress.CloseAndWait(false);
  EXPECT_TRUE(progress.SetPosition(3));
}

TEST_F(ProgressTest, HiddenWindowsCountLevelsAndKeepTextsButAreNeverShown) {
  // Unlike ProgressWindowsOff, this switch keeps the bookkeeping: two starts give Count 2 and the
  // latest text is stored, while Visible stays false.
  ProgressHidden = true;
  TFProgress& progress = *FProgress();
  progress.StartBar(10, true, false, false);
  progress.StartText(u"Comparing", true, u"", false);
  progress.UpdateText(u"Comparing again", true, u"");
  EXPECT_TRUE(progress.SetPosition(1));
  EXPECT_EQ(progress.Count, 2);
  EXPECT_EQ(progress.Label1->Caption(), u"Comparing again");
  EXPECT_FALSE(progress.Visible());
  EXPECT_TRUE(progress.IsActive());
}

TEST_F(ProgressTest, StartingOnNoWindowMakesThisThreadsWindowInPlainTextMode) {
  ASSERT_EQ(ThreadProgress, nullptr);
  // The caption and the request for buttons are dropped on this path: the new window keeps the
  // caption "Progress" and shows neither button.
  StartText(nullptr, u"Scanning", true, u"Caption", true);
  ASSERT_NE(ThreadProgress, nullptr);
  EXPECT_EQ(ThreadProgress->Label1->Caption(), u"Scanning");
  EXPECT_FALSE(ThreadProgress->CancelButton->Visible());
  EXPECT_FALSE(ThreadProgress->btSkip->Visible());
  EXPECT_EQ(ThreadProgress->Caption(), u"Progress");
  EXPECT_TRUE(IsActive(ThreadProgress));
  Finish(nullptr, true);  // no window: nothing
  EXPECT_FALSE(IsActive(nullptr));
}

TEST_F(ProgressTest, AFreedWindowKeepsStartsSilentUntilANewOneIsMade) {
  TFProgress* progress = FProgress();
  progress->StartBar(10, true, false, false);
  // This frees the window, so the local pointer must not be used after it.
  progress->CloseAndWait(true);
  EXPECT_EQ(ThreadProgress, nullptr);
  EXPECT_TRUE(ProgressDestroyed);
  EXPECT_EQ(LastProgressWindow.load(), nullptr);
  // The same kind of call made a window in the test before. Here ProgressDestroyed holds it back,
  // and only an explicit FProgress() clears that flag.
  StartBar(nullptr, 10, true, false, false);
  EXPECT_EQ(ThreadProgress, nullptr);

  TFProgress* fresh = FProgress();
  EXPECT_FALSE(ProgressDestroyed);
  fresh->StartBar(10, true, false, false);
  EXPECT_TRUE(fresh->Visible());
}

TEST_F(ProgressTest, AVisibleProgressWindowCannotBeClosedByTheUser) {
  TFProgress& progress = *FProgress();
  progress.StartBar(10, true, false, false);
  // Close is refused while a level is open; Finish is what takes the window down.
  progress.Close();
  EXPECT_TRUE(progress.Visible());
  progress.Finish(false);
  EXPECT_FALSE(progress.Visible());
}

TEST_F(ProgressTest, OtherThreadsChangeNothing) {
  TFProgress& progress = *FProgress();
  progress.StartBar(10, true, false, false);
  progress.CancelButton->Click();
  // Both results start at the opposite of what is expected, so the checks pass only if the worker
  // really wrote them. The join makes reading them afterwards free of races.
  bool answer = true;
  TFProgress* seen = &progress;
  std::thread([&] {
    seen = FProgress();
    StartBar(nullptr, 10, true, false, false);
    progress.StartText(u"from a worker", true, u"", false);
    progress.Finish(true);
    answer = progress.SetPosition(3);
  }).join();
  EXPECT_EQ(seen, nullptr);
  EXPECT_FALSE(answer);  // the worker still reads Cancelled
  // Had the worker's calls counted, StartText would have raised this and Finish(true) would have
  // hidden the window.
  EXPECT_EQ(progress.Count, 1);
  EXPECT_TRUE(progress.Visible());
  EXPECT_NE(progress.Label1->Caption(), u"from a worker");
}

TEST_F(ProgressTest, PumpingFollowsTheRoutineAndRunsTheMainLoop) {
  bool posted = false;
  // Nothing here runs the loop directly, so the posted call can run only if StartBar pumps through
  // the installed routine.
  loop_.Post([&] { posted = true; });
  TFProgress& progress = *FProgress();
  progress.StartBar(10, false, true, false);
  EXPECT_TRUE(posted);

  PumpRoutine = CountingPump;
  gPumps = 0;
  progress.StartBar(10, false, true, false);  // once before counting, five times after
  EXPECT_EQ(gPumps, 6);
  progress.UpdateText(u"visible: only the text", false, u"");
  // UpdateText on a visible window adds ten pumps to the six counted so far.
  EXPECT_EQ(gPumps, 16);
}

TEST_F(ProgressTest, WithATrayIconTheWindowMinimisesTheProgramToTheTray) {
  platform::forms::TTrayIcon icon;
  TrayIcon = &icon;
  TFProgress& progress = *FProgress();
  progress.StartBar(10, true, false, false);
  EXPECT_TRUE(progress.BorderIcons & platform::forms::biMinimize);
  EXPECT_EQ(progress.BorderStyle, platform::forms::TFormBorderStyle::bsSingle);
  progress.SetWindowState(platform::forms::TWindowState::wsMinimized);
  EXPECT_TRUE(platform::forms::Application().HiddenToTray());
  // Being hidden to the tray is a state of the application, which outlives this window, so it is
  // undone here.
  platform::forms::Application().RestoreFromTray();
}

TEST_F(ProgressTest, HidingToTheTrayDuringARunLeavesTheMainWindowEnabledAfterwards) {
  TForm& main = ShowMainForm();
  platform::forms::TTrayIcon icon;
  TrayIcon = &icon;
  TFProgress& progress = *FProgress();
  progress.StartText(u"Copying", true, u"", false);
  EXPECT_FALSE(main.Enabled());
  progress.SetWindowState(platform::forms::TWindowState::wsMinimized);
  EXPECT_TRUE(platform::forms::Application().HiddenToTray());
  // The run ends while the program is hidden. The main form must be enabled even so, or it would
  // come back from the tray unusable.
  progress.Finish(false);
  platform::forms::Application().RestoreFromTray();
  EXPECT_TRUE(main.Visible());
  EXPECT_TRUE(main.Enabled());
}

// Calls are logged into one string, so a single comparison checks which were made, how often and
// in what order.
class FakeProfile : public ListBuildingProfile {
 public:
  void SetCancelRequest() override { calls += "cancel;"; }
  void Abort() override {
    // Records AutoAnswer as it stands during the call, which the test could not see afterwards.
    calls += AutoAnswer ? "abort with auto answer;" : "abort;";
    if (failAbort) throw std::runtime_error("abort failed");
  }
  void ClearTransferInProgress() override { calls += "clear;"; }

  std::string calls;
  bool failAbort = false;
};

TEST_F(ProgressTest, CancelOfTheListWindowAbortsTheProfileWithQuestionsAllowed) {
  ProgressDestroyed = false;
  // The list window is stored in ThreadProgress, and that is where FListProgress() finds it.
  TFListProgress& list = CreateAppForm<TFListProgress>(ThreadProgress);
  EXPECT_EQ(FListProgress(), &list);
  EXPECT_EQ(list.Name, u"FListProgress");
  EXPECT_EQ(list.Caption(), u"Progress Building File Lists");
  EXPECT_FALSE(list.FitHeight);
  EXPECT_FALSE(list.lbServer.Visible());
  EXPECT_TRUE(list.lbPath.Visible());
  EXPECT_TRUE(list.cbParseAllPages.Checked());

  FakeProfile profile;
  list.Profile = &profile;
  AutoAnswer = true;
  list.CancelButton->Click();
  // Plain "abort;" shows that AutoAnswer was off while Abort ran, though it was on before the
  // click and is on again after it.
  EXPECT_EQ(profile.calls, "cancel;abort;clear;");
  EXPECT_TRUE(AutoAnswer);

  profile.failAbort = true;
  // The old AutoAnswer value has to come back even when Abort throws.
  EXPECT_THROW(list.CancelButton->Click(), std::runtime_error);
  EXPECT_TRUE(AutoAnswer);
  // The fixture does not reset this switch, so the test does.
  AutoAnswer = false;
}

TEST_F(ProgressTest, TheListWindowTakesItsScaledSizeAndKeepsButtonsNearTheBottom) {
  // Set before the window is made, so that it is laid out at 120 / 96 = 1.25 times the base size.
  Screen().PixelsPerInch = 120;
  TFListProgress& list = CreateAppForm<TFListProgress>(ThreadProgress);
  // A leftover count from an earlier run, there to show that StartText clears it.
  list.lbEntriesFound.SetCaption(u"12");
  list.StartText(u"Listing", true, u"", false);
  EXPECT_EQ(list.ClientWidth(), 596);
  EXPECT_EQ(list.ClientHeight(), 279);
  EXPECT_EQ(list.lbEntriesFound.Caption(), u"");
  EXPECT_EQ(list.CancelButton->Top(), 279 - 38);
}

}  // namespace
}  // namespace ui
