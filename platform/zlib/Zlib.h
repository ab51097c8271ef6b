// Whole-buffer zlib streams (RFC 1950) for stored formats that keep one compressed block.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/win/Exception.h"

namespace platform::zlib {

// A zlib stream that cannot be made or read: damaged, cut short, or longer than announced.
class Error : public platform::win::Exception {
 public:
  using Exception::Exception;
};

inline constexpr int kBestCompression = 9;

// `input` as one complete zlib stream at `level` (0-9).
std::string Compress(std::string_view input, int level);

struct Expanded {
  std::string bytes;
  // How many bytes of the input the stream took; what follows belongs to the caller.
  std::size_t consumed = 0;
};

// Exactly `length` plain bytes from the zlib stream at the start of `input`, which may go on
// past the stream's end. Raises Error when the stream is damaged or yields fewer bytes.
Expanded ExpandExactly(std::string_view input, std::size_t length);

}  // namespace platform::zlib
