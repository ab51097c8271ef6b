// The root of the system's exception classes: a wide message and where it was raised.
#pragma once

#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/Types.h"

namespace platform::win {

// Every exception family of the system derives from this class. It remembers the call
// stack at the point where it was made, for exception reports, and the Windows error
// code of the failure it reports (0 where there is none), so that no caller has to
// read a code back out of the message.
class Exception : public std::exception {
 public:
  explicit Exception(WideString message, DWORD code = 0);
  // A byte-string message in the system code page.
  explicit Exception(std::string_view message, DWORD code = 0);

  const WideString& Message() const noexcept { return message_; }
  DWORD Code() const noexcept { return code_; }
  // The message as UTF-8.
  const char* what() const noexcept override { return utf8Message_.c_str(); }
  // The code address that raised it, and the stack above it, innermost first.
  const void* Address() const noexcept { return stack_.empty() ? nullptr : stack_.front(); }
  const std::vector<void*>& Stack() const noexcept { return stack_; }

 private:
  void RecordStack();

  WideString message_;
  DWORD code_ = 0;
  std::string utf8Message_;
  std::vector<void*> stack_;
};

// A value outside the range its type or field allows.
class ERangeError : public Exception {
 public:
  using Exception::Exception;
};

// The class name of an exception without its namespaces, e.g. "EThread".
std::string ExceptionClassName(const std::exception& error);
// The message of any exception as a wide text.
WideString ExceptionMessage(const std::exception& error);
// The Windows error code an exception carries; 0 for one that carries none.
DWORD ExceptionCode(const std::exception& error);

}  // namespace platform::win
