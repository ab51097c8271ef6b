// The traverser's defaults and the traverser of local and network paths over
// the wide file helpers.
#include "base/FolderTraverse.h"

#include <algorithm>
#include <utility>

#include "base/KZFile.h"
#include "base/LocalDestination.h"
#include "base/Paths.h"
#include "base/SystemUtils.h"
#include "base/WidePathParts.h"
#include "platform/win/Errors.h"
#include "platform/win/FileAttributes.h"
#include "platform/win/FileInfo.h"
#include "platform/win/Text.h"
#include "platform/win/Volumes.h"

namespace base {
namespace {

namespace win = platform::win;

// Gives a side of a profile its default behaviour and implements the side made of local and
// network paths. The base class refuses operations a side does not offer, derives most of its
// capability answers from HoldsLocalFiles and CanRename, and builds moves out of FileExists,
// CreateFolder and RenameFile. The local traverser can read the start of a listing ahead on
// another thread: finished read-aheads wait in a map under a lock, FindFirst takes the matching
// one out, and FindNext hands out its entries before it continues the open listing. Failures are
// reported through ErrorCode and, in many operations, ErrorText, so a value that is still needed
// must be saved before the next call.
constexpr size_t kMaxShortName = 14;
constexpr size_t kMaxLookupPath = 5000;
constexpr size_t kMaxLongName = 260;
// Room for the entries of a usual folder from the start: a list that grows step by step
// moves every entry each time, and the reading threads then queue for the heap.
constexpr size_t kUsualFolderEntries = 128;

// One entry's data from one record into another; the listing handle stays where it is.
void MoveEntry(TSearchRecW& from, TSearchRecW& to) {
  // FindHandle is left out on purpose: ReadAhead still needs it in the live record to step on, and
  // the caller's record receives it when the entries read ahead are used up.
  to.Size = from.Size;
  to.Attr = from.Attr;
  to.Name = std::move(from.Name);
  to.ExcludeAttr = from.ExcludeAttr;
  to.FindData = std::move(from.FindData);
}

// Reduces a system error to what callers tell apart: the target is taken, the file is denied or in
// use, or anything else, such as a missing source.
int RenameResultOf(DWORD error) {
  switch (error) {
    case win::ERROR_ACCESS_DENIED:
    case win::ERROR_SHARING_VIOLATION:
    case win::ERROR_LOCK_VIOLATION:
      return kRenameDeniedOrInUse;
    case win::ERROR_ALREADY_EXISTS:
      return kRenameTargetExists;
    default:
      return kRenameFailed;
  }
}

}  // namespace

// --- Defaults ----------------------------------------------------------------------------

bool tKZFolderTraverse::PrefetchFolders(const WideString&, bool, bool) {
  return true;
}

bool tKZFolderTraverse::PrefetchFolderList(const std::vector<WideString>&, bool, bool) {
  return true;
}

std::vector<WideString> tKZFolderTraverse::SpecialItemsPassedOver(TSearchRecW&) {
  return {};
}

bool tKZFolderTraverse::LongNameOf(const WideString&, const TSearchRecW&, WideString& longName) {
  // Cleared so that a caller reusing the variable does not see an earlier name.
  longName.clear();
  return false;
}

bool tKZFolderTraverse::LastWrittenFileTime(FILETIME&, Int64&) {
  return false;
}

bool tKZFolderTraverse::SupportsFileTimes(bool) {
  return true;
}

bool tKZFolderTraverse::CanRenameFolders() {
  // Follows CanRename, as CanMoveFiles does; a side that renames files but not folders must
  // override this.
  return CanRename();
}

bool tKZFolderTraverse::SupportsFolders() {
  return true;
}

char16_t tKZFolderTraverse::PathDelimiter() {
  return u'\\';
}

bool tKZFolderTraverse::IsReadOnlySide() {
  return false;
}

bool tKZFolderTraverse::TogglePassiveMode() {
  return false;
}

// The operation starts the sentence, so it has to be a phrase such as "Copying to".
ESideNotSupported::ESideNotSupported(const WideString& operation)
    : Exception(operation + u" is not supported on this side.", win::ERROR_NOT_SUPPORTED) {}

bool tKZFolderTraverse::NotSupported(std::u16string_view operation) {
  // Reports through the fields what ESideNotSupported reports by raising. Returning false lets an
  // operation end with a single return statement.
  ErrorCode = win::ERROR_NOT_SUPPORTED;
  ErrorText = win::WideToAnsi(WideString(operation) + u" is not supported on this side.");
  return false;
}

void tKZFolderTraverse::PutFile(TTransferArguments&) {
  throw ESideNotSupported(u"Copying to");
}

void tKZFolderTraverse::GetFile(TTransferArguments&) {
  throw ESideNotSupported(u"Copying from");
}

void tKZFolderTraverse::GetToStream(TTransferArguments&) {
  throw ESideNotSupported(u"Copying from");
}

std::unique_ptr<TStream> tKZFolderTraverse::OpenRead(const WideString&) {
  throw ESideNotSupported(u"Reading files as streams");
}

std::unique_ptr<tSideOutput> tKZFolderTraverse::OpenWrite(const TWriteRequest&) {
  throw ESideNotSupported(u"Writing files as streams");
}

bool tKZFolderTraverse::CopyWithin(const WideString&, const TWriteRequest&) {
  return NotSupported(u"Copying files on the side");
}

std::unique_ptr<tLocalDestination> tKZFolderTraverse::OpenLocalDestination(const WideString& path) {
  // Asked before anything is built, so a side that does not write in place gets no destination
  // object.
  if (!WritesInPlace()) throw ESideNotSupported(u"Writing files in place");
  return std::make_unique<tLocalDestination>(path);
}

bool tKZFolderTraverse::GetFileSizeAndTime(const WideString&, Int64& size, FILETIME&) {
  // Sets the size to "unknown" even though the call fails; the time is left untouched.
  size = -1;
  return NotSupported(u"Reading a file's size and time");
}

bool tKZFolderTraverse::DeleteFile(const WideString&) {
  return NotSupported(u"Deleting files");
}

bool tKZFolderTraverse::RemoveFolder(const WideString&) {
  return NotSupported(u"Removing folders");
}

bool tKZFolderTraverse::SetFileTime(const WideString&, const FILETIME*, const FILETIME*,
                                    const FILETIME*) {
  return NotSupported(u"Setting file times");
}

bool tKZFolderTraverse::SetFileAttributes(const WideString&, DWORD) {
  return NotSupported(u"Setting file attributes");
}

Int64 tKZFolderTraverse::GetFreeSpace(const WideString&) {
  return -1;
}

void tKZFolderTraverse::AdjustFreeSpace(Int64) {}

std::optional<FILETIME> tKZFolderTraverse::FolderTime(const WideString&) {
  return std::nullopt;
}

// Overriding this one answer also turns the seven questions below that return it, and
// NumbersOlderVersions through MovesThroughFileSystem. A side that differs in one of them
// overrides that one.
bool tKZFolderTraverse::HoldsLocalFiles() {
  return false;
}

bool tKZFolderTraverse::CanMoveFiles() {
  return CanRename();
}

bool tKZFolderTraverse::ChecksCopyabilityByOpening() {
  return HoldsLocalFiles();
}

bool tKZFolderTraverse::MovesThroughFileSystem() {
  return HoldsLocalFiles();
}

bool tKZFolderTraverse::FoldersAreLocalPaths() {
  return HoldsLocalFiles();
}

bool tKZFolderTraverse::OffersRecycleBin() {
  return HoldsLocalFiles();
}

bool tKZFolderTraverse::EmptyListingsAreTrusted() {
  return HoldsLocalFiles();
}

bool tKZFolderTraverse::ReadsInPlace() {
  return HoldsLocalFiles();
}

bool tKZFolderTraverse::WritesInPlace() {
  return HoldsLocalFiles();
}

// --- Moving files within the side, and older versions ----------------------------------------

namespace {

WideString FolderOfPath(const WideString& path) {
  WideString folder = path;
  // A path without a parent gives an empty folder, so two such paths count as lying in the same
  // folder.
  if (!CutToParentPath(folder, u"\\")) return {};
  return folder;
}

}  // namespace

bool tKZFolderTraverse::Refused(std::int32_t code) {
  ErrorCode = code;
  ErrorText = SystemErrorTextForCodeA("", "", false, code);
  return false;
}

bool tKZFolderTraverse::MoveFile(const WideString& from, const WideString& to) {
  // Tested before the rename because a side's own rename might replace the target, which this
  // method must not do.
  if (FileExists(to, 0)) return Refused(win::ERROR_ALREADY_EXISTS);
  // A side whose renames stay within a folder moves nothing to another one.
  if (FolderOfPath(from) != FolderOfPath(to) && !CanMoveFiles())
    return NotSupported(u"Moving files to another folder");
  // FileExists may have left a "not found" code for the free target; without this reset it would
  // be reported as the reason for a failed rename.
  ErrorCode = 0;
  switch (RenameFile(from, to)) {
    case kRenameDone:
      return true;
    case kRenameTargetExists:
      return Refused(win::ERROR_ALREADY_EXISTS);
    default: {
      // Saved first, because the FileExists call below overwrites ErrorCode.
      const std::int32_t code = ErrorCode;
      if (!FileExists(from, 0)) return Refused(win::ERROR_FILE_NOT_FOUND);
      // The local RenameFile returns a result without setting ErrorCode, so the code can still be
      // 0 here; access denied then stands in, and a failure does not carry a success code.
      return Refused(code != 0 ? code : std::int32_t(win::ERROR_ACCESS_DENIED));
    }
  }
}

bool tKZFolderTraverse::MoveReplacing(const WideString& from, const WideString& to,
                                      int& foldersMade) {
  ErrorCode = 0;
  if (!CanMoveFiles()) return NotSupported(u"Moving files to another folder");
  // Reads ErrorCode when it is called, not when it is defined, so it picks up the code of the step
  // that just failed.
  const auto failed = [this] {
    return Refused(ErrorCode != 0 ? ErrorCode : std::int32_t(win::ERROR_ACCESS_DENIED));
  };
  int made = 0;
  // The path names a file, so its parent folder is what gets made.
  if (!CreateFolder(to, made, true, false)) return failed();
  // Counted before the rename: the folders exist even when the move then fails.
  foldersMade += made;
  return RenameFile(from, to) == kRenameDone || failed();
}

bool tKZFolderTraverse::MoveToRecycleBin(const WideString&) {
  return NotSupported(u"Moving files to the recycle bin");
}

bool tKZFolderTraverse::NumbersOlderVersions() {
  return MovesThroughFileSystem();
}

// --- Local and network paths ----------------------------------------------------------------

// The entries read ahead, then the open listing (or the code that ended it).
struct tKZWindowsFolderTraverse::TReadAhead {
  std::vector<TSearchRecW> Entries;
  // Index of the next entry to hand out. Entries before it have been moved from and must not be
  // read again.
  std::size_t Next = 0;
  // Holds the open listing while it did not end during the read.
  TSearchRecW Live;
  // The code that ended the listing (18 at its end); 0 while it is open.
  int EndCode = 0;

