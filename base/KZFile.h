// The file classes the copier and the file helpers work on: an abstract file
// with its stat objects (attributes, times, security), and the handle-based
// implementation with long paths and 64-bit positions.
//
// No operation throws: each returns whether it worked and leaves the Windows
// error number in LastError. An object belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "base/FileSecurity.h"
#include "platform/win/FileHandles.h"
#include "platform/win/FileTime.h"
#include "platform/win/Types.h"

namespace base {

using platform::win::FILETIME;
using platform::win::Int64;

// The root of the stat objects.
class tKZFileStat {
 public:
  virtual ~tKZFileStat() = default;
};

class tWinFile64Stat : public tKZFileStat {
 public:
  static constexpr std::int32_t kUnknownAttributes = 0xFFFF;

  FILETIME CreationTime;
  FILETIME LastAccessTime;
  FILETIME LastWriteTime;
  // The nanoseconds the access and write times leave out, when read from an
  // open file: a copy's times then match its source's to the nanosecond.
  platform::win::FileTimeRemainders TimeRemainders;
  // Windows attribute bits; kUnknownAttributes when they are not known.
  std::int32_t Attributes = 0;
  // Empty unless read with the stat.
  KZFileSecurityObject Security;
};

class tKZFile {
 public:
  virtual ~tKZFile() = default;

  // The last Windows error number, 0 for none.
  Int64 LastError = 0;
  // The path the object works on; set before opening.
  WideString FileName;
  // The position as the object keeps it.
  Int64 FilePos = 0;

  // New stats with the given stat's times and attributes (never its
  // security): plus read-only, or less read-only, hidden and system.
  virtual std::unique_ptr<tKZFileStat> ReadOnlyStat(const tKZFileStat& stat) = 0;
  virtual std::unique_ptr<tKZFileStat> WritableStat(const tKZFileStat& stat) = 0;
  // Unknown attributes count as protected and as read-only.
  virtual bool IsProtected(const tKZFileStat& stat) = 0;
  virtual bool IsReadOnly(const tKZFileStat& stat) = 0;
  // Times and attributes of the file (from the handle when open, else by a
  // lookup of the name, whose error goes to LastError), with its security
  // when asked. A missing file gives zero times and attributes 0.
  virtual std::unique_ptr<tKZFileStat> GetStat(bool withSecurity) = 0;
  // Open files only: false on a closed one without touching LastError.
  virtual bool ReadTimes(tKZFileStat& stat) = 0;
  virtual bool WriteTimes(const tKZFileStat& stat) = 0;
  // Sets the file's settable attributes by name.
  virtual bool SetAttributes(const tKZFileStat& stat) = 0;

  // Open: the size, with the position moved to the start. Closed: the size
  // by name, -1 for a missing path, -2 for a folder.
  virtual Int64 Size() = 0;
  // The position asked from the system; negative on failure.
  virtual Int64 Position() = 0;
  // Reading; others may read, and write unless denyWriters.
  virtual bool OpenRead(bool denyWriters) = 0;
  // Creates or empties the file for reading and writing; nobody else may open it.
  virtual bool CreateNew() = 0;
  // Creates the file only where no file of that name is (80 otherwise).
  virtual bool CreateExclusive() { return false; }
  // An existing file for reading and writing; nobody else may open it.
  virtual bool OpenReadWrite() = 0;
  // True when nothing was open; afterwards the object is closed in every case.
  virtual bool Close() = 0;
  virtual bool Delete() = 0;
  virtual bool IsOpen() = 0;
  // Renames or moves, never onto an existing name; FileName follows.
  virtual bool Rename(const WideString& newPath) = 0;
  virtual bool RenameTo(const WideString& newPath) = 0;
  // The count read or written; -1 on failure. A count below the one asked
  // for leaves LastError at 0 at the end of the file, else the error.
  virtual int Read(void* buffer, int count) = 0;
  virtual int Write(const void* buffer, int count) = 0;
  // Absolute position; on failure FilePos is -1.
  virtual bool Seek(Int64 position) = 0;
  virtual bool CanTruncate() { return false; }
  // Cuts the file at the current position.
  virtual bool Truncate() { return false; }

