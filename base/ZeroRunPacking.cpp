// Zero-run packing: short zero runs stay in the literals, so that a token costs less than
// what it leaves out.
#include "base/ZeroRunPacking.h"

#include <algorithm>
#include <cstring>

#include "platform/win/Exception.h"

namespace base {
namespace {

// Bytes become tokens of a two-byte literal length, the literal bytes and a two-byte zero-run
// length. ForEachToken alone decides where tokens end; PackZeroRuns goes through it twice, first
// to add up the size and then to write. UnpackZeroRuns reads the tokens back in order and checks
// each length against what is left on both sides before it copies or clears.
constexpr std::size_t kShortestRunLeftOut = 5;  // a token's lengths take 4 bytes
// The largest value two length bytes can hold; it limits the literal and the zero run of a token
// separately.
constexpr std::size_t kLongestToken = 0xFFFF;

// A longer run is cut here and goes on in the next token: 70000 zeros become runs of 65535 and
// 4465, each with an empty literal.
std::size_t ZeroRunAt(const std::uint8_t* data, std::size_t at, std::size_t size) {
  const std::size_t end = std::min(size, at + kLongestToken);
  std::size_t run = at;
  while (run < end && data[run] == 0) ++run;
  return run - at;
}

// Calls token(literal start, literal length, zero-run length) for each token in turn.
template <class Token>
void ForEachToken(const std::uint8_t* data, std::size_t size, Token&& token) {
  std::size_t at = 0;
  while (at < size) {
    const std::size_t limit = std::min(size, at + kLongestToken);
    std::size_t literalEnd = at;
    std::size_t run = 0;
    while (literalEnd < limit) {
      if (data[literalEnd] != 0) {
        ++literalEnd;
        continue;
      }
      run = ZeroRunAt(data, literalEnd, size);
      if (run >= kShortestRunLeftOut) break;
      // A short run may cross the literal's limit; the zeros beyond it are left to the next token.
      literalEnd = std::min(literalEnd + run, limit);
      // Without this reset, a literal that ends at its limit would pass on zeros it already
      // contains, and they would be skipped a second time.
      run = 0;
    }
    token(at, literalEnd - at, run);
    at = literalEnd + run;
  }
}

// Low byte first: 300 is written as 0x2C, 0x01. Bits above the sixteenth would be lost, so callers
// keep to kLongestToken.
void PutLength(TZeroRunPacked& packed, std::size_t length) {
  packed.push_back(std::uint8_t(length));
  packed.push_back(std::uint8_t(length >> 8));
}

// Moves `at` past the length it read. `at` must not be beyond the end, or the subtraction would
// wrap.
std::size_t LengthAt(const TZeroRunPacked& packed, std::size_t& at) {
  if (packed.size() - at < 2) throw platform::win::Exception("Packed bytes end inside a token");
  const std::size_t length = packed[at] | std::size_t(packed[at + 1]) << 8;
  at += 2;
  return length;
}

}  // namespace

TZeroRunPacked PackZeroRuns(const std::uint8_t* data, std::size_t size) {
  // Measured first, so that the block is taken once at its size.
  std::size_t packedSize = 0;
  ForEachToken(data, size,
               [&](std::size_t, std::size_t literal, std::size_t) { packedSize += 4 + literal; });
  TZeroRunPacked packed;
  packed.reserve(packedSize);
  ForEachToken(data, size, [&](std::size_t start, std::size_t literal, std::size_t run) {
    PutLength(packed, literal);
    packed.insert(packed.end(), data + start, data + start + literal);
    PutLength(packed, run);
  });
  return packed;
}

void UnpackZeroRuns(const TZeroRunPacked& packed, std::uint8_t* out, std::size_t size) {
  std::size_t in = 0;
  std::size_t at = 0;
  while (in < packed.size()) {
    const std::size_t literal = LengthAt(packed, in);
    // Both positions stay within their sizes, so comparing with what is left cannot overflow as a
    // sum could.
    if (literal > packed.size() - in || literal > size - at)
      throw platform::win::Exception("Packed bytes do not match their size");
    std::memcpy(out + at, packed.data() + in, literal);
    in += literal;
    at += literal;
    const std::size_t run = LengthAt(packed, in);
    if (run > size - at) throw platform::win::Exception("Packed bytes do not match their size");
    std::memset(out + at, 0, run);
    at += run;
  }
  // Catches tokens that end too early. By then, as with the other throws, part of `out` may
  // already be written.
  if (at != size) throw platform::win::Exception("Packed bytes do not match their size");
}

}  // namespace base
