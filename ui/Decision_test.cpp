/*
 * Runs the question functions through real dialogs, with a scripted presenter in the user's place
 * and a virtual clock in place of waiting. Most tests use a fixture that points the settings at a
 * temporary file and resets the shared answers and flags around each test. A test first scripts
 * the next dialog or message box, then calls DecisionBoxW or DecisionBox, which runs that script
 * before it returns. The results are then checked in the return value, the presenter's events, the
 * strings in memory and the settings file.
 */
#include "ui/Decision.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/SettingsStore.h"
#include "platform/forms/Presenter.h"
#include "testing/TempTree.h"
#include "ui/Progress.h"
#include "ui/UserIO.h"

namespace ui {
namespace {

using platform::forms::Milliseconds;
using platform::forms::PresentedWindow;
using platform::forms::ScriptedPresenter;

// A settings file of its own, someone watching through a scripted presenter, and a virtual
// clock under the main loop.
class DecisionTest : public ::testing::Test {
 protected:
  DecisionTest() {
    settings_.WriteFile("settings.ini", "");
    ini_ = std::make_shared<base::TKZIniFile>(settings_.Path("settings.ini"));
    base::KZUseIni = ini_;
    base::KZUseIniRead = ini_;
    // The answers are read once per process, so without this reset a test would see those of the
    // test before it.
    SkippedQuestionsLoaded = false;
    SkippedQuestions.clear();
    SkippedQuestionsAnswers.clear();
  }
  ~DecisionTest() override {
    base::KZUseIni.store(nullptr);
    base::KZUseIniRead.store(nullptr);
    // Runs before the members are destroyed, so the presenter and the main loop are still in place
    // while the forms go.
    platform::forms::Application().DestroyComponents();
    ProgressDestroyed = false;
    AutoAnswer = false;
    UserCancelled = false;
  }

  // Reads the settings file and not the strings in memory. A result of "-" means that no entry was
  // written.
  AnsiString Stored(const AnsiString& name) { return ini_->ReadString("Main", name, "-"); }
  // Has to be called before the first numbered question of a test, since later changes to the file
  // are not picked up.
  void StoreMarks(const AnsiString& marks, const AnsiString& answers) {
    ini_->WriteString("Main", "SkippedQuestions", marks);
    ini_->WriteString("Main", "SkippedQuestionsAnswers", answers);
  }
  int ModalsShown() const {
    int count = 0;
    for (const auto& event : presenter_.Events()) {
      // The comparison adds 1 for a started modal dialog and 0 for other events, such as message
      // boxes.
      count += event.Kind == ScriptedPresenter::EventKind::ModalStarted;
    }
    return count;
  }
  // The next dialog is answered by clicking a button, with the box ticked when asked.
  void AnswerNext(TKZButton TFDecision::*button, bool tick) {
    // Button and tick are captured by value, because the action runs after this function has
    // returned.
    presenter_.ActOnNextModal([button, tick](PresentedWindow& window) {
      auto& dialog = dynamic_cast<TFDecision&>(window);
      if (tick) dialog.cbSkip.SetChecked(true);
      (dialog.*button).Click();
    });
  }