  // Dropping a read-ahead therefore also ends its listing, whether it is replaced, forgotten or
  // destroyed with the traverser.
  ~TReadAhead() { WideFindClose(Live); }
};

// Defined here, like the destructor, because the header just declares TReadAhead and a unique_ptr
// can delete it only where the type is complete.
tKZWindowsFolderTraverse::tKZWindowsFolderTraverse() = default;
tKZWindowsFolderTraverse::~tKZWindowsFolderTraverse() = default;

void tKZWindowsFolderTraverse::ReadAhead(const WideString& pathWithMask, DWORD attributeMask,
                                         std::size_t maxEntries) {
  auto ahead = std::make_unique<TReadAhead>();
  // The smaller of the two, so a very large limit does not reserve memory for entries that may not
  // exist.
  ahead->Entries.reserve(std::min(maxEntries, kUsualFolderEntries));
  TSearchRecW& live = ahead->Live;
  int code = int(WideFindFirst(pathWithMask, attributeMask, live));
  // With a limit of 2 and the entries a, b, c, the loop stores a and b and stops with the live
  // record on c and code 0. With just a and b in the folder it stops on the code that ended the
  // listing.
  while (code == 0 && ahead->Entries.size() < maxEntries) {
    // The next step of the listing fills the live record anew.
    MoveEntry(live, ahead->Entries.emplace_back());
    code = int(WideFindNext(live));
  }
  ahead->EndCode = code;
  // Taken after the reading is done, so a slow folder does not hold up the owner or other reading
  // threads.
  const std::lock_guard guard(readAheadLock_);
  // The attribute mask is part of the key, since the same path with another mask is a different
  // listing. An earlier read-ahead under the same key is replaced and closed.
  readAhead_[{pathWithMask, attributeMask}] = std::move(ahead);
}

void tKZWindowsFolderTraverse::DropReadAhead(const WideString& pathWithMask, DWORD attributeMask) {
  std::unique_ptr<TReadAhead> dropped;  // closed outside the lock
  // Declared after `dropped` and so destroyed before it: the lock is released first, then the
  // listing is closed.
  const std::lock_guard guard(readAheadLock_);
  const auto found = readAhead_.find({pathWithMask, attributeMask});
  if (found == readAhead_.end()) return;
  dropped = std::move(found->second);
  readAhead_.erase(found);
}

void tKZWindowsFolderTraverse::DropReadAhead() {
  const std::lock_guard guard(readAheadLock_);
  // A read-ahead that FindFirst has already taken is no longer in the map, so a listing in
  // progress goes on.
  readAhead_.clear();
}

std::optional<std::vector<WideString>> tKZWindowsFolderTraverse::ReadAheadFolders(
    const WideString& pathWithMask, DWORD attributeMask) {
  // Held during the whole scan, because FindFirst on the owner's thread could otherwise take the
  // entries away.
  const std::lock_guard guard(readAheadLock_);
  const auto found = readAhead_.find({pathWithMask, attributeMask});
  if (found == readAhead_.end()) return std::nullopt;
  std::vector<WideString> folders;
  // The entry on which the open listing stands is not among these, so a folder longer than the
  // read limit gives just part of its subfolders.
  for (const TSearchRecW& entry : found->second->Entries) {
    const DWORD attributes = entry.FindData.dwFileAttributes;
    // A file lacks the directory bit and a link to a folder has both bits; the test passes for the
    // directory bit alone.
    if ((attributes & (faDirectory | win::FILE_ATTRIBUTE_SYMBOLIC_LINK)) != faDirectory) continue;
    if (entry.Name != u"." && entry.Name != u"..") folders.push_back(entry.Name);
  }
  return folders;
}

int tKZWindowsFolderTraverse::SetCurrentFolder(const WideString& path) {
  return WideSetCurrentDir(path) ? 0 : int(win::GetLastError());
}

bool tKZWindowsFolderTraverse::FolderExists(const WideString& path, bool) {
  if (WideDirectoryExists(path)) {
    ErrorCode = 0;
    return true;
  }
  ErrorCode = std::int32_t(WideFileLastError());
  ErrorText = SystemErrorTextForCodeA("", "", false, ErrorCode);
  return false;
}

bool tKZWindowsFolderTraverse::FileExists(const WideString& path, int) {
  const bool exists = WideFileExists(path);
  // On success the code is cleared, on failure it is the thread's last error, read straight after
  // the call. ErrorText stays as it was.
  ErrorCode = exists ? 0 : std::int32_t(win::GetLastError());
  return exists;
}

int tKZWindowsFolderTraverse::FindFirst(const WideString& pathWithMask, DWORD attributeMask,
                                        TSearchRecW& record, const TListingOptions&) {
  // A new listing ends the replay of the previous one, even if that was not closed.
  replay_.reset();
  {
    const std::lock_guard guard(readAheadLock_);
    const auto found = readAhead_.find({pathWithMask, attributeMask});
    if (found != readAhead_.end()) {
      // Moved out and erased under the lock, which is why a read-ahead serves one listing. From
      // here on it belongs to the owner and needs no lock.
      replay_ = std::move(found->second);
      readAhead_.erase(found);
    }
  }
  if (!replay_) {
    ErrorCode = std::int32_t(WideFindFirst(pathWithMask, attributeMask, record));
    return ErrorCode;
  }
  // Starts from a blank record, because MoveEntry does not touch the handle and one from an
  // earlier listing would stay in it.
  record = TSearchRecW{};
  if (replay_->Entries.empty() && replay_->EndCode != 0) {
    // The listing failed or was empty: the search is closed, as WideFindFirst leaves it.
    ErrorCode = replay_->EndCode;
    replay_.reset();
    return ErrorCode;
  }
  // Delivers the first entry. With a read limit of 0 there are no stored entries, and the open
  // listing is handed over at once.
  return FindNext(record);
}

int tKZWindowsFolderTraverse::FindNext(TSearchRecW& record) {
  if (replay_) {
    TReadAhead& ahead = *replay_;
    if (ahead.Next < ahead.Entries.size()) {
      MoveEntry(ahead.Entries[ahead.Next++], record);
      ErrorCode = 0;
      return ErrorCode;
    }
    // What was read ahead is used up: the caller's record takes over the open listing,
    // which already stands on its next entry unless it ended.
    ErrorCode = ahead.EndCode;
    // Continuing the example of a, b, c with a limit of 2: FindFirst gives a, FindNext gives b,
    // the next call takes over the live record with c, and the call after that reads from the
    // system. If the listing had ended, the record gets just the handle and keeps its last entry's
    // data.
    if (ErrorCode != 0) {
      record.FindHandle = std::move(ahead.Live.FindHandle);
    } else {
      record = std::move(ahead.Live);
    }
    // With replay_ empty, later calls go straight to WideFindNext on the caller's record.
    replay_.reset();
    return ErrorCode;
  }
  ErrorCode = std::int32_t(WideFindNext(record));
  return ErrorCode;
}

std::vector<WideString> tKZWindowsFolderTraverse::SpecialItemsPassedOver(TSearchRecW& record) {
  // Read-ahead entries come before what the open listing passed over: the listing holds it.
  return replay_ ? WideFindPassedOver(replay_->Live) : WideFindPassedOver(record);
}

void tKZWindowsFolderTraverse::FindClose(TSearchRecW& record) {
  // Closes the listing still held by an unfinished replay; the caller's record is closed
  // separately, as it may have taken the handle over.
  replay_.reset();
  WideFindClose(record);
}

bool tKZWindowsFolderTraverse::LongNameOf(const WideString& folder, const TSearchRecW& record,
                                          WideString& longName) {
  longName.clear();
  const WideString shortName = record.FindData.cAlternateFileName.substr(0, kMaxShortName);
  const WideString path = NormalizePath(folder + u"\\" + shortName);
  // The name is already cleared, so a path too long to look up gives false and an empty name.
  if (path.size() > kMaxLookupPath) return false;
  win::WIN32_FIND_DATAW entry;
  win::FindHandle handle = win::FindFirstFileW(path, entry);
  if (!handle.IsValid()) return false;
  longName = entry.cFileName.substr(0, kMaxLongName);
  win::FindClose(handle);
  return true;
}

platform::win::FindHandle tKZWindowsFolderTraverse::RawFindFirst(
    const WideString& path, platform::win::WIN32_FIND_DATAW& entry) {
  return win::FindFirstFileW(path, entry);
}

void tKZWindowsFolderTraverse::RawFindClose(platform::win::FindHandle& handle) {
  win::FindClose(handle);
}

bool tKZWindowsFolderTraverse::CreateFolder(const WideString& path, int& count, bool pathNamesFile,
                                            bool) {
  WideString folder = path;
  // With a file path such as C:\a\b.txt the folder made is C:\a. The cut works on a copy, as it
  // changes its argument.
  if (pathNamesFile) CutToParentPath(folder, u"\\");
  const bool made = WideForceDirectories(folder, count, nullptr);
  ErrorCode = made ? 0 : std::int32_t(LastCreateDirError());
  return made;
}

int tKZWindowsFolderTraverse::RenameFile(const WideString& oldPath,
                                         const WideString& newPathOrName) {
  // A backslash marks a full path. A bare name stays in the old folder: C:\a\x.txt renamed to
  // y.txt becomes C:\a\y.txt.
  const WideString newPath =
      newPathOrName.find(u'\\') != WideString::npos
          ? newPathOrName
          : NormalizePath(WideExtractFilePath(oldPath) + u"\\" + newPathOrName);
  if (WideRenameFile(oldPath, newPath)) return kRenameDone;
  // The error is returned as a TRenameResult and ErrorCode is not set, which MoveFile and
  // MoveReplacing allow for.
  return RenameResultOf(WideFileLastError());
}

int tKZWindowsFolderTraverse::RenameFolder(const WideString& oldPath,
                                           const WideString& newPathOrName) {
  return RenameFile(oldPath, newPathOrName);
}

bool tKZWindowsFolderTraverse::Failed(DWORD fallback) {
  // Read before anything else, since building the text could change the thread's last error.
  const DWORD code = win::GetLastError();
  ErrorCode = std::int32_t(code != 0 ? code : fallback);
  ErrorText = SystemErrorTextForCodeA("", "", false, ErrorCode);
  return false;
}

bool tKZWindowsFolderTraverse::GetFileSizeAndTime(const WideString& path, Int64& size,
                                                  FILETIME& lastWrite) {
  // Qualified because the member of the same name hides the free function.
  const FileSizeAndTime found = base::GetFileSizeAndTime(path);
  size = found.size;
  if (found.size < 0) return Failed(win::ERROR_FILE_NOT_FOUND);
  lastWrite = found.lastWrite;
  ErrorCode = 0;
  return true;
}

bool tKZWindowsFolderTraverse::DeleteFile(const WideString& path) {
  ErrorCode = 0;
  if (WideDeleteFile(path)) return true;
  // A file that is gone has no attribute to clear, so the retry is skipped and the reason
  // reported.
  if (!WideFileExists(path)) return Failed(win::ERROR_FILE_NOT_FOUND);
  // A read-only file is made writable and tried once more.
  tWinFile64 file;
  file.FileName = path;
  const auto stat = file.GetStat(false);
  if (!file.SetWritableAttributes(*stat)) return Failed(win::ERROR_ACCESS_DENIED);
  return WideDeleteFile(path) || Failed(win::ERROR_ACCESS_DENIED);
}

bool tKZWindowsFolderTraverse::RemoveFolder(const WideString& path) {
  ErrorCode = 0;
  // Cleared so that the test after the attempt cannot see an error left by an earlier call.
  win::SetLastError(0);
  if (WideRemoveDir(path)) return true;
  // Read-only shows up as access denied. Another reason, such as a folder that is not empty, would
  // not change with the attributes, so it is reported at once.
  if (win::GetLastError() != win::ERROR_ACCESS_DENIED) return Failed(win::ERROR_ACCESS_DENIED);
  // A read-only folder is cleared and tried once more.
  WideSetFileAttributes(path, 0);
  return WideRemoveDir(path) || Failed(win::ERROR_ACCESS_DENIED);
}

bool tKZWindowsFolderTraverse::SetFileTime(const WideString& path, const FILETIME* creation,
                                           const FILETIME* lastAccess, const FILETIME* lastWrite) {
  ErrorCode = 0;
  return win::SetFileTimesW(AddLongPathPrefix(path), creation, lastAccess, lastWrite) ||
         Failed(win::ERROR_ACCESS_DENIED);
}

bool tKZWindowsFolderTraverse::SetFileAttributes(const WideString& path, DWORD attributes) {
  // The helper returns the error code itself, so this does not go through Failed, which would ask
  // for the thread's last error.
  ErrorCode = std::int32_t(WideSetFileAttributes(path, attributes));
  if (ErrorCode == 0) return true;
  ErrorText = SystemErrorTextForCodeA("", "", false, ErrorCode);
  return false;
}

std::optional<FILETIME> tKZWindowsFolderTraverse::FolderTime(const WideString& path) {
  return GetFolderTime(path);
}

Int64 tKZWindowsFolderTraverse::GetFreeSpace(const WideString& path) {
  win::UInt64 free = 0;
  // Asks for the bytes available to this user, which a quota can make fewer than the volume's free
  // bytes; the other two results are not wanted.
  if (path.empty() || !win::GetDiskFreeSpaceExW(path, &free, nullptr, nullptr)) return -1;
  return Int64(free);
}

tKZFolderTraverse& SideOrLocal(tKZFolderTraverse* side) {
  // One per thread, because a traverser keeps its error fields and its open replay in itself. The
  // reference must not be passed to another thread, and callers on the same thread share the
  // object, so a later call can overwrite ErrorCode.
  thread_local tKZWindowsFolderTraverse local;
  return side != nullptr ? *side : local;
}

}  // namespace base
