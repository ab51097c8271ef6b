// The change-tracking database's storage: one part of sorted records in memory, each
// part in its own file, an index of the parts' first keys, splitting of large parts,
// the upgrade of the old single-file format.
//
// Files of a database B ("<folder>\<name>.syncdb"): B + "part" + n, B + "idx", and the
// lock file B + ".lock". A database open for writing holds a claim on the lock file for
// as long as it is open, so a second writer, in this process or another, is refused;
// read-only opens take no claim and never write. Every file is replaced whole through
// a new file that is flushed and renamed over it, so a crash leaves the old or the new
// version of each file, never a torn one. The exceptions write in place: a change of
// the header alone (record 0: the volume table and its last-used stamps) goes into the
// file's first sector, which a disk writes whole; records rewritten where they stand
// (no record added, removed or moved) go first into a journal, B + "part" + n +
// ".journal", replaced whole like any file, then into the part, and the journal is
// removed. Loading a part puts the records of a journal left by a crash in place again
// first, so the part is old or new, never mixed. A split writes the new part, then
// the index, then the shrunk old part, and loading drops records that lie outside a
// part's range, so a crash between those steps loses nothing either.
//
// A part that must be saved whole is saved once per run also where the run comes back to
// it (KeepChangedParts): loading another part sets it aside in memory (within a budget of
// records, past which it is saved at once), and Close saves every part set aside. A record
// written back with its own bytes changes nothing.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/ZeroRunPacking.h"
#include "platform/win/AtomicFile.h"
#include "platform/win/LargeBlocks.h"
#include "scan/SyncDatabase.h"

namespace scan {

// Parts above this many records are split in two.
inline constexpr int kDatabaseSplitLimit = 100'000;
// A part of more records plus this reserve than kMaxLoadableRecords is not loaded.
inline constexpr int kLoadReserve = 5'000;
inline constexpr int kMaxLoadableRecords = 4'709'392;
inline constexpr int kCapacityStep = 3'000;

class tSyncSimpleMemDatabase : public tSyncDatabase {
 public:
  tSyncSimpleMemDatabase();
  ~tSyncSimpleMemDatabase() override;

  // The part limit; 10,000 under a debugger, so that splits show early.
  int DatabaseSplitLimit;

  using RecordArray =
      std::vector<TSyncDatabaseRecord, platform::win::LargeBlockAllocator<TSyncDatabaseRecord>>;

  // [0] the header, then RecordCount records; a part fills its memory at once
  RecordArray Records;
  bool IsSplit = false;
  bool Relocated = false;
  bool Modified = false;
  // Only the header changed since the part was loaded or saved (Modified covers it too).
  bool HeaderModified = false;
  std::vector<std::string> PartKeys;                        // first key of part 1, 2, ...
  std::vector<std::pair<std::string, int>> SortedPartKeys;  // the keys in key order, with part

  int InsertRecord(std::string_view key, TSyncDatabaseRecord& record) override;
  int WriteRecord(int position, TSyncDatabaseRecord& record) override;
  bool DeleteRecord(int position) override;
  int LocateKey(WideString& path, bool exact, bool wideKey) override;
  int FindPartRecord(std::uint8_t kind, std::int32_t fileID, std::int32_t index) override;
  bool ReadRecord(int position, TSyncDatabaseRecord& record) override;
  void DeleteBinaryData(TSyncDatabaseRecord& record, std::uint8_t kind) override;
  void UpgradeFormat() override;
  // Opens the database: its index, or part 0 (split at once when too large). Throws
  // ESyncDatabaseException "Database might be in use by another profile" when another
  // writer holds it, and for a part that cannot be read (see LoadPart).
  bool Open(const WideString& baseName, bool readOnly) override;
  // Saves every part the run changed and gives up the claim; false when a save failed. With stamp,
  // part 0's times become the given time minus one minute.
  bool Close(bool stamp, TDateTime time) override;
  Int64 DataSize() override { return Int64(RecordCount) * kDatabaseRecordSize; }
  void Sort() override;
  // Plans room for `wanted` records (`minimum` at least, within what a part holds before
  // it is split). An empty part gets it at once; a loaded part grows to it when an
  // insertion first needs room. False when the memory cannot be had now.
  bool SetCapacity(int wanted, int minimum) override;
  void DeleteFiles() override;
  // Deletes the files of the database `baseName` without reading them (a damaged one
  // too), under its claim: raises ESyncDatabaseException while a run has it open.
  void DeleteUnopened(const WideString& baseName);
  std::int32_t NextFileID() override;
  void SplitIfLarge(int position) override;
  void CountRecords() override;
  // Loads part n. A loaded part that changed is saved first (a failed save throws and
  // keeps it loaded), or set aside until Close with KeepChangedParts while the budget
  // lasts; a part set aside comes back from memory. A missing part starts empty. A part that
  // cannot be read is never replaced: a damaged one is renamed aside (B + "part" + n + ".damaged",
  // a free number added when that exists) and reported with ESyncDatabaseException, so the caller
  // can offer a new database; an unreadable one is reported and left in place.
  bool LoadPart(int part) override;
  int PartCount() override { return int(PartKeys.size()) + 1; }
  bool NextPart(int& position) override;

