// The server folders the connections of one run know about, so that a folder the run has
// seen or made is not asked for again before each file that goes into it.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "scan/RemoteTraverser.h"

namespace transports {

// Paths are absolute server paths ("/a/b"), as the transport sends them. Any thread.
class TKnownFolders {
 public:
  enum class TState { kUnknown, kPresent, kAbsent };

  // Present: the server showed or took it as a folder. Absent: it lies in a folder this run
  // made, whose sub-folders are all ones this run made since.
  TState StateOf(const std::string& folder) const;
  // The server showed it as a folder, or would not make it since it is there.
  void Present(const std::string& folder);
  // The folders a listing of the folder showed in it.
  void Listed(const std::string& folder, const std::vector<std::string>& subFolders);
  // The run made it: empty but for what the run makes in it later.
  void Made(const std::string& folder);
  // Removed: neither it nor anything below it is known any more.
  void Gone(const std::string& folder);
  // An entry renamed: a known folder moves; an entry that may be a folder of which nothing
  // is known leaves the content of the folder it went to unknown.
  void Renamed(const std::string& from, const std::string& to);
  void Forget();
  bool KnowsAny() const;

 private:
  void GoneLocked(const std::string& folder);

  mutable std::mutex lock_;
  std::set<std::string> present_;
  // Folders whose sub-folders are all in present_.
  std::set<std::string> made_;
};

// The known folders as the memory a run keeps for a transport's server.
struct TKnownFoldersMemory : scan::TTransportRunMemory {
  TKnownFolders folders;
};

}  // namespace transports