  // Big-endian fields, written and read one byte at a time.
  bool WriteLongBE(std::uint32_t value);
  bool WriteWordBE(std::uint16_t value);
  bool ReadLongBE(std::uint32_t& value);
  bool ReadWordBE(std::uint16_t& value);
};

// The handle-based part. The files it makes are copies in the making: open to their owner
// only until their maker gives them their source's permissions.
class tDelphiFile : public tKZFile {
 public:
  platform::win::FileHandle Handle;

  Int64 Size() override;
  Int64 Position() override;
  bool OpenRead(bool denyWriters) override;
  bool CreateNew() override;
  bool CreateExclusive() override;
  bool OpenReadWrite() override;
  bool Close() override;
  // Closes without waiting, where closing has nothing to report (CloseHandleLater).
  void CloseSoon();
  bool Delete() override;
  bool IsOpen() override;
  bool Rename(const WideString& newPath) override;
  bool RenameTo(const WideString& newPath) override;
  int Read(void* buffer, int count) override;
  int Write(const void* buffer, int count) override;
  bool Seek(Int64 position) override;
  bool CanTruncate() override { return true; }
  bool Truncate() override;

  // Copies up to `count` bytes from this file's position to the destination's
  // inside the kernel, in one call, moving both on: the count copied (fewer
  // at the end of this file, or where the kernel stopped early; none at the
  // end), or -1 with LastError, 50 when the kernel cannot copy between the
  // two (read and write instead).
  int CopyTo(tDelphiFile& destination, int count);
  // Gives the open destination this open file's read, write and execute permissions (as
  // its open saw them, else as they are now); false with the destination's LastError.
  bool GivePermissionsTo(tDelphiFile& destination);

  // Bytes this thread has written through file objects (writes and kernel
  // range copies): what a copy really wrote, for measuring it.
  static Int64 BytesWrittenOnThisThread();

  // A new file without a name in the folder, for reading and writing: nobody else can open
  // it, and it is gone when closed unless NameUnnamed named it (50 where the folder's file
  // system makes no such files). FileName is left as it is.
  bool CreateUnnamedIn(const WideString& folder);
  // Names the open unnamed file, never over an existing name (183); FileName follows.
  bool NameUnnamed(const WideString& path);

  // Opens the file or folder for reading (and writing), sharing read and
  // delete; folders open too.
  bool OpenWithBackupSemantics(bool readWrite);

 protected:
  bool Open(platform::win::DWORD access, platform::win::DWORD share,
            platform::win::DWORD disposition, platform::win::DWORD flags);
  bool Failed(Int64 code);

  // The times and size seen when a read-only open found the file; the first look after the
  // open takes them instead of asking again.
  std::optional<platform::win::FileTimesAndSize> LookAtOpen_;
  // The permissions that open saw, kept after that first look.
  std::optional<platform::win::DWORD> PermissionsAtOpen_;
};

class tWinFile64 : public tDelphiFile {
 public:
  std::unique_ptr<tKZFileStat> ReadOnlyStat(const tKZFileStat& stat) override;
  std::unique_ptr<tKZFileStat> WritableStat(const tKZFileStat& stat) override;
  bool IsProtected(const tKZFileStat& stat) override;
  bool IsReadOnly(const tKZFileStat& stat) override;
  std::unique_ptr<tKZFileStat> GetStat(bool withSecurity) override;
  bool ReadTimes(tKZFileStat& stat) override;
  bool WriteTimes(const tKZFileStat& stat) override;
  bool SetAttributes(const tKZFileStat& stat) override;

  // ReadTimes and Size (without moving the position) from one look at the open file;
  // false with LastError, or on a closed file without touching it.
  bool ReadTimesAndSize(tKZFileStat& stat, Int64& size);
  bool SetWritableAttributes(const tKZFileStat& stat);
  // Writes the parts of the stat's security it holds, less owner, group or
  // the access lists unless asked for.
  bool SetSecurity(const tKZFileStat& stat, bool withOwner, bool withGroup, bool withAcls);
};

std::unique_ptr<tKZFile> NewWinFile64();

inline bool IsInvalidHandle(const platform::win::FileHandle& handle) {
  return !handle.IsValid();
}

}  // namespace base
