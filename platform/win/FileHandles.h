// Open files as CreateFileW gives them: access and sharing modes, reading and
// writing with 64-bit positions, size, end of file and times by handle.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/win/FileTime.h"
#include "platform/win/SecurityModel.h"  // GENERIC_READ, GENERIC_WRITE
#include "platform/win/SharedRead.h"     // FileIdentity
#include "platform/win/Types.h"

namespace platform::win {

inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD FILE_SHARE_DELETE = 0x4;

inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;

inline constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000;
inline constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000;
// Ours, in a bit Windows leaves unused: a file the open makes is open to its owner only (0600
// less the umask) until its maker gives it other permissions.
inline constexpr DWORD FILE_FLAG_OWNER_ONLY = 0x00400000;

inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;

// An open file or folder; closed when it goes out of scope.
class FileHandle {
 public:
  FileHandle() = default;
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  bool IsValid() const { return fd_ >= 0; }

 private:
  friend class FileHandleAccess;
  int fd_ = -1;
  // An unnamed file below a side's base: its folder as CreateUnnamedFile reached it, where
  // NameUnnamedFile names it without a second walk.
  std::shared_ptr<const struct UnnamedFileFolder> unnamedFolder_;
};

// What one look at an open file tells of its times and size (as GetFileTimesAndSize gives
// them).
struct FileTimesAndSize {
  FILETIME creation{};
  FILETIME lastAccess{};
  FILETIME lastWrite{};
  FileTimeRemainders remainders;
  Int64 size = 0;
  // The read, write and execute bits of owner, group and others.
  DWORD permissions = 0;
};

// Opens or creates a file (CREATE_NEW, CREATE_ALWAYS, OPEN_EXISTING,
// OPEN_ALWAYS, TRUNCATE_EXISTING). Sharing works between the opens of this
// system (in this process or another) and is kept in advisory locks, which
// other programs do not see: an open whose access another open does not
// share, or that denies an access another open holds, fails with 32 and
// changes nothing (a file to be emptied is emptied only after the check).
// Without FILE_SHARE_DELETE, moving or deleting the file fails with 32
// while it is open.
// Access without GENERIC_READ cannot take part and shares everything.
// Folders open only with FILE_FLAG_BACKUP_SEMANTICS (asked for writing too, they
// open for reading, enough to set their times); otherwise 5. A missing file
// gives 2 (3 when its folder is missing too); CREATE_NEW on an existing
// name 80. CREATE_ALWAYS and OPEN_ALWAYS leave 183 as the last error when
// the file was there. A new file gets mode 0666 less the umask, or 0600 with
// FILE_FLAG_OWNER_ONLY; an existing file keeps its mode.
// `look`, when given, receives what the open saw of an existing file's times and size; it is
// left as it was for a file the open made.
FileHandle CreateFileW(std::u16string_view path, DWORD access, DWORD shareMode, DWORD disposition,
                       DWORD flags, FileTimesAndSize* look = nullptr);

// A new file without a name in `folder`, open for reading and writing: no other open can
// reach it, and it vanishes when its handle closes (or the process ends) unless
// NameUnnamedFile gave it a name first. It is open to its owner only (0600 less the umask)
// until given other permissions. Fails with
// 50 where the file system or the system cannot make or name such a file, with 3 when the
// folder is missing.
FileHandle CreateUnnamedFile(std::u16string_view folder);
// Gives an unnamed file its name `path`, never over an existing entry (183). The handle stays
// open and now reaches the named file. Below a side's base (SideFolders.h) a name in the
// file's own folder is made in that folder as CreateUnnamedFile reached it.
bool NameUnnamedFile(const FileHandle& handle, std::u16string_view path);

// Closes the handle; false with 6 when it was not open, or with what the
// host reports on closing (the handle is closed all the same).
bool CloseHandle(FileHandle& handle);
// Closes a handle soon, on a thread of its own, and returns at once: a copy of many small
// files need not wait for each one. Only for a handle whose closing has nothing to report:
// one opened for reading, or one written on a local disk. Until it is closed, an open, move
// or delete of this process that its sharing would refuse waits for it instead. Nothing to
// do for a handle that is not open.
void CloseHandleLater(FileHandle& handle);

// Reads up to `count` bytes at the position; fewer only at the end of the
// file (true) or on an error (false, with `done` holding what was read).
bool ReadFile(FileHandle& handle, void* buffer, DWORD count, DWORD& done);
// Writes all `count` bytes, or fails (112 when the disk is full) with `done`
// holding what was written.
bool WriteFile(FileHandle& handle, const void* buffer, DWORD count, DWORD& done);

// Copies up to `count` bytes from the source's position to the destination's
// position inside the kernel (shared blocks where the file system can), in one
// call, and moves both positions on. Fewer at the end of the source, and
// where the kernel stopped early: the caller goes on from there, and a call
// that copies nothing has met the end. Fails with 50 (not supported) where
// the kernel cannot copy between the two (other file systems, an old kernel,
// special files): read and write instead. A failure copies nothing.
bool CopyFileRange(FileHandle& source, FileHandle& destination, DWORD count, DWORD& done);

// Moves the position (FILE_BEGIN, FILE_CURRENT, FILE_END); a position
// before the start fails with 131 and leaves the position as it was.
// Positions beyond the end are allowed, as far as the file system's largest
// file (87 beyond).
bool SetFilePointerEx(FileHandle& handle, Int64 distance, Int64* newPosition, DWORD method);
bool GetFileSizeEx(FileHandle& handle, Int64& size);
// The open file's owner may write to it (its mode says so); false also when
// the status cannot be read.
bool OwnerMayWrite(FileHandle& handle);
// Gives the destination the read, write and execute permissions of the source for owner,
// group and others, whatever the umask (as "cp -p" does); files and folders alike (a folder
// opened with backup semantics). The set-user, set-group and sticky bits are not given.
// False with the error of reading the source's or setting the destination's mode.
bool GivePermissionsOf(FileHandle& source, FileHandle& destination);
// The same with the source's permissions as an earlier look at it found them.
bool SetPermissions(FileHandle& destination, DWORD permissions);
// Reads up to `count` bytes at `offset` without moving the position; fewer only at the end
// of the file (true) or on an error (false, with `done` holding what was read).
bool ReadFileAt(FileHandle& handle, void* buffer, DWORD count, Int64 offset, DWORD& done);
// Writes all `count` bytes at `offset` without moving the position, or fails.
bool WriteFileAt(FileHandle& handle, const void* buffer, DWORD count, Int64 offset);
// Lets the cache forget the file's clean blocks that hold [offset, offset + count). A file
// read or written whole sits in the cache in large blocks, and a small write into one
// dirties, and later writes back, the whole block; after this it dirties its own pages only.
void ForgetCachedBlocksAround(FileHandle& handle, Int64 offset, Int64 count);
// Cuts or extends (sparse) the file at `size`, the position left where it was.
bool SetFileSize(FileHandle& handle, Int64 size);
// Which file the handle holds.
bool GetFileIdentity(FileHandle& handle, FileIdentity& identity);
// Cuts or extends (sparse) the file at the current position.
bool SetEndOfFile(FileHandle& handle);
// Writes what the file holds through to the disk.
bool FlushFileBuffers(FileHandle& handle);

// The times of the open file; the creation time is the birth time where the
// file system keeps one, else the last-write time. `remainders` receives
// the nanoseconds the last-access and last-write FILETIMEs leave out.
bool GetFileTime(FileHandle& handle, FILETIME* creation, FILETIME* lastAccess, FILETIME* lastWrite,
                 FileTimeRemainders* remainders = nullptr);
// The same with the size (as GetFileSizeEx gives it) from one look at the file.
bool GetFileTimesAndSize(FileHandle& handle, FILETIME* creation, FILETIME* lastAccess,
                         FILETIME* lastWrite, Int64& size,
                         FileTimeRemainders* remainders = nullptr);
// Sets last-access and last-write times; null or zero times are left as they
// are, and the creation time is ignored (Linux keeps no settable one). With
// `remainders` read from another file, a time that is still the one they
// were read with is set to the nanosecond, as that file has it.
bool SetFileTime(FileHandle& handle, const FILETIME* creation, const FILETIME* lastAccess,
                 const FILETIME* lastWrite, const FileTimeRemainders* remainders = nullptr);

// Test seam (FileCallFaults.h has it for every kind of call): on this thread, after
// `successfulWrites` more WriteFile (or CopyFileRange) calls succeed, every further one fails
// with `error` until cleared.
void FailWritesAfter(int successfulWrites, DWORD error);
void ClearWriteFailure();
// The same for ReadFile (and CopyFileRange) calls on this thread.
void FailReadsAfter(int successfulReads, DWORD error);
void ClearReadFailure();

namespace detail {
// An open of this system holds the host file without FILE_SHARE_DELETE.
bool OpenDeniesDelete(const std::string& hostPath);
// Writes all `count` bytes at `offset`, or fails with the last error set.
bool WriteAllAt(int fd, const void* data, std::size_t count, Int64 offset);
// ForgetCachedBlocksAround for a descriptor.
void ForgetCachedBlocksAround(int fd, Int64 offset, Int64 count);
}  // namespace detail

}  // namespace platform::win
