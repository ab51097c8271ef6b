// The one routine that copies a local file buffer by buffer, or compares two
// files byte for byte, with progress, cancel and per-slice MD5 digests; and
// the digest helpers around it.
//
// A copy runs on the calling thread; the cancel flag may be set from any
// thread. Positions and sizes are 64-bit throughout.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/Streams.h"
#include "platform/forms/Controls.h"
#include "platform/win/Types.h"

namespace base {

using platform::win::Int64;
using platform::win::WideString;

// One 16-byte MD5 digest per slice, in slice order.
using TMD5 = std::vector<std::uint8_t>;

inline constexpr Int64 kDigestSliceSize = 200000;
inline constexpr Int64 kCopyBufferSize = 65512;

// Results of CopyOrCompareFile besides the system's error numbers.
inline constexpr Int64 kCopyCancelledOrWriteFailed = 101;
inline constexpr Int64 kCompareLengthDiffers = 103;
inline constexpr Int64 kCompareContentDiffers = 0x7FFF;

using TCopyProgressCallback = void (*)(const WideString& source, void* progressObject, Int64 total,
                                       Int64 done);

struct TCopyRequest {
  WideString Source;
  WideString Destination;
  // Copy: write on from the end of an existing destination (created when
  // it cannot be opened). Otherwise the destination is created or emptied.
  bool Append = false;
  // No warning and no retry question.
  bool Silent = false;
  // The window messages are pumped after every buffer.
  bool PumpMessages = false;
  // Shown, set to 0..100 and advanced when given.
  platform::forms::TProgressBar* ProgressBar = nullptr;
  // Compare instead of copy; the destination is only read.
  bool Compare = false;
  // Stops the work with 101 once set.
  const std::atomic<bool>* Cancel = nullptr;
  // With Digests, the buffer is one slice and each slice's digest is kept.
  Int64 SliceSize = kDigestSliceSize;
  TMD5* Digests = nullptr;
  // Receives the source's size.
  Int64* SourceSize = nullptr;
  TCopyProgressCallback Progress = nullptr;
  void* ProgressObject = nullptr;
};

// 0 when copied or equal; 101 when a write failed and was not retried, or
// on cancel; 103 when the second file gave another count than the first;
// 0x7FFF when the contents differ; otherwise the system's error number of a
// failed open or read, 38 when the source ended before the size it had at
// the start (or grew meanwhile). The copy reads only the size the source had
// at the start. After a failure or cancel the digests are emptied, and a copy
// keeps a partial destination only when its name ends ".incomplete" (an
// unfinished copy to resume); after a failed write it is always removed.
// Throws only for a buffer size that is not positive.
Int64 CopyOrCompareFile(const TCopyRequest& request);

// The comparison alone; 0 means equal.
Int64 CompareFileContents(const WideString& source, const WideString& second, bool silent,
                          bool pumpMessages, platform::forms::TProgressBar* progressBar,
                          const std::atomic<bool>* cancel, TCopyProgressCallback progress,
                          void* progressObject);

void MD5Buffer(const void* buffer, size_t length, std::uint8_t (&digest)[16]);
// (size + 199,999) div 200,000; a count beyond 32 bits throws.
std::int32_t SliceCount(Int64 size);
// The text is exactly 32 hex digits that spell the digest.
bool DigestMatchesHex(const std::uint8_t* digest, std::string_view hex);
// The MD5 of the file's bytes is the digest the hex text spells; false also when the file
// cannot be read to its end.
bool FileMatchesMd5Hex(const WideString& path, std::string_view md5Hex);

// Takes the MD5 of the bytes written to it, in order, without keeping them. A write past
// `limit` bytes throws: the content is not the one expected. A move back to the start begins
// again (a transfer that starts over); any other move throws.
class TMd5Stream : public TStream {
 public:
  explicit TMd5Stream(Int64 limit);
  ~TMd5Stream() override;

  Int64 Size() const override { return size_; }
  Int64 Position() const override { return size_; }
  void SetPosition(Int64 position) override;
  int Read(void* buffer, int count) override;
  int Write(const void* buffer, int count) override;

  // The 32 hex digits of the digest of what was written, asked once: the stream takes no
  // more after.
  std::string HexDigest();

 private:
  struct TContext;
  std::unique_ptr<TContext> context_;
  Int64 limit_;
  Int64 size_ = 0;
};
// With tracing on only: writes bytes 0 to lastIndex as hex lines (32 bytes a
// line, three blanks after the 16th) to a new file in the private temporary
// folder named with the date and time and `name`.
void DumpBufferHex(const WideString& name, const std::uint8_t* buffer, Int64 lastIndex);

}  // namespace base
