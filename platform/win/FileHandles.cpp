// Open files over open, read, write, lseek and ftruncate; sharing modes kept
// in open-file-description locks on bytes far beyond any file's content.
#include "platform/win/FileHandles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/win/ClosingThread.h"
#include "platform/win/Errors.h"
#include "platform/win/FileCallFaults.h"
#include "platform/win/FileDescriptor.h"
#include "platform/win/FileInfo.h"
#include "platform/win/HostPath.h"
#include "platform/win/SideFolders.h"

namespace platform::win {

struct UnnamedFileFolder {
  std::string hostFolder;  // as ToHostPath names it
  HostPath linkFree;       // as the walk below the side's base reached it
};

class FileHandleAccess {
 public:
  static int Fd(const FileHandle& handle) { return handle.fd_; }
  static const UnnamedFileFolder* UnnamedFolder(const FileHandle& handle) {
    return handle.unnamedFolder_.get();
  }
  static void KeepUnnamedFolder(FileHandle& handle, UnnamedFileFolder folder) {
    handle.unnamedFolder_ = std::make_shared<const UnnamedFileFolder>(std::move(folder));
  }
  static int Release(FileHandle& handle) { return std::exchange(handle.fd_, -1); }
  static FileHandle Adopt(int fd) {
    FileHandle handle;
    handle.fd_ = fd;
    return handle;
  }
};

namespace {

int Fd(const FileHandle& handle) {
  return FileHandleAccess::Fd(handle);
}

// One lock byte per access kind an open holds, and one per access kind it
// denies to others. The bytes lie at the top of the offset range, where no
// file's content reaches, so the locks never touch reading or writing.
// Their order makes the marks and the conflicts of the usual opens (reading
// that shares writing or not, writing that shares reading or nothing) one run
// each: one call to mark, one to check.
constexpr off_t kLockBase = 0x7FFFFFFFFFFFFF00;
enum LockByte : off_t {
  kDeniesRead = 0,
  kHoldsWrite = 1,
  kDeniesWrite = 2,
  kHoldsRead = 3,
  kDeniesDelete = 4,
};

using LockBytes = unsigned;  // bit n stands for lock byte n

constexpr LockBytes Bit(LockByte byte) {
  return 1u << byte;
}

// Runs fcntl once per run of neighbouring bytes; false when a call fails
// (or, with F_OFD_GETLK, finds a lock of another open).
bool OnRuns(int fd, int command, short type, LockBytes bytes) {
  for (off_t first = 0; bytes >> first; ++first) {
    if (!((bytes >> first) & 1)) continue;
    off_t length = 1;
    while ((bytes >> (first + length)) & 1) ++length;
    struct flock lock {};
    lock.l_type = type;
    lock.l_whence = SEEK_SET;
    lock.l_start = kLockBase + first;
    lock.l_len = length;
    if (::fcntl(fd, command, &lock) != 0) return false;
    if (command == F_OFD_GETLK && lock.l_type != F_UNLCK) return false;
    first += length;
  }
  return true;
}

bool TakeShared(int fd, LockBytes bytes) {
  return OnRuns(fd, F_OFD_SETLK, F_RDLCK, bytes);
}

// Another open (not this one) holds one of the bytes. Handles of this process that wait to
// be closed are closed first when they may be the ones.
bool HeldByOthers(int fd, LockBytes bytes) {
  if (OnRuns(fd, F_OFD_GETLK, F_WRLCK, bytes)) return false;
  if (!detail::ClosesPending()) return true;
  detail::FinishPendingCloses();
  return !OnRuns(fd, F_OFD_GETLK, F_WRLCK, bytes);
}

// Marks what this open holds and denies, then checks the others' marks.
// Marking before checking means that of two opens racing, at least one sees
// the other.
bool ClaimSharing(int fd, DWORD access, DWORD shareMode) {
  const bool writes = (access & GENERIC_WRITE) != 0;
  const bool deniesRead = !(shareMode & FILE_SHARE_READ);
  const bool deniesWrite = !(shareMode & FILE_SHARE_WRITE);
  const bool deniesDelete = !(shareMode & FILE_SHARE_DELETE);
  LockBytes marks = Bit(kHoldsRead);
  if (writes) marks |= Bit(kHoldsWrite);
  if (deniesRead) marks |= Bit(kDeniesRead);
  if (deniesWrite) marks |= Bit(kDeniesWrite);
  if (deniesDelete) marks |= Bit(kDeniesDelete);
  // A file system without such locks cannot emulate sharing: it shares all.
  if (!TakeShared(fd, marks)) return true;
  LockBytes conflicts = Bit(kDeniesRead);
  if (writes) conflicts |= Bit(kDeniesWrite);
  if (deniesRead) conflicts |= Bit(kHoldsRead);
  if (deniesWrite) conflicts |= Bit(kHoldsWrite);
  return !HeldByOthers(fd, conflicts);
}

int OpenFlags(DWORD access, DWORD disposition) {
  int flags = O_CLOEXEC;
  flags |= (access & GENERIC_WRITE) ? O_RDWR : O_RDONLY;
  switch (disposition) {
    case CREATE_NEW:
      return flags | O_CREAT | O_EXCL;
    case CREATE_ALWAYS:
    case OPEN_ALWAYS:
      return flags | O_CREAT;
    default:
      return flags;
  }
}

bool ValidDisposition(DWORD disposition) {
  return disposition >= CREATE_NEW && disposition <= TRUNCATE_EXISTING;
}

FileHandle Failed(DWORD code) {
  SetLastError(code);
  return FileHandle();
}

DWORD OpenError(int error, DWORD disposition, const HostPath& host) {
  if (error == EEXIST && disposition == CREATE_NEW) return ERROR_FILE_EXISTS;
  if (error == EISDIR) return ERROR_ACCESS_DENIED;
  if (error == ELOOP && host.IsLinkFree()) return ERROR_STOPPED_ON_SYMLINK;
  return SetLastErrorForHostPath(error, host.path);
}

bool LookAt(int fd, struct statx& status) {
  return ::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &status) == 0;
}

// The creation time is the birth time where the file system keeps one, else the last write.
FileTimesAndSize TimesAndSizeOf(const struct statx& status) {
  FileTimesAndSize look;
  look.lastWrite = detail::FileTimeFromStatx(status.stx_mtime);
  look.lastAccess = detail::FileTimeFromStatx(status.stx_atime);
  look.remainders.lastAccess = detail::RemainderOfStatx(status.stx_atime);
  look.remainders.lastWrite = detail::RemainderOfStatx(status.stx_mtime);
  look.creation = (status.stx_mask & STATX_BTIME) ? detail::FileTimeFromStatx(status.stx_btime)
                                                  : look.lastWrite;
  look.size = S_ISREG(status.stx_mode) ? Int64(status.stx_size) : 0;
  look.permissions = status.stx_mode & 0777;
  return look;
}

struct HostOpen {
  int fd = -1;
  bool readable = true;
  bool existed = true;
  // This open made the file: an empty regular file nobody else has opened yet.
  bool created = false;
};

// Opens the host file; for writing only, without read access when the mode
// forbids reading. Non-blocking, so that a pipe's name never waits for a
// writer (it is refused after the open); regular files ignore the flag.
HostOpen OpenHost(const HostPath& host, DWORD access, DWORD disposition, DWORD flags) {
  // Below a side's base a link is an item of its own, never a way to another file.
  const int noFollow = host.IsLinkFree() ? O_NOFOLLOW : 0;
  const int openFlags = OpenFlags(access, disposition) | O_NONBLOCK | noFollow;
  const mode_t newMode = (flags & FILE_FLAG_OWNER_ONLY) ? 0600 : 0666;
  HostOpen result;
  if ((flags & FILE_FLAG_BACKUP_SEMANTICS) && disposition == OPEN_EXISTING) {
    // A folder opens with backup semantics even for writing, as its times are set through
    // the handle; Linux opens folders for reading only, which is enough for that.
    result.fd =
        ::openat(host.AtFolder(), host.AtName(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | noFollow);
    if (result.fd >= 0 || errno != ENOTDIR) return result;
  }
  if (openFlags & O_CREAT) {
    // A new file is made in one step; only an existing one is opened as it is.
    result.fd = ::openat(host.AtFolder(), host.AtName(), openFlags | O_EXCL, newMode);
    result.created = result.fd >= 0;
    result.existed = !result.created && errno == EEXIST;
    if (result.fd >= 0 || !result.existed || (openFlags & O_EXCL)) return result;
  }
  result.fd = ::openat(host.AtFolder(), host.AtName(), openFlags, newMode);
  if (result.fd >= 0 || errno != EACCES || (access & GENERIC_READ)) return result;
  result.fd = ::openat(host.AtFolder(), host.AtName(), (openFlags & ~O_RDWR) | O_WRONLY, newMode);
  result.readable = false;
  return result;
}

bool FailFromErrno() {
  SetLastErrorFromErrno();
  return false;
}

bool CheckOpen(const FileHandle& handle) {
  return handle.IsValid() || FailWith(ERROR_INVALID_HANDLE);
}

}  // namespace

namespace detail {

bool OpenDeniesDelete(const std::string& hostPath) {
  const int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat status {};
  const bool denied =
      ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && HeldByOthers(fd, Bit(kDeniesDelete));
  ::close(fd);
  return denied;
}

}  // namespace detail

FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

FileHandle::FileHandle(FileHandle&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), unnamedFolder_(std::move(other.unnamedFolder_)) {}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
    unnamedFolder_ = std::move(other.unnamedFolder_);
  }
  return *this;
}

