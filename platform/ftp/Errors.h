// The failures of the FTP client's protocol; those of its connections are platform/net's.
// The transports turn them into their own error kinds and texts.
#pragma once

#include <string>

#include "platform/net/Errors.h"

namespace platform::ftp {

// The server answered with a code the command does not accept. what() is the reply's
// text without its codes, lines joined by CR LF.
class ReplyError : public net::Error {
 public:
  ReplyError(int code, const std::string& text) : net::Error(text), code_(code) {}
  int Code() const { return code_; }

 private:
  int code_;
};

// An upload was refused for lack of space on the server (452, 552).
class StorageExceeded : public ReplyError {
 public:
  using ReplyError::ReplyError;
};

// The server accepted REST but names another restart point than the one asked for: the
// data it would send does not continue the partial file.
class RestartRefused : public ReplyError {
 public:
  using ReplyError::ReplyError;
};

}  // namespace platform::ftp
