// The local side's streams: reads of a file by name, and new files written under a partial
// name beside their final one, which Commit renames over it once their bytes are on the disk
// (through the local destination the copier writes its copies with).
// Opens go through the file layer, which walks a side's folders without following a link.
#include <algorithm>
#include <memory>

#include "base/FolderTraverse.h"
#include "base/KZFile.h"
#include "base/LocalDestination.h"
#include "platform/win/Errors.h"
#include "platform/win/FileHandles.h"
#include "platform/win/FileOperations.h"
#include "platform/win/Text.h"

namespace base {

namespace win = platform::win;

namespace {

// The largest range handed to the kernel at once.
constexpr int kRangeChunk = 8 * 1048576;
constexpr int kBlockSize = 1048576;

// Never returns, so callers need no return after it. A code of 0 is raised as ERROR_IO_DEVICE:
// whoever catches the exception never finds a code that reads as success.
[[noreturn]] void RaiseFileError(std::u16string_view what, const WideString& path, DWORD code) {
  if (code == 0) code = win::ERROR_IO_DEVICE;
  throw win::Exception(
      WideString(what) + u" " + path + u": " + win::AnsiToWide(win::SystemErrorText(code)), code);
}

// The stream keeps its own position apart from the file's: SetPosition only records it, and Read
// seeks when the two differ. Size is taken once at opening and does not follow later growth.
class tLocalReadStream final : public TStream {
 public:
  // Throws unless the file is open and its size known, so the other methods need not check for an
  // open file.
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
    // Reads in sequence need no seek. With 10 bytes, SetPosition(4) and a Read of 16 seek to 4 and
    // return 6; the next Read finds both positions at 10 and returns 0.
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

// An output ends once, as committed_ or discarded_. Errors after construction go through Fail,
// which discards before it throws, except a failed folder flush, where the file already has its
// final name.
class tLocalOutput final : public tSideOutput {
 public:
  // The request is copied, but LastWriteTime is a pointer: the time it points to must live until
  // Commit.
  explicit tLocalOutput(const TWriteRequest& request)
      : request_(request), destination_(request.Path) {
    if (destination_.CreateUnderFreeName(request.Path + WideString(kPartialSuffix))) return;
    const auto error = DWORD(file().LastError);
    // Both codes mean that the names tried were taken. They are raised as one code, with the final
    // path instead of the last partial name.
    if (error == win::ERROR_FILE_EXISTS || error == win::ERROR_ALREADY_EXISTS)
      RaiseFileError(u"No free partial name beside", request.Path, win::ERROR_FILE_EXISTS);
    RaiseFileError(u"Cannot create", file().FileName, error);
  }
  ~tLocalOutput() override { Discard(); }

  Int64 Size() const override { return size_; }
  Int64 Position() const override { return position_; }
  void SetPosition(Int64 position) override { position_ = position; }
  // Reads and writes share one position: reading back what was just written needs a SetPosition
  // first.
  int Read(void* buffer, int count) override {
    SeekTo(position_);
    const int read = file().Read(buffer, count);
    if (read < 0) Fail(u"Cannot read");
    position_ += read;
    return read;
  }
  int Write(const void* buffer, int count) override {
    SeekTo(position_);
    // A short write is a failure: 60 of 100 bytes written discards the whole output.
    if (file().Write(buffer, count) != count) Fail(u"Cannot write");
    Advance(count);
    return count;
  }

  // Copies the rest of the source from its position inside the kernel: false when the kernel
  // cannot copy between the two, before anything was copied.
  bool CopyRestOf(tWinFile64& source) {
    SeekTo(position_);
    for (bool first = true;; first = false) {
      const int copied = source.CopyTo(file(), kRangeChunk);
      // Only the first range may answer false, while the output is still empty of copied bytes and
      // the caller can start over another way. Later the same error throws. Taken in full ranges,
      // 20 MiB goes as 8, 8 and 4, and the 0 after them ends the loop.
      if (copied < 0 && first && source.LastError == win::ERROR_NOT_SUPPORTED) return false;
      // The error lies with the source, which made the call, so it is passed on; Fail by itself
      // would look at the output's.
      if (copied < 0) Fail(u"Cannot copy into", DWORD(source.LastError));
      if (copied == 0) return true;
      Advance(copied);
    }
  }
  // Keeps a pointer: the source must stay open until Commit has run.
  void TakePermissionsOf(tWinFile64& source) { permissionsFrom_ = &source; }

