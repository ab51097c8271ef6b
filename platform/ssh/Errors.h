// The failures of the SSH and SFTP client's protocol; NotConnected and LimitExceeded are
// platform/net's. The SFTP transport turns them into its own error kinds.
#pragma once

#include <string>

#include "platform/net/Errors.h"

namespace platform::ssh {

class Error : public net::Error {
 public:
  explicit Error(const std::string& what, int code = 0) : net::Error(what), code_(code) {}
  // The SSH library's error number; 0 where the library reported none.
  int Code() const { return code_; }

 private:
  int code_;
};

// The server refused every log-on method that was tried.
class AuthenticationRefused : public Error {
 public:
  using Error::Error;
};

// The server's host key is not among the known keys for it, or another key is known.
class HostKeyRefused : public Error {
 public:
  using Error::Error;
};

// The server answered an SFTP request with a failure; Status() is the SFTP status code.
class SftpError : public Error {
 public:
  SftpError(unsigned long status, const std::string& text) : Error(text), status_(status) {}
  unsigned long Status() const { return status_; }
  // The server says the path is not there.
  bool NoSuchPath() const { return status_ == kNoSuchFile || status_ == kNoSuchPath; }
  bool PermissionDenied() const { return status_ == kPermissionDenied; }

  // The status codes of the SFTP protocol these stand for.
  static constexpr unsigned long kNoSuchFile = 2;
  static constexpr unsigned long kPermissionDenied = 3;
  static constexpr unsigned long kNoSuchPath = 10;

 private:
  unsigned long status_;
};

// The connection broke, timed out, or could not be made; the session then counts as not
// connected.
class ConnectionError : public Error {
 public:
  using Error::Error;
};

}  // namespace platform::ssh
