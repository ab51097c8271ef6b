// A local file as a transfer's stream.
#include "transports/LocalFileStream.h"

#include <string>

#include "base/SystemUtils.h"
#include "transports/FTPErrors.h"

namespace transports {

namespace pw = platform::win;

// path_ is declared before file_ and so is set first; Fail needs it to name the file when the open
// fails.
TLocalFileStream::TLocalFileStream(const pw::WideString& path, DWORD access, DWORD share,
                                   DWORD disposition)
    : path_(path), file_(pw::CreateFileW(path, access, share, disposition, 0)) {
  if (!file_.IsValid()) Fail("Unable to open local file ");
}

TLocalFileStream::Int64 TLocalFileStream::Size() const {
  Int64 size = 0;
  pw::GetFileSizeEx(file_, size);
  return size;
}

void TLocalFileStream::Truncate() {
  if (!pw::SetFileSize(file_, 0)) Fail("Cannot empty ");
  // Brings the file pointer and position_ back to the start, so that the next write begins at 0
  // and not at the old offset.
  SetPosition(0);
}

void TLocalFileStream::SetPosition(Int64 position) {
  if (!pw::SetFilePointerEx(file_, position, &position_, pw::FILE_BEGIN)) Fail("Cannot seek in ");
}

int TLocalFileStream::Read(void* buffer, int count) {
  DWORD done = 0;
  // A short read is no failure: the caller gets the count actually read, 0 at the end of the file.
  if (!pw::ReadFile(file_, buffer, DWORD(count), done)) Fail("Cannot read ");
  position_ += done;
  return int(done);
}

int TLocalFileStream::Write(const void* buffer, int count) {
  DWORD done = 0;
  // A short write is a failure: if 300 of 1000 bytes are taken, this throws and position_ stays as
  // it was.
  if (!pw::WriteFile(file_, buffer, DWORD(count), done) || done != DWORD(count)) {
    Fail("Cannot write ");
  }
  position_ += done;
  return int(done);
}

void TLocalFileStream::Fail(std::string_view what) const {
  throw EKZFTPAccessDenied(std::string(what) + pw::WideToUtf8(path_) + ": " +
                           base::LastErrorText(true, 0));
}

}  // namespace transports
