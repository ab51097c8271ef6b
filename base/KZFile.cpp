// The file classes over the platform's file handles and the wide file helpers.
#include "base/KZFile.h"

#include <utility>

#include "base/SystemUtils.h"
#include "base/WideFiles.h"
#include "base/WidePathParts.h"
#include "platform/win/Errors.h"
#include "platform/win/FileAttributes.h"

namespace base {
namespace {

namespace win = platform::win;

constexpr DWORD kProtectingAttributes = faReadOnly | faHidden | faSysFile;
constexpr DWORD kOwnerPart = 1, kGroupPart = 2, kDaclPart = 4, kSaclPart = 8;

const tWinFile64Stat* AsWinStat(const tKZFileStat& stat) {
  return dynamic_cast<const tWinFile64Stat*>(&stat);
}

std::unique_ptr<tKZFileStat> StatWithAttributes(const tKZFileStat& stat, std::int32_t add,
                                                std::int32_t remove) {
  auto result = std::make_unique<tWinFile64Stat>();
  if (const auto* from = AsWinStat(stat)) {
    result->CreationTime = from->CreationTime;
    result->LastAccessTime = from->LastAccessTime;
    result->LastWriteTime = from->LastWriteTime;
    result->TimeRemainders = from->TimeRemainders;
    result->Attributes = (from->Attributes | add) & ~remove;
  }
  return result;
}

bool HasAttributes(const tKZFileStat& stat, std::int32_t bits) {
  const auto* win = AsWinStat(stat);
  if (!win) return false;
  return win->Attributes == tWinFile64Stat::kUnknownAttributes || (win->Attributes & bits) != 0;
}

thread_local Int64 tBytesWritten = 0;

}  // namespace

// --- tKZFile ---------------------------------------------------------------------------

bool tKZFile::WriteLongBE(std::uint32_t value) {
  int written = 0;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const unsigned char byte = static_cast<unsigned char>(value >> shift);
    written = Write(&byte, 1);
  }
  return written == 1;
}

bool tKZFile::WriteWordBE(std::uint16_t value) {
  const unsigned char bytes[2] = {static_cast<unsigned char>(value >> 8),
                                  static_cast<unsigned char>(value)};
  Write(&bytes[0], 1);
  return Write(&bytes[1], 1) == 1;
}

bool tKZFile::ReadLongBE(std::uint32_t& value) {
  value = 0;
  int got = 0;
  for (int i = 0; i < 4; ++i) {
    unsigned char byte = 0;
    got = Read(&byte, 1);
    value = (value << 8) | byte;
  }
  return got == 1;
}

bool tKZFile::ReadWordBE(std::uint16_t& value) {
  unsigned char bytes[2] = {0, 0};
  Read(&bytes[0], 1);
  const int got = Read(&bytes[1], 1);
  value = static_cast<std::uint16_t>((bytes[0] << 8) | bytes[1]);
  return got == 1;
}

// --- tDelphiFile -----------------------------------------------------------------------

bool tDelphiFile::Failed(Int64 code) {
  LastError = code;
  return false;
}

bool tDelphiFile::Open(DWORD access, DWORD share, DWORD disposition, DWORD flags) {
  Close();
  win::FileTimesAndSize look;
  look.size = -1;
  Handle = win::CreateFileW(AddLongPathPrefix(FileName), access, share, disposition, flags, &look);
  FilePos = 0;
  // What the open saw stands for the first look at a file this handle cannot change.
  if (access == win::GENERIC_READ && look.size >= 0) {
    LookAtOpen_ = look;
    PermissionsAtOpen_ = look.permissions;
  }
  if (Handle.IsValid()) return true;
  LastError = win::GetLastError();
  return false;
}

bool tDelphiFile::OpenRead(bool denyWriters) {
  const DWORD share =
      denyWriters ? win::FILE_SHARE_READ : win::FILE_SHARE_READ | win::FILE_SHARE_WRITE;
  if (Open(win::GENERIC_READ, share, win::OPEN_EXISTING, win::FILE_FLAG_SEQUENTIAL_SCAN))
    return true;
  if (LastError == 0)
    LastError = WideFileExists(FileName) ? win::ERROR_ACCESS_DENIED : win::ERROR_FILE_NOT_FOUND;
  return false;
}

bool tDelphiFile::OpenReadWrite() {
  if (Open(win::GENERIC_READ | win::GENERIC_WRITE, 0, win::OPEN_EXISTING,
           win::FILE_FLAG_SEQUENTIAL_SCAN)) {
    return true;
  }
  if (LastError == 0)
    LastError = WideFileExists(FileName) ? win::ERROR_ACCESS_DENIED : win::ERROR_FILE_NOT_FOUND;
  return false;
}

bool tDelphiFile::CreateNew() {
  if (Open(win::GENERIC_READ | win::GENERIC_WRITE, 0, win::CREATE_ALWAYS,
           win::FILE_FLAG_OWNER_ONLY))
    return true;
  if (LastError == 0) LastError = win::ERROR_ACCESS_DENIED;
  return false;
}

