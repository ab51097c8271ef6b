// The change-tracking database: what each side held after the last run, per volume
// slot, with binary data blocks per file; keys, volume binding and the dump. The
// storage of records in parts is the concrete class's (SyncSimpleMemDatabase.h).
//
// Threads: every operation that reads or changes file records or binary data takes
// the database's lock for its whole run; the lock is re-entrant and the main thread
// keeps pumping messages while it waits. The storage slots ReadRecord, WriteRecord,
// DeleteRecord, LocateKey and NextPart do not lock: callers that use them hold Lock().
// Volume binding runs before listing starts and does not lock.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/Exception.h"
#include "platform/win/Types.h"
#include "profile/PumpingLock.h"
#include "scan/SyncDatabaseRecords.h"

namespace base {
class TFileListEntry;
}

namespace scan {

using platform::win::AnsiString;
using platform::win::WideString;

class ESyncDatabaseException : public platform::win::Exception {
 public:
  using Exception::Exception;
};
// Files cannot be created in the database folder.
class ESyncDatabaseFolderException : public ESyncDatabaseException {
 public:
  using ESyncDatabaseException::ESyncDatabaseException;
};

// One side of a file pair as the database records it.
struct TDatabaseEntrySide {
  bool Found = false;
  bool Folder = false;
  bool SymbolicLink = false;
  FILETIME FileTime;
  Int64 FileSize = 0;
};

// What the database records of a file-list entry.
struct TDatabaseEntry {
  WideString Folder;  // relative, "\" first; empty for the base folder
  WideString Name;
  TDatabaseEntrySide Left;
  TDatabaseEntrySide Right;
  std::uint8_t RecordedAction = 0;  // the action the run carried out
  std::uint32_t ManglingInfo = 0;   // of the right side's stored name
  // The alternate versions kept at the destination, already taken apart from their
  // stored names; none when the entry carries no list.
  std::optional<std::vector<TAlternateVersionItem>> AlternateVersions;
};

// The database's view of a listed pair, with the action the run carried out; the sides
// alone leave the folder and name empty, for comparing with a record already found.
TDatabaseEntry DatabaseSidesOf(const base::TFileListEntry& pair, std::uint8_t action);
TDatabaseEntry DatabaseEntryOf(const base::TFileListEntry& pair, std::uint8_t action);

// The kinds a delete of this kind removes: kinds 1 to 3 for kAllBinaryData.
std::vector<std::uint8_t> BinaryKindsOf(std::uint8_t kind);

// The folder that holds databases when no other is set, and where saving falls back to.
WideString GetDefaultDatabaseFolder(bool flag = false);
// The offset from a base folder to its database root folder ("\..\x" and the like).
WideString CalcPathOffset(std::u16string_view root, std::u16string_view base);
// The volume identifier of a remote URL: a checksum of its host and folder.
std::int32_t UrlVolumeId(std::u16string_view url);

class tSyncDatabase {
 public:
  tSyncDatabase();
  virtual ~tSyncDatabase();
  tSyncDatabase(const tSyncDatabase&) = delete;
  tSyncDatabase& operator=(const tSyncDatabase&) = delete;

  std::int32_t RecordCount = 0;
  std::int32_t FileRecordCount = 0;
  WideString BaseName;
  std::int32_t CurrentPart = -1;
  int LeftVolIdx = 0;
  int RightVolIdx = 0;
  int ThirdVolIdx = 0;
  WideString LeftOffset;
  WideString RightOffset;
  bool DatabaseReadOnly = false;
  bool DatabaseIsOpen = false;
  bool OutOfMemory = false;
  // The run will come back to parts it changes: a changed part then waits in memory until
  // Close instead of being saved each time another part is loaded, at the cost of its memory.
  bool KeepChangedParts = false;
  bool UseRightOffset = false;
  WideString KeyBasePath;

  // --- Storage (positions: 0 the header, 1 to RecordCount the records of the loaded part)

  // Sorted insert, or replacement of the record with the same key; `key` is the full
  // packed key of a file record (empty: the record's own stored key). 0 when refused.
  virtual int InsertRecord(std::string_view key, TSyncDatabaseRecord& record) = 0;
  virtual int WriteRecord(int position, TSyncDatabaseRecord& record) = 0;
  virtual bool DeleteRecord(int position) = 0;
  // The position of a path's key, loading the part that can hold it: where it is, or
  // (not exact) where it would go; -1 when exact and missing, or for an empty key.
  virtual int LocateKey(WideString& path, bool exact, bool wideKey) = 0;
  // Kind 0 finds the file record with that ID. -1 when missing.
  virtual int FindPartRecord(std::uint8_t kind, std::int32_t fileID, std::int32_t index) = 0;
  virtual bool ReadRecord(int position, TSyncDatabaseRecord& record) = 0;
  virtual void DeleteBinaryData(TSyncDatabaseRecord& record, std::uint8_t kind);
  void AddBinaryData(TSyncDatabaseRecord& record, std::uint8_t kind, std::string_view bytes);
  std::string ReadBinaryData(std::int32_t fileID, std::uint8_t kind);
  virtual void UpgradeFormat() {}
  virtual bool Open(const WideString& baseName, bool readOnly) = 0;
  virtual bool Close(bool stamp, TDateTime time) = 0;
  virtual Int64 DataSize() = 0;
  virtual void Sort() = 0;
  virtual bool SetCapacity(int /*wanted*/, int /*minimum*/) { return true; }
  virtual void DeleteFiles() = 0;
  virtual std::int32_t NextFileID() = 0;
  virtual void SplitIfLarge(int position) = 0;
  virtual void CountRecords() = 0;
  virtual bool LoadPart(int part) = 0;
  virtual int PartCount() = 0;
  // Walks the file records of all parts in key order; false after the last.
  virtual bool NextPart(int& position) = 0;

