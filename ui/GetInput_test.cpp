/*
 * Drives the input dialog without a screen: a test queues an action for the next modal window,
 * then calls ShowGetInput, and the action checks the form and clicks a button to end it. The
 * action must be queued before the call. The history lives in a static that outlasts a single
 * test, so the fixture forgets it before and after each one, while scratch settings take what the
 * dialog stores.
 */
#include "ui/GetInput.h"

#include <gtest/gtest.h>

#include "base/Crt.h"
#include "base/SettingsStore.h"
#include "platform/forms/Presenter.h"
#include "testing/ScratchSettings.h"

namespace ui {
namespace {

using platform::forms::PresentedWindow;
using platform::forms::ScriptedPresenter;

class GetInputTest : public ::testing::Test {
 protected:
  GetInputTest() { ForgetInputHistory(); }
  ~GetInputTest() override {
    // The destructor body runs before the members go, so the components are destroyed while the
    // presenter and the settings still exist.
    ForgetInputHistory();
    platform::forms::Application().DestroyComponents();
  }

  // Runs the next dialog with the action, as someone at the screen would.
  void OnDialog(std::function<void(TfGetInput&)> action) {
    // The action is copied into the presenter's callback, but locals it captures by reference must
    // live until ShowGetInput returns. A window of another type makes the cast throw.
    presenter_.ActOnNextModal(
        [action](PresentedWindow& window) { action(dynamic_cast<TfGetInput&>(window)); });
  }
  // Types the text and presses OK; returns what the dialog offered from its history.
  std::vector<WideString> Answer(const WideString& prompt, const WideString& text) {
    std::vector<WideString> offered;
    OnDialog([&](TfGetInput& dialog) {
      // Copied before OK is clicked, so the list does not yet hold the text being answered now.
      offered = dialog.edEdit.Items;
      dialog.edEdit.SetText(text);
      dialog.OK.Click();
    });
    bool cancelled = true;
    WideString answer;
    ShowGetInput(prompt, 255, cancelled, answer);
    EXPECT_FALSE(cancelled);
    EXPECT_EQ(answer, text);
    return offered;
  }

