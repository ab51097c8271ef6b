// Zero-run packing gives back every byte, at any length of runs and literals, and refuses
// packed bytes that do not make the size asked for.
#include "base/ZeroRunPacking.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/win/Exception.h"

namespace base {
namespace {

// Texts are turned into byte vectors by iterator, which keeps embedded zeros, then packed and
// unpacked for comparison. The other tests measure the packed size of a sparse array and unpack
// with a wrong size or a missing last byte.
std::vector<std::uint8_t> Bytes(const std::string& text) {
  return {text.begin(), text.end()};
}

std::vector<std::uint8_t> RoundTrip(const std::vector<std::uint8_t>& bytes) {
  const TZeroRunPacked packed = PackZeroRuns(bytes.data(), bytes.size());
  // Filled with a nonzero value, so that zeros in the result must have been written by the
  // unpacking.
  std::vector<std::uint8_t> back(bytes.size(), 0xAA);
  UnpackZeroRuns(packed, back.data(), back.size());
  return back;
}

TEST(ZeroRunPackingTest, EveryByteComesBack) {
  const std::string zeros(70000, '\0');
  std::string mixed;
  // Gives short zero runs that stay in the literals and, in each thousand, a run of at least 99
  // that is left out.
  for (int i = 0; i < 200000; ++i)
    mixed += (i % 7 < 3 || i % 1000 > 900) ? '\0' : char('a' + i % 26);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"no zeros", std::string(70000, 'x')},  // a literal longer than one token
      {"only zeros", zeros},                  // a run longer than one token
      {"short runs stay literal", std::string("ab\0\0\0\0cd", 8)},
      {"runs at both ends", std::string(9, '\0') + "middle" + std::string(9, '\0')},
      {"mixed", mixed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RoundTrip(Bytes(c.bytes)), Bytes(c.bytes));
  }
}

TEST(ZeroRunPackingTest, ARecordArrayOfMostlyZerosShrinks) {
  std::vector<std::uint8_t> records(456 * 1000, 0);
  for (std::size_t at = 0; at < records.size(); at += 456) records[at + 5] = records[at + 300] = 1;
  // The first five zeros take a 4-byte token and each of the 2000 ones a 5-byte token, 10004 bytes
  // in all against a limit of 22800.
  EXPECT_LT(PackZeroRuns(records.data(), records.size()).size(), records.size() / 20);
}

TEST(ZeroRunPackingTest, PackedBytesOfAnotherSizeAreRefused) {
  const std::vector<std::uint8_t> bytes = Bytes("some bytes" + std::string(20, '\0'));
  const TZeroRunPacked packed = PackZeroRuns(bytes.data(), bytes.size());
  std::vector<std::uint8_t> out(bytes.size() + 1);
  // The tokens make 30 bytes, so asking for 31 fails only at the final check.
  EXPECT_THROW(UnpackZeroRuns(packed, out.data(), bytes.size() + 1), platform::win::Exception);
  // With 29 bytes asked for, 19 are left after the literal and the run of 20 is refused.
  EXPECT_THROW(UnpackZeroRuns(packed, out.data(), bytes.size() - 1), platform::win::Exception);
  TZeroRunPacked cut(packed.begin(), packed.end() - 1);
  // One byte of the last run length is left, too few to read.
  EXPECT_THROW(UnpackZeroRuns(cut, out.data(), bytes.size()), platform::win::Exception);
}

}  // namespace
}  // namespace base