  // --- Lock and state
  void Lock();
  void Unlock();
  bool IsEmpty();
  bool IsPastEnd(int position);
  void LoadFirstPart();
  AnsiString GetSizeText();

  // --- Volume binding
  void BindVolumes(const WideString& leftBase, const WideString& rightBase, bool keepSlots,
                   WideString& rightRoot, WideString& leftRoot);
  bool SetLeftBase(const WideString& leftRoot, const WideString& rightRoot, bool keepSlot,
                   const WideString& leftBase);
  bool SetRightBase(const WideString& rightRoot, int leftSlot, bool keepSlot,
                    const WideString& rightBase);
  int SelectVolumeSlot(const WideString& root, const WideString& other);
  bool SelectThirdVolume();
  bool OffsetsMatch() const;
  bool IsVolumeEmpty(int slot);
  // Visits every file record of every part under the lock, until the visitor answers
  // false (the result then); the last part visited stays loaded.
  bool ForEachFileRecord(const std::function<bool(int position, TSyncDatabaseRecord&)>& visit);
  void ClearVolumeSlot(int slot);

  // --- Keys. The side and its offset travel with each call, so a caller that keys one
  // side never changes what another caller's keys mean.
  WideString ToDatabaseKey(std::u16string_view path) const;
  WideString ToDatabaseKeyFor(std::u16string_view path, bool rightSide,
                              std::u16string_view basePath) const;
  static WideString ApplyPathOffset(std::u16string_view path, std::u16string_view offset,
                                    std::u16string_view basePath);

  // --- Records of files and folders; paths relative to the side's base, "\" first
  int FindRecord(std::u16string_view path, TSyncDatabaseRecord& record);
  int WriteEntry(const TDatabaseEntry& entry, bool lookUp, std::uint8_t deleteKind,
                 bool deleteOldData);
  bool UpdateEntry(const TDatabaseEntry& entry, int position, bool keepAbsent);
  // Whether the record holds the entry as UpdateEntry would leave it: each bound side
  // alike, an ID given, and no alternate versions to store.
  bool RecordIsCurrent(const TSyncDatabaseRecord& record, const TDatabaseEntry& entry) const;
  void MarkFolderDeleted(std::u16string_view path);
  void MarkFolderCreated(std::u16string_view path);
  // The folder's times as found now, on each side that the record holds as a present folder.
  void RecordFolderTimes(std::u16string_view path, std::optional<FILETIME> left,
                         std::optional<FILETIME> right);
  void AddPathWithParents(std::u16string_view path, int slot, FILETIME fileTime);
  void DeleteFolderEntries(std::u16string_view folder);
  static void ClearBogusPresence(TSyncDatabaseVolumeEntry& entry);
  // The whole key of a file record, with the tail of a long one.
  std::string GetRecordPath(const TSyncDatabaseRecord& record);

  // --- Binary data
  void StoreLongName(TSyncDatabaseRecord& record, std::string_view tail);
  std::string GetLongName(const TSyncDatabaseRecord& record);
  bool StoreAlternateVersions(TSyncDatabaseRecord& record, const TDatabaseEntry& entry);
  std::optional<std::vector<TAlternateVersionItem>> GetAlternateVersions(
      const TSyncDatabaseRecord& record);

  // --- Diagnostics
  void DumpToFile(const WideString& fileName);

  // The computer name used as the system of fixed drives.
  static AnsiString ComputerNameForSlots();

 protected:
  // Packs a key text as stored.
  static std::string PackKey(std::u16string_view keyText);
  TSyncDatabaseVolumeEntry SideEntry(const TDatabaseEntrySide& side, bool rightSide,
                                     std::uint32_t manglingInfo, std::uint8_t action,
                                     TDateTime actionTime) const;
  std::string EntryKey(const TDatabaseEntry& entry) const;

  profile::TCriticalSection lock_;

 private:
  bool OverwritePartRecords(std::int32_t fileID, std::uint8_t kind,
                            std::vector<TSyncDatabaseRecord>& parts);
};

// The database lock for a scope.
class DatabaseLock {
 public:
  explicit DatabaseLock(tSyncDatabase& database) : database_(database) { database_.Lock(); }
  ~DatabaseLock() { database_.Unlock(); }
  DatabaseLock(const DatabaseLock&) = delete;
  DatabaseLock& operator=(const DatabaseLock&) = delete;

 private:
  tSyncDatabase& database_;
};

}  // namespace scan
