// Whole-buffer zlib streams.
#include "platform/zlib/Zlib.h"

#include <zlib.h>

#include <algorithm>
#include <limits>

namespace platform::zlib {
namespace {

// zlib counts in 32 bits; larger blocks are fed in steps.
constexpr std::size_t kStep = std::numeric_limits<uInt>::max();

// Caps a size at what uInt can hold; a plain cast would drop the high bits and turn 4 GiB into 0.
uInt StepOf(std::size_t remaining) {
  return uInt(remaining < kStep ? remaining : kStep);
}

}  // namespace

std::string Compress(std::string_view input, int level) {
  z_stream stream{};
  if (deflateInit(&stream, level) != Z_OK) throw Error("the compressor cannot start");
  // deflateBound gives an upper limit for the compressed size; the string is cut to the real
  // length at the end.
  std::string output(deflateBound(&stream, uLong(input.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.next_out = reinterpret_cast<Bytef*>(output.data());
  int result = Z_OK;
  while (result == Z_OK) {
    stream.avail_in = StepOf(input.size() - stream.total_in);
    stream.avail_out = StepOf(output.size() - stream.total_out);
    result = deflate(&stream, Z_FINISH);
  }
  // Frees zlib's state before the result is checked, so the throw does not leak it.
  deflateEnd(&stream);
  if (result != Z_STREAM_END) throw Error("the compressor failed");
  output.resize(stream.total_out);
  return output;
}

Expanded ExpandExactly(std::string_view input, std::size_t length) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) throw Error("the decompressor cannot start");
  Expanded expanded;
  // The output grows with what the stream yields, never to an announced length up front.
  expanded.bytes.resize(std::min<std::size_t>(length, 1 << 16));
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  int result = Z_OK;
  // With `length` 0 the loop does not run: the input is not read and `consumed` stays 0.
  while (result == Z_OK && stream.total_out < length) {
    if (stream.total_out == expanded.bytes.size()) {
      // Doubles up to `length`: for 200000 the buffer is 65536, then 131072, then 200000 bytes.
      expanded.bytes.resize(std::min(length, expanded.bytes.size() * 2));
    }
    // Set again in each pass, because resize may have moved the buffer.
    stream.next_out = reinterpret_cast<Bytef*>(expanded.bytes.data() + stream.total_out);
    stream.avail_in = StepOf(input.size() - stream.total_in);
    stream.avail_out = StepOf(expanded.bytes.size() - stream.total_out);
    result = inflate(&stream, Z_NO_FLUSH);
    if (result == Z_BUF_ERROR && stream.avail_in == 0) break;  // the input ran out
  }
  const std::size_t produced = stream.total_out;
  expanded.consumed = stream.total_in;
  inflateEnd(&stream);
  // Z_BUF_ERROR is let through: the input ran out, which the check below reports with both counts.
  if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
    throw Error("the compressed data is damaged");
  }
  if (produced < length) {
    throw Error("the compressed data holds " + std::to_string(produced) + " bytes where " +
                std::to_string(length) + " were announced");
  }
  // The buffer has grown to exactly `length` by now, so it needs no trimming.
  return expanded;
}

}  // namespace platform::zlib
