/*
 * Checks Base64 on inputs of zero to six bytes, so that each remainder of three occurs, and on
 * four raw bytes whose explicit length keeps the view from ending at the zero.
 */
#include "platform/crypto/Digests.h"

#include <gtest/gtest.h>

namespace platform::crypto {
namespace {

TEST(Base64, EncodesEveryPaddingCase) {
  const struct {
    std::string_view bytes;
    const char* text;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"},
               {std::string_view("\xff\xfe\x00\x80", 4), "//4AgA=="}};
  for (const auto& c : cases) EXPECT_EQ(Base64(c.bytes), c.text) << c.text;
}

}  // namespace
}  // namespace platform::crypto
