// Message pipes between local processes: a server and clients over Unix domain sockets in a
// run folder, each message framed with its length so that a reader gets exactly the bytes the
// writer wrote in one piece, the peer's credentials checked on every connection, and "first
// instance" of a name held by a lock file beside the socket.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace platform::ipc {

// The largest message either side writes or reads; a longer one is refused.
inline constexpr std::size_t kMaxMessageBytes = 100u * 1024 * 1024;

// Who is at the other end of a connection, as the kernel saw it when it was made.
struct PeerCredentials {
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::int32_t pid = 0;
};

// This process's effective user.
std::uint32_t OwnUserId();

// Whom a server talks to: root, its own user, and members of `group` when one is given.
struct AccessRule {
  std::optional<std::uint32_t> group;
};
bool PeerAllowed(const PeerCredentials& peer, const AccessRule& rule);
// The number of the named group; nothing when there is no such group.
std::optional<std::uint32_t> GroupId(const std::string& name);

// An exclusive lock on "<path>", made 0600 when missing, held while the object lives; it goes
// with the process. Empty (Held() false) when another process holds it.
class InstanceLock {
 public:
  InstanceLock() = default;
  static InstanceLock TryTake(const std::string& path);
  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();
  bool Held() const { return fd_ >= 0; }

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

using ClientId = std::uint32_t;

// A message queued for one connection, its frame written from `written` on.
struct QueuedFrame {
  std::string bytes;
  std::size_t written = 0;
};

// The events of a server. They come on the server's own thread, one at a time; a handler
// that touches state of another thread hands the work over (the scheduler posts it to its
// main loop).
struct ServerEvents {
  std::function<void(ClientId, const PeerCredentials&)> connected;
  std::function<void(ClientId, const PeerCredentials&, std::string message)> message;
  std::function<void(ClientId)> disconnected;
  // A connection that was closed at once: a peer the rule refuses, or a message too long.
  std::function<void(const PeerCredentials&, const std::string& reason)> refused;
};

// The server of one pipe name. Main-thread calls and the server's thread share the client
// table under a lock; writes are queued and sent by the server's thread, so no call waits for a
// slow client.
class PipeServer {
 public:
  PipeServer(ServerEvents events, AccessRule rule);
  ~PipeServer();
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;

  // Serves "<folder>/<name>" when this process can be its first instance: takes
  // "<folder>/<name>.lock", replaces a socket that a dead server left and listens. False, with
  // `problem` saying why, when another process holds the name or the socket cannot be made.
  bool Activate(const std::string& folder, const std::string& name, std::string& problem);
  // Stops listening, drops every client (after sending what the sockets take of their queues
  // at once), removes the socket and lets go of the name.
  void Deactivate();
  bool Active() const { return thread_.joinable(); }
  const std::string& Name() const { return name_; }

  // The clients connected now, in the order they came.
  std::vector<ClientId> Clients() const;
  // Queues a message for one client; false when it is not connected or the message is longer
  // than kMaxMessageBytes.
  bool Write(ClientId client, std::string_view message);
  // Queues a message for every client; false when it is too long.
  bool WriteAll(std::string_view message);
  // Drops the oldest waiting messages of each client beyond `keep`; a message being sent is
  // finished first.
  void TrimQueues(std::size_t keep);
  void EmptyQueues() { TrimQueues(0); }
  bool QueuesEmpty() const;

 private:
  struct Client {
    int fd = -1;
    PeerCredentials peer;
    std::string input;
    std::deque<QueuedFrame> output;
  };
  void Serve();
  void ServeUntilStopped();
  void Accept();
  // Reads what the client sent; false when the connection is to be closed.
  bool ReadFrom(ClientId id, Client& client, std::vector<std::string>& messages,
                std::string& refusal);
  void Drop(ClientId id);
  void Wake() const;

  ServerEvents events_;
  AccessRule rule_;
  std::string name_;
  std::string socketPath_;
  InstanceLock lock_;
  int listenFd_ = -1;
  int wakeFd_ = -1;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::map<ClientId, Client> clients_;
  ClientId nextId_ = 1;
  std::thread thread_;
};

// The events of a client, on the client's own thread.
struct ClientEvents {
  std::function<void(std::string message)> message;
  std::function<void()> disconnected;
};

// A client of one pipe name.
class PipeClient {
 public:
  explicit PipeClient(ClientEvents events);
  ~PipeClient();
  PipeClient(const PipeClient&) = delete;
  PipeClient& operator=(const PipeClient&) = delete;

  // Connects to "<folder>/<name>", trying again for up to `wait` while no server listens.
  bool Connect(const std::string& folder, const std::string& name, std::chrono::milliseconds wait);
  bool Connected() const { return connected_; }
  // Queues a message; false when not connected or longer than kMaxMessageBytes.
  bool Write(std::string_view message);
  // Messages wait to be sent, or the server has not closed the connection yet.
  bool Busy() const;
  // Waits (at most `limit`) until every queued message has gone to the server; false when
  // some still wait.
  bool WaitUntilSent(std::chrono::milliseconds limit) const;
  // Closes the connection and waits for the client's thread to end.
  void Disconnect();

 private:
  void Serve();

  ClientEvents events_;
  int fd_ = -1;
  int wakeFd_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<bool> connected_{false};
  mutable std::mutex mutex_;
  std::deque<QueuedFrame> output_;
  std::thread thread_;
};

}  // namespace platform::ipc
