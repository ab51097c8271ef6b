/*
 * Exercises forms, dialogs and controls with no window on a screen: time comes from a virtual
 * clock and answers come from default buttons, count-downs or a scripted presenter. TestDialog
 * records its form events in a log and gives each test switches for its count-down and its close
 * query. The fixture installs its own main loop before a dialog is made, because the dialog's
 * timer attaches to whichever loop is then the process's. ShowModal runs that loop until a modal
 * result is accepted or the loop terminates. The Controls tests need no fixture, since they set
 * properties directly and read back the result.
 */
#include "platform/forms/Forms.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/forms/Application.h"
#include "platform/forms/MainLoop.h"
#include "platform/forms/Screen.h"

namespace platform::forms {
namespace {

// A dialog with OK (default) and Cancel, an optional count-down and a close query.
class TestDialog : public TForm {
 public:
  TestDialog() : TForm(u"TestDialog") {
    SetBounds(0, 0, 200, 100);
    ok.ModalResult = mrOk;
    ok.Default = true;
    cancel.ModalResult = mrCancel;
    cancel.Cancel = true;
    // A new timer is enabled with an interval of 1000, so without this line setting the handler
    // would already start the count-down. FormShow starts it instead.
    countDown.SetEnabled(false);
    countDown.SetInterval(1000);
    countDown.SetOnTimer([this] {
      if (--secondsLeft == 0) SetModalResult(mrIgnore);
    });
  }

  // With no seconds left to count this is false, and ShowModal then answers with the default
  // button. A positive count makes it wait for the timer.
  bool ClosesByItself() const override { return secondsLeft > 0; }

  TButton ok{this};
  TButton cancel{this};
  TTimer countDown;
  int secondsLeft = 0;
  bool mayClose = true;
  std::vector<std::string> log;

 protected:
  void FormCreate() override { log.push_back("create"); }
  void FormShow() override {
    // The "show?" entry would reveal a form whose state is not yet switched when its event runs.
    log.push_back(Showing() && Visible() ? "show" : "show?");
    countDown.SetEnabled(secondsLeft > 0);
  }
  void FormHide() override { log.push_back("hide"); }
  void FormCloseQuery(bool& canClose) override { canClose = mayClose; }
  void FormClose(TCloseAction&) override { log.push_back("close"); }
};

class FormsTest : public ::testing::Test {
 protected:
  // Runs before the fixture's members are destroyed, so the dialogs' timers leave a loop that
  // still exists. The loop's destructor detaches just the timers scheduled at that moment; a
  // stopped one would keep a dangling pointer.
  void TearDown() override { Application().DestroyComponents(); }

  TestDialog& NewDialog() {
    TestDialog* dialog = nullptr;
    return Application().CreateForm<TestDialog>(dialog);
  }

