// The list building's reading threads: they read the folders of both sides that the
// traversal will list next while the list-building thread lists, merges and decides, so
// that the file-system calls of a level overlap with the work on the levels before it.
#pragma once

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <tuple>
#include <vector>

#include "base/FolderTraverse.h"
#include "platform/win/Logon.h"
#include "platform/win/Types.h"

namespace scan {

class TSideReadAhead {
 public:
  // Entries read ahead per folder; the rest of a larger folder is read by its listing.
  static constexpr std::size_t kMaxEntries = 4096;
  // Folders read ahead and not yet listed or released, which bounds the memory held.
  static constexpr std::size_t kMaxFolders = 64;
  // The file-system calls of a folder cost its readers about three times what its
  // listing costs the list-building thread, so there are several readers: as many as the
  // processors leave room for beside that thread and the program's own, within these.
  static constexpr int kMinThreads = 3;
  static constexpr int kMaxThreads = 5;
  static int ThreadCount();

  // One folder listing of a side as its traverser is asked for it.
  struct TFolder {
    base::tKZWindowsFolderTraverse* Traverser = nullptr;
    platform::win::WideString Path;  // with the mask
    platform::win::DWORD AttributeMask = 0;
  };

  // The threads work on files as the identity when one is given (the run's log-on, as the
  // list-building thread does). Throws std::system_error when no thread can be made.
  explicit TSideReadAhead(const std::optional<platform::win::LogonIdentity>& identity);
  // Forgets what is queued, waits for the reads under way, and leaves nothing read ahead
  // in the traversers.
  ~TSideReadAhead();
  TSideReadAhead(const TSideReadAhead&) = delete;
  TSideReadAhead& operator=(const TSideReadAhead&) = delete;

  // Reads the folders ahead in the order given, before those queued earlier: a traversal
  // enters the folders it found last first. Folders queued for later are read after all
  // others, when the readers have nothing else to do.
  enum class TWhen { Next, Later };
  void Queue(const std::vector<TFolder>& folders, TWhen when = TWhen::Next);
  // Before the folder is listed on the owner's thread: a read not started yet is
  // forgotten, a read under way is waited for; the listing then takes what was read.
  void Claim(const TFolder& folder);
  // For a folder that will not be listed after all: claimed, and what was read dropped.
  void Release(const TFolder& folder);

 private:
  using TKey =
      std::tuple<base::tKZWindowsFolderTraverse*, platform::win::WideString, platform::win::DWORD>;
  enum class TState { Queued, Running, Done };

  static TKey KeyOf(const TFolder& folder);
  void Stop();
  // Takes the folder out of the bookkeeping; true when it had been read (or begun).
  bool TakeOut(const TKey& key);
  bool HasWork() const;  // under the lock
  void Run(std::optional<platform::win::LogonIdentity> identity);

  std::mutex lock_;
  // Readers wait on work_ for a folder to read; the owner waits on done_ for a read under
  // way. Each side is woken only when the other has something for it: a wake-up is a
  // system call and a thread switch, per folder.
  std::condition_variable work_;
  std::condition_variable done_;
  int idleReaders_ = 0;
  bool ownerWaits_ = false;
  // Both may hold folders claimed since; those are passed over. Folders for later are
  // read only while a quarter of the places is free, so that they never stand in the way.
  std::deque<TKey> queue_;
  std::deque<TKey> later_;
  std::map<TKey, TState> states_;
  std::set<base::tKZWindowsFolderTraverse*> traversers_;
  std::size_t held_ = 0;  // folders running or done and not yet claimed
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace scan
