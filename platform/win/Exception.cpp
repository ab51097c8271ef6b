// The root exception class, its stack record and its class name.
#include "platform/win/Exception.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

#include "platform/win/StackText.h"
#include "platform/win/Text.h"

namespace platform::win {

// Kept out of line so that the constructor has a stack frame of its own, which RecordStack
// recognises by name and drops. The UTF-8 text is made from message_, not from the parameter,
// which has been moved from by then; this relies on message_ being declared first.
[[gnu::noinline]] Exception::Exception(WideString message, DWORD code)
    : message_(std::move(message)), code_(code), utf8Message_(WideToUtf8(message_)) {
  RecordStack();
}

[[gnu::noinline]] Exception::Exception(std::string_view message, DWORD code)
    : message_(AnsiToWide(message)), code_(code), utf8Message_(WideToUtf8(message_)) {
  RecordStack();
}

namespace {

// "N::EThread::EThread(...)", or "N::EThread::Exception(...)" for an inherited one.
bool IsExceptionConstructor(const std::string& function) {
  const size_t open = function.find('(');
  // Searching backwards from the parenthesis keeps any "::" in the parameter types out of the
  // match.
  const size_t scope = function.rfind("::", open);
  if (open == std::string::npos || scope == std::string::npos) return false;
  const std::string name = function.substr(scope + 2, open - scope - 2);
  const size_t classScope = function.rfind("::", scope - 1);
  const size_t classStart = classScope == std::string::npos ? 0 : classScope + 2;
  // "N::EThread::Run(int)" compares "Run" with "EThread" and is no constructor, so the trimming
  // stops there.
  return name == "Exception" || name == function.substr(classStart, scope - classStart);
}

}  // namespace

[[gnu::noinline]] void Exception::RecordStack() {
  // The stack starts where the exception was raised: below this function and the
  // constructors of the exception's classes.
  stack_ = CaptureStack(1);
  // Derived constructors lie above the base one, so frames are dropped until the first other
  // function. If nothing remains, Address() gives null.
  while (!stack_.empty() && IsExceptionConstructor(FunctionNameAt(stack_.front()))) {
    stack_.erase(stack_.begin());
  }
}

std::string ExceptionClassName(const std::exception& error) {
  const char* mangled = typeid(error).name();
  int status = 0;
  // The demangled text is allocated with malloc, hence free as the deleter.
  std::unique_ptr<char, decltype(&std::free)> plain(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  // If demangling fails, the raw type name is used.
  std::string name = status == 0 && plain ? plain.get() : mangled;
  const size_t lastScope = name.rfind("::");
  return lastScope == std::string::npos ? name : name.substr(lastScope + 2);
}

WideString ExceptionMessage(const std::exception& error) {
  // The wide message is returned directly; other exceptions have only what(), which is read as
  // UTF-8.
  if (const auto* own = dynamic_cast<const Exception*>(&error)) return own->Message();
  return Utf8ToWide(error.what());
}

DWORD ExceptionCode(const std::exception& error) {
  // The pointer form of dynamic_cast gives null for a foreign exception instead of throwing.
  const auto* own = dynamic_cast<const Exception*>(&error);
  return own ? own->Code() : 0;
}

}  // namespace platform::win
