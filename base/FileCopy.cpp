// The copy primitive over the file classes, with MD5 from OpenSSL's libcrypto.
#include "base/FileCopy.h"

#include <openssl/evp.h>

#include <cstring>
#include <limits>
#include <memory>

#include "base/HexTexts.h"
#include "base/KZFile.h"
#include "base/MainThread.h"
#include "base/NowText.h"
#include "base/Paths.h"
#include "base/ProgramSwitches.h"
#include "base/TextHelpers.h"
#include "base/UserHooks.h"
#include "base/WideFiles.h"
#include "base/WidePathParts.h"
#include "platform/win/Errors.h"
#include "platform/win/Exception.h"
#include "platform/win/FileAttributes.h"
#include "platform/win/HostPath.h"
#include "platform/win/TempFolder.h"
#include "platform/win/Text.h"

namespace base {
namespace {

namespace win = platform::win;

constexpr std::u16string_view kUnfinishedSuffix = u".incomplete";
constexpr Int64 kKernelCopyChunk = Int64(1) << 20;

Int64 ErrorOf(const tKZFile& file) {
  if (file.LastError != 0) return file.LastError;
  const Int64 system = win::GetLastError();
  return system != 0 ? system : Int64(win::ERROR_INVALID_FUNCTION);
}

Int64 BufferSizeFor(const TCopyRequest& request, Int64 total) {
  const Int64 size = request.Digests ? request.SliceSize : std::min<Int64>(total, kCopyBufferSize);
  if (size < 0 || (size == 0 && total > 0)) {
    throw win::Exception(u"KZFileCopy: BufSize<=0, Src=" + request.Source + u", Dest=" +
                         request.Destination);
  }
  return size;
}

// The thread's progress window line, shown once the file is big enough to
// be worth it, and cleared at the end when it was shown.
class ProgressLine {
 public:
  ProgressLine(const TCopyRequest& request, Int64 total, Int64 bufferSize)
      : verb_(request.Compare ? u"Comparing " : u"Copying "),
        name_(WideExtractFileName(request.Source)),
        total_(total),
        worthShowing_(bufferSize < total / 20) {}
  ~ProgressLine() {
    if (shown_) SetProgressFileLine(u"");
  }
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  void Show(Int64 done) {
    if (!IsMainThread() || total_ == 0 || !(shown_ || worthShowing_) || !ProgressWindowUp()) {
      return;
    }
    const Int64 percent = Int64(double(done) / double(total_) * 100);
    SetProgressFileLine(verb_ + win::AnsiToWide(std::to_string(percent)) + u"% " + name_);
    shown_ = true;
  }

 private:
  WideString verb_;
  WideString name_;
  Int64 total_;
  bool worthShowing_;
  bool shown_ = false;
};

void SetBar(platform::forms::TProgressBar* bar, Int64 done, Int64 total) {
  if (bar && total > 0) bar->SetPosition(int(done * 100 / total));
}

// Writes the buffer, asking to try again (closing and reopening the
// destination at `done`) unless silent.
bool WriteWithRetry(tWinFile64& destination, const TCopyRequest& request,
                    const std::vector<char>& buffer, int count, Int64 done) {
  for (;;) {
    if (destination.Write(buffer.data(), count) == count) return true;
    if (request.Silent || !Confirm(u"Writing failed. Try again?", false)) return false;
    destination.Close();
    if (destination.OpenReadWrite()) destination.Seek(done);
  }
}

class CopyJob {
 public:
  explicit CopyJob(const TCopyRequest& request) : request_(request) {}

  Int64 Run() {
    const Int64 result = Work();
    if (result != 0) {
      if (request_.Digests) request_.Digests->clear();
      if (created_) DropPartialCopy();
    }
    return result;
  }

