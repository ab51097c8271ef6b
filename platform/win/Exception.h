// The root of every exception family of the system: a wide message, as the
// run-time library's exception class carries it.
#pragma once

#include <exception>
#include <string>

#include "platform/win/Types.h"

namespace platform::win {

class Exception : public std::exception {
 public:
  explicit Exception(WideString message);
  explicit Exception(const char* utf8Message);

  const WideString& Message() const noexcept { return message_; }
  void SetMessage(WideString message);
  // The message in UTF-8.
  const char* what() const noexcept override { return utf8_.c_str(); }

 private:
  WideString message_;
  std::string utf8_;
};

// A value outside the range its type or field allows.
class ERangeError : public Exception {
 public:
  using Exception::Exception;
};

}  // namespace platform::win
