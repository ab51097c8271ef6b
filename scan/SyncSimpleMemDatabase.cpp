// Part files, the index, loading, saving, splitting and the upgrade of the database.
#include "scan/SyncSimpleMemDatabase.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <deque>
#include <functional>
#include <new>
#include <numeric>
#include <unordered_set>

#include "base/DateTexts.h"
#include "base/PackedWideText.h"
#include "base/Paths.h"
#include "base/RemoteUrls.h"
#include "base/RetryPause.h"
#include "base/SettingsStore.h"
#include "base/SystemUtils.h"
#include "base/TextHelpers.h"
#include "base/ThreadRunLog.h"
#include "base/WideFiles.h"
#include "base/WidePathParts.h"
#include "platform/forms/MainLoop.h"
#include "platform/win/DateTime.h"
#include "platform/win/Errors.h"
#include "platform/win/FileInfo.h"
#include "platform/win/FileOperations.h"
#include "platform/win/HostPath.h"
#include "platform/win/Locale.h"
#include "platform/win/ProcessInfo.h"
#include "platform/win/Text.h"
#include "profile/ProgramLogs.h"
#include "ui/UserIO.h"

namespace scan {
namespace {

namespace pw = platform::win;

// As the last position it means "to the end". Together with a first position of 1 it makes
// SavePart write the array in one piece; with a later first position WriteRange cuts it down to
// FileRecordCount.
constexpr int kWhole = INT_MAX;

// For the messages of this unit's exceptions, which are in the system code page.
AnsiString Display(const WideString& path) {
  return pw::WideToAnsi(base::DisplayPathOfW(path));
}

AnsiString ErrorText(pw::DWORD code) {
  return base::SystemErrorTextForCodeA(" (", ")", true, code);
}

// Throws when the path cannot be converted, for callers that cannot go on without the file.
// ReplaceFileWith converts paths itself, because there a bad path is just a failed save and gives
// false.
std::string HostPathOf(const WideString& path) {
  const auto host = pw::ToHostPath(path);
  if (!host) {
    throw ESyncDatabaseException("Invalid database path " + Display(path) +
                                 ErrorText(pw::GetLastError()));
  }
  return host->path;
}

// Replaces a file whole: a new file, filled by `fill` (in as many pieces as it likes,
// so no copy of the content need be built), flushed, renamed over the old one.
using ContentWriter = std::function<bool(pw::ReplacementFile&)>;

// Commit is reached only after fill has returned true, so content that was written in part does
// not take the place of the old file.
bool ReplaceFileWith(const WideString& path, const ContentWriter& fill) {
  const auto host = pw::ToHostPath(path);
  if (!host) return false;
  base::ClearFileAttributes(path);
  auto file = pw::ReplacementFile::Create(host->path);
  return file && fill(*file) && file->Commit();
}

bool ReplaceFile(const WideString& path, std::string_view bytes) {
  return ReplaceFileWith(path, [bytes](pw::ReplacementFile& file) { return file.Write(bytes); });
}

// A view, not a copy: it holds only while the record array is neither resized nor reallocated. The
// records must lie kDatabaseRecordSize bytes apart, as they do in the file.
std::string_view BytesOf(const TSyncDatabaseRecord* first, std::size_t count) {
  return {reinterpret_cast<const char*>(first), count * kDatabaseRecordSize};
}

// These codes say that access was refused or that someone else holds the file, as opposed to a
// file that is missing or cannot be read.
bool IsOpenErrorToRaise(pw::DWORD code) {
  return code == pw::ERROR_ACCESS_DENIED || code == pw::ERROR_SHARING_VIOLATION ||
         code == pw::ERROR_LOCK_VIOLATION;
}

// An index line holds a key as its bytes; a key that a line cannot carry (a UTF-16 key,
// or one holding CR or LF) is written as "#" and its bytes in hex. Keys begin with "\"
// or with the zero bytes of the UTF-16 form, so "#" never starts a plain key.
std::string IndexLineOf(const std::string& key) {
  // The length 3 is given because the first character searched for is a zero, which would end a
  // plain literal at once. An empty key is written as a lone "#", and a key that starts with "#"
  // goes to hex as well, so that it is not taken for hex when read.
  if (!key.empty() && key[0] != '#' &&
      key.find_first_of(std::string_view("\0\r\n", 3)) == std::string::npos)
    return key;
  std::string line = "#";
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (const unsigned char c : key) {
    line += kDigits[c >> 4];
    line += kDigits[c & 15];
  }
  return line;
}

// Undoes IndexLineOf. "#" and pairs of digits make an odd length, so an even one is refused, as
// are lower-case digits. The line "#5C41" has five characters and gives the two bytes 5C and 41,
// which is "\A"; a lone "#" gives the empty key.
std::optional<std::string> KeyOfIndexLine(std::string_view line) {
  if (line.empty() || line[0] != '#') return std::string(line);
  if (line.size() % 2 == 0) return std::nullopt;
  std::string key;
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 1; i < line.size(); i += 2) {
    const int high = digit(line[i]);
    const int low = digit(line[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    key += char(high * 16 + low);
  }
  return key;
}

// A free name beside a file for keeping a damaged copy; never an existing one.
WideString FreeNameBeside(const WideString& fileName) {
  // The first name tried carries no number, then come ".damaged1", ".damaged2" and so on. A folder
  // of that name blocks it just as a file does.
  WideString name = fileName + u".damaged";
  for (int number = 1; base::WideFileExists(name) || base::WideDirectoryExists(name); ++number) {
    name = fileName + u".damaged" + pw::Utf8ToWide(std::to_string(number));
  }
  return name;
}

}  // namespace

// Returns quietly for other codes, so a caller must still deal with those itself. With a refused
// access and no file there, the folder is what refuses new files; with a file there, someone else
// holds it.
void RaiseOpenError(bool fileMissing, pw::DWORD code) {
  if (!IsOpenErrorToRaise(code)) return;
  if (fileMissing) throw ESyncDatabaseFolderException("Cannot create files in the database folder");
  throw ESyncDatabaseException("Database might be in use by another profile");
}

// Under a debugger a part is split once it holds more than 10,000 records, whatever
// kDatabaseSplitLimit says.
tSyncSimpleMemDatabase::tSyncSimpleMemDatabase()
    : DatabaseSplitLimit(pw::IsDebuggerPresent() ? 10'000 : kDatabaseSplitLimit) {
  // Slot 0 is the part's header, so the records proper stand at positions 1 to RecordCount and 0
  // can mean "none" in the searches. A CurrentPart of -1 means that no part is loaded.
  Records.resize(1);
  CurrentPart = -1;
}

tSyncSimpleMemDatabase::~tSyncSimpleMemDatabase() = default;

// Relocate puts the same names together by hand for the old and the new folder, so a change of the
// pattern has to be made there too.
WideString tSyncSimpleMemDatabase::PartFileName(int part) const {
  return BaseName + u"part" + pw::Utf8ToWide(std::to_string(part));
}

// --- Order and search ------------------------------------------------------------------

std::string_view tSyncSimpleMemDatabase::FullKey(const TSyncDatabaseRecord& record,
                                                 std::string& longKey) {
  // A key that leaves room in its record is complete there. One that fills the field and has part
  // records goes on in them, so it is built into longKey. The view returned then lives only as
  // long as that string and changes with the next call that uses it.
  const std::string_view stored = record.StoredKey();
  if (stored.size() < std::size_t(kKeyBytesInRecord) || record.PartCount() == 0) return stored;
  longKey = GetRecordPath(record);
  return longKey;
}

// File records are ordered by key, part records by kind, owner and index. Comparing file records
// with long keys reads their part records through GetRecordPath, so the part records have to be in
// order before the file records can be sorted.
int tSyncSimpleMemDatabase::CompareRecords(const TSyncDatabaseRecord& a,
                                           const TSyncDatabaseRecord& b) {
  if (a.Kind() != b.Kind()) return a.Kind() < b.Kind() ? -1 : 1;
  if (a.Kind() != kFileRecord) {
    if (a.OwnerID() != b.OwnerID()) return a.OwnerID() < b.OwnerID() ? -1 : 1;
    if (a.Index() != b.Index()) return a.Index() < b.Index() ? -1 : 1;
    return 0;
  }
  std::string longA;
  std::string longB;
  return CompareDatabaseKeys(FullKey(a, longA), FullKey(b, longB));
}

// Tries the record after the last hit and then the hit itself, so a walk in key order needs no
// binary search. lastFound_ may be stale after inserts, deletes or a change of part; range and key
// are tested again here, so a stale value costs only a miss. Returns 0 for none.
int tSyncSimpleMemDatabase::NearLastFound(std::string_view key) {
  if (CurrentPart < 0) return 0;
  std::string longKey;
  for (const int position : {lastFound_ + 1, lastFound_}) {
    if (position >= 1 && position <= FileRecordCount &&
        FullKey(Records[std::size_t(position)], longKey) == key) {
      return position;
    }
  }
  return 0;
}

// Returns the position of the key or, with found false, the place where it belongs, which may be
// FileRecordCount + 1. The search can load another part, so positions the caller got earlier may
// no longer hold.
int tSyncSimpleMemDatabase::SearchKey(std::string_view key, bool& found) {
  if (const int position = NearLastFound(key)) {
    found = true;
    lastFound_ = position;
    return position;
  }
  SelectPartForKey(key);
  // With three file records and a key between the second and the third, low is 1 and high 4.
  // Middle 2 is below the key, so low becomes 3; middle 3 is not, so high becomes 3, and 3 is
  // returned as the place to insert.
  int low = 1;
  int high = FileRecordCount + 1;  // the first part record compares above every key
  std::string longKey;
  while (low < high) {
    const int middle = low + (high - low) / 2;
    if (CompareDatabaseKeys(FullKey(Records[std::size_t(middle)], longKey), key) < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  found = low <= FileRecordCount &&
          CompareDatabaseKeys(FullKey(Records[std::size_t(low)], longKey), key) == 0;
  if (found) lastFound_ = low;
  return low;
}

// Part records are found by binary search in the range behind the file records. File records are
// ordered by key and not by ID, so for them each one is tried in turn. When nothing matches, the
// position returned is the place to insert, and only found tells the two apart.
int tSyncSimpleMemDatabase::SearchPartRecord(std::uint8_t kind, std::int32_t fileID, bool& found,
                                             std::int32_t index) {
  if (CurrentPart < 0) throw ESyncDatabaseException("No db part loaded");
  found = false;
  if (kind == kFileRecord) {
    for (int position = 1; position <= FileRecordCount; ++position) {
      if (Records[std::size_t(position)].ID() == fileID) {
        found = true;
        return position;
      }
    }
    return FileRecordCount + 1;
  }
  // Kind, owner and index are the whole sort key of a part record, so a probe with just these
  // three set can stand in the comparison.
  TSyncDatabaseRecord probe;
  probe.SetKind(kind);
  probe.SetOwnerID(fileID);
  probe.SetIndex(index);
  int low = FileRecordCount + 1;
  int high = RecordCount + 1;
  while (low < high) {
    const int middle = low + (high - low) / 2;
    if (CompareRecords(Records[std::size_t(middle)], probe) < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  found = low <= RecordCount && CompareRecords(Records[std::size_t(low)], probe) == 0;
  return low;
}

// For callers that want the record itself: the place to insert, which SearchPartRecord would
// return, becomes -1.
int tSyncSimpleMemDatabase::FindPartRecord(std::uint8_t kind, std::int32_t fileID,
                                           std::int32_t index) {
  bool found = false;
  const int position = SearchPartRecord(kind, fileID, found, index);
  return found ? position : -1;
}

// A part holds the keys from its own first key up to, but not including, the next part's. Part 0
// has no lower bound and the last part no upper one. If part 1 starts at "\M", part 2 at "\F" and
// F sorts before M, part 0 ends before "\F", part 2 runs from there to "\M", and part 1 takes the
// rest.
bool tSyncSimpleMemDatabase::InPartRange(int part, std::string_view key) const {
  const auto own = std::find_if(SortedPartKeys.begin(), SortedPartKeys.end(),
                                [part](const auto& entry) { return entry.second == part; });
  if (part > 0) {
    if (own == SortedPartKeys.end() || CompareDatabaseKeys(key, own->first) < 0) return false;
  }
  const auto next = part > 0 ? own + 1 : SortedPartKeys.begin();
  return next == SortedPartKeys.end() || CompareDatabaseKeys(key, next->first) < 0;
}

// Keeps the loaded part when the key falls in its range, since a change of part may mean saving
// one file and reading another. After a change, positions in the part loaded before mean nothing.
void tSyncSimpleMemDatabase::SelectPartForKey(std::string_view key) {
  if (!IsSplit || SortedPartKeys.empty()) {
    if (CurrentPart < 0) LoadPart(0);
    return;
  }
  if (CurrentPart >= 0 && InPartRange(CurrentPart, key)) return;
  // The part of the last key not above this one; part 0 below them all.
  const auto above = std::upper_bound(SortedPartKeys.begin(), SortedPartKeys.end(), key,
                                      [](std::string_view k, const auto& entry) {
                                        return CompareDatabaseKeys(k, entry.first) < 0;
                                      });
  // The entry before the first key above this one owns it. With first keys "\F" for part 2 and
  // "\M" for part 1, "\H" stops at "\M" and goes to part 2, while "\A" stops at the very first
  // entry and goes to part 0.
  const int part = above == SortedPartKeys.begin() ? 0 : (above - 1)->second;
  if (part != CurrentPart) LoadPart(part);
}

int tSyncSimpleMemDatabase::LocateKey(WideString& path, bool exact, bool wideKey) {
  // The caller's path is changed too: it gets a leading backslash, and runs of backslashes shrink
  // to one. The search goes on from the place of the last deletion, so three in a row lose two.
  // The result is -1 for an empty key, or for a key not found when exact is set; otherwise it can
  // be the place to insert.
  if (path.empty() || path[0] != u'\\') path.insert(0, 1, u'\\');
  for (auto doubled = path.find(u"\\\\"); doubled != WideString::npos;
       doubled = path.find(u"\\\\", doubled)) {
    path.erase(doubled, 1);
  }
  const WideString keyText = ToDatabaseKey(path);
  if (keyText.empty()) return -1;
  bool found = false;
  // With wideKey the UTF-16 form is looked up first. If the record at that place does not begin
  // with the key text, upper and lower case being equal, the packed form is tried instead.
  int position = SearchKey(wideKey ? base::PackWideUtf16(keyText) : PackKey(keyText), found);
  if (wideKey && position > 0 && position <= FileRecordCount) {
    const WideString stored = base::UnpackWideString(Records[std::size_t(position)].StoredKey());
    if (pw::CharUpperW(stored).rfind(pw::CharUpperW(keyText), 0) != 0)
      position = SearchKey(PackKey(keyText), found);
  }
  return exact && !found ? -1 : position;
}

// --- Changing records ------------------------------------------------------------------------

int tSyncSimpleMemDatabase::InsertRecord(std::string_view key, TSyncDatabaseRecord& record) {
  // Overwrites the record with the same key, or the same kind, owner and index, and inserts one
  // otherwise. The position is returned, or 0 when memory has run out. An ID given here is also
  // left in the caller's record, which needs it for the part records that follow.
  DatabaseLock lock(*this);
  bool found = false;
  int position = 0;
  const bool fileRecord = record.Kind() == kFileRecord;
  if (fileRecord) {
    const std::string ownKey(record.StoredKey());
    position = SearchKey(key.empty() ? std::string_view(ownKey) : key, found);
  } else {
    // Part records go into whichever part is loaded, so the part of their owner must be the loaded
    // one when they are written.
    if (CurrentPart < 0) LoadPart(0);
    position = SearchPartRecord(record.Kind(), record.OwnerID(), found, record.Index());
  }
  if (!found) {
    // Once growing has failed, later inserts give up here at once, so the warning appears a single
    // time. Growth goes through Reserve, which turns a failed allocation into false, and the
    // insert below then finds room without allocating.
    if (OutOfMemory) return 0;
    if (Records.size() == Records.capacity() && !Reserve(GrownCapacity())) {
      OutOfMemory = true;
      ui::ESCWarning(
          "Out of memory for the Quellin database. \r\nPlease specify a smaller memory limit on "
          "the \"Options\" tab sheet.",
          false);
      return 0;
    }
    Records.insert(Records.begin() + position, TSyncDatabaseRecord{});
    ++RecordCount;
    if (fileRecord) ++FileRecordCount;
  }
  if (fileRecord && record.ID() == 0) record.SetID(NextFileID());
  // Storing the same bytes again sets no mark for the record, so repeated writes of unchanged data
  // do not cause a save of the records.
  if (found && Records[std::size_t(position)].Bytes == record.Bytes) return position;
  Records[std::size_t(position)] = record;
  // An overwritten record keeps its place in the file and can be saved there. An inserted one
  // moves all records behind it, so the part must be written whole.
  if (found) {
    NoteRewritten(position);
  } else {
    NoteReordered();
  }
  return position;
}

// Writes by position and moves nothing, so the caller must not change the key in a way that breaks
// the sort order. Position 0 is the header, which has a mark of its own. A position out of range
// gives -1.
int tSyncSimpleMemDatabase::WriteRecord(int position, TSyncDatabaseRecord& record) {
  if (position < 0 || position > RecordCount) return -1;
  if (position > 0 && record.Kind() == kFileRecord && record.ID() == 0) record.SetID(NextFileID());
  if (Records[std::size_t(position)].Bytes == record.Bytes) return position;
  Records[std::size_t(position)] = record;
  if (position > 0) {
    NoteRewritten(position);
  } else {
    HeaderModified = true;
  }
  return position;
}

// Gives a copy, which later inserts and part changes leave alone. Position 0 reads the header.
bool tSyncSimpleMemDatabase::ReadRecord(int position, TSyncDatabaseRecord& record) {
  if (position < 0 || position > RecordCount) return false;
  record = Records[std::size_t(position)];
  return true;
}

bool tSyncSimpleMemDatabase::DeleteRecord(int position) {
  if (position < 1 || position > RecordCount) return false;
  if (Records[std::size_t(position)].Kind() == kFileRecord) {
    // DeleteBinaryData lowers the part count in the record it is given, so it gets a copy. The
    // part records it erases stand behind all file records, so position still names the same
    // record afterwards.
    TSyncDatabaseRecord record = Records[std::size_t(position)];
    if (record.ID() != 0 && record.PartCount() > 0) DeleteBinaryData(record, kAllBinaryData);
    --FileRecordCount;
  }
  Records.erase(Records.begin() + position);
  --RecordCount;
  NoteReordered();
  return true;
}

// The part count goes down only in the record passed in; a caller that works on a copy and keeps
// the file record must write it back. One kind may stand for several, which are removed one after
// the other.
void tSyncSimpleMemDatabase::DeleteBinaryData(TSyncDatabaseRecord& record, std::uint8_t kind) {
  DatabaseLock lock(*this);
  const auto deleteKind = [&](std::uint8_t one) {
    bool found = false;
    // The part records of one kind and owner stand side by side, ordered by index, so the run is
    // found by its index 0 and ends where kind or owner changes. With a part count of 3 and a run
    // of 2 records, 1 remains.
    const int first = SearchPartRecord(one, record.ID(), found, 0);
    if (!found) return;
    int end = first;
    while (end <= RecordCount && Records[std::size_t(end)].Kind() == one &&
           Records[std::size_t(end)].OwnerID() == record.ID())
      ++end;
    Records.erase(Records.begin() + first, Records.begin() + end);
    RecordCount -= end - first;
    record.SetPartCount(std::max(0, record.PartCount() - (end - first)));
    NoteReordered();
  };
  for (const std::uint8_t one : BinaryKindsOf(kind)) deleteKind(one);
}

// The header keeps the number given out last and is raised before use. It changes even if the new
// record is never stored, so numbers may be left out.
std::int32_t tSyncSimpleMemDatabase::NextFileID() {
  TSyncDatabaseRecord& header = Records[0];
  header.SetNextFileID(header.NextFileID() + 1);
  HeaderModified = true;
  return header.NextFileID();
}

// With a ceiling of 1,000, a wish for 5,000 is cut to 1,000, unless the minimum is larger: a
// minimum of 1,200 gives 1,200.
int tSyncSimpleMemDatabase::CapacityFor(int wanted, int minimum) const {
  const int ceiling = LargestPart();
  return wanted <= ceiling ? wanted : (minimum > ceiling ? minimum : ceiling);
}

int tSyncSimpleMemDatabase::GrownCapacity() const {
  // Growing by a quarter at least keeps the copies of a growing part linear in its size;
  // a part that went past the split limit before its split still does, record by record
  // it would be copied whole for each.
  const int grown = std::max(RecordCount + kCapacityStep, RecordCount + RecordCount / 4);
  const int ceiling = LargestPart();
  // The 2 stands for the header and the record about to be added. While both still fit below the
  // ceiling, growth stops at the ceiling; a part already past it grows freely. With 100,000
  // records, a step below 25,000 and a ceiling of 110,000, the 125,000 computed first becomes
  // 110,000, unless more was planned.
  const int length = grown <= ceiling || RecordCount + 2 > ceiling ? grown : ceiling;
  return std::max(length, plannedCapacity_);
}

// A new buffer makes references and views into Records invalid, so the lock is held while it is
// made. On failure the old buffer stays as it was, and false is returned.
bool tSyncSimpleMemDatabase::Reserve(int length) {
  if (Records.capacity() >= std::size_t(length)) return true;
  DatabaseLock lock(*this);
  try {
    Records.reserve(std::size_t(std::max(length, RecordCount + 1)));
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::length_error&) {
    return false;
  }
  return true;
}

bool tSyncSimpleMemDatabase::SetCapacity(int wanted, int minimum) {
  // The plan only ever grows until the next Open. For a part with records it is just remembered:
  // GrownCapacity takes it up when an insert needs room, so true does not mean here that memory
  // was taken.
  plannedCapacity_ = std::max(plannedCapacity_, CapacityFor(wanted, minimum));
  // A loaded part is not copied into a larger buffer for records that may never come.
  if (RecordCount > 0) return true;
  return Reserve(plannedCapacity_);
}

// Counts the file records up to the first of another kind, so the number is right only where the
// file records come first. For a part out of order, Sort sets it again.
void tSyncSimpleMemDatabase::CountRecords() {
  int count = 0;
  while (count < RecordCount && Records[std::size_t(count) + 1].Kind() == kFileRecord) ++count;
  FileRecordCount = count;
}

// Returns an empty key when the loaded part holds no file record with this ID, which WriteRange
// reads as "no owner". The scan goes to the end, so if two records shared an ID, the last would
// give the path.
std::string tSyncSimpleMemDatabase::PathOfFileID(std::int32_t fileID) {
  DatabaseLock lock(*this);
  std::string key;
  for (int position = 1; position <= FileRecordCount; ++position) {
    if (Records[std::size_t(position)].ID() == fileID)
      key = GetRecordPath(Records[std::size_t(position)]);
  }
  return key;
}

// Leaves an empty part 0 as the loaded one. Callers that mean another part, or none, must set
// CurrentPart afterwards. The change marks are not touched.
void tSyncSimpleMemDatabase::ResetToEmpty() {
  Records.assign(1, EmptyHeader());
  RecordCount = 0;
  FileRecordCount = 0;
  CurrentPart = 0;
  fileMatchesPart_ = false;
}

// --- Sorting and the old format ------------------------------------------------------------------

void tSyncSimpleMemDatabase::Sort() {
  // Part records first, by kind, owner and index: the long keys of the file records are
  // read from them while those are sorted.
  auto begin = Records.begin() + 1;
  auto end = Records.begin() + 1 + RecordCount;
  const auto isFileRecord = [](const TSyncDatabaseRecord& r) { return r.Kind() == kFileRecord; };
  // Partitioning takes a buffer the size of the part, so it is left out where not needed.
  auto parts = std::is_partitioned(begin, end, isFileRecord)
                   ? std::partition_point(begin, end, isFileRecord)
                   : std::stable_partition(begin, end, isFileRecord);
  FileRecordCount = int(parts - begin);
  std::sort(parts, end, [this](const auto& a, const auto& b) { return CompareRecords(a, b) < 0; });
  // Keys that fit their record are read where they stand; only longer ones are built.
  const std::size_t count = std::size_t(FileRecordCount);
  // A deque, because the views in keys point into its strings: adding to it at the end does not
  // move those already there, as a growing vector would.
  std::deque<std::string> longKeys;
  std::vector<std::string_view> keys(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string longKey;
    keys[i] = FullKey(*(begin + std::ptrdiff_t(i)), longKey);
    // The view FullKey returned points into the local string, which ends with this round, so it is
    // set to the string's new home.
    if (!longKey.empty()) keys[i] = longKeys.emplace_back(std::move(longKey));
  }
  std::vector<std::size_t> order(count);  // order[i]: the record that goes to position i
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [&keys](std::size_t a, std::size_t b) {
    return CompareDatabaseKeys(keys[a], keys[b]) < 0;
  });
  // The views point at records that are about to move, so they must be gone before the first one
  // does.
  keys = {};
  longKeys = {};
  // The order is applied cycle by cycle, so no second copy of the records is needed.
  for (std::size_t start = 0; start < count; ++start) {
    if (order[start] == start) continue;
    // For the order 2, 0, 1 the first record is held. Place 0 takes record 2, place 2 takes record
    // 1, and place 1, whose source is the start, gets the held one. The result is records 2, 0, 1.
    const TSyncDatabaseRecord held = *(begin + std::ptrdiff_t(start));
    std::size_t at = start;
    while (order[at] != start) {
      *(begin + std::ptrdiff_t(at)) = *(begin + std::ptrdiff_t(order[at]));
      // Marks this place as done by letting it name itself, and goes on to the place its record
      // came from. The outer loop then skips it.
      at = std::exchange(order[at], at);
    }
    *(begin + std::ptrdiff_t(at)) = held;
    order[at] = at;
  }
  NoteReordered();
}

void tSyncSimpleMemDatabase::UpgradeFormat() {
  // The header keeps its old version until a save writes the new one, so this must run once only
  // after a part was read; a second run would take converted records for old ones.
  if (Records[0].Version() > 13) return;
  for (int position = 1; position <= RecordCount; ++position) {
    // A copy, since the new record goes into the same slot with another layout. Old records had no
    // ID, so the position becomes the ID.
    const TSyncDatabaseRecord old = Records[std::size_t(position)];
    TSyncDatabaseRecord record;
    record.SetKind(kFileRecord);
    record.SetID(position);
    record.SetStoredKey(old.ShortString(0, 215));
    for (int slot = 1; slot <= kVolumeSlotCount; ++slot) {
      // The volume entries follow the key at byte 216, 40 bytes each: slot 1 starts at 216, slot 2
      // at 256.
      const int at = 216 + 40 * slot - 40;
      TSyncDatabaseVolumeEntry entry;
      entry.LastAction = old.Bytes[std::size_t(at)];
      entry.ActionTime = old.Get<double>(at + 8);
      entry.FileTime = FILETIME{old.Get<std::uint32_t>(at + 16), old.Get<std::uint32_t>(at + 20)};
      entry.FileSize = old.Get<Int64>(at + 24);
      entry.Flags = old.Get<std::int32_t>(at + 32);
      record.SetEntry(slot, entry);
    }
    Records[std::size_t(position)] = record;
  }
  // NextFileID raises the number before it returns it: after an upgrade of 5 records, with IDs 1
  // to 5, the header holds 6 and the next new file gets 7.
  Records[0].SetNextFileID(RecordCount + 1);
  Records[0].SetFileRecordCount(RecordCount);
  FileRecordCount = RecordCount;
  NoteReordered();
}

// --- Opening and closing -----------------------------------------------------------------------

void tSyncSimpleMemDatabase::ClaimDatabase() {
  // The claim is held while the database is open, so that a second user of the same base name gets
  // a sharing violation. Opening read-only takes none.
  if (DatabaseReadOnly) return;
  // Let go before the new attempt: a claim still held on the same name could otherwise be what
  // refuses it.
  claim_.reset();
  claim_ = pw::FileClaim::TryAcquire(HostPathOf(BaseName));
  if (claim_) return;
  const pw::DWORD error = pw::GetLastError();
  if (error == pw::ERROR_SHARING_VIOLATION)
    throw ESyncDatabaseException("Database might be in use by another profile");
  // A folder that takes no new files: the claim lives where saving would fall back to.
  const WideString fallback = GetDefaultDatabaseFolder();
  base::WideForcePrivateDirectories(fallback);
  claim_ = pw::FileClaim::TryAcquire(
      HostPathOf(base::JoinPath(fallback, base::WideExtractFileName(BaseName), u"\\")));
  if (claim_) return;
  if (pw::GetLastError() == pw::ERROR_SHARING_VIOLATION)
    throw ESyncDatabaseException("Database might be in use by another profile");
  throw ESyncDatabaseFolderException("Cannot create files in the database folder");
}

// A split database returns false with no part loaded; the first search or walk loads the one it
// needs. Changes still in memory are dropped here without saving, so an open database must go
// through Close first.
bool tSyncSimpleMemDatabase::Open(const WideString& baseName, bool readOnly) {
  PartKeys.clear();
  SortedPartKeys.clear();
  DatabaseReadOnly = readOnly;
  Relocated = false;
  ClearChangeMarks();
  DropSetAsideParts();
  CurrentPart = -1;
  plannedCapacity_ = 0;
  BaseName = baseName;
  // The name of part 0 may be given in place of the base name: "docs.bpart0" loses its last 5
  // characters and becomes "docs.b".
  if (BaseName.size() > 6 && BaseName.ends_with(u"bpart0")) BaseName.resize(BaseName.size() - 5);
  ClaimDatabase();
  if (base::WideFileExists(IndexFileName())) {
    IsSplit = true;
    OpenIndex(IndexFileName());
    RebuildPartOrder();
    DatabaseIsOpen = true;
    return false;
  }
  IsSplit = false;
  const bool loaded = LoadPart(0);
  // No record has to be found again after the split, hence the -1.
  SplitIfLarge(-1);
  return loaded;
}

bool tSyncSimpleMemDatabase::Close(bool stamp, TDateTime time) {
  if (profile::TimerLogging()) {
    profile::TimerLog(
        pw::WideToAnsi(pw::DateTimeToStr(platform::forms::TheMainLoop().GetClock().Now())) +
        " closing database: " + base::DisplayPathOfA(BaseName));
  }
  // Saved before the claim goes, so nobody else can take the database while it is being written. A
  // failed save gives false, but the database counts as closed all the same.
  const bool result = SaveChangedParts();
  if (stamp && !DatabaseReadOnly) {
    // A TDateTime counts days, so 1 / (24 * 60) is one minute: part 0 is stamped a minute before
    // the given time. The stamp comes after the save, which would set a new time.
    const FILETIME fileTime = base::DateTimeToFileTime(time - 1.0 / (24 * 60));
    pw::SetFileTimesW(PartFileName(0), &fileTime, &fileTime, &fileTime);
  }
  claim_.reset();
  DatabaseIsOpen = false;
  return result;
}

void tSyncSimpleMemDatabase::DeleteFiles() {
  const auto deleteForced = [](const WideString& path) {
    base::ClearFileAttributes(path);
    return pw::DeleteFileW(path);
  };
  // The index goes first: without it, part files left over from an interrupted delete are not
  // opened as a split database.
  deleteForced(IndexFileName());
  // Ends at the first part that cannot be deleted, normally the first number not in use, so the
  // part numbers must have no gaps.
  for (int part = 0; deleteForced(PartFileName(part)); ++part) deleteForced(JournalFileName(part));
  PartKeys.clear();
  SortedPartKeys.clear();
  IsSplit = false;
  ClearChangeMarks();
  DropSetAsideParts();
  ResetToEmpty();
  DatabaseIsOpen = false;
}

void tSyncSimpleMemDatabase::DeleteUnopened(const WideString& baseName) {
  // ClaimDatabase takes no claim in read-only mode, so the flag is cleared first. The claim then
  // makes a database that is in use elsewhere raise an error before a file is deleted.
  DatabaseReadOnly = false;
  BaseName = baseName;
  ClaimDatabase();
  DeleteFiles();
  claim_.reset();
}

// --- The index -------------------------------------------------------------------------------

void tSyncSimpleMemDatabase::OpenIndex(const WideString& fileName) {
  PartKeys.clear();
  const auto content = pw::ReadWholeFile(HostPathOf(fileName));
  if (!content) throw ESyncDatabaseException("Database might be in use by another profile");
  std::string_view rest = *content;
  while (!rest.empty()) {
    auto end = rest.find("\r\n");
    const std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    const auto key = KeyOfIndexLine(line);
    // ReportDamagedFile always throws, so the key is present in the line after it.
    if (!key) ReportDamagedFile(fileName, "a line of the index cannot be read");
    PartKeys.push_back(*key);
  }
}

// PartKeys is in order of part number, SortedPartKeys in order of key. From "\M" and "\F" come the
// pairs "\F" with 2 and "\M" with 1, if F sorts before M. This must run after each change of
// PartKeys, or the range searches work with old bounds.
void tSyncSimpleMemDatabase::RebuildPartOrder() {
  SortedPartKeys.clear();
  for (std::size_t i = 0; i < PartKeys.size(); ++i)
    SortedPartKeys.emplace_back(PartKeys[i], int(i) + 1);
  std::stable_sort(SortedPartKeys.begin(), SortedPartKeys.end(), [](const auto& a, const auto& b) {
    return CompareDatabaseKeys(a.first, b.first) < 0;
  });
}

// The new part takes the next free number, which is also its line in the index. SplitPart counts
// on the key standing last when it has to take it back.
int tSyncSimpleMemDatabase::AddPartKey(const std::string& key) {
  PartKeys.push_back(key);
  RebuildPartOrder();
  IsSplit = true;
  return int(PartKeys.size());
}

// Written in order of part number and not of key, since the place of a line is what tells the part
// it belongs to.
bool tSyncSimpleMemDatabase::SaveIndex() {
  std::string content;
  for (const auto& key : PartKeys) content += IndexLineOf(key) + "\r\n";
  return ReplaceFile(IndexFileName(), content);
}

// --- Loading ---------------------------------------------------------------------------------

void tSyncSimpleMemDatabase::ReportDamagedFile(const WideString& fileName, const AnsiString& why) {
  // Never returns. The records are emptied and no part is left loaded, so that damaged content is
  // not saved later. Unless the database is read-only, the file is renamed, and the next load does
  // not meet it under its old name.
  ResetToEmpty();
  CurrentPart = -1;
  if (DatabaseReadOnly) {
    throw ESyncDatabaseException("The database file " + Display(fileName) + " is damaged (" + why +
                                 ").");
  }
  const WideString aside = FreeNameBeside(fileName);
  if (!pw::MoveFileW(fileName, aside)) {
    throw ESyncDatabaseException("The database file " + Display(fileName) + " is damaged (" + why +
                                 ") and cannot be renamed" + ErrorText(pw::GetLastError()));
  }
  throw ESyncDatabaseException("The database file " + Display(fileName) + " is damaged (" + why +
                               "); it was kept as " + Display(aside) + ".");
}

// Reads a part file into Records; false when it is missing (missing set) or cannot be read.
bool tSyncSimpleMemDatabase::ReadPartFile(int part, const WideString& fileName, bool& missing) {
  missing = false;
  bool tooLarge = false;
  const std::string host = HostPathOf(fileName);
  // The size is rounded up to whole records, so two and a half records get three slots and the odd
  // bytes have room until the size check refuses the file. A null buffer stops the read, and
  // tooLarge then tells this case from a file error.
  const auto size = pw::ReadWholeFileInto(host, [&](std::size_t bytes) -> char* {
    const std::size_t records = (bytes + kDatabaseRecordSize - 1) / kDatabaseRecordSize;
    if (records + kLoadReserve > std::size_t(kMaxLoadableRecords) + 1) {
      tooLarge = true;
      return nullptr;
    }
    // Parts are of like size: the memory of the part before is reused while it is large
    // enough, since fresh pages cost more than the records' reading. The records kept
    // are read over, so only added ones are cleared first.
    const std::size_t needed = std::max<std::size_t>(records, 1);
    if (Records.capacity() < needed) {
      // The old buffer is given up before the new one is taken, so both need not fit in memory at
      // once.
      Records.clear();
      Records.shrink_to_fit();
      Records.reserve(needed + kCapacityStep);
    }
    Records.resize(needed);
    return reinterpret_cast<char*>(Records.data());
  });
  if (tooLarge) {
    ResetToEmpty();
    throw ESyncDatabaseException("Out of memory");
  }
  if (!size) {
    const pw::DWORD error = pw::GetLastError();
    if (error == pw::ERROR_FILE_NOT_FOUND || error == pw::ERROR_PATH_NOT_FOUND) {
      missing = true;
      return false;
    }
    // Throws for a file that is refused or held by someone else. What comes back from it is a read
    // error of another sort.
    RaiseOpenError(false, error);
    ResetToEmpty();
    CurrentPart = -1;
    throw ESyncDatabaseException("Cannot read the database file " + Display(fileName) +
                                 ErrorText(error));
  }
  if (*size % kDatabaseRecordSize != 0) {
    ReportDamagedFile(fileName,
                      "its size is no multiple of " + std::to_string(kDatabaseRecordSize));
  }
  if (*size == 0) {
    ResetToEmpty();
    return true;
  }
  // The first record in the file is the header, which does not count.
  RecordCount = int(*size / kDatabaseRecordSize) - 1;
  // A journal belongs to a file with a part name, not to the old single file under the base name.
  // It is replayed before the count is taken from the header, because the header is among the
  // records it restores.
  if (fileName == PartFileName(part)) ReplayJournal(part);
  FileRecordCount = Records[0].FileRecordCount();
  fileMatchesPart_ = true;
  return true;
}

// Checks what a loaded part holds, converts the old format and restores the order.
void tSyncSimpleMemDatabase::CheckLoadedPart(const WideString& fileName) {
  const std::int32_t version = Records[0].Version();
  if (version < 0 || version > kDatabaseFormatVersion) {
    ReportDamagedFile(fileName, "unknown format version " + std::to_string(version));
  }
  // The conversion copies the keys in the order found, so they are sorted afterwards; the checks
  // further down are for the newer layout.
  if (version <= 13) {
    UpgradeFormat();
    Sort();
    return;
  }
  bool sorted = true;
  for (int position = 1; position <= RecordCount; ++position) {
    const TSyncDatabaseRecord& record = Records[std::size_t(position)];
    if (record.Kind() > kLongNameData) {
      ReportDamagedFile(fileName, "record " + std::to_string(position) + " is of no known kind");
    }
    // File records are compared by the key bytes in the record alone, and equal ones pass, because
    // long keys can be alike that far. Part records must differ. After the first break in the
    // order only the kinds are still checked.
    if (position > 1 && sorted) {
      const TSyncDatabaseRecord& previous = Records[std::size_t(position) - 1];
      sorted = previous.Kind() < record.Kind() ||
               (previous.Kind() == record.Kind() &&
                (record.Kind() == kFileRecord
                     ? CompareDatabaseKeys(previous.StoredKey(), record.StoredKey()) <= 0
                     : CompareRecords(previous, record) < 0));
    }
  }
  CountRecords();
  if (!sorted || version < kDatabaseFormatVersion) Sort();
}

void tSyncSimpleMemDatabase::DropRecordsOutsideThePart() {
  // A split writes the index before it shrinks the old part. If it stops between the two, the old
  // file still holds records that the index gives to the new part; they are dropped here, or they
  // would turn up twice in a walk.
  if (!IsSplit || SortedPartKeys.empty() || FileRecordCount == 0) return;
  std::string longKey;
  // The part is sorted: when its first and last keys are in range, all are.
  if (InPartRange(CurrentPart, FullKey(Records[1], longKey)) &&
      InPartRange(CurrentPart, FullKey(Records[std::size_t(FileRecordCount)], longKey)))
    return;
  // Goes from the end, so that a deletion does not move records still to be looked at.
  // DeleteRecord takes the part records along.
  for (int position = FileRecordCount; position >= 1; --position) {
    if (!InPartRange(CurrentPart, FullKey(Records[std::size_t(position)], longKey)))
      DeleteRecord(position);
  }
}

bool tSyncSimpleMemDatabase::LoadPart(int part) {
  // Changes must leave the array before it is filled anew. When they can be neither set aside nor
  // saved, this throws and the old part stays loaded.
  if (CurrentPart >= 0 && (Modified || HeaderModified)) PutAwayLoadedPart();
  CurrentPart = -1;
  ClearChangeMarks();
  fileMatchesPart_ = false;
  // A part set aside is newer than its file, so it must be taken back and not read again.
  if (TakeBackSetAsidePart(part)) {
    DatabaseIsOpen = true;
    return true;
  }
  // A buffer far larger than a part needs, left from one read before a split, is released here and
  // not carried along.
  if (Records.size() > std::size_t(DatabaseSplitLimit + kLoadReserve)) {
    Records.assign(1, TSyncDatabaseRecord{});
    Records.shrink_to_fit();
  }
  WideString fileName = PartFileName(part);
  bool missing = false;
  bool fromOldFile = false;
  bool read = ReadPartFile(part, fileName, missing);
  // A database kept in one file under the base name is read as part 0. Its layout does not match
  // the new part file, which is why saving in place is ruled out.
  if (missing && part == 0) {
    read = ReadPartFile(part, BaseName, missing);
    fromOldFile = read;
    fileMatchesPart_ = false;
    if (read) fileName = BaseName;
  }
  if (missing) {
    ResetToEmpty();
    CurrentPart = part;
    if (!DatabaseReadOnly) {
      // The new file is empty, without even a header; ReadPartFile takes a size of zero as an
      // empty part. RaiseOpenError throws for refused access, while after other errors work goes
      // on with the empty part in memory.
      if (!ReplaceFile(PartFileName(part), {})) {
        const pw::DWORD error = pw::GetLastError();
        RaiseOpenError(!base::WideFileExists(PartFileName(part)), error);
      } else if (base::RunLogOpen()) {
        base::RunLogLine("New database file created.");
      }
    }
    DatabaseIsOpen = true;
    return true;
  }
  CurrentPart = part;
  if (RecordCount > 0) CheckLoadedPart(fileName);
  DropRecordsOutsideThePart();
  DatabaseIsOpen = true;
  if (fromOldFile && !DatabaseReadOnly) {
    // Converted at once, so the new part never stands empty beside the old file.
    NoteReordered();
    if (!SavePart(BaseName, part, kWhole, 1)) {
      throw ESyncDatabaseException("Cannot save the database file " + Display(PartFileName(part)) +
                                   ErrorText(pw::GetLastError()));
    }
  }
  // Converting or sorting sets change marks, but a read-only database is not written, so they are
  // cleared.
  if (DatabaseReadOnly) ClearChangeMarks();
  return read;
}

// --- Saving -----------------------------------------------------------------------------------

bool tSyncSimpleMemDatabase::WriteRange(pw::ReplacementFile& file, int first, int last) {
  // The header is a copy with the count of this range: for positions 6 to 10 it says 5. The header
  // in memory keeps the count of the whole part, which a failed split still needs.
  last = std::min(last, FileRecordCount);
  TSyncDatabaseRecord header = Records[0];
  header.SetVersion(kDatabaseFormatVersion);
  header.SetFileRecordCount(std::max(0, last - first + 1));
  if (!file.Write(BytesOf(&header, 1))) return false;
  if (last >= first &&
      !file.Write(BytesOf(&Records[std::size_t(first)], std::size_t(last - first + 1))))
    return false;
  if (RecordCount == FileRecordCount) return true;
  // Part records go with their owner; those of no owner stay in the lower half.
  std::unordered_set<std::int32_t> owners;
  for (int position = first; position <= last; ++position)
    owners.insert(Records[std::size_t(position)].ID());
  constexpr std::size_t kChunk = 64 * 1024;
  std::string chunk;
  for (int position = FileRecordCount + 1; position <= RecordCount; ++position) {
    const TSyncDatabaseRecord& record = Records[std::size_t(position)];
    // A first position below 2 marks the lower half. The slow search for an owner runs only there,
    // and only for records whose owner is not in the range.
    if (owners.contains(record.OwnerID()) || (first < 2 && PathOfFileID(record.OwnerID()).empty()))
      chunk.append(BytesOf(&record, 1));
    // Written out in pieces, so the buffer stays near 64 KB however many part records go along.
    if (chunk.size() >= kChunk) {
      if (!file.Write(chunk)) return false;
      chunk.clear();
    }
  }
  return file.Write(chunk);
}

bool tSyncSimpleMemDatabase::WritePart(int part, const ContentWriter& fill) {
  // A journal left by an earlier save must never be replayed over the new content.
  if (!RemoveJournal(part)) return false;
  // The content may be asked for up to four times: at once, after a pause, and twice more after
  // the move to the default folder. So fill must give the same bytes at each call. Relocate
  // changes BaseName, so PartFileName names the new place from then on.
  if (ReplaceFileWith(PartFileName(part), fill)) return true;
  if (!Relocated) {
    base::RetryPause(100);
    if (ReplaceFileWith(PartFileName(part), fill)) return true;
    Relocate(part);
    if (ReplaceFileWith(PartFileName(part), fill)) return true;
    base::RetryPause(100);
    return ReplaceFileWith(PartFileName(part), fill);
  }
  return false;
}

// Moves the database to the default folder after its own folder refused a save. The
// other parts and the index are copied along, so the database stays whole there.
void tSyncSimpleMemDatabase::Relocate(int partBeingSaved) {
  // Set before anything can fail, so that later saves do not start a second move. Open clears it
  // again.
  Relocated = true;
  const WideString folder = GetDefaultDatabaseFolder();
  base::WideForcePrivateDirectories(folder);
  const WideString oldBase = BaseName;
  const WideString newBase =
      base::NormalizePath(folder + u"\\" + base::WideExtractFileName(oldBase));
  const auto copy = [&](const WideString& from, const WideString& to) {
    const auto content = pw::ReadWholeFile(HostPathOf(from));
    if (!content) return;
    if (!ReplaceFile(to, *content)) {
      throw ESyncDatabaseException("Cannot copy the database file " + Display(from) + " to " +
                                   Display(to) + ErrorText(pw::GetLastError()));
    }
  };
  for (int part = 0; part < PartCount(); ++part) {
    // The caller writes this part to the new folder right after, so its old content is not needed
    // there.
    if (part == partBeingSaved) continue;
    copy(oldBase + u"part" + pw::Utf8ToWide(std::to_string(part)),
         newBase + u"part" + pw::Utf8ToWide(std::to_string(part)));
  }
  if (IsSplit) copy(oldBase + u"idx", newBase + u"idx");
  // Changed only after the copies are made: when one throws, the names still lead to the old
  // folder. The claim is then taken anew under the new name, and the setting lets later runs find
  // the folder.
  BaseName = newBase;
  ClaimDatabase();
  base::WriteSetting("DatabasePath", pw::WideToAnsi(folder), "Main");
}

bool tSyncSimpleMemDatabase::SavePart(const WideString& /*baseName*/, int part, int last,
                                      int first) {
  // Counts as saved, so closing a read-only database reports no failure.
  if (DatabaseReadOnly) return true;
  if (part < 0) throw ESyncDatabaseException("Invalid part number to save");
  bool saved = false;
  // The whole part goes out straight from the array, header first, without a copy. Other ranges,
  // as a split needs them, go through WriteRange, which picks out the part records belonging to
  // them.
  if (first == 1 && last == kWhole) {
    Records[0].SetVersion(kDatabaseFormatVersion);
    Records[0].SetFileRecordCount(FileRecordCount);
    const std::string_view bytes = BytesOf(Records.data(), std::size_t(RecordCount) + 1);
    saved = WritePart(part, [bytes](pw::ReplacementFile& file) { return file.Write(bytes); });
  } else {
    saved =
        WritePart(part, [&](pw::ReplacementFile& file) { return WriteRange(file, first, last); });
  }
  // Writing the new half of a split must not clear the marks of the loaded part. After a whole
  // save each record stands in the file where it stands in memory, which later saves in place rely
  // on; after a partial one that is not so.
  if (saved && part == CurrentPart) {
    ClearChangeMarks();
    fileMatchesPart_ = first == 1 && last == kWhole;
  }
  return saved;
}

bool tSyncSimpleMemDatabase::SaveLoadedPart() {
  // Saving in place needs the records at the same positions in file and memory. That holds if the
  // part was read or written whole and nothing was inserted, deleted or sorted since.
  if (!DatabaseReadOnly && fileMatchesPart_ && !reordered_) {
    // Once its journal is written, a failed save is left to the journal: a whole save
    // would remove it while the part may hold some of the records only.
    const InPlaceSave saved = WriteChangesInPlace();
    if (saved != InPlaceSave::NotSuitable) return saved == InPlaceSave::Done;
  }
  return SavePart(BaseName, CurrentPart, kWhole, 1);
}

void tSyncSimpleMemDatabase::PutAwayLoadedPart() {
  // Only a part that must be written whole is worth the memory: the header and records
  // rewritten where they stand cost little in place.
  if (Modified && (reordered_ || !fileMatchesPart_) && SetAsideLoadedPart()) return;
  // LoadPart is about to reuse the array, so a failed save must throw here or the changes would be
  // lost unnoticed.
  if (!SaveLoadedPart()) {
    throw ESyncDatabaseException("Cannot save the database file " +
                                 Display(PartFileName(CurrentPart)) +
                                 ErrorText(pw::GetLastError()));
  }
}

bool tSyncSimpleMemDatabase::SetAsideLoadedPart() {
  // The split limit also bounds the records of all parts set aside together. With a limit of
  // 10,000 and 6,000 held, a part of 5,000 would make 11,000, so it is saved to its file instead.
  if (!KeepChangedParts || DatabaseReadOnly || setAsideRecords_ + RecordCount > DatabaseSplitLimit)
    return false;
  const std::size_t recordsHeld = std::size_t(RecordCount) + 1;
  setAside_[CurrentPart] = {
      base::PackZeroRuns(reinterpret_cast<const std::uint8_t*>(Records.data()),
                         recordsHeld * sizeof(TSyncDatabaseRecord)),
      Records.capacity(),
      RecordCount,
      FileRecordCount,
      Modified,
      HeaderModified,
      fileMatchesPart_,
      std::move(rewritten_),
      reordered_};
  // A vector that was moved from has no promised content, so it is emptied by hand.
  rewritten_.clear();
  setAsideRecords_ += RecordCount;
  // The swap hands the large buffer to a temporary, which frees it at the end of the line.
  // CurrentPart and the counts still describe the part set aside, so the caller must reset or
  // reload them.
  RecordArray(1).swap(Records);
  return true;
}

// Drops the changes in these parts without saving them.
void tSyncSimpleMemDatabase::DropSetAsideParts() {
  setAside_.clear();
  setAsideRecords_ = 0;
}

bool tSyncSimpleMemDatabase::TakeBackSetAsidePart(int part) {
  const auto held = setAside_.find(part);
  if (held == setAside_.end()) return false;
  SetAsidePart& aside = held->second;
  // The records loaded last go before the held ones come back, so that a part is only
  // ever in memory once at its full size.
  RecordArray().swap(Records);
  Records.reserve(aside.capacity);
  Records.resize(std::size_t(aside.recordCount) + 1);
  base::UnpackZeroRuns(aside.records, reinterpret_cast<std::uint8_t*>(Records.data()),
                       Records.size() * sizeof(TSyncDatabaseRecord));
  RecordCount = aside.recordCount;
  FileRecordCount = aside.fileRecordCount;
  // The marks come back with the records, so the part still counts as unsaved and is saved in the
  // way it would have been before.
  Modified = aside.modified;
  HeaderModified = aside.headerModified;
  fileMatchesPart_ = aside.fileMatchesPart;
  rewritten_ = std::move(aside.rewritten);
  reordered_ = aside.reordered;
  CurrentPart = part;
  setAsideRecords_ -= RecordCount;
  // Comes last because aside refers to this entry.
  setAside_.erase(held);
  return true;
}

// The loaded part first, then each part set aside in turn; false when any save failed.
bool tSyncSimpleMemDatabase::SaveChangedParts() {
  bool saved = true;
  if ((Modified || HeaderModified) && CurrentPart >= 0) saved = SaveLoadedPart();
  while (!setAside_.empty()) {
    CurrentPart = -1;
    TakeBackSetAsidePart(setAside_.begin()->first);
    // The save stands before the && so that it is tried even when an earlier one has failed.
    saved = SaveLoadedPart() && saved;
  }
  return saved;
}

// A position may be noted many times; WriteChangesInPlace removes the repeats. The list is of use
// only until the next reordering, after which the part is written whole.
void tSyncSimpleMemDatabase::NoteRewritten(int position) {
  Modified = true;
  rewritten_.push_back(position);
}

void tSyncSimpleMemDatabase::NoteReordered() {
  Modified = true;
  reordered_ = true;
}

void tSyncSimpleMemDatabase::ClearChangeMarks() {
  Modified = HeaderModified = reordered_ = false;
  rewritten_.clear();
}

tSyncSimpleMemDatabase::InPlaceSave tSyncSimpleMemDatabase::WriteChangesInPlace() {
  // Repeats go first, so the share of changed records is counted rightly. Of 1,000 records, up to
  // 500 changed ones are written in place; with 501 the whole part is written.
  std::sort(rewritten_.begin(), rewritten_.end());
  rewritten_.erase(std::unique(rewritten_.begin(), rewritten_.end()), rewritten_.end());
  // Past half the part, the whole part is less to write than the journal and the records.
  if (rewritten_.size() * 2 > std::size_t(RecordCount)) return InPlaceSave::NotSuitable;
  const auto host = pw::ToHostPath(PartFileName(CurrentPart));
  if (!host) return InPlaceSave::NotSuitable;
  // The same header a whole save writes.
  Records[0].SetVersion(kDatabaseFormatVersion);
  Records[0].SetFileRecordCount(FileRecordCount);
  // The pieces are views into Records, which must stay as it is until they are written. The header
  // goes first, at offset 0; record 3 lies behind the header and two records, at three times the
  // record size.
  std::vector<pw::InPlacePiece> pieces{{0, BytesOf(Records.data(), 1)}};
  for (const int position : rewritten_) {
    pieces.push_back(
        {Int64(position) * kDatabaseRecordSize, BytesOf(&Records[std::size_t(position)], 1)});
  }
  // The header alone is one piece and goes without a journal. With records beside it, a write that
  // breaks off could leave old and new ones mixed, and the journal lets the next load finish it.
  const bool journaled = pieces.size() > 1;
  if (journaled && !WriteJournal(pieces)) return InPlaceSave::NotSuitable;
  if (!pw::OverwriteInPlace(host->path, pieces)) {
    return journaled ? InPlaceSave::Failed : InPlaceSave::NotSuitable;
  }
  // A journal that stays behind would be replayed at the next load, so the save counts as failed
  // and the change marks are kept.
  if (journaled && !RemoveJournal(CurrentPart)) return InPlaceSave::Failed;
  ClearChangeMarks();
  return InPlaceSave::Done;
}

// A journal entry: the record's offset in the part file (8 bytes), then the record.
constexpr std::size_t kJournalEntrySize = sizeof(Int64) + kDatabaseRecordSize;

bool tSyncSimpleMemDatabase::WriteJournal(std::span<const pw::InPlacePiece> pieces) {
  // The journal is put in place by a rename, so under its name it is there whole or not at all.
  // The offset is stored as it lies in memory, and ReplayJournal reads it back the same way.
  std::string content;
  content.reserve(pieces.size() * kJournalEntrySize);
  for (const pw::InPlacePiece& piece : pieces) {
    content.append(reinterpret_cast<const char*>(&piece.offset), sizeof piece.offset);
    content.append(piece.bytes);
  }
  return ReplaceFile(JournalFileName(CurrentPart), content);
}

bool tSyncSimpleMemDatabase::RemoveJournal(int part) {
  // A journal that is not there counts as removed, which is the normal case before a whole save.
  if (pw::DeleteFileW(JournalFileName(part))) return true;
  const pw::DWORD error = pw::GetLastError();
  return error == pw::ERROR_FILE_NOT_FOUND || error == pw::ERROR_PATH_NOT_FOUND;
}

// Puts the records of a journal that a save left behind into the part just read, and,
// unless read-only, into its file, before anything else uses the part.
void tSyncSimpleMemDatabase::ReplayJournal(int part) {
  const WideString journalName = JournalFileName(part);
  const auto journal = pw::ReadWholeFile(HostPathOf(journalName));
  if (!journal) {
    const pw::DWORD error = pw::GetLastError();
    if (error == pw::ERROR_FILE_NOT_FOUND || error == pw::ERROR_PATH_NOT_FOUND) return;
    throw ESyncDatabaseException("Cannot read the database file " + Display(journalName) +
                                 ErrorText(error));
  }
  if (journal->size() % kJournalEntrySize != 0)
    ReportDamagedFile(journalName,
                      "its size is no multiple of " + std::to_string(kJournalEntrySize));
  std::vector<pw::InPlacePiece> pieces;
  for (std::size_t at = 0; at < journal->size(); at += kJournalEntrySize) {
    Int64 offset = 0;
    // Copied out byte by byte, because an entry may start at an address that does not suit a
    // 64-bit number.
    std::memcpy(&offset, journal->data() + at, sizeof offset);
    const Int64 position = offset / kDatabaseRecordSize;
    // Tested before the copy below, which would otherwise write outside the array. Position 0 is
    // allowed, as the header is in the journal too.
    if (offset % kDatabaseRecordSize != 0 || position < 0 || position > RecordCount)
      ReportDamagedFile(journalName, "it names a record the part does not hold");
    const std::string_view bytes(journal->data() + at + sizeof offset, kDatabaseRecordSize);
    std::memcpy(Records[std::size_t(position)].Bytes.data(), bytes.data(), bytes.size());
    pieces.push_back({offset, bytes});
  }
  // The part in memory is complete now; the file and its journal stay as they are.
  if (DatabaseReadOnly) return;
  // The journal goes only after the overwrite has succeeded. If this breaks off, the next load
  // writes the same bytes again, which does no harm.
  if (!pw::OverwriteInPlace(HostPathOf(PartFileName(part)), pieces) || !RemoveJournal(part)) {
    throw ESyncDatabaseException("Cannot save the database file " + Display(PartFileName(part)) +
                                 ErrorText(pw::GetLastError()));
  }
}

// --- Splitting and walking
// ------------------------------------------------------------------------

void tSyncSimpleMemDatabase::SplitIfLarge(int position) {
  if (RecordCount <= DatabaseSplitLimit) return;
  DatabaseLock lock(*this);
  // The key is noted before the split, since positions and part numbers change with it. Afterwards
  // the part with this key is loaded, but the caller has to search for the position again. Without
  // a valid position no part is chosen.
  std::optional<std::string> key;
  if (position >= 1 && position <= RecordCount) {
    const TSyncDatabaseRecord& record = Records[std::size_t(position)];
    key = record.Kind() == kFileRecord ? GetRecordPath(record) : PathOfFileID(record.OwnerID());
  }
  SplitPart();
  if (key) SelectPartForKey(*key);
}

void tSyncSimpleMemDatabase::SplitPart() {
  if (CurrentPart < 0 || FileRecordCount == 1 || DatabaseReadOnly) return;
  const int oldPart = CurrentPart;
  // The first m file records stay and the others move. With 9 records m is 4: 1 to 4 stay, 5 to 9
  // go to the new part, and the key of record 5 becomes its first key.
  int m = FileRecordCount / 2;
  // Two parts with the same first key could not be told apart, so the border moves down until its
  // key is a new one.
  const auto isPartKey = [this](const std::string& key) {
    return std::any_of(PartKeys.begin(), PartKeys.end(), [&key](const std::string& partKey) {
      return base::CompareTextLocaleA(partKey, key) == 0;
    });
  };
  while (m + 1 >= 3 && isPartKey(GetRecordPath(Records[std::size_t(m) + 1]))) --m;
  if (m + 1 < 3) throw platform::win::Exception("Database is corrupt. Please delete it.");
  const int newPart = AddPartKey(GetRecordPath(Records[std::size_t(m) + 1]));
  // The new part, then the index that names it, then the shrunk old part: the old part
  // keeps every record until the index points elsewhere.
  const bool saved = SavePart(BaseName, newPart, kWhole, m + 1) && SaveIndex();
  // Takes back the key just added, so that the part list in memory is what it was before the
  // split.
  if (!saved) {
    PartKeys.pop_back();
    RebuildPartOrder();
    IsSplit = !PartKeys.empty();
    throw ESyncDatabaseException("Database splitting failure");
  }
  if (!SavePart(BaseName, oldPart, m, 1))
    throw ESyncDatabaseException("Database splitting failure");
  // The array still holds both halves and fits neither file now, so it no longer counts as a
  // loaded part.
  CurrentPart = -1;
  ClearChangeMarks();
  // Both halves are split again while they are too large. With a limit of 10,000 and 25,000 file
  // records, m is 12,500, and each half is cut once more to 6,250.
  if (m > DatabaseSplitLimit) {
    LoadPart(oldPart);
    SplitPart();
    LoadPart(newPart);
    SplitPart();
  }
}

// Steps through the file records of all parts in key order. A caller starts with position 0 and
// gets the next position in the loaded part, or false at the end. At a change of part the position
// starts over, so it means something only together with CurrentPart.
bool tSyncSimpleMemDatabase::NextPart(int& position) {
  if (CurrentPart < 0) {
    LoadPart(0);
    position = 0;
  }
  for (;;) {
    if (position < FileRecordCount) {
      ++position;
      return true;
    }
    if (!IsSplit || SortedPartKeys.empty()) return false;
    const auto own =
        std::find_if(SortedPartKeys.begin(), SortedPartKeys.end(),
                     [this](const auto& entry) { return entry.second == CurrentPart; });
    const auto next = CurrentPart == 0 ? SortedPartKeys.begin() : own + 1;
    if (CurrentPart != 0 && own == SortedPartKeys.end()) throw ESyncDatabaseException("DB Error");
    if (next == SortedPartKeys.end()) return false;
    // The next part by key, whatever its number. If it holds no file records, the loop goes on to
    // the one after it.
    LoadPart(next->second);
    position = 0;
  }
}

}  // namespace scan