  void Commit() override {
    // A second Commit also stops here, since the first closed the file; committed_ then keeps Fail
    // from discarding the finished file.
    if (!file().IsOpen()) Fail(u"Cannot commit a discarded file", win::ERROR_INVALID_HANDLE);
    if (!win::FlushFileBuffers(file().Handle)) Fail(u"Cannot write through");
    // Permissions and time are set through the handle, so before the destination's commit closes
    // it, and the final name never shows a file without them. A source given to TakePermissionsOf
    // wins over the request's permissions.
    if (permissionsFrom_ != nullptr) {
      if (!permissionsFrom_->GivePermissionsTo(file())) Fail(u"Cannot set the permissions of");
    } else if (request_.Permissions && !win::SetPermissions(file().Handle, *request_.Permissions)) {
      Fail(u"Cannot set the permissions of");
    }
    if (request_.LastWriteTime != nullptr &&
        !win::SetFileTime(file().Handle, nullptr, nullptr, request_.LastWriteTime)) {
      Fail(u"Cannot set the time of");
    }
    // Flush stays false because the bytes were written through above. Without OnNameTaken, a taken
    // name fails the commit when ReplaceExisting is false.
    TLocalCommit how;
    how.ReplaceExisting = request_.ReplaceExisting;
    how.FlushFolder = true;
    switch (destination_.Commit(how)) {
      case TCommitStep::kDone:
        committed_ = true;
        return;
      case TCommitStep::kClose:
        Fail(u"Cannot close");
      // The file already has its final name here: committed_ is set first and Fail is passed by,
      // so the new file stays although the caller gets an exception.
      case TCommitStep::kFolderFlush:
        committed_ = true;
        RaiseFileError(u"Cannot write through the folder of", request_.Path,
                       DWORD(file().LastError));
      default:
        Fail(u"Cannot give its name to");
    }
  }

  // Runs again from the destructor after Fail or a commit; the flags make that second call do
  // nothing.
  void Discard() noexcept override {
    if (committed_ || discarded_) return;
    discarded_ = true;
    destination_.Discard();
  }

 private:
  tWinFile64& file() { return destination_.File(); }
  void SeekTo(Int64 position) {
    if (file().FilePos != position && !file().Seek(position)) Fail(u"Cannot seek in");
  }
  void Advance(Int64 count) {
    position_ += count;
    // Writing inside the file leaves the size alone: 3 bytes at position 4 of 19 move the position
    // to 7 and the size stays 19.
    size_ = std::max(size_, position_);
  }
  // Discards the output and raises with the file layer's error (or `code`).
  [[noreturn]] void Fail(std::u16string_view what, DWORD code = 0) {
    // Code and path are read before Discard, which closes the file and may change both.
    if (code == 0) code = file().LastError != 0 ? DWORD(file().LastError) : win::GetLastError();
    const WideString path = file().FileName;
    Discard();
    RaiseFileError(what, path, code);
  }

  TWriteRequest request_;
  tLocalDestination destination_;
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
  // The reader is declared first so that it outlives the output, which may hold a pointer to its
  // file. A source that cannot be opened throws before a partial file is made.
  tLocalReadStream reader(source);
  tLocalOutput output(destination);
  // Returning here destroys the uncommitted output, which removes its partial file.
  if (!output.CopyRestOf(reader.File())) return NotSupported(u"Copying inside the kernel");
  if (!destination.Permissions) output.TakePermissionsOf(reader.File());
  output.Commit();
  return true;
}

}  // namespace base
