// Byte streams: the abstract stream that readers and writers of binary values
// take, and the stream held in memory.
#pragma once

#include <string>

#include "platform/win/Exception.h"
#include "platform/win/Types.h"

namespace base {

using platform::win::Int64;

// A stream that cannot take, give or seek what it is asked.
class EStreamError : public platform::win::Exception {
 public:
  using Exception::Exception;
};

class TStream {
 public:
  virtual ~TStream() = default;
  virtual Int64 Size() const = 0;
  virtual Int64 Position() const = 0;
  virtual void SetPosition(Int64 position) = 0;
  // Up to `count` bytes from the position on; returns how many were read.
  virtual int Read(void* buffer, int count) = 0;
  // Writes at the position, growing the stream as needed; returns how many were written.
  virtual int Write(const void* buffer, int count) = 0;
};

class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::string bytes) : bytes_(std::move(bytes)) {}

  Int64 Size() const override { return Int64(bytes_.size()); }
  Int64 Position() const override { return position_; }
  void SetPosition(Int64 position) override;
  int Read(void* buffer, int count) override;
  int Write(const void* buffer, int count) override;

  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
  Int64 position_ = 0;
};

}  // namespace base
