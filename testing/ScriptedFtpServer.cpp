// The scripted FTP server: one thread, one connection at a time.
#include "testing/ScriptedFtpServer.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace test_support {
namespace {

// The waits of a test server end long before a test's own time-out.
constexpr int kWaitMs = 5000;

// Plays a fixed script of FTP replies from one background thread. The constructor opens the
// listener before it starts the thread, so the port is known once construction ends; Serve then
// accepts clients and ServeConnection answers their command lines from the rules. Only the command
// list is shared while the thread runs, under the lock. The destructor's byte in the stop pipe is
// never read, so it ends the current wait and every later one.
int ListenOnLoopback(int& port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port was left at zero, so the system picks a free one and getsockname reads it back.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, 4) != 0 || getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("scripted FTP server: cannot listen");
  }
  port = ntohs(address.sin_port);
  return fd;
}

// A stop request wins even when fd is readable too. A hang-up counts as readable, so that the
// caller's recv gets to see the end; a timeout of -1 waits without limit.
bool WaitReadable(int fd, int stopFd, int timeoutMs) {
  pollfd waiting[2] = {{fd, POLLIN, 0}, {stopFd, POLLIN, 0}};
  return poll(waiting, 2, timeoutMs) > 0 && (waiting[0].revents & (POLLIN | POLLHUP)) &&
         !(waiting[1].revents & POLLIN);
}

void SendAll(int fd, const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    // MSG_NOSIGNAL turns a client that has gone into an error return; a SIGPIPE would by default
    // end the whole test process. One send may take only part of the bytes, hence the loop.
    const ssize_t done = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (done <= 0) return;
    sent += std::size_t(done);
  }
}

// Turns "150 open\n226 done" into "150 open\r\n226 done\r\n". An empty reply still gives one line
// end, so the result is never empty.
std::string WithLineEnds(const std::string& reply) {
  std::string text;
  std::size_t start = 0;
  while (start <= reply.size()) {
    const auto end = reply.find('\n', start);
    text +=
        reply.substr(start, end == std::string::npos ? std::string::npos : end - start) + "\r\n";
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return text;
}

const FtpRule kDefaults[] = {
    {"USER", "331 password please", ""},
    {"PASS", "230 logged in", ""},
    {"TYPE", "200 type set", ""},
    {"FEAT", "211 no features", ""},
    {"QUIT", "221 bye", ""},
};

}  // namespace

ScriptedFtpServer::ScriptedFtpServer(std::vector<FtpRule> rules, std::string greeting)
    : rules_(std::move(rules)), greeting_(std::move(greeting)) {
  listener_ = ListenOnLoopback(port_);
  if (pipe(stopPipe_) != 0) throw std::runtime_error("scripted FTP server: no pipe");
  thread_ = std::thread([this] { Serve(); });
}

ScriptedFtpServer::~ScriptedFtpServer() {
  const char stop = 1;
  (void)!write(stopPipe_[1], &stop, 1);
  // The thread polls these descriptors, so they may be closed only after it has ended.
  thread_.join();
  close(listener_);
  close(stopPipe_[0]);
  close(stopPipe_[1]);
}

std::vector<std::string> ScriptedFtpServer::Commands() const {
  std::lock_guard<std::mutex> guard(lock_);
  return commands_;
}

// The test's rules come before the defaults, and the first match wins: an empty prefix hides every
// rule after it and the defaults as well.
const FtpRule* ScriptedFtpServer::RuleFor(const std::string& line) const {
  for (const auto& rule : rules_) {
    if (line.compare(0, rule.prefix.size(), rule.prefix) == 0) return &rule;
  }
  for (const auto& rule : kDefaults) {
    if (line.compare(0, rule.prefix.size(), rule.prefix) == 0) return &rule;
  }
  return nullptr;
}

void ScriptedFtpServer::Serve() {
  while (WaitReadable(listener_, stopPipe_[0], -1)) {
    const int control = accept(listener_, nullptr, nullptr);
    if (control < 0) continue;
    ServeConnection(control);
    close(control);
  }
}

void ScriptedFtpServer::ServeConnection(int control) {
  SendAll(control, WithLineEnds(greeting_));
  std::string received;
  int dataListener = -1;
  for (;;) {
    const auto end = received.find("\r\n");
    // A command may arrive in pieces, or several in one read; what follows the line end stays in
    // the buffer for the next round.
    if (end == std::string::npos) {
      char buffer[4096];
      if (!WaitReadable(control, stopPipe_[0], kWaitMs)) break;
      const ssize_t count = recv(control, buffer, sizeof buffer, 0);
      if (count <= 0) break;
      received.append(buffer, std::size_t(count));
      continue;
    }
    const std::string line = received.substr(0, end);
    received.erase(0, end + 2);
    {
      std::lock_guard<std::mutex> guard(lock_);
      commands_.push_back(line);
    }
    const FtpRule* rule = RuleFor(line);
    const bool extended = line.rfind("EPSV", 0) == 0;
    // A scripted rule for EPSV or PASV takes precedence, and then no data listener is opened.
    if (!rule && (extended || line.rfind("PASV", 0) == 0)) {
      int port = 0;
      if (dataListener >= 0) close(dataListener);
      // PASV sends the port as two numbers, high byte first: 50000 goes out as 195,80, since 195 *
      // 256 + 80 = 50000.
      dataListener = ListenOnLoopback(port);
      // PASV names an address that is not this server's: clients are to ignore it.
      SendAll(control,
              extended ? "229 Entering Extended Passive Mode (|||" + std::to_string(port) + "|)\r\n"
                       : "227 Entering Passive Mode (10,9,8,7," + std::to_string(port / 256) + "," +
                             std::to_string(port % 256) + ")\r\n");
      continue;
    }
    if (!rule) {
      SendAll(control, "502 Command not implemented.\r\n");
      continue;
    }
    if (rule->reply == kClose) break;
    if (rule->reply == kSilent) continue;
    const std::string reply = WithLineEnds(rule->reply);
    // With a data listener open, a 1xx reply is split: its first line, then the data, then the
    // remaining lines, such as the closing 226. Without one, the whole reply goes out at once and
    // the rule's data is not sent.
    if (reply[0] == '1' && dataListener >= 0) {
      SendAll(control, reply.substr(0, reply.find("\r\n") + 2));
      if (WaitReadable(dataListener, stopPipe_[0], kWaitMs)) {
        const int data = accept(dataListener, nullptr, nullptr);
        SendAll(data, rule->data);
        close(data);
      }
      // Each listener serves one transfer; the next needs a new EPSV or PASV.
      close(dataListener);
      dataListener = -1;
      SendAll(control, reply.substr(reply.find("\r\n") + 2));
      continue;
    }
    SendAll(control, reply);
  }
  if (dataListener >= 0) close(dataListener);
}

}  // namespace test_support
