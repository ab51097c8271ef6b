// The local files of the transports' transfers.
#include "transports/TransferFileStream.h"

#include "base/SystemUtils.h"
#include "platform/win/Text.h"
#include "transports/FTPErrors.h"

namespace transports {

namespace pw = platform::win;
using pw::DWORD;
using pw::Int64;

// path_ is declared before file_ and so is already set when Fail names the file.
TFileStream::TFileStream(const pw::WideString& path, DWORD access, DWORD share, DWORD disposition)
    : path_(path), file_(pw::CreateFileW(path, access, share, disposition, 0)) {
  if (!file_.IsValid()) Fail("Cannot open ");
}

Int64 TFileStream::Size() const {
  Int64 size = 0;
  pw::GetFileSizeEx(file_, size);
  return size;
}

void TFileStream::Truncate() {
  if (!pw::SetFileSize(file_, 0)) Fail("Cannot empty ");
  // Without this the next write would start at the old offset.
  SetPosition(0);
}

void TFileStream::SetPosition(Int64 position) {
  if (!pw::SetFilePointerEx(file_, position, &position_, pw::FILE_BEGIN)) Fail("Cannot seek in ");
}

// May return fewer bytes than asked for; position_ advances by what was really read.
int TFileStream::Read(void* buffer, int count) {
  DWORD done = 0;
  if (!pw::ReadFile(file_, buffer, DWORD(count), done)) Fail("Cannot read ");
  position_ += done;
  return int(done);
}

int TFileStream::Write(const void* buffer, int count) {
  DWORD done = 0;
  // A short write is a failure too: 10 bytes written of 100 raises, and position_ stays where it
  // was.
  if (!pw::WriteFile(file_, buffer, DWORD(count), done) || done != DWORD(count)) {
    Fail("Cannot write ");
  }
  position_ += done;
  return int(done);
}

// The caller's text ends in a blank because the path follows it directly.
void TFileStream::Fail(std::string_view what) const {
  throw EKZFTPAccessDenied(std::string(what) + pw::WideToUtf8(path_) + ": " +
                           base::LastErrorText(true, 0));
}

}  // namespace transports
