// The finishing steps of a run: the after-command's alternatives, conditions and macros, and
// the shutdown request.
#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "engine/ProfileRunInfo.h"
#include "engine/SyncProfileRun.h"
#include "platform/forms/MainLoop.h"
#include "platform/forms/Presenter.h"
#include "platform/win/Text.h"
#include "testing/SyncProfileRunTesting.h"
#include "testing/TempTree.h"

namespace engine {
namespace {

namespace pw = platform::win;
using scan::testing::RecordingHost;
using test_support::TempTree;
using testing::TestRun;

// Gives each test a run with a temporary tree, a virtual clock and a main loop. The members are
// declared in the order they depend on each other, because C++ builds them in that order and
// destroys them in reverse.
class FinishingTest : public ::testing::Test {
 protected:
  FinishingTest() {
    tree_.MakeFolder("left");
    run_.ProfileName = u"Docs";
    run_.LeftPath = tree_.Path("left");
    run_.RightPath = tree_.Path("right");
    // Without ReportFlag the finishing steps skip the after-command and the shutdown request.
    run_.ReportFlag = true;
  }
  // The components go in the destructor's body, while the clock, the loop and its scope still
  // exist.
  ~FinishingTest() override { platform::forms::Application().DestroyComponents(); }

  // A command whose only effect is an empty file of that name, so the file's existence proves that
  // the command ran.
  WideString Touch(const char* name) { return u"touch " + pw::Utf8ToWide(tree_.Host(name)); }
  // Joins the names found, so "AB" would reveal that two alternatives had started.
  std::string Started() {
    std::string started;
    for (const char* name : {"A", "B", "C"})
      if (tree_.Exists(name)) started += name;
    return started;
  }