  test_support::TempTree settings_;
  std::shared_ptr<base::TKZIniFile> ini_;
  ScriptedPresenter presenter_;
  // Each scope is declared after the object it refers to, so it is destroyed before that object.
  platform::forms::PresenterScope presenterScope_{presenter_};
  platform::forms::VirtualClock clock_;
  platform::forms::MainLoop loop_{clock_};
  platform::forms::MainLoopScope loopScope_{loop_};
};

TEST_F(DecisionTest, AutoAnswerGivesTheDefaultAtOnceEvenForStoredQuestions) {
  // Question 4 is marked with a stored No, so the answer 1 below can only come from AutoAnswer.
  StoreMarks("NNNY", "***N");
  AutoAnswer = true;
  EXPECT_EQ(DecisionBoxW(u"Delete the downloaded file x?", true, true, "", 0, 4, 2), 1);
  EXPECT_EQ(DecisionBoxW(u"Overwrite?", false, true, "", 30, 0, 0), 0);
  EXPECT_TRUE(DecisionBox("Proceed", true, true, 0));
  EXPECT_TRUE(presenter_.Events().empty());
  EXPECT_FALSE(SkippedQuestionsLoaded);
}

TEST_F(DecisionTest, DontAskAgainStoresTheMarkAndTheAnswerAndIsThenAnsweredSilently) {
  AnswerNext(&TFDecision::btJa, true);
  EXPECT_EQ(DecisionBoxW(u"Delete the downloaded file a.txt?", true, false, "", 0, 4, 2), 1);
  // Question 4 is the first one stored, so positions 1 to 3 are padding: 'N' for the marks and '*'
  // for the answers.
  EXPECT_EQ(Stored("SkippedQuestions"), "NNNY");
  EXPECT_EQ(Stored("SkippedQuestionsAnswers"), "***Y");
  EXPECT_EQ(DecisionBoxW(u"Delete the downloaded file b.txt?", true, false, "", 0, 4, 2), 1);
  // Still one dialog: the second question was answered from the stored 'Y'.
  EXPECT_EQ(ModalsShown(), 1);

  AnswerNext(&TFDecision::btJa, true);  // type 4: the mark alone; later answers are No
  EXPECT_EQ(DecisionBoxW(u"Would you like to set the SSH port to 22?", true, false, "", 0, 5, 4),
            1);
  EXPECT_EQ(Stored("SkippedQuestions"), "NNNYY");
  EXPECT_EQ(Stored("SkippedQuestionsAnswers"), "***Y*");
  // The default and the earlier click were both Yes, so this 0 comes from type 4 alone.
  EXPECT_EQ(DecisionBoxW(u"Would you like to set the SSH port to 22?", true, false, "", 0, 5, 4),
            0);
  EXPECT_EQ(ModalsShown(), 2);
}

TEST_F(DecisionTest, MarkedQuestionsAreAnsweredByTheirTypeAndNewNumbersPadInMemoryOnly) {
  StoreMarks("NNY", "**N");
  struct Case {
    BYTE type;
    bool defaultAnswer;
    // For types 2, 3 and 4 the expected answer is the opposite of the default, so returning the
    // default by mistake would fail. Types 0 and 9 must return the default.
    int expected;
  } cases[] = {{2, true, 0}, {3, false, 1}, {4, true, 0}, {0, true, 1}, {9, false, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(DecisionBoxW(u"Question three?", c.defaultAnswer, false, "", 0, 3, c.type),
              c.expected);
  }
  EXPECT_EQ(ModalsShown(), 0);

  EXPECT_EQ(DecisionBoxW(u"Question six?", false, false, "", 0, 6, 2), 0);  // asked
  EXPECT_EQ(ModalsShown(), 1);
  // The padding for question 6 shows in memory, but the file keeps its three characters because
  // the box was not ticked.
  EXPECT_EQ(SkippedQuestions, "NNYNNN");
  EXPECT_EQ(SkippedQuestionsAnswers, "**N***");
  EXPECT_EQ(Stored("SkippedQuestions"), "NNY");
}

TEST_F(DecisionTest, ACountDownShowsTheSecondsLeftAndAnswersTheDefaultAfter29Point1Seconds) {
  std::vector<WideString> shown;
  presenter_.ActOnNextModal([&](PresentedWindow& window) {
    auto& dialog = dynamic_cast<TFDecision&>(window);
    shown.push_back(dialog.CountDownLabel.Caption());
    EXPECT_FALSE(dialog.cbSkip.Visible());
    clock_.Advance(Milliseconds(100));
    shown.push_back(dialog.CountDownLabel.Caption());
    // The ticks come at 0.1 s, 1.1 s and so on. This step ends at 29.099 s, after the tick that
    // left 1 second and 1 ms before the one that answers.
    clock_.Advance(Milliseconds(28999));
    EXPECT_EQ(dialog.ModalResult(), 0);
    shown.push_back(dialog.CountDownLabel.Caption());
    clock_.Advance(Milliseconds(1));
  });
  EXPECT_EQ(DecisionBoxW(u"Continue?", false, true, "", 30, 0, 0), 0);
  EXPECT_EQ(clock_.SteadyNow(), Milliseconds(29100));
  EXPECT_EQ(shown, (std::vector<WideString>{u"NOTE: in 30 seconds, No will be assumed.",
                                            u"NOTE: in 29 seconds, No will be assumed.",
                                            u"NOTE: in 1 seconds, No will be assumed."}));
  EXPECT_FALSE(UserCancelled);
}

// Uses no fixture and no scripted presenter, so nobody answers. The clock skips idle time, which
// lets the count-down finish without a real wait.
TEST(DecisionUnattended, AOneSecondTimeOutAnswersAtTheFirstTickAndAPlainQuestionAtOnce) {
  platform::forms::VirtualClock clock;
  clock.SetSkipIdleTime(true);
  platform::forms::MainLoop loop(clock);
  platform::forms::MainLoopScope scope(loop);
  EXPECT_EQ(DecisionBoxW(u"Retry?", true, false, "Upload", 1, 0, 0), 1);
  EXPECT_EQ(clock.SteadyNow(), Milliseconds(100));
  EXPECT_FALSE(DecisionBox("Delete all shown files", false, true, 0));
  EXPECT_TRUE(DecisionBox("Keep the log", true, false, 0));
  // The two plain questions took their defaults without using any time on the clock.
  EXPECT_EQ(clock.SteadyNow(), Milliseconds(100));
}

TEST_F(DecisionTest, CancelIsToldApartFromNoAndTheEndButtonIsRenamed) {
  WideString cancelCaption;
  presenter_.ActOnNextModal([&](PresentedWindow& window) {
    auto& dialog = dynamic_cast<TFDecision&>(window);
    cancelCaption = dialog.btCancel.Caption();
    EXPECT_TRUE(dialog.btCancel.Visible());
    dialog.btCancel.Click();
  });
  // The default is Yes, so -1 shows that the Cancel click was reported and not the default.
  EXPECT_EQ(DecisionBoxW(u"Weiter? (Esc=Ende)", true, true, "", 60, 0, 0), -1);
  EXPECT_TRUE(UserCancelled);
  EXPECT_EQ(cancelCaption, u"Ende");

  AnswerNext(&TFDecision::btNein, true);
  EXPECT_EQ(DecisionBoxW(u"Rename the file?", true, true, "", 0, 7, 2), 0);
  // The Cancel of the question before must not remain visible after a plain No.
  EXPECT_FALSE(UserCancelled);
  EXPECT_EQ(Stored("SkippedQuestionsAnswers"), "******N");
}

TEST_F(DecisionTest, PlainQuestionsGetAQuestionMarkOnlyWhenTheyHaveNone) {
  // Scripts the answer to the next message box; the fixture's own AnswerNext() scripts a dialog
  // instead.
  presenter_.AnswerNext(platform::forms::mrCancel);
  EXPECT_FALSE(DecisionBox("Delete the file", true, true, 0));
  EXPECT_TRUE(UserCancelled);
  presenter_.AnswerNext(platform::forms::mrYes);
  // The question mark stands in the middle, which is enough for the text to stay unchanged.
  EXPECT_TRUE(DecisionBox("Really? Then go on", false, false, 0));
  EXPECT_FALSE(UserCancelled);
  const auto events = presenter_.Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].Text, u"Delete the file?");
  EXPECT_EQ(events[0].Caption, u"Question");
  EXPECT_EQ(events[0].Icon, platform::forms::MessageIcon::Question);
  EXPECT_EQ(events[1].Text, u"Really? Then go on");
}

TEST_F(DecisionTest, QuestionsFromWorkersGetTheDefaultAndUserDecisionAsksHere) {
  // Both start values differ from the expected defaults, so the checks fail if the worker sets
  // nothing.
  int fromWorker = -2;
  bool boxFromWorker = true;
  std::thread([&] {
    fromWorker = DecisionBoxW(u"Delete?", false, true, "", 30, 4, 2);
    // The join makes both results ready to read before the checks run.
    boxFromWorker = DecisionBox("Delete?", false, true, 30);
  }).join();
  EXPECT_EQ(fromWorker, 0);
  EXPECT_FALSE(boxFromWorker);
  EXPECT_TRUE(presenter_.Events().empty());

  EXPECT_EQ(DecisionRoutine.load(), &DecisionBox);
  presenter_.AnswerNext(platform::forms::mrYes);
  // UserDecision reaches DecisionBox through DecisionRoutine, which the added "?" in the message
  // text confirms.
  EXPECT_TRUE(UserDecision("Log off now", false, false, true, 0));
  EXPECT_EQ(presenter_.Events().at(0).Text, u"Log off now?");
}

TEST_F(DecisionTest, AnEndingApplicationAsksInAMessageBoxAndStoresNothing) {
  // Ended before the question is asked, so Ask() takes its message box branch even though question
  // 2 would normally get the dialog.
  loop_.Terminate();
  presenter_.AnswerNext(platform::forms::mrYes);
  EXPECT_EQ(DecisionBoxW(u"Save first?", false, false, "", 0, 2, 2), 1);
  const auto events = presenter_.Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Kind, ScriptedPresenter::EventKind::MessageBox);
  EXPECT_EQ(events[0].Icon, platform::forms::MessageIcon::None);
  EXPECT_EQ(Stored("SkippedQuestions"), "-");
}