  test_support::ScratchSettings settings_;
  // Must stand before presenterScope_, which is built from it and is destroyed ahead of it.
  ScriptedPresenter presenter_;
  platform::forms::PresenterScope presenterScope_{presenter_};
};

TEST_F(GetInputTest, PromptsOfOneLengthShareAHistoryThatIsStoredOnce) {
  EXPECT_TRUE(Answer(u"Mask:", u"*.tmp").empty());
  EXPECT_EQ(Answer(u"Mask:", u"*.tmp"), std::vector<WideString>{u"*.tmp"}) << "kept once";
  // "Mask:" and "Path:" both have five characters, so they share answers; "Other prompt:" has
  // thirteen and starts with none. The comma and quotes in the path check that the stored list
  // keeps such text whole.
  EXPECT_EQ(Answer(u"Path:", u"C:\\a, \"b\""), std::vector<WideString>{u"*.tmp"});
  EXPECT_TRUE(Answer(u"Other prompt:", u"x").empty());
  // A new process reads the same history from the settings.
  ForgetInputHistory();
  EXPECT_EQ(Answer(u"Mask:", u"y"), (std::vector<WideString>{u"*.tmp", u"C:\\a, \"b\""}));
  // Four pairs remain, for *.tmp, the path, x and y; the repeated *.tmp added none.
  EXPECT_EQ(base::ReadSetting("What1", "History", true), "X5,5,13,5X");
}

TEST_F(GetInputTest, ListsOfUnequalLengthAreForgottenAndStartAfresh) {
  // Three answers against two lengths: loading drops both lists, and the next answer overwrites
  // the stored ones.
  base::WriteSetting("InputHistory1", "Xa,b,cX", "History");
  base::WriteSetting("What1", "X5,5X", "History");
  EXPECT_TRUE(Answer(u"Mask:", u"new").empty());
  EXPECT_EQ(base::ReadSetting("InputHistory1", "History", true), "XnewX");
  EXPECT_EQ(base::ReadSetting("What1", "History", true), "X5X");
}

TEST_F(GetInputTest, CancelAnswersNothingAndTheKeyResultTellsHowItClosed) {
  OnDialog([](TfGetInput& dialog) {
    EXPECT_EQ(FGetInput, &dialog);
    dialog.edEdit.SetText(u"typed");
    dialog.Abbrechen.Click();
  });
  bool cancelled = false;
  WideString answer = u"before";
  ShowGetInput(u"Mask:", 255, cancelled, answer);
  EXPECT_TRUE(cancelled);
  EXPECT_TRUE(answer.empty());
  EXPECT_EQ(base::LastKey, 27);
  EXPECT_EQ(FGetInput, nullptr);
  EXPECT_EQ(base::ReadSetting("InputHistory1", "History", true), "");
  // An accepted answer afterwards shows that the key result goes back to 13.
  Answer(u"Mask:", u"kept");
  EXPECT_EQ(base::LastKey, 13);
}

TEST_F(GetInputTest, OptionsShowAsTheChosenKindAndReturnTheirState) {
  for (const bool radio : {false, true}) {
    SCOPED_TRACE(radio ? "radio buttons" : "check boxes");
    // The options start as true and false and must come back swapped, which proves that the
    // results were written and that first and second were not confused.
    bool first = true;
    bool second = false;
    OnDialog([&](TfGetInput& dialog) {
      EXPECT_EQ(dialog.cbOne.Visible(), !radio);
      EXPECT_EQ(dialog.rbOne.Visible(), radio);
      EXPECT_EQ(dialog.cbTwo.Visible(), !radio);
      // cbOne serves for the radio run too, though hidden there, because rbOne has the same
      // bounds.
      EXPECT_EQ(dialog.Abbrechen.Top(), dialog.cbOne.Top()) << "Cancel beside the first option";
      EXPECT_EQ(dialog.OK.Top() + dialog.OK.Height() + 9, dialog.Abbrechen.Top());
      EXPECT_EQ(dialog.edEdit.Left() + dialog.edEdit.Width() + 12, dialog.OK.Left());
      if (radio) {
        EXPECT_EQ(dialog.rbOne.Caption(), u"One");
        // Checking the second radio button also unchecks the first, whereas the check boxes have
        // to be toggled one by one.
        dialog.rbTwo.SetChecked(true);
      } else {
        EXPECT_EQ(dialog.cbTwo.Caption(), u"Two");
        dialog.cbOne.Toggle();
        dialog.cbTwo.Toggle();
      }
      dialog.OK.Click();
    });
    bool cancelled = true;
    WideString answer;
    ShowGetInput(u"Mask:", 255, cancelled, answer, radio, {u"Two", &second}, {u"One", &first});
    EXPECT_FALSE(first);
    EXPECT_TRUE(second);
  }
}

TEST_F(GetInputTest, UpAndDownWrapAroundTheHistory) {
  Answer(u"Mask:", u"a");
  Answer(u"Mask:", u"b");
  Answer(u"Mask:", u"c");
  OnDialog([](TfGetInput& dialog) {
    ASSERT_EQ(dialog.edEdit.Items.size(), 3u);
    dialog.edEdit.SelectItem(0);
    // Index 0 wraps up to 2, then down to 0 again; from there Down is not a wrap and is refused.
    EXPECT_TRUE(dialog.edEditKeyDown(38));
    EXPECT_EQ(dialog.edEdit.Text(), u"c");
    EXPECT_TRUE(dialog.edEditKeyDown(40));
    EXPECT_EQ(dialog.edEdit.Text(), u"a");
    EXPECT_FALSE(dialog.edEditKeyDown(40)) << "within the list the key moves as usual";
    dialog.Abbrechen.Click();
  });
  bool cancelled = false;
  WideString answer;
  ShowGetInput(u"Mask:", 255, cancelled, answer);
}

}  // namespace
}  // namespace ui
