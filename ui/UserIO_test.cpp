/*
 * Checks which thread may show a warning, where questions are answered, and what happens when
 * nobody can see either. The fixture puts a scripted presenter in place, and its recorded events
 * stand for what a user would have seen. Workers announce their end through an event rather than a
 * join, so a test decides for itself when the main thread runs its queue with CheckSynchronize.
 * NoUserInterface starts on, so tests that expect a message turn it off first, and TearDown puts
 * the switches back.
 */
#include "ui/UserIO.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "base/UserHooks.h"
#include "platform/forms/Presenter.h"
#include "platform/forms/Screen.h"
#include "testing/RunLogCapture.h"
#include "testing/Threads.h"

namespace ui {
namespace {

using base::TKZThread;
using platform::forms::MessageIcon;
using platform::forms::ScriptedPresenter;
using platform::win::Milliseconds;
using platform::win::TEvent;
using test_support::FunctionThread;
using test_support::QueuedCallWatch;

// An upper limit for waits that should succeed; it is used up only when a test fails.
constexpr Milliseconds kBound(10000);

// Someone watches through a scripted presenter; the switches are restored afterwards.
class UserIOTest : public ::testing::Test {
 protected:
  // The switches outlive the fixture, so a value left behind would change the next test.
  // AutoAnswer and UserCancelled are thread-local: this resets the copies of the thread that runs
  // the tests, not those of the workers.
  void TearDown() override {
    NoUserInterface = true;
    AutoAnswer = false;
    UserCancelled = false;
    DecisionRoutine = previousRoutine_;
  }

  std::vector<WideString> Shown() const {
    std::vector<WideString> texts;
    for (const auto& event : presenter_.Events()) texts.push_back(event.Text);
    return texts;
  }

  // Runs the body in a TKZThread worker; the worker's end is told by an event, so that
  // waiting for it never runs the main thread's queue.
  base::TKZThreadPtr<FunctionThread> StartWorker(std::function<void()> body) {
    // The body is captured by value because the worker may still be running it after StartWorker
    // has returned. The event is set only once the body is through, so a body held up in a warning
    // keeps it unset.
    return TKZThread::Create<FunctionThread>(false, [this, body](FunctionThread&) {
      body();
      workerDone_.SetEvent();
    });
  }

  ScriptedPresenter presenter_;
  platform::forms::PresenterScope scope_{presenter_};
  TEvent workerDone_{true};
  // Read while the fixture is built, before a test can install its own routine, so TearDown has
  // the real one to restore.
  TDecisionRoutine previousRoutine_ = DecisionRoutine;
};

TEST_F(UserIOTest, AtTheStartWarningsShowNothingOnAnyThread) {
  EXPECT_TRUE(ESCWarningW(u"main"));
  EXPECT_TRUE(ESCWarning("main", true));
  auto worker = StartWorker([] { EXPECT_TRUE(ESCWarningW(u"worker")); });
  EXPECT_TRUE(workerDone_.WaitFor(kBound));
  // A plain std::thread is not a TKZThread, so together with the main thread and the worker this
  // covers the three kinds of caller.
  std::thread([] { EXPECT_TRUE(ESCWarning("plain", false)); }).join();
  EXPECT_TRUE(Shown().empty());
}

TEST_F(UserIOTest, TheMainThreadShowsWarningsAndNotes) {
  NoUserInterface = false;
  // The numero sign shows that the wide text arrives unchanged: on the main thread ESCWarningW
  // passes it on without going through ANSI.
  ESCWarningW(u"Disk \u2116 1 is full");
  ESCWarning("Run finished", true);
  ESCWarning("Run failed", false);
  const auto events = presenter_.Events();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].Text, u"Disk \u2116 1 is full");
  EXPECT_EQ(events[0].Caption, u"NOTE");
  EXPECT_EQ(events[0].Icon, MessageIcon::Warning);
  EXPECT_EQ(events[1].Icon, MessageIcon::Information);
  EXPECT_EQ(events[2].Icon, MessageIcon::Warning);
}

TEST_F(UserIOTest, AWorkersWarningWaitsUntilTheMainThreadRunsTheQueue) {
  NoUserInterface = false;
  QueuedCallWatch watch;
  auto worker = StartWorker([] { ESCWarning("From the worker", false); });
  // Waiting for the queued call proves that the worker has reached Synchronize. Only then does the
  // empty list below mean "handed over but not shown" rather than "not started".
  ASSERT_TRUE(watch.WaitForQueued(1));
  EXPECT_TRUE(Shown().empty());
  // A short wait that is meant to run out: the worker must still be blocked, as the main thread
  // has not run its queue yet.
  EXPECT_FALSE(workerDone_.WaitFor(Milliseconds(20)));

  EXPECT_TRUE(base::CheckSynchronize());
  EXPECT_EQ(Shown(), (std::vector<WideString>{u"From the worker"}));
  EXPECT_TRUE(workerDone_.WaitFor(kBound));
}

TEST_F(UserIOTest, AThreadThatIsNotOursGetsTheDefaultAndShowsNothing) {
  NoUserInterface = false;
  // The main thread's last question was cancelled; the other thread's answer is its own.
  UserCancelled = true;
  bool warned = false;
  bool decided = true;
  bool cancelledThere = true;
  std::string logged;
  std::thread([&] {
    // Created inside the thread, because it is this thread's run log that must receive the
    // warning.
    test_support::RunLogCapture runLog;
    // Set so that the clearing can be seen: UserDecision answers with the default and must turn
    // this thread's copy to false, while the main thread's copy stays true.
    UserCancelled = true;
    warned = ESCWarningW(u"Disk 1 is full");
    decided = UserDecision("Delete?", false, true, true, 0);
    cancelledThere = UserCancelled;
    logged = runLog.Text();
  }).join();
  EXPECT_TRUE(warned);
  EXPECT_FALSE(decided);
  EXPECT_FALSE(cancelledThere);
  EXPECT_TRUE(UserCancelled) << "another thread's question undid this thread's Cancel";
  EXPECT_TRUE(Shown().empty());
  // The warning nobody can be shown still reaches the thread's run log.
  EXPECT_NE(logged.find("Disk 1 is full"), std::string::npos) << logged;
}

