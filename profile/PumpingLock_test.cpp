/*
 * Checks the pumping lock against a real worker thread, and the checkpoint labels and
 * last-position finders of the profile code. The lock tests share a fixture in which a worker
 * takes the lock and keeps it until an event is set or a hold limit runs out, while the main loop
 * runs on a virtual clock. Retry pauses are replaced by handlers that advance that clock or count
 * the calls, so pumping shows in timers, posted calls and pauses.
 */
#include "profile/PumpingLock.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/RetryPause.h"
#include "platform/forms/MainLoop.h"
#include "platform/win/Threads.h"
#include "profile/ProfileUnit.h"
#include "profile/SyncProfileBase.h"

namespace profile {
namespace {

using platform::forms::MainLoop;
using platform::forms::MainLoopScope;
using platform::forms::Milliseconds;
using platform::forms::TTimer;
using platform::forms::VirtualClock;
using platform::win::TEvent;

class PumpingLockTest : public ::testing::Test {
 protected:
  // A worker that holds the lock until released.
  void HoldLockInWorker() {
    worker_ = std::thread([this] {
      lock_.lock();
      held_.SetEvent();
      release_.WaitFor(workerHoldLimit_);
      lock_.unlock();
    });
    // Waits until the worker owns the lock; otherwise the test could take it first and never wait.
    held_.WaitFor();
  }
  ~PumpingLockTest() override {
    // The release comes before the join, or a worker without a hold limit would never end. A
    // thread still joinable at destruction would terminate the program.
    release_.SetEvent();
    if (worker_.joinable()) worker_.join();
  }

  VirtualClock clock_;
  MainLoop loop_{clock_};
  MainLoopScope scope_{loop_};
  TCriticalSection lock_;
  TEvent held_{true};
  TEvent release_{true};
  std::optional<Milliseconds> workerHoldLimit_;
  std::thread worker_;
};

TEST_F(PumpingLockTest, TheMainThreadRunsItsTimersWhileAWorkerHoldsTheLock) {
  // The 10 ms pauses move the virtual clock on, so the loop's timers come due.
  base::ScopedRetryPause pause([this](int ms) { clock_.Advance(Milliseconds(ms)); });
  int ticks = 0;
  TTimer timer(loop_);
  timer.SetInterval(25);
  timer.SetOnTimer([&] {
    // The third tick frees the lock, so the wait below ends only if timers run inside it. With 10
    // ms steps, the 25 ms timer first comes due at 30 ms.
    if (++ticks == 3) release_.SetEvent();
  });
  bool posted = false;
  loop_.Post([&] { posted = true; });
  HoldLockInWorker();

  EnterCriticalSectionPumping(lock_);
  EXPECT_GE(ticks, 3);
  EXPECT_TRUE(posted);
  EXPECT_TRUE(lock_.try_lock());  // the owner may enter again
  lock_.unlock();
  lock_.unlock();
}

TEST_F(PumpingLockTest, WithPumpingSuppressedTheMainThreadBlocksWithoutProcessingMessages) {
  int pauses = 0;
  // Were it to pump, its first pause would let the worker go at once.
  base::ScopedRetryPause pause([&](int) {
    ++pauses;
    release_.SetEvent();
  });
  bool posted = false;
  loop_.Post([&] { posted = true; });
  // The blocked main thread cannot release the worker, so the worker must let go by itself.
  workerHoldLimit_ = Milliseconds(20);
  HoldLockInWorker();
  {
    PumpingSuppressedScope suppressed;
    EXPECT_TRUE(PumpingSuppressed());
    PumpingLockGuard guard(lock_);
  }
  EXPECT_FALSE(PumpingSuppressed());
  EXPECT_EQ(pauses, 0);
  EXPECT_FALSE(posted);
}

TEST(CheckpointTest, LabelsAreCutToShortTextsAndShownWithTheEngineLabel) {
  tSyncProfileBase profile;
  profile.SetCheckpointA(std::string(300, 'x'));
  EXPECT_EQ(profile.CheckpointLabel, std::string(255, 'x'));
  profile.SetCheckpointW(u"Copy\u0141");  // U+0141: low byte 0x41
  EXPECT_EQ(profile.CheckpointLabel, "CopyA");
  profile.Checkpoint("MatchT4");
  SetEngineCheckpoint("CopyF-M3");
  EXPECT_EQ(profile.CheckpointsText(), "Checkpoints: MatchT4/CopyF-M3");
  SetEngineCheckpoint(std::string(300, 'e'));
  EXPECT_EQ(EngineCheckpointLabel(), std::string(255, 'e'));
}

TEST(CheckpointTest, PositionFindersKeepTheirLastPositionPerThread) {
  EXPECT_EQ(ProfilePosLastA("", "abc"), 1);
  EXPECT_EQ(ProfileLastFoundPosition(), 1);
  EXPECT_EQ(ProfilePosLastW(u"c", u"abc"), 3);
  // A new thread starts at 0, and its reading leaves this thread's position of 3 alone.
  std::thread([] { EXPECT_EQ(ProfileLastFoundPosition(), 0); }).join();
  EXPECT_EQ(ProfileLastFoundPosition(), 3);
  EXPECT_EQ(ProfilePosLastA("z", "abc"), 0);
}

}  // namespace
}  // namespace profile
