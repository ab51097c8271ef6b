// Sockets of the network clients: non-blocking, every wait through poll with a time-out.
#include "platform/net/Channel.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <utility>

#include "platform/net/Errors.h"
#include "platform/net/Tls.h"

namespace platform::net {
namespace {

using Clock = std::chrono::steady_clock;

// OpenSSL writes with plain send(): a peer that has reset the connection must give an
// error, not end the program.
void IgnoreBrokenPipes() {
  // The signal's disposition belongs to the whole process, so setting it once covers all channels.
  static std::once_flag once;
  std::call_once(once, [] { signal(SIGPIPE, SIG_IGN); });
}

void MakeNonBlocking(int fd) {
  const int flags = fcntl(fd, F_GETFL, 0);
  // The present flags are read first so that F_SETFL adds O_NONBLOCK without clearing the others.
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) throw SocketError(errno, "fcntl");
}

bool WouldBlock(int error) {
  return error == EAGAIN || error == EWOULDBLOCK;
}

// NI_NUMERICHOST gives the address in digits and avoids a name lookup; a failure gives an empty
// string.
std::string NumericAddress(const sockaddr_storage& address, socklen_t length) {
  char host[NI_MAXHOST] = {};
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, nullptr,
                  0, NI_NUMERICHOST) != 0) {
    return {};
  }
  return host;
}

using AddressList = std::unique_ptr<addrinfo, decltype(&freeaddrinfo)>;

// Connects one resolved address; a closed channel with `error` set when that fails.
Channel ConnectAddress(const addrinfo& candidate, int timeoutMs, int& error) {
  const int fd =
      socket(candidate.ai_family, candidate.ai_socktype | SOCK_CLOEXEC, candidate.ai_protocol);
  if (fd < 0) {
    error = errno;
    return {};
  }
  // From here the channel owns the socket, so the failing returns and the throws below close it
  // through the destructor.
  Channel channel(fd);
  MakeNonBlocking(fd);
  if (connect(fd, candidate.ai_addr, candidate.ai_addrlen) == 0) return channel;
  // A non-blocking connect normally reports EINPROGRESS and goes on in the background; other
  // errors are final for this address.
  if (errno != EINPROGRESS) {
    error = errno;
    return {};
  }
  pollfd waiting{fd, POLLOUT, 0};
  const int ready = poll(&waiting, 1, timeoutMs);
  // A connect that is not answered is the socket's own time-out, not a read time-out.
  if (ready == 0) throw SocketError(ETIMEDOUT, "connect");
  if (ready < 0) {
    error = errno;
    return {};
  }
  // Writable means only that the attempt is over. SO_ERROR holds its result: 0 when connected,
  // otherwise a code such as ECONNREFUSED, which goes straight into the caller's `error`.
  socklen_t length = sizeof error;
  getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
  if (error != 0) return {};
  return channel;
}

}  // namespace

// The source is left with -1 and null, so its destructor closes nothing that now belongs to this
// channel.
Channel::Channel(Channel&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), ssl_(std::exchange(other.ssl_, nullptr)) {}

Channel& Channel::operator=(Channel&& other) noexcept {
  if (this != &other) {
    // What this channel held is closed first, or its socket and SSL object would leak. The test
    // for self-assignment keeps that from destroying the connection being moved.
    Close();
    fd_ = std::exchange(other.fd_, -1);
    ssl_ = std::exchange(other.ssl_, nullptr);
  }
  return *this;
}

Channel Channel::Connect(const std::string& host, int port, int timeoutMs) {
  IgnoreBrokenPipes();
  addrinfo hints{};
  // Takes IPv4 and IPv6 addresses alike; the socket type below keeps the resolver from listing an
  // address again for other types.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (const int status = getaddrinfo(host.c_str(), service.c_str(), &hints, &found); status != 0) {
    // The resolver's failures have no errno; the closest is "host unreachable".
    throw SocketError(status == EAI_SYSTEM ? errno : EHOSTUNREACH,
                      "resolve " + host + ": " + gai_strerror(status));
  }
  // Frees the resolver's list on every way out, also when ConnectAddress throws.
  const AddressList addresses(found, &freeaddrinfo);
  int error = ECONNREFUSED;
  Channel channel;
  for (const addrinfo* candidate = found; candidate && !channel.IsOpen();
       candidate = candidate->ai_next) {
    channel = ConnectAddress(*candidate, timeoutMs, error);
  }
  if (!channel.IsOpen()) throw SocketError(error, "connect");
  return channel;
}