// The exception is thrown on the main thread inside the queued call, and must come out of
// ESCWarningW in the worker. The second warning can pass only if the lock was released on the way
// out.
TEST_F(UserIOTest, ExceptionWhileShowingIsRaisedInTheWorkerAndTheNextWarningStillPasses) {
  class FailingOnce : public ScriptedPresenter {
   public:
    platform::forms::TModalResult MessageBox(
        const platform::forms::MessageBoxRequest& request) override {
      if (!failed_) {
        failed_ = true;
        throw std::runtime_error("no screen");
      }
      return ScriptedPresenter::MessageBox(request);
    }

   private:
    bool failed_ = false;
  } failing;
  platform::forms::PresenterScope failingScope(failing);
  NoUserInterface = false;
  QueuedCallWatch watch;
  std::string raised;
  auto worker = StartWorker([&] {
    try {
      ESCWarningW(u"first");
    } catch (const std::runtime_error& error) {
      raised = error.what();
    }
    ESCWarningW(u"second");
  });
  ASSERT_TRUE(watch.WaitForQueued(1));
  base::CheckSynchronize();
  // The watch counts all calls queued so far, so 2 means that the second warning has arrived after
  // the first one failed.
  ASSERT_TRUE(watch.WaitForQueued(2));
  base::CheckSynchronize();
  ASSERT_TRUE(workerDone_.WaitFor(kBound));
  EXPECT_EQ(raised, "no screen");
  // The failed call threw before it reached the base class, so only the second message is
  // recorded.
  ASSERT_EQ(failing.Events().size(), 1u);
  EXPECT_EQ(failing.Events()[0].Text, u"second");
}

// No presenter is installed here, and NoUserInterface is off, so the silence has to come from the
// check for an attended presenter. The main thread does not run its queue while it waits: a worker
// that handed its warning over would hang and miss the bound.
TEST(UserIOUnattended, NothingBlocksOnAnyThread) {
  NoUserInterface = false;
  TEvent done(true);
  auto worker = TKZThread::Create<FunctionThread>(false, [&](FunctionThread&) {
    ESCWarningW(u"nobody sees this");
    done.SetEvent();
  });
  EXPECT_TRUE(done.WaitFor(kBound));
  EXPECT_TRUE(ESCWarning("nor this", false));
  NoUserInterface = true;
}

TEST_F(UserIOTest, QuestionsOnTheMainThreadGoThroughTheDecisionRoutine) {
  // The routine answers Yes only if all four arguments arrive as given, so a true result proves
  // that they were passed on.
  DecisionRoutine = [](const AnsiString& question, bool defaultAnswer, bool allowCancel,
                       int timeout) {
    return question == "Proceed?" && !defaultAnswer && allowCancel && timeout == 30;
  };
  EXPECT_TRUE(UserDecision("Proceed?", false, true, true, 30));
  // Same question and values, but UserDecisionW does not use the routine and returns the default,
  // false.
  EXPECT_FALSE(UserDecisionW(u"Proceed?", false, true, true, 30));
  // The default would be true, so false shows that the routine was really asked: its
  // !defaultAnswer test fails for a default of Yes.
  EXPECT_FALSE(base::Confirm(u"Proceed?", true));  // asked, with default Yes and no Cancel
  UserCancelled = true;
  EXPECT_TRUE(UserDecisionDirect("Proceed?", true, true, 0));
  EXPECT_FALSE(UserCancelled);
}

TEST_F(UserIOTest, QuestionsAreAskedWithTheNormalCursorAndTheHourglassComesBack) {
  using platform::forms::Screen;
  // Static because a lambda used as a plain function pointer can't capture a local variable.
  static platform::forms::TCursor cursorWhileAsked;
  DecisionRoutine = [](const AnsiString&, bool defaultAnswer, bool, int) {
    cursorWhileAsked = Screen().Cursor;
    return defaultAnswer;
  };
  Screen().Cursor = platform::forms::crHourGlass;
  EXPECT_TRUE(UserDecision("Proceed?", true, false, true, 0));
  EXPECT_EQ(cursorWhileAsked, platform::forms::crDefault);
  EXPECT_EQ(Screen().Cursor, platform::forms::crHourGlass);
  // The cursor belongs to the global screen and TearDown does not reset it, so the test does so
  // itself.
  Screen().Cursor = platform::forms::crDefault;
}

TEST_F(UserIOTest, BaseLibraryWarningsReachThePresenter) {
  NoUserInterface = false;
  // Goes through the Warning hook that ui/UserIO.cpp installs during static initialisation;
  // nothing in this test sets it up.
  base::Warn(u"Settings file is read-only");
  EXPECT_EQ(Shown(), (std::vector<WideString>{u"Settings file is read-only"}));
}

TEST_F(UserIOTest, TextInputAlwaysAnswersEmpty) {
  // Starts as the very word the prompt asks for. No typed text is scripted, so leaving the old
  // value in place would look like consent to the deletion.
  AnsiString answer = "YES";
  UserInputText("Type YES to delete all shown files", 3, false, answer);
  EXPECT_EQ(answer, "");
}

}  // namespace
}  // namespace ui
