// The failures the network clients (FTP, HTTP, SSH) share. Each client adds the ones of its
// protocol, derived from Error; the transports turn them all into their own error kinds and
// texts in one place. These carry what that needs: errno, the time waited, why a
// certificate was refused.
#pragma once

#include <string>
#include <utility>

#include "platform/crypto/CertificateProblems.h"
#include "platform/win/Exception.h"

namespace platform::net {

// what() gives the text exactly as the client built it, server bytes included: the transports
// decide how to read a server's text.
class Error : public platform::win::Exception {
 public:
  explicit Error(const std::string& text) : Exception(std::string_view(text)), text_(text) {}
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::string text_;
};

// A socket call failed; what() says what the client was doing.
class SocketError : public Error {
 public:
  SocketError(int errnoValue, const std::string& operation)
      : Error(operation), errno_(errnoValue) {}
  int Errno() const { return errno_; }

 private:
  int errno_;
};

// Nothing arrived (or nothing could be sent) within the time-out.
class Timeout : public Error {
 public:
  explicit Timeout(int timeoutMs) : Error("time-out"), timeoutMs_(timeoutMs) {}
  int TimeoutMs() const { return timeoutMs_; }

 private:
  int timeoutMs_;
};

// The server closed the connection.
class ClosedGracefully : public Error {
 public:
  ClosedGracefully() : Error("Connection Closed Gracefully.") {}
};

// A request while no connection is open, or after it broke.
class NotConnected : public Error {
 public:
  NotConnected() : Error("Not connected.") {}
};

// The caller aborted the running request or transfer.
class UserAbort : public Error {
 public:
  UserAbort() : Error("Operation aborted.") {}
};

// The server sent more than the client takes in one piece: a line without an end, an answer
// of endless lines, a listing beyond any real folder's. What arrived is dropped; nothing of
// it may pass for a whole answer.
class LimitExceeded : public Error {
 public:
  using Error::Error;
};

// The HTTP proxy did not open the tunnel: it refused, closed the connection, or sent an
// answer longer than any real one.
class TunnelRefused : public Error {
 public:
  using Error::Error;
};

// The secure connection could not be set up: the handshake failed, the server's
// certificate did not verify, or the client certificate could not be loaded.
class TlsError : public Error {
 public:
  using Error::Error;
};

// The server's certificate did not verify (chain, name, dates or pinned fingerprint).
// Validity() is "from <date> to <date>" (UTC) for a certificate refused for its dates, where
// the client knows them. Pinnable(): the client takes a pinned fingerprint in place of the
// checks, so the user may trust this certificate that way.
class CertificateRefused : public TlsError {
 public:
  CertificateRefused(const std::string& text, crypto::CertificateProblem problem,
                     std::string validity = {}, bool pinnable = false)
      : TlsError(text), problem_(problem), validity_(std::move(validity)), pinnable_(pinnable) {}
  crypto::CertificateProblem Problem() const { return problem_; }
  const std::string& Validity() const { return validity_; }
  bool Pinnable() const { return pinnable_; }

 private:
  crypto::CertificateProblem problem_;
  std::string validity_;
  bool pinnable_;
};

}  // namespace platform::net
