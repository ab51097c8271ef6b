// The zlib streams of MODE Z data transfers: one deflate stream per transfer.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace platform::ftp {

class Deflater {
 public:
  Deflater();
  ~Deflater();
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  // The compressed bytes for `input`; with `finish` the stream's end too.
  std::string Compress(std::string_view input, bool finish);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

class Inflater {
 public:
  Inflater();
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // The plain bytes of the next piece of the stream; raises Error on damaged data.
  std::string Expand(std::string_view input);
  // The stream's end marker has arrived.
  bool Finished() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform::ftp