  TempTree tree_;
  platform::forms::VirtualClock clock_;
  platform::forms::MainLoop loop_{clock_};
  platform::forms::MainLoopScope loopScope_{loop_};
  RecordingHost host_;
  TestRun run_{host_};
};

TEST_F(FinishingTest, OnlyTheFirstAlternativeWhoseConditionHoldsStarts) {
  struct Case {
    const char* name;
    bool failed;
    bool actionsStarted;
    const char16_t* result;
    const char* started;
  };
  // "-" takes a failed run, "++" a good one that did something, "+" any good one whose actions
  // began. "Nothing to be done" therefore fails "++" and falls through to C, and without begun
  // actions both plus forms fail.
  const Case cases[] = {
      {"failed run", true, true, u"Error copying", "A"},
      {"successful run that did something", false, true, u"Copied 2 files", "B"},
      {"successful run with nothing to do", false, true, u"Nothing to be done", "C"},
      {"actions never began", false, false, u"Copied 2 files", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"A", "B", "C"}) std::filesystem::remove(tree_.Host(name));
    // A new run for each case, since a finished run does not start its after-command again.
    TestRun run{host_};
    run.ReportFlag = true;
    run.RunOutcome = c.failed ? 2 : 1;
    run.ActionsStarted = c.actionsStarted;
    run.LastResult = c.result;
    run.ExecuteAfter = u" -" + Touch("A") + u" :: ++" + Touch("B") + u" :: +" + Touch("C") + u" ";
    run.DoSomeFinishingThings(false);
    EXPECT_EQ(Started(), c.started);
  }
}

// The result text and the paths arrive as single arguments: quotes and ";" start nothing.
TEST_F(FinishingTest, MacrosBecomeWholeArgumentsOfAChildStartedWithoutAShell) {
  const std::string out = tree_.Host("argv.txt");
  run_.LastResult = u"Copied 1 file; \"quoted\" & touch " + tree_.Path("pwned");
  // The script prints each argument followed by "|". The word "sh" after it becomes the shell's
  // $0, so the output begins with $MSG.
  run_.ExecuteAfter = u"sh -c \"printf '%s|' \\\"$@\\\" > " + pw::Utf8ToWide(out) +
                      u"\" sh $MSG $LEFT/sub $LEFTover $result";
  run_.DoSomeFinishingThings(false);
  // "$LEFT/sub" is replaced up to the slash, "$LEFTover" stays because only whole words match, and
  // "$result" becomes GOOD because case is ignored.
  EXPECT_EQ(tree_.ReadFile("argv.txt").value_or("<none>"), pw::WideToUtf8(run_.LastResult) + "|" +
                                                               pw::WideToUtf8(run_.LeftPath) +
                                                               "/sub|$LEFTover|GOOD|");
  EXPECT_FALSE(tree_.Exists("pwned"));
}

TEST_F(FinishingTest, TheAfterCommandRunsOncePerRunAndAShutdownIsRequestedWhenAsked) {
  run_.AutoStart = true;
  // With AutoStart on, only this one of the three shutdown settings is looked at.
  run_.ShutdownAfterScheduledRun = true;
  run_.ExecuteAfter = Touch("A");
  run_.DoSomeFinishingThings(false);
  EXPECT_EQ(Started(), "A");
  EXPECT_EQ(run_.HostWindow.ShutdownRequest, 2);
  EXPECT_EQ(run_.HostWindow.ShutdownProfileName, u"Docs");
  // The file is removed so that a second start of the command would show.
  std::filesystem::remove(tree_.Host("A"));
  run_.DoSomeFinishingThings(true);
  EXPECT_EQ(Started(), "");
}

TEST(InterimMailRule, PicksThePartsBeforeRetryWaits) {
  struct Case {
    int rule;
    std::vector<int> due;  // the parts from 1 to 110 that get a mail
  };
  // In rule 14, 25, 50 and 100 are 25 times 1, 2 and 4, and 10 is added by itself. The next, 200,
  // lies beyond the range tested.
  const Case cases[] = {
      {8, {5}},
      {14, {10, 25, 50, 100}},
      {10, {1, 4, 8, 16, 32, 64}},
      {11, {2, 5, 10, 20, 40, 80}},
      {13, {5, 10, 20, 40, 80}},
      {2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    std::vector<int> due;
    for (int p = 1; p <= 110; ++p)
      if (InterimMailDue(c.rule, p)) due.push_back(p);
    EXPECT_EQ(due, c.due);
  }
  // Rules without a case of their own send a mail after every part.
  EXPECT_TRUE(InterimMailDue(0, 7));
  EXPECT_TRUE(InterimMailDue(99, 7));
}

// Records the parts a report mail was sent for.
struct MailingRun : TestRun {
  using TestRun::TestRun;
  // Takes the place of the real sending and notes the part that the report is about.
  void SendRunReport(tProfileRunInfo& part, tProfileSummaryInfo&) override {
    Mailed.push_back(part.PartNumber);
  }
  std::vector<int> Mailed;
};

TEST_F(FinishingTest, AMailWishCountsOnceAndARetryCanCancelIt) {
  for (const bool sinceRestartOnly : {false, true}) {
    SCOPED_TRACE(sinceRestartOnly);
    MailingRun run{host_};
    run.RunStarted = run.ReportFlag = true;
    run.HostWindow.MailSinceRestartOnly = sinceRestartOnly;
    run.SummaryInfo = std::make_unique<tProfileSummaryInfo>();
    tProfileRunInfo& first = run.SummaryInfo->AddPart();
    first.PartNumber = 1;
    first.MailWanted = true;
    tProfileRunInfo& retry = run.SummaryInfo->AddPart();
    retry.PartNumber = 2;
    retry.WasResetForRetry = true;
    // Set by hand, because SendReportMail would otherwise finish the run to get a current part.
    run.CurrentRunInfo = &retry;
    run.SendReportMail(true);
    run.SendReportMail(true);
    // The wish of part 1 is reported through the current part 2. With mails since the restart
    // only, the retry cancels it and nothing is sent.
    EXPECT_EQ(run.Mailed, sinceRestartOnly ? std::vector<int>{} : std::vector<int>{2});
    // The wish is marked as handled even when no mail went out, which is also why the second call
    // sends nothing.
    EXPECT_TRUE(first.MailHandled);
    run.RunStarted = false;  // nothing more from the destructor
  }
}

}  // namespace
}  // namespace engine
