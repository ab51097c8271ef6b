// The change and ignore lists of a real-time monitor and the rules that keep repeats and
// the run's own changes out of the change list.
#include "scan/RealTimeChanges.h"

#include <algorithm>

#include "base/Paths.h"
#include "platform/win/Exception.h"
#include "platform/win/Text.h"
#include "scan/SyncProfilePrep.h"

namespace scan {

namespace {

constexpr std::u16string_view kIncomplete = u".incomplete";

// The code is the index into the table; 0 and codes outside 1 to 5 give an empty text, so an
// unknown action is still logged.
const char* ShortActionName(std::int32_t action) {
  static const char* const names[] = {"", "ADD", "DEL", "MOD", "REN", "TO "};
  return action >= 1 && action <= 5 ? names[action] : "";
}

// Compares by group, since the watch may report one operation under another code: an ignored
// addition (1) also covers a modification (3), and either half of a rename (4, 5) covers the
// other. A removal (2) matches only itself.
bool ActionsMatch(std::int32_t change, std::int32_t ignore) {
  const auto addOrModify = [](std::int32_t a) { return a == 1 || a == 3; };
  const auto isRename = [](std::int32_t a) { return a == 4 || a == 5; };
  return change == ignore || (addOrModify(change) && addOrModify(ignore)) ||
         (isRename(change) && isRename(ignore));
}

// Built on first use, so a call made during another file's static initialisation finds it ready.
TRealTimeMonitorFinder& Finder() {
  static TRealTimeMonitorFinder finder;
  return finder;
}

// The destination a work file of the copier stands for ("a\\big" for "a\\big.$$$" or
// "a\\big.incomplete"); empty for any other name.
WideString WorkNameOwner(const WideString& path) {
  // Without a backslash rfind gives npos, and npos + 1 wraps to 0: the whole path is then the name
  // and the folder part below is empty.
  const size_t slash = path.rfind(u'\\');
  const std::u16string_view name = std::u16string_view(path).substr(slash + 1);
  std::u16string_view owner = tSyncProfilePrep::CopierWorkNameOwner(name);
  if (owner.empty() && name.ends_with(kIncomplete))
    owner = name.substr(0, name.size() - kIncomplete.size());
  if (owner.empty()) return {};
  return path.substr(0, slash + 1) + WideString(owner);
}

}  // namespace

void SetRealTimeMonitorFinder(TRealTimeMonitorFinder finder) {
  Finder() = std::move(finder);
}

TRealTimeChangeList* FindNetworkMonitor(const WideString& profileName) {
  // Null also when no finder has been set, so callers must test the result.
  return Finder() ? Finder()(profileName) : nullptr;
}

void TRealTimeChangeList::SetSides(const WideString& leftBase, const WideString& rightBase,
                                   bool watchLeft, bool watchRight) {
  const std::lock_guard guard(lock_);
  // AddIgnoreItem expects the backslash right after the base and cuts base.size() + 1 characters,
  // which holds only for a base stored without its trailing one.
  bases_[0] = base::StripTrailingBackslash(leftBase);
  bases_[1] = base::StripTrailingBackslash(rightBase);
  watched_[0] = watchLeft;
  watched_[1] = watchRight;
}

// Queues without the repeat and ignore tests of RecordChanges. As earliestDue_ starts at the huge
// kNoTime, the first real due time replaces it.
void TRealTimeChangeList::AddChange(const WideString& name, std::int32_t action, std::uint8_t side,
                                    TDateTime time, TDateTime due) {
  const std::lock_guard guard(lock_);
  changes_.push_back({action, name, time, side});
  earliestDue_ = std::min(earliestDue_, due);
}

int TRealTimeChangeList::ChangeCount() const {
  const std::lock_guard guard(lock_);
  return static_cast<int>(changes_.size());
}

// Returns a copy, which stays valid when the monitor thread appends after the lock is released.
TNotifyRec TRealTimeChangeList::GetChange(int index) const {
  const std::lock_guard guard(lock_);
  if (index < 0 || index >= static_cast<int>(changes_.size()))
    throw platform::win::Exception("Incorrect changed item index");
  return changes_[static_cast<size_t>(index)];
}

// An index out of range is passed over silently here, whereas GetChange raises.
void TRealTimeChangeList::SetChange(int index, std::int32_t action, const WideString& name) {
  const std::lock_guard guard(lock_);
  if (index < 0 || index >= static_cast<int>(changes_.size())) return;
  changes_[static_cast<size_t>(index)].action = action;
  changes_[static_cast<size_t>(index)].name = name;
}

void TRealTimeChangeList::RemoveChanges(int count) {
  const std::lock_guard guard(lock_);
  // A negative count removes nothing and one too large removes all. Taking from the front keeps
  // what the monitor appended since the run counted.
  const auto n = std::clamp<size_t>(static_cast<size_t>(std::max(count, 0)), 0, changes_.size());
  changes_.erase(changes_.begin(), changes_.begin() + static_cast<std::ptrdiff_t>(n));
}

TDateTime TRealTimeChangeList::EarliestDue() const {
  const std::lock_guard guard(lock_);
  return changes_.empty() ? kNoTime : earliestDue_;
}

void TRealTimeChangeList::ClearEarliestDue() {
  const std::lock_guard guard(lock_);
  earliestDue_ = kNoTime;
}

int TRealTimeChangeList::AddIgnoreItem(std::int32_t action, const WideString& path,
                                       std::uint8_t side) {
  const std::lock_guard guard(lock_);
  if (side > 1 || !watched_[side]) return 0;
  const WideString& base = bases_[side];
  const bool below =
      path.size() > base.size() + 1 && path.starts_with(base) && path[base.size()] == u'\\';
  Log(" Adding ignore item " + platform::win::WideToUtf8(path) +
      "  /  RBase=" + platform::win::WideToUtf8(bases_[1]));
  if (!below) return 0;
  // With kNoTime as its end the item covers its path for as long as the operation runs;
  // SetIgnoreItemTime then sets the real end. With base C:\data, C:\data\a.txt is kept as "a.txt",
  // but C:\data2\a.txt is refused because "2" stands where the backslash must be.
  ignores_.push_back({action, path.substr(base.size() + 1), kNoTime, side});
  return static_cast<int>(ignores_.size());
}

void TRealTimeChangeList::SetIgnoreItemTime(int number, TDateTime time) {
  const std::lock_guard guard(lock_);
  // The 0 of a refused AddIgnoreItem falls outside the range, so callers can pass it on unchecked.
  if (number >= 1 && number <= static_cast<int>(ignores_.size()))
    ignores_[static_cast<size_t>(number - 1)].time = time;
}

void TRealTimeChangeList::ClearIgnoreList() {
  const std::lock_guard guard(lock_);
  ignores_.clear();
}

// The caller must hold lock_: RecordChanges does, and the mutex cannot be taken twice by one
// thread.
bool TRealTimeChangeList::Ignored(const TNotifyRec& item) const {
  // The copier writes beside the destination under a work name and renames it into place:
  // each step on the work name is part of making the destination.
  const WideString owner = WorkNameOwner(item.name);
  const WideString& name = owner.empty() ? item.name : owner;
  // A rename (4) of "a\big.$$$" is thus judged as an addition of "a\big" and matches the ignore
  // item for that copy.
  const std::int32_t action = owner.empty() ? item.action : 1;
  return std::any_of(ignores_.begin(), ignores_.end(), [&](const TNotifyRec& ignore) {
    return ignore.side == item.side && ActionsMatch(action, ignore.action) &&
           item.time <= ignore.time &&
           (name == ignore.name || base::IsPathInFolder(name, ignore.name, false));
  });
}

int TRealTimeChangeList::RecordChanges(std::uint8_t side,
                                       const std::vector<platform::win::FolderChange>& changes,
                                       TDateTime time) {
  const std::lock_guard guard(lock_);
  int kept = 0;
  for (size_t i = 0; i < changes.size(); ++i) {
    const TNotifyRec item{changes[i].action, changes[i].name, time, side};
    const std::string shown =
        std::string(ShortActionName(item.action)) + " " + platform::win::WideToUtf8(item.name);
    // Log runs with the lock held, so an override must not call the locking methods of this list.
    Log(" Got Real Time Info: " + shown);
    // Only the last queued item is compared: of MOD a, MOD a, MOD b, MOD a three are kept. Once
    // the run has removed everything, the same change is queued afresh.
    const bool repeat = !changes_.empty() && changes_.back().action == item.action &&
                        changes_.back().name == item.name && changes_.back().side == side;
    if (repeat) {
      Log(" Skipping Real Time Info: " + shown);
      continue;
    }
    if (Ignored(item)) {
      Log(" Ignoring Real Time Info: " + shown);
      // The new name of an ignored rename goes with it.
      if (item.action == 4 && i + 1 < changes.size() && changes[i + 1].action == 5) ++i;
      continue;
    }
    changes_.push_back(item);
    ++kept;
  }
  return kept;
}

}  // namespace scan
