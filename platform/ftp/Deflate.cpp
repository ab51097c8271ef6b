// MODE Z streams over zlib.
#include "platform/ftp/Deflate.h"

#include <zlib.h>

#include "platform/net/Errors.h"

namespace platform::ftp {
namespace {

constexpr std::size_t kChunk = 64 * 1024;

// Feeds `input` through one zlib step after the other while `step` asks for more and
// there is input or output left.
template <typename Step>
std::string Run(z_stream& stream, std::string_view input, Step step) {
  // The cast is needed because zlib's input pointer is not const by default; zlib only reads
  // through it.
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(input.data()));
  stream.avail_in = uInt(input.size());
  std::string output;
  char buffer[kChunk];
  do {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = uInt(sizeof buffer);
    const bool more = step();
    output.append(buffer, sizeof buffer - stream.avail_out);
    if (!more) break;
  } while (stream.avail_out == 0 || stream.avail_in > 0);
  return output;
}

}  // namespace

struct Deflater::State {
  // Zeroed before the init call, which makes zlib use its default allocators.
  z_stream stream{};
};

Deflater::Deflater() : state_(std::make_unique<State>()) {
  if (deflateInit(&state_->stream, Z_DEFAULT_COMPRESSION) != Z_OK) {
    throw net::Error("MODE Z: the compressor cannot start");
  }
}

Deflater::~Deflater() {
  deflateEnd(&state_->stream);
}

std::string Deflater::Compress(std::string_view input, bool finish) {
  z_stream& stream = state_->stream;
  return Run(stream, input, [&] {
    // Without finish, zlib may keep input back and return nothing yet, so an empty result is
    // normal. Session::Store therefore ends with an empty piece and finish set.
    const int result = deflate(&stream, finish ? Z_FINISH : Z_NO_FLUSH);
    // Z_BUF_ERROR only says that no progress was possible, as when the step before filled the
    // buffer exactly; the loop then ends by its own condition.
    return result == Z_OK || result == Z_STREAM_END || result == Z_BUF_ERROR;
  });
}

struct Inflater::State {
  z_stream stream{};
  bool finished = false;
};

Inflater::Inflater() : state_(std::make_unique<State>()) {
  if (inflateInit(&state_->stream) != Z_OK) {
    throw net::Error("MODE Z: the decompressor cannot start");
  }
}

Inflater::~Inflater() {
  inflateEnd(&state_->stream);
}

std::string Inflater::Expand(std::string_view input) {
  State& state = *state_;
  // Bytes after the end marker are dropped, whether they come in a later piece or in the rest of
  // the same one.
  if (state.finished) return {};
  return Run(state.stream, input, [&] {
    const int result = inflate(&state.stream, Z_NO_FLUSH);
    if (result == Z_STREAM_END) {
      state.finished = true;
      // Stops the loop, but Run() has yet to append what this last step produced.
      return false;
    }
    if (result == Z_OK || result == Z_BUF_ERROR) return true;
    throw net::Error("MODE Z: the server sent damaged compressed data");
  });
}

bool Inflater::Finished() const {
  // A stream cut short raises nothing in Expand(), so Session::Receive asks here once the data
  // connection has ended.
  return state_->finished;
}

}  // namespace platform::ftp