  // The order matters: the loop attaches to the clock and the scope installs the loop, and
  // destruction undoes this in reverse.
  VirtualClock clock_;
  MainLoop loop_{clock_};
  MainLoopScope loopScope_{loop_};
};

TEST_F(FormsTest, NobodyWatchingAModalDialogIsAnsweredWithItsDefaultButton) {
  TestDialog& dialog = NewDialog();
  EXPECT_EQ(dialog.ShowModal(), mrOk);
  EXPECT_FALSE(dialog.Visible());
  EXPECT_EQ(dialog.log, (std::vector<std::string>{"create", "show", "close", "hide"}));
}

TEST_F(FormsTest, ACountDownClosesTheDialogThroughTheNestedLoop) {
  // Lets the clock jump to the next due time instead of waiting. The ticks at 1000, 2000 and 3000
  // ms take secondsLeft from 3 to 0, and the last one sets mrIgnore.
  clock_.SetSkipIdleTime(true);
  TestDialog& dialog = NewDialog();
  dialog.secondsLeft = 3;
  EXPECT_EQ(dialog.ShowModal(), mrIgnore);
  EXPECT_EQ(clock_.SteadyNow(), Milliseconds(3000));
}

TEST_F(FormsTest, AScriptedClickAnswersAndARefusedCloseKeepsTheDialogUp) {
  ScriptedPresenter presenter;
  PresenterScope scope(presenter);
  TestDialog& dialog = NewDialog();
  dialog.mayClose = false;
  presenter.ActOnNextModal([&](PresentedWindow&) {
    dialog.cancel.Click();
    // The refused close is seen by the loop; a posted call then allows it and clicks OK.
    loop_.Post([&] {
      // The refusal has put the result back to 0, which is why the modal loop is still running and
      // can accept mrOk.
      EXPECT_EQ(dialog.ModalResult(), 0);
      dialog.mayClose = true;
      dialog.ok.Click();
    });
  });
  EXPECT_EQ(dialog.ShowModal(), mrOk);
}

TEST_F(FormsTest, ShowingAVisibleFormModallyIsRefusedAndTerminationCancels) {
  TestDialog& dialog = NewDialog();
  dialog.Show();
  EXPECT_THROW(dialog.ShowModal(), EInvalidOperation);
  dialog.Hide();
  // A positive count also keeps ShowModal from answering with the OK button, so mrCancel can come
  // from the termination alone.
  dialog.secondsLeft = 100;  // would wait, but the application is ending
  loop_.Terminate();
  EXPECT_EQ(dialog.ShowModal(), mrCancel);
}

TEST_F(FormsTest, TheActiveFormIsTheLastShownThatIsStillVisible) {
  TestDialog& first = NewDialog();
  TestDialog& second = NewDialog();
  // Creating forms is not enough; neither has been shown.
  EXPECT_EQ(Screen().ActiveForm(), nullptr);
  first.Show();
  second.Show();
  EXPECT_EQ(Screen().ActiveForm(), &second);
  first.BringToFront();
  EXPECT_EQ(Screen().ActiveForm(), &first);
  first.Hide();
  EXPECT_EQ(Screen().ActiveForm(), &second);
  // Frees a form that is still visible. The first one is hidden by now, so no active form remains.
  Application().Free(second);
  EXPECT_EQ(Screen().ActiveForm(), nullptr);
}

TEST_F(FormsTest, CloseOfAPlainFormAsksItsQueryAndHides) {
  TestDialog& dialog = NewDialog();
  dialog.Show();
  dialog.mayClose = false;
  dialog.Close();
  EXPECT_TRUE(dialog.Visible());
  dialog.mayClose = true;
  dialog.Close();
  EXPECT_FALSE(dialog.Visible());
}

TEST_F(FormsTest, CentringUsesTheMainFormOrTheScreen) {
  TestDialog& main = NewDialog();
  TestDialog& dialog = NewDialog();
  // The first form created through the application becomes its main form; the second leaves that
  // unchanged.
  EXPECT_EQ(Application().MainForm(), &main);
  dialog.Position = TPosition::poMainFormCenter;
  dialog.Show();  // main form hidden: the screen
  EXPECT_EQ(dialog.Left(), (1024 - 200) / 2);
  dialog.Hide();
  // Centring a 200 by 100 dialog on this form gives 100 + (400 - 200) / 2 = 200 for the left edge
  // and 100 + (300 - 100) / 2 = 200 for the top.
  main.SetBounds(100, 100, 400, 300);
  main.Show();
  dialog.Show();
  EXPECT_EQ(dialog.Left(), 200);
  EXPECT_EQ(dialog.Top(), 200);
}

class FailingForm : public TForm {
 public:
  FailingForm() : TForm(u"Failing") {}