void Channel::StartTls(const TlsContext& context, const std::string& host, ssl_session_st* reuse,
                       int timeoutMs) {
  // Stored in the member before the handshake, so that Close frees it even if the handshake
  // throws.
  ssl_ = context.NewConnection(host);
  SSL_set_fd(ssl_, fd_);
  if (reuse) SSL_set_session(ssl_, reuse);
  // SSL_get_error also looks at the thread's OpenSSL error queue; an entry left by an earlier call
  // could make this one look failed.
  ERR_clear_error();
  try {
    RunTls([this] { return SSL_connect(ssl_); }, timeoutMs, "TLS handshake");
  } catch (const TlsError&) {
    // A rejected certificate first shows up as a general handshake failure. The verify result
    // tells the two apart: X509_V_OK means something else went wrong and the first error goes on
    // unchanged.
    const long verified = SSL_get_verify_result(ssl_);
    if (verified == X509_V_OK) throw;
    RaiseCertificateRefused(ssl_, verified);
  }
  // The pin is checked once the handshake has brought the server's certificate and before the
  // caller can send anything over the session.
  context.CheckPin(ssl_);
}

std::string Channel::TlsDescription() const {
  if (!ssl_) return {};
  return std::string(SSL_get_version(ssl_)) + ", " + SSL_get_cipher_name(ssl_) +
         (SSL_session_reused(ssl_) ? ", session resumed" : "");
}

ssl_session_st* Channel::TakeSession() const {
  // SSL_get1_session adds a reference, so the session can outlive this channel, and the caller has
  // to release it.
  return ssl_ ? SSL_get1_session(ssl_) : nullptr;
}

void Channel::WaitFor(short events, int timeoutMs) const {
  // The deadline is fixed once, so a signal does not restart the wait: with 5000 ms and an
  // interruption after 2000, the next poll gets about 3000.
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd waiting{fd_, events, 0};
    // poll takes a negative time as "wait without end", so a deadline already passed is raised to
    // 0.
    const int ready = poll(&waiting, 1, int(std::max<long long>(left, 0)));
    if (ready > 0) return;
    if (ready == 0) throw Timeout(timeoutMs);
    if (errno != EINTR) throw SocketError(errno, "poll");
  }
}

// The call is repeated after each wait until OpenSSL reports a result. The direction to wait for
// comes from OpenSSL, since a read may have to send and a write may have to receive. The time-out
// bounds each single wait, not their sum.
template <typename Call>
int Channel::RunTls(Call call, int timeoutMs, const char* operation) {
  for (;;) {
    const int result = call();
    if (result > 0) return result;
    switch (SSL_get_error(ssl_, result)) {
      case SSL_ERROR_WANT_READ:
        WaitFor(POLLIN, timeoutMs);
        break;
      case SSL_ERROR_WANT_WRITE:
        WaitFor(POLLOUT, timeoutMs);
        break;
      case SSL_ERROR_ZERO_RETURN:
        return 0;
      case SSL_ERROR_SYSCALL:
        if (errno == 0) return 0;
        throw SocketError(errno, operation);
      default:
        throw TlsError(std::string(operation) + " failed: " + TakeTlsErrorText());
    }
  }
}

std::size_t Channel::ReadSome(char* buffer, std::size_t size, int timeoutMs) {
  if (!IsOpen()) throw NotConnected();
  if (ssl_) {
    ERR_clear_error();
    // RunTls takes errno 0 as an end of the connection without a socket error, so a value left by
    // an earlier call must not remain.
    errno = 0;
    return std::size_t(
        RunTls([&] { return SSL_read(ssl_, buffer, int(size)); }, timeoutMs, "read"));
  }
  for (;;) {
    // Reads first and waits only when nothing is there. A result of 0 is the peer's end of data
    // and goes to the caller as it is.
    const ssize_t done = recv(fd_, buffer, size, 0);
    if (done >= 0) return std::size_t(done);
    if (WouldBlock(errno)) {
      WaitFor(POLLIN, timeoutMs);
    } else if (errno != EINTR) {
      throw SocketError(errno, "read");
    }
  }
}

