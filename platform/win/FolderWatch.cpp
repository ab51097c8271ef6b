// Folder change notification on inotify: one watch per folder, new folders watched and
// reported with what they already hold, rename pairs matched by their cookie.
#include "platform/win/FolderWatch.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/win/Errors.h"
#include "platform/win/HostPath.h"
#include "platform/win/Text.h"

namespace platform::win {
namespace {

// These events reach each watched folder, not just roots; HandleEvents raises rootGone only when
// the folder's relative path is empty.
constexpr std::uint32_t kRootGoneEvents = IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT;
constexpr size_t kReadBufferSize = 64 * 1024;

WideString Joined(const WideString& folder, const WideString& name) {
  return folder.empty() ? name : folder + u"\\" + name;
}

bool InsideOrSame(const WideString& path, const WideString& folder) {
  // The separator test keeps siblings apart: "a\b" lies inside "a", but "ab" does not, although it
  // starts with the same letter.
  return path == folder ||
         (path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == u'\\');
}

// A file made without a name (O_TMPFILE) shows in events as "#" and its inode number until
// it is linked under its name; such events are not changes of the folder.
bool IsUnnamedFile(const std::string& folder, const std::string& name) {
  if (name.size() < 2 || name[0] != '#' ||
      name.find_first_not_of("0123456789", 1) != std::string::npos)
    return false;
  struct stat info;
  // The name alone does not decide: a file really called "#12" is still reported while it exists.
  // lstat is used so that a link with a missing target counts as existing.
  return lstat((folder + "/" + name).c_str(), &info) != 0;
}

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

// Both descriptors must be non-blocking: ReadChanges reads until nothing is left and would
// otherwise hang there. A descriptor that could not be made stays negative, which AddRoot checks.
FolderWatcher::FolderWatcher()
    : inotify_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
      wake_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

FolderWatcher::~FolderWatcher() {
  if (inotify_ >= 0) close(inotify_);
  if (wake_ >= 0) close(wake_);
}

std::uint32_t FolderWatcher::EventMask(int root) const {
  // IN_ONLYDIR is no event but a condition: adding the watch fails if the path is not a folder.
  std::uint32_t mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CLOSE_WRITE |
                       IN_MODIFY | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
  const auto found = options_.find(root);
  if (found != options_.end() && found->second.attributes) mask |= IN_ATTRIB;
  return mask;
}

bool FolderWatcher::AddRoot(int root, std::u16string_view folder, FolderWatchOptions options) {
  if (inotify_ < 0 || wake_ < 0) return FailWith(ERROR_NOT_ENOUGH_MEMORY);
  const auto host = ToHostPath(folder);
  if (!host) return false;
  // Must come before WatchTree, which reads the subtree option from here, as EventMask does the
  // attribute option.
  options_[root] = options;
  if (!WatchTree(root, host->path, u"", nullptr)) {
    // Keeps the error set by WatchTree for the caller while the watches already added are taken
    // away.
    const LastErrorGuard keep;
    RemoveRoot(root);
    return false;
  }
  return true;
}

bool FolderWatcher::WatchOne(int root, const std::string& hostPath, const WideString& relative) {
  // inotify returns the same descriptor when a folder is watched again, so a second visit replaces
  // the entry in folders_ instead of adding another.
  const int wd = inotify_add_watch(inotify_, hostPath.c_str(), EventMask(root));
  if (wd < 0) {
    if (errno == ENOSPC) return FailWith(ERROR_WATCH_LIMIT_REACHED);
    SetLastErrorForHostPath(errno, hostPath);
    return false;
  }
  folders_[wd] = {root, hostPath, relative};
  return true;
}

bool FolderWatcher::WatchTree(int root, const std::string& hostPath, const WideString& relative,
                              FolderChangeBatch* reportContents) {
  // The watch comes before the listing. An entry made in between then shows in the listing, as an
  // event or as both; in the reverse order it could be lost.
  if (!WatchOne(root, hostPath, relative)) return false;
  const bool subtree = options_[root].subtree;
  if (!subtree && !reportContents) return true;
  std::unique_ptr<DIR, DirCloser> dir(opendir(hostPath.c_str()));
  if (!dir) return true;  // gone again at once: its removal is reported by its parent
  while (const dirent* entry = readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const WideString child = Joined(relative, HostNameToWide(name));
    const std::string childHost = hostPath + "/" + std::string(name);
    bool isFolder = entry->d_type == DT_DIR;
    // Some file systems do not tell the type of an entry; opening it as a folder then decides.
    if (entry->d_type == DT_UNKNOWN) {
      DIR* probe = opendir(childHost.c_str());
      isFolder = probe != nullptr;
      if (probe) closedir(probe);
    }
    // What arrived in a new folder before its watch existed is reported as added.
    if (reportContents) reportContents->changes.push_back({FILE_ACTION_ADDED, root, child});
    // The folder's own ADDED entry is already in the batch, so parents come before their contents.
    // A failure ends the walk at all levels, but keeps what was reported so far.
    if (isFolder && subtree && !WatchTree(root, childHost, child, reportContents)) return false;
  }
  return true;
}

void FolderWatcher::RemoveRoot(int root) {
  for (auto it = folders_.begin(); it != folders_.end();) {
    if (it->second.root == root) {
      // The kernel answers with an IN_IGNORED event for this descriptor. As the entry is erased
      // here, HandleEvents skips that event and does not take the removal for a lost root.
      inotify_rm_watch(inotify_, it->first);
      it = folders_.erase(it);
    } else {
      ++it;
    }
  }
}

void FolderWatcher::RemoveAll() {
  for (const auto& [wd, folder] : folders_) inotify_rm_watch(inotify_, wd);
  folders_.clear();
  options_.clear();
  pendingMove_ = {};
  // Events of the removed watches that are still queued would name folders no longer known.
  FolderChangeBatch dropped;
  while (Wait(std::chrono::milliseconds(0)) == WaitResult::Changes) {
    // With folders_ empty, queued events yield no changes, so one round normally ends the loop;
    // only an overflow asks for another.
    dropped = ReadChanges();
    if (dropped.changes.empty() && !dropped.overflowed) break;
  }
}

void FolderWatcher::RemoveBelow(int root, const WideString& relative) {
  for (auto it = folders_.begin(); it != folders_.end();) {
    if (it->second.root == root && InsideOrSame(it->second.relative, relative)) {
      // A watch follows its folder wherever it is moved, so without this a folder moved out would
      // go on reporting under its old name.
      inotify_rm_watch(inotify_, it->first);
      it = folders_.erase(it);
    } else {
      ++it;
    }
  }
}

void FolderWatcher::RenameBelow(int root, const WideString& from, const WideString& to) {
  // Looked up before the loop, which overwrites the very path searched for here.
  const std::string fromHost = [&] {
    for (const auto& [wd, folder] : folders_) {
      if (folder.root == root && folder.relative == from) return folder.hostPath;
    }
    return std::string();
  }();
  for (auto& [wd, folder] : folders_) {
    if (folder.root != root || !InsideOrSame(folder.relative, from)) continue;
    // With `from` "a" and `to` "c", the folder "a\b" leaves "\b" and becomes "c\b"; the renamed
    // folder itself leaves an empty rest.
    const WideString rest = folder.relative.substr(from.size());
    folder.relative = to + rest;
    if (!fromHost.empty()) {
      const std::string parent = HostFolderOf(fromHost);
      folder.hostPath = parent + "/" + WideToHostName(to.substr(to.rfind(u'\\') + 1)) +
                        folder.hostPath.substr(fromHost.size());
    }
  }
}

void FolderWatcher::Wake() {
  // The counter keeps its value until Wait reads it, so a Wake that comes before the Wait is not
  // lost, and several merge into one.
  const std::uint64_t one = 1;
  [[maybe_unused]] const auto written = write(wake_, &one, sizeof one);
}

FolderWatcher::WaitResult FolderWatcher::Wait(std::chrono::milliseconds limit) {
  pollfd fds[2] = {{wake_, POLLIN, 0}, {inotify_, POLLIN, 0}};
  const int ready = poll(fds, 2, static_cast<int>(limit.count()));
  // A poll that fails, for instance when a signal interrupts it, also counts as timed out, so this
  // result can come before the limit.
  if (ready <= 0) return WaitResult::TimedOut;
  // The wake-up is tested first: if both are ready, the changes stay queued for the next Wait.
  // Reading resets the counter, or each later Wait would end at once.
  if (fds[0].revents & POLLIN) {
    std::uint64_t count = 0;
    [[maybe_unused]] const auto got = read(wake_, &count, sizeof count);
    return WaitResult::Woken;
  }
  return (fds[1].revents & POLLIN) ? WaitResult::Changes : WaitResult::TimedOut;
}

FolderChangeBatch FolderWatcher::ReadChanges() {
  FolderChangeBatch batch;
  std::vector<char> buffer(kReadBufferSize);
  for (;;) {
    const ssize_t got = read(inotify_, buffer.data(), buffer.size());
    if (got <= 0) break;
    HandleEvents(std::span<const char>(buffer.data(), static_cast<size_t>(got)), batch);
  }
  // Only after the last read, so that a rename whose two halves fall into different reads is still
  // paired.
  FlushPendingMove(batch);
  return batch;
}

void FolderWatcher::FlushPendingMove(FolderChangeBatch& batch) {
  if (!pendingMove_.active) return;
  // Moved out of every watched folder: gone, as far as the roots can tell.
  pendingMove_.change.action = FILE_ACTION_REMOVED;
  batch.changes.push_back(pendingMove_.change);
  // The name is passed by reference out of pendingMove_, so the reset has to come after this call.
  if (pendingMove_.isFolder) RemoveBelow(pendingMove_.change.root, pendingMove_.change.name);
  pendingMove_ = {};
}

void FolderWatcher::HandleEvents(std::span<const char> bytes, FolderChangeBatch& batch) {
  size_t offset = 0;
  while (offset + sizeof(inotify_event) <= bytes.size()) {
    inotify_event event;
    // The byte buffer promises no alignment for the struct, hence the copy.
    std::memcpy(&event, bytes.data() + offset, sizeof event);
    const char* nameStart = bytes.data() + offset + sizeof(inotify_event);
    // event.len counts the padding nulls as well: "f.txt" takes 16 bytes, so with the 16-byte
    // header the next event starts 32 bytes on.
    offset += sizeof(inotify_event) + event.len;
    if (offset > bytes.size()) break;
    // An overflow event carries the descriptor -1, so the lookup below would drop it.
    if (event.mask & IN_Q_OVERFLOW) {
      batch.overflowed = true;
      continue;
    }
    const auto found = folders_.find(event.wd);
    if (found == folders_.end()) continue;
    // A copy, because the branches below erase from folders_ and add to it while these values are
    // still in use.
    const WatchedFolder folder = found->second;
    if (event.mask & IN_IGNORED) {
      // The kernel has already ended this watch, so only the entry is left to remove. Folders that
      // were deleted leave folders_ this way.
      folders_.erase(found);
      if (folder.relative.empty()) batch.rootGone = true;
      continue;
    }
    if (event.mask & kRootGoneEvents) {
      if (folder.relative.empty()) batch.rootGone = true;
      continue;
    }
    const std::string hostName(nameStart, strnlen(nameStart, event.len));
    if (hostName.empty() || IsUnnamedFile(folder.hostPath, hostName)) continue;
    const bool isFolder = event.mask & IN_ISDIR;
    const FolderChange change{0, folder.root, Joined(folder.relative, HostNameToWide(hostName))};
    // A move from one root to another does not pair: the flush below reports it as removed from
    // the first, and it is then added in the second.
    const bool pairsWithPending = pendingMove_.active && (event.mask & IN_MOVED_TO) &&
                                  event.cookie == pendingMove_.cookie &&
                                  folder.root == pendingMove_.change.root;
    if (pairsWithPending) {
      batch.changes.push_back(
          {FILE_ACTION_RENAMED_OLD_NAME, folder.root, pendingMove_.change.name});
      batch.changes.push_back({FILE_ACTION_RENAMED_NEW_NAME, folder.root, change.name});
      if (isFolder) RenameBelow(folder.root, pendingMove_.change.name, change.name);
      pendingMove_ = {};
      continue;
    }
    // Another event came first, so the waiting move is reported now, which keeps the removal ahead
    // of the event that followed it.
    FlushPendingMove(batch);
    if (event.mask & IN_MOVED_FROM) {
      pendingMove_ = {event.cookie, change, isFolder, true};
    } else if (event.mask & (IN_CREATE | IN_MOVED_TO)) {
      batch.changes.push_back({FILE_ACTION_ADDED, folder.root, change.name});
      if (isFolder && options_[folder.root].subtree &&
          !WatchTree(folder.root, folder.hostPath + "/" + hostName, change.name, &batch)) {
        // The batch goes on after a failed watch; the caller learns of the gap only from this
        // code.
        batch.watchError = GetLastError();
      }
    } else if (event.mask & IN_DELETE) {
      batch.changes.push_back({FILE_ACTION_REMOVED, folder.root, change.name});
    } else if (event.mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) {
      batch.changes.push_back({FILE_ACTION_MODIFIED, folder.root, change.name});
    }
  }
}

}  // namespace platform::win