 private:
  Int64 Work() {
    source_.FileName = NormalizePath(request_.Source);
    // The attributes of the open file: of what is copied rather than of
    // what was there before. Only they are given on; the times are not.
    if (!source_.OpenRead(false)) return ErrorOf(source_);
    stat_ = SourceAttributes();
    if (const Int64 error = OpenDestination()) return error;
    total_ = SourceSize();
    if (total_ < 0) return ErrorOf(source_);
    if (request_.SourceSize) *request_.SourceSize = total_;
    const Int64 bufferSize = BufferSizeFor(request_, total_);
    if (request_.Digests) request_.Digests->assign(size_t(SliceCount(total_)) * 16, 0);
    buffer_.resize(size_t(bufferSize));
    if (request_.Compare) second_.resize(size_t(bufferSize));
    if (auto* bar = request_.ProgressBar) {
      bar->SetVisible(true);
      bar->SetRange(0, 100);
      bar->SetPosition(0);
    }
    ProgressLine line(request_, total_, bufferSize);
    for (Int64 done = 0, slice = 0; done < total_; ++slice) {
      int count = int(std::min<Int64>(ChunkSize(bufferSize), total_ - done));
      const bool copied = kernelCopy_ && KernelCopy(count, done);
      if (!copied) count = int(std::min<Int64>(count, bufferSize));
      const int got = copied ? count : source_.Read(buffer_.data(), count);
      if (got < 0) return ReadFailed();
      if (request_.Digests && got > 0) DigestSlice(slice, got);
      line.Show(done);
      if (request_.Progress)
        request_.Progress(request_.Source, request_.ProgressObject, total_, done);
      if (request_.PumpMessages) PumpProgressMessages();
      if (ProgressCancelPressed() || (request_.Cancel && *request_.Cancel)) {
        return kCopyCancelledOrWriteFailed;
      }
      SetBar(request_.ProgressBar, done + got / 2, total_);
      // The source is shorter than it was when the copy began.
      if (got < count) return win::ERROR_HANDLE_EOF;
      if (!copied) {
        if (const Int64 result = request_.Compare ? CompareBuffer(got) : WriteBuffer(got, done))
          return result;
      }
      done += got;
      SetBar(request_.ProgressBar, done, total_);
    }
    return Finish();
  }

  Int64 OpenDestination() {
    destination_.FileName = NormalizePath(request_.Destination);
    if (request_.Compare) return destination_.OpenRead(false) ? 0 : ErrorOf(destination_);
    // Without digests the bytes need not pass through our buffer.
    kernelCopy_ = !request_.Digests;
    if (request_.Append && destination_.OpenReadWrite()) {
      const Int64 end = destination_.Size();
      destinationStart_ = end;
      if (end >= 0 && destination_.Seek(end)) return 0;
      destination_.Close();
    }
    destinationStart_ = 0;
    created_ = destination_.CreateNew();
    madeAnew_ = created_ && win::GetLastError() != win::ERROR_ALREADY_EXISTS;
    return created_ ? 0 : ErrorOf(destination_);
  }

  std::unique_ptr<tWinFile64Stat> SourceAttributes() const {
    auto stat = std::make_unique<tWinFile64Stat>();
    const DWORD attributes = WideGetFileAttributes(source_.FileName);
    stat->Attributes = attributes == win::INVALID_FILE_ATTRIBUTES ? 0 : std::int32_t(attributes);
    return stat;
  }

  // The open source's size as the system has it now; the position stays.
  Int64 SourceSize() {
    Int64 size = 0;
    if (win::GetFileSizeEx(source_.Handle, size)) return size;
    source_.LastError = win::GetLastError();
    return -1;
  }

  // Inside the kernel a chunk of a big file spans several buffers: far fewer
  // calls, while progress and cancel are still looked at 64 times a file
  // and at least every megabyte.
  Int64 ChunkSize(Int64 bufferSize) const {
    if (!kernelCopy_) return bufferSize;
    return std::max(bufferSize, std::min(total_ / 64, kKernelCopyChunk));
  }

