// The coordination socket's client sends what it has queued before it goes.
#include "scheduler/MultiCom.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/forms/Clock.h"
#include "scheduler/PipeMessages.h"
#include "testing/Environment.h"

namespace scheduler {
namespace {

using namespace std::chrono_literals;

// A server that reads slowly, so that the records pile up in the client's queue.
TEST(MultiComTest, ARunnerThatEndsSendsEveryRecordItHasQueued) {
  // Declaration order matters here: the handler holds a reference to received, and server is
  // declared later, so server is destroyed first and cannot call into a counter that is gone.
  test_support::ScratchRegistry scratch;
  const std::string folder = scratch.Folder() / "run";
  std::filesystem::create_directories(folder);
  // Atomic because the server's handler adds to it while the test polls it below.
  std::atomic<size_t> received = 0;
  platform::ipc::ServerEvents events;
  events.message = [&](platform::ipc::ClientId, const platform::ipc::PeerCredentials&,
                       std::string message) {
    std::this_thread::sleep_for(1ms);
    // Counts decoded records, not messages, because one message may carry several of them.
    received += DecodeMultiComRecords(message).size();
  };
  platform::ipc::PipeServer server(std::move(events), platform::ipc::AccessRule{});
  std::string problem;
  ASSERT_TRUE(server.Activate(folder, kMultiComPipeName, problem)) << problem;

  constexpr size_t kRecords = 1000;
  {
    // The inner scope is the test itself. Its end destroys runner, then loop, then clock, at a
    // moment when records can still be queued.
    platform::forms::VirtualClock clock;
    platform::forms::MainLoop loop(clock);
    TdmMultiCom runner(loop, folder);
    ASSERT_TRUE(runner.ConnectAsClient(2000ms));
    for (size_t record = 0; record < kRecords; ++record)
      ASSERT_TRUE(runner.SendAsClient(mcProgress, "P", "Copying " + std::to_string(record), true));
  }
  for (int wait = 0; wait < 600 && received < kRecords; ++wait) std::this_thread::sleep_for(50ms);
  // The wait above lasts at most 600 times 50 ms, which is 30 seconds, and stops early once the
  // count is reached.
  EXPECT_EQ(received, kRecords);
}

}  // namespace
}  // namespace scheduler
