// Byte blocks kept in memory with their runs of zero bytes left out: for large arrays that
// are mostly zeros and wait unused for a while, such as the database parts a run holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/win/LargeBlocks.h"

namespace base {

using TZeroRunPacked = std::vector<std::uint8_t, platform::win::LargeBlockAllocator<std::uint8_t>>;

// The bytes as a list of (literal length, literal bytes, zero-run length) tokens.
TZeroRunPacked PackZeroRuns(const std::uint8_t* data, std::size_t size);
// Writes the `size` bytes that `packed` was made of to `out`; throws
// platform::win::Exception when the packed bytes do not make exactly `size` bytes.
void UnpackZeroRuns(const TZeroRunPacked& packed, std::uint8_t* out, std::size_t size);

}  // namespace base
