/*
 * Raises a custom exception in a named function and checks what the catch site can read from it:
 * message in UTF-16 and UTF-8, class name, Windows code, raise address and stack lines. Standard
 * exceptions go through the same free functions, and the last test checks a captured stack and the
 * module offset of its first entry.
 */
#include "platform/win/Exception.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/win/StackText.h"

namespace platform::win::exception_test {

class EVolumeGone : public Exception {
 public:
  using Exception::Exception;
};

// Exported (external linkage) so that the stack text can name it.
[[gnu::noinline]] void RaiseVolumeGone() {
  // The letter U+00C4 is one UTF-16 unit but two UTF-8 bytes, C3 84, so the test sees whether
  // what() really converts the text.
  throw EVolumeGone(u"Volume \u00c4 not found");
}

TEST(Exception, CarriesItsMessageClassNameAndWhereItWasRaised) {
  try {
    RaiseVolumeGone();
    FAIL() << "no exception";
  } catch (const Exception& error) {
    EXPECT_EQ(error.Message(), u"Volume \u00c4 not found");
    EXPECT_STREQ(error.what(), "Volume \xc3\x84 not found");
    EXPECT_EQ(ExceptionClassName(error), "EVolumeGone");
    ASSERT_FALSE(error.Stack().empty());
    EXPECT_EQ(error.Address(), error.Stack().front());
    const std::vector<std::string> lines = StackTextLines(error.Stack());
    ASSERT_EQ(lines.size(), error.Stack().size());
    EXPECT_NE(lines.front().find("RaiseVolumeGone"), std::string::npos) << lines.front();
    // The search from position 0 backwards can match only at the start, so 0 means that the line
    // begins with the bracket.
    EXPECT_EQ(lines.front().rfind("(", 0), 0u);
  }
}

TEST(Exception, CarriesTheWindowsCodeItWasRaisedWith) {
  // The second object is built from narrow text without a code, which has to read as 0.
  const EVolumeGone withCode(u"gone", 53), without("gone");
  EXPECT_EQ(withCode.Code(), 53u);
  EXPECT_EQ(ExceptionCode(withCode), 53u);
  EXPECT_EQ(without.Code(), 0u);
  EXPECT_EQ(ExceptionCode(std::out_of_range("x")), 0u);
}

TEST(Exception, ForeignExceptionsHaveNameAndMessageToo) {
  const std::out_of_range error("index 7");
  EXPECT_EQ(ExceptionClassName(error), "out_of_range");
  EXPECT_EQ(ExceptionMessage(error), u"index 7");
  // A lone byte E9 is not valid UTF-8, yet it has to come out as U+00E9 and not be lost.
  EXPECT_EQ(ExceptionMessage(Exception(std::string_view("caf\xe9"))), u"caf\u00e9");
}

TEST(StackText, OffsetsAreRelativeToTheModule) {
  const std::vector<void*> stack = CaptureStack();
  ASSERT_FALSE(stack.empty());
  EXPECT_LT(CodeOffset(stack.front()), reinterpret_cast<std::uintptr_t>(stack.front()));
  EXPECT_FALSE(ExecutablePath().empty());
}

}  // namespace platform::win::exception_test
