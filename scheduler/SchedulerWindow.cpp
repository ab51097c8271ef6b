// The scheduler window's grid and its immediate stop actions.
#include "scheduler/SchedulerWindow.h"

#include "base/RemoteUrls.h"
#include "base/SyncFileHelpers.h"
#include "platform/win/DateTime.h"
#include "platform/win/Text.h"
#include "scheduler/PipeMessages.h"
#include "scheduler/ProfileRunDriver.h"

namespace scheduler {

namespace {

namespace win = platform::win;

// The date, the cell's line break and the time; `between` comes after the break.
AnsiString DateAndTime(TDateTime value, const char* between = "") {
  // The break splits the cell into two lines, so `between` indents only the time.
  return win::WideToUtf8(win::FormatDateTime(u"ddddd", value)) + kCellBreak + between +
         win::WideToUtf8(win::FormatDateTime(u"tt", value));
}

AnsiString NextRunCell(TDateTime nextRun, bool schedulerOn) {
  // A profile without a next run, held as zero or below, gets an empty cell.
  if (nextRun <= 0) return {};
  if (base::IsWaitingNextRun(nextRun))
    return win::WideToUtf8(base::NextRunText(!schedulerOn, false, false, nextRun));
  // This rounds the function's own copy, passed by value, so the schedule keeps its exact time.
  base::RoundRunTimeToMinute(nextRun);
  // While the scheduler is stopped, the extra space sets the time under the date instead of under
  // the opening parenthesis: "(date", the break, then " time)".
  return schedulerOn ? DateAndTime(nextRun) : "(" + DateAndTime(nextRun, " ") + ")";
}

AnsiString DisplayPath(const AnsiString& path) {
  return base::DisplayPathOfA(win::Utf8ToWide(path));
}

constexpr const char* kSchedulerRunning = "Scheduler is running";
constexpr const char* kSchedulerInactive = "Scheduler is inactive.";

AnsiString StatusCell(const tSchedProfileRec& element) {
  // A status text takes the place of the last run's time; a profile with neither gets an empty
  // cell.
  if (!element.StatusText.empty()) return element.StatusText;
  return element.LastRun > 0 ? DateAndTime(element.LastRun) : AnsiString();
}

}  // namespace

const TGridRow& SchedulerGridHeader() {
  static const TGridRow header{"Next Run", "Profile Name", "Left/Right Folders",
                               "Last Run / Status", "Control"};
  return header;
}

std::vector<TGridRow> SchedulerGridRows(const tSchedProfilesArray& schedule, bool schedulerOn,
                                        bool separateProcesses) {
  std::vector<TGridRow> rows;
  for (const tSchedProfileRec& element : schedule) {
    // The break is looked for in the element's own status text, not in the finished status cell,
    // where a last run's date and time would bring one in. A running element with an empty status
    // text therefore still offers Cancel.
    const bool cancellable = element.Running && separateProcesses &&
                             element.StatusText.find(kCellBreak) == AnsiString::npos;
    rows.push_back({NextRunCell(element.NextRun, schedulerOn), element.Name,
                    "L: " + DisplayPath(element.LeftPath) + kCellBreak +
                        "R: " + DisplayPath(element.RightPath),
                    StatusCell(element), cancellable ? "[b]Cancel" : ""});
  }
  return rows;
}

std::string SchedulerStatusText(const TPipeMessageRec& record) {
  const AnsiString message = record.Text(pipefield::StatusMessage);
  if (!message.empty()) return message;
  // A run's progress tells what it does in its own fields.
  const auto code = record.Byte(pipefield::Status);
  // Returned even when empty, so this status never falls back to the scheduler's state.
  if (code == tsaProgressText) return record.Text(pipefield::ProgressText);
  if (code == tsaProgress && !record.Text(pipefield::StatusProfile).empty())
    return record.Text(pipefield::StatusProfile);
  // A tsaProgress record gets here only when it names no profile; it then takes the default
  // branch, where the TimerOn byte decides.
  switch (code) {
    case tsaRunningProfile:
      return "Running Profile " + record.Text(pipefield::StatusProfile);
    case tsaStarting:
    case tsaSchedulerRunning:
      return kSchedulerRunning;
    case tsaStopped:
    case tsaStopping:
    case tsaTerminating:
      return kSchedulerInactive;
    default:
      // A status that only carries data (progress, a grid) leaves the scheduler's state.
      return record.Byte(pipefield::TimerOn) != 0 ? kSchedulerRunning : kSchedulerInactive;
  }
}

std::span<const TTrayAction> TrayActions() {
  // Static storage keeps the returned span valid after the call.
  static constexpr TTrayAction kActions[] = {
      {"start", "Start Scheduler", msgStartTimer},
      {"stop", "Stop Scheduler", msgStopTimerAndClosePipe},
      {"cancel", "Cancel Profile", msgCancel},
      {"stop-now", "Stop Profile And Scheduler Immediately", msgStopProfileAndScheduler},
      {"stop-until-tomorrow", "Stop Activity Immediately Until Tomorrow",
       msgStopActivityUntilTomorrow},
      {"quit", "Quit Scheduler Process", msgEndTimerProcess},
  };
  return kActions;
}

bool CancelCurrentProfile(const TdmScheduler& scheduler) {
  // A profile runs in this process only inside a pass; a request comes then while the run
  // pumps the main loop.
  if (!scheduler.InTimer1Timer || !HasProfileRunDriver()) return false;
  // This only asks. The run is still in progress when the call returns, so callers leave their
  // change of the scheduler for after the pass.
  ProfileRunDriver().CancelRun();
  return true;
}

void StopActivityImmediatelyUntilTomorrow(TdmScheduler& scheduler) {
  if (CancelCurrentProfile(scheduler)) {
    // The pass is still under way, so only the moment of the request is noted; without a cancelled
    // run the stop takes effect at once.
    scheduler.StopUntilTomorrowAt = scheduler.Now();
  } else {
    scheduler.StopUntilTomorrow(scheduler.Now());
  }
}

bool StopProfileAndSchedulerImmediately(TdmScheduler& scheduler) {
  if (CancelCurrentProfile(scheduler)) {
    // The flag leaves the stop for later, and false tells the caller that the scheduler has not
    // stopped yet.
    scheduler.StopRequested = true;
    return false;
  }
  scheduler.StopScheduler("", false);
  return true;
}

}  // namespace scheduler
