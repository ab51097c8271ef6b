// The threads that read folders of both sides ahead of their listing.
#include "scan/SideReadAhead.h"

#include <algorithm>
#include <utility>

#include "platform/win/LargeBlocks.h"

namespace scan {

TSideReadAhead::TSideReadAhead(const std::optional<platform::win::LogonIdentity>& identity) {
  try {
    for (int i = ThreadCount(); i > 0; --i)
      threads_.emplace_back([this, identity] { Run(identity); });
  } catch (...) {  // the threads already started stopped, the failure goes on
    Stop();
    throw;
  }
}

int TSideReadAhead::ThreadCount() {
  const int processors = int(std::thread::hardware_concurrency());
  return std::clamp(processors - 3, kMinThreads, kMaxThreads);
}

TSideReadAhead::~TSideReadAhead() {
  Stop();
}

void TSideReadAhead::Stop() {
  {
    const std::lock_guard guard(lock_);
    stopping_ = true;
    queue_.clear();
    later_.clear();
  }
  work_.notify_all();
  for (std::thread& thread : threads_)
    if (thread.joinable()) thread.join();
  threads_.clear();
  for (base::tKZWindowsFolderTraverse* traverser : traversers_) traverser->DropReadAhead();
  traversers_.clear();
  // What the readers' own heaps held is free now; the run goes on without it.
  platform::win::ReleaseFreeHeapMemory();
}

bool TSideReadAhead::HasWork() const {
  return (!queue_.empty() && held_ < kMaxFolders) ||
         (!later_.empty() && held_ < kMaxFolders * 3 / 4);
}

TSideReadAhead::TKey TSideReadAhead::KeyOf(const TFolder& folder) {
  return {folder.Traverser, folder.Path, folder.AttributeMask};
}

void TSideReadAhead::Queue(const std::vector<TFolder>& folders, TWhen when) {
  int wake = 0;
  {
    const std::lock_guard guard(lock_);
    int added = 0;
    const auto add = [&](const TFolder& folder) {
      TKey key = KeyOf(folder);
      const auto [state, isNew] = states_.emplace(key, TState::Queued);
      // A folder queued for later and wanted next now is read next; its place further
      // back is passed over.
      if (!isNew && !(when == TWhen::Next && state->second == TState::Queued)) return;
      traversers_.insert(folder.Traverser);
      if (when == TWhen::Next) {
        queue_.push_front(std::move(key));
      } else {
        later_.push_back(std::move(key));
      }
      ++added;
    };
    if (when == TWhen::Next) {
      std::for_each(folders.rbegin(), folders.rend(), add);
    } else {
      std::for_each(folders.begin(), folders.end(), add);
    }
    if (HasWork()) wake = std::min(added, idleReaders_);
  }
  for (int i = 0; i < wake; ++i) work_.notify_one();
}

bool TSideReadAhead::TakeOut(const TKey& key) {
  std::unique_lock guard(lock_);
  auto found = states_.find(key);
  if (found == states_.end()) return false;
  const bool begun = found->second != TState::Queued;
  if (found->second == TState::Running) {
    ownerWaits_ = true;
    done_.wait(guard, [&] { return states_.at(key) == TState::Done; });
    ownerWaits_ = false;
    found = states_.find(key);
  }
  states_.erase(found);
  bool wake = false;
  if (begun) {
    // A place for the next read, where the readers stopped for want of one.
    --held_;
    wake = idleReaders_ > 0 && HasWork();
  }
  guard.unlock();
  if (wake) work_.notify_one();
  return begun;
}

void TSideReadAhead::Claim(const TFolder& folder) {
  TakeOut(KeyOf(folder));
}

void TSideReadAhead::Release(const TFolder& folder) {
  if (TakeOut(KeyOf(folder))) folder.Traverser->DropReadAhead(folder.Path, folder.AttributeMask);
}

void TSideReadAhead::Run(std::optional<platform::win::LogonIdentity> identity) {
  // A read under another account than the list building's would show other files; such a
  // thread reads nothing, and the folders it would have read are listed as they come.
  if (identity && !platform::win::ImpersonateLoggedOnUser(*identity)) return;
  std::unique_lock guard(lock_);
  for (;;) {
    ++idleReaders_;
    work_.wait(guard, [this] { return stopping_ || HasWork(); });
    --idleReaders_;
    if (stopping_) break;
    std::deque<TKey>& from = !queue_.empty() && held_ < kMaxFolders ? queue_ : later_;
    const TKey key = std::move(from.front());
    from.pop_front();
    const auto found = states_.find(key);
    if (found == states_.end() || found->second != TState::Queued) continue;
    found->second = TState::Running;
    ++held_;
    guard.unlock();
    auto& [traverser, path, attributeMask] = key;
    try {
      traverser->ReadAhead(path, attributeMask, kMaxEntries);
    } catch (...) {  // thread boundary: nothing kept, the listing reads the folder itself
    }
    guard.lock();
    states_.at(key) = TState::Done;
    if (ownerWaits_) done_.notify_one();
  }
  guard.unlock();
  if (identity) platform::win::RevertToSelf();
}

}  // namespace scan
