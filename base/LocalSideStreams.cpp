// The local side's streams: reads of a file by name, and new files written under a partial
// name beside their final one, which Commit renames over it once their bytes are on the disk.
// Opens go through the file layer, which walks a side's folders without following a link.
#include <algorithm>
#include <memory>

#include "base/FolderTraverse.h"
#include "base/KZFile.h"
#include "base/WideFiles.h"
#include "platform/win/Errors.h"
#include "platform/win/FileHandles.h"
#include "platform/win/FileOperations.h"
#include "platform/win/Text.h"

namespace base {

namespace win = platform::win;

namespace {

// The partial name ends in ".$$$", which the listing knows as the copier's own: a file cut off
// by a crash is never taken for one of the user's. A name that is taken (a leftover, or the
// user's own) is never emptied: the next one gets another "$".
constexpr std::u16string_view kPartialSuffix = u".$$$";
constexpr int kPartialNameAttempts = 16;
// The largest range handed to the kernel at once.
constexpr int kRangeChunk = 8 * 1048576;
constexpr int kBlockSize = 1048576;

[[noreturn]] void RaiseFileError(std::u16string_view what, const WideString& path, DWORD code) {
  if (code == 0) code = win::ERROR_IO_DEVICE;
  throw win::Exception(
      WideString(what) + u" " + path + u": " + win::AnsiToWide(win::SystemErrorText(code)), code);
}

class tLocalReadStream final : public TStream {
 public:
  explicit tLocalReadStream(const WideString& path) {
    file_.FileName = path;
    if (!file_.OpenRead(false)) RaiseFileError(u"Cannot open", path, DWORD(file_.LastError));
    size_ = file_.Size();
    if (size_ < 0) RaiseFileError(u"Cannot read", path, DWORD(file_.LastError));
  }

  Int64 Size() const override { return size_; }
  Int64 Position() const override { return position_; }
  void SetPosition(Int64 position) override { position_ = position; }
  int Read(void* buffer, int count) override {
    if (file_.FilePos != position_ && !file_.Seek(position_))
      RaiseFileError(u"Cannot read", file_.FileName, DWORD(file_.LastError));
    const int read = file_.Read(buffer, count);
    if (read < 0) RaiseFileError(u"Cannot read", file_.FileName, DWORD(file_.LastError));
    position_ += read;
    return read;
  }
  int Write(const void*, int) override {
    RaiseFileError(u"Cannot write to a file opened for reading:", file_.FileName,
                   win::ERROR_ACCESS_DENIED);
  }

  tWinFile64& File() { return file_; }

 private:
  tWinFile64 file_;
  Int64 size_ = 0;
  Int64 position_ = 0;
};

class tLocalOutput final : public tSideOutput {
 public:
  explicit tLocalOutput(const TWriteRequest& request) : request_(request) {
    WideString name = request.Path + WideString(kPartialSuffix);
    for (int attempt = 0; attempt < kPartialNameAttempts; ++attempt, name += u'$') {
      file_.FileName = name;
      if (file_.CreateExclusive()) return;
      const auto error = DWORD(file_.LastError);
      if (error != win::ERROR_FILE_EXISTS && error != win::ERROR_ALREADY_EXISTS)
        RaiseFileError(u"Cannot create", name, error);
    }
    RaiseFileError(u"No free partial name beside", request.Path, win::ERROR_FILE_EXISTS);
  }
  ~tLocalOutput() override { Discard(); }

  Int64 Size() const override { return size_; }
  Int64 Position() const override { return position_; }
  void SetPosition(Int64 position) override { position_ = position; }
  int Read(void* buffer, int count) override {
    SeekTo(position_);
    const int read = file_.Read(buffer, count);
    if (read < 0) Fail(u"Cannot read");
    position_ += read;
    return read;
  }
  int Write(const void* buffer, int count) override {
    SeekTo(position_);
    if (file_.Write(buffer, count) != count) Fail(u"Cannot write");
    Advance(count);
    return count;
  }