  // Copies a whole chunk inside the kernel. Anything less puts both files
  // back at the chunk's start, for reading and writing to find and report
  // what went wrong; where the kernel cannot copy these files at all, the
  // rest goes that way too.
  bool KernelCopy(int count, Int64 done) {
    if (source_.CopyTo(destination_, count) == count) return true;
    if (source_.LastError == win::ERROR_NOT_SUPPORTED) kernelCopy_ = false;
    source_.LastError = 0;
    source_.Seek(done);
    destination_.Seek(destinationStart_ + done);
    return false;
  }

  Int64 ReadFailed() {
    if (!request_.Silent) {
      Warn(u"Read error during Binary Comparison of " + source_.FileName);
    }
    return ErrorOf(source_);
  }

  void DigestSlice(Int64 slice, int count) {
    std::uint8_t digest[16];
    MD5Buffer(buffer_.data(), size_t(count), digest);
    const size_t at = size_t(slice) * 16;
    if (at + 16 <= request_.Digests->size()) {
      std::memcpy(request_.Digests->data() + at, digest, 16);
    }
  }

  Int64 CompareBuffer(int count) {
    if (destination_.Read(second_.data(), count) != count) return kCompareLengthDiffers;
    return std::memcmp(buffer_.data(), second_.data(), size_t(count)) == 0 ? 0
                                                                           : kCompareContentDiffers;
  }

  Int64 WriteBuffer(int count, Int64 done) {
    if (WriteWithRetry(destination_, request_, buffer_, count, done)) return 0;
    destination_.Close();
    destination_.Delete();
    created_ = false;
    return kCopyCancelledOrWriteFailed;
  }

  Int64 Finish() {
    // A source that grew meanwhile was copied only in part.
    const Int64 now = SourceSize();
    if (now >= 0 && now != total_) return win::ERROR_HANDLE_EOF;
    if (!request_.Compare && !HasAttributesAlready()) destination_.SetAttributes(*stat_);
    return 0;
  }

  // A file this copy made keeps no stored attributes: with the owner's write
  // access it has what a plain file asks for (archive alone) already.
  bool HasAttributesAlready() {
    const DWORD wanted = DWORD(stat_->Attributes) & win::kSettableFileAttributes &
                         ~DWORD(win::FILE_ATTRIBUTE_NORMAL);
    return madeAnew_ && wanted == win::FILE_ATTRIBUTE_ARCHIVE &&
           win::OwnerMayWrite(destination_.Handle);
  }

  // A partial copy this call made must not pose as the whole file: only an
  // unfinished copy's name says that it is one.
  void DropPartialCopy() {
    destination_.Close();
    if (!destination_.FileName.ends_with(kUnfinishedSuffix)) destination_.Delete();
  }

