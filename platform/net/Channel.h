// One TCP connection of a network client, plain or under TLS, whose every wait is bounded by
// a time-out; and a listening socket for connections a server opens back (FTP's active mode).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

struct ssl_st;
struct ssl_session_st;

namespace platform::net {

class TlsContext;

class Channel {
 public:
  Channel() = default;
  explicit Channel(int fd) : fd_(fd) {}
  Channel(Channel&& other) noexcept;
  Channel& operator=(Channel&& other) noexcept;
  ~Channel() { Close(); }

  // Raises SocketError (ETIMEDOUT when the connection is not made within the time).
  static Channel Connect(const std::string& host, int port, int timeoutMs);

  bool IsOpen() const { return fd_ >= 0; }
  // The socket, for a protocol library that reads and writes it itself.
  int Descriptor() const { return fd_; }
  bool IsSecure() const { return ssl_ != nullptr; }
  // The TLS handshake as client; `reuse` is a session to resume (may be null). Raises
  // CertificateRefused when the server's certificate does not verify, TlsError else.
  void StartTls(const TlsContext& context, const std::string& host, ssl_session_st* reuse,
                int timeoutMs);
  // The protocol version and cipher of the TLS session, for the protocol log.
  std::string TlsDescription() const;
  // The current TLS session, for the data connections to resume; the caller frees it.
  ssl_session_st* TakeSession() const;

  // Up to `size` bytes; 0 when the peer closed the connection.
  std::size_t ReadSome(char* buffer, std::size_t size, int timeoutMs);
  void WriteAll(std::string_view bytes, int timeoutMs);
  // Ends TLS with its closing message (errors ignored) and closes the socket.
  void Shutdown(int timeoutMs) noexcept;
  void Close() noexcept;

  // The numeric addresses of the two ends, and this end's port.
  std::string PeerAddress() const;
  std::string LocalAddress() const;
  int ReceiveBufferSize() const;

 private:
  // Waits until the socket is ready for `events` (poll flags).
  void WaitFor(short events, int timeoutMs) const;
  // Runs one OpenSSL call to completion, waiting as it asks; returns its result (> 0), or
  // 0 when the peer closed the TLS session.
  template <typename Call>
  int RunTls(Call call, int timeoutMs, const char* operation);

  int fd_ = -1;
  ssl_st* ssl_ = nullptr;
};

// Listens on one port of the control connection's local address for the server's data
// connection in active mode.
class Listener {
 public:
  explicit Listener(const std::string& localAddress);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  int Port() const;
  Channel Accept(int timeoutMs);

 private:
  int fd_ = -1;
};

}  // namespace platform::net
