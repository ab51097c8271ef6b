// The server folders the connections of one run know about.
#include "transports/KnownFolders.h"

namespace transports {
namespace {

// "/a/b" gives "/a", "/a" gives "/", "/" gives itself, and a name without a slash gives an empty
// string.
std::string ParentOf(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return {};
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

bool IsBelow(const std::string& path, const std::string& folder) {
  const std::string prefix = folder == "/" ? folder : folder + "/";
  return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

// The set is sorted, so the scan can start at folder and stop at the first path that does not
// begin with its text.
void EraseWithContent(std::set<std::string>& paths, const std::string& folder) {
  for (auto it = paths.lower_bound(folder); it != paths.end();) {
    if (*it == folder || IsBelow(*it, folder)) {
      it = paths.erase(it);
    } else if (it->compare(0, folder.size(), folder) == 0) {
      ++it;  // "/a-b" sorts between "/a" and "/a/b"
    } else {
      break;
    }
  }
}

}  // namespace

// A folder made in this run started out empty, so a child not recorded as present is absent. Under
// any other parent it is merely unknown.
TKnownFolders::TState TKnownFolders::StateOf(const std::string& folder) const {
  std::lock_guard lock(lock_);
  if (present_.count(folder)) return TState::kPresent;
  return made_.count(ParentOf(folder)) ? TState::kAbsent : TState::kUnknown;
}

void TKnownFolders::Present(const std::string& folder) {
  std::lock_guard lock(lock_);
  present_.insert(folder);
}

void TKnownFolders::Listed(const std::string& folder, const std::vector<std::string>& subFolders) {
  const std::string prefix = folder.ends_with('/') ? folder : folder + "/";
  std::lock_guard lock(lock_);
  for (const std::string& name : subFolders) present_.insert(prefix + name);
}

void TKnownFolders::Made(const std::string& folder) {
  std::lock_guard lock(lock_);
  present_.insert(folder);
  made_.insert(folder);
}

void TKnownFolders::Gone(const std::string& folder) {
  std::lock_guard lock(lock_);
  GoneLocked(folder);
}

// The caller must already hold lock_.
void TKnownFolders::GoneLocked(const std::string& folder) {
  EraseWithContent(present_, folder);
  EraseWithContent(made_, folder);
}

// Content known below either name is forgotten, not moved. If from was not known as present and
// its parent was not made here, it may have been a folder, so the parent of to can no longer prove
// that a child is absent.
void TKnownFolders::Renamed(const std::string& from, const std::string& to) {
  std::lock_guard lock(lock_);
  if (present_.count(from)) {
    GoneLocked(from);
    GoneLocked(to);
    present_.insert(to);
  } else if (!made_.count(ParentOf(from))) {
    made_.erase(ParentOf(to));
  }
}

void TKnownFolders::Forget() {
  std::lock_guard lock(lock_);
  present_.clear();
  made_.clear();
}

// Checking present_ is enough: whatever is in made_ is in present_ too.
bool TKnownFolders::KnowsAny() const {
  std::lock_guard lock(lock_);
  return !present_.empty();
}

}  // namespace transports