void Channel::WriteAll(std::string_view bytes, int timeoutMs) {
  if (!IsOpen()) throw NotConnected();
  while (!bytes.empty()) {
    std::size_t done = 0;
    if (ssl_) {
      ERR_clear_error();
      errno = 0;
      const int written = RunTls(
          [&] {
            // The length is an int, so a piece is cut to 1 << 30 (1073741824) bytes. `bytes` must
            // not change until RunTls returns: OpenSSL expects a repeated write to bring the same
            // data.
            return SSL_write(ssl_, bytes.data(), int(std::min<std::size_t>(bytes.size(), 1 << 30)));
          },
          timeoutMs, "write");
      // Here 0 means that the peer closed the session. It must raise, since removing 0 bytes would
      // keep the loop going for ever.
      if (written == 0) throw SocketError(ECONNRESET, "write");
      done = std::size_t(written);
    } else {
      const ssize_t written = send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (written < 0) {
        if (WouldBlock(errno)) {
          WaitFor(POLLOUT, timeoutMs);
        } else if (errno != EINTR) {
          throw SocketError(errno, "write");
        }
        continue;
      }
      done = std::size_t(written);
    }
    // One round may take only part: if 4 of 10 bytes went out, the next starts at the fifth.
    bytes.remove_prefix(done);
  }
}

void Channel::Shutdown(int timeoutMs) noexcept {
  if (fd_ < 0) return;
  if (ssl_) {
    try {
      ERR_clear_error();
      // SSL_shutdown returns 0 when this side's closing message is out but the peer's has not
      // come. That is enough here, so it becomes 1; RunTls would handle a plain 0 as a failure.
      RunTls([this] { return SSL_shutdown(ssl_) >= 0 ? 1 : -1; }, timeoutMs, "TLS shutdown");
    } catch (const Error&) {
      // The connection ends anyway; its data was confirmed or refused by the server's reply.
    }
  }
  // Closing with unread bytes from the peer would reset the connection and could cost the
  // peer data it has not read yet: the end of an upload. So the peer sees the end of the
  // data first, and what it still sends is read until it closes.
  ::shutdown(fd_, SHUT_WR);
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  try {
    char buffer[4096];
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      WaitFor(POLLIN, int(std::max<long long>(left.count(), 0)));
      const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
      // 0 is the peer's close. An interrupted or empty read goes back to waiting; other errors end
      // the reading too.
      if (got == 0 || (got < 0 && errno != EINTR && !WouldBlock(errno))) break;
    }
  } catch (const Error&) {
    // A peer that does not close within the time-out is closed on.
  }
  Close();
}

void Channel::Close() noexcept {
  // SSL_free does not close a socket given by SSL_set_fd, so that is closed separately. The
  // exchanges make a second Close harmless, as when the destructor follows Shutdown.
  if (ssl_) SSL_free(std::exchange(ssl_, nullptr));
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  ERR_clear_error();
}

std::string Channel::PeerAddress() const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
  return NumericAddress(address, length);
}

std::string Channel::LocalAddress() const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
  return NumericAddress(address, length);
}

int Channel::ReceiveBufferSize() const {
  int size = 0;
  socklen_t length = sizeof size;
  if (fd_ < 0 || getsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &size, &length) != 0) return 0;
  return size;
}

Listener::Listener(const std::string& localAddress) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  // Only a numeric address is accepted, so no name is looked up. Service "0" lets the system
  // choose a free port, which Port() reads back.
  hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
  addrinfo* found = nullptr;
  if (getaddrinfo(localAddress.c_str(), "0", &hints, &found) != 0) {
    throw SocketError(EADDRNOTAVAIL, "listen");
  }
  fd_ = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
  const bool listening =
      fd_ >= 0 && bind(fd_, found->ai_addr, found->ai_addrlen) == 0 && listen(fd_, 1) == 0;
  // Saved at once, because freeaddrinfo may change errno.
  const int error = errno;
  freeaddrinfo(found);
  if (!listening) throw SocketError(error, "listen");
  MakeNonBlocking(fd_);
}

Listener::~Listener() {
  if (fd_ >= 0) ::close(fd_);
}

int Listener::Port() const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
  if (address.ss_family == AF_INET6) {
    // Ports are stored in network byte order: the bytes 0xC3 0x50 become 50000.
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  }
  return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
}

Channel Listener::Accept(int timeoutMs) {
  pollfd waiting{fd_, POLLIN, 0};
  const int ready = poll(&waiting, 1, timeoutMs);
  if (ready == 0) throw Timeout(timeoutMs);
  if (ready < 0) throw SocketError(errno, "accept");
  // An accepted socket does not inherit non-blocking mode from the listener on Linux, and
  // Channel's time-outs depend on it: a blocking recv would never reach poll.
  const int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) throw SocketError(errno, "accept");
  return Channel(fd);
}

}  // namespace platform::net
