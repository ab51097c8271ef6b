// Running the log-off profiles at the end of the user's session.
#include "scheduler/SessionEnd.h"

#include <cstdlib>
#include <iostream>
#include <memory>

#include "base/AnsiRegistry.h"
#include "base/KZCheckpoints.h"
#include "platform/win/Registry.h"
#include "platform/win/Text.h"
#include "profile/ProgramLogs.h"
#include "profile/TimeWindow.h"
#include "scheduler/SchedulerWindow.h"
#include "scheduler/SyncMainCommon.h"
#include "ui/Progress.h"

namespace scheduler {

namespace {

namespace win = platform::win;

constexpr const char* kUserKey = "Software\\Vorelda";
constexpr const char* kHandledName = "LastShutdownHandled";
// Another process that stamped the value this recently is handling the session's end.
constexpr TDateTime kHandledWindow = 10 * kOneSecond;
// The stamp is rewritten this often while the log-off runs go on.
constexpr platform::win::Cardinal kHandledStampInterval = 1000;
constexpr platform::win::Cardinal kPassCheckInterval = 100;

TDateTime ReadLastShutdownHandled() {
  base::TAnsiRegistry registry;
  registry.SetRootKey(win::HKEY_CURRENT_USER);
  registry.Access = win::KEY_READ;
  try {
    if (!registry.OpenKey(kUserKey, false) || !registry.ValueExists(kHandledName)) return 0;
    return std::strtod(registry.ReadString(kHandledName).c_str(), nullptr);
  } catch (const base::ERegistryException&) {
    return 0;
  }
}

void WriteLastShutdownHandled(TDateTime now) {
  base::TAnsiRegistry registry;
  registry.SetRootKey(win::HKEY_CURRENT_USER);
  try {
    if (registry.OpenKey(kUserKey, true)) registry.WriteString(kHandledName, std::to_string(now));
  } catch (const base::ERegistryException& error) {
    base::TraceCheckpoint("LastShutdownHandled not written: " + win::WideToUtf8(error.Message()));
  }
}

}  // namespace

TSessionEnd::TSessionEnd(platform::forms::MainLoop& loop, TFSyncMainCommon& form,
                         const std::string& runFolder)
    : loop_(loop),
      form_(form),
      coordination_(platform::ipc::InstanceLock::TryTake(runFolder + "/" + kCoordinationLockName)),
      waitForPass_(loop),
      handledStamp_(loop) {
  base::TraceCheckpoint(coordination_.Held() ? " Coordination Pipe OK"
                                             : " Coordination Pipe not OK");
  waitForPass_.SetEnabled(false);
  waitForPass_.SetInterval(kPassCheckInterval);
  waitForPass_.SetOnTimer([this] { RunOutsidePass(); });
  handledStamp_.SetEnabled(false);
  handledStamp_.SetInterval(kHandledStampInterval);
  handledStamp_.SetOnTimer([this] { WriteLastShutdownHandled(form_.Scheduler().Now()); });
}

void TSessionEnd::Begin() {
  if (begun_) return;
  begun_ = true;
  const TDateTime now = form_.Scheduler().Now();
  const TDateTime lastHandled = ReadLastShutdownHandled();
  if (form_.LogOffProfiles.empty() || !WeHandleSessionEnd() ||
      (lastHandled > 0 && now - lastHandled < kHandledWindow)) {
    EndProgram();
    return;
  }
  WriteLastShutdownHandled(now);
  handledStamp_.SetEnabled(true);
  CancelCurrentProfile();
  form_.Scheduler().CancelRunnerProfiles();
  RunOutsidePass();
}

void TSessionEnd::RunOutsidePass() {
  // The log-off runs must not start inside a pass whose own run is still ending.
  if (form_.Scheduler().InTimer1Timer) {
    waitForPass_.SetEnabled(true);
    return;
  }
  waitForPass_.SetEnabled(false);
  RunLogOffProfiles();
  handledStamp_.SetEnabled(false);
  EndProgram();
}

void TSessionEnd::RunLogOffProfiles() {
  form_.Scheduler().StopScheduler("", false);
  profile::TimerLog("TFSyncMainCommon.RunShutdownProfiles: " +
                    std::to_string(form_.LogOffProfiles.size()));
  for (const WideString& name : form_.LogOffProfiles) RunLogOffProfile(win::WideToUtf8(name));
  profile::TimerLog("TFSyncMainCommon.RunShutdownProfiles DONE");
}

void TSessionEnd::RunLogOffProfile(const std::string& name) {
  profile::TimerLog("About to run " + name);
  std::unique_ptr<profile::tSyncProfileBase> profile;
  TDateTime fix = 0;
  if (!form_.Scheduler().CreateAndReadProfile(name, profile) ||
      !profile::InTimeWindow(profile->TimeWindow, fix, false, form_.Scheduler().Now())) {
    profile::TimerLog("Shutdown profile not run: " + name);
    return;
  }
  profile::TimerLog("Running " + name);
  TProfileRunRequest request;
  request.Scheduled = false;
  request.InThisProcess = true;
  const TProfileRunOutcome outcome = ProfileRunDriver().Run(*profile, request);
  std::cout << name << ": " << win::WideToUtf8(outcome.ResultText) << std::endl;
}

void TSessionEnd::EndProgram() {
  ui::ProgramClosing = true;
  loop_.Terminate();
}

}  // namespace scheduler
