// The failures of the FTP client. The transports turn them into their own error kinds and
// texts; these carry what a caller needs for that (reply code, errno, the time waited).
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "platform/crypto/CertificateProblems.h"

namespace platform::ftp {

class Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The server answered with a code the command does not accept. what() is the reply's
// text without its codes, lines joined by CR LF.
class ReplyError : public Error {
 public:
  ReplyError(int code, const std::string& text) : Error(text), code_(code) {}
  int Code() const { return code_; }

 private:
  int code_;
};

// An upload was refused for lack of space on the server (452, 552).
class StorageExceeded : public ReplyError {
 public:
  using ReplyError::ReplyError;
};

// A socket call failed; what() names the call.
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

// The server closed the control connection.
class ClosedGracefully : public Error {
 public:
  ClosedGracefully() : Error("Connection Closed Gracefully.") {}
};

class NotConnected : public Error {
 public:
  NotConnected() : Error("Not connected.") {}
};

// The caller aborted the running transfer.
class UserAbort : public Error {
 public:
  UserAbort() : Error("Operation aborted.") {}
};

// The server sent more than the client takes in one piece: a reply or listing line without
// an end, a reply of endless lines, a listing beyond any real folder's. What arrived is
// dropped; nothing of it may pass for a whole answer.
class LimitExceeded : public Error {
 public:
  using Error::Error;
};

// The server accepted REST but names another restart point than the one asked for: the
// data it would send does not continue the partial file.
class RestartRefused : public ReplyError {
 public:
  using ReplyError::ReplyError;
};

// The secure connection could not be set up: the handshake failed, the server's
// certificate did not verify, or the client certificate could not be loaded.
class TlsError : public Error {
 public:
  using Error::Error;
};

// The server's certificate did not verify (chain, name, dates or pinned fingerprint).
// Validity() is "from <date> to <date>" (UTC) for a certificate refused for its dates.
class CertificateRefused : public TlsError {
 public:
  CertificateRefused(const std::string& text, crypto::CertificateProblem problem,
                     std::string validity = {})
      : TlsError(text), problem_(problem), validity_(std::move(validity)) {}
  crypto::CertificateProblem Problem() const { return problem_; }
  const std::string& Validity() const { return validity_; }

 private:
  crypto::CertificateProblem problem_;
  std::string validity_;
};

}  // namespace platform::ftp