FileHandle CreateFileW(std::u16string_view path, DWORD access, DWORD shareMode, DWORD disposition,
                       DWORD flags, FileTimesAndSize* look) {
  if (!ValidDisposition(disposition)) return Failed(ERROR_INVALID_PARAMETER);
  const bool changes = (access & GENERIC_WRITE) || disposition != OPEN_EXISTING;
  if (changes && detail::FailsOnCue(FileCall::kCreate)) return FileHandle();
  const auto host = changes ? ToHostPathForChange(path) : ToHostPath(path);
  if (!host) return FileHandle();
  const HostOpen opened = OpenHost(*host, access, disposition, flags);
  FileHandle handle = FileHandleAccess::Adopt(opened.fd);
  if (!handle.IsValid()) return Failed(OpenError(errno, disposition, *host));
  struct statx status {};
  if (!opened.created) {
    if (!LookAt(Fd(handle), status)) return Failed(ErrorFromErrno(errno));
    if (S_ISDIR(status.stx_mode)) {
      const bool allowed = flags & FILE_FLAG_BACKUP_SEMANTICS;
      return allowed ? std::move(handle) : Failed(ERROR_ACCESS_DENIED);
    }
    if (!S_ISREG(status.stx_mode)) return Failed(ERROR_ACCESS_DENIED);
  }
  if (opened.readable && !ClaimSharing(Fd(handle), access, shareMode)) {
    return Failed(ERROR_SHARING_VIOLATION);
  }
  if (look && !opened.created) *look = TimesAndSizeOf(status);
  const bool empty = disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING;
  if (empty && status.stx_size != 0 && ::ftruncate(Fd(handle), 0) != 0) {
    return Failed(ErrorFromErrno(errno));
  }
  const bool reportExisting = disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
  SetLastError(reportExisting && opened.existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

namespace {

// How an unnamed file gets its name: straight from its descriptor (which needs the right to
// look up any file), or through its entry in /proc. Learned at the first naming.
enum class NamingWay { kUnknown, kDescriptor, kProcEntry };
std::atomic<NamingWay> gNamingWay{NamingWay::kUnknown};

int LinkByDescriptor(int fd, const HostPath& host) {
  return ::linkat(fd, "", host.AtFolder(), host.AtName(), AT_EMPTY_PATH) == 0 ? 0 : errno;
}

int LinkByProcEntry(int fd, const HostPath& host) {
  const std::string entry = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, entry.c_str(), host.AtFolder(), host.AtName(), AT_SYMLINK_FOLLOW) == 0
             ? 0
             : errno;
}

int LinkUnnamed(int fd, const HostPath& hostPath) {
  switch (gNamingWay.load(std::memory_order_relaxed)) {
    case NamingWay::kDescriptor:
      return LinkByDescriptor(fd, hostPath);
    case NamingWay::kProcEntry:
      return LinkByProcEntry(fd, hostPath);
    case NamingWay::kUnknown:
      break;
  }
  int error = LinkByDescriptor(fd, hostPath);
  if (error == 0) gNamingWay = NamingWay::kDescriptor;
  // Without the right to look up any file the kernel answers as if the descriptor had no file.
  if (error != ENOENT && error != EPERM) return error;
  error = LinkByProcEntry(fd, hostPath);
  if (error == 0) gNamingWay = NamingWay::kProcEntry;
  return error;
}

// An unnamed file that could never get a name would lose what was written to it: /proc can
// always name one, whatever the process may look up.
bool UnnamedFilesCanBeNamed() {
  static const bool canBeNamed = ::access("/proc/self/fd", X_OK) == 0;
  return canBeNamed;
}

FileHandle UnnamedFileIn(int fd, std::u16string_view folder, HostPath linkFree) {
  FileHandle handle = FileHandleAccess::Adopt(fd);
  if (!linkFree.IsLinkFree()) return handle;
  if (auto host = ToHostPath(folder))
    FileHandleAccess::KeepUnnamedFolder(handle, {std::move(host->path), std::move(linkFree)});
  return handle;
}

// Where an unnamed file gets the name `path`: in its own folder as the file's creation reached
// it, or wherever a walk of its own leads.
std::optional<HostPath> NameInUnnamedFolder(const FileHandle& handle, std::u16string_view path) {
  const UnnamedFileFolder* kept = FileHandleAccess::UnnamedFolder(handle);
  if (!kept) return ToHostPathForChange(path);
  auto host = ToHostPath(path);
  if (!host || HostFolderOf(host->path) != kept->hostFolder) return ToHostPathForChange(path);
  HostPath named = kept->linkFree;
  named.nameInHeldFolder = HostNameOf(host->path);
  named.path += '/' + named.nameInHeldFolder;
  return named;
}

}  // namespace

FileHandle CreateUnnamedFile(std::u16string_view folder) {
  if (!UnnamedFilesCanBeNamed()) return Failed(ERROR_NOT_SUPPORTED);
  if (detail::FailsOnCue(FileCall::kCreate)) return FileHandle();
  auto host = ToHostFolderForChange(folder);
  if (!host) return FileHandle();
  const int fd = ::openat(host->AtFolder(), host->AtName(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return UnnamedFileIn(fd, folder, std::move(*host));
  switch (errno) {
    case EOPNOTSUPP:
    case EISDIR:  // a kernel that does not know the flag took the folder for a file to open
    case EINVAL:
      return Failed(ERROR_NOT_SUPPORTED);
    case ENOENT:
    case ENOTDIR:
      return Failed(ERROR_PATH_NOT_FOUND);
    default:
      return Failed(ErrorFromErrno(errno));
  }
}

bool NameUnnamedFile(const FileHandle& handle, std::u16string_view path) {
  if (!CheckOpen(handle) || detail::FailsOnCue(FileCall::kRename)) return false;
  const auto host = NameInUnnamedFolder(handle, path);
  if (!host) return false;
  const int error = LinkUnnamed(Fd(handle), *host);
  if (error == 0) return true;
  if (error == EEXIST) return FailWith(ERROR_ALREADY_EXISTS);
  SetLastErrorForHostPath(error, host->path);
  return false;
}

bool CloseHandle(FileHandle& handle) {
  if (!CheckOpen(handle)) return false;
  return ::close(FileHandleAccess::Release(handle)) == 0 || FailFromErrno();
}

void CloseHandleLater(FileHandle& handle) {
  if (handle.IsValid()) detail::CloseOnClosingThread(FileHandleAccess::Release(handle));
}

bool ReadFile(FileHandle& handle, void* buffer, DWORD count, DWORD& done) {
  done = 0;
  if (!CheckOpen(handle) || detail::FailsOnCue(FileCall::kRead)) return false;
  size_t got = 0;
  const bool ok = ReadUpTo(Fd(handle), static_cast<char*>(buffer), count, got);
  done = DWORD(got);
  return ok;
}

void FailWritesAfter(int successfulWrites, DWORD error) {
  FailCallsAfter(FileCall::kWrite, successfulWrites, error);
}

void ClearWriteFailure() {
  ClearCallFailure(FileCall::kWrite);
}

void FailReadsAfter(int successfulReads, DWORD error) {
  FailCallsAfter(FileCall::kRead, successfulReads, error);
}

void ClearReadFailure() {
  ClearCallFailure(FileCall::kRead);
}

bool WriteFile(FileHandle& handle, const void* buffer, DWORD count, DWORD& done) {
  done = 0;
  if (!CheckOpen(handle) || detail::FailsOnCue(FileCall::kWrite)) return false;
  size_t written = 0;
  const bool ok =
      WriteAll(Fd(handle), std::string_view(static_cast<const char*>(buffer), count), written);
  done = DWORD(written);
  return ok;
}

bool CopyFileRange(FileHandle& source, FileHandle& destination, DWORD count, DWORD& done) {
  done = 0;
  if (!CheckOpen(source) || !CheckOpen(destination)) return false;
  if (detail::FailsOnCue(FileCall::kRead) || detail::FailsOnCue(FileCall::kWrite)) return false;
  for (;;) {
    const ssize_t put = ::copy_file_range(Fd(source), nullptr, Fd(destination), nullptr, count, 0);
    if (put >= 0) {
      done = DWORD(put);
      return true;
    }
    if (errno == EINTR) continue;
    const bool unsupported = errno == EXDEV || errno == ENOSYS || errno == EINVAL ||
                             errno == EOPNOTSUPP || errno == EBADF;
    return FailWith(unsupported ? ERROR_NOT_SUPPORTED : ErrorFromErrno(errno));
  }
}

bool SetFilePointerEx(FileHandle& handle, Int64 distance, Int64* newPosition, DWORD method) {
  if (!CheckOpen(handle)) return false;
  Int64 origin = 0;
  if (method == FILE_CURRENT) {
    origin = ::lseek(Fd(handle), 0, SEEK_CUR);
  } else if (method == FILE_END) {
    Int64 size = 0;
    if (!GetFileSizeEx(handle, size)) return false;
    origin = size;
  } else if (method != FILE_BEGIN) {
    return FailWith(ERROR_INVALID_PARAMETER);
  }
  if (origin < 0) return FailFromErrno();
  Int64 target = 0;
  if (__builtin_add_overflow(origin, distance, &target)) return FailWith(ERROR_INVALID_PARAMETER);
  if (target < 0) return FailWith(ERROR_NEGATIVE_SEEK);
  const off_t reached = ::lseek(Fd(handle), off_t(target), SEEK_SET);
  if (reached < 0) return FailFromErrno();
  if (newPosition) *newPosition = reached;
  return true;
}

bool GetFileSizeEx(FileHandle& handle, Int64& size) {
  if (!CheckOpen(handle)) return false;
  struct stat status {};
  if (::fstat(Fd(handle), &status) != 0) return FailFromErrno();
  size = S_ISREG(status.st_mode) ? Int64(status.st_size) : 0;
  return true;
}

bool OwnerMayWrite(FileHandle& handle) {
  struct stat status {};
  return CheckOpen(handle) && ::fstat(Fd(handle), &status) == 0 && (status.st_mode & S_IWUSR);
}

bool GivePermissionsOf(FileHandle& source, FileHandle& destination) {
  if (!CheckOpen(source) || !CheckOpen(destination)) return false;
  struct stat status {};
  if (::fstat(Fd(source), &status) != 0) return FailFromErrno();
  return SetPermissions(destination, status.st_mode);
}

bool SetPermissions(FileHandle& destination, DWORD permissions) {
  if (!CheckOpen(destination)) return false;
  return ::fchmod(Fd(destination), permissions & 0777) == 0 || FailFromErrno();
}

bool ReadFileAt(FileHandle& handle, void* buffer, DWORD count, Int64 offset, DWORD& done) {
  done = 0;
  if (!CheckOpen(handle)) return false;
  char* into = static_cast<char*>(buffer);
  while (done < count) {
    const ssize_t got = ::pread(Fd(handle), into + done, count - done, off_t(offset + done));
    if (got == 0) break;
    if (got > 0) {
      done += DWORD(got);
    } else if (errno != EINTR) {
      return FailFromErrno();
    }
  }
  return true;
}

bool WriteFileAt(FileHandle& handle, const void* buffer, DWORD count, Int64 offset) {
  return CheckOpen(handle) && detail::WriteAllAt(Fd(handle), buffer, count, offset);
}

namespace detail {

bool WriteAllAt(int fd, const void* data, std::size_t count, Int64 offset) {
  const char* from = static_cast<const char*>(data);
  for (std::size_t done = 0; done < count;) {
    const ssize_t put = ::pwrite(fd, from + done, count - done, off_t(offset + Int64(done)));
    if (put > 0) {
      done += std::size_t(put);
    } else if (put == 0) {
      return FailWith(ERROR_DISK_FULL);
    } else if (errno != EINTR) {
      return FailFromErrno();
    }
  }
  return true;
}

void ForgetCachedBlocksAround(int fd, Int64 offset, Int64 count) {
  // The largest block the cache holds a file's pages in; blocks lie on multiples of their size,
  // so a range widened to this size's multiples holds every block the bytes lie in whole.
  constexpr Int64 kLargestCacheBlock = Int64(2) << 20;
  const Int64 first = offset / kLargestCacheBlock * kLargestCacheBlock;
  const Int64 end =
      (offset + count + kLargestCacheBlock - 1) / kLargestCacheBlock * kLargestCacheBlock;
  (void)::posix_fadvise(fd, off_t(first), off_t(end - first), POSIX_FADV_DONTNEED);
}

}  // namespace detail

void ForgetCachedBlocksAround(FileHandle& handle, Int64 offset, Int64 count) {
  if (CheckOpen(handle)) detail::ForgetCachedBlocksAround(Fd(handle), offset, count);
}

bool SetFileSize(FileHandle& handle, Int64 size) {
  if (!CheckOpen(handle)) return false;
  return ::ftruncate(Fd(handle), off_t(size)) == 0 || FailFromErrno();
}

bool GetFileIdentity(FileHandle& handle, FileIdentity& identity) {
  if (!CheckOpen(handle)) return false;
  struct stat status {};
  if (::fstat(Fd(handle), &status) != 0) return FailFromErrno();
  identity = FileIdentity{std::uint64_t(status.st_dev), std::uint64_t(status.st_ino)};
  return true;
}

bool SetEndOfFile(FileHandle& handle) {
  if (!CheckOpen(handle)) return false;
  const off_t position = ::lseek(Fd(handle), 0, SEEK_CUR);
  if (position < 0 || ::ftruncate(Fd(handle), position) != 0) return FailFromErrno();
  return true;
}

bool FlushFileBuffers(FileHandle& handle) {
  if (!CheckOpen(handle) || detail::FailsOnCue(FileCall::kFlush)) return false;
  return ::fsync(Fd(handle)) == 0 || FailFromErrno();
}

bool GetFileTime(FileHandle& handle, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite,
                 FileTimeRemainders* remainders) {
  Int64 size = 0;
  return GetFileTimesAndSize(handle, creation, lastAccess, lastWrite, size, remainders);
}

bool GetFileTimesAndSize(FileHandle& handle, FILETIME* creation, FILETIME* lastAccess,
                         FILETIME* lastWrite, Int64& size, FileTimeRemainders* remainders) {
  if (!CheckOpen(handle)) return false;
  struct statx status {};
  if (!LookAt(Fd(handle), status)) return FailFromErrno();
  const FileTimesAndSize look = TimesAndSizeOf(status);
  size = look.size;
  if (lastWrite) *lastWrite = look.lastWrite;
  if (lastAccess) *lastAccess = look.lastAccess;
  if (remainders) *remainders = look.remainders;
  if (creation) *creation = look.creation;
  return true;
}

bool SetFileTime(FileHandle& handle, const FILETIME* /*creation*/, const FILETIME* lastAccess,
                 const FILETIME* lastWrite, const FileTimeRemainders* remainders) {
  if (!CheckOpen(handle) || detail::FailsOnCue(FileCall::kSetTime)) return false;
  const auto wanted = detail::TimesToSet(lastAccess, lastWrite, remainders);
  return ::futimens(Fd(handle), wanted.times) == 0 || FailFromErrno();
}

}  // namespace platform::win
