/*
 * Drives the log-on dialog through ShowLogOnDialog, with a scripted presenter in place of a person
 * and a virtual clock in place of real time. A test first hands the presenter an action, then
 * makes the blocking call; the action runs while the dialog is modal, checks its controls, moves
 * the clock and may click a button. What the call returns and leaves in its arguments is checked
 * afterwards. The last test installs no presenter, to show how the dialog ends with nobody there.
 */
#include "ui/UserAccount.h"

#include <gtest/gtest.h>

#include "platform/forms/Presenter.h"
#include "platform/forms/Screen.h"

namespace ui {
namespace {

using platform::forms::Milliseconds;
using platform::forms::PresentedWindow;
using platform::forms::ScriptedPresenter;

class UserAccountTest : public ::testing::Test {
 protected:
  // The body of a destructor runs before the members go, so components are destroyed while the
  // presenter, clock and loop still exist.
  ~UserAccountTest() override { platform::forms::Application().DestroyComponents(); }

  // Runs the next dialog with the action, as someone at the screen would.
  void OnDialog(std::function<void(TFUserAccount&)> action) {
    // The cast is to a reference, so a modal window of another type throws std::bad_cast instead
    // of handing the action a wrong object.
    presenter_.ActOnNextModal(
        [action](PresentedWindow& window) { action(dynamic_cast<TFUserAccount&>(window)); });
  }
  void Advance(int seconds) { clock_.Advance(Milliseconds(seconds * 1000)); }

  // The order matters: each scope and the loop refer to a member declared above them, and
  // destruction runs in reverse.
  ScriptedPresenter presenter_;
  platform::forms::PresenterScope presenterScope_{presenter_};
  platform::forms::VirtualClock clock_;
  platform::forms::MainLoop loop_{clock_};
  platform::forms::MainLoopScope loopScope_{loop_};
  WideString user_ = u"ann";
  WideString password_;
};

TEST_F(UserAccountTest, TheAnswerComesBackTrimmedAndThePasswordAsTyped) {
  bool save = false;
  OnDialog([](TFUserAccount& dialog) {
    EXPECT_EQ(dialog.ActiveControl(), &dialog.edPassword);  // a user name but no password
    EXPECT_EQ(dialog.Label3.Caption(), u"Who are you?");
    EXPECT_FALSE(dialog.edDomain.Visible());
    EXPECT_EQ(dialog.edPassword.Top(), dialog.edDomain.Top());
    EXPECT_TRUE(dialog.cbSavePassword.Visible());
    dialog.edUser.SetText(u"  bob  ");
    dialog.edPassword.SetText(u" p w ");
    // The box starts unticked because saveChecked is false, so one toggle must bring true back
    // through the flag.
    dialog.cbSavePassword.Toggle();
    dialog.btOK.Click();
  });
  EXPECT_TRUE(ShowLogOnDialog(user_, password_, u"Who are you?", true, false, &save));
  EXPECT_EQ(user_, u"bob");
  EXPECT_EQ(password_, u" p w ");
  EXPECT_TRUE(save);

  // The second call passes no flag, which hides the box. It ends with Cancel, so the typed "carl"
  // must not replace the "bob" left by the first call.
  OnDialog([](TFUserAccount& dialog) {
    EXPECT_FALSE(dialog.cbSavePassword.Visible());
    dialog.edUser.SetText(u"carl");
    dialog.btCancel.Click();
  });
  EXPECT_FALSE(ShowLogOnDialog(user_, password_, u"", false, false));
  EXPECT_EQ(user_, u"bob");
}

TEST_F(UserAccountTest, AutoCloseCountsDownFrom119AndGivesUpAfter120Ticks) {
  std::vector<WideString> notes;
  int result = -1;
  OnDialog([&](TFUserAccount& dialog) {
    notes.push_back(dialog.lbSeconds.Caption());
    Advance(1);
    notes.push_back(dialog.lbSeconds.Caption());
    // 1 + 118 makes 119 ticks: the label is down to 1 second and no result is set yet. The next
    // tick is number 120, which hides the label and sets mrIgnore.
    Advance(118);
    notes.push_back(dialog.lbSeconds.Caption());
    EXPECT_EQ(dialog.ModalResult(), 0);
    Advance(1);
    EXPECT_FALSE(dialog.lbSeconds.Visible());
    result = dialog.ModalResult();
  });
  EXPECT_FALSE(ShowLogOnDialog(user_, password_, u"", true, false));
  EXPECT_EQ(result, platform::forms::mrIgnore);
  EXPECT_EQ(notes, (std::vector<WideString>{
                       u"", u"NOTE: in 119 seconds, this dialog will close automatically.",
                       u"NOTE: in 1 seconds, this dialog will close automatically."}));
}

TEST_F(UserAccountTest, WithoutAutoCloseItNeverClosesButComesToTheFrontEvery30Ticks) {
  platform::forms::TForm other(u"Other");
  const auto active = [] { return platform::forms::Screen().ActiveForm(); };
  OnDialog([&](TFUserAccount& dialog) {
    other.Show();
    other.BringToFront();
    Advance(1);  // the first tick
    EXPECT_EQ(active(), &dialog);
    other.BringToFront();
    // These are ticks 2 to 30, which see counts 1 to 29, none of them a multiple of 30, so the
    // other form stays in front. Tick 31 sees 30 and raises the dialog again.
    Advance(29);
    EXPECT_EQ(active(), &other);
    Advance(1);  // tick 31
    EXPECT_EQ(active(), &dialog);
    // Far beyond the 120 ticks that would end an auto-closing dialog, yet there is still no result
    // and no count-down text.
    Advance(600);
    EXPECT_EQ(dialog.ModalResult(), 0);
    EXPECT_TRUE(dialog.lbSeconds.Caption().empty());
    dialog.btCancel.Click();
  });
  EXPECT_FALSE(ShowLogOnDialog(user_, password_, u"", false, false));
}

TEST(UserAccountUnattended, TheAutoClosingDialogEndsAfterTwoMinutesAndTheOtherAtOnce) {
  platform::forms::VirtualClock clock;
  clock.SetSkipIdleTime(true);
  platform::forms::MainLoop loop(clock);
  platform::forms::MainLoopScope scope(loop);
  WideString user = u"ann", password;
  EXPECT_FALSE(ShowLogOnDialog(user, password, u"", true, false));
  // 120 ticks of 1000 ms give 120000. The second dialog has no time-out to wait for and ends
  // without the clock moving, so the same value is expected below.
  EXPECT_EQ(clock.SteadyNow(), Milliseconds(120000));
  EXPECT_FALSE(ShowLogOnDialog(user, password, u"", false, false));
  EXPECT_EQ(clock.SteadyNow(), Milliseconds(120000));
  // There is no fixture here to do this, and it has to happen before the loop and clock above go
  // out of scope.
  platform::forms::Application().DestroyComponents();
}

}  // namespace
}  // namespace ui
