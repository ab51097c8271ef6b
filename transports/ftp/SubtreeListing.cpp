// The recursive listing in parts: which sub-folders can be listed apart, how their
// listings join, the check that the server listed subtrees, the sessions that list them
// at once, and the walk of a tree by MLSD of each folder.
#include "transports/ftp/SubtreeListing.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "base/TextHelpers.h"
#include "platform/forms/MainLoop.h"
#include "platform/net/Errors.h"
#include "transports/FtpListing.h"
#include "transports/ftp/MachineListing.h"

namespace transports {
namespace {

namespace ftp = platform::ftp;

// A path below the listed folder longer than this names no folder a file system holds.
constexpr std::size_t kMostTreePathBytes = 4096;
// All the folders' machine listings together, as one listing is bounded.
constexpr std::size_t kMostTreeListingBytes = std::size_t(512) * 1024 * 1024;

// A server that holds further connections back (a limit per user or address) costs the
// listing no longer than this: the main session lists what they would have.
constexpr int kExtraLogOnMs = 2000;

// A name a server takes as one path after "LIST -alR": no blank that could end it, no
// option, pattern or quoting character it could expand, nothing that names another
// folder or ends a heading.
bool SendableAsIs(std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.front() == '-' || name.front() == '~') {
    return false;
  }
  return std::none_of(name.begin(), name.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= ' ' || byte == 0x7F ||
           std::string_view("*?[]{}\\/:\"'").find(c) != std::string_view::npos;
  });
}

// The items of an "ls -l" or "ls -lR" listing, section headings before their names; none
// when the listing is in another form.
std::optional<TIdFTPListItems> UnixItems(std::string_view listing) {
  TIdFTPListItems items;
  std::size_t failedLine = 0;
  if (!UnixListingParser().Parse(base::SplitLineViews(listing),
                                 platform::forms::TheMainLoop().GetClock().Now(), items,
                                 failedLine)) {
    return std::nullopt;
  }
  return items;
}

bool IsOwnOrParentEntry(std::string_view path) {
  const std::string_view name = path.substr(path.rfind('/') + 1);
  return name == "." || name == "..";
}

// A sub-folder the walk lists: a folder that the run will see, whose name goes into a
// command as it is.
bool EnteredByTheWalk(const TIdFTPListItem& item) {
  return item.ItemType == TIdDirItemType::ditDirectory && !IsOwnOrParentEntry(item.FileName) &&
         std::none_of(item.FileName.begin(), item.FileName.end(), [](char c) {
           const auto byte = static_cast<unsigned char>(c);
           return byte < ' ' || byte == 0x7F || c == '\\';
         });
}

AnsiString PathBelow(const AnsiString& folder, const AnsiString& name) {
  return folder.empty() ? name : folder + "/" + name;
}

}  // namespace

TIdFTPListItems ListTreeByMachineListing(TParallelLister& lister, const AnsiString& folder,
                                         int extraSessions, const std::function<bool()>& aborted) {
  // Each folder's items under its path; joined in the order of the paths, a folder's
  // subtree follows it as in a recursive LIST.
  std::map<AnsiString, TIdFTPListItems> folders;
  std::size_t listedBytes = 0;
  for (std::vector<AnsiString> level = {""}; !level.empty();) {
    if (aborted()) throw platform::net::UserAbort();
    std::vector<AnsiString> commands;
    for (const AnsiString& path : level) commands.push_back(path.empty() ? "MLSD" : "MLSD " + path);
    const std::vector<std::string> listings = lister.List(folder, commands, extraSessions);
    std::vector<AnsiString> below;
    for (std::size_t i = 0; i < level.size(); ++i) {
      listedBytes += listings[i].size();
      if (listedBytes > kMostTreeListingBytes) {
        throw platform::net::LimitExceeded("The server's folders list more than " +
                                           std::to_string(kMostTreeListingBytes) + " bytes.");
      }
      TIdFTPListItems& items = folders[level[i]];
      for (TIdFTPListItem& item : ParseMachineListing(listings[i])) {
        if (IsOwnOrParentEntry(item.FileName)) continue;
        const AnsiString path = PathBelow(level[i], item.FileName);
        if (path.size() > kMostTreePathBytes) {
          throw platform::net::LimitExceeded("The server's folders nest deeper than a path of " +
                                             std::to_string(kMostTreePathBytes) +
                                             " bytes can name.");
        }
        if (EnteredByTheWalk(item)) below.push_back(path);
        item.FileName = path;
        items.push_back(std::move(item));
      }
    }
    level = std::move(below);
  }
  TIdFTPListItems tree;
  for (auto& [path, items] : folders)
    std::move(items.begin(), items.end(), std::back_inserter(tree));
  return tree;
}

