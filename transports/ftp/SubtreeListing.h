// A recursive listing of a folder taken in parts: the folder itself, then the subtree of
// each of its sub-folders, listed at once over connections of their own and joined into
// the text that one recursive listing of the whole folder gives. A server spends most of
// a recursive listing on its own work per entry; in parts, that work runs in several of
// its session processes at once. Where the server has machine listings, the whole tree is
// MLSD of each folder instead, a level's folders listed at once the same way.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ftp/Session.h"
#include "platform/win/Types.h"
#include "transports/FtpListing.h"

namespace transports {

using platform::win::AnsiString;

// The sub-folders of a folder's listing ("ls -l" form) in the order listed, each a name
// that can be sent after a listing command as it is. Empty when there is one that cannot
// (a blank, a pattern or option character, a separator) or the listing is in another form:
// then the folder is listed whole.
std::vector<AnsiString> SubfoldersToListApart(std::string_view folderListing);

// The folder's listing followed by each sub-folder's recursive listing under its heading,
// as the server gives them in one recursive listing of the folder.
std::string JoinSubtreeListings(std::string_view folderListing,
                                const std::vector<AnsiString>& subfolders,
                                const std::vector<std::string>& subtreeListings);

// Every folder the recursive listing shows is listed under its own heading: the server
// did list the subtrees, and did not ignore the recursive option.
bool ListsEveryFolderItShows(std::string_view recursiveListing);

class TParallelLister;

// The folder's whole tree by MLSD, one command a folder, level by level: a level's folders
// are listed at once over the main session (in the folder) and up to `extraSessions` more.
// Items are named by their paths below the folder, each folder's items together. Links are
// not entered, nor sub-folders whose names no listing may show (control characters, "\\"),
// which stay in the listing as entries. `aborted` is asked before each level; a tree whose
// paths or listings outgrow the bounds raises LimitExceeded, a line that cannot be read
// EListingNotUnderstood.
TIdFTPListItems ListTreeByMachineListing(TParallelLister& lister, const AnsiString& folder,
                                         int extraSessions, const std::function<bool()>& aborted);

// Sends listing commands over a main session and over extra sessions that it opens with
// the main session's options for one List and closes again. The main session's thread
// calls List; any thread may call Abort.
class TParallelLister {
 public:
  explicit TParallelLister(platform::ftp::Session& main) : main_(main) {}
  TParallelLister(const TParallelLister&) = delete;
  TParallelLister& operator=(const TParallelLister&) = delete;

  // The data of each command, sent in the server folder given, over the main session and
  // up to `extraSessions` more. An extra session that cannot log on or change into the
  // folder leaves its share to the others; the first failure of a command is raised once
  // every session has stopped, and UserAbort when Abort stopped them.
  std::vector<std::string> List(const AnsiString& folder, const std::vector<AnsiString>& commands,
                                int extraSessions);
  // Stops the extra sessions' listings under way and the commands not yet sent; the main
  // session's own listing is its owner's to abort.
  void Abort();

 private:
  void OpenExtraSessions(int count);
  void CloseExtraSessions();
  bool Aborted();

  platform::ftp::Session& main_;
  std::mutex lock_;
  std::vector<std::unique_ptr<platform::ftp::Session>> extra_;
  bool aborted_ = false;
};

}  // namespace transports
