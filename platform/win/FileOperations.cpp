// File and folder operations over rename, renameat2, link, unlink, mkdir, rmdir.
#include "platform/win/FileOperations.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <vector>

#include "platform/win/AtomicFile.h"
#include "platform/win/Errors.h"
#include "platform/win/FileAttributes.h"
#include "platform/win/FileCallFaults.h"
#include "platform/win/FileDescriptor.h"
#include "platform/win/FileHandles.h"
#include "platform/win/HostPath.h"
#include "platform/win/SideFolders.h"

namespace platform::win {
namespace {

// Returning false lets callers write "call succeeded || FailFromErrno(...)" and have the last
// error set only on failure.
bool FailFromErrno(int error, const std::string& hostPath) {
  SetLastErrorForHostPath(error, hostPath);
  return false;
}

// lstat describes a link itself, not its target. On an empty result errno still tells why, and
// callers read it.
std::optional<struct stat> LinkStatus(const std::string& hostPath) {
  struct stat info {};
  if (::lstat(hostPath.c_str(), &info) != 0) return std::nullopt;
  return info;
}

// Only the owner's write bit counts: 0444 is read-only, 0644 is not. Folders and links are not
// treated as read-only here.
bool IsReadOnlyFile(const struct stat& info) {
  return S_ISREG(info.st_mode) && !(info.st_mode & S_IWUSR);
}

// Inode numbers are unique only within one file system, so the device has to match too.
bool IsSameEntry(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// RENAME_NOREPLACE lets the kernel check for the target and rename in one step. The three errors
// tested below can mean that the kernel or file system lacks the flag; any other, such as EEXIST,
// is the answer itself.
int RenameWithoutReplace(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) return errno;
  return detail::RenameWithoutReplaceFallback(from, to);
}

int RenameReplacing(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// In place of an errno value: the step failed with the last error set already.
constexpr int kLastErrorSet = -1;

// Both return 0, an errno value or kLastErrorSet.
int FlushFile(int fd) {
  if (detail::FailsOnCue(FileCall::kFlush)) return kLastErrorSet;
  return ::fsync(fd) == 0 ? 0 : errno;
}
// Makes the entry at `hostPath` (new, renamed or removed) durable in its folder.
int SyncFolderOfEntry(const std::string& hostPath) {
  if (detail::FailsOnCue(FileCall::kFlush)) return kLastErrorSet;
  return SyncFolderOf(hostPath) ? 0 : kLastErrorSet;
}

// Both return 0 or an errno value.
int CopyByReadAndWrite(int from, int to) {
  std::vector<char> buffer(1 << 20);
  for (;;) {
    const ssize_t got = ::read(from, buffer.data(), buffer.size());
    if (got == 0) return 0;
    // A read interrupted by a signal before it got any data is repeated, not reported as a
    // failure.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (!WriteAll(to, std::string_view(buffer.data(), size_t(got)))) return errno;
  }
}

int CopyContent(int from, int to) {
  for (;;) {
    // Null offsets make the kernel use and advance both descriptors' own positions. If it refuses
    // after 3 MiB, the copy by hand therefore continues at 3 MiB. A result of 0 is the end of the
    // source.
    const ssize_t copied = ::copy_file_range(from, nullptr, to, nullptr, 1 << 20, 0);
    if (copied > 0) continue;
    if (copied == 0) return 0;
    // Where the kernel cannot copy between these files, go on from the
    // current offsets by hand.
    if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) {
      return CopyByReadAndWrite(from, to);
    }
    return errno;
  }
}

void CopyStoredAttributes(const std::string& from, int to) {
  char value[64];
  // With no stored attribute, or one longer than 64 bytes, lgetxattr returns a negative length and
  // nothing is set. The copy goes on in either case.
  const ssize_t length = ::lgetxattr(from.c_str(), kAttributesXattrName, value, sizeof value);
  if (length > 0) ::fsetxattr(to, kAttributesXattrName, value, size_t(length), 0);
}

// Copies a file to a fresh temporary name in the target's folder and flushes
// it to disk; returns that name, or none with errno set (to kLastErrorSet where the last
// error tells why).
std::optional<std::string> CopyToTemporary(const std::string& from, const struct stat& source,
                                           const std::string& target) {
  // The source was looked up as a regular file; O_NOFOLLOW makes the open fail if a link has taken
  // its name since.
  UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (in.Get() < 0) return std::nullopt;
  // The temporary name lies in the target's folder so that the final rename stays within one file
  // system. mkostemp overwrites the X characters in this string, which afterwards holds the real
  // name.
  std::string temporary = HostFolderOf(target) + "/.pendrelsync-move-XXXXXX";
  UniqueFd out(::mkostemp(temporary.data(), O_CLOEXEC));
  if (out.Get() < 0) return std::nullopt;
  // The times come from the status taken before the copy, since reading the source can change its
  // access time.
  const timespec times[2] = {source.st_atim, source.st_mtim};
  int error = CopyContent(in.Get(), out.Get());
  CopyStoredAttributes(from, out.Get());
  // mkostemp creates the file with mode 0600, so others cannot open the copy while it is being
  // filled. The mask drops the file type bits from st_mode.
  if (!error && ::fchmod(out.Get(), source.st_mode & 07777) != 0) error = errno;
  // Writing content changes the modification time, so the times are set after the copy and before
  // the flush.
  if (!error && ::futimens(out.Get(), times) != 0) error = errno;
  if (!error) error = FlushFile(out.Get());
  // Some file systems report a failed write only at close, so its result counts before the source
  // may be deleted.
  if (!error && !out.Close()) error = errno;
  if (!error) return temporary;
  ::unlink(temporary.c_str());
  // unlink may change errno, so the first error is put back for the caller. It can also be
  // kLastErrorSet, which MoveBetweenFileSystems passes on.
  errno = error;
  return std::nullopt;
}

int DeleteMovedSource(const std::string& from) {
  if (detail::FailsOnCue(FileCall::kDelete)) return kLastErrorSet;
  return ::unlink(from.c_str()) == 0 ? 0 : errno;
}

int MoveBetweenFileSystems(const std::string& from, const struct stat& source,
                           const std::string& to, bool replace) {
  // Folders, links and special files are not copied; the caller gets the same EXDEV that rename
  // gave.
  if (!S_ISREG(source.st_mode)) return EXDEV;
  const auto temporary = CopyToTemporary(from, source, to);
  if (!temporary) return errno;
  const int error =
      replace ? RenameReplacing(*temporary, to) : RenameWithoutReplace(*temporary, to);
  // The target's name was not taken, so only the temporary copy has to go; the source is still in
  // place.
  if (error) {
    ::unlink(temporary->c_str());
    return error;
  }
  // Only a copy whose name is on the disk lets the source go: a crash in between leaves the
  // file under one name or both, never under none. A source that cannot go is reported, and
  // so is a copy that cannot be made durable, with the source kept.
  if (const int unsynced = SyncFolderOfEntry(to)) return unsynced;
  return DeleteMovedSource(from);
}

// MOVEFILE_WRITE_THROUGH: the new name, and the old one's removal, are on the disk.
int MakeMoveDurable(const std::string& from, const std::string& to) {
  // The target's folder comes first, so the new name is on the disk before the old one's removal
  // is forced there. Moving /a/x to /a/y needs one sync, /a/x to /b/x needs two. Folders are
  // compared as text, so two spellings of one folder cost just an extra sync.
  if (const int error = SyncFolderOfEntry(to)) return error;
  return HostFolderOf(from) == HostFolderOf(to) ? 0 : SyncFolderOfEntry(from);
}

// Unlike LinkStatus this follows a final link, so a folder reached through a link compares equal
// to the folder itself.
std::optional<struct stat> FollowedStatus(const std::string& hostPath) {
  struct stat info {};
  if (::stat(hostPath.c_str(), &info) != 0) return std::nullopt;
  return info;
}

// Two names of one file (hard links): rename() leaves both in place.
bool IsOtherNameOfSameFile(const struct stat& source, const std::string& from,
                           const std::string& to) {
  // Sharing an inode is not enough, because source and target may be the very same entry. For /d/a
  // and /d/b as hard links the result is true; for /d/a moved onto itself it is false, and the
  // caller must not unlink it. If a folder's status cannot be read, the answer is false and the
  // source name stays.
  const auto target = LinkStatus(to);
  if (!target || !IsSameEntry(source, *target)) return false;
  const auto fromFolder = FollowedStatus(HostFolderOf(from));
  const auto toFolder = FollowedStatus(HostFolderOf(to));
  if (!fromFolder || !toFolder) return false;
  return !IsSameEntry(*fromFolder, *toFolder) || HostNameOf(from) != HostNameOf(to);
}

// Windows refuses to replace a folder, to put a folder in place of a file,
// and to replace a read-only file.
bool ReplacementAllowed(const struct stat& source, const std::string& target) {
  // A missing target, or one that is the source's own inode, has nothing to protect. The latter
  // allows a move onto itself or onto another hard link.
  const auto existing = LinkStatus(target);
  if (!existing || IsSameEntry(source, *existing)) return true;
  return !S_ISDIR(existing->st_mode) && !S_ISDIR(source.st_mode) && !IsReadOnlyFile(*existing);
}

}  // namespace

namespace detail {

int RenameWithoutReplaceFallback(const std::string& from, const std::string& to) {
  const auto source = LinkStatus(from);
  if (!source) return errno;
  // link() fails with EEXIST if the name is taken, so it checks and creates in one step. Folders
  // cannot be hard linked and go straight to the lookup and rename below.
  if (!S_ISDIR(source->st_mode)) {
    if (::link(from.c_str(), to.c_str()) == 0) {
      if (::unlink(from.c_str()) == 0) return 0;
      // If the old name cannot be removed, the new one is taken back so that the file keeps a
      // single name. errno is saved first because that second unlink may change it.
      const int error = errno;
      ::unlink(to.c_str());
      return error;
    }
    // These errors mean that no hard link can be made here, for example because the file system
    // has none or the file's link limit is reached. Any other error, including EEXIST, is final.
    if (errno != EPERM && errno != ENOTSUP && errno != EMLINK) return errno;
  }
  // LinkStatus does not follow links, so a link with a missing target also counts as a taken name.
  if (LinkStatus(to)) return EEXIST;
  return RenameReplacing(from, to);
}

}  // namespace detail

bool MoveFileExW(std::u16string_view existing, std::u16string_view target, DWORD flags) {
  if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) return FailWith(ERROR_NOT_SUPPORTED);
  if (detail::FailsOnCue(FileCall::kRename)) return false;
  const auto from = ToHostPathForChange(existing);
  if (!from) return false;
  const auto to = ToHostPathForChange(target);
  if (!to) return false;
  // The source is looked up before anything changes; the replacement checks, the hard link test
  // and the copy between file systems all use this status.
  const auto source = LinkStatus(from->path);
  if (!source) return FailFromErrno(errno, from->path);
  if (detail::OpenDeniesDelete(from->path)) return FailWith(ERROR_SHARING_VIOLATION);
  const bool replace = (flags & MOVEFILE_REPLACE_EXISTING) != 0;
  if (replace && !ReplacementAllowed(*source, to->path)) return FailWith(ERROR_ACCESS_DENIED);
  // This has to be decided before the rename. After an ordinary move the target holds the source's
  // inode under another name, and the test would wrongly see two hard links.
  const bool sameFile = replace && IsOtherNameOfSameFile(*source, from->path, to->path);
  int error =
      replace ? RenameReplacing(from->path, to->path) : RenameWithoutReplace(from->path, to->path);
  // rename() reports success for two hard links of one file but leaves both, so the old name is
  // removed here to complete the move.
  if (error == 0 && sameFile && ::unlink(from->path.c_str()) != 0) error = errno;
  // rename() cannot cross file systems. Without MOVEFILE_COPY_ALLOWED, EXDEV is reported and
  // nothing has been moved.
  if (error == EXDEV && (flags & MOVEFILE_COPY_ALLOWED)) {
    error = MoveBetweenFileSystems(from->path, *source, to->path, replace);
  }
  // A move by copy has already synced the target's folder, but the source's removal still needs
  // its own sync.
  if (error == 0 && (flags & MOVEFILE_WRITE_THROUGH)) error = MakeMoveDurable(from->path, to->path);
  if (error == 0) return true;
  if (error == kLastErrorSet) return false;
  // The source was there, so a missing entry is the target's folder.
  return FailWith(error == ENOENT ? ERROR_PATH_NOT_FOUND : ErrorFromErrno(error));
}