  // The position of a key in the loaded part, or where it would go; the part that can
  // hold it is loaded first.
  int SearchKey(std::string_view key, bool& found);
  int SearchPartRecord(std::uint8_t kind, std::int32_t fileID, bool& found, std::int32_t index);
  void SelectPartForKey(std::string_view key);
  std::string PathOfFileID(std::int32_t fileID);
  int AddPartKey(const std::string& key);
  void RebuildPartOrder();
  // Writes records first to last (file records, with their part records) as part n;
  // all of them when first is 1 and last the largest int32.
  bool SavePart(const WideString& baseName, int part, int last, int first);
  void SplitPart();
  void ResetToEmpty();

  WideString PartFileName(int part) const;
  WideString IndexFileName() const { return BaseName + u"idx"; }
  WideString JournalFileName(int part) const { return PartFileName(part) + u".journal"; }

 private:
  int CompareRecords(const TSyncDatabaseRecord& a, const TSyncDatabaseRecord& b);
  // The key of a file record without copying it when it is short.
  std::string_view FullKey(const TSyncDatabaseRecord& record, std::string& longKey);
  void OpenIndex(const WideString& fileName);
  bool SaveIndex();
  // Writes file records first to last with their part records, under a header of their own.
  bool WriteRange(platform::win::ReplacementFile& file, int first, int last);
  bool WritePart(int part, const std::function<bool(platform::win::ReplacementFile&)>& fill);
  // Saves what changed in the loaded part: the header alone in place where the part's
  // file holds the rest as loaded, else the whole part.
  bool SaveLoadedPart();
  // Writes the header and the records rewritten since the part was read or saved where
  // they stand, through a journal when there are records. Not suitable when most records
  // were rewritten or nothing was written yet: the part is then saved whole.
  enum class InPlaceSave { Done, NotSuitable, Failed };
  InPlaceSave WriteChangesInPlace();
  bool WriteJournal(std::span<const platform::win::InPlacePiece> pieces);
  bool RemoveJournal(int part);
  void ReplayJournal(int part);
  void NoteRewritten(int position);
  void NoteReordered();
  void ClearChangeMarks();
  // Makes room for loading another part: sets the loaded part aside when it changed and
  // the budget allows, else saves it.
  void PutAwayLoadedPart();
  bool SetAsideLoadedPart();
  bool TakeBackSetAsidePart(int part);
  void DropSetAsideParts();
  bool SaveChangedParts();
  void Relocate(int partBeingSaved);
  void ClaimDatabase();
  bool ReadPartFile(int part, const WideString& fileName, bool& missing);
  void CheckLoadedPart(const WideString& fileName);
  void DropRecordsOutsideThePart();
  bool InPartRange(int part, std::string_view key) const;
  [[noreturn]] void ReportDamagedFile(const WideString& fileName, const AnsiString& why);

  // Lookups come in list order, which is mostly key order: the record after the last one
  // found, or that one again, is tried by its bytes before any search. A position is only
  // a guess, checked on use, so changes of the records never make it wrong.
  int NearLastFound(std::string_view key);
  // The most records a part holds once splits have run, with a little room to spare.
  int LargestPart() const { return DatabaseSplitLimit + 100; }
  int CapacityFor(int wanted, int minimum) const;
  // The room a full part grows to for one more record.
  int GrownCapacity() const;
  bool Reserve(int length);

  std::optional<platform::win::FileClaim> claim_;
  int lastFound_ = 0;
  // The loaded part's file holds a header and every record as they stand, but for
  // HeaderModified and the records rewritten: it was read whole or saved whole, and is
  // not the old single file.
  bool fileMatchesPart_ = false;
  // Positions whose records were rewritten in place since then (repeats allowed).
  std::vector<int> rewritten_;
  // Records were inserted, removed or reordered since then.
  bool reordered_ = false;
  int plannedCapacity_ = 0;

  // A changed part waiting for Close, with the state of the loaded part it was. Its
  // records wait with their zero runs left out: most of a record is unused room.
  struct SetAsidePart {
    base::TZeroRunPacked records;
    std::size_t capacity = 0;
    int recordCount = 0;
    int fileRecordCount = 0;
    bool modified = false;
    bool headerModified = false;
    bool fileMatchesPart = false;
    std::vector<int> rewritten;
    bool reordered = false;
  };
  std::map<int, SetAsidePart> setAside_;
  // The records of all parts set aside; they stay within DatabaseSplitLimit.
  int setAsideRecords_ = 0;
};

// Thrown for codes 5, 32 and 33 when a part file cannot be opened or created.
void RaiseOpenError(bool fileMissing, platform::win::DWORD code);

}  // namespace scan
