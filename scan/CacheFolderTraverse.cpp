// Listing a side from the change-tracking database, and forwarding to the real traverser.
#include "scan/CacheFolderTraverse.h"

#include "base/PackedWideText.h"
#include "base/Paths.h"
#include "base/RemoteUrls.h"
#include "base/StoredNames.h"
#include "base/TextHelpers.h"
#include "platform/win/Errors.h"
#include "platform/win/FileAttributes.h"
#include "platform/win/Locale.h"
#include "platform/win/Text.h"

namespace scan {

namespace pw = platform::win;

namespace {

// Used before URL parsing, which expects forward slashes; Backslashed is the counterpart for
// comparing with database paths.
WideString Slashed(std::u16string_view path) {
  WideString result(path);
  for (char16_t& c : result) {
    if (c == u'\\') c = u'/';
  }
  return result;
}

WideString Backslashed(std::u16string_view path) {
  WideString result(path);
  for (char16_t& c : result) {
    if (c == u'/') c = u'\\';
  }
  return result;
}

// Without a backslash the whole text is the name, so a path using forward slashes must be
// converted first.
WideString FileNameOf(std::u16string_view path) {
  const size_t slash = path.rfind(u'\\');
  return WideString(slash == path.npos ? path : path.substr(slash + 1));
}

// Cuts at the first dot, not the last: "report.final.txt" gives "report". A name without a dot
// comes back whole.
WideString BeforeFirstDot(std::u16string_view name) {
  return WideString(name.substr(0, name.find(u'.')));
}

// Resets the find data as a whole, so that no time, size or attribute of the previously returned
// item survives in a record the caller reuses. Name and attributes are stored twice because
// callers may read either place.
void ClearListedItem(TSearchRecW& record, const WideString& name, DWORD attributes) {
  record.Name = name;
  record.Size = 0;
  record.Attr = attributes;
  record.FindData = {};
  record.FindData.dwFileAttributes = attributes;
  record.FindData.cFileName = name;
}

// The side's key settings for the calls in one scope, restored afterwards, so that
// other users of the database key their lookups as before.
class SideKeys {
 public:
  // The old values are saved before the new ones are written. Create this only while the database
  // is locked, and after the lock object, so that the destructor restores the settings before the
  // lock is released.
  SideKeys(tSyncDatabase& database, bool rightSide, const WideString& basePath)
      : database_(database),
        savedRight_(database.UseRightOffset),
        savedBase_(database.KeyBasePath) {
    database_.UseRightOffset = rightSide;
    database_.KeyBasePath = basePath;
  }
  ~SideKeys() {
    database_.UseRightOffset = savedRight_;
    database_.KeyBasePath = savedBase_;
  }
  SideKeys(const SideKeys&) = delete;
  SideKeys& operator=(const SideKeys&) = delete;

