// The failures of the HTTP client. The transports turn them into their own error kinds and
// texts; each carries what a caller needs for that (status, errno, the time waited).
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "platform/crypto/CertificateProblems.h"

namespace platform::http {

// A request that failed without a status or a socket error: a host that cannot be resolved,
// a refused request body, an answer longer than the caller keeps.
class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A reply that is no HTTP, or breaks its framing (chunks, header lines without end, more
// header lines than the client takes). what() is "Bad server response", the words callers'
// retry rules know; Detail() says what was wrong.
class BadResponse : public Error {
 public:
  explicit BadResponse(std::string detail)
      : Error("Bad server response"), detail_(std::move(detail)) {}
  const std::string& Detail() const { return detail_; }

 private:
  std::string detail_;
};

// The server answered with a status its caller does not accept. what() is
// "<status> <reason phrase>".
class StatusError : public Error {
 public:
  StatusError(int status, const std::string& reason)
      : Error(std::to_string(status) + " " + reason), status_(status), reason_(reason) {}
  int Status() const { return status_; }
  const std::string& Reason() const { return reason_; }

 private:
  int status_;
  std::string reason_;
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

// The request was aborted (Client::Abort).
class UserAbort : public Error {
 public:
  UserAbort() : Error("Operation aborted.") {}
};

// The secure connection could not be set up.
class TlsError : public Error {
 public:
  using Error::Error;
};

// The server's certificate did not verify (chain, name or dates).
class CertificateRefused : public TlsError {
 public:
  CertificateRefused(const std::string& text, crypto::CertificateProblem problem)
      : TlsError(text), problem_(problem) {}
  crypto::CertificateProblem Problem() const { return problem_; }

 private:
  crypto::CertificateProblem problem_;
};

}  // namespace platform::http