TEST_F(DecisionTest, TheDialogOpensBelowAVisibleProgressWindowAndFitsItsQuestion) {
  TFProgress& progress = *FProgress();
  progress.SetBounds(300, 300, 400, 120);
  progress.StartBar(10, false, false, false);
  progress.SetBounds(300, 300, 400, 120);
  presenter_.ActOnNextModal([&](PresentedWindow& window) {
    auto& dialog = dynamic_cast<TFDecision&>(window);
    // 300 + 120 + 10: the progress window's top, its height and the gap.
    EXPECT_EQ(dialog.Top(), 430);
    EXPECT_EQ(dialog.btJa.Top(), dialog.Label1.Top() + dialog.Label1.Height() + 10);
    // A numbered question without a time-out shows the check box, which is then the lowest control
    // and sets the height.
    EXPECT_EQ(dialog.ClientHeight(), dialog.cbSkip.Top() + dialog.cbSkip.Height() + 10);
    EXPECT_GE(dialog.ClientWidth(), dialog.Label1.Left() + dialog.Label1.Width() + 10);
    dialog.btJa.Click();
  });
  // The long text tests that the dialog widens to fit its label, and the number 1 makes the check
  // box visible.
  EXPECT_EQ(DecisionBoxW(WideString(120, u'x') + u"?", false, false, "", 0, 1, 2), 1);
}

}  // namespace
}  // namespace ui
