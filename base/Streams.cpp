// The stream held in memory.
#include "base/Streams.h"

#include <algorithm>
#include <cstring>

namespace base {

void TMemoryStream::SetPosition(Int64 position) {
  position_ = std::max<Int64>(position, 0);
}

int TMemoryStream::Read(void* buffer, int count) {
  // A position past the end gives a negative difference, which counts as nothing left to read.
  const Int64 available = std::max<Int64>(Size() - position_, 0);
  const int n = int(std::min<Int64>(std::max(count, 0), available));
  if (n > 0) std::memcpy(buffer, bytes_.data() + position_, size_t(n));
  position_ += n;
  return n;
}

int TMemoryStream::Write(const void* buffer, int count) {
  if (count <= 0) return 0;
  const size_t end = size_t(position_) + size_t(count);
  // Writing past the end fills the gap with zero bytes: two bytes at position 10 of a 4-byte
  // stream make it 12 long.
  if (end > bytes_.size()) bytes_.resize(end, '\0');
  std::memcpy(bytes_.data() + position_, buffer, size_t(count));
  position_ = Int64(end);
  return count;
}

}  // namespace base
