// The answering instance of the listing and checksum exchanges.
#include "scheduler/RemoteService.h"

#include <algorithm>
#include <atomic>

#include "base/Paths.h"
#include "base/RemoteExchange.h"
#include "base/RemoteUrls.h"
#include "base/RetryPause.h"
#include "base/WideFiles.h"
#include "engine/RemoteChecksums.h"
#include "platform/win/Errors.h"
#include "platform/win/FileOperations.h"
#include "platform/win/TerminationSignals.h"
#include "platform/win/Text.h"
#include "scan/RemoteListing.h"
#include "scheduler/ExitCodes.h"
#include "scheduler/ProgramParams.h"

namespace scheduler {

namespace pw = platform::win;
using platform::win::DWORD;
using platform::win::Int64;

namespace {

// Polls a set of folders and answers the request files found there by leaving reply files beside
// them. RunRemoteService checks its folder arguments once, then repeats AnswerPendingRequests
// until a signal sets its flag. Each pass handles a folder's single checksum request first, then
// every listing request whose name matches. No state is kept in memory between passes: a request
// file's presence marks it as pending, so the order of placing replies and removing requests
// matters. Paths named inside a request are checked against the served folders before any file is
// listed, read or written.
constexpr int kPassPauseMs = 250;
constexpr std::u16string_view kTakenSuffix = u".taken";
// Returned where ListFolder would return a Windows error code; 5 is ERROR_ACCESS_DENIED.
constexpr int kNoAccess = 5;
// The largest requests read: a listing request holds three short lines, a checksum request
// one line per file.
constexpr Int64 kMaxListingRequestSize = 64 * 1024;
constexpr Int64 kMaxChecksumRequestSize = 64 * 1024 * 1024;

std::string Display(const WideString& path) {
  return base::DisplayPathOfA(path);
}

WideString Joined(const WideString& folder, std::u16string_view name) {
  return base::NormalizePath(base::RemoveTrailingSlash(folder) + u"\\" + WideString(name));
}

// The names in a folder (not below it).
std::vector<WideString> NamesIn(const WideString& folder) {
  std::vector<WideString> names;
  base::TSearchRecW found;
  // Any nonzero result ends the loop, so a folder that cannot be searched yields no names and
  // simply has no requests in this pass. "." and ".." are not filtered here; IsListingRequestName
  // turns them down for want of digits.
  for (DWORD result = base::WideFindFirst(Joined(folder, u"*"), base::faAnyFile, found);
       result == 0; result = base::WideFindNext(found)) {
    names.push_back(found.Name);
  }
  base::WideFindClose(found);
  return names;
}

// Accepts the prefix, one or more decimal digits, then the suffix. The digits become part of the
// listing's file name, so this check also keeps separators and dots out of that name.
bool IsListingRequestName(std::u16string_view name) {
  const WideString prefix = pw::AnsiToWide(scan::kListingRequestPrefix);
  const WideString suffix = pw::AnsiToWide(scan::kExchangeSuffix);
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  const std::u16string_view identifier =
      name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  return !identifier.empty() &&
         std::ranges::all_of(identifier, [](char16_t c) { return c >= u'0' && c <= u'9'; });
}

// The folder is one of the served ones or lies below one, reached through real folders only.
bool IsServed(const WideString& path, const std::vector<WideString>& folders) {
  const WideString normal = base::RemoveTrailingSlash(base::NormalizePath(path));
  return std::ranges::any_of(folders, [&](const WideString& folder) {
    const WideString served = base::RemoveTrailingSlash(folder);
    if (normal == served) return true;
    // The added backslash keeps siblings out: with C:\data served, C:\data\sub matches but
    // C:\data2 does not. Only the part below the served folder, here "sub", is checked for real
    // folders.
    return normal.starts_with(served + u"\\") &&
           base::FoldersBelowAreReal(served, std::u16string_view(normal).substr(served.size() + 1));
  });
}

int ListFolder(const WideString& root, const WideString& relative,
               std::vector<scan::TListedItem>& items) {
  base::TSearchRecW found;
  // The relative path is appended without a separator, so it must be empty or start with a
  // backslash: C:\data and \sub search C:\data\sub\*.
  DWORD result = base::WideFindFirst(Joined(root + relative, u"*"), base::faAnyFile, found);
  for (; result == 0; result = base::WideFindNext(found)) {
    if (found.Name == u"." || found.Name == u"..") continue;
    scan::TListedItem item;
    item.Name = found.Name;
    item.Attributes = found.Attr;
    item.Size = (found.Attr & base::faDirectory) != 0 ? 0 : found.Size;
    item.LastWrite = found.FindData.ftLastWriteTime;
    items.push_back(std::move(item));
  }
  base::WideFindClose(found);
  // Running out of entries is the normal end of a search and an empty match is no failure, so both
  // give 0. Any other code goes back to the caller, with the items gathered so far left in the
  // vector.
  return result == pw::ERROR_NO_MORE_FILES || result == pw::ERROR_FILE_NOT_FOUND ? 0 : int(result);
}

// The listing a request asks for: of its base path, when that is a served folder, else of
// the folder it lies in.
std::string ListingAnswer(const WideString& folder, const scan::TListingRequestFile& request,
                          const std::vector<WideString>& served) {
  const WideString root =
      request.BasePath.empty() ? folder : base::NormalizePath(pw::AnsiToWide(request.BasePath));
  // A refused path still produces a listing text, one that carries the error, so the request is
  // answered and removed instead of being met again at every pass.
  if (!IsServed(root, served)) {
    return scan::ListingTextOf(
        [](const WideString&, std::vector<scan::TListedItem>&) { return kNoAccess; });
  }
  return scan::ListingTextOf(
      [&](const WideString& relative, std::vector<scan::TListedItem>& items) {
        return ListFolder(base::RemoveTrailingSlash(root), relative, items);
      });
}

bool AnswerListingRequest(const WideString& folder, const WideString& name,
                          const std::vector<WideString>& served, std::ostream& out) {
  const WideString requestPath = Joined(folder, name);
  std::string text;
  const base::TAnswerRead read =
      base::ReadExchangeAnswer(requestPath, kMaxListingRequestSize, text);
  scan::TListingRequestFile request;
  // A request still being written has no end line yet; it is taken at a later pass.
  if (read != base::TAnswerRead::Read || !scan::ParseListingRequest(text, request)) return false;
  // The name has already passed IsListingRequestName in AnswerPendingRequests; the subtraction
  // relies on that.
  const size_t prefix = scan::kListingRequestPrefix.size();
  const WideString identifier =
      name.substr(prefix, name.size() - prefix - scan::kExchangeSuffix.size());
  const WideString listingPath = Joined(folder, scan::ListingFileName(pw::WideToAnsi(identifier)));
  // The listing is placed before the request is removed. If placing fails, the request stays and
  // the next pass tries again.
  if (!base::PlaceExchangeFile(listingPath, ListingAnswer(folder, request, served), true, false)) {
    out << "Cannot write the listing " << Display(listingPath) << ": "
        << pw::SystemErrorText(pw::GetLastError()) << std::endl;
    return false;
  }
  base::RemoveExchangeFile(requestPath);
  out << "Answered the listing request " << Display(requestPath) << std::endl;
  return true;
}

// The reply beside one requested file: its slice checksums, or nothing when it cannot be read.
void AnswerChecksums(const WideString& folder, const WideString& relative, std::ostream& out) {
  // For sub\deep\b.txt the part above is sub\deep; for a bare a.txt it is empty.
  const size_t lastSeparator = relative.rfind(u'\\');
  const std::u16string_view above = lastSeparator == WideString::npos
                                        ? std::u16string_view()
                                        : std::u16string_view(relative).substr(0, lastSeparator);
  // Must come before the path is used, because the reply is written beside the requested file and
  // an outside path would be written to as well as read.
  if (!base::IsPlainRelativePath(relative) || !base::FoldersBelowAreReal(folder, above)) {
    out << "Refused the checksum request for a path outside the folder: "
        << pw::WideToUtf8(relative) << std::endl;
    return;
  }
  const WideString path = Joined(folder, relative);
  std::string checksums;
  // When this is not a plain file the text stays empty, yet the reply is still placed, so the
  // asking side gets an answer.
  if (base::IsPlainFile(path)) engine::SliceChecksumsOf(path, checksums);
  const WideString reply = path + WideString(engine::kChecksumReplySuffix);
  if (!base::PlaceExchangeFile(reply, checksums, true, false)) {
    out << "Cannot write the checksum file " << Display(reply) << ": "
        << pw::SystemErrorText(pw::GetLastError()) << std::endl;
  }
}

bool AnswerChecksumRequest(const WideString& folder, std::ostream& out) {
  const WideString requestPath = engine::ChecksumRequestPathOf(folder);
  const WideString taken = requestPath + WideString(kTakenSuffix);
  // Taken away first, so that the next request can be left while this one is answered.
  if (!pw::ReplaceWithOwnFile(requestPath, taken)) return false;
  std::string text;
  const base::TAnswerRead read = base::ReadExchangeAnswer(taken, kMaxChecksumRequestSize, text);
  for (const WideString& relative : engine::ChecksumRequestPaths(text)) {
    AnswerChecksums(folder, relative, out);
  }
  // Removed whether or not the read succeeded: unlike a listing request, an unreadable checksum
  // request is not tried again.
  base::RemoveExchangeFile(taken);
  if (read != base::TAnswerRead::Read) {
    out << "Passed over the checksum request " << Display(requestPath) << ": it "
        << base::AnswerReadText(read) << std::endl;
    return false;
  }
  out << "Answered the checksum request " << Display(requestPath) << std::endl;
  return true;
}

}  // namespace

bool AsksForRemoteService(const std::vector<WideString>& arguments) {
  return !arguments.empty() && arguments.front() == u"--remote-service";
}

int AnswerPendingRequests(const std::vector<WideString>& folders, std::ostream& out) {
  int answered = 0;
  for (const WideString& folder : folders) {
    if (base::WideFileExists(engine::ChecksumRequestPathOf(folder)) &&
        AnswerChecksumRequest(folder, out)) {
      ++answered;
    }
    // The names are collected before any is answered, so the listings placed and requests removed
    // in the loop do not disturb a search in progress.
    for (const WideString& name : NamesIn(folder)) {
      if (IsListingRequestName(name) && AnswerListingRequest(folder, name, folders, out)) {
        ++answered;
      }
    }
  }
  return answered;
}

int RunRemoteService(const std::vector<WideString>& arguments, std::ostream& out,
                     std::ostream& err) {
  std::vector<WideString> folders;
  // Index 0 holds the option itself. One missing folder stops the start before anything is
  // answered.
  for (size_t k = 1; k < arguments.size(); ++k) {
    const WideString folder =
        base::NormalizePath(ResolveIniPath(arguments[k], base::WideGetCurrentDir()));
    if (!base::WideDirectoryExists(folder)) {
      err << "pendrelsync: --remote-service: the folder " << Display(folder) << " does not exist\n";
      return kExitCannotStart;
    }
    folders.push_back(folder);
  }
  if (folders.empty()) {
    err << "pendrelsync: --remote-service takes the folders whose requests it answers\n";
    return kExitCannotStart;
  }
  // Declared before the signal object, whose callback refers to it, so that it is destroyed after
  // it.
  std::atomic<bool> ending{false};
  const pw::TerminationSignals signals([&ending](int) { ending = true; });
  out << "Answering listing and checksum requests in";
  for (const WideString& folder : folders) out << ' ' << Display(folder);
  out << " until SIGTERM or Ctrl-C" << std::endl;
  // Tested only between passes: a signal arriving during a pass lets that pass finish.
  while (!ending) {
    AnswerPendingRequests(folders, out);
    base::RetryPause(kPassPauseMs);
  }
  return kExitSuccess;
}

}  // namespace scheduler
