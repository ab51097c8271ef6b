// Owned descriptors and whole reads and writes over open, read, write and fsync.
#include "platform/win/FileDescriptor.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/win/Errors.h"

namespace platform::win {
namespace {

// Returns false in every case, so a caller can end with `call == 0 || FailFromErrno()`. It reads
// errno, so no other system call may come between the failing one and this.
bool FailFromErrno() {
  SetLastErrorFromErrno();
  return false;
}

}  // namespace

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  // Without this check a self-move would close the descriptor and then take its dead number back
  // from Release.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

int UniqueFd::Release() {
  // Leaves -1 behind, so the destructor closes nothing and the caller now owns the descriptor.
  return std::exchange(fd_, -1);
}

bool UniqueFd::Close() {
  // Not retried on EINTR: Linux has released the descriptor either way.
  return ::close(Release()) == 0 || FailFromErrno();
}

bool WriteAll(int fd, std::string_view bytes, size_t& written) {
  written = 0;
  while (written < bytes.size()) {
    // A write may take only part: of 10 bytes with 4 taken, the next call starts at byte 4 and
    // asks for 6.
    const ssize_t put = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (put < 0 && errno == EINTR) continue;
    // A return of 0 sets no errno, so one is supplied here for FailFromErrno to pass on. Empty
    // input never enters the loop and succeeds.
    if (put == 0) errno = ENOSPC;
    if (put <= 0) return FailFromErrno();
    written += size_t(put);
  }
  return true;
}

bool WriteAll(int fd, std::string_view bytes) {
  size_t written = 0;
  return WriteAll(fd, bytes, written);
}

bool ReadUpTo(int fd, char* buffer, size_t count, size_t& got) {
  got = 0;
  while (got < count) {
    const ssize_t chunk = ::read(fd, buffer + got, count - got);
    // The end of the file counts as success; the caller recognises it by `got` being below
    // `count`.
    if (chunk == 0) break;
    if (chunk < 0 && errno == EINTR) continue;
    if (chunk < 0) return FailFromErrno();
    got += size_t(chunk);
  }
  return true;
}

bool ReadAll(int fd, std::string& content) {
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got == 0) return true;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return FailFromErrno();
    // Appended chunk by chunk, so after a later failure `content` still holds what was read before
    // it.
    content.append(buffer, size_t(got));
  }
}

bool SyncFile(int fd) {
  return ::fsync(fd) == 0 || FailFromErrno();
}

Int64 SeekFile(int fd, Int64 offset, int origin) {
  static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  // Checked before `origin` is used as an index into kWhence.
  if (origin < 0 || origin > 2) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  const off_t position = ::lseek(fd, off_t(offset), kWhence[origin]);
  if (position < 0) FailFromErrno();
  return position < 0 ? -1 : Int64(position);
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.IsOpen()) {
    FailFromErrno();
    return std::nullopt;
  }
  std::string content;
  if (!ReadAll(fd.Get(), content)) return std::nullopt;
  return content;
}

std::optional<std::size_t> ReadWholeFileInto(const std::string& path,
                                             const std::function<char*(std::size_t)>& bufferFor) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (!fd.IsOpen() || ::fstat(fd.Get(), &info) != 0) {
    FailFromErrno();
    return std::nullopt;
  }
  // The size is fixed here: bytes added to the file after this look are not read.
  const auto size = std::size_t(info.st_size);
  char* buffer = bufferFor(size);
  // For an empty file a null buffer is fine, since the loop below never runs.
  if (!buffer && size > 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return std::nullopt;
  }
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::read(fd.Get(), buffer + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A file that shrank while it was read is no whole file either.
      SetLastErrorFromErrno(n < 0 ? errno : EIO);
      return std::nullopt;
    }
    done += std::size_t(n);
  }
  SetLastError(ERROR_SUCCESS);
  return size;
}

UniqueFd CreatePrivateFile(const std::string& path) {
  ::unlink(path.c_str());  // a leftover of a crash; O_EXCL below refuses anything still there
  // The mode is given at creation, so the file is never open to others, even before fchmod. The
  // umask can only remove bits: 0277 would leave 0400, which fchmod brings back to 0600.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.IsOpen()) {
    FailFromErrno();
  } else if (::fchmod(fd.Get(), 0600) != 0) {  // in case the umask took owner bits away
    FailFromErrno();
    return UniqueFd();
  }
  return fd;
}

UniqueFd OpenForAppending(const std::string& path) {
  // With O_APPEND the kernel moves to the end of the file before each write, so callers need no
  // seek.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.IsOpen()) FailFromErrno();
  return fd;
}

}  // namespace platform::win
