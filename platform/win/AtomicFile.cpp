// Locked, atomic rewriting of shared files and the cache of their parsed form.
#include "platform/win/AtomicFile.h"

#include <acl/libacl.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/acl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <utility>

#include "platform/win/FileHandles.h"

namespace platform::win {
namespace {

struct AclDeleter {
  void operator()(void* acl) const { acl_free(acl); }
};
using AclPtr = std::unique_ptr<std::remove_pointer_t<acl_t>, AclDeleter>;

// "a.ini" gives ".", "/a.ini" gives "/", and "/etc/a.ini" gives "/etc".
std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A link is followed to the file it names, so that rewriting keeps the link.
std::string FollowLinks(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  char resolved[PATH_MAX];
  return ::realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

FileVersion VersionFromStat(const struct stat& info) {
  return FileVersion{true, info.st_dev, info.st_ino, info.st_size, info.st_mtim, info.st_ctim};
}

struct FolderCloser {
  void operator()(DIR* folder) const { ::closedir(folder); }
};

// "<fileName>.<digits>.$$$"
bool IsTemporaryNameOf(std::string_view name, std::string_view fileName) {
  constexpr std::string_view kEnd = ".$$$";
  // The length test asks for at least one digit and keeps the index below in range. For "a.ini",
  // the name "a.ini.12.$$$" has 12 characters, more than 5 + 1 + 4, and leaves "12" as its number;
  // "a.ini..$$$" has just 10 and is refused.
  if (name.size() <= fileName.size() + 1 + kEnd.size() || !name.starts_with(fileName) ||
      name[fileName.size()] != '.' || !name.ends_with(kEnd)) {
    return false;
  }
  const auto number =
      name.substr(fileName.size() + 1, name.size() - fileName.size() - 1 - kEnd.size());
  return std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

// A rename is a change to the folder, so it lasts through a crash only once the folder itself is
// synced.
bool SyncFolderOf(const std::string& path) {
  UniqueFd folder(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.IsOpen() || ::fsync(folder.Get()) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  return true;
}

std::optional<FileProtection> FileProtection::Of(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    SetLastErrorFromErrno();
    return std::nullopt;
  }
  FileProtection protection;
  protection.owner_ = info.st_uid;
  protection.group_ = info.st_gid;
  protection.mode_ = info.st_mode & 07777;
  const AclPtr acl(acl_get_file(path.c_str(), ACL_TYPE_ACCESS));
  // Zero means that the mode bits say all there is in the ACL, so text is kept only for an ACL
  // with more entries. A file system without ACLs leaves it empty.
  if (acl && acl_equiv_mode(acl.get(), nullptr) != 0) {
    if (char* text = acl_to_text(acl.get(), nullptr)) {
      protection.extendedAcl_ = text;
      acl_free(text);
    }
  }
  return protection;
}

bool FileProtection::ApplyTo(int fd) const {
  struct stat info {};
  // The owner is set before the mode, since a change of owner can clear the set-id bits.
  if (::fstat(fd, &info) == 0 && (info.st_uid != owner_ || info.st_gid != group_)) {
    // Only a privileged process may give a file away; the group may still be ours to set.
    if (::fchown(fd, owner_, group_) != 0) (void)::fchown(fd, uid_t(-1), group_);
  }
  // The group's rights belonged to the old group: where the file could not keep
  // it, they must not pass to whatever group the writer has.
  const bool groupKept = ::fstat(fd, &info) == 0 && info.st_gid == group_;
  // Without the old group, 0664 becomes 0604.
  const mode_t mode = groupKept ? mode_ : mode_ & ~mode_t(S_IRWXG);
  if (::fchmod(fd, mode) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  // The ACL goes on last, because fchmod would change its mask. It is left out when the group was
  // not kept, as it grants rights to that group too.
  if (extendedAcl_.empty() || !groupKept) return true;
  const AclPtr acl(acl_from_text(extendedAcl_.c_str()));
  if (!acl || acl_set_fd(fd, acl.get()) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  return true;
}

std::optional<FileLock> FileLock::Acquire(const std::string& path) {
  // The lock sits on a file of its own: a rewrite puts a new file under the path, and a lock on
  // the old one would no longer hold off anybody.
  const std::string lockPath = path + ".lock";
  UniqueFd fd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.IsOpen()) {
    SetLastErrorFromErrno();
    return std::nullopt;
  }
  // Waits as long as another holder has the lock; a signal only restarts the wait.
  while (::flock(fd.Get(), LOCK_EX) != 0) {
    if (errno != EINTR) {
      SetLastErrorFromErrno();
      return std::nullopt;
    }
  }
  // The lock lasts as long as the descriptor that moves into the result.
  return FileLock(std::move(fd));
}

std::optional<FileClaim> FileClaim::TryAcquire(const std::string& path) {
  const std::string lockPath = path + ".lock";
  UniqueFd fd(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.IsOpen()) {
    SetLastErrorFromErrno();
    return std::nullopt;
  }
  // Zero start and length cover the whole file, and open-file-description locks require a zero
  // process id.
  struct flock claim {};
  claim.l_type = F_WRLCK;
  claim.l_whence = SEEK_SET;
  // Does not wait. The lock belongs to the open file and not to the process, so a second claim
  // within the same process fails too.
  if (::fcntl(fd.Get(), F_OFD_SETLK, &claim) != 0) {
    SetLastError(errno == EAGAIN || errno == EACCES ? ERROR_SHARING_VIOLATION
                                                    : ErrorFromErrno(errno));
    return std::nullopt;
  }
  return FileClaim(std::move(fd));
}

// The source is marked committed so that its destructor does not delete the temporary file that
// now belongs to the new object.
ReplacementFile::ReplacementFile(ReplacementFile&& other) noexcept
    : path_(std::exchange(other.path_, {})),
      fd_(std::move(other.fd_)),
      committed_(std::exchange(other.committed_, true)) {}

std::optional<ReplacementFile> ReplacementFile::Create(const std::string& path) {
  UniqueFd fd = CreatePrivateFile(TemporaryPathFor(path));
  if (!fd.IsOpen()) return std::nullopt;
  // Keeping the old protection is best effort; failing leaves the safe 0600.
  if (const auto protection = FileProtection::Of(path)) protection->ApplyTo(fd.Get());
  return ReplacementFile(path, std::move(fd));
}

ReplacementFile::~ReplacementFile() {
  // Also cleans up after a Commit that failed before or at the rename.
  if (!committed_) ::unlink(TemporaryPathFor(path_).c_str());
}

bool ReplacementFile::Commit() {
  const std::string temporary = TemporaryPathFor(path_);
  // The data must be on disk before the rename; otherwise a crash could leave the final name on an
  // incomplete file.
  if (!SyncFile(fd_.Get()) || !fd_.Close()) return false;
  if (::rename(temporary.c_str(), path_.c_str()) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  // Set before the folder is synced, because the temporary name is gone after the rename. False
  // from the next line thus means that the new content is in place but may not outlast a crash.
  committed_ = true;
  return SyncFolderOf(path_);
}

// Call it with the file's lock held, as RewriteLocked does: the names alone do not tell a dead
// writer's file from one still being written.
void RemoveTemporaryFilesOfDeadWriters(const std::string& path) {
  const std::string folder = FolderOf(path);
  // Without a slash, rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
  const std::string_view fileName = std::string_view(path).substr(path.rfind('/') + 1);
  if (fileName.empty()) return;
  const std::unique_ptr<DIR, FolderCloser> listing(::opendir(folder.c_str()));
  if (!listing) return;
  // The descriptor belongs to the listing and is closed with it.
  const int folderFd = ::dirfd(listing.get());
  while (const dirent* entry = ::readdir(listing.get())) {
    if (IsTemporaryNameOf(entry->d_name, fileName)) (void)::unlinkat(folderFd, entry->d_name, 0);
  }
}

bool OverwriteInPlace(const std::string& path, Int64 offset, std::string_view bytes) {
  const InPlacePiece piece{offset, bytes};
  return OverwriteInPlace(path, std::span(&piece, 1));
}

// Changes bytes within the present size and never makes the file longer. Unlike a ReplacementFile
// this is not atomic: a failure between two writes leaves the earlier pieces changed.
bool OverwriteInPlace(const std::string& path, std::span<const InPlacePiece> pieces) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat info {};
  if (!fd.IsOpen() || ::fstat(fd.Get(), &info) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  const auto inside = [&info](const InPlacePiece& piece) {
    // Subtracting avoids the overflow that offset + size could have. In a file of 100 bytes, 10
    // bytes at offset 90 fit and 11 do not.
    return piece.offset >= 0 && Int64(info.st_size) - piece.offset >= Int64(piece.bytes.size());
  };
  // All pieces are checked before the first write, so one that does not fit leaves the file as it
  // was.
  if (!S_ISREG(info.st_mode) || !std::all_of(pieces.begin(), pieces.end(), inside)) {
    SetLastError(ERROR_HANDLE_EOF);
    return false;
  }
  for (const InPlacePiece& piece : pieces) {
    detail::ForgetCachedBlocksAround(fd.Get(), piece.offset, Int64(piece.bytes.size()));
  }
  for (const InPlacePiece& piece : pieces) {
    if (!detail::WriteAllAt(fd.Get(), piece.bytes.data(), piece.bytes.size(), piece.offset)) {
      return false;
    }
  }
  if (::fdatasync(fd.Get()) != 0 || !fd.Close()) {
    SetLastErrorFromErrno();
    return false;
  }
  SetLastError(ERROR_SUCCESS);
  return true;
}

DWORD RewriteLocked(const std::string& path, const ContentChange& change) {
  // Resolved first, so that the lock, the temporary file and the rename all concern the real file,
  // whichever link was used.
  const std::string target = FollowLinks(path);
  // Declared before the replacement and so released after it: no other writer gets in between the
  // reading and the rename.
  const auto lock = FileLock::Acquire(target);
  if (!lock) return GetLastError();
  std::optional<std::string> content = ReadWholeFile(target);
  // A missing file is no error; `change` then gets an empty optional and may fill it to create the
  // file.
  if (!content && GetLastError() != ERROR_FILE_NOT_FOUND) return GetLastError();
  const std::optional<std::string> original = content;
  // Any code but zero gives up the rewrite before anything is written.
  if (const DWORD code = change(content)) {
    SetLastError(code);
    return code;
  }
  // Unchanged content is not written, which keeps the file's version and the caches built on it.
  // Emptying the optional does not delete the file, while an empty string for a missing file does
  // create one.
  if (!content || content == original) return ERROR_SUCCESS;
  RemoveTemporaryFilesOfDeadWriters(target);
  auto replacement = ReplacementFile::Create(target);
  if (!replacement || !replacement->Write(*content) || !replacement->Commit()) {
    return GetLastError();
  }
  SetLastError(ERROR_SUCCESS);
  return ERROR_SUCCESS;
}

FileVersion CurrentVersionOf(const std::string& path) {
  struct stat info {};
  // Any failure counts as a missing file, not just ENOENT.
  if (::stat(path.c_str(), &info) != 0) return FileVersion{};
  return VersionFromStat(info);
}

// True with empty content means that the file does not exist; false means that it could not be
// read.
bool ReadVersioned(const std::string& path, std::optional<std::string>& content,
                   FileVersion& version, UniqueFd& file) {
  content.reset();
  version = FileVersion{};
  // Left open for the caller: while it is, the inode number cannot go to another file and make a
  // new file look like this version.
  file = UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.IsOpen()) {
    const int error = errno;
    SetLastErrorFromErrno(error);
    return error == ENOENT;
  }
  struct stat info {};
  if (::fstat(file.Get(), &info) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  // Taken from the open file and before reading, so a rename meanwhile cannot mix two files, and a
  // later write makes the version differ and the content be read again.
  version = VersionFromStat(info);
  content.emplace();
  return ReadAll(file.Get(), *content);
}

bool SameVersion(const FileVersion& a, const FileVersion& b) {
  if (a.exists != b.exists) return false;
  // Two missing files are the same version, whatever the other fields hold.
  if (!a.exists) return true;
  // The change time also tells of a write after which the modification time was set back.
  return a.device == b.device && a.inode == b.inode && a.size == b.size &&
         SameTime(a.modified, b.modified) && SameTime(a.changed, b.changed);
}

}  // namespace platform::win
