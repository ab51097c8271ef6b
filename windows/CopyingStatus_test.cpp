// The copying status window's buttons: Cancel asks (once, however often it is clicked),
// Skip does not, Pause holds until pressed again or cancelled, closing cancels; and what the
// host's figures make of its labels and bars.
#include "windows/CopyingStatus.h"

#include <gtest/gtest.h>

#include "base/RetryPause.h"
#include "platform/forms/MainLoop.h"
#include "platform/forms/Presenter.h"
#include "platform/win/Text.h"
#include "testing/ScratchSettings.h"
#include "ui/Decision.h"
#include "ui/UserIO.h"

namespace windows {
namespace {

using platform::forms::Milliseconds;
using platform::forms::PresentedWindow;
using platform::forms::ScriptedPresenter;

class RecordingProfile : public TCopyingStatusProfile {
 public:
  int Cancels = 0;
  int DatabaseModeOffs = 0;
  void CancelFromWindow() override { ++Cancels; }
  void TurnOffDatabaseSafeMode() override { ++DatabaseModeOffs; }
};

class CopyingStatusTest : public ::testing::Test {
 protected:
  CopyingStatusTest() {
    window_.Profile = &profile_;
    window_.OnChange = [this] { ++changes_; };
    ui::AutoAnswer = true;  // the window's Cancel must ask all the same
  }
  ~CopyingStatusTest() override { ui::AutoAnswer = false; }

  // The next cancel question is answered by its Yes or No button, after `meanwhile`.
  void AnswerCancelQuestion(bool yes, std::function<void()> meanwhile = {}) {
    presenter_.ActOnNextModal([yes, meanwhile](PresentedWindow& window) {
      auto& dialog = dynamic_cast<ui::TFDecision&>(window);
      EXPECT_EQ(dialog.Label1.Caption(), u"Do you wish to cancel the operation?");
      if (meanwhile) meanwhile();
      (yes ? dialog.btJa : dialog.btNein).Click();
    });
  }
  int QuestionsAsked() const {
    int count = 0;
    for (const auto& event : presenter_.Events())
      count += event.Kind == ScriptedPresenter::EventKind::ModalStarted;
    return count;
  }

  test_support::ScratchSettings settings_;  // where the question's stored answers are looked up
  ScriptedPresenter presenter_;
  platform::forms::PresenterScope presenterScope_{presenter_};
  platform::forms::VirtualClock clock_;
  platform::forms::MainLoop loop_{clock_};
  platform::forms::MainLoopScope loopScope_{loop_};
  base::ScopedRetryPause pause_{[this](int ms) { clock_.Advance(Milliseconds(ms)); }};
  RecordingProfile profile_;
  TFCopyingStatus window_;
  int changes_ = 0;
};

TEST_F(CopyingStatusTest, CancelAsksOnceAndOnlyYesCancelsTheRun) {
  AnswerCancelQuestion(false);
  window_.btCancel.Click();
  EXPECT_EQ(window_.CancelRequested(), 0);
  EXPECT_EQ(profile_.Cancels, 0);

  // A click while the question is open cancels at once; the open question's No undoes nothing.
  AnswerCancelQuestion(false, [this] { window_.btCancel.Click(); });
  window_.btCancel.Click();
  EXPECT_EQ(window_.CancelRequested(), -1);
  EXPECT_EQ(profile_.Cancels, 1);
  EXPECT_EQ(QuestionsAsked(), 2);
  EXPECT_TRUE(ui::AutoAnswer) << "the automatic answers are back";
}

TEST_F(CopyingStatusTest, SkipCancelsWithoutAQuestionAndClosingCancelsToo) {
  window_.btCancel.SetCaption(u"Skip");
  window_.btCancel.Click();
  EXPECT_EQ(window_.CancelRequested(), -1);
  EXPECT_EQ(profile_.Cancels, 1);
  EXPECT_EQ(QuestionsAsked(), 0);

  RecordingProfile closedProfile;
  TFCopyingStatus closed;
  closed.Profile = &closedProfile;
  closed.Show();
  closed.Close();
  EXPECT_EQ(closed.CancelRequested(), -1);
  EXPECT_EQ(closedProfile.Cancels, 1);
  EXPECT_EQ(QuestionsAsked(), 0);
}

TEST_F(CopyingStatusTest, PauseHoldsUntilPressedAgainOrCancelled) {
  // Pressed again while it holds: the run goes on.
  loop_.Post([this] {
    EXPECT_EQ(window_.Paused(), -1);
    EXPECT_EQ(window_.btPause.Caption(), u"Continue");
    window_.btPause.Click();
  });
  window_.btPause.Click();
  EXPECT_EQ(window_.Paused(), 0);
  EXPECT_EQ(window_.btPause.Caption(), u"Pause");
  EXPECT_EQ(window_.CancelRequested(), 0);

  // Cancelled while it holds: the hold ends at once and the run stays cancelled.
  AnswerCancelQuestion(true);
  loop_.Post([this] { window_.btCancel.Click(); });
  window_.btPause.Click();
  EXPECT_EQ(window_.CancelRequested(), -1);
  EXPECT_EQ(profile_.Cancels, 1);
}

TEST_F(CopyingStatusTest, TheHostsFiguresFillTheLabelsAndBars) {
  window_.Prepare(true, 2.5, 4, 2'000'000);
  EXPECT_EQ(window_.cbSpeedLimit.Caption(), u"Obey Speed Limit (2.50 MB/sec)");
  EXPECT_TRUE(window_.cbSpeedLimit.Checked());
  window_.ShowFileNumber(3);
  window_.SetFileNumberBar(2);
  window_.ShowTotalBytes(500'000);
  window_.ShowFileBytes(0, 0);
  window_.ShowTime(u"Elapsed: 00:00:10      Remaining: 00:00:30");
  EXPECT_EQ(window_.lbFileNumber.Caption(), u"File #3 of 4");
  EXPECT_EQ(window_.pbFileNumber.Position(), 2);
  EXPECT_EQ(window_.pbFileNumber.Max(), 4);
  EXPECT_EQ(window_.pbTotalBytes.Position(), 250);
  EXPECT_NE(window_.lbTotalBytes.Caption().find(u"( 25.00%)"), WideString::npos)
      << platform::win::WideToUtf8(window_.lbTotalBytes.Caption());
  // A file of 0 bytes shows the bytes done and leaves the bar alone.
  EXPECT_TRUE(window_.lbBytes.Visible());
  EXPECT_FALSE(window_.pbBytes.Visible());
  EXPECT_EQ(window_.lbTime.Caption(), u"Elapsed: 00:00:10      Remaining: 00:00:30");
  EXPECT_EQ(changes_, 6);

  // Without planned bytes the run's bar stays hidden.
  window_.Prepare(false, 0, 4, 0);
  EXPECT_FALSE(window_.pbTotalBytes.Visible());
  EXPECT_FALSE(window_.lbTotalBytes.Visible());
}

}  // namespace
}  // namespace windows