bool tDelphiFile::CreateExclusive() {
  if (Open(win::GENERIC_READ | win::GENERIC_WRITE, 0, win::CREATE_NEW, win::FILE_FLAG_OWNER_ONLY))
    return true;
  if (LastError == 0) LastError = win::ERROR_ACCESS_DENIED;
  return false;
}

bool tDelphiFile::CreateUnnamedIn(const WideString& folder) {
  Close();
  Handle = win::CreateUnnamedFile(AddLongPathPrefix(folder));
  if (Handle.IsValid()) return true;
  return Failed(win::GetLastError());
}

bool tDelphiFile::NameUnnamed(const WideString& path) {
  if (!win::NameUnnamedFile(Handle, AddLongPathPrefix(path))) return Failed(win::GetLastError());
  FileName = path;
  return true;
}

bool tDelphiFile::OpenWithBackupSemantics(bool readWrite) {
  const DWORD access = readWrite ? win::GENERIC_READ | win::GENERIC_WRITE : win::GENERIC_READ;
  if (Open(access, win::FILE_SHARE_READ | win::FILE_SHARE_DELETE, win::OPEN_EXISTING,
           win::FILE_FLAG_BACKUP_SEMANTICS)) {
    return true;
  }
  if (LastError == 0) LastError = win::ERROR_ACCESS_DENIED;
  return false;
}

bool tDelphiFile::Close() {
  FilePos = 0;
  LookAtOpen_.reset();
  PermissionsAtOpen_.reset();
  if (!Handle.IsValid()) return true;
  return win::CloseHandle(Handle) || Failed(win::GetLastError());
}

void tDelphiFile::CloseSoon() {
  FilePos = 0;
  LookAtOpen_.reset();
  PermissionsAtOpen_.reset();
  win::CloseHandleLater(Handle);
}

bool tDelphiFile::IsOpen() {
  return Handle.IsValid();
}

bool tDelphiFile::Delete() {
  return WideDeleteFile(FileName) || Failed(win::GetLastError());
}

bool tDelphiFile::Rename(const WideString& newPath) {
  if (!WideRenameFile(FileName, newPath)) return Failed(WideFileLastError());
  FileName = newPath;
  return true;
}

bool tDelphiFile::RenameTo(const WideString& newPath) {
  return Rename(newPath);
}

Int64 tDelphiFile::Size() {
  if (!Handle.IsValid()) return GetFileSizeAndTime(FileName).size;
  Int64 size = 0;
  if (!win::GetFileSizeEx(Handle, size)) {
    LastError = win::GetLastError();
    return -1;
  }
  if (FilePos != 0) Seek(0);  // the object follows every move of its own handle
  return size;
}

Int64 tDelphiFile::Position() {
  Int64 position = -1;
  if (!win::SetFilePointerEx(Handle, 0, &position, win::FILE_CURRENT)) {
    LastError = win::GetLastError();
    return -1;
  }
  FilePos = position;
  return position;
}

int tDelphiFile::Read(void* buffer, int count) {
  DWORD done = 0;
  const bool read = count >= 0 && win::ReadFile(Handle, buffer, DWORD(count), done);
  FilePos += done;
  if (!read) {
    LastError = count < 0 ? win::ERROR_INVALID_PARAMETER : win::GetLastError();
    return -1;
  }
  if (int(done) < count) LastError = 0;
  return int(done);
}

int tDelphiFile::Write(const void* buffer, int count) {
  DWORD done = 0;
  const bool written = count >= 0 && win::WriteFile(Handle, buffer, DWORD(count), done);
  FilePos += done;
  tBytesWritten += done;
  if (!written) {
    LastError = count < 0 ? win::ERROR_INVALID_PARAMETER : win::GetLastError();
    return done > 0 ? int(done) : -1;
  }
  return int(done);
}

Int64 tDelphiFile::BytesWrittenOnThisThread() {
  return tBytesWritten;
}

int tDelphiFile::CopyTo(tDelphiFile& destination, int count) {
  DWORD done = 0;
  const bool copied =
      count >= 0 && win::CopyFileRange(Handle, destination.Handle, DWORD(count), done);
  FilePos += done;
  destination.FilePos += done;
  tBytesWritten += done;
  if (!copied) {
    LastError = count < 0 ? win::ERROR_INVALID_PARAMETER : win::GetLastError();
    return -1;
  }
  if (int(done) < count) LastError = 0;
  return int(done);
}

bool tDelphiFile::GivePermissionsTo(tDelphiFile& destination) {
  const bool given = PermissionsAtOpen_
                         ? win::SetPermissions(destination.Handle, *PermissionsAtOpen_)
                         : win::GivePermissionsOf(Handle, destination.Handle);
  return given || destination.Failed(win::GetLastError());
}

