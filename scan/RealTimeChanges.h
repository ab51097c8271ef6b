// The change and ignore lists of a real-time monitor: what the folder watch saw, what the
// run that follows reads and removes, and the run's own changes that must not trigger it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/win/FolderWatch.h"
#include "platform/win/Types.h"

namespace scan {

using platform::win::TDateTime;
using platform::win::WideString;

// An ignore item's operation has not ended yet; a queued change that is due at no time.
inline constexpr TDateTime kNoTime = 2147483647.0;
// The monitor stamps a change when it reads it, a moment after it happened: the run's own
// changes are ignored until this long after they ended.
inline constexpr TDateTime kMonitorGrace = 2.0 / 86400;

// One change item or ignore item.
struct TNotifyRec {
  std::int32_t action =
      0;                  // 1 added, 2 removed, 3 modified, 4 renamed old, 5 renamed new, 0 erased
  WideString name;        // relative to the side's base folder, no leading "\"
  TDateTime time = 0;     // when recorded; for an ignore item the end of the operation
  std::uint8_t side = 0;  // 0 left, 1 right
};

// Guarded by one lock: the monitor thread appends, the run reads and removes.
class TRealTimeChangeList {
 public:
  virtual ~TRealTimeChangeList() = default;

  // The base paths (Windows form) and whether each side is watched: ignore items are kept
  // only for a watched side and named relative to its base.
  void SetSides(const WideString& leftBase, const WideString& rightBase, bool watchLeft,
                bool watchRight);

  void AddChange(const WideString& name, std::int32_t action, std::uint8_t side, TDateTime time,
                 TDateTime due);
  int ChangeCount() const;
  // Raises "Incorrect changed item index" outside 0 .. count - 1.
  TNotifyRec GetChange(int index) const;
  // The run edits items it has not reached yet (a rename turned into an addition).
  void SetChange(int index, std::int32_t action, const WideString& name);
  void RemoveChanges(int count);
  bool DetailedChangesAvailable() const { return true; }
  // The earliest due time of changes queued by the run (kNoTime: none).
  TDateTime EarliestDue() const;
  void ClearEarliestDue();

  // Registers a change the run itself makes (path in Windows form); the 1-based item
  // number, 0 when the side is not watched or the path lies outside its base.
  int AddIgnoreItem(std::int32_t action, const WideString& path, std::uint8_t side);
  void SetIgnoreItemTime(int number, TDateTime time);
  void ClearIgnoreList();

  // The changes alone cannot tell what happened (an overflow, a return of a side): the next
  // run lists the sides in full. Taking the request clears it.
  void RequestCompleteRun() { completeRun_ = true; }
  bool CompleteRunRequested() const { return completeRun_; }
  bool TakeCompleteRunRequest() { return completeRun_.exchange(false); }

  // Records what the watch saw on one side at one time, dropping repeats of the last item
  // and the run's own changes. Returns the number of items kept.
  int RecordChanges(std::uint8_t side, const std::vector<platform::win::FolderChange>& changes,
                    TDateTime time);

 protected:
  // A line for the monitor's log; nothing by default.
  virtual void Log(const std::string&) {}

 private:
  bool Ignored(const TNotifyRec& item) const;

  std::atomic<bool> completeRun_{false};
  mutable std::mutex lock_;
  std::vector<TNotifyRec> changes_;
  std::vector<TNotifyRec> ignores_;
  TDateTime earliestDue_ = kNoTime;
  WideString bases_[2];
  bool watched_[2] = {false, false};
};

// The scheduler tells runs of a real-time profile which monitor watches it.
using TRealTimeMonitorFinder = std::function<TRealTimeChangeList*(const WideString& profileName)>;
void SetRealTimeMonitorFinder(TRealTimeMonitorFinder finder);
TRealTimeChangeList* FindNetworkMonitor(const WideString& profileName);

}  // namespace scan