  // Copies the rest of the source from its position inside the kernel: false when the kernel
  // cannot copy between the two, before anything was copied.
  bool CopyRestOf(tWinFile64& source) {
    SeekTo(position_);
    for (bool first = true;; first = false) {
      const int copied = source.CopyTo(file_, kRangeChunk);
      if (copied < 0 && first && source.LastError == win::ERROR_NOT_SUPPORTED) return false;
      if (copied < 0) Fail(u"Cannot copy into", DWORD(source.LastError));
      if (copied == 0) return true;
      Advance(copied);
    }
  }
  void TakePermissionsOf(tWinFile64& source) { permissionsFrom_ = &source; }

  void Commit() override {
    if (!file_.IsOpen()) Fail(u"Cannot commit a discarded file", win::ERROR_INVALID_HANDLE);
    if (!win::FlushFileBuffers(file_.Handle)) Fail(u"Cannot write through");
    if (permissionsFrom_ != nullptr) {
      if (!permissionsFrom_->GivePermissionsTo(file_)) Fail(u"Cannot set the permissions of");
    } else if (request_.Permissions && !win::SetPermissions(file_.Handle, *request_.Permissions)) {
      Fail(u"Cannot set the permissions of");
    }
    if (request_.LastWriteTime != nullptr &&
        !win::SetFileTime(file_.Handle, nullptr, nullptr, request_.LastWriteTime)) {
      Fail(u"Cannot set the time of");
    }
    if (!file_.Close()) Fail(u"Cannot close");
    const bool placed = request_.ReplaceExisting
                            ? win::ReplaceWithOwnFile(file_.FileName, request_.Path)
                            : win::PlaceOwnFile(file_.FileName, request_.Path);
    if (!placed) Fail(u"Cannot give its name to");
    committed_ = true;
    if (!win::FlushFolderOf(request_.Path))
      RaiseFileError(u"Cannot write through the folder of", request_.Path, win::GetLastError());
  }

  void Discard() noexcept override {
    if (committed_ || discarded_) return;
    discarded_ = true;
    file_.Close();
    WideDeleteFile(file_.FileName);
  }

 private:
  void SeekTo(Int64 position) {
    if (file_.FilePos != position && !file_.Seek(position)) Fail(u"Cannot seek in");
  }
  void Advance(Int64 count) {
    position_ += count;
    size_ = std::max(size_, position_);
  }
  // Discards the output and raises with the file layer's error (or `code`).
  [[noreturn]] void Fail(std::u16string_view what, DWORD code = 0) {
    if (code == 0) code = file_.LastError != 0 ? DWORD(file_.LastError) : win::GetLastError();
    const WideString path = file_.FileName;
    Discard();
    RaiseFileError(what, path, code);
  }

  TWriteRequest request_;
  tWinFile64 file_;
  tWinFile64* permissionsFrom_ = nullptr;
  Int64 size_ = 0;
  Int64 position_ = 0;
  bool committed_ = false;
  bool discarded_ = false;
};

}  // namespace

std::unique_ptr<TStream> tKZWindowsFolderTraverse::OpenRead(const WideString& path) {
  return std::make_unique<tLocalReadStream>(path);
}

std::unique_ptr<tSideOutput> tKZWindowsFolderTraverse::OpenWrite(const TWriteRequest& request) {
  return std::make_unique<tLocalOutput>(request);
}

bool tKZWindowsFolderTraverse::CopyWithin(const WideString& source,
                                          const TWriteRequest& destination) {
  tLocalReadStream reader(source);
  tLocalOutput output(destination);
  if (!output.CopyRestOf(reader.File())) return NotSupported(u"Copying inside the kernel");
  if (!destination.Permissions) output.TakePermissionsOf(reader.File());
  output.Commit();
  return true;
}

}  // namespace base
