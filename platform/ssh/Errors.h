// The failures of the SSH and SFTP client. The SFTP transport turns them into its own error
// kinds; these carry what it needs for that.
#pragma once

#include <stdexcept>
#include <string>

namespace platform::ssh {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& what, int code = 0) : std::runtime_error(what), code_(code) {}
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

// The server sent more than the client takes: a folder of more entries than any real one.
class LimitExceeded : public Error {
 public:
  using Error::Error;
};

// The connection broke, timed out, or could not be made.
class ConnectionError : public Error {
 public:
  using Error::Error;
};

// A request while no connection is open, or after it broke.
class NotConnected : public ConnectionError {
 public:
  NotConnected() : ConnectionError("Not connected.") {}
};

}  // namespace platform::ssh
