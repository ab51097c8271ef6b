// The failures of the HTTP client's protocol; those of its connections (socket errors,
// time-outs, aborts, TLS) and any other failure of a request are platform/net's. The
// transports turn them into their own error kinds and texts.
#pragma once

#include <string>
#include <utility>

#include "platform/net/Errors.h"

namespace platform::http {

// A reply that is no HTTP, or breaks its framing (chunks, header lines without end, more
// header lines than the client takes). what() is "Bad server response", the words callers'
// retry rules know; Detail() says what was wrong.
class BadResponse : public net::Error {
 public:
  explicit BadResponse(std::string detail)
      : net::Error("Bad server response"), detail_(std::move(detail)) {}
  const std::string& Detail() const { return detail_; }

 private:
  std::string detail_;
};

// The server answered with a status its caller does not accept. what() is
// "<status> <reason phrase>".
class StatusError : public net::Error {
 public:
  StatusError(int status, const std::string& reason)
      : net::Error(std::to_string(status) + " " + reason), status_(status), reason_(reason) {}
  int Status() const { return status_; }
  const std::string& Reason() const { return reason_; }

 private:
  int status_;
  std::string reason_;
};

}  // namespace platform::http
