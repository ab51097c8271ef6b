/*
 * Checks the hexadecimal writers against fixed texts and each reader against a table of texts and
 * expected values. The readers are tested apart because a short text is padded, stripped or
 * aligned differently by each one; the last test sends values through DWordToHex and back through
 * HexToDWord.
 */
#include "base/HexTexts.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(HexTexts, WriteFixedWidthUpperCase) {
  EXPECT_EQ(ByteToHex(10), "0A");
  EXPECT_EQ(ByteToHex(0xFF), "FF");
  EXPECT_EQ(WordToHex(0x1A2B), "1A2B");
  EXPECT_EQ(DWordToHex(0), "00000000");
  EXPECT_EQ(DWordToHex(305419896), "12345678");
  EXPECT_EQ(DWordToHex(0xFFFFFFFFu), "FFFFFFFF");
  EXPECT_EQ(LongToHex(0x0000BEEFu), "0000BEEF");
}

TEST(HexTexts, ReadBackWithTheirOwnDigitRules) {
  struct Case {
    std::string_view text;
    DWORD value;
  } dwords[] = {
      {"0000FFFF", 65535},
      {"FF", 16711680},  // the two digits are the low byte of the high
                         // word
      {"12345678", 305419896},
      {"deadbeef", 0xDEADBEEFu},
      {"", 0},
      {"1234567890", 0x12345678u},
  };
  for (const auto& c : dwords) EXPECT_EQ(HexToDWord(c.text), c.value) << c.text;

  // Stripping comes before padding: "#1A" loses the "#", becomes "001A" and reads 26.
  struct WordCase {
    std::string_view text;
    WORD value;
  } words[] = {
      {" 1a2b ", 6699}, {"#1A", 26}, {"1A2B3C", 0x1A2B}, {"\t7\r\n", 7}, {"", 0},
  };
  for (const auto& c : words) EXPECT_EQ(HexWordValue(c.text), c.value) << c.text;

  // "JJ" gives 19 * 16 + 19 = 323, which the cast to BYTE wraps to 67.
  struct ByteCase {
    std::string_view text;
    BYTE value;
  } bytes[] = {
      {"0Z", 0},        // "0" and unknown characters both read 0
      {"a", 10},        // padded in front
      {" f f", 0xFF},   // blanks removed first
      {"1G", 16 + 16},  // "G" reads 16
      {"JJ", BYTE(19 * 16 + 19)},
  };
  for (const auto& c : bytes) EXPECT_EQ(HexByteValue(c.text), c.value) << c.text;
}

// Full eight-digit texts leave no room for the left alignment of short ones, so reading must
// return the value written.
TEST(HexTexts, RoundTrip) {
  for (DWORD value : {0u, 1u, 0x80000000u, 0x7FFFFFFFu, 0xCAFEBABEu})
    EXPECT_EQ(HexToDWord(DWordToHex(value)), value);
}

}  // namespace
}  // namespace base
