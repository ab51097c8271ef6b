// The remote traverser's listings: FindFirst with its retries and result codes, the reuse
// of recursive listings, FindNext's entries, and the sub-folders of servers whose listed
// names are full keys.
#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "base/BasicUtils.h"
#include "base/DateTexts.h"
#include "base/Paths.h"
#include "base/RemoteUrls.h"
#include "base/RetryPause.h"
#include "base/TextHelpers.h"
#include "platform/win/Exception.h"
#include "platform/win/Locale.h"
#include "platform/win/Text.h"
#include "transports/FTPFolderTraverse.h"
#include "transports/ListingFailureCode.h"
#include "transports/SyncFTP.h"
#include "ui/SyncMainFormBase.h"

namespace transports {

namespace pw = platform::win;

namespace {

// These codes have the numbers of Windows error codes, so callers can treat a remote search like a
// local one: 3 when there is no listing at all, 18 at the end of the entries, 59 when the walk
// broke off.
constexpr int kPathNotFound = 3;
constexpr int kNoMoreFiles = 18;
constexpr int kNetworkError = 59;

// Listed dates beyond this day (about year 3268) are taken for garbage.
constexpr TDateTime kLatestListedDay = 500003;
// Set only in FindData.dwFileAttributes, never in record.Attr, when the transport says its listed
// times are not exact.
constexpr DWORD kInexactTimes = 0x80000000;
// cFileName of a WIN32_FIND_DATAW holds 260 characters with the closing zero, so longer names are
// cut to 259 there. record.Name keeps the whole name.
constexpr std::size_t kMaxFindDataName = 259;

std::string Utf8(const WideString& text) {
  return pw::WideToUtf8(text);
}

// Folder names are compared without leading slashes, so "/pub/a" and "pub/a" are the same folder
// and "/" becomes the empty name that stands for the root.
WideString WithoutLeadingSlashes(WideString path) {
  const std::size_t first = path.find_first_not_of(u'/');
  return first == WideString::npos ? WideString() : path.substr(first);
}

// The entry's attribute, or none for items a listing passes over (links are never
// followed; folders only when asked for).
std::optional<DWORD> AttributeOf(TIdDirItemType type, bool wantFolders) {
  switch (type) {
    case TIdDirItemType::ditFile:
      return base::faArchive;
    case TIdDirItemType::ditDirectory:
      if (wantFolders) return base::faDirectory;
      return std::nullopt;
    case TIdDirItemType::ditSymbolicLink:
      return std::nullopt;
    default:
      // Any other type is still listed, but with no attribute bits. Zero is a value here, unlike
      // nullopt, which drops the item.
      return 0;
  }
}

// The times listing parsers give to entries the server listed without a time of day.
bool IsDateWithoutTime(TDateTime value) {
  // The time of day is compared in whole milliseconds because a day fraction held as a double is
  // seldom exact. 00:00:30 is stored as about 0.000347222 and rounds to 30000, inside the
  // half-minute range tested below.
  const long long milliseconds = std::llround((value - std::floor(value)) * 86400000.0);
  return milliseconds == std::llround(DateOnlyTimeOfDay() * 86400000.0) ||
         (milliseconds >= 30000 && milliseconds < 31000);
}

// A name as a log line can show it: control characters as "?".
std::string PrintableName(const WideString& name) {
  WideString shown = name;
  std::replace_if(
      shown.begin(), shown.end(), [](char16_t c) { return c < 0x20 || c == 0x7F; }, u'?');
  return Utf8(shown);
}

}  // namespace

// One FindFirst: the folder and mask it lists and the listings it took.
struct tKZFTPFolderTraverse::TListingRequest {
  WideString Folder;
  WideString Mask;  // as given
  TFindArguments Arguments;
  // Also serves as the stop signal: ListOrRetryAtOnce sets it to one more than FTPRetries when
  // another attempt is pointless, and ListWithRetries then gives up.
  int Calls = 0;  // of GetTheListing
  // Set when blanks went to the server as "?". The server's answer may then be too wide, and
  // FirstEntry has to match the names again.
  bool BlanksReplaced = false;
};

// --- FindFirst -------------------------------------------------------------------------------

int tKZFTPFolderTraverse::FindFirst(const WideString& pathWithMask, DWORD attributeMask,
                                    base::TSearchRecW& record,
                                    const base::TListingOptions& options) {
  TFindArguments arguments;
  arguments.AllowRecursive = options.AllowRecursive;
  return FindFirst(pathWithMask, attributeMask, record, arguments);
}

// Works in two stages: FindFirstCode takes or reuses a listing, then FirstEntry picks the first
// entry out of it. Only a listing that was taken but yielded nothing goes on to
// ListAgainWhenNothingFound, which may call this method again. The position, mask and folder wish
// stay in members, so one traverser walks one search at a time.
int tKZFTPFolderTraverse::FindFirst(const WideString& pathWithMask, DWORD attributeMask,
                                    base::TSearchRecW& record, const TFindArguments& arguments) {
  // Left over from an earlier search, these would make FindNext filter by the wrong mask or pass
  // over a sub-folder with the same name as the last one reported.
  LastSubfolder.clear();
  ListingMask.clear();
  SetTransportTimeout();
  LogLine("FindFirst(" + Utf8(base::DisplayPathOf(pathWithMask, false)) +
          ",Attempt:" + std::to_string(arguments.Attempt) +
          ",MaxAttempts:" + std::to_string(arguments.MaxAttempts) + ")");
  if (!ProtocolLogNamed && base::ThreadProtocolLogOpen()) {
    ProtocolLogNamed = true;
    LogLine("FTP Log File Name: " + Utf8(base::ThreadProtocolLog().FileName()));
  }
  ErrorText.clear();
  if (RootUrl.empty()) RootUrl = pathWithMask;
  // The only bit of the attribute mask that counts here. FindNext reads it later, when the mask
  // itself is gone.
  WantFolders = (attributeMask & base::faDirectory) != 0;
  TListingRequest request = ListingRequestOf(pathWithMask, arguments);

  int result = FindFirstCode(request);
  if (result == 0) {
    result = FirstEntry(request, record);
    if (result != 0 && Transport->ListsAgainWhenNothingFound()) {
      result = ListAgainWhenNothingFound(pathWithMask, attributeMask, record, request, result);
    }
  }
  LogListingEnd(pathWithMask, result, record);
  ErrorCode = result;
  return result;
}

tKZFTPFolderTraverse::TListingRequest tKZFTPFolderTraverse::ListingRequestOf(
    const WideString& pathWithMask, const TFindArguments& arguments) const {
  TListingRequest request;
  request.Arguments = arguments;
  WideString folder = Settings.ExtraFlag || arguments.PathIsServerPath ? u"/" : u"";
  WideString maskPath = pathWithMask;
  if (pathWithMask.find(u"//") != WideString::npos) {
    const base::TUrlParts url = base::SplitUrl(pathWithMask, Settings.ExtraFlag);
    maskPath = url.Folder;
    // The host "." stands for the transport's current folder.
    if (url.Host == u".") folder = u"./";
  }
  for (std::size_t slash; (slash = maskPath.find(u'/')) != WideString::npos;) {
    if (slash > 0) folder += maskPath.substr(0, slash + 1);
    maskPath.erase(0, slash + 1);
  }
  // The size test keeps the root "/" whole. "./" becomes ".", the form ListingServerFolder looks
  // for.
  if (folder.size() >= 2 && folder.back() == u'/') folder.pop_back();
  if (Transport->TopFolderIsEmptyName() && folder == u"/") folder.clear();
  request.Folder = folder;
  request.Mask = maskPath;
  return request;
}

// The result code of taking the listing, after every retry the failure allows.
int tKZFTPFolderTraverse::FindFirstCode(TListingRequest& request) {
  int code = 0;
  bool tryOnceMore = false;
  try {
    ListWithRetries(request);
    return 0;
  } catch (const std::exception& error) {
    RememberFailure(error);
    const WideString message = pw::ExceptionMessage(error);
    const TListingFailure failure = ListingFailureOf(error, CancelRequested());
    code = ListingFailureCode(failure);
    // Only failures of no known kind earn the extra try, and only if the caller allowed more than
    // one attempt. The try runs after the handler has ended, with the code of the first failure
    // kept for the case that it fails too.
    tryOnceMore = failure.Kind == TListingFailureKind::kOther && !IsPermanentError(message) &&
                  request.Arguments.MaxAttempts >= 2;
    base::ProtocolLogLine("     -> returning " + std::to_string(code) + " (" + Utf8(message) + ")");
  }
  return tryOnceMore ? LastListingTry(request, code) : code;
}

// One last listing on a new connection, made outside the count of ListWithRetries.
int tKZFTPFolderTraverse::LastListingTry(TListingRequest& request, int code) {
  try {
    Reconnect();
    GetTheListing(request, true);
    base::ProtocolLogLine(": retry successful after Exception");
    return 0;
  } catch (const std::exception&) {
    // The first failure is the one to report.
    return code;
  }
}

// Lists again after a wait while the failure may pass and attempts are left.
void tKZFTPFolderTraverse::ListWithRetries(TListingRequest& request) {
  for (;;) {
    try {
      ListOrRetryAtOnce(request);
      return;
    } catch (const std::exception& error) {
      if (IsPermanentError(pw::ExceptionMessage(error)) || request.Arguments.MaxAttempts < 2 ||
          request.Calls > FTPRetries.load()) {
        throw;
      }
    }
    WaitBeforeListingAgain(request.Calls);
    try {
      EnsureConnected();
    } catch (const EKZFTPCanceled&) {
      throw;
    } catch (const std::exception&) {
      // The next listing reports what still fails.
    }
  }
}

// Takes the listing; a dropped connection or a passing server trouble is retried at once.
void tKZFTPFolderTraverse::ListOrRetryAtOnce(TListingRequest& request) {
  try {
    GetTheListing(request, false);
    return;
  } catch (const std::exception& error) {
    const WideString message = pw::ExceptionMessage(error);
    switch (ListingFailureOf(error, CancelRequested()).Kind) {
      case TListingFailureKind::kClosed:
      case TListingFailureKind::kNotConnected:
        // No reconnect is needed here, as the second GetTheListing checks the connection first.
        break;
      case TListingFailureKind::kReply:
        // A server reply is retried at once only if its text hints at connection or transfer
        // trouble. Other replies go to the waiting loop.
        if (!base::ContainsAnyOf(
                message, {u"connection", u"Unable", u"understood", u"no transfer", u"timeout"})) {
          throw;
        }
        break;
      case TListingFailureKind::kTimeoutOrSocket:
        // The connection may look open after a timeout, so it is renewed rather than merely
        // checked. If this throws, the new failure goes to ListWithRetries in place of the old
        // one.
        Reconnect();
        break;
      case TListingFailureKind::kAccessDenied:
        throw;
      // Listing again gets the same answer: the server said so, or the run stops.
      case TListingFailureKind::kCancelled:
      case TListingFailureKind::kPathNotFound:
      case TListingFailureKind::kUnreadable:
        request.Calls = FTPRetries.load() + 1;
        throw;
      case TListingFailureKind::kOther:
        if (IsPermanentError(message)) {
          request.Calls = FTPRetries.load() + 1;
          throw;
        }
        if (request.Arguments.MaxAttempts < 2) throw;
        Reconnect();
        break;
    }
    base::ProtocolLogLine(": retrying after " + Utf8(message));
  }
  GetTheListing(request, true);
}

// Waits about one second per listing taken so far, at most ten: 2 calls give 8 steps of 250 ms, or
// 2 seconds. The short steps keep the window responsive and let a cancel take effect within a
// quarter second.
void tKZFTPFolderTraverse::WaitBeforeListingAgain(int calls) {
  base::ProtocolLogLine("FTPRetryWait");
  for (int step = 0; step < std::min(calls, 10) * 4; ++step) {
    base::RetryPause(250);
    ui::ProcessMessagesIfMainThread();
    CheckCancel();
  }
}

bool tKZFTPFolderTraverse::CancelRequested() {
  return AbortRequested() || (ProfileRun && ProfileRun->CheckTransferCancel());
}

// Leaves the transport with a listing that covers the wanted folder, either by keeping a recursive
// one or by entering the folder and asking the server. The call is counted before anything can
// fail, since the retry loop relies on the count to come to an end.
void tKZFTPFolderTraverse::GetTheListing(TListingRequest& request, bool checkConnection) {
  ++request.Calls;
  CheckCancel();
  base::ProtocolLogLine(std::string(" GetTheListing(CheckConn:") +
                        (checkConnection ? "TRUE" : "FALSE") + ")");
  if (checkConnection) {
    try {
      EnsureConnected();
    } catch (const EKZFTPCanceled&) {
      throw;
    } catch (const std::exception&) {
      // The listing reports what fails.
    }
  }
  // Must be worked out before CurrentFolder is overwritten, because the folder "." is read from
  // there.
  const WideString serverFolder = ListingServerFolder(request);
  // Set even if the listing is reused: FindListingFolderStart and ListingFolderMatch read
  // CurrentFolder to know which part of a recursive listing is wanted.
  Transport->CurrentFolder = EncodeServerName(ToVmsPath(serverFolder, false));
  if (CanReuseRecursiveListing(serverFolder, request.Arguments)) {
    base::ProtocolLogLine("UsingRecList");
    return;
  }
  // The index holds positions in the old listing, so it goes before a new listing is taken.
  // FirstEntry builds it again when needed.
  FolderIndex.reset();
  DoFTPChangeDir(serverFolder, request.Arguments.MaxAttempts > 1);
  // Servers take no blanks in listing masks; the entries are matched exactly afterwards.
  WideString mask = request.Mask == u"*" ? WideString() : request.Mask;
  // "my file*.txt" is sent as "my?file*.txt", which also fits "my_file1.txt". The flag makes
  // FirstEntry sort out such names with the mask as given.
  request.BlanksReplaced = mask.find(u' ') != WideString::npos;
  std::replace(mask.begin(), mask.end(), u' ', u'?');
  base::ProtocolLogLine(" GetTheListing calling FTPListDirectory(" + Utf8(mask) + ")");
  try {
    Transport->FTPListDirectory(EncodeServerName(mask), true, request.Arguments.AllowRecursive);
  } catch (const EKZFTPCanceled&) {
    throw;
  } catch (const std::exception& error) {
    // The folder was entered just before: a "550" to its listing is nothing to list.
    if (!IsEmptyListingReply(error)) throw;
    base::ProtocolLogLine("Empty listing: " + Utf8(pw::ExceptionMessage(error)));
    // An empty listing in place of none makes the search end with "no more files" rather than
    // "path not found", and keeps entries of an earlier listing from being taken for this
    // folder's.
    Transport->Listing = std::make_unique<TIdFTPListItems>();
    Transport->ListingHasPaths = false;
  }
  if (Transport->ListParser == &VmsListingParser()) VmsPathMode = true;
}

// A server path already below the server's base is used as it stands. Sending it through
// MakeServerPath is left to paths that still need it.
WideString tKZFTPFolderTraverse::ListingServerFolder(const TListingRequest& request) const {
  if (request.Folder == u".") return DecodeServerName(Transport->CurrentFolder);
  if (request.Arguments.PathIsServerPath && PathIsBelowServerBase(request.Folder)) {
    return request.Folder;
  }
  return MakeServerPath(request.Folder);
}

// A recursive listing of "/pub" also holds the entries of "/pub/a", so walking down the tree needs
// no further listing. An empty listing is not reused, nor is one for which the caller asked to
// have fresh data.
bool tKZFTPFolderTraverse::CanReuseRecursiveListing(const WideString& serverFolder,
                                                    const TFindArguments& arguments) {
  const TIdFTPListItems* listing = Transport->FTPDirectoryListing();
  return Transport->ListingIsRecursive() && !arguments.FreshListing && listing &&
         !listing->empty() &&
         base::IsPathInFolder(serverFolder, DecodeServerName(Transport->ListedFolder), false);
}

// Puts every cursor back to the start, as FindNext would otherwise go on from the previous search.
// In a recursive listing the start is the first item of the wanted folder; the index is built once
// and kept for as long as the listing is reused.
int tKZFTPFolderTraverse::FirstEntry(const TListingRequest& request, base::TSearchRecW& record) {
  ListingIndex = 0;
  FolderIndexPos = 0;
  ExactFolderFound = false;
  FilesDone = false;
  if (Transport->ListingIsRecursive()) {
    if (!FolderIndex) BuildListingFolderIndex();
    ListingIndex = FindListingFolderStart();
  }
  const int result = FindNext(record);
  return request.BlanksReplaced ? SkipUnmatchedEntries(result, request.Mask, record) : result;
}

// Servers that ignore a mask, and empty listings that a second look fills.
int tKZFTPFolderTraverse::ListAgainWhenNothingFound(const WideString& pathWithMask,
                                                    DWORD attributeMask, base::TSearchRecW& record,
                                                    const TListingRequest& request, int result) {
  const TFindArguments& given = request.Arguments;
  const bool recursive = Transport->ListingIsRecursive();
  base::ProtocolLogLine(": not found: " + Utf8(request.Folder) + "/" + Utf8(request.Mask));
  if ((result == kNoMoreFiles || result == kPathNotFound) && !request.Mask.empty() &&
      request.Mask != u"*" && !Transport->ListingAppliesMask()) {
    TFindArguments everything = given;
    everything.Attempt = 1;
    // A recursive listing already holds all entries and may be used again; a masked one has to be
    // replaced.
    everything.FreshListing = !recursive;
    result = FindFirst(request.Folder + u"/*", attributeMask, record, everything);
    // Comes after the inner FindFirst because that call clears ListingMask.
    result = SkipUnmatchedEntries(result, request.Mask, record);
  }
  if ((result == kPathNotFound || (result == kNoMoreFiles && Transport->EmptyListingMayBeLate())) &&
      !recursive && given.Attempt < given.MaxAttempts) {
    base::ProtocolLogLine(" FindFirst: ERROR_NO_MORE_FILES, Attempt<MaxAttempts (" +
                          std::to_string(given.Attempt) + "<" + std::to_string(given.MaxAttempts) +
                          "), retrying");
    TFindArguments again = given;
    again.Attempt += 1;
    again.FreshListing = true;
    result = FindFirst(pathWithMask, attributeMask, record, again);
  }
  return result;
}

// From here on the listing's entries are matched against the mask as given.
int tKZFTPFolderTraverse::SkipUnmatchedEntries(int result, const WideString& mask,
                                               base::TSearchRecW& record) {
  // The entry in the record was found before the mask was set, so it is checked here; the mask
  // stays in force for the FindNext calls that follow.
  ListingMask = mask;
  return result == 0 && !MatchesListingMask(record.Name) ? FindNext(record) : result;
}

bool tKZFTPFolderTraverse::MatchesListingMask(const WideString& name) const {
  if (ListingMask.empty() || base::MatchesWideMask(name, ListingMask)) return true;
  base::ProtocolLogLine(" FindFirst: skipping " + Utf8(name));
  return false;
}

void tKZFTPFolderTraverse::LogListingEnd(const WideString& pathWithMask, int result,
                                         const base::TSearchRecW& record) {
  const TIdFTPListItems* listing = Transport->FTPDirectoryListing();
  const std::string shown = Utf8(base::DisplayPathOf(pathWithMask, false));
  base::ProtocolLogLine(listing ? shown + ": " + std::to_string(listing->size()) + " files."
                                : shown + " FTPDirectoryListing not assigned.");
  base::ProtocolLogLine(" FindFirst result:" + std::to_string(result) +
                        " Name: " + Utf8(record.Name));
  if (base::ThreadProtocolLogOpen()) base::ThreadProtocolLog().Flush();
}

// --- FindNext --------------------------------------------------------------------------------

int tKZFTPFolderTraverse::FindNext(base::TSearchRecW& record) {
  try {
    return NextEntry(record);
  } catch (const std::exception& error) {
    base::ProtocolLogLine("FTP Exception (2): " + Utf8(pw::ExceptionMessage(error)) +
                          " in FindNext");
    // The listing did not come to its end.
    return kNetworkError;
  }
}

// Goes on from ListingIndex. A plain listing is read to its end. A recursive one gives the current
// folder's own items first and then, once FilesDone is set, the sub-folders that NextSubfolder
// derives from the index.
int tKZFTPFolderTraverse::NextEntry(base::TSearchRecW& record) {
  record = base::TSearchRecW{};
  const TIdFTPListItems* listing = Transport->FTPDirectoryListing();
  if (!listing) return kPathNotFound;
  const bool recursive = Transport->ListingIsRecursive();
  for (;; ++ListingIndex) {
    if (recursive) {
      // Runs again for each item, since the next one may belong to another folder. If FilesDone is
      // still unset afterwards, ListingIndex points to a valid item of the current folder.
      if (!FilesDone) SkipToCurrentFolder(*listing);
      if (FilesDone) return NextSubfolder(record);
    } else if (ListingIndex >= listing->size()) {
      return kNoMoreFiles;
    }
    const TIdFTPListItem& item = (*listing)[ListingIndex];
    const std::optional<DWORD> attribute = AttributeOf(item.ItemType, WantFolders);
    if (!attribute) continue;
    const WideString name = ListedName(item, recursive);
    if (!IsUsableName(name) || !MatchesListingMask(name)) continue;
    record.Attr = *attribute;
    FillEntry(item, name, record);
    // The return bypasses the loop's own increment; without this step the next call would give the
    // same entry again.
    ++ListingIndex;
    return 0;
  }
}

// Passes over the items of other folders; the current folder's files are done at the
// first item that sorts after it.
void tKZFTPFolderTraverse::SkipToCurrentFolder(const TIdFTPListItems& listing) {
  for (; ListingIndex < listing.size(); ++ListingIndex) {
    bool beyond = false;
    WideString subfolder;
    if (ListingFolderMatch(listing[ListingIndex], nullptr, beyond, subfolder)) return;
    if (beyond) break;
  }
  // Set both at the end of the listing and at the first item beyond the folder. It holds until
  // FirstEntry starts a new search.
  FilesDone = true;
}

WideString tKZFTPFolderTraverse::ListedName(const TIdFTPListItem& item, bool recursive) const {
  WideString name = DecodeServerName(item.FileName);
  if (!Transport->KeepBlanksInPaths()) name = base::TrimBlanksWide(name);
  // Items of a recursive listing can carry their path, so "a/b/c.txt" becomes "c.txt". In a plain
  // listing the name stays whole and IsUsableName judges it as it came.
  if (recursive) {
    const std::size_t separator = name.find_last_of(u"/\\");
    if (separator != WideString::npos) name.erase(0, separator + 1);
  }
  return name;
}

// A name that could leave its folder never reaches the list; "." and ".." are the
// folders' own entries of many listings and go without a word there.
bool tKZFTPFolderTraverse::IsUsableName(const WideString& name) {
  if (name.empty()) return false;
  if ((name == u"." || name == u"..") && Transport->ListsOwnFolderEntries()) return false;
  if (base::IsSafeListedName(name)) return true;
  LogLine("Skipped the server's entry \"" + PrintableName(name) + "\" in " +
          Utf8(DecodeServerName(Transport->CurrentFolder)) +
          ": the name cannot stand for a file or folder here.");
  return false;
}

// Expects record.Attr to be set already and adds the further bits to FindData only. The one listed
// time fills all three time fields.
void tKZFTPFolderTraverse::FillEntry(const TIdFTPListItem& item, const WideString& name,
                                     base::TSearchRecW& record) {
  record.Name = name;
  record.Size = item.Size < 0 ? -1 : item.Size;
  DWORD attributes = record.Attr;
  if (!Transport->ListingTimesExact()) attributes |= kInexactTimes;
  if (name.starts_with(u'.')) attributes |= base::faHidden;
  pw::WIN32_FIND_DATAW& data = record.FindData;
  data.dwFileAttributes = attributes;
  data.ftCreationTime = data.ftLastAccessTime = data.ftLastWriteTime =
      ListedTimeAsUtc(name, item.ModifiedDate);
  // The size is split into two 32-bit halves: 5368709120 bytes give high 1 and low 1073741824. An
  // unknown size of -1 fills both halves with ones.
  const pw::UInt64 size = pw::UInt64(record.Size);
  data.nFileSizeHigh = DWORD(size >> 32);
  data.nFileSizeLow = DWORD(size & 0xFFFFFFFF);
  data.cFileName = name.substr(0, kMaxFindDataName);
  // Once per entry: the line is built only where it is written.
  if (base::ThreadProtocolLogOpen()) {
    base::ProtocolLogLine(" FTPTrav.FindNext: " + Utf8(name) + " / " + std::to_string(record.Size) +
                          " / attr: " + std::to_string(attributes));
  }
}

// Listed times are UTC, as the transports give them and take them back when they set a
// file's time, so a time comes back from the server exactly as it was sent.
FILETIME tKZFTPFolderTraverse::ListedTimeAsUtc(const WideString& name, TDateTime listed) const {
  if (listed < 0 || listed > kLatestListedDay) {
    base::DebugLogLine(
        "SyncFTPTraverser: file " + Utf8(name) + " has invalid timestamp:" + std::to_string(listed),
        0);
    listed = 0;
  }
  // Times count in days, so an offset of 1.5 hours adds 0.0625. Dates without a time of day are
  // left alone, since a shift of -2 hours would turn 00:00:30 into 22:00:30 of the day before.
  if (TimeOffsetHours != 0 && !IsDateWithoutTime(listed)) listed += TimeOffsetHours / 24.0;
  return base::DateTimeToFileTimeRaw(listed);
}

// The listing itself stays with the transport, so a later FindFirst for a sub-folder can reuse it.
void tKZFTPFolderTraverse::FindClose(base::TSearchRecW&) {
  StatusPending = false;
}

// --- Sub-folders of full keys ------------------------------------------------------------------

WideString tKZFTPFolderTraverse::ItemFullName(const TIdFTPListItem& item) const {
  if (!Transport->ListingNamesAreRelative()) return DecodeServerName(item.FileName);
  return DecodeServerName(base::NormalizePathA(Transport->ListedFolder + "/" + item.FileName, '/'));
}

WideString tKZFTPFolderTraverse::ItemFolder(const TIdFTPListItem& item) const {
  const WideString fullName = ItemFullName(item);
  const std::size_t slash = fullName.rfind(u'/');
  return WithoutLeadingSlashes(slash == WideString::npos ? WideString()
                                                         : fullName.substr(0, slash));
}

// Makes one entry for each run of neighbouring items in the same folder, with the name in upper
// case and the position of the first item. Items in a, a, b give {A, 0} and {B, 2}. Items at the
// root get no entry, and a folder that turns up again after another gets a second one.
void tKZFTPFolderTraverse::BuildListingFolderIndex() {
  FolderIndex = std::make_unique<std::vector<TListingFolder>>();
  const TIdFTPListItems* listing = Transport->FTPDirectoryListing();
  if (!listing) return;
  WideString previous;
  for (std::size_t i = 0; i < listing->size(); ++i) {
    WideString folder = ItemFolder((*listing)[i]);
    if (folder != previous && !folder.empty()) {
      FolderIndex->push_back({pw::CharUpperW(folder), i});
    }
    previous = std::move(folder);
  }
}

// Returns the item where the files of the current folder start and leaves FolderIndexPos where
// NextSubfolder is to start. An exact entry is preferred; failing that, the first folder below it
// is taken. If neither exists, FolderIndexPos is at the index's end and no sub-folder will be
// found.
std::size_t tKZFTPFolderTraverse::FindListingFolderStart() {
  ExactFolderFound = false;
  FolderIndexPos = 0;
  const WideString folder =
      WithoutLeadingSlashes(pw::CharUpperW(DecodeServerName(Transport->CurrentFolder)));
  if (folder.empty() || !FolderIndex) return 0;
  const std::vector<TListingFolder>& index = *FolderIndex;
  const WideString prefix = folder + u"/";
  auto found = std::find_if(index.begin(), index.end(),
                            [&](const TListingFolder& entry) { return entry.Folder == folder; });
  ExactFolderFound = found != index.end();
  if (!ExactFolderFound) {
    found = std::find_if(index.begin(), index.end(), [&](const TListingFolder& entry) {
      return entry.Folder.starts_with(prefix);
    });
  }
  FolderIndexPos = std::size_t(found - index.begin());
  if (found == index.end()) return 0;
  // Some sub-folders can be listed before the folder's own files. With {A/B, 0} and {A, 2}, the
  // search for A finds position 1 and steps back to 0, so that B is not lost, while the files
  // still start at item 2. ExactFolderFound is cleared because the position no longer names the
  // folder itself.
  while (FolderIndexPos > 0 && index[FolderIndexPos - 1].Folder.starts_with(prefix)) {
    --FolderIndexPos;
    ExactFolderFound = false;
  }
  return found->FirstItem;
}

// Returns true for an item directly in the current folder. For one further down, subfolder
// receives the next level only: in "pub", the item "/pub/a/b/x.txt" gives "a". Otherwise beyond
// tells whether the item sorts after the folder, which lets callers stop early.
bool tKZFTPFolderTraverse::ListingFolderMatch(const TIdFTPListItem& item, const WideString* folder,
                                              bool& beyond, WideString& subfolder) {
  beyond = false;
  subfolder.clear();
  const WideString have = WithoutLeadingSlashes(folder ? *folder : ItemFolder(item));
  const WideString wanted = WithoutLeadingSlashes(DecodeServerName(Transport->CurrentFolder));
  if (pw::CharUpperW(have) == pw::CharUpperW(wanted)) return true;
  // At the root every folder is a sub-folder.
  const WideString prefix = wanted.empty() ? WideString() : wanted + u"/";
  if (pw::CharUpperW(have).starts_with(pw::CharUpperW(prefix))) {
    const WideString below = WithoutLeadingSlashes(ItemFullName(item)).substr(prefix.size());
    subfolder = below.substr(0, below.find(u'/'));
  } else {
    // Compared with the slash included: "pub-old" sorts before "pub/", so items of "pub" may still
    // follow, whereas "pub2" sorts after it and ends the search. At the root the prefix is empty
    // and this branch is not reached.
    beyond = have.compare(prefix) > 0;
  }
  return false;
}

// Derives folder names from the index, since a listing of full keys may have no items for the
// folders themselves. The entries pub/a, pub/a/b and pub/c yield "a", "a" and "c" for "pub", and
// LastSubfolder suppresses the repeated "a".
int tKZFTPFolderTraverse::NextSubfolder(base::TSearchRecW& record) {
  if (Transport->ListingNamesAreRelative() || !FolderIndex || !WantFolders) return kNoMoreFiles;
  // On the first call without an exact entry, the position already names a candidate and must not
  // be skipped.
  const TIdFTPListItems& listing = *Transport->FTPDirectoryListing();
  // The search for the current folder stopped at its own entry, or at its first sub-folder.
  if (ExactFolderFound || !LastSubfolder.empty()) ++FolderIndexPos;
  for (; FolderIndexPos < FolderIndex->size(); ++FolderIndexPos) {
    const std::size_t firstItem = (*FolderIndex)[FolderIndexPos].FirstItem;
    if (firstItem >= listing.size()) return kNoMoreFiles;  // an index of an older listing
    const TIdFTPListItem& first = listing[firstItem];
    bool beyond = false;
    WideString subfolder;
    ListingFolderMatch(first, nullptr, beyond, subfolder);
    if (beyond) return kNoMoreFiles;
    if (!Transport->KeepBlanksInPaths()) subfolder = base::TrimBlanksWide(subfolder);
    if (subfolder.empty() || subfolder == LastSubfolder) continue;
    // Remembered before the checks, so a refused name is not checked and logged again for each
    // deeper folder that follows it.
    LastSubfolder = subfolder;
    if (!IsUsableName(subfolder) || !MatchesListingMask(subfolder)) continue;
    // NextEntry has cleared the record, so size and times keep their initial values: the index
    // knows only the folder's name.
    record.Attr = base::faDirectory;
    record.Name = subfolder;
    record.FindData.dwFileAttributes = base::faDirectory;
    record.FindData.cFileName = subfolder.substr(0, kMaxFindDataName);
    base::ProtocolLogLine(" FindNext result B: " + Utf8(subfolder));
    return 0;
  }
  return kNoMoreFiles;
}

// --- Folders, look-ups and what the transport is told ahead -----------------------------------

void tKZFTPFolderTraverse::ChangeDirIfPathContainsOne(WideString& path, bool strip) {
  base::ProtocolLogLine(" ChangeDirIfPathContainsOne(" + Utf8(path) + ")");
  const std::size_t slash = path.rfind(u'/');
  if (slash == WideString::npos) return;
  const WideString folder = slash == 0 ? WideString(u"/") : path.substr(0, slash);
  DoFTPChangeDir(folder, true);
  if (strip) path.erase(0, slash + 1);
  base::ProtocolLogLine(" ChangeDirIfPathContainsOne returning Path: " + Utf8(path));
}

// Only hands the names on, in the server's encoding and with forward slashes. The result is true
// whatever becomes of the prefetch.
bool tKZFTPFolderTraverse::PrefetchFolders(const WideString& names, bool restart,
                                           bool dropListings) {
  WideString slashed = names;
  std::replace(slashed.begin(), slashed.end(), u'\\', u'/');
  Transport->PrefetchFolders(EncodeServerName(slashed), restart, dropListings);
  return true;
}

bool tKZFTPFolderTraverse::PrefetchFolderList(const std::vector<WideString>& names, bool restart,
                                              bool dropListings) {
  std::vector<AnsiString> folders;
  folders.reserve(names.size());
  for (const WideString& name : names) folders.push_back(EncodeServerName(name));
  Transport->PrefetchFolderList(folders, restart, dropListings);
  return true;
}

// Looks up a path with a fresh listing, so the answer does not come from a recursive listing taken
// earlier. The entry is written only on success; otherwise an empty handle is returned.
platform::win::FindHandle tKZFTPFolderTraverse::RawFindFirst(
    const WideString& path, platform::win::WIN32_FIND_DATAW& entry) {
  TFindArguments arguments;
  arguments.FreshListing = true;
  base::TSearchRecW record;
  if (FindFirst(path, 63, record, arguments) != 0) return platform::win::FindHandle();
  entry = record.FindData;
  return platform::win::FoundEntryHandle();
}

void tKZFTPFolderTraverse::RawFindClose(platform::win::FindHandle& handle) {
  handle = platform::win::FindHandle();
}

}  // namespace transports