 private:
  tSyncDatabase& database_;
  bool savedRight_;
  WideString savedBase_;
};

}  // namespace

tKZCacheFolderTraverse::tKZCacheFolderTraverse(tKZFolderTraverse* wrapped, bool leftSide,
                                               tSyncDatabase* database)
    : tKZWrappingFolderTraverse(wrapped), leftSide_(leftSide), database_(database) {}

tKZCacheFolderTraverse::~tKZCacheFolderTraverse() = default;

// A database listing holds the database lock until it runs out of items, so a caller that stops
// early has to come here to release it.
void tKZCacheFolderTraverse::FindClose(TSearchRecW& record) {
  if (forwarding_) {
    if (wrapped_) wrapped_->FindClose(record);
  } else {
    EndDatabaseListing();
  }
}
// The result tells only whether the wrapped traverser made the folder. Recording it in the
// database is an extra that is skipped, still with true, when there is no database or no volume
// slot has been found yet.
bool tKZCacheFolderTraverse::CreateFolder(const WideString& path, int& count, bool pathNamesFile,
                                          bool flag) {
  if (!wrapped_ || !wrapped_->CreateFolder(path, count, pathNamesFile, flag)) return false;
  if (!database_ || slot_ <= 0) return true;
  WideString folder = path;
  // When the path names a file, its last part is removed and the parent folder is recorded. The
  // cut uses the wrapped traverser's own delimiter, so it must come before the conversion to
  // backslashes.
  if (pathNamesFile) {
    const size_t cut = folder.rfind(wrapped_->PathDelimiter());
    folder.erase(cut == WideString::npos ? 0 : cut);
  }
  folder = Backslashed(folder);
  const WideString base = Backslashed(BasePath);
  // The database keys paths below the side's base; a folder elsewhere is not its to record.
  if (!base::StartsWithIgnoringCase(folder, base)) return true;
  // Leaves the key below the base: "C:\data\x" with base "C:\data" becomes "\x". If the base ends
  // in a backslash the remainder has none in front, and one is added.
  folder.erase(0, base.size());
  if (folder.empty() || folder[0] != u'\\') folder.insert(0, 1, u'\\');
  DatabaseLock lock(*database_);
  // basePart_ is empty until a listing from the database has been tried; until then the converted
  // BasePath serves as the key base.
  SideKeys keys(*database_, !leftSide_, basePart_.empty() ? base : basePart_);
  database_->AddPathWithParents(folder, slot_, FILETIME{});
  return true;
}

bool tKZCacheFolderTraverse::DatabaseCanAnswer() {
  if (!database_) return false;
  // Zero means not looked up yet. A positive slot is kept from then on, together with whether its
  // volume was empty at that moment, so records added later do not turn slotEmpty_ off. UseCache
  // and the emptiness of the whole database are asked anew each time.
  if (slot_ == 0) {
    slot_ = leftSide_ ? database_->LeftVolIdx : database_->RightVolIdx;
    slotEmpty_ = slot_ > 0 && database_->IsVolumeEmpty(slot_);
  }
  return slot_ > 0 && !database_->IsEmpty() && !slotEmpty_ && UseCache;
}

int tKZCacheFolderTraverse::FindFirst(const WideString& pathWithMask, DWORD attributeMask,
                                      TSearchRecW& record, const base::TListingOptions& options) {
  // Drops what an unfinished listing left, including its lock, before the new one decides where
  // its items come from.
  EndDatabaseListing();
  listedFromDatabase_ = DatabaseCanAnswer();
  if (!listedFromDatabase_) return Forward(pathWithMask, attributeMask, record, options);
  forwarding_ = false;

  WideString path = pathWithMask;
  basePart_ = BasePath;
  // Base and listing path are both reduced to the folder part of their URL, so that the prefix
  // comparison below sees the same form on each side.
  if (base::IsRemoteUrl(basePart_)) {
    basePart_ = base::SplitUrl(basePart_, true).Folder;
    // The listing's path may come joined with "\" after the scheme ("sftp:\/host/..."),
    // which the URL parser does not take for a host.
    path = base::SplitUrl(Slashed(path), true).Folder;
  }
  basePart_ = Backslashed(basePart_);
  path = Backslashed(path);

  namePrefix_.clear();
  // Splits the mask at its first star: "C:\data\ab*.txt" gives the prefix "ab" and the path
  // "C:\data\*". Text after the star is dropped, so the database listing filters by the start of
  // the name alone.
  if (const size_t star = path.find(u'*'); star != WideString::npos) {
    const size_t slash = path.rfind(u'\\', star);
    const size_t start = slash == WideString::npos ? 0 : slash + 1;
    namePrefix_ = path.substr(start, star - start);
    path = path.substr(0, start) + u"*";
  }
  // A path outside the base, or one without a star, cannot be turned into a folder key and goes to
  // the wrapped traverser.
  if (!base::StartsWithIgnoringCase(path, basePart_) || !path.ends_with(u"\\*"))
    return Forward(pathWithMask, attributeMask, record, options);
  // Keeps the trailing backslash and drops the star: base "C:\data" and path "C:\data\sub\*" give
  // "\sub\". The base folder itself gives "\".
  folderKey_ = path.substr(basePart_.size(), path.size() - basePart_.size() - 1);
  if (folderKey_.empty() || folderKey_[0] != u'\\') folderKey_.insert(0, 1, u'\\');

  // Taken before the first position is looked up and kept between calls, because position_ has
  // meaning only while the records do not move.
  listingLock_ = std::make_unique<DatabaseLock>(*database_);
  position_ = StartPosition(folderKey_ + namePrefix_);
  TSyncDatabaseRecord first;
  // Looks at the record at the starting position to learn whether keys there are stored in packed
  // wide form. TakeRecord then skips records outside the folder where it would otherwise end the
  // listing.
  wideKeys_ = database_->ReadRecord(position_, first) && first.Kind() == kFileRecord &&
              base::IsPackedWide(first.StoredKey());
  // FindNext advances before it reads, so the position is set back by one to make the starting
  // record the first one examined.
  --position_;
  prefixMatched_ = false;
  return FindNext(record);
}

// Finds the record from which the scan for a key begins, at least 1. If the key lies past the end,
// it is shortened folder by folder: "\docs\old\" becomes "\docs\", then "\", which means the first
// record.
int tKZCacheFolderTraverse::StartPosition(WideString key) {
  if (key == u"\\") {
    database_->LoadFirstPart();
    return 1;
  }
  SideKeys keys(*database_, !leftSide_, basePart_);
  WideString located = key;
  int position = database_->LocateKey(located, false, false);
  while (database_->IsPastEnd(position) && key.size() > 1) {
    const size_t slash = key.rfind(u'\\', key.size() - 2);
    key.erase(slash == WideString::npos || slash == 0 ? 1 : slash + 1);
    if (key == u"\\") {
      database_->LoadFirstPart();
      return 1;
    }
    located = key;
    position = database_->LocateKey(located, false, false);
  }
  return position < 1 ? 1 : position;
}

// Hands out the further stored versions of the file returned last, one per call. It relies on the
// caller passing that same record back, since the name in it is compared up to the first dot with
// the next version's name. On a mismatch the name is restored and the remaining versions are
// dropped.
bool tKZCacheFolderTraverse::NextAlternateVersion(TSearchRecW& record) {
  if (record.Name.empty()) record.Name = record.FindData.cFileName;
  if (versions_ && versionIndex_ < versions_->size() && !record.Name.empty()) {
    const WideString previous = record.Name;
    record.Name = FileNameOf((*versions_)[versionIndex_]);
    if (BeforeFirstDot(record.Name) == BeforeFirstDot(previous)) {
      // Removes the extra information that TakeRecord put in the upper 16 bits for the main
      // version.
      record.FindData.dwFileAttributes &= pw::FILE_ATTRIBUTE_DIRECTORY | pw::FILE_ATTRIBUTE_ARCHIVE;
      record.Attr = record.FindData.dwFileAttributes;
      record.FindData.cFileName = record.Name;
      ++versionIndex_;
      return true;
    }
    record.Name = previous;
  }
  versions_.reset();
  versionIndex_ = 0;
  return false;
}

// Returns 0 when the record was filled, 1 when this entry is to be skipped and 2 when the scan is
// over.
int tKZCacheFolderTraverse::TakeRecord(const TSyncDatabaseRecord& stored, TSearchRecW& record) {
  versions_.reset();
  versionIndex_ = 0;
  const std::string key = database_->GetRecordPath(stored);
  WideString path = base::UnpackWideString(key);
  const WideString& offset = leftSide_ ? database_->LeftOffset : database_->RightOffset;
  // With an offset, the stored path is placed below the base, normalized, and cut back to a path
  // relative to the base. Entries that end up outside the base are skipped.
  if (!offset.empty()) {
    WideString full = base::NormalizePath(basePart_ + offset + path);
    if (full.starts_with(u"\\\\")) full.erase(0, 1);
    if (!base::StartsWithIgnoringCase(full, basePart_)) return 1;
    path = basePart_ == u"\\" ? full : full.substr(basePart_.size());
  }
  if (path.empty()) return prefixMatched_ ? 2 : 1;
  if (!namePrefix_.empty()) {
    const WideString name = FileNameOf(path);
    // Before the first match other names are skipped, since the scan may start too early. After a
    // match, the first differing name ends the scan.
    if (pw::CharUpperW(name.substr(0, namePrefix_.size())) != pw::CharUpperW(namePrefix_))
      return prefixMatched_ ? 2 : 1;
  }
  if (!base::IsPathInFolder(path, folderKey_, false) || path.size() <= folderKey_.size())
    return wideKeys_ ? 1 : 2;
  const WideString rest = path.substr(folderKey_.size());
  const TSyncDatabaseVolumeEntry entry = stored.Entry(slot_);
  // Checked before folders are derived from the path, so an entry that is not both valid and
  // present on this side cannot make its parent folder appear.
  if ((entry.Flags & (kEntryValid | kEntryPresent)) != (kEntryValid | kEntryPresent)) return 1;
  // An entry deeper down only proves that its folder exists: in "\sub\", the path
  // "\sub\deep\y.txt" notes "deep". The set keeps one copy however many files lie below it.
  if (const size_t slash = rest.find(u'\\'); slash != WideString::npos) {
    impliedFolders_.insert(rest.substr(0, slash));
    return 1;
  }
  DWORD attributes = pw::FILE_ATTRIBUTE_ARCHIVE;
  if (entry.Flags & kEntryFolder) {
    attributes = pw::FILE_ATTRIBUTE_DIRECTORY;
    returnedFolders_.insert(rest);
  } else if (entry.Flags & kEntrySymbolicLink) {
    attributes = pw::FILE_ATTRIBUTE_SYMBOLIC_LINK;
  }
  ClearListedItem(record, rest, attributes);
  record.Size = entry.FileSize;
  // The entry has a single time, which fills all three fields.
  record.FindData.ftCreationTime = record.FindData.ftLastAccessTime =
      record.FindData.ftLastWriteTime = entry.FileTime;
  // Splits the size into 32-bit halves: 5368709120 bytes become high 1 and low 1073741824.
  record.FindData.nFileSizeHigh = DWORD(std::uint64_t(entry.FileSize) >> 32);
  record.FindData.nFileSizeLow = DWORD(std::uint64_t(entry.FileSize) & 0xFFFFFFFFu);
  if (!leftSide_) {
    // Added only to the find data, for the right side; record.Attr keeps the plain attributes.
    record.FindData.dwFileAttributes |= DbFlagsToManglingInfo(entry.Flags) << 16;
    if (stored.PartCount() > 0) versions_ = AlternateVersionNames(stored);
  }
  if (!namePrefix_.empty()) prefixMatched_ = true;
  return 0;
}

std::optional<std::vector<WideString>> tKZCacheFolderTraverse::AlternateVersionNames(
    const TSyncDatabaseRecord& stored) {
  auto items = database_->GetAlternateVersions(stored);
  if (!items) return std::nullopt;
  const WideString path = base::UnpackWideString(database_->GetRecordPath(stored));
  std::vector<WideString> names;
  for (const TAlternateVersionItem& item : *items) {
    names.push_back(base::DecorateFileName(path, DbFlagsToManglingInfo(item.Flags), 0, item.Size,
                                           item.FileTime, u'\\', item.Size));
  }
  return names;
}

// Runs after the stored records, when it is known which folders were returned by a record of their
// own; those are passed over here. The others have no size or times. When none is left the listing
// ends and its lock is released.
int tKZCacheFolderTraverse::NextImpliedFolder(TSearchRecW& record) {
  while (!impliedFolders_.empty()) {
    const WideString folder = impliedFolders_.extract(impliedFolders_.begin()).value();
    if (returnedFolders_.contains(folder)) continue;
    ClearListedItem(record, folder, pw::FILE_ATTRIBUTE_DIRECTORY);
    return 0;
  }
  EndDatabaseListing();
  return pw::ERROR_NO_MORE_FILES;
}

int tKZCacheFolderTraverse::FindNext(TSearchRecW& record) {
  if (forwarding_) {
    if (!wrapped_) return pw::ERROR_PATH_NOT_FOUND;
    return wrapped_->FindNext(record);
  }
  if (!listingLock_) return pw::ERROR_NO_MORE_FILES;
  // Versions of the previous file come before the position advances, so they directly follow the
  // file they belong to.
  if (NextAlternateVersion(record)) return 0;
  TSyncDatabaseRecord stored;
  while (database_->NextPart(position_) && database_->ReadRecord(position_, stored)) {
    const int outcome = TakeRecord(stored, record);
    if (outcome == 0) return 0;
    if (outcome == 2) break;
  }
  return NextImpliedFolder(record);
}

void tKZCacheFolderTraverse::EndDatabaseListing() {
  listingLock_.reset();
  versions_.reset();
  versionIndex_ = 0;
  returnedFolders_.clear();
  impliedFolders_.clear();
}

// If a cache traverser with a wrapped one is found, it is destroyed and the caller's pointer
// becomes null, so only the returned pointer may be used afterwards. In other cases the traverser
// stays in place and its own address is returned.
tKZFolderTraverse* UnwrapCacheTraverser(std::unique_ptr<tKZFolderTraverse>& traverser) {
  auto* cached = dynamic_cast<tKZCacheFolderTraverse*>(traverser.get());
  if (!cached || !cached->Wrapped()) return traverser.get();
  tKZFolderTraverse* wrapped = cached->Wrapped();
  traverser.reset();
  return wrapped;
}

}  // namespace scan
