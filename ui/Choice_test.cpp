/*
 * Answers dialogs with scripted actions in place of a person and checks the number or button they
 * give back. An action is queued first and carried out when the next modal window opens, because
 * Choose and ShowModal do not return until the window closes. The choice dialogs exist once per
 * process, so the fixture destroys the application's forms after each test. The conflict prompt is
 * tested apart from this, shown without blocking and driven by a virtual clock.
 */
#include "ui/Choice.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/forms/MainLoop.h"
#include "platform/forms/Presenter.h"
#include "ui/InfoChoice.h"
#include "ui/ShowStuff.h"
#include "ui/SyncConflictPrompt.h"
#include "ui/UserIO.h"

namespace ui {
namespace {

using platform::forms::PresentedWindow;
using platform::forms::ScriptedPresenter;

std::vector<WideString> Texts(int count) {
  std::vector<WideString> texts;
  // The digit is computed as one character, so the count may not exceed 9.
  for (int i = 1; i <= count; ++i) texts.push_back(u"choice " + WideString(1, char16_t(u'0' + i)));
  return texts;
}

class ChoiceTest : public ::testing::Test {
 protected:
  // Runs before presenter_ and scope_ are destroyed, so the forms go while their presenter is
  // still in place. The next test then starts with new dialogs.
  ~ChoiceTest() override { platform::forms::Application().DestroyComponents(); }

  int ModalsShown() const {
    int count = 0;
    for (const auto& event : presenter_.Events()) {
      // The comparison adds 1 for a started modal and 0 for other events.
      count += event.Kind == ScriptedPresenter::EventKind::ModalStarted;
    }
    return count;
  }

