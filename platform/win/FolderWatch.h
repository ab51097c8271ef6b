// Change notification for folders, on inotify: the changes under a watched folder as
// ReadDirectoryChangesW reports them (added, removed, modified, renamed old and new name).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "platform/win/Errors.h"
#include "platform/win/Types.h"

namespace platform::win {

// The actions of a change, numbered as the monitor stores them.
enum FolderChangeAction : std::int32_t {
  FILE_ACTION_ADDED = 1,
  FILE_ACTION_REMOVED = 2,
  FILE_ACTION_MODIFIED = 3,
  FILE_ACTION_RENAMED_OLD_NAME = 4,
  FILE_ACTION_RENAMED_NEW_NAME = 5,
};

// The system's limit of folder watches (fs.inotify.max_user_watches) is reached.
inline constexpr DWORD ERROR_WATCH_LIMIT_REACHED = 1816;  // ERROR_NOT_ENOUGH_QUOTA

struct FolderChange {
  std::int32_t action = 0;
  int root = 0;     // the number the root was added under
  WideString name;  // relative to the root, "\" between names, no leading "\"
  friend bool operator==(const FolderChange&, const FolderChange&) = default;
};

// What one read brought besides the changes.
struct FolderChangeBatch {
  std::vector<FolderChange> changes;
  // The kernel's queue overflowed: changes were lost, only a complete listing is sure.
  bool overflowed = false;
  // A watched root folder was removed, moved away or unmounted.
  bool rootGone = false;
  // A new subfolder could not be watched (its changes are not seen); the error code.
  DWORD watchError = 0;
};

struct FolderWatchOptions {
  bool subtree = true;      // every folder below the root too
  bool attributes = false;  // attribute and owner changes count as modifications
};

// One inotify instance for one or more root folders and a wake-up that any thread may
// trigger. Everything else belongs to one thread.
class FolderWatcher {
 public:
  FolderWatcher();
  ~FolderWatcher();
  FolderWatcher(const FolderWatcher&) = delete;
  FolderWatcher& operator=(const FolderWatcher&) = delete;

  // Watches a folder (Windows-form path) and, with `subtree`, every folder below it. False
  // with the last error when the folder or one below it cannot be watched
  // (ERROR_WATCH_LIMIT_REACHED when the system's watch limit is reached); the root's
  // watches are then removed.
  bool AddRoot(int root, std::u16string_view folder, FolderWatchOptions options);
  void RemoveAll();
  bool Empty() const { return folders_.empty(); }

  // Any thread: ends a Wait at once.
  void Wake();
  enum class WaitResult { TimedOut, Woken, Changes };
  // Waits until changes are pending, Wake is called or the time has passed.
  WaitResult Wait(std::chrono::milliseconds limit);
  // The changes pending now (none when nothing is pending).
  FolderChangeBatch ReadChanges();

  // Handles raw events as the kernel writes them into a read buffer: the seam through which
  // tests feed events the kernel makes only under load (an overflow).
  void HandleEvents(std::span<const char> bytes, FolderChangeBatch& batch);

 private:
  struct WatchedFolder {
    int root = 0;
    std::string hostPath;
    WideString relative;  // "" for the root
  };
  struct PendingMove {
    std::uint32_t cookie = 0;
    FolderChange change;
    bool isFolder = false;
    bool active = false;
  };

  bool WatchTree(int root, const std::string& hostPath, const WideString& relative,
                 FolderChangeBatch* reportContents);
  bool WatchOne(int root, const std::string& hostPath, const WideString& relative);
  void RemoveRoot(int root);
  void RemoveBelow(int root, const WideString& relative);
  void RenameBelow(int root, const WideString& from, const WideString& to);
  void FlushPendingMove(FolderChangeBatch& batch);
  std::uint32_t EventMask(int root) const;

  int inotify_ = -1;
  int wake_ = -1;
  std::map<int, WatchedFolder> folders_;  // by watch descriptor
  std::map<int, FolderWatchOptions> options_;
  PendingMove pendingMove_;
};

}  // namespace platform::win