std::vector<AnsiString> SubfoldersToListApart(std::string_view folderListing) {
  const std::optional<TIdFTPListItems> items = UnixItems(folderListing);
  if (!items) return {};
  std::vector<AnsiString> subfolders;
  for (const TIdFTPListItem& item : *items) {
    if (item.ItemType != TIdDirItemType::ditDirectory || IsOwnOrParentEntry(item.FileName)) {
      continue;
    }
    if (!SendableAsIs(item.FileName)) return {};
    subfolders.push_back(item.FileName);
  }
  return subfolders;
}

std::string JoinSubtreeListings(std::string_view folderListing,
                                const std::vector<AnsiString>& subfolders,
                                const std::vector<std::string>& subtreeListings) {
  std::string joined(folderListing);
  for (std::size_t i = 0; i < subfolders.size(); ++i) {
    if (!joined.empty() && joined.back() != '\n') joined += "\r\n";
    joined += "\r\n" + subfolders[i] + ":\r\n" + subtreeListings[i];
  }
  return joined;
}

bool ListsEveryFolderItShows(std::string_view recursiveListing) {
  const std::optional<TIdFTPListItems> items = UnixItems(recursiveListing);
  if (!items) return false;
  std::set<std::string_view> listedFolders;
  for (const TIdFTPListItem& item : *items) {
    const std::size_t slash = item.FileName.rfind('/');
    if (slash != AnsiString::npos)
      listedFolders.insert(std::string_view(item.FileName).substr(0, slash));
  }
  return std::all_of(items->begin(), items->end(), [&](const TIdFTPListItem& item) {
    return item.ItemType != TIdDirItemType::ditDirectory || IsOwnOrParentEntry(item.FileName) ||
           listedFolders.contains(item.FileName);
  });
}

std::vector<std::string> TParallelLister::List(const AnsiString& folder,
                                               const std::vector<AnsiString>& commands,
                                               int extraSessions) {
  OpenExtraSessions(std::min(extraSessions, int(commands.size()) - 1));
  const int timeoutMs = main_.TimeoutMs();
  std::vector<std::string> listings(commands.size());
  std::atomic<std::size_t> next{0};
  std::mutex failureLock;
  std::exception_ptr failure;
  const auto listTheRest = [&](ftp::Session& session) {
    for (std::size_t i; !Aborted() && (i = next++) < commands.size();) {
      try {
        listings[i] = session.List(commands[i]);
      } catch (...) {  // thread boundary: the first failure is raised by the caller
        std::lock_guard guard(failureLock);
        if (!failure) failure = std::current_exception();
        next = commands.size();
        return;
      }
    }
  };
  {
    std::vector<std::jthread> threads;
    for (const std::unique_ptr<ftp::Session>& session : extra_) {
      threads.emplace_back([&, &extra = *session] {
        try {
          extra.Connect();
          extra.SetTimeout(timeoutMs);
          extra.Command("CWD " + (folder.empty() ? AnsiString("/") : folder), {200, 250});
        } catch (const std::exception&) {
          // The server may allow fewer connections: the others list its share.
          return;
        }
        listTheRest(extra);
        extra.Disconnect();
      });
    }
    listTheRest(main_);
  }
  CloseExtraSessions();
  if (failure) std::rethrow_exception(failure);
  if (Aborted()) throw platform::net::UserAbort();
  return listings;
}

void TParallelLister::Abort() {
  std::lock_guard guard(lock_);
  aborted_ = true;
  for (const std::unique_ptr<ftp::Session>& session : extra_) session->Abort();
}

void TParallelLister::OpenExtraSessions(int count) {
  ftp::SessionOptions options = main_.Options();
  options.timeoutMs = std::min(options.timeoutMs, kExtraLogOnMs);
  std::lock_guard guard(lock_);
  aborted_ = false;
  for (int i = 0; i < count; ++i) extra_.push_back(std::make_unique<ftp::Session>(options));
}

void TParallelLister::CloseExtraSessions() {
  std::lock_guard guard(lock_);
  extra_.clear();
}

bool TParallelLister::Aborted() {
  std::lock_guard guard(lock_);
  return aborted_;
}

}  // namespace transports
