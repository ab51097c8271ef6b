#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/SyncProfileRunTesting.h"

namespace engine {
namespace {

using scan::testing::RecordingHost;
using testing::TestRun;

struct PoolCounters {
  std::atomic<int> running{0};
  std::atomic<int> mostRunning{0};
  std::atomic<int> done{0};
  std::atomic<int> answered{0};
  std::atomic<int> lastAnswer{-1};
};

// A copier whose worker thread "copies" at once, asking an overwrite question first when
// told to, and ends when the pool stops it.
class TestCopier : public TPoolCopier {
 public:
  TestCopier(PoolCounters& counters, bool ask) : counters_(counters), ask_(ask) {
    CopierState = csReady;
    worker_ = std::thread([this] { Body(); });
  }
  ~TestCopier() override {
    quit_ = true;
    WakeEvent.SetEvent();
    worker_.join();
  }
  void Start() {
    CopierState = csBusy;
    WakeEvent.SetEvent();
  }

 private:
  void Body() {
    for (;;) {
      WakeEvent.WaitFor();
      if (quit_) return;
      if (State() == csStopping) SignalState(csCompleted);
      if (State() != csBusy) continue;
      const int now = ++counters_.running;
      for (int most = counters_.mostRunning; now > most;) {
        if (counters_.mostRunning.compare_exchange_weak(most, now)) break;
      }
      if (ask_) {
        QuestionKind = qkNewer;
        SignalState(csProblem);
        WakeEvent.WaitFor();
        if (quit_) return;
        counters_.lastAnswer = Answer;
        ++counters_.answered;
      }
      --counters_.running;
      ++counters_.done;
      SignalState(csDone);
    }
  }

  PoolCounters& counters_;
  bool ask_;
  std::atomic<bool> quit_{false};
  std::thread worker_;
};

class PoolRun : public TestRun {
 public:
  using TestRun::TestRun;
  PoolCounters Counters;
  bool Ask = false;
  std::atomic<int> Booked{0};
  int MissedWakeUps = 0;

  std::unique_ptr<TPoolCopier> NewPoolCopier() override {
    return std::make_unique<TestCopier>(Counters, Ask);
  }
  void AfterPoolCopy(TPoolCopier& copier) override {
    ++Booked;
    copier.CopierState = csReady;
  }
  // A wait of the free-copier search that runs out means a finished copier went unseen.
  bool WaitForCopierEvent(int milliseconds) override {
    const bool signalled = TestRun::WaitForCopierEvent(milliseconds);
    if (!signalled && milliseconds == 250) ++MissedWakeUps;
    return signalled;
  }
};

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
      return std::make_unique<TPoolCopier>();
    }
    void RelayCopierWarning(TPoolCopier& copier) override {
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
  EXPECT_TRUE(run.CheckCancel(false));
}

}  // namespace
}  // namespace engine