namespace {

// Unlike MoveFileExW, this does not look at read-only targets or at opens that deny deletion, and
// it does not copy between file systems: EXDEV is a plain failure.
bool PutOwnFile(std::u16string_view ownFile, std::u16string_view target, bool replace) {
  if (detail::FailsOnCue(FileCall::kRename)) return false;
  const auto from = ToHostPathForChange(ownFile);
  if (!from) return false;
  const auto to = ToHostPathForChange(target);
  if (!to) return false;
  const int error =
      replace ? RenameReplacing(from->path, to->path) : RenameWithoutReplace(from->path, to->path);
  if (error == 0) return true;
  if (!replace && error == EEXIST) return FailWith(ERROR_ALREADY_EXISTS);
  // With replacement on, these errors come from a folder in the way: EISDIR for a file put over a
  // folder, the other two for a folder put over one that is not empty.
  if (error == EISDIR || error == ENOTEMPTY || error == EEXIST)
    return FailWith(ERROR_ACCESS_DENIED);
  return FailFromErrno(error, to->path);
}

}  // namespace

bool ReplaceWithOwnFile(std::u16string_view ownFile, std::u16string_view target) {
  return PutOwnFile(ownFile, target, true);
}

bool PlaceOwnFile(std::u16string_view ownFile, std::u16string_view target) {
  return PutOwnFile(ownFile, target, false);
}

