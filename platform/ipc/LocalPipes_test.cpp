// Real sockets in a scratch run folder: messages keep their bounds in both directions, one
// server per name, too long messages and other users' connections are refused.
#include "platform/ipc/LocalPipes.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/ipc/RunFolder.h"
#include "testing/Environment.h"
#include "testing/TempTree.h"

namespace platform::ipc {
namespace {

using namespace std::chrono_literals;

constexpr const char* kName = "Test.Pipe";

// What a server or client saw, for the test thread to wait on.
class Inbox {
 public:
  void Add(std::string entry) {
    const std::lock_guard guard(mutex_);
    entries_.push_back(std::move(entry));
    changed_.notify_all();
  }
  // The entries once there are at least `count`, or what came within five seconds.
  std::vector<std::string> WaitFor(std::size_t count) {
    std::unique_lock guard(mutex_);
    changed_.wait_for(guard, 5s, [&] { return entries_.size() >= count; });
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> entries_;
};

class LocalPipesTest : public ::testing::Test {
 protected:
  ServerEvents Recording() {
    ServerEvents events;
    events.connected = [this](ClientId id, const PeerCredentials&) {
      connected_.Add(std::to_string(id));
    };
    events.message = [this](ClientId, const PeerCredentials&, std::string message) {
      received_.Add(std::move(message));
    };
    events.refused = [this](const PeerCredentials& peer, const std::string& reason) {
      refused_.Add(std::to_string(peer.uid) + ": " + reason);
    };
    return events;
  }
  void Activate(PipeServer& server) {
    std::string problem;
    ASSERT_TRUE(server.Activate(folder_.Root(), kName, problem)) << problem;
  }
  // A raw connection, as a foreign program would make it.
  int RawConnect() const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = folder_.Host(kName);
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return fd;
  }

  test_support::TempTree folder_;
  Inbox connected_;
  Inbox received_;
  Inbox refused_;
};

TEST_F(LocalPipesTest, MessagesKeepTheirBoundsBothWays) {
  PipeServer server(Recording(), {});
  Activate(server);
  Inbox atClient;
  PipeClient client({[&](std::string message) { atClient.Add(std::move(message)); }, {}});
  ASSERT_TRUE(client.Connect(folder_.Root(), kName, 1000ms));
  ASSERT_EQ(connected_.WaitFor(1).size(), 1u);

  // Sizes that a reader tells apart by length alone, sent back to back.
  const std::vector<std::string> messages{std::string(3201, 'r'), std::string(2 * 1087, 'a'),
                                          std::string(1, '\0'), std::string(300000, 'b'), ""};
  for (const auto& message : messages) ASSERT_TRUE(client.Write(message));
  EXPECT_EQ(received_.WaitFor(messages.size()), messages);

  const auto id = server.Clients().at(0);
  for (const auto& message : messages) ASSERT_TRUE(server.Write(id, message));
  EXPECT_EQ(atClient.WaitFor(messages.size()), messages);
}

TEST_F(LocalPipesTest, OneServerPerNameAndADeadServersSocketIsReplaced) {
  PipeServer first(Recording(), {});
  Activate(first);
  PipeServer second(Recording(), {});
  std::string problem;
  EXPECT_FALSE(second.Activate(folder_.Root(), kName, problem));
  EXPECT_NE(problem.find("another process serves"), std::string::npos) << problem;

  first.Deactivate();
  EXPECT_FALSE(std::filesystem::exists(folder_.Host(kName)));
  // A socket file without a lock holder is what a killed server leaves.
  folder_.WriteFile(kName, "left over");
  Activate(second);
  PipeClient client({});
  EXPECT_TRUE(client.Connect(folder_.Root(), kName, 1000ms));
}

TEST_F(LocalPipesTest, ClientNoticesTheServerGoingAndIsNoLongerBusy) {
  PipeServer server(Recording(), {});
  Activate(server);
  Inbox gone;
  PipeClient client({{}, [&] { gone.Add("gone"); }});
  ASSERT_TRUE(client.Connect(folder_.Root(), kName, 1000ms));
  EXPECT_TRUE(client.Busy());
  server.Deactivate();
  EXPECT_EQ(gone.WaitFor(1).size(), 1u);
  EXPECT_FALSE(client.Connected());
  EXPECT_FALSE(client.Busy());
  EXPECT_FALSE(client.Write("late"));
  EXPECT_FALSE(client.Connect(folder_.Root(), kName, 100ms));
}

TEST_F(LocalPipesTest, MessagesOverTheLimitAreRefused) {
  PipeServer server(Recording(), {});
  Activate(server);
  PipeClient client({});
  ASSERT_TRUE(client.Connect(folder_.Root(), kName, 1000ms));
  const std::string tooLong(kMaxMessageBytes + 1, 'x');
  EXPECT_FALSE(client.Write(tooLong));
  EXPECT_FALSE(server.WriteAll(tooLong));

  // A peer that announces more than the limit is cut off, not read.
  const int fd = RawConnect();
  const std::uint32_t announced = kMaxMessageBytes + 1;
  ASSERT_EQ(::write(fd, &announced, sizeof announced), 4);
  const auto refused = refused_.WaitFor(1);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0].find("longer than the 104857600 bytes"), std::string::npos) << refused[0];
  char byte = 0;
  EXPECT_EQ(::read(fd, &byte, 1), 0);  // closed by the server
  ::close(fd);
  EXPECT_TRUE(received_.WaitFor(0).empty());
}

