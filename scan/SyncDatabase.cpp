// Records of files and folders, binary data, keys and volume binding of the
// change-tracking database, over its abstract storage.
#include "scan/SyncDatabase.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "base/DateTexts.h"
#include "base/FileListEntry.h"
#include "base/PackedWideText.h"
#include "base/Paths.h"
#include "base/ProductTexts.h"
#include "base/RemoteUrls.h"
#include "base/SyncFileHelpers.h"
#include "base/SystemUtils.h"
#include "base/TextHelpers.h"
#include "platform/forms/MainLoop.h"
#include "platform/win/DateTime.h"
#include "platform/win/Locale.h"
#include "platform/win/Text.h"
#include "platform/win/TextFile.h"
#include "platform/win/Volumes.h"
#include "scan/SyncActions.h"

namespace scan {
namespace {

namespace pw = platform::win;

// The start value of the search for the least recently used slot: 2199-12-31.
constexpr TDateTime kLatestLastUsed = 109574.0;
// Identifiers up to this value are never taken as a match.
constexpr std::uint32_t kLargestUnmatchedId = 10;

TDateTime Now() {
  return platform::forms::TheMainLoop().GetClock().Now();
}

// Cuts spaces only, not tabs. A text of nothing but spaces becomes empty, which BindVolumes reads
// as a root that was not given.
WideString Trimmed(std::u16string_view text) {
  const auto first = text.find_first_not_of(u' ');
  if (first == std::u16string_view::npos) return {};
  return WideString(text.substr(first, text.find_last_not_of(u' ') - first + 1));
}

// A volume as the slot table records it.
struct VolumeIdentity {
  // SelectVolumeSlot matches a slot by this number alone. The other fields are stored beside it,
  // where SelectThirdVolume reads all but vol and the dump prints them.
  std::int32_t id = 0;
  AnsiString sys;
  AnsiString vol;
  Int64 size = 0;
  bool removable = false;
};

// GetVolumeNameA is called for its side effect: it leaves behind the serial number that
// LastVolumeSerialNumber returns. Another volume query between the two calls would change the
// answer.
std::int32_t LocalSerial(const WideString& path) {
  base::GetVolumeNameA(pw::WideToAnsi(path));
  return std::int32_t(base::LastVolumeSerialNumber());
}

std::int32_t IdentifierOf(const WideString& path) {
  if (path.empty()) return 0;
  if (base::IsRemoteUrl(path)) return UrlVolumeId(path);
  return LocalSerial(path);
}

// Works out how a root is recorded in the slot table. The other root is needed because two roots
// may lie on one volume: if both have the same serial, the number becomes a checksum of this
// root's path instead. Passing "*" as the other root forces the checksum, and an empty text means
// there is no other root to compare with.
VolumeIdentity IdentifyVolume(const WideString& root, const WideString& other) {
  VolumeIdentity volume;
  if (base::IsRemoteUrl(root)) {
    const auto parts = base::SplitUrl(root, true);
    const AnsiString text = pw::WideToAnsi(parts.Host + u"/" + parts.Folder);
    // For a remote root the other root is not looked at, so two equal URLs get the same number
    // even when "*" is passed. BindVolumes settles that case at its end.
    volume.id = UrlVolumeId(root);
    volume.sys = text.substr(0, 15);
    volume.vol = text.substr(0, 20);
    return volume;
  }
  const pw::DWORD type = pw::GetDriveTypeW(root);
  if (type == pw::DRIVE_REMOVABLE || type == pw::DRIVE_CDROM) {
    volume.sys = "REMOVABLE";
    volume.removable = true;
  } else if (type == pw::DRIVE_REMOTE) {
    volume.sys = "NETWORK";
  } else {
    volume.sys = tSyncDatabase::ComputerNameForSlots();
  }
  const AnsiString rootBytes = pw::WideToAnsi(root);
  volume.vol = base::GetVolumeNameA(rootBytes).substr(0, 20);
  // The serial has to be fetched before IdentifierOf runs on the other root, since that may query
  // another volume and replace the remembered number.
  const std::int32_t serial = std::int32_t(base::LastVolumeSerialNumber());
  const std::int32_t otherId = other == u"*" ? 0 : IdentifierOf(other);
  // Two roots on one volume must not share a slot: the root's own path tells them apart.
  volume.id = (other == u"*" || otherId == serial || serial == 0)
                  ? base::ComputeTextChecksum(rootBytes)
                  : serial;
  volume.size = base::GetDiskTotalSize(rootBytes);
  return volume;
}

// Splits a block into part records of its kind.
std::vector<TSyncDatabaseRecord> PartRecordsOf(std::int32_t owner, std::uint8_t kind,
                                               std::string_view bytes) {
  std::vector<TSyncDatabaseRecord> parts;
  // A block of two and a half payloads gives three records with indexes 0, 1 and 2, the last one
  // half full. Each carries the total size, so that ReadBinaryData can allocate the whole block
  // from the first record. An empty block gives no records at all. The payload size must fit the
  // 16 bits of ThisSize.
  for (std::size_t at = 0, index = 0; at < bytes.size(); at += kPartPayloadSize, ++index) {
    const std::size_t size = std::min<std::size_t>(kPartPayloadSize, bytes.size() - at);
    TSyncDatabaseRecord& part = parts.emplace_back();
    part.SetKind(kind);
    part.SetOwnerID(owner);
    part.SetIndex(std::int32_t(index));
    part.SetThisSize(std::uint16_t(size));
    part.SetTotalSize(std::int32_t(bytes.size()));
    std::memcpy(part.Payload(), bytes.data() + at, size);
  }
  return parts;
}

}  // namespace

// Joins the application data folder, the product name and "Database", then expands path macros in
// the result. The argument has no influence.
WideString GetDefaultDatabaseFolder(bool /*flag*/) {
  return base::ExpandPathMacrosOf(base::JoinPath(
      base::JoinPath(base::GetAppDataFolder(), pw::AnsiToWide(base::ProductName()), u"\\"),
      u"Database", u"\\"));
}

// Expresses root relative to base, in backslash form. With base "C:\Data" and root "C:\Data\Sub"
// the first 7 characters fall away and "\Sub" remains. If root is not inside base, base is cut to
// its parent and one "\.." is put in front for each level climbed, until root lies below it.
// ApplyPathOffset later uses the result to turn paths relative to base into keys relative to root.
WideString CalcPathOffset(std::u16string_view rootText, std::u16string_view baseText) {
  WideString root(rootText);
  WideString base(baseText);
  std::replace(root.begin(), root.end(), u'/', u'\\');
  std::replace(base.begin(), base.end(), u'/', u'\\');
  WideString prefix;
  std::optional<WideString> previous;
  for (;;) {
    // Once cutting no longer changes base, further rounds would repeat for ever, so the levels
    // climbed so far are the result.
    if (previous && *previous == base) return prefix;
    previous = base;
    if (base::IsPathInFolder(root, base, false)) {
      return prefix + root.substr(std::min(base.size(), root.size()));
    }
    prefix += u"\\..";
    if (!base::CutToParentPath(base, u"\\")) return {};
  }
}

// Derives a volume number from host and folder, as a remote folder has no serial. URLs that agree
// in both get the same number. The slot table stores it, so another formula would no longer find
// the slots already recorded.
std::int32_t UrlVolumeId(std::u16string_view url) {
  const auto parts = base::SplitUrl(url, true);
  const WideString text = parts.Host + u"/" + parts.Folder;
  Int64 sum = 0;
  for (std::size_t i = 1; i <= text.size(); ++i) {
    // The position, counted from 1, picks the byte shift 8, 16, 24 or 0. For the text "h/" the sum
    // is 104 * 256 + 47 * 65536 = 3106816. A term shifted by 24 can turn negative as a signed
    // number, and so can the result, which is why SelectVolumeSlot compares it with its limit as
    // unsigned.
    const std::uint32_t term = std::uint32_t(text[i - 1]) << (8 * (i % 4));
    sum += std::int32_t(term);
  }
  return std::int32_t(sum % (Int64(1) << 31));
}

tSyncDatabase::tSyncDatabase() = default;
tSyncDatabase::~tSyncDatabase() = default;

AnsiString tSyncDatabase::ComputerNameForSlots() {
  // Looked up once and kept for the life of the process. The cut to 15 characters matches the one
  // applied to the host text of remote volumes.
  static const AnsiString name = pw::WideToAnsi(base::ComputerName()).substr(0, 15);
  return name;
}

void tSyncDatabase::Lock() {
  // Methods that hold a DatabaseLock call others that take one too, as WriteEntry does with
  // FindRecord, so the lock must admit the thread that already owns it.
  profile::EnterCriticalSectionPumping(lock_);
}

void tSyncDatabase::Unlock() {
  lock_.unlock();
}

bool tSyncDatabase::IsEmpty() {
  // Volume slots do not count: a database whose header names volumes but which has no file records
  // is still empty.
  return PartCount() == 1 && FileRecordCount == 0;
}

bool tSyncDatabase::IsPastEnd(int position) {
  // Record counts belong to the loaded part, so a position beyond them is the end only when no
  // further part follows.
  return CurrentPart + 1 >= PartCount() && position > FileRecordCount;
}

void tSyncDatabase::LoadFirstPart() {
  // The header with the volume slots is record 0 of part 0. Code that reads or writes it calls
  // this first, because walking the file records may leave another part loaded.
  if (CurrentPart != 0) LoadPart(0);
}

AnsiString tSyncDatabase::GetSizeText() {
  const int parts = PartCount();
  if (parts > 1) return std::to_string(parts) + " Parts";
  return std::to_string(RecordCount) + " Entries, " + std::to_string(FileRecordCount) + " File(s)";
}

// --- Volume binding -------------------------------------------------------------------

void tSyncDatabase::BindVolumes(const WideString& leftBase, const WideString& rightBase,
                                bool keepSlots, WideString& rightRoot, WideString& leftRoot) {
  // Binds both sides to volume slots and computes their offsets. Note the parameter order: the
  // right root comes before the left one, and both are also results. A root that is empty is
  // replaced by its base, which makes its own offset empty until the other side's offset is taken
  // over below.
  const WideString left = Trimmed(base::DisplayPathOf(leftBase, false));
  const WideString right = Trimmed(base::DisplayPathOf(rightBase, false));
  WideString leftRootText = Trimmed(base::DisplayPathOf(leftRoot, false));
  WideString rightRootText = Trimmed(base::DisplayPathOf(rightRoot, false));
  const bool leftGiven = !leftRootText.empty();
  const bool rightGiven = !rightRootText.empty();
  if (!leftGiven) leftRootText = left;
  if (!rightGiven) rightRootText = right;
  SetLeftBase(leftRootText, rightRootText, keepSlots, left);
  SetRightBase(rightRootText, LeftVolIdx, keepSlots, right);
  // If just one root is given, the other side is assumed to have the same layout. With left base
  // "C:\Data", left root "C:\Data\Sub" and right base "D:\Data", RightOffset becomes "\Sub" and
  // the right root "D:\Data\Sub".
  if (leftGiven && !rightGiven) {
    RightOffset = LeftOffset;
    rightRootText = base::NormalizePath(right + RightOffset);
  } else if (rightGiven && !leftGiven) {
    LeftOffset = RightOffset;
    leftRootText = base::NormalizePath(left + LeftOffset);
  }
  // Both sides must not write to the same entry of a record. If slot selection could not separate
  // them, fixed slots 1 and 2 are used.
  if (LeftVolIdx == RightVolIdx) {
    LeftVolIdx = 1;
    RightVolIdx = 2;
  }
  leftRoot = leftRootText;
  rightRoot = rightRootText;
}

bool tSyncDatabase::SetLeftBase(const WideString& leftRoot, const WideString& rightRoot,
                                bool keepSlot, const WideString& leftBase) {
  // With keepSlot the present slot number stays and only the offset is computed anew.
  if (!keepSlot) LeftVolIdx = SelectVolumeSlot(leftRoot, rightRoot);
  LeftOffset = CalcPathOffset(leftRoot, leftBase);
  return true;
}

bool tSyncDatabase::SetRightBase(const WideString& rightRoot, int leftSlot, bool keepSlot,
                                 const WideString& rightBase) {
  if (!keepSlot) {
    // The first attempt looks the volume up by its ordinary number. If that lands on the left
    // side's slot, "*" makes IdentifyVolume use the path checksum, which gives a second local root
    // on the same volume a slot of its own.
    RightVolIdx = SelectVolumeSlot(rightRoot, u"");
    if (RightVolIdx == leftSlot) RightVolIdx = SelectVolumeSlot(rightRoot, u"*");
  }
  RightOffset = CalcPathOffset(rightRoot, rightBase);
  return true;
}

// Finds the slot of a volume, or takes one for it, and refreshes its description in the header. A
// slot with the same number comes first, then the first free one, then the one used longest ago,
// whose entries are cleared in all file records. The result is a slot from 1 to kVolumeSlotCount,
// never 0. It leaves part 0 loaded.
int tSyncDatabase::SelectVolumeSlot(const WideString& root, const WideString& other) {
  LoadFirstPart();
  TSyncDatabaseRecord header;
  ReadRecord(0, header);
  const VolumeIdentity volume = IdentifyVolume(root, other);

  int slot = 0;
  int freeSlot = 0;
  for (int i = 1; i <= kVolumeSlotCount && slot == 0; ++i) {
    // The cast makes negative numbers large, so they can match. Only 0 to 10 are refused, and 0
    // has to be, as it marks a free slot.
    if (std::uint32_t(volume.id) > kLargestUnmatchedId && header.VolID(i) == volume.id) slot = i;
    if (freeSlot == 0 && header.VolID(i) == 0) freeSlot = i;
  }
  const bool newSlot = slot == 0;
  if (newSlot) slot = freeSlot;
  if (slot == 0) {
    // If no slot was used before the start value, slot 1 is the one given up.
    TDateTime oldest = kLatestLastUsed;
    slot = 1;
    for (int i = 1; i <= kVolumeSlotCount; ++i) {
      if (header.LastUsed(i) < oldest) {
        oldest = header.LastUsed(i);
        slot = i;
      }
    }
    // Entries of the old volume must go before the slot gets its new number, or they would count
    // as the state of the new volume. Clearing walks through all parts, so part 0 and the header
    // have to be loaded again before the header is changed.
    ClearVolumeSlot(slot);
    LoadFirstPart();
    ReadRecord(0, header);
  }
  header.SetLastUsed(slot, Now());
  if (newSlot) header.SetVolID(slot, volume.id);
  header.SetSys(slot, volume.sys);
  header.SetVol(slot, volume.vol);
  header.SetSlotSize(slot, volume.size);
  if (volume.removable) header.SetSlotFlags(slot, kSlotRemovable);
  WriteRecord(0, header);
  return slot;
}

// Looks for a recorded volume that is neither side of the present pair. It takes the first one in
// slot order that is not removable, has a different system name from the left side and holds at
// least 2000 MiB (2000 * 1048576 bytes). Without one ThirdVolIdx stays 0 and the result is false.
bool tSyncDatabase::SelectThirdVolume() {
  constexpr Int64 kSmallestThirdVolume = 2'097'152'000;
  LoadFirstPart();
  TSyncDatabaseRecord header;
  ReadRecord(0, header);
  ThirdVolIdx = 0;
  for (int i = 1; i <= kVolumeSlotCount; ++i) {
    if (i == LeftVolIdx || i == RightVolIdx || header.VolID(i) == 0) continue;
    if (LeftVolIdx > 0 && header.Sys(i) == header.Sys(LeftVolIdx)) continue;
    if ((header.SlotFlags(i) & kSlotRemovable) || header.SlotSize(i) < kSmallestThirdVolume)
      continue;
    ThirdVolIdx = i;
    // The new time counts as a use, so SelectVolumeSlot is less likely to give this slot to
    // another volume.
    header.SetLastUsed(i, Now());
    WriteRecord(0, header);
    return true;
  }
  return false;
}

bool tSyncDatabase::OffsetsMatch() const {
  return pw::CharUpperW(LeftOffset) == pw::CharUpperW(RightOffset);
}

// Calls visit for each file record of each part and stops with false as soon as visit returns
// false. File records occupy positions 1 to FileRecordCount, with the header of the part at 0.
// Afterwards the part reached last is still loaded, so positions or header data held by the caller
// may belong to a different part.
bool tSyncDatabase::ForEachFileRecord(const std::function<bool(int, TSyncDatabaseRecord&)>& visit) {
  DatabaseLock lock(*this);
  TSyncDatabaseRecord record;
  for (int part = 0; part < PartCount(); ++part) {
    LoadPart(part);
    for (int position = 1; position <= FileRecordCount; ++position) {
      ReadRecord(position, record);
      if (!visit(position, record)) return false;
    }
  }
  return true;
}

bool tSyncDatabase::IsVolumeEmpty(int slot) {
  return ForEachFileRecord([slot](int, TSyncDatabaseRecord& record) {
    // One entry that is valid or present ends the walk, so an entry for a deleted item also makes
    // the volume count as used.
    return (record.Entry(slot).Flags & (kEntryValid | kEntryPresent)) == 0;
  });
}

void tSyncDatabase::ClearVolumeSlot(int slot) {
  ForEachFileRecord([this, slot](int position, TSyncDatabaseRecord& record) {
    record.ClearEntry(slot);
    WriteRecord(position, record);
    return true;
  });
}

// --- Keys --------------------------------------------------------------------------------

WideString tSyncDatabase::ToDatabaseKey(std::u16string_view path) const {
  // The side and the base path are taken from members, so UseRightOffset and KeyBasePath must suit
  // the paths passed in. Otherwise the same file gets a different key and its record is not found.
  return ToDatabaseKeyFor(path, UseRightOffset, KeyBasePath);
}

WideString tSyncDatabase::ToDatabaseKeyFor(std::u16string_view path, bool rightSide,
                                           std::u16string_view basePath) const {
  return ApplyPathOffset(path, rightSide ? RightOffset : LeftOffset, basePath);
}

WideString tSyncDatabase::ApplyPathOffset(std::u16string_view pathText,
                                          std::u16string_view offsetText,
                                          std::u16string_view basePath) {
  // Turns a path relative to the side's base into one relative to its root, which is the form keys
  // have. An empty offset means that both are the same folder.
  if (offsetText.empty()) return WideString(pathText);
  WideString path(pathText);
  WideString offset = pw::CharUpperW(offsetText);
  WideString base(basePath);
  // Each leading "\.." means that the root lies one level above the base, so the last name of the
  // base goes in front of the path. With base "C:\Data\Sub", offset "\.." and path "\a.txt" the
  // key becomes "\Sub\a.txt".
  while (offset.starts_with(u"\\..") && !base.empty()) {
    const auto slash = base.rfind(u'\\');
    const std::size_t cut = slash == WideString::npos ? 0 : slash;
    WideString last = base.substr(cut);
    if (!last.starts_with(u'\\')) last.insert(0, 1, u'\\');
    path = last + path;
    base.erase(cut);
    offset.erase(0, 3);
  }
  // The offset is removed only as whole names: "\docs" is no prefix of "\docsfoo".
  if (base::StartsWithIgnoringCase(path, offset) &&
      (path.size() == offset.size() || path[offset.size()] == u'\\' || offset.empty())) {
    return path.substr(offset.size());
  }
  // The path lies outside the root, so it is reached by climbing one level for each name in the
  // offset. With offset "\docs" the path "\other\a.txt" becomes "\..\other\a.txt".
  const auto components = std::count(offset.begin(), offset.end(), u'\\');
  WideString prefix;
  for (int i = 0; i < components; ++i) prefix += u"\\..";
  return prefix + path;
}

std::string tSyncDatabase::PackKey(std::u16string_view keyText) {
  return base::PackWideString(keyText, 0);
}

// --- Records of files and folders ------------------------------------------------------------

int tSyncDatabase::FindRecord(std::u16string_view pathText, TSyncDatabaseRecord& record) {
  WideString path(pathText);
  std::replace(path.begin(), path.end(), u'/', u'\\');
  DatabaseLock lock(*this);
  // Position 0 is the header and negative values mean no match, so both come back as 0. In that
  // case record is left as the caller passed it, which lets WriteEntry and AddPathWithParents go
  // on to fill a fresh one.
  const int position = LocateKey(path, true, false);
  if (position <= 0) return 0;
  ReadRecord(position, record);
  return position;
}

TSyncDatabaseVolumeEntry tSyncDatabase::SideEntry(const TDatabaseEntrySide& side, bool rightSide,
                                                  std::uint32_t manglingInfo, std::uint8_t action,
                                                  TDateTime actionTime) const {
  TSyncDatabaseVolumeEntry entry;
  entry.LastAction = action;
  entry.ActionTime = actionTime;
  entry.Flags = kEntryValid;
  if (side.Found) entry.Flags |= kEntryPresent;
  if (side.Folder) entry.Flags |= kEntryFolder;
  if (side.SymbolicLink) entry.Flags |= kEntrySymbolicLink;
  // The mangling flags describe the stored name on the right side, so a left entry never carries
  // them.
  if (rightSide) entry.Flags |= ManglingInfoToDbFlags(manglingInfo);
  entry.FileTime = side.FileTime;
  entry.FileSize = side.FileSize;
  return entry;
}

std::string tSyncDatabase::EntryKey(const TDatabaseEntry& entry) const {
  const WideString path = base::NormalizePath(entry.Folder + u"\\" + entry.Name, u'\\');
  return PackKey(ToDatabaseKey(path));
}

int tSyncDatabase::WriteEntry(const TDatabaseEntry& entry, bool lookUp, std::uint8_t deleteKind,
                              bool deleteOldData) {
  TSyncDatabaseRecord record;
  DatabaseLock lock(*this);
  // An entry whose key comes out empty cannot be stored and gives -1. The lookup below normalizes
  // folder and name in the same way as EntryKey, so both refer to the same path.
  const std::string key = EntryKey(entry);
  if (key.empty()) return -1;
  // Without lookUp the position stays 0 and a new record is inserted, so the caller must know that
  // none exists for this path.
  int position = 0;
  if (lookUp)
    position = FindRecord(base::NormalizePath(entry.Folder + u"\\" + entry.Name, u'\\'), record);
  record.SetStoredKey(key);
  const TDateTime now = Now();
  if (LeftVolIdx > 0)
    record.SetEntry(LeftVolIdx, SideEntry(entry.Left, false, 0, entry.RecordedAction, now));
  if (RightVolIdx > 0) {
    record.SetEntry(RightVolIdx,
                    SideEntry(entry.Right, true, entry.ManglingInfo, entry.RecordedAction, now));
  }
  // Old data goes before the long name is stored. In the other order, deleting all kinds would
  // remove the new name tail again. All of these steps may change the ID and part count held in
  // record, so the record itself is written last.
  if (position > 0 && deleteOldData && record.PartCount() > 0) DeleteBinaryData(record, deleteKind);
  if (key.size() >= std::size_t(kKeyBytesInRecord)) {
    StoreLongName(record, std::string_view(key).substr(kKeyBytesInRecord));
  }
  if (entry.AlternateVersions) StoreAlternateVersions(record, entry);
  return position == 0 ? InsertRecord(key, record) : WriteRecord(position, record);
}

namespace {

// A side as recorded against the side as found: the time of the last action aside.
bool SameSide(const TSyncDatabaseVolumeEntry& stored, const TSyncDatabaseVolumeEntry& fresh) {
  // The last action is left out of the comparison too, so callers can build the fresh side with
  // cmNot and time 0.
  return fresh.Flags == stored.Flags && fresh.FileTime == stored.FileTime &&
         fresh.FileSize == stored.FileSize;
}

}  // namespace

// Leaves folder and name empty. That is enough for RecordIsCurrent and UpdateEntry, which work on
// a given record or position and build no key.
TDatabaseEntry DatabaseSidesOf(const base::TFileListEntry& pair, std::uint8_t action) {
  TDatabaseEntry entry;
  entry.Left = {pair.LeftPresent, pair.LeftIsFolder, pair.LeftIsLink, pair.LeftTime, pair.LeftSize};
  entry.Right = {pair.RightPresent, pair.RightIsFolder, pair.RightIsLink, pair.RightTime,
                 pair.RightSize};
  entry.RecordedAction = action;
  entry.ManglingInfo = pair.NameFlags;
  return entry;
}

TDatabaseEntry DatabaseEntryOf(const base::TFileListEntry& pair, std::uint8_t action) {
  TDatabaseEntry entry = DatabaseSidesOf(pair, action);
  entry.Folder = pair.GetFolder();
  entry.Name = pair.GetName(false);
  return entry;
}

// Tells whether UpdateEntry would have nothing to do. A slot of 0 or less means the side is not
// bound and counts as current. Alternate versions are not compared, so their presence alone makes
// the record outdated, and so does a missing ID.
bool tSyncDatabase::RecordIsCurrent(const TSyncDatabaseRecord& record,
                                    const TDatabaseEntry& entry) const {
  if (entry.AlternateVersions || record.Kind() != kFileRecord || record.ID() == 0) return false;
  const auto current = [&](int slot, const TDatabaseEntrySide& side, bool rightSide) {
    return slot <= 0 ||
           SameSide(record.Entry(slot), SideEntry(side, rightSide, entry.ManglingInfo, cmNot, 0));
  };
  return current(LeftVolIdx, entry.Left, false) && current(RightVolIdx, entry.Right, true);
}

bool tSyncDatabase::UpdateEntry(const TDatabaseEntry& entry, int position, bool keepAbsent) {
  DatabaseLock lock(*this);
  TSyncDatabaseRecord record;
  if (!ReadRecord(position, record)) return false;
  bool changed = false;
  bool contentChanged = false;
  const auto updateSide = [&](int slot, const TDatabaseEntrySide& side, bool rightSide) {
    if (slot <= 0) return;
    const TSyncDatabaseVolumeEntry stored = record.Entry(slot);
    TSyncDatabaseVolumeEntry fresh = SideEntry(side, rightSide, entry.ManglingInfo, cmNot, 0);
    if (SameSide(stored, fresh)) return;
    contentChanged =
        contentChanged || fresh.FileSize != stored.FileSize || fresh.FileTime != stored.FileTime;
    fresh.ActionTime = Now();  // only for a side that changes: most do not
    if (!side.Found) {
      // The caller wants a vanished side to keep its last known entry.
      if (keepAbsent) return;
      // The entry written by MarkFolderDeleted holds the delete action and its time. Replacing it
      // with a fresh absent entry would reset the action to cmNot, so it stays while the folder is
      // still missing.
      const bool deletedFolderStillAbsent = (stored.Flags & kEntryValid) &&
                                            (stored.Flags & kEntryDeletedFolder) &&
                                            !(stored.Flags & kEntryPresent);
      if (deletedFolderStillAbsent) return;
      fresh.Flags |= stored.Flags & kEntryDeletedFolder;
    }
    record.SetEntry(slot, fresh);
    changed = true;
  };
  updateSide(LeftVolIdx, entry.Left, false);
  updateSide(RightVolIdx, entry.Right, true);
  // The slice checksums describe the file as it was recorded, and partial updating would
  // take them for the file recorded now (a run killed after a copy but before the database
  // was saved leaves the new file, which the next run records as found).
  if (contentChanged && record.PartCount() > 0) DeleteBinaryData(record, kChecksumData);
  if (entry.AlternateVersions) {
    StoreAlternateVersions(record, entry);
    changed = true;
  }
  // An unchanged record is not written back, so that a run with nothing to do leaves the
  // database unmodified and saves nothing. A file record still without its ID gets one.
  const bool needsID = record.Kind() == kFileRecord && record.ID() == 0;
  // Having nothing to write is a success as well. False is left for a record that could not be
  // read or written.
  if (!changed && !needsID) return true;
  return WriteRecord(position, record) != -1;
}

namespace {

// Writes the same action and flags for both bound sides, while recorded times and sizes stay as
// they are. The flags replace the old ones completely. A path without a record is ignored. The
// lock is held from the lookup to the write, so the position stays valid between them.
void StampFolder(tSyncDatabase& database, std::u16string_view path, std::uint8_t action,
                 std::int32_t flags) {
  DatabaseLock lock(database);
  TSyncDatabaseRecord record;
  const int position = database.FindRecord(path, record);
  if (position <= 0) return;
  for (const int slot : {database.LeftVolIdx, database.RightVolIdx}) {
    if (slot <= 0) continue;
    TSyncDatabaseVolumeEntry entry = record.Entry(slot);
    entry.LastAction = action;
    entry.ActionTime = Now();
    entry.Flags = flags;
    record.SetEntry(slot, entry);
  }
  database.WriteRecord(position, record);
}

}  // namespace

void tSyncDatabase::MarkFolderDeleted(std::u16string_view path) {
  // Without kEntryPresent the folder counts as absent, and kEntryDeletedFolder lets UpdateEntry
  // tell this from an entry that is simply missing.
  StampFolder(*this, path, cmDelete, kEntryValid | kEntryFolder | kEntryDeletedFolder);
}

void tSyncDatabase::MarkFolderCreated(std::u16string_view path) {
  // Replacing the flags also removes an earlier deleted-folder mark.
  StampFolder(*this, path, cmNot, kEntryValid | kEntryPresent | kEntryFolder);
}

void tSyncDatabase::RecordFolderTimes(std::u16string_view path, std::optional<FILETIME> left,
                                      std::optional<FILETIME> right) {
  DatabaseLock lock(*this);
  TSyncDatabaseRecord record;
  const int position = FindRecord(path, record);
  if (position <= 0) return;
  bool changed = false;
  const auto take = [&](int slot, std::optional<FILETIME> time) {
    // A side without a time, or without a slot, keeps what is recorded.
    if (slot <= 0 || !time) return;
    TSyncDatabaseVolumeEntry side = record.Entry(slot);
    constexpr std::int32_t kPresentFolder = kEntryValid | kEntryPresent | kEntryFolder;
    // All three flags are required, so neither a file nor a deleted folder gets a folder time. An
    // equal time is passed over to avoid a needless write of the record.
    if ((side.Flags & kPresentFolder) != kPresentFolder || side.FileTime == *time) return;
    side.FileTime = *time;
    record.SetEntry(slot, side);
    changed = true;
  };
  take(LeftVolIdx, left);
  take(RightVolIdx, right);
  if (changed) WriteRecord(position, record);
}

// Records a folder as present on one volume together with all folders above it. For "\a\b\c" it
// writes "\a\b\c", then "\a\b", then "\a", and stops when the path is empty. Each level gets the
// same file time, and entries of other slots are kept. The slot must be a bound one, as it is not
// checked here.
void tSyncDatabase::AddPathWithParents(std::u16string_view pathText, int slot, FILETIME fileTime) {
  DatabaseLock lock(*this);
  WideString path(pathText);
  while (!path.empty() && path != u"\\") {
    TSyncDatabaseRecord record;
    const int position = FindRecord(path, record);
    const std::string key = PackKey(ToDatabaseKey(path));
    if (key.empty()) return;
    record.SetStoredKey(key);
    if (key.size() >= std::size_t(kKeyBytesInRecord))
      StoreLongName(record, std::string_view(key).substr(kKeyBytesInRecord));
    TSyncDatabaseVolumeEntry entry = record.Entry(slot);
    entry.LastAction = cmNot;
    entry.ActionTime = Now();
    entry.Flags = kEntryValid | kEntryPresent | kEntryFolder;
    entry.FileTime = fileTime;
    record.SetEntry(slot, entry);
    if (position > 0) {
      WriteRecord(position, record);
    } else {
      InsertRecord(key, record);
    }
    const auto slash = path.rfind(u'\\');
    path.erase(slash == WideString::npos ? 0 : slash);
  }
}

// Deletes the run of records whose keys lie in the folder. It depends on key order: the search
// gives the start, and the first key outside the folder ends the loop.
void tSyncDatabase::DeleteFolderEntries(std::u16string_view folderText) {
  WideString folder(folderText);
  const WideString folderKey = ToDatabaseKey(folder);
  DatabaseLock lock(*this);
  int position = LocateKey(folder, false, false);
  if (position < 0) return;
  TSyncDatabaseRecord record;
  for (;;) {
    if (position > FileRecordCount) {
      // The run may continue in the next part. The position is set back to the last file record,
      // from where NextPart moves on, and the work ends if there is no further part.
      position = FileRecordCount;
      if (!NextPart(position)) return;
    }
    ReadRecord(position, record);
    const WideString key = base::UnpackWideString(GetRecordPath(record));
    if (!base::IsPathInFolder(key, folderKey, false)) return;
    // The position is not advanced, because the record after the deleted one is expected to move
    // into its place.
    DeleteRecord(position);
  }
}

// Drops the present mark from a file of size 0 whose time is practically unset. A high part below
// 10 means less than 10 * 2^32 steps of 100 ns, about 72 minutes after the start of 1601. Folders
// are exempt, and an empty file with an ordinary time stays present.
void tSyncDatabase::ClearBogusPresence(TSyncDatabaseVolumeEntry& entry) {
  if ((entry.Flags & kEntryPresent) && !(entry.Flags & kEntryFolder) && entry.FileSize == 0 &&
      entry.FileTime.dwHighDateTime < 10)
    entry.Flags &= ~kEntryPresent;
}

std::string tSyncDatabase::GetRecordPath(const TSyncDatabaseRecord& record) {
  // A key that fills the record may continue in part records. One that fits exactly has no tail,
  // and GetLongName then adds an empty text.
  std::string key(record.StoredKey());
  if (key.size() > std::size_t(kKeyBytesInRecord - 1) && record.PartCount() > 0)
    key += GetLongName(record);
  return key;
}

// --- Binary data -------------------------------------------------------------------------------

void tSyncDatabase::AddBinaryData(TSyncDatabaseRecord& record, std::uint8_t kind,
                                  std::string_view bytes) {
  // Stores a block as part records owned by a file record, replacing earlier data of the same
  // kind. Only file records can own data, and other kinds are ignored. The ID and the part count
  // change in the caller's copy alone, so the caller has to write the record afterwards. An empty
  // block just removes the old data.
  if (record.Kind() != kFileRecord) return;
  DatabaseLock lock(*this);
  if (record.ID() == 0) record.SetID(NextFileID());
  auto parts = PartRecordsOf(record.ID(), kind, bytes);
  // Overwriting in place leaves the number of parts as it was, so the part count needs no update
  // on this path.
  if (!parts.empty() && OverwritePartRecords(record.ID(), kind, parts)) return;
  if (record.PartCount() > 0) DeleteBinaryData(record, kind);
  for (auto& part : parts) InsertRecord({}, part);
  record.SetPartCount(record.PartCount() + std::int32_t(parts.size()));
}

// New data of as many part records as the old takes their places: the part keeps its order,
// and only the records whose bytes changed need writing (a file's slice checksums after a
// few slices changed, say).
bool tSyncDatabase::OverwritePartRecords(std::int32_t fileID, std::uint8_t kind,
                                         std::vector<TSyncDatabaseRecord>& parts) {
  const auto count = std::int32_t(parts.size());
  // A record at index count means that the old block was longer. Overwriting would leave its end
  // behind, so the caller has to delete and insert instead.
  if (FindPartRecord(kind, fileID, count) >= 0) return false;
  // All positions are collected before the first write, so that a shorter old block is noticed
  // while nothing has been changed yet.
  std::vector<int> positions;
  for (std::int32_t index = 0; index < count; ++index) {
    const int position = FindPartRecord(kind, fileID, index);
    if (position < 0) return false;
    positions.push_back(position);
  }
  for (std::int32_t index = 0; index < count; ++index)
    WriteRecord(positions[std::size_t(index)], parts[std::size_t(index)]);
  return true;
}

// Puts a block together again from its part records. Missing records and sizes that do not fit
// together give an empty result, so a caller cannot tell damaged data from none.
std::string tSyncDatabase::ReadBinaryData(std::int32_t fileID, std::uint8_t kind) {
  DatabaseLock lock(*this);
  TSyncDatabaseRecord part;
  int position = FindPartRecord(kind, fileID, 0);
  if (position < 0 || !ReadRecord(position, part)) return {};
  const std::int32_t total = part.TotalSize();
  if (total <= 0 || part.ThisSize() > total || part.ThisSize() > kPartPayloadSize) return {};
  std::string block(std::size_t(total), '\0');
  std::size_t done = 0;
  for (std::int32_t index = 0; done < block.size(); ++index) {
    if (index > 0) {
      // The next part record is usually expected right behind the last one, which saves a search.
      // If kind, owner or index do not match there, it is looked up by its key.
      ++position;
      const bool next = ReadRecord(position, part) && part.Kind() == kind &&
                        part.OwnerID() == fileID && part.Index() == index;
      if (!next) {
        position = FindPartRecord(kind, fileID, index);
        if (position < 0 || !ReadRecord(position, part)) return {};
      }
    }
    const std::size_t size = part.ThisSize();
    // A size of 0 would never let the loop finish, and one beyond the rest of the block would
    // write past its end.
    if (size == 0 || size > std::size_t(kPartPayloadSize) || done + size > block.size()) return {};
    std::memcpy(block.data() + done, part.Payload(), size);
    done += size;
  }
  return block;
}

void tSyncDatabase::DeleteBinaryData(TSyncDatabaseRecord& record, std::uint8_t kind) {
  DatabaseLock lock(*this);
  const auto deleteKind = [&](std::uint8_t one) {
    // Each index is searched for again because a deletion can shift positions. The first missing
    // index ends the loop, so the indexes of a block must run from 0 without gaps. The part count
    // falls in the caller's record only, which must be written back.
    for (std::int32_t index = 0;; ++index) {
      const int position = FindPartRecord(one, record.ID(), index);
      if (position < 0) return;
      DeleteRecord(position);
      record.SetPartCount(std::max(0, record.PartCount() - 1));
    }
  };
  for (const std::uint8_t one : BinaryKindsOf(kind)) deleteKind(one);
}

std::vector<std::uint8_t> BinaryKindsOf(std::uint8_t kind) {
  if (kind == kAllBinaryData) return {kChecksumData, kAlternateVersionData, kLongNameData};
  return {kind};
}

void tSyncDatabase::StoreLongName(TSyncDatabaseRecord& record, std::string_view tail) {
  // An empty tail means the key fits into the record exactly, so a tail left from before has to
  // go.
  if (tail.empty()) {
    if (record.PartCount() > 0) DeleteBinaryData(record, kLongNameData);
  } else {
    AddBinaryData(record, kLongNameData, tail);
  }
}

std::string tSyncDatabase::GetLongName(const TSyncDatabaseRecord& record) {
  return ReadBinaryData(record.ID(), kLongNameData);
}

bool tSyncDatabase::StoreAlternateVersions(TSyncDatabaseRecord& record,
                                           const TDatabaseEntry& entry) {
  // An empty list returns false and leaves versions already stored untouched.
  if (!entry.AlternateVersions || entry.AlternateVersions->empty()) return false;
  // Works on a copy, so that the slot number can be filled in without changing the caller's entry.
  std::vector<TAlternateVersionItem> items = *entry.AlternateVersions;
  for (auto& item : items) item.VolumeSlot = RightVolIdx;
  AddBinaryData(record, kAlternateVersionData, PackAlternateVersions(items));
  return true;
}

std::optional<std::vector<TAlternateVersionItem>> tSyncDatabase::GetAlternateVersions(
    const TSyncDatabaseRecord& record) {
  DatabaseLock lock(*this);
  const std::string bytes = ReadBinaryData(record.ID(), kAlternateVersionData);
  // No stored data gives nullopt rather than an empty list.
  if (bytes.empty()) return std::nullopt;
  return UnpackAlternateVersions(bytes);
}

// --- Dump ----------------------------------------------------------------------------------------

namespace {

std::string TimeText(TDateTime time) {
  return pw::WideToAnsi(pw::DateTimeToStr(time));
}

std::string Padded(std::string text, std::size_t width, bool left) {
  // With left set the spaces go in front, so "42" at width 6 gets four of them and numbers line up
  // on the right. A longer text is kept whole.
  if (text.size() < width) text.insert(left ? 0 : text.size(), width - text.size(), ' ');
  return text;
}

}  // namespace

// Writes the volume slots and then the records of each part as readable text. The lock is held
// throughout, and afterwards the loaded part is no longer necessarily the one that was loaded
// before.
void tSyncDatabase::DumpToFile(const WideString& fileName) {
  DatabaseLock lock(*this);
  pw::TextFile file;
  file.Assign(fileName);
  file.Rewrite();
  LoadFirstPart();
  TSyncDatabaseRecord header;
  ReadRecord(0, header);
  file.WriteLn("Database dump. LeftVolIdx:" + std::to_string(LeftVolIdx) + ", RightVolIdx:" +
               std::to_string(RightVolIdx) + ", ThirdVolIdx:" + std::to_string(ThirdVolIdx) +
               ", Next File ID:" + std::to_string(header.NextFileID()));
  file.WriteLn("");
  file.WriteLn("List of volumes.");
  for (int slot = 1; slot <= kVolumeSlotCount; ++slot) {
    file.WriteLn(std::to_string(slot) + ". Sys=" + std::string(header.Sys(slot)) +
                 " Vol=" + std::to_string(std::uint32_t(header.VolID(slot))) + " " +
                 std::string(header.Vol(slot)) + " LastUsed:" + TimeText(header.LastUsed(slot)) +
                 " flags=" + std::to_string(header.SlotFlags(slot)) +
                 " size=" + std::to_string(header.SlotSize(slot)));
  }
  file.Write("\r\nList of files.\r\n");
  const std::string dashes(43, '-');
  TSyncDatabaseRecord record;
  for (int part = 0; part < PartCount(); ++part) {
    LoadPart(part);
    file.Write("\r\n" + dashes + "\r\nPART #" + std::to_string(part) + "\r\n" + dashes + "\r\n");
    // Runs to RecordCount, not FileRecordCount, so that the part records of binary data are listed
    // too.
    for (int position = 1; position <= RecordCount; ++position) {
      ReadRecord(position, record);
      std::string line = Padded(std::to_string(position), 6, true);
      if (record.Kind() == kFileRecord) {
        file.WriteLn(line + ", ID=" + Padded(std::to_string(record.ID()), 6, true) + " : " +
                     pw::WideToAnsi(base::UnpackWideString(GetRecordPath(record))));
        for (int slot = 1; slot <= kVolumeSlotCount; ++slot) {
          const TSyncDatabaseVolumeEntry entry = record.Entry(slot);
          // A slot without action, action time and size is taken as unused and left out.
          if (entry.LastAction == 0 && entry.ActionTime == 0 && entry.FileSize == 0) continue;
          file.WriteLn(
              "   vol " + std::to_string(slot) + " Last Action:" +
              Padded(std::string(SyncActionName(entry.LastAction)).substr(0, 13), 13, false) +
              " on " + TimeText(entry.ActionTime) +
              " filetime:" + pw::WideToAnsi(base::FileTimeToText(entry.FileTime, true, true)) +
              " filesize:" + base::SizeToText(true, base::kSizeUnitAutomatic, entry.FileSize) +
              "   flags:" + std::to_string(entry.Flags));
        }
        continue;
      }
      // Indexed by record kind, so the order of the texts must follow the kind numbers. The test
      // below keeps kinds beyond the last one from reading past the array.
      static constexpr std::string_view kKindTexts[] = {
          "", " : Binary Data (MD5), ", " : Alternate Versions, ", " : Binary Data (LongName), "};
      const std::string_view kindText =
          record.Kind() <= kLongNameData ? kKindTexts[record.Kind()] : " : ?, ";
      file.WriteLn(line + " ID=" + Padded(std::to_string(record.OwnerID()), 6, true) +
                   std::string(kindText) + "total size =" + std::to_string(record.TotalSize()) +
                   " this size=" + std::to_string(record.ThisSize()) +
                   ", index=" + std::to_string(record.Index()));
      // ReadBinaryData returns the whole block, so the versions are listed once, at the first part
      // record, and not again for each further one.
      if (record.Kind() == kAlternateVersionData && record.Index() == 0) {
        for (const auto& item :
             UnpackAlternateVersions(ReadBinaryData(record.OwnerID(), kAlternateVersionData))) {
          file.WriteLn("      version " +
                       pw::WideToAnsi(base::FileTimeToText(item.FileTime, true, true)) + " " +
                       base::SizeToText(true, base::kSizeUnitAutomatic, item.Size) + " vol " +
                       std::to_string(item.VolumeSlot) + " flags:" + std::to_string(item.Flags));
        }
      }
    }
  }
  file.Close();
  pw::IOResult();
}

}  // namespace scan