 protected:
  void FormCreate() override { throw std::runtime_error("design missing"); }
};

TEST_F(FormsTest, ApplicationsOwnTheirFormsAndFreeThemOnRequest) {
  TForm* reference = nullptr;
  // The exception from FormCreate passes through CreateForm, which must leave neither a set
  // reference nor an owned component behind.
  EXPECT_THROW(ServiceApplication().CreateForm<FailingForm>(reference), std::runtime_error);
  EXPECT_EQ(reference, nullptr);
  EXPECT_EQ(ServiceApplication().ComponentCount(), 0u);

  TestDialog* dialog = nullptr;
  ServiceApplication().CreateForm<TestDialog>(dialog);
  TComponentRef<TForm> watched(dialog);
  EXPECT_TRUE(ServiceApplication().Owns(*dialog));
  EXPECT_FALSE(Application().Owns(*dialog));
  EXPECT_EQ(Application().MainForm(), nullptr);
  // An application that does not own the form reports false and leaves it alive for its owner to
  // free.
  EXPECT_FALSE(Application().Free(*dialog));
  EXPECT_TRUE(ServiceApplication().Free(*dialog));
  EXPECT_FALSE(watched);
}

TEST(Controls, LabelsSizeThemselvesToTheirText) {
  TextMeasureScope measure([](const TFont&, std::u16string_view line) {
    return TSize{int(line.size()) * 6, 13};
  });
  TLabel label;
  label.SetBounds(100, 10, 50, 13);
  label.SetAlignment(TAlignment::taRightJustify);
  label.SetCaption(u"&Name:");  // the accelerator mark takes no room
  // "Name:" is 5 characters of 6 pixels, so 30 wide. Right alignment holds the right edge at 150
  // and moves the left edge from 100 to 120.
  EXPECT_EQ(label.BoundsRect(), (TRect{120, 10, 150, 23}));
  label.SetCaption(u"");
  // An empty caption still takes the width of one character.
  EXPECT_EQ(label.Width(), 6);

  TLabel wrapped;
  wrapped.SetWordWrap(true);
  // 60 pixels hold 10 characters: "one two three" needs 78 and is broken, while "three four" fits
  // exactly.
  wrapped.SetBounds(0, 0, 60, 13);
  wrapped.SetCaption(u"one two three four\r\nfive");
  EXPECT_EQ(wrapped.Height(), 3 * 13);  // "one two", "three four", "five"
  EXPECT_EQ(wrapped.Width(), 60);
}

TEST(Controls, ButtonsHandTheirModalResultToTheFormAndStateChangesAreClicks) {
  TForm form(u"Form");
  TButton button(&form);
  button.ModalResult = mrIgnore;
  int clicks = 0;
  button.OnClick = [&] { ++clicks; };
  button.Click();
  EXPECT_EQ(form.ModalResult(), mrIgnore);

  TCheckBox box(&form);
  box.OnClick = [&] { ++clicks; };
  box.SetChecked(false);  // no change, no click
  box.Toggle();
  TRadioGroup group(&form);
  group.Items = {u"a", u"b"};
  group.OnClick = [&] { ++clicks; };
  group.SetItemIndex(5);  // outside: nothing selected, as before
  group.SetItemIndex(1);
  // One click each from the button, the toggle and the valid item index; the two calls that change
  // nothing add none.
  EXPECT_EQ(clicks, 3);
  EXPECT_TRUE(box.Checked());
  EXPECT_EQ(button.ParentForm(), &form);
}

TEST(Controls, AProgressBarKeepsItsPositionInRange) {
  TProgressBar bar;
  bar.SetRange(0, 10);
  bar.SetPosition(25);
  EXPECT_EQ(bar.Position(), 10);
  // Lowering the maximum pulls the position down from 10 to 5 without a call to SetPosition.
  bar.SetMax(5);
  EXPECT_EQ(bar.Position(), 5);
  bar.SetPosition(-1);
  EXPECT_EQ(bar.Position(), 0);
}

TEST(Controls, ScalingRoundsAsTheSystemDoes) {
  EXPECT_EQ(MulDiv(80, 120, 96), 100);
  EXPECT_EQ(MulDiv(-80, 120, 96), -100);
  // 15 / 2 is 7.5, which goes to 8, and its negative goes to -8 rather than -7.
  EXPECT_EQ(MulDiv(5, 3, 2), 8);
  EXPECT_EQ(MulDiv(-5, 3, 2), -8);
  EXPECT_EQ(MulDiv(1, 1, 0), -1);
}

}  // namespace
}  // namespace platform::forms
