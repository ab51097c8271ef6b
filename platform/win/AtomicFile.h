// Files that several processes rewrite: a lock beside the file, replacement
// through a temporary file that keeps the old file's protection, and a cache of
// the parsed content that notices when another process replaced the file.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/win/Errors.h"
#include "platform/win/FileDescriptor.h"
#include "platform/win/Types.h"

namespace platform::win {

// Makes a rename or a new name in the folder of `path` durable.
bool SyncFolderOf(const std::string& path);

// Owner, group, mode and POSIX ACL of a file, to give a replacement the
// protection of the file it replaces.
class FileProtection {
 public:
  // The protection of an existing file; nullopt when it cannot be read.
  static std::optional<FileProtection> Of(const std::string& path);

  // Gives an open file this protection: owner and group as far as the process
  // may change them, then mode and ACL. False when mode or ACL could not be set.
  bool ApplyTo(int fd) const;

  uid_t Owner() const { return owner_; }
  gid_t Group() const { return group_; }
  mode_t Mode() const { return mode_; }

 private:
  uid_t owner_ = 0;
  gid_t group_ = 0;
  mode_t mode_ = 0;
  std::string extendedAcl_;  // text form; empty when the mode says it all
};

// An exclusive lock on the file "<path>.lock" (created 0600 when missing),
// held from Acquire until destruction. It excludes other processes and other
// threads of this process alike.
class FileLock {
 public:
  // Waits for the lock; sets the last error and returns nullopt when the lock
  // file cannot be opened.
  static std::optional<FileLock> Acquire(const std::string& path);

 private:
  explicit FileLock(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// A claim on "<path>.lock" (created 0600 when missing) that excludes every
// other claim of it, in this process or another, without waiting: an
// open-file-description lock, released when the object goes or its process
// dies, so a crashed holder never blocks the next one. Unrelated to FileLock.
class FileClaim {
 public:
  // Nullopt with last error 32 (sharing violation) while another claim holds
  // the file, or with the error of opening the lock file.
  static std::optional<FileClaim> TryAcquire(const std::string& path);

 private:
  explicit FileClaim(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// The next version of a file, written to "<path>.new" and put in place by
// Commit, so that the file is always either the old or the new one. The new
// file gets the protection of the file it replaces; a new file is 0600.
// Callers hold the FileLock of `path`, which keeps the temporary name theirs.
class ReplacementFile {
 public:
  static std::optional<ReplacementFile> Create(const std::string& path);
  ReplacementFile(ReplacementFile&& other) noexcept;
  ReplacementFile& operator=(ReplacementFile&&) = delete;
  ~ReplacementFile();

  bool Write(std::string_view bytes) { return WriteAll(fd_.Get(), bytes); }
  // Flushes the temporary file to disk, renames it over the file and makes
  // the rename durable. Sets the last error and returns false on failure.
  bool Commit();

  static std::string TemporaryPathFor(const std::string& path) { return path + ".new"; }

 private:
  ReplacementFile(std::string path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}
  std::string path_;
  UniqueFd fd_;
  bool committed_ = false;
};

// Removes "<path>.<number>.$$$", the temporary files that writers of the file
// held in memory leave when they die before renaming them. Only for a caller
// that holds the FileLock of `path`: a living writer makes, renames or removes
// its temporary file under that lock, so none of its files can be taken.
// Failures are ignored: a file left over is tried again at the next rewrite.
void RemoveTemporaryFilesOfDeadWriters(const std::string& path);

// Writes `bytes` over the part of an existing file that starts at `offset`, then
// flushes the file's data to disk. The part must lie wholly inside the file: the file
// never grows, is never created, and a link is never followed. The rest of the file is
// left byte for byte as it was. Not one step as a whole, but a write within the file's
// first 512 bytes is: a disk writes a sector whole, so a crash leaves the old or the
// new bytes there. False with the last error set: 2 missing, 38 (end of file) when the
// file is too short, or the error of opening, writing or flushing.
bool OverwriteInPlace(const std::string& path, Int64 offset, std::string_view bytes);

// Several parts of one file overwritten the same way, flushed once at the end; each part
// must lie wholly inside the file (nothing is written when one does not). The file's
// cached pages are dropped first, so the disk gets the pages written and no more.
struct InPlacePiece {
  Int64 offset;
  std::string_view bytes;
};
bool OverwriteInPlace(const std::string& path, std::span<const InPlacePiece> pieces);

// Read-modify-write of a whole file under its FileLock. `change` gets the
// current content (nullopt when the file does not exist) and may change it;
// when it returns ERROR_SUCCESS and the content differs, the file is replaced
// atomically, and the temporary files of its dead writers go. Returns the error of `change` or of
// the file operations, which is also left as the thread's last error.
using ContentChange = std::function<DWORD(std::optional<std::string>& content)>;
DWORD RewriteLocked(const std::string& path, const ContentChange& change);

// Identity of a file's current version; files that are only ever replaced
// (never changed in place) keep it until the next replacement.
struct FileVersion {
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};
};

// The parsed content of files that are replaced rather than changed in place,
// parsed again only when the file was replaced since. The file of each cached
// version stays open, so its inode number cannot be reused by a later version.
template <typename Parsed>
class ReplacedFileCache {
 public:
  // `parse` gets the content (nullopt for a missing file) and returns the
  // parsed form or null when the content is not readable; null results are
  // returned but not kept. `readError` receives the error of a failed read.
  using Parser = std::function<std::shared_ptr<const Parsed>(const std::optional<std::string>&)>;

  std::shared_ptr<const Parsed> Get(const std::string& path, const Parser& parse,
                                    DWORD* readError = nullptr);

 private:
  struct Entry {
    FileVersion version;
    UniqueFd keptOpen;
    std::shared_ptr<const Parsed> parsed;
  };
  static constexpr std::size_t kMaxEntries = 16;
  std::mutex lock_;
  std::map<std::string, Entry> entries_;
};

// The current version of a file, without opening it.
FileVersion CurrentVersionOf(const std::string& path);
// Opens a file and reads it whole, with the version that was read; the
// descriptor is returned open. `content` is nullopt for a missing file.
// Returns false with the last error set when the file cannot be read.
bool ReadVersioned(const std::string& path, std::optional<std::string>& content,
                   FileVersion& version, UniqueFd& file);
bool SameVersion(const FileVersion& a, const FileVersion& b);

template <typename Parsed>
std::shared_ptr<const Parsed> ReplacedFileCache<Parsed>::Get(const std::string& path,
                                                             const Parser& parse,
                                                             DWORD* readError) {
  std::lock_guard guard(lock_);
  if (readError) *readError = 0;
  const auto found = entries_.find(path);
  if (found != entries_.end() && SameVersion(found->second.version, CurrentVersionOf(path))) {
    return found->second.parsed;
  }
  std::optional<std::string> content;
  Entry entry;
  if (!ReadVersioned(path, content, entry.version, entry.keptOpen)) {
    if (readError) *readError = GetLastError();
    return nullptr;
  }
  entry.parsed = parse(content);
  if (!entry.parsed) return nullptr;
  if (entries_.size() >= kMaxEntries && found == entries_.end()) entries_.erase(entries_.begin());
  auto result = entry.parsed;
  entries_[path] = std::move(entry);
  return result;
}

}  // namespace platform::win
