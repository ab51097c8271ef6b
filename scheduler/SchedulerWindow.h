// The scheduler window without a screen: its profile grid as text and the tray menu's actions
// that have no pipe command of their own.
#pragma once

#include <array>
#include <span>
#include <vector>

#include "scheduler/SchedulerCodes.h"
#include "scheduler/SyncScheduler.h"

namespace scheduler {

class TPipeMessageRec;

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

// The status text of a status record: its message, else a run's progress it carries, else the
// scheduler's state in words.
std::string SchedulerStatusText(const TPipeMessageRec& record);

// A tray menu action and the pipe command that carries it out.
struct TTrayAction {
  const char* Name;     // as `pendrelsync --control` takes it
  const char* Caption;  // as the menu shows it
  TSchedulerMsg Command;
};
// The tray menu's actions, in the menu's order.
std::span<const TTrayAction> TrayActions();

// "Cancel Profile": asks the run in this process to stop; true when one ran.
bool CancelCurrentProfile(const TdmScheduler& scheduler);
// "Stop Activity Immediately Until Tomorrow": cancels the run in progress, and the scheduler
// runs nothing more until the next midnight (after that run, when one was cancelled).
void StopActivityImmediatelyUntilTomorrow(TdmScheduler& scheduler);
// "Stop Profile And Scheduler Immediately": cancels the run in progress and stops the
// scheduler (after that run); true when it stopped now, and a timer-mode scheduler then
// leaves the main pipe.
bool StopProfileAndSchedulerImmediately(TdmScheduler& scheduler);

}  // namespace scheduler
