// The scheduler window without a screen: its profile grid as text and the tray menu's actions
// that have no pipe command of their own.
#pragma once

#include <array>
#include <vector>

#include "scheduler/SyncScheduler.h"

namespace scheduler {

class TFSyncMainCommon;

// The line break inside a grid cell.
inline constexpr char kCellBreak = '\x01';

using TGridRow = std::array<AnsiString, 5>;
// The header row: "Next Run", "Profile Name", "Left/Right Folders", "Last Run / Status",
// "Control".
const TGridRow& SchedulerGridHeader();

// One grid row per element of the schedule. The next run is shown in parentheses while the
// scheduler is stopped; a running element offers "[b]Cancel" while runner processes are used.
std::vector<TGridRow> SchedulerGridRows(const tSchedProfilesArray& schedule, bool schedulerOn,
                                        bool separateProcesses);

// "Cancel Profile": asks the run in this process to stop; true when one ran.
bool CancelCurrentProfile(TFSyncMainCommon& form);
// "Stop Activity Immediately Until Tomorrow": cancels the run in progress, and the scheduler
// runs nothing more until the next midnight (after that run, when one was cancelled).
void StopActivityImmediatelyUntilTomorrow(TFSyncMainCommon& form);
// "Stop Profile And Scheduler Immediately": cancels the run in progress and stops the
// scheduler (after that run); a timer-mode scheduler leaves the main pipe.
void StopProfileAndSchedulerImmediately(TFSyncMainCommon& form);

}  // namespace scheduler