bool tDelphiFile::Seek(Int64 position) {
  Int64 reached = -1;
  if (win::SetFilePointerEx(Handle, position, &reached, win::FILE_BEGIN) && reached == position) {
    FilePos = position;
    return true;
  }
  LastError = win::GetLastError();
  FilePos = -1;
  return false;
}

bool tDelphiFile::Truncate() {
  return win::SetEndOfFile(Handle) || Failed(win::GetLastError());
}

// --- tWinFile64 ------------------------------------------------------------------------

std::unique_ptr<tKZFileStat> tWinFile64::ReadOnlyStat(const tKZFileStat& stat) {
  return StatWithAttributes(stat, faReadOnly, 0);
}

std::unique_ptr<tKZFileStat> tWinFile64::WritableStat(const tKZFileStat& stat) {
  return StatWithAttributes(stat, 0, kProtectingAttributes);
}

bool tWinFile64::IsProtected(const tKZFileStat& stat) {
  return HasAttributes(stat, kProtectingAttributes);
}

bool tWinFile64::IsReadOnly(const tKZFileStat& stat) {
  return HasAttributes(stat, faReadOnly);
}

std::unique_ptr<tKZFileStat> tWinFile64::GetStat(bool withSecurity) {
  auto stat = std::make_unique<tWinFile64Stat>();
  if (Handle.IsValid()) {
    if (!win::GetFileTime(Handle, &stat->CreationTime, &stat->LastAccessTime, &stat->LastWriteTime,
                          &stat->TimeRemainders)) {
      LastError = win::GetLastError();
    }
  } else {
    TSearchRecW record;
    LastError = WideFindFirst(FileName, faAnyFile, record);
    if (LastError != 0) return stat;
    stat->CreationTime = record.FindData.ftCreationTime;
    stat->LastAccessTime = record.FindData.ftLastAccessTime;
    stat->LastWriteTime = record.FindData.ftLastWriteTime;
    // The look-up found the attributes too.
    stat->Attributes = std::int32_t(record.FindData.dwFileAttributes);
    WideFindClose(record);
    if (withSecurity) ReadFileSecurity(stat->Security, FileName);
    return stat;
  }
  const DWORD attributes = WideGetFileAttributes(FileName);
  stat->Attributes = attributes == win::INVALID_FILE_ATTRIBUTES ? 0 : std::int32_t(attributes);
  if (withSecurity) ReadFileSecurity(stat->Security, FileName);
  return stat;
}

bool tWinFile64::ReadTimes(tKZFileStat& stat) {
  Int64 size = 0;
  return ReadTimesAndSize(stat, size);
}

bool tWinFile64::ReadTimesAndSize(tKZFileStat& stat, Int64& size) {
  auto* win = dynamic_cast<tWinFile64Stat*>(&stat);
  if (!Handle.IsValid() || !win) return false;
  if (const auto look = std::exchange(LookAtOpen_, std::nullopt)) {
    win->CreationTime = look->creation;
    win->LastAccessTime = look->lastAccess;
    win->LastWriteTime = look->lastWrite;
    win->TimeRemainders = look->remainders;
    size = look->size;
    return true;
  }
  return win::GetFileTimesAndSize(Handle, &win->CreationTime, &win->LastAccessTime,
                                  &win->LastWriteTime, size, &win->TimeRemainders) ||
         Failed(win::GetLastError());
}

bool tWinFile64::WriteTimes(const tKZFileStat& stat) {
  const auto* win = AsWinStat(stat);
  if (!Handle.IsValid() || !win) return false;
  return win::SetFileTime(Handle, &win->CreationTime, &win->LastAccessTime, &win->LastWriteTime,
                          &win->TimeRemainders) ||
         Failed(win::GetLastError());
}

bool tWinFile64::SetAttributes(const tKZFileStat& stat) {
  const auto* win = AsWinStat(stat);
  if (!win) return Failed(win::ERROR_INVALID_PARAMETER);
  try {
    LastError = WideSetFileAttributes(FileName, DWORD(win->Attributes));
  } catch (...) {  // this call reports every failure by its result
    return Failed(win::ERROR_INVALID_FUNCTION);
  }
  return LastError == 0;
}

bool tWinFile64::SetWritableAttributes(const tKZFileStat& stat) {
  return SetAttributes(*WritableStat(stat));
}

bool tWinFile64::SetSecurity(const tKZFileStat& stat, bool withOwner, bool withGroup,
                             bool withAcls) {
  const auto* win = AsWinStat(stat);
  if (!win) return Failed(win::ERROR_INVALID_PARAMETER);
  KZFileSecurityObject security = win->Security;
  DWORD parts = security.LoadedInfo;
  if (!withOwner) parts &= ~kOwnerPart;
  if (!withGroup) parts &= ~kGroupPart;
  if (!withAcls) parts &= ~(kDaclPart | kSaclPart);
  if (WriteFileSecurity(security, FileName, parts)) return true;
  return Failed(security.LastError);
}

std::unique_ptr<tKZFile> NewWinFile64() {
  return std::make_unique<tWinFile64>();
}

}  // namespace base
