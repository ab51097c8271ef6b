// The scheduler panel of the page and the page's start with the scheduler.
#include "scheduler/SchedulerPage.h"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "base/ProductTexts.h"
#include "base/SettingsStore.h"
#include "base/Version.h"
#include "platform/web/Json.h"
#include "scheduler/PageWindows.h"
#include "scheduler/PipeCommunication.h"
#include "scheduler/SchedulerWindow.h"
#include "scheduler/SyncMainCommon.h"
#include "scheduler/SyncPipeServer.h"

namespace scheduler {

namespace {

using platform::web::JsonText;
using platform::web::PageAction;

constexpr char kPanelName[] = "scheduler";

std::string JsonTexts(const auto& texts) {
  std::string json = "[";
  for (const auto& text : texts) json += (json.size() > 1 ? "," : "") + JsonText(text);
  return json + "]";
}

// A grid cell as the page shows it: the cell's line break a new line, no drawing marks.
std::string CellText(AnsiString cell) {
  std::ranges::replace(cell, kCellBreak, '\n');
  if (cell.starts_with("[b]")) cell.erase(0, 3);
  return cell;
}

bool RunsInARunner(TFSyncMainCommon& form, const AnsiString& profile) {
  return std::ranges::any_of(
      form.Scheduler().RunningProfiles,
      [&profile](const TRunningProfileRec& run) { return run.Name == profile; });
}

// What a runner process last told of its run: the page shows it as a run's copying status.
std::string RunnerProgressJson(TFSyncMainCommon& form, const tSchedProfileRec& element) {
  if (!element.Running || element.StatusText.empty() || !RunsInARunner(form, element.Name))
    return "null";
  return JsonText(CellText(element.StatusText));
}

std::string RowsJson(TFSyncMainCommon& form) {
  const TVRLDScheduler& scheduler = form.Scheduler();
  const auto rows = SchedulerGridRows(scheduler.Schedule, scheduler.SchedulerActive,
                                      scheduler.UseSeparateProcesses);
  std::string json = "[";
  for (size_t index = 0; index < rows.size(); ++index) {
    std::vector<std::string> cells;
    for (const AnsiString& cell : rows[index]) cells.push_back(CellText(cell));
    json += std::string(json.size() > 1 ? "," : "") +
            "{\"name\":" + JsonText(scheduler.Schedule[index].Name) +
            ",\"running\":" + (scheduler.Schedule[index].Running ? "true" : "false") +
            ",\"cancellable\":" + (rows[index][4].empty() ? "false" : "true") +
            ",\"progress\":" + RunnerProgressJson(form, scheduler.Schedule[index]) +
            ",\"cells\":" + JsonTexts(cells) + "}";
  }
  return json + "]";
}

std::string PanelState(TFSyncMainCommon& form) {
  std::string actions = "[";
  for (const TTrayAction& action : TrayActions())
    actions += std::string(actions.size() > 1 ? "," : "") + "[" + JsonText(action.Name) + "," +
               JsonText(action.Caption) + "]";
  std::vector<std::string> header(SchedulerGridHeader().begin(), SchedulerGridHeader().end());
  const std::string status = form.Pipes() ? SchedulerStatusText(form.Pipes()->Record()) : "";
  return "{\"caption\":" + JsonText(base::SchedulerProductName() + " " + base::kProgramVersion) +
         ",\"schedulerOn\":" + (form.Scheduler().SchedulerActive ? "true" : "false") +
         ",\"status\":" + JsonText(status) + ",\"header\":" + JsonTexts(header) +
         ",\"actions\":" + actions + "],\"rows\":" + RowsJson(form) + "}";
}

std::string ActionValue(const PageAction& action, const char* name) {
  const auto found = action.find(name);
  return found == action.end() ? std::string() : found->second;
}

// The pipe command of a page action: a tray action, or the run or cancel of a profile
// ("profile"); nothing for an action the panel does not know.
std::optional<TPipeMessageRec> CommandOf(TFSyncMainCommon& form, const PageAction& action) {
  const std::string act = ActionValue(action, "do");
  TPipeMessageRec record;
  const auto actions = TrayActions();
  const auto tray =
      std::ranges::find_if(actions, [&act](const TTrayAction& known) { return act == known.Name; });
  if (tray != actions.end()) {
    record.SetByte(pipefield::Command, static_cast<std::uint8_t>(tray->Command));
    return record;
  }
  TVRLDScheduler& scheduler = form.Scheduler();
  const AnsiString profile = ActionValue(action, "profile");
  const int index = scheduler.FindScheduleIndex(profile);
  if (index < 0) return std::nullopt;
  if (act == "run" || act == "preview") {
    record.SetByte(pipefield::Command, msgRunUserProfile);
    record.SetText(pipefield::ManualRun, profile);
    record.SetDate(pipefield::NextDue, scheduler.Now());
    return record;
  }
  if (act != "cancel-profile") return std::nullopt;
  // A runner's run is cancelled by name; this process runs one profile at a time.
  if (RunsInARunner(form, profile)) {
    record.SetByte(pipefield::Command, msgCancelProfile);
    record.SetText(pipefield::CancelProfile, profile);
  } else if (scheduler.Schedule[size_t(index)].Running) {
    record.SetByte(pipefield::Command, msgCancel);
  } else {
    return std::nullopt;
  }
  return record;
}

// The page's actions go the way of the pipe's commands, as the scheduler's own user's; a
// preview is a run by hand that shows its plan on the page first.
bool ActOnPanel(TFSyncMainCommon& form, const PageAction& action) {
  TdmSyncPipeServer* server = form.Pipes() ? form.Pipes()->Server() : nullptr;
  const auto command = server ? CommandOf(form, action) : std::nullopt;
  if (!command) return false;
  server->HandleOwnCommand(*command);
  if (ActionValue(action, "do") == "preview") {
    TVRLDScheduler& scheduler = form.Scheduler();
    const int index = scheduler.FindScheduleIndex(ActionValue(action, "profile"));
    if (index >= 0) scheduler.Schedule[size_t(index)].PreviewRequested = true;
  }
  return true;
}

int PortSetting() {
  const AnsiString text = base::ReadSetting("WebPagePort", "Main", false);
  return text.empty() ? 0 : std::atoi(text.c_str());
}

}  // namespace

TSchedulerPage::TSchedulerPage(TFSyncMainCommon& form, platform::forms::MainLoop& loop, int port,
                               const std::string& runFolder)
    : presenter_(loop, {.Port = port}),
      address_(presenter_.Address()),
      addressFile_(runFolder + "/" + kPageAddressFile, address_),
      presenterScope_(presenter_) {
  presenter_.AddPanel({kPanelName, [&form] { return PanelState(form); },
                       [&form](const PageAction& action) { return ActOnPanel(form, action); }});
  presenter_.AddWindowView(CopyingStatusView());
  presenter_.AddWindowView(PreviewView());
}

std::unique_ptr<TSchedulerPage> TSchedulerPage::Open(TFSyncMainCommon& form,
                                                     platform::forms::MainLoop& loop,
                                                     const std::string& runFolder) {
  const int port = PortSetting();
  if (port < 0 || port > 65535) {
    std::cerr << "pendrelsync: the setting \"WebPagePort\" of \"Main\" is " << port
              << ", no port; the page is not served (0 or none: a free port)\n";
    return nullptr;
  }
  try {
    return std::make_unique<TSchedulerPage>(form, loop, port, runFolder);
  } catch (const std::exception& error) {  // cpp-httplib and its threads fail with std types
    std::cerr << "pendrelsync: the scheduler runs without its page: " << error.what() << '\n';
    return nullptr;
  }
}

}  // namespace scheduler
