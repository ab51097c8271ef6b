/*
 * Runs the pool logic of the sync run with test copiers and checks hand-out, booking, questions
 * and stopping. Copies are started on the copiers that GetFreeCopier returns, and WaitForCopiers
 * then drains them before the counters are read. CopierCount has to be set before the pool is
 * built, because the pool takes its size from it once.
 */
#include <gtest/gtest.h>

#include "testing/SyncProfileRunTesting.h"

namespace engine {
namespace {

using scan::testing::RecordingHost;
using testing::PoolRun;
using testing::TestCopier;
using testing::TestRun;

TEST(ParallelCopyingTest, ManySmallCopiesFlowThroughThePoolWithoutMissedWakeUps) {
  RecordingHost host;
  PoolRun run{host};
  run.CopierCount = 3;
  constexpr int kCopies = 1000;
  for (int i = 0; i < kCopies; ++i) {
    TPoolCopier* copier = run.GetFreeCopier();
    ASSERT_NE(copier, nullptr);
    static_cast<TestCopier*>(copier)->Start();
  }
  run.WaitForCopiers(false);
  EXPECT_EQ(run.Counters.done, kCopies);
  EXPECT_EQ(run.Booked, kCopies);
  EXPECT_LE(run.Counters.mostRunning, 3);
  EXPECT_EQ(run.Copiers.size(), 3u);
  EXPECT_EQ(run.MissedWakeUps, 0);
  // After the first wait the copiers are idle but alive; only a wait with stop brings them to
  // csCompleted.
  run.WaitForCopiers(true);
  for (const auto& copier : run.Copiers) EXPECT_EQ(copier->State(), csCompleted);
  run.FreeCopiers();
}

// A copier that finishes while the run looks at the others is seen at once, not after the
// 250 ms wait: here copier 0 finishes while the warning of copier 1 is shown.
TEST(ParallelCopyingTest, ACopierThatFinishesDuringTheLookIsNotMissed) {
  struct FinishingRun : PoolRun {
    using PoolRun::PoolRun;
    std::unique_ptr<TPoolCopier> NewPoolCopier() override {
      // A plain pool copier changes state only when the test does it, which fixes the order of
      // events.
      return std::make_unique<TPoolCopier>();
    }
    void RelayCopierWarning(TPoolCopier& copier) override {
      // Copier 0 was already passed as busy in this look, so only the next look can find it done
      // and book it.
      Copiers[0]->SignalState(csDone);
      copier.Resume();
    }
  };
  RecordingHost host;
  FinishingRun run{host};
  run.CopierCount = 2;
  run.CreateCopiers();
  run.Copiers[0]->CopierState = csBusy;
  run.Copiers[1]->CopierState = csWarning;
  EXPECT_EQ(run.GetFreeCopier(), run.Copiers[0].get());
  EXPECT_EQ(run.MissedWakeUps, 0);
  EXPECT_EQ(run.Booked, 1);
}

TEST(ParallelCopyingTest, AWorkersQuestionIsAnsweredOnTheRunsThread) {
  RecordingHost host;
  PoolRun run{host};
  run.CopierCount = 2;
  run.Ask = true;
  run.Unattended = true;
  run.AllowOverwriteNewer() = false;
  run.InitQuestionAnswers();
  for (int i = 0; i < 4; ++i) static_cast<TestCopier*>(run.GetFreeCopier())->Start();
  run.WaitForCopiers(false);
  EXPECT_EQ(run.Counters.answered, 4);
  EXPECT_EQ(run.Counters.lastAnswer, kActionRefused);
}

TEST(ParallelCopyingTest, APoolWithoutCopiersStopsTheCopying) {
  RecordingHost host;
  PoolRun run{host};
  run.CopierCount = 2;
  run.CreateCopiers();
  run.Copiers[0].reset();
  run.Copiers[1].reset();
  EXPECT_THROW(run.GetFreeCopier(), ERunException);
  // The cancel request set before the throw outlasts the exception.
  EXPECT_TRUE(run.CheckCancel(false));
}

}  // namespace
}  // namespace engine