  ScriptedPresenter presenter_;
  // Declared after presenter_, to which it refers, and so destroyed before it.
  platform::forms::PresenterScope scope_{presenter_};
};

TEST_F(ChoiceTest, FiveChoicesUseTheRadioGroupAndSixTheList) {
  struct Case {
    int count;
    bool list;
  };
  // Both sides of the limit, asked of the same dialog one after the other, so the second round
  // also shows that it switches controls.
  for (const Case c : {Case{5, false}, Case{6, true}}) {
    presenter_.ActOnNextModal([](PresentedWindow& window) {
      auto& dialog = dynamic_cast<TFChoice&>(window);
      (dialog.UseList ? static_cast<platform::forms::TItemsControl&>(dialog.lbChoice)
                      : dialog.rgChoice)
          .SetItemIndex(2);
      dialog.btOK.Click();
    });
    // Index 2 is the third choice. The default is 1, so an answer of 3 can only come from the
    // selection made in the action.
    EXPECT_EQ(FChoice().Choose(u"Which?", Texts(c.count), 1, true), 3);
    EXPECT_EQ(FChoice().UseList, c.list);
    EXPECT_EQ(FChoice().lbChoice.Visible(), c.list);
    EXPECT_EQ(FChoice().rgChoice.Visible(), !c.list);
  }
}

TEST_F(ChoiceTest, WithoutCancelTheDialogComesBackUntilAChoiceIsMade) {
  // The three actions are used up in order by two calls: this one ends the first call, the other
  // two belong to the second.
  presenter_.ActOnNextModal([](PresentedWindow& window) { window.CloseWithDefault(); });
  presenter_.ActOnNextModal(
      [](PresentedWindow& window) { dynamic_cast<TFChoice&>(window).btCancel.Click(); });
  presenter_.ActOnNextModal([](PresentedWindow& window) {
    auto& dialog = dynamic_cast<TFChoice&>(window);
    dialog.rgChoice.SetItemIndex(1);
    dialog.btOK.Click();
  });
  // The first close takes the preselected default (OK is the default button).
  EXPECT_EQ(FChoice().Choose(u"Which?", Texts(3), 3, false), 3);
  // The cancel gives 0, which is not accepted here, so the dialog opens again and index 1 gives 2.
  // Together with the first call that makes three modals.
  EXPECT_EQ(FChoice().Choose(u"Which?", Texts(3), 3, false), 2);
  EXPECT_EQ(ModalsShown(), 3);
  EXPECT_FALSE(FChoice().btCancel.Visible());
}

TEST_F(ChoiceTest, CancelAnswersZeroWhenAllowed) {
  presenter_.ActOnNextModal(
      [](PresentedWindow& window) { dynamic_cast<TFChoice&>(window).btCancel.Click(); });
  // The result is 0 and not the default of 2: a cancel by an attending person does not fall back
  // to the default.
  EXPECT_EQ(FChoice().Choose(u"Which?", Texts(3), 2, true), 0);
}

TEST_F(ChoiceTest, NobodyWatchingOrAPlainWorkerGetsTheDefaultAtOnce) {
  {
    platform::forms::UnattendedPresenter unattended;
    // Replaces the fixture's presenter until the end of the block. No action is queued in this
    // test, so a dialog that opened would have nobody to answer it.
    platform::forms::PresenterScope away(unattended);
    EXPECT_EQ(FChoice().Choose(u"Which?", Texts(3), 2, false), 2);
    EXPECT_EQ(
        FInfoChoice().Choose(u"Overwrite?", {"a", "b"}, u"s", u"d", u"1", u"2", u"x", u"y", 1), 1);
  }
  {
    // The fixture's presenter is back in force here, so it is the automatic answering alone that
    // keeps the dialog away.
    AutoAnswerScope automatic(true);
    EXPECT_EQ(FChoice().Choose(u"Which?", Texts(3), 3, true), 3);
  }
  int answer = 0;
  // A std::thread is not a TKZThread, so there is no worker to hand over from and Choose returns
  // the default. The join comes before answer is read, which keeps the two threads from touching
  // it at once.
  std::thread([&] { answer = FChoice().Choose(u"Which?", Texts(4), 4, false); }).join();
  EXPECT_EQ(answer, 4);
  EXPECT_EQ(ModalsShown(), 0);
}

TEST_F(ChoiceTest, InfoChoiceTickedBoxAnswersOneMoreThanTheChoices) {
  presenter_.ActOnNextModal([](PresentedWindow& window) {
    auto& dialog = dynamic_cast<TFInfoChoice&>(window);
    dialog.cbSkipFuture.SetChecked(true);
    // The default was choice 1, so it is ticking the box that moved the selection to the last of
    // the three. The answer is then 3 + 1 = 4.
    EXPECT_EQ(dialog.rgChoice.ItemIndex(), 2);
    dialog.btOK.Click();
  });
  EXPECT_EQ(FInfoChoice().Choose(u"Overwrite?", {"no", "yes", "all"}, u"a.txt", u"b.txt", u"1 byte",
                                 u"2 bytes", u"d1", u"d2", 1),
            4);
  presenter_.ActOnNextModal([](PresentedWindow& window) {
    auto& dialog = dynamic_cast<TFInfoChoice&>(window);
    // The same dialog was closed with the box ticked, so each question has to reset it.
    EXPECT_FALSE(dialog.cbSkipFuture.Checked());
    dialog.cbSkipFuture.SetChecked(true);
    dialog.rgChoice.SetItemIndex(0);
    // Picking a choice by hand takes the tick away again, so the answer is the plain choice, 0 + 1
    // = 1.
    EXPECT_FALSE(dialog.cbSkipFuture.Checked());
    dialog.btOK.Click();
  });
  EXPECT_EQ(FInfoChoice().Choose(u"Overwrite?", {"no", "yes", "all"}, u"a.txt", u"b.txt", u"1 byte",
                                 u"2 bytes", u"d1", u"d2", 2),
            1);
}

TEST_F(ChoiceTest, InfoChoiceWithoutSourceBlanksItAndNamesTheTarget) {
  presenter_.ActOnNextModal([](PresentedWindow& window) { window.CloseWithDefault(); });
  EXPECT_EQ(FInfoChoice().Choose(u"Delete?", {"keep", "delete"}, u"", u"b.txt", u"1", u"2", u"d1",
                                 u"d2", 2),
            2);
  TFInfoChoice& dialog = FInfoChoice();
  // The source labels are blank although the call passes a size and a date for the source, while
  // the target keeps its own.
  for (auto* label : {&dialog.lbSourceFile, &dialog.lbSourceFilename, &dialog.lbSourceSize,
                      &dialog.lbSourceDate}) {
    EXPECT_EQ(label->Caption(), u"");
  }
  EXPECT_EQ(dialog.lbDestFile.Caption(), u"Target File");
  EXPECT_EQ(dialog.lbDestSize.Caption(), u"2");
}

TEST(ConflictPromptTest, LeftAloneItGoesOnWithoutCopyingAfterTwoMinutes) {
  platform::forms::VirtualClock clock;
  platform::forms::MainLoop loop(clock);
  platform::forms::MainLoopScope scope(loop);
  TFConflictPrompt prompt;
  // Shown without blocking, so the test can go on and move the clock itself; two minutes pass
  // without waiting.
  prompt.Show();
  clock.Advance(platform::forms::Milliseconds(1000));
  EXPECT_EQ(prompt.lbSeconds.Caption(),
            u"NOTE: in 119 seconds, the profile will continue without copying these files.");
  EXPECT_TRUE(prompt.lbSeconds.Visible());
  // 1 + 118 = 119 seconds: one tick before the end the prompt must still be open, with a result of
  // 0. The next second brings tick 120 and closes it.
  clock.Advance(platform::forms::Milliseconds(118000));
  EXPECT_EQ(prompt.ModalResult(), 0);
  clock.Advance(platform::forms::Milliseconds(1000));
  EXPECT_EQ(prompt.Ticks, 120);
  EXPECT_EQ(prompt.ModalResult(), platform::forms::mrIgnore);
  EXPECT_FALSE(prompt.lbSeconds.Visible());
  EXPECT_FALSE(prompt.CopyLeftToRight || prompt.CopyRightToLeft);
}

TEST_F(ChoiceTest, AViewerWithoutCancelClosesThroughOKOnEscape) {
  TFShowStuff& viewer = CreateShowStuff("Log", true, false);
  viewer.Memo1.Lines = {u"line"};
  presenter_.ActOnNextModal([](PresentedWindow& window) {
    auto& shown = dynamic_cast<TFShowStuff&>(window);
    EXPECT_TRUE(shown.btOK.Cancel);  // the button Escape presses
    shown.btOK.Click();
  });
  EXPECT_EQ(viewer.ShowModal(), platform::forms::mrOk);
  // OK is not one of the numbered buttons, so the choice stays 0.
  EXPECT_EQ(viewer.ButtonChosen, 0);
  EXPECT_FALSE(viewer.btOne.Visible());

  // The same viewer is shown a second time, now with the extra button visible, and ButtonChosen
  // must change from 0 to 1.
  viewer.btOne.SetVisible(true);
  presenter_.ActOnNextModal(
      [](PresentedWindow& window) { dynamic_cast<TFShowStuff&>(window).btOne.Click(); });
  viewer.ShowModal();
  EXPECT_EQ(viewer.ButtonChosen, 1);
}

}  // namespace
}  // namespace ui
