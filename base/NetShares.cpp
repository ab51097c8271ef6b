// Share listings as pseudo entries of the file list, and share changes on a computer.
#include "base/NetShares.h"

#include <string>

#include "base/Paths.h"
#include "base/ProgramSwitches.h"
#include "base/SyncFileHelpers.h"
#include "base/SystemUtils.h"
#include "base/TextHelpers.h"
#include "base/ThreadRunLog.h"
#include "platform/win/Locale.h"
#include "platform/win/SecurityModel.h"
#include "platform/win/Text.h"

namespace base {

namespace win = platform::win;
using win::DWORD;

namespace {

// In Windows the name field of a find record holds 259 characters and a terminating null, so
// longer entry names are cut to this length.
constexpr size_t kMaxEntryName = 259;
const WideString kDashes(45, u'-');

// The caller has built the text before the switch is tested, so a detail line costs its formatting
// even when it is not written.
void LogDetail(const WideString& line) {
  if (LogShareDetails) RunLogLineW(line);
}

WideString Quoted(const WideString& text) {
  return u"\"" + text + u"\"";
}

WideString StatusText(DWORD status) {
  return win::AnsiToWide(std::to_string(status) + " " + SystemMessageText(status, true));
}

void LogResultCode(DWORD status) {
  RunLogLine("Result code:" + std::to_string(status) + " = " + SystemMessageText(status, true));
}

// Six characters fit "FALSE" and one leading space, so the flags stand in columns without a
// separator of their own.
WideString TrueFalseRight(bool value) {
  return PadLeft(value ? u"TRUE" : u"FALSE", 6);
}

// The pointer leads into the server object, which must outlive the call it is passed to. Null
// stands for no server argument, which the Windows share functions take as the local computer.
const WideString* ServerArgument(const NetApiServer& server) {
  return server.serverArgument ? &*server.serverArgument : nullptr;
}

// Both texts stay empty when the base folder names no share to search for. SubPath keeps its
// leading backslash, so it can be appended to a folder as it is.
struct TShareSearch {
  WideString ShareToLookFor;  // upper-cased; empty for none
  WideString SubPath;
};

// Which share reaches the base folder, and the base folder's network form.
TShareSearch FindShareToLookFor(const WideString& basePath, const WideString& computer,
                                TShareListing& listing) {
  TShareSearch search;
  // A drive path such as "D:\data" needs no share to reach it, so the search stays empty and both
  // results are the path itself. The length test keeps a bare "D:" out of this branch.
  if (basePath.size() >= 3 && basePath[1] == u':') {
    listing.ShareBaseFolder = basePath;
    listing.ShareBaseNetPath = basePath;
    return search;
  }
  // The closing backslash makes the whole computer name count: "\\nas\" does not match the start
  // of "\\nas2\x".
  const WideString prefix = computer + u"\\";
  if (win::CharUpperW(basePath.substr(0, prefix.size())) != win::CharUpperW(prefix)) {
    LogDetail(u"ShareToLookFor Problem: " +
              Quoted(win::CharUpperW(basePath.substr(0, prefix.size()))) + u" <> " +
              Quoted(win::CharUpperW(prefix)) + u".");
    return search;
  }
  const WideString rest = basePath.substr(prefix.size());
  // For "\\nas\backup\x" the rest is "backup\x": the separator is at 6, the share is "backup" and
  // the sub-path "\x". Without a separator the whole rest is the share and the sub-path is empty.
  const size_t separator = rest.find(u'\\');
  const WideString share = rest.substr(0, separator);
  search.SubPath = separator == WideString::npos ? WideString() : rest.substr(separator);
  search.ShareToLookFor = win::CharUpperW(share);
  // Keeps the case of the base path, as only the search name is upper-cased. It is set before the
  // share is looked up, so it is filled even when the computer has no such share.
  listing.ShareBaseNetPath = prefix + share + search.SubPath;
  LogDetail(u"On " + Quoted(computer) + u" we're looking for share " +
            Quoted(search.ShareToLookFor) + u".");
  LogDetail(u"ShareBaseNetPath=" + listing.ShareBaseNetPath);
  return search;
}

// Runs through the whole listing without stopping at a match, so the detail log shows each share.
// Should several names match, the last one decides the base folder.
void FindShareBaseFolder(const TShareSearch& search, TShareListing& listing) {
  int position = 0;
  for (const auto& share : listing.Shares) {
    ++position;
    const bool hasDescriptor = !share.securityDescriptor.empty();
    const bool descriptorValid = hasDescriptor && win::IsValidSelfRelativeSecurityDescriptor(
                                                      share.securityDescriptor.data(),
                                                      DWORD(share.securityDescriptor.size()));
    LogDetail(u"Share " + PadLeft(win::AnsiToWide(std::to_string(position)), 2) + u" = " +
              FitToWidth(share.netname, 30) + TrueFalseRight(hasDescriptor) +
              TrueFalseRight(descriptorValid) + u" -> " + share.path);
    // The test for an empty search name keeps a drive path's base folder from being replaced by a
    // share whose name is empty.
    if (search.ShareToLookFor.empty() || win::CharUpperW(share.netname) != search.ShareToLookFor) {
      continue;
    }
    // For share path "D:\data" and sub-path "\sub" this gives "D:\data\sub", a path as the sharing
    // computer sees it.
    listing.ShareBaseFolder = NormalizePath(share.path) + search.SubPath;
    LogDetail(u"ShareBaseFolder=" + listing.ShareBaseFolder + u",  ShareBaseNetPath=" +
              listing.ShareBaseNetPath);
  }
}

int AddPseudoEntries(std::vector<WIN32_FIND_DATAW>& fileList, const TShareListing& listing,
                     const WideString& computer, const TShareSelection& selection) {
  int added = 0;
  int position = 0;
  for (const auto& share : listing.Shares) {
    // Counted before any share is skipped, so the number stays valid as an index (less one) into
    // the full listing.
    ++position;
    // An exact comparison, not a bit test: Windows gives administrative shares such as C$ an
    // additional type bit, so they are passed over like printer and IPC shares.
    if (share.type != win::STYPE_DISKTREE) continue;
    // An empty function tests as false; calling it would throw.
    if (selection && !selection(share.path)) continue;
    fileList.push_back(SharePseudoEntry(share, position));
    ++added;
    if (share.securityDescriptor.empty()) {
      RunLogLineW(u"Security descriptor missing for: " + share.netname + u" on " + computer);
    } else {
      LogDetail(u"Share: " + FitToWidth(share.netname, 35) + u"-> " + share.path);
    }
  }
  return added;
}

}  // namespace

// The size field carries the position, which leads from the entry back to its share in the
// listing. Backslashes and quotes cannot occur in a Windows file name, so the entry cannot be
// confused with a real file.
WIN32_FIND_DATAW SharePseudoEntry(const SHARE_INFO_502& share, int position) {
  WIN32_FIND_DATAW entry;
  entry.dwFileAttributes = kShareEntryAttribute;
  entry.nFileSizeLow = DWORD(position);
  // The text around the share name takes 12 characters, so names up to 247 characters fit whole;
  // longer ones lose their end and the closing quote.
  entry.cFileName = (u"\\\\ SHARE: " + Quoted(share.netname)).substr(0, kMaxEntryName);
  return entry;
}

int ListRelevantShares(std::vector<WIN32_FIND_DATAW>* fileList, const WideString& basePath,
                       int& addedCount, TShareListing& listing, const TShareSelection& selection) {
  // Starts afresh, so nothing from an earlier call survives in the listing, not even when this one
  // fails.
  listing = TShareListing();
  const NetApiServer server = GetServerForNetApi(basePath);
  const WideString& computer = server.uncName;
  if (LogShareDetails) {
    RunLogLine("");
    RunLogLineW(kDashes);
  }
  LogDetail(u"Listing Shares. Computer Name=" + computer + u" Path=" + basePath);
  // Level 502 is the one that delivers the local path and the security descriptor along with the
  // name and type.
  const DWORD status = win::NetShareEnum(ServerArgument(server), 502, listing.Shares);
  if (status != 0) {
    RunLogLineW(u"Error listing file shares for " + computer + u": " + StatusText(status));
    // Drops whatever the failed call may have delivered. Both base folder texts are still empty
    // here, for a drive path too, and addedCount is unchanged.
    listing.Shares.clear();
    return 0;
  }
  const TShareSearch search = FindShareToLookFor(basePath, computer, listing);
  FindShareBaseFolder(search, listing);
  LogDetail(kDashes);
  LogDetail(u"Adding Relevant Shares to the List.");
  int added = 0;
  // Without a file list the listing and the base folder are still worked out; only the entries are
  // left out.
  if (fileList) added = AddPseudoEntries(*fileList, listing, computer, selection);
  addedCount += added;
  LogDetail(kDashes);
  return added;
}

// The share is taken by value, so its path can be replaced without changing the caller's listing.
bool CreateOrUpdateNetShare(const WideString& targetBase, const WideString& sharePath,
                            SHARE_INFO_502 share, bool foundOnTarget, bool recreate) {
  const NetApiServer server = GetServerForNetApi(targetBase);
  const WideString& computer = server.uncName;
  // Trailing backslashes are cut down to a length of three: "D:\data\\" becomes "D:\data", while
  // the root "C:\" keeps the one it needs.
  WideString path = sharePath;
  while (path.size() > 3 && path.back() == u'\\') path.pop_back();
  share.path = path;
  DWORD status = 0;
  if (foundOnTarget && !recreate) {
    RunLogLineW(u"Trying to update share " + share.netname + u" on computer " + computer +
                u" for path " + path);
    status = win::NetShareSetInfo(ServerArgument(server), share.netname, 502, share, nullptr);
    LogResultCode(status);
    return status == 0;
  }
  // The status of the deletion is not kept; the logged code and the returned value come from the
  // creation that follows.
  if (foundOnTarget) win::NetShareDel(ServerArgument(server), share.netname);
  RunLogLineW(u"Creating share " + share.netname + u" on computer " + computer + u" for path " +
              path);
  status = win::NetShareAdd(ServerArgument(server), 502, share, nullptr);
  // A successful creation is logged only with details on, whereas an update logs its code in
  // either case.
  if (status != 0 || LogShareDetails) LogResultCode(status);
  return status == 0;
}

// The name alone selects the share; its path serves the log line. That line is written whatever
// the status, so the code in it tells the outcome, 0 being success.
void DeleteNetShare(const WideString& basePath, const SHARE_INFO_502& share) {
  const NetApiServer server = GetServerForNetApi(basePath);
  const DWORD status = win::NetShareDel(ServerArgument(server), share.netname);
  RunLogLineW(u"Deleted share " + share.netname + u", result code: " +
              win::AnsiToWide(std::to_string(status)) + u", on computer " + server.uncName +
              u" for path " + share.path);
}

}  // namespace base