  const TCopyRequest& request_;
  tWinFile64 source_;
  tWinFile64 destination_;
  std::unique_ptr<tWinFile64Stat> stat_;
  std::vector<char> buffer_;
  std::vector<char> second_;
  Int64 total_ = 0;
  // Where the copy starts in the destination: its end when appending.
  Int64 destinationStart_ = 0;
  // Chunks are copied inside the kernel, not read and written.
  bool kernelCopy_ = false;
  // The destination did not exist before this copy.
  bool madeAnew_ = false;
  // The destination was created or emptied by this copy.
  bool created_ = false;
};

}  // namespace

Int64 CopyOrCompareFile(const TCopyRequest& request) {
  return CopyJob(request).Run();
}

Int64 CompareFileContents(const WideString& source, const WideString& second, bool silent,
                          bool pumpMessages, platform::forms::TProgressBar* progressBar,
                          const std::atomic<bool>* cancel, TCopyProgressCallback progress,
                          void* progressObject) {
  TCopyRequest request;
  request.Source = source;
  request.Destination = second;
  request.Silent = silent;
  request.PumpMessages = pumpMessages;
  request.ProgressBar = progressBar;
  request.Compare = true;
  request.Cancel = cancel;
  request.Progress = progress;
  request.ProgressObject = progressObject;
  return CopyOrCompareFile(request);
}

void MD5Buffer(const void* buffer, size_t length, std::uint8_t (&digest)[16]) {
  unsigned int size = 0;
  EVP_Digest(buffer, length, digest, &size, EVP_md5(), nullptr);
}

std::int32_t SliceCount(Int64 size) {
  const Int64 count = (size + kDigestSliceSize - 1) / kDigestSliceSize;
  if (count > INT32_MAX || count < INT32_MIN)
    throw platform::win::ERangeError("SliceCount: range error");
  return std::int32_t(count);
}

bool DigestMatchesHex(const std::uint8_t* digest, std::string_view hex) {
  if (hex.size() != 32) return false;
  for (size_t i = 0; i < 16; ++i) {
    if (HexByteValue(hex.substr(2 * i, 2)) != digest[i]) return false;
  }
  return true;
}

bool FileMatchesMd5Hex(const WideString& path, std::string_view md5Hex) {
  tWinFile64 file;
  file.FileName = NormalizePath(path);
  if (!file.OpenRead(false)) return false;
  TMd5Stream digest(std::numeric_limits<Int64>::max());
  std::vector<std::uint8_t> buffer(kCopyBufferSize);
  for (int count; (count = file.Read(buffer.data(), int(buffer.size()))) != 0;) {
    if (count < 0) return false;
    digest.Write(buffer.data(), count);
  }
  return digest.HexDigest() == LowerCaseAscii(md5Hex);
}

struct TMd5Stream::TContext {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest{EVP_MD_CTX_new(),
                                                                 &EVP_MD_CTX_free};
  void Start() {
    if (!digest || EVP_DigestInit_ex(digest.get(), EVP_md5(), nullptr) != 1)
      throw platform::win::Exception("MD5 digest not available");
  }
};

TMd5Stream::TMd5Stream(Int64 limit) : context_(std::make_unique<TContext>()), limit_(limit) {
  context_->Start();
}

TMd5Stream::~TMd5Stream() = default;

void TMd5Stream::SetPosition(Int64 position) {
  if (position == size_) return;
  if (position != 0) throw EStreamError("An MD5 stream can only start again from 0");
  context_->Start();
  size_ = 0;
}

int TMd5Stream::Read(void*, int) {
  return 0;
}

int TMd5Stream::Write(const void* buffer, int count) {
  if (count <= 0) return 0;
  if (count > limit_ - size_) throw EStreamError("More bytes than expected");
  EVP_DigestUpdate(context_->digest.get(), buffer, size_t(count));
  size_ += count;
  return count;
}

std::string TMd5Stream::HexDigest() {
  std::uint8_t digest[16];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_->digest.get(), digest, &length);
  limit_ = size_;
  std::string hex;
  for (const std::uint8_t byte : digest) hex += ByteToHex(byte);
  return LowerCaseAscii(hex);
}

void DumpBufferHex(const WideString& name, const std::uint8_t* buffer, Int64 lastIndex) {
  if (!TraceEnabled) return;
  const std::string folder = win::PrivateTempFolder();
  if (folder.empty()) return;
  const WideString stamp = MakeFileNameSafeFlat(win::AnsiToWide(NowText(u"yyyy-mm-dd hh:nn:ss")));
  tWinFile64 file;
  file.FileName = win::WindowsPathOf(folder) + u"\\" + stamp + u" " + name;
  if (!file.CreateNew()) return;
  std::string text = "\r\n";
  for (Int64 i = 0; i <= lastIndex; ++i) {
    text += ByteToHex(buffer[i]);
    if (i % 32 == 15) text += "   ";
    if (i % 32 == 31 || i == lastIndex) text += "\r\n";
  }
  file.Write(text.data(), int(text.size()));
  file.Close();
}

}  // namespace base