TEST_F(LocalPipesTest, ServerQueuesAreTrimmedToTheNewestMessages) {
  PipeServer server(Recording(), {});
  Activate(server);
  const int fd = RawConnect();  // a client that reads nothing yet
  ASSERT_EQ(connected_.WaitFor(1).size(), 1u);
  // Large enough that the socket's buffer fills and messages wait.
  for (char c = 'a'; c <= 'z'; ++c) server.WriteAll(std::string(1 << 20, c));
  server.TrimQueues(10);
  EXPECT_FALSE(server.QueuesEmpty());
  server.EmptyQueues();
  std::string all;
  char buffer[65536];
  for (int step = 0; step < 500 && !server.QueuesEmpty(); ++step) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0)
      all.append(buffer, static_cast<std::size_t>(got));
    else
      std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(server.QueuesEmpty());
  // Whatever was under way is finished whole, the rest is gone: never a cut message.
  EXPECT_EQ(all.find('z'), std::string::npos);
  ::close(fd);
}

TEST_F(LocalPipesTest, AnotherUsersConnectionIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "skipped: only root can connect as another user";
  PipeServer server(Recording(), {});
  Activate(server);
  ::chmod(folder_.Root().c_str(), 0755);
  ::chmod(folder_.Host(kName).c_str(), 0666);  // so that only the peer check stands in the way
  const pid_t child = ::fork();
  if (child == 0) {
    ::alarm(10);  // a server that keeps the connection ends the child, not the test's wait
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, folder_.Host(kName).c_str(), sizeof address.sun_path - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) ::_exit(4);
    const char frame[5] = {1, 0, 0, 0, 7};
    if (::send(fd, frame, sizeof frame, MSG_NOSIGNAL) < 0) ::_exit(0);  // closed already
    char byte = 0;
    ::_exit(::read(fd, &byte, 1) <= 0 ? 0 : 5);  // the server closes the connection
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const auto refused = refused_.WaitFor(1);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0], "65534: user 65534 may not use this pipe");
  EXPECT_TRUE(received_.WaitFor(0).empty());
  EXPECT_TRUE(connected_.WaitFor(0).empty());
}

TEST(PeerAllowedTest, RootTheOwnUserAndTheServiceGroupMayTalk) {
  const std::uint32_t own = OwnUserId();
  const std::uint32_t other = own == 4242 ? 4343 : 4242;
  struct Case {
    PeerCredentials peer;
    AccessRule rule;
    bool allowed;
  } cases[] = {
      {{0, 0, 1}, {}, true},          {{own, 99, 1}, {}, true}, {{other, 99, 1}, {}, false},
      {{other, 777, 1}, {777}, true},  // the group is its primary group
      {{other, 99, 1}, {777}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PeerAllowed(c.peer, c.rule), c.allowed) << c.peer.uid << "/" << c.peer.gid;
  }
}

TEST(RunFolderTest, TheVariableComesFirstAndAFolderOfOthersIsRefused) {
  test_support::TempTree scratch;
  std::string problem;
  {
    const test_support::ScopedEnvironment chosen("PENDRELSYNC_RUNDIR", scratch.Host("run"));
    EXPECT_EQ(RunFolder(false, problem), scratch.Host("run")) << problem;
  }
  const test_support::ScopedEnvironment none("PENDRELSYNC_RUNDIR", "");
  const test_support::ScopedEnvironment runtime("XDG_RUNTIME_DIR", scratch.Root());
  EXPECT_EQ(RunFolder(false, problem), scratch.Host("pendrelsync")) << problem;
  struct stat info {};
  ASSERT_EQ(::stat(scratch.Host("pendrelsync").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  ::chmod(scratch.Host("pendrelsync").c_str(), 0777);  // others could put sockets there
  EXPECT_EQ(RunFolder(false, problem), "");
  EXPECT_NE(problem.find("only this user may enter"), std::string::npos) << problem;
}

}  // namespace
}  // namespace platform::ipc
