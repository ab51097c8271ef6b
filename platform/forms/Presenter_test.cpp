/*
 * Checks how presenters answer and how one replaces another, using a fake window that merely notes
 * whether it was closed with its default. The unattended case compares a plain window with one
 * that counts down. The scripted case queues one answer and one action, then asks for two of each,
 * so that the second request shows the fallback. The scope case relies on the process still having
 * an unattended presenter when it starts.
 */
#include "platform/forms/Presenter.h"

#include <gtest/gtest.h>

namespace platform::forms {
namespace {

class FakeWindow : public PresentedWindow {
 public:
  explicit FakeWindow(bool closesByItself) : closesByItself_(closesByItself) {}
  WideString WindowName() const override { return u"TFDecision"; }
  WideString WindowCaption() const override { return u"Question"; }
  bool ClosesByItself() const override { return closesByItself_; }
  void CloseWithDefault() override { closedWithDefault = true; }

  bool closedWithDefault = false;

 private:
  bool closesByItself_;
};

TEST(UnattendedPresenter, TakesEveryDefaultAndLeavesCountDownsRunning) {
  UnattendedPresenter presenter;
  EXPECT_FALSE(presenter.Attended());
  EXPECT_EQ(presenter.MessageBox(
                {u"Proceed?", u"NOTE", MessageIcon::Question, MessageButtons::YesNo, mrNo}),
            mrNo);
  FakeWindow plain(false);
  FakeWindow countingDown(true);
  presenter.ModalStarted(plain);
  presenter.ModalStarted(countingDown);
  EXPECT_TRUE(plain.closedWithDefault);
  EXPECT_FALSE(countingDown.closedWithDefault);
}

TEST(ScriptedPresenter, RecordsWhatIsShownAndAnswersAsScripted) {
  ScriptedPresenter presenter;
  presenter.AnswerNext(mrYes);
  FakeWindow window(false);
  bool acted = false;
  // Comparing addresses shows that the action got this very window. It leaves the window open, so
  // closedWithDefault can only come from the second ModalStarted() below.
  presenter.ActOnNextModal([&](PresentedWindow& shown) { acted = &shown == &window; });

  EXPECT_EQ(presenter.MessageBox(
                {u"First?", u"NOTE", MessageIcon::Question, MessageButtons::YesNo, mrNo}),
            mrYes);
  // The single queued answer is gone, so mrNo comes from the request's own DefaultAnswer.
  EXPECT_EQ(presenter.MessageBox(
                {u"Second?", u"NOTE", MessageIcon::Question, MessageButtons::YesNo, mrNo}),
            mrNo);
  presenter.WindowShown(window);
  presenter.ModalStarted(window);
  presenter.ModalStarted(window);  // no action left: closed as nobody watched
  EXPECT_TRUE(acted);
  EXPECT_TRUE(window.closedWithDefault);

  const auto events = presenter.Events();
  // Two message boxes, one window shown and two modal starts make five: requests that fall back to
  // the unattended presenter are recorded too.
  ASSERT_EQ(events.size(), 5u);
  EXPECT_EQ(events[0].Text, u"First?");
  EXPECT_EQ(events[0].Icon, MessageIcon::Question);
  EXPECT_EQ(events[2].Kind, ScriptedPresenter::EventKind::WindowShown);
  EXPECT_EQ(events[2].Text, u"TFDecision");
  EXPECT_EQ(events[3].Kind, ScriptedPresenter::EventKind::ModalStarted);
}

TEST(PresenterScope, InstallsAndRestores) {
  EXPECT_FALSE(PresenterAttended());
  ScriptedPresenter scripted;
  {
    PresenterScope scope(scripted);
    EXPECT_EQ(&CurrentPresenter(), &scripted);
    EXPECT_TRUE(PresenterAttended());
  }
  EXPECT_NE(&CurrentPresenter(), &scripted);
  EXPECT_FALSE(PresenterAttended());
}

}  // namespace
}  // namespace platform::forms