// Without MOVEFILE_REPLACE_EXISTING a taken target name makes the move fail.
bool MoveFileW(std::u16string_view existing, std::u16string_view target) {
  return MoveFileExW(existing, target, MOVEFILE_COPY_ALLOWED);
}

namespace {

// What FICLONE answers where the two files cannot share their blocks.
bool MeansNoSharedBlocks(int error) {
  return error == EOPNOTSUPP || error == ENOTSUP || error == EXDEV || error == EINVAL ||
         error == ENOTTY || error == ENOSYS;
}

bool CloneOrCopyFile(std::u16string_view existing, std::u16string_view target, bool copyAllowed) {
  if (detail::FailsOnCue(FileCall::kCreate)) return false;
  const auto from = ToHostPath(existing);
  if (!from) return false;
  const auto to = ToHostPathForChange(target);
  if (!to) return false;
  // A link is followed here, so the copy is of its target. The kind is then checked on the open
  // descriptor, so the check and the copy concern the same file.
  UniqueFd in(::open(from->path.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.Get() < 0) return FailFromErrno(errno, from->path);
  struct stat info {};
  if (::fstat(in.Get(), &info) != 0) return FailFromErrno(errno, from->path);
  if (!S_ISREG(info.st_mode)) return FailWith(ERROR_ACCESS_DENIED);
  // O_EXCL refuses an existing name, so the unlink after a failure removes a file this call
  // created. The mode is 0666 less the umask; the source's permissions are not carried over.
  UniqueFd out(::open(to->path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
  if (out.Get() < 0) return FailFromErrno(errno, to->path);
  int error = ::ioctl(out.Get(), FICLONE, in.Get()) == 0 ? 0 : errno;
  // This is kept separately because a fallback copy overwrites the error. With copying allowed,
  // any clone failure leads to a copy, and the copy's own result decides.
  const bool unshared = error != 0 && MeansNoSharedBlocks(error);
  if (error != 0 && copyAllowed) error = CopyContent(in.Get(), out.Get());
  if (!error && !out.Close()) error = errno;
  if (error == 0) return true;
  ::unlink(to->path.c_str());
  return FailWith(unshared && !copyAllowed ? ERROR_NOT_SUPPORTED : ErrorFromErrno(error));
}

}  // namespace

bool CloneFileW(std::u16string_view existing, std::u16string_view target) {
  return CloneOrCopyFile(existing, target, true);
}

// Where blocks cannot be shared this fails with ERROR_NOT_SUPPORTED and removes the empty target,
// whereas CloneFileW falls back to copying the content.
bool ReflinkFileW(std::u16string_view existing, std::u16string_view target) {
  return CloneOrCopyFile(existing, target, false);
}

bool FlushFolderOf(std::u16string_view path) {
  const auto host = ToHostPath(path);
  return host && SyncFolderOfEntry(host->path) == 0;
}

// 0 means that the path could not be converted or looked up. The count for a link is that of the
// link itself.
DWORD FileLinkCount(std::u16string_view path) {
  const auto host = ToHostPath(path);
  if (!host) return 0;
  const auto status = LinkStatus(host->path);
  return status ? DWORD(status->st_nlink) : 0;
}

// The new name comes first, the reverse of link(). EPERM, which link() gives for folders and for
// file systems without hard links, becomes ERROR_INVALID_FUNCTION.
bool CreateHardLinkW(std::u16string_view newName, std::u16string_view existing) {
  const auto to = ToHostPathForChange(newName);
  if (!to) return false;
  const auto from = ToHostPathForChange(existing);
  if (!from) return false;
  if (::link(from->path.c_str(), to->path.c_str()) == 0) return true;
  return errno == EPERM ? FailWith(ERROR_INVALID_FUNCTION) : FailFromErrno(errno, to->path);
}

bool DeleteFileW(std::u16string_view path) {
  if (detail::FailsOnCue(FileCall::kDelete)) return false;
  const auto host = ToHostPathForChange(path);
  if (!host) return false;
  const auto status = LinkStatus(host->path);
  if (!status) return FailFromErrno(errno, host->path);
  // Linux decides deletion by the folder's permissions, not the file's, so the refusal for
  // read-only files has to be made here, before unlinkat.
  if (S_ISDIR(status->st_mode) || IsReadOnlyFile(*status)) return FailWith(ERROR_ACCESS_DENIED);
  if (detail::OpenDeniesDelete(host->path)) return FailWith(ERROR_SHARING_VIOLATION);
  return ::unlinkat(host->AtFolder(), host->AtName(), 0) == 0 || FailFromErrno(errno, host->path);
}

bool CreateDirectoryW(std::u16string_view path) {
  const auto host = ToHostPathForChange(path);
  if (!host) return false;
  return ::mkdirat(host->AtFolder(), host->AtName(), 0777) == 0 || FailFromErrno(errno, host->path);
}

bool CreatePrivateDirectoryW(std::u16string_view path) {
  const auto host = ToHostPathForChange(path);
  if (!host) return false;
  // Mode 0700 at creation keeps group and others out from the first moment, since a umask can only
  // take bits away.
  if (::mkdirat(host->AtFolder(), host->AtName(), 0700) != 0) {
    return FailFromErrno(errno, host->path);
  }
  // A umask that takes the owner's bits away would leave a folder even its owner cannot use.
  const UniqueFd folder(
      ::openat(host->AtFolder(), host->AtName(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return (folder.Get() >= 0 && ::fchmod(folder.Get(), 0700) == 0) ||
         FailFromErrno(errno, host->path);
}

bool RemoveDirectoryW(std::u16string_view path) {
  const auto host = ToHostPathForChange(path);
  if (!host) return false;
  const auto status = LinkStatus(host->path);
  if (!status) return FailFromErrno(errno, host->path);
  // A link to a folder is removed as a link and its target stays. A link to a file, or one whose
  // target is missing, fails with ERROR_DIRECTORY.
  if (S_ISLNK(status->st_mode)) {
    struct stat target {};
    const bool toFolder = ::stat(host->path.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
    if (!toFolder) return FailWith(ERROR_DIRECTORY);
    return ::unlink(host->path.c_str()) == 0 || FailFromErrno(errno, host->path);
  }
  if (::rmdir(host->path.c_str()) == 0) return true;
  if (errno == ENOTDIR) return FailWith(ERROR_DIRECTORY);
  // POSIX lets rmdir report a folder that is not empty as either EEXIST or ENOTEMPTY; EEXIST is
  // translated here because it would otherwise read as a name already taken.
  if (errno == EEXIST) return FailWith(ERROR_DIR_NOT_EMPTY);
  return FailFromErrno(errno, host->path);
}

WideString GetCurrentDirectoryW() {
  std::vector<char> buffer(4096);
  // ERANGE means that the path does not fit, so the buffer doubles and the call is repeated. Any
  // other error sets the last error and returns an empty string.
  while (!::getcwd(buffer.data(), buffer.size())) {
    if (errno != ERANGE) {
      SetLastErrorFromErrno();
      return {};
    }
    buffer.resize(buffer.size() * 2);
  }
  return WindowsPathOf(buffer.data());
}

bool SetCurrentDirectoryW(std::u16string_view path) {
  const auto host = ToHostPath(path);
  if (!host) return false;
  if (::chdir(host->path.c_str()) == 0) return true;
  // ENOTDIR can mean the last entry or one on the way to it. If lstat finds the entry, as for
  // "file.txt", it is itself not a folder; for "file.txt/sub" the lookup fails too and the general
  // error is used.
  if (errno == ENOTDIR && LinkStatus(host->path)) return FailWith(ERROR_DIRECTORY);
  return FailFromErrno(errno, host->path);
}

// The path comes back exactly as it was given once its entry is known to exist; a link with a
// missing target counts. On failure longPath is left alone.
bool GetLongPathNameW(std::u16string_view path, WideString& longPath) {
  const auto host = ToHostPath(path);
  if (!host) return false;
  if (!LinkStatus(host->path)) return FailFromErrno(errno, host->path);
  longPath = WideString(path);
  return true;
}

}  // namespace platform::win
