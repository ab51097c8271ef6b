// Local message pipes over Unix domain sockets: framing, peer checks, the instance lock and
// the servers' and clients' threads.
#include "platform/ipc/LocalPipes.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform::ipc {

namespace {

constexpr std::size_t kLengthBytes = 4;
constexpr std::size_t kReadChunk = 64 * 1024;
constexpr auto kConnectRetry = std::chrono::milliseconds(20);

std::string Frame(std::string_view message) {
  std::string frame(kLengthBytes, '\0');
  const auto length = static_cast<std::uint32_t>(message.size());
  for (std::size_t i = 0; i < kLengthBytes; ++i)
    frame[i] = static_cast<char>((length >> (8 * i)) & 0xFF);
  frame.append(message);
  return frame;
}

std::string TooLong(std::size_t length) {
  return "a message of " + std::to_string(length) + " bytes is longer than the " +
         std::to_string(kMaxMessageBytes) + " bytes a pipe takes";
}

// Moves the whole messages at the front of `input` to `messages`; false (with `refusal`) when
// a message announces more than kMaxMessageBytes.
bool ExtractMessages(std::string& input, std::vector<std::string>& messages, std::string& refusal) {
  std::size_t position = 0;
  while (input.size() - position >= kLengthBytes) {
    std::uint32_t length = 0;
    for (std::size_t i = 0; i < kLengthBytes; ++i)
      length |= static_cast<std::uint32_t>(static_cast<unsigned char>(input[position + i]))
                << (8 * i);
    if (length > kMaxMessageBytes) {
      refusal = TooLong(length);
      return false;
    }
    if (input.size() - position - kLengthBytes < length) break;
    messages.push_back(input.substr(position + kLengthBytes, length));
    position += kLengthBytes + length;
  }
  input.erase(0, position);
  return true;
}

// Reads what has arrived; false at the end of the connection or on an error.
bool ReadAvailable(int fd, std::string& input) {
  char buffer[kReadChunk];
  for (;;) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) {
      input.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

// Sends queued frames until the socket takes no more; false on an error.
bool SendQueued(int fd, std::deque<QueuedFrame>& output) {
  while (!output.empty()) {
    QueuedFrame& front = output.front();
    const ssize_t sent = ::send(fd, front.bytes.data() + front.written,
                                front.bytes.size() - front.written, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
    front.written += static_cast<std::size_t>(sent);
    if (front.written == front.bytes.size()) output.pop_front();
  }
  return true;
}

// Drops waiting frames from the oldest on until `keep` are left; a frame partly sent stays.
void Trim(std::deque<QueuedFrame>& output, std::size_t keep) {
  const bool started = !output.empty() && output.front().written > 0;
  const std::size_t first = started ? 1 : 0;
  while (output.size() - first > keep) output.erase(output.begin() + first);
}

void DrainWakeUps(int fd) {
  std::uint64_t count = 0;
  while (::read(fd, &count, sizeof count) > 0) {
  }
}

void Signal(int wakeFd) {
  const std::uint64_t one = 1;
  while (::write(wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

PeerCredentials PeerOf(int fd) {
  ucred credentials{};
  socklen_t length = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
    // Unknown peers are treated as nobody in particular: the rule refuses them.
    return PeerCredentials{static_cast<std::uint32_t>(-1), static_cast<std::uint32_t>(-1), 0};
  }
  return PeerCredentials{credentials.uid, credentials.gid, credentials.pid};
}

bool UserInGroup(std::uint32_t uid, std::uint32_t group) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return false;
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  if (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) {
    groups.resize(static_cast<std::size_t>(count));
    if (::getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) < 0) return false;
  }
  groups.resize(static_cast<std::size_t>(count));
  return std::find(groups.begin(), groups.end(), group) != groups.end();
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::uint32_t OwnUserId() {
  return ::geteuid();
}

bool PeerAllowed(const PeerCredentials& peer, const AccessRule& rule) {
  if (peer.uid == 0 || peer.uid == OwnUserId()) return true;
  if (!rule.group) return false;
  return peer.gid == *rule.group || UserInGroup(peer.uid, *rule.group);
}

std::optional<std::uint32_t> GroupId(const std::string& name) {
  group entry{};
  group* found = nullptr;
  std::vector<char> buffer(16384);
  if (::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found)
    return std::nullopt;
  return found->gr_gid;
}

// --- InstanceLock -----------------------------------------------------------------------

InstanceLock InstanceLock::TryTake(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return InstanceLock();
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return InstanceLock();
  }
  return InstanceLock(fd);
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(other.fd_) {
  other.fd_ = -1;
}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    CloseFd(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  CloseFd(fd_);
}

// --- PipeServer -------------------------------------------------------------------------

PipeServer::PipeServer(ServerEvents events, AccessRule rule)
    : events_(std::move(events)), rule_(rule) {}

PipeServer::~PipeServer() {
  Deactivate();
}

bool PipeServer::Activate(const std::string& folder, const std::string& name,
                          std::string& problem) {
  Deactivate();
  name_ = name;
  socketPath_ = folder + "/" + name;
  sockaddr_un address{};
  if (!FillAddress(socketPath_, address)) {
    problem = "the socket path " + socketPath_ + " is too long";
    return false;
  }
  lock_ = InstanceLock::TryTake(socketPath_ + ".lock");
  if (!lock_.Held()) {
    problem = "another process serves " + socketPath_;
    return false;
  }
  ::unlink(socketPath_.c_str());  // a dead server's socket; the lock says none lives
  listenFd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (listenFd_ < 0 || wakeFd_ < 0 ||
      ::bind(listenFd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::chmod(socketPath_.c_str(), 0660) != 0 || ::listen(listenFd_, SOMAXCONN) != 0) {
    problem = "cannot listen on " + socketPath_ + ": " + std::strerror(errno);
    CloseFd(listenFd_);
    CloseFd(wakeFd_);
    ::unlink(socketPath_.c_str());
    lock_ = InstanceLock();
    return false;
  }
  stop_ = false;
  thread_ = std::thread([this] { Serve(); });
  return true;
}

void PipeServer::Deactivate() {
  if (!thread_.joinable()) return;
  stop_ = true;
  Wake();
  thread_.join();
  // The name goes before the clients do: whoever sees the connection end and connects again
  // reaches the next server, not this one's backlog.
  CloseFd(listenFd_);
  ::unlink(socketPath_.c_str());
  {
    const std::lock_guard guard(mutex_);
    for (auto& [id, client] : clients_) CloseFd(client.fd);
    clients_.clear();
  }
  CloseFd(wakeFd_);
  lock_ = InstanceLock();
}

void PipeServer::Wake() const {
  if (wakeFd_ >= 0) Signal(wakeFd_);
}

std::vector<ClientId> PipeServer::Clients() const {
  const std::lock_guard guard(mutex_);
  std::vector<ClientId> ids;
  for (const auto& [id, client] : clients_) ids.push_back(id);
  return ids;
}

bool PipeServer::Write(ClientId client, std::string_view message) {
  if (message.size() > kMaxMessageBytes) return false;
  {
    const std::lock_guard guard(mutex_);
    const auto found = clients_.find(client);
    if (found == clients_.end()) return false;
    found->second.output.push_back(QueuedFrame{Frame(message), 0});
  }
  Wake();
  return true;
}

bool PipeServer::WriteAll(std::string_view message) {
  if (message.size() > kMaxMessageBytes) return false;
  {
    const std::lock_guard guard(mutex_);
    const std::string frame = Frame(message);
    for (auto& [id, client] : clients_) client.output.push_back(QueuedFrame{frame, 0});
  }
  Wake();
  return true;
}

void PipeServer::TrimQueues(std::size_t keep) {
  const std::lock_guard guard(mutex_);
  for (auto& [id, client] : clients_) Trim(client.output, keep);
}

bool PipeServer::QueuesEmpty() const {
  const std::lock_guard guard(mutex_);
  return std::all_of(clients_.begin(), clients_.end(),
                     [](const auto& entry) { return entry.second.output.empty(); });
}

void PipeServer::Accept() {
  const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return;
  const PeerCredentials peer = PeerOf(fd);
  if (!PeerAllowed(peer, rule_)) {
    ::close(fd);
    if (events_.refused)
      events_.refused(peer, "user " + std::to_string(peer.uid) + " may not use this pipe");
    return;
  }
  ClientId id = 0;
  {
    const std::lock_guard guard(mutex_);
    id = nextId_++;
    clients_[id] = Client{fd, peer, {}, {}};
  }
  if (events_.connected) events_.connected(id, peer);
}

bool PipeServer::ReadFrom(ClientId, Client& client, std::vector<std::string>& messages,
                          std::string& refusal) {
  const bool open = ReadAvailable(client.fd, client.input);
  // Whole messages that came before the end still count.
  if (!ExtractMessages(client.input, messages, refusal)) return false;
  return open;
}

void PipeServer::Drop(ClientId id) {
  {
    const std::lock_guard guard(mutex_);
    const auto found = clients_.find(id);
    if (found == clients_.end()) return;
    CloseFd(found->second.fd);
    clients_.erase(found);
  }
  if (events_.disconnected) events_.disconnected(id);
}

void PipeServer::Serve() {
  ServeUntilStopped();
  // What is queued goes out as far as the sockets take it at once: the last statuses before
  // a switch of names still reach the clients.
  const std::lock_guard guard(mutex_);
  for (auto& [id, client] : clients_) SendQueued(client.fd, client.output);
}

void PipeServer::ServeUntilStopped() {
  while (!stop_) {
    std::vector<pollfd> fds{{wakeFd_, POLLIN, 0}, {listenFd_, POLLIN, 0}};
    std::vector<ClientId> ids;
    {
      const std::lock_guard guard(mutex_);
      for (const auto& [id, client] : clients_) {
        const short events = static_cast<short>(POLLIN | (client.output.empty() ? 0 : POLLOUT));
        fds.push_back({client.fd, events, 0});
        ids.push_back(id);
      }
    }
    if (::poll(fds.data(), fds.size(), -1) < 0) continue;  // interrupted: look again
    if (fds[0].revents) DrainWakeUps(wakeFd_);
    if (stop_) break;
    if (fds[1].revents & POLLIN) Accept();
    for (std::size_t i = 0; i < ids.size(); ++i) {
      const short revents = fds[i + 2].revents;
      if (revents == 0) continue;
      std::vector<std::string> messages;
      std::string refusal;
      bool keep = true;
      PeerCredentials peer;
      {
        const std::lock_guard guard(mutex_);
        const auto found = clients_.find(ids[i]);
        if (found == clients_.end()) continue;
        peer = found->second.peer;
        if (revents & (POLLIN | POLLHUP | POLLERR))
          keep = ReadFrom(ids[i], found->second, messages, refusal);
        if (keep && (revents & POLLOUT)) keep = SendQueued(found->second.fd, found->second.output);
      }
      for (auto& message : messages) {
        if (events_.message) events_.message(ids[i], peer, std::move(message));
      }
      if (!refusal.empty() && events_.refused) events_.refused(peer, refusal);
      if (!keep) Drop(ids[i]);
    }
  }
}

// --- PipeClient -------------------------------------------------------------------------

PipeClient::PipeClient(ClientEvents events) : events_(std::move(events)) {}

PipeClient::~PipeClient() {
  Disconnect();
}

bool PipeClient::Connect(const std::string& folder, const std::string& name,
                         std::chrono::milliseconds wait) {
  if (connected_) return true;
  Disconnect();
  sockaddr_un address{};
  if (!FillAddress(folder + "/" + name, address)) return false;
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return false;
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) break;
    CloseFd(fd_);
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kConnectRetry);
  }
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0 || ::fcntl(fd_, F_SETFL, O_NONBLOCK) != 0) {
    CloseFd(fd_);
    CloseFd(wakeFd_);
    return false;
  }
  stop_ = false;
  connected_ = true;
  thread_ = std::thread([this] { Serve(); });
  return true;
}

bool PipeClient::Write(std::string_view message) {
  if (message.size() > kMaxMessageBytes || !connected_) return false;
  {
    const std::lock_guard guard(mutex_);
    output_.push_back(QueuedFrame{Frame(message), 0});
  }
  Signal(wakeFd_);
  return true;
}

bool PipeClient::Busy() const {
  const std::lock_guard guard(mutex_);
  return connected_ || !output_.empty();
}

bool PipeClient::WaitUntilSent(std::chrono::milliseconds limit) const {
  constexpr auto kLook = std::chrono::milliseconds(10);
  for (auto waited = std::chrono::milliseconds(0);; waited += kLook) {
    {
      const std::lock_guard guard(mutex_);
      if (output_.empty()) return true;
    }
    if (waited >= limit) return false;
    std::this_thread::sleep_for(kLook);
  }
}

void PipeClient::Disconnect() {
  if (thread_.joinable()) {
    stop_ = true;
    Signal(wakeFd_);
    thread_.join();
  }
  CloseFd(fd_);
  CloseFd(wakeFd_);
  connected_ = false;
  const std::lock_guard guard(mutex_);
  output_.clear();
}

void PipeClient::Serve() {
  std::string input;
  while (!stop_) {
    short events = POLLIN;
    {
      const std::lock_guard guard(mutex_);
      if (!output_.empty()) events |= POLLOUT;
    }
    pollfd fds[2] = {{wakeFd_, POLLIN, 0}, {fd_, events, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    if (fds[0].revents) DrainWakeUps(wakeFd_);
    if (stop_) break;
    bool open = true;
    std::vector<std::string> messages;
    std::string refusal;
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      open = ReadAvailable(fd_, input);
      if (!ExtractMessages(input, messages, refusal)) open = false;
    }
    if (open && (fds[1].revents & POLLOUT)) {
      const std::lock_guard guard(mutex_);
      open = SendQueued(fd_, output_);
    }
    for (auto& message : messages) {
      if (events_.message) events_.message(std::move(message));
    }
    if (!open) {
      {
        const std::lock_guard guard(mutex_);
        output_.clear();
        connected_ = false;
      }
      if (events_.disconnected) events_.disconnected();
      return;
    }
  }
}

}  // namespace platform::ipc
