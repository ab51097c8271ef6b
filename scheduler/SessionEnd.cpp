// Running the log-off profiles at the end of the user's session.
#include "scheduler/SessionEnd.h"

#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>

#include "base/AnsiRegistry.h"
#include "base/KZCheckpoints.h"
#include "base/ProductTexts.h"
#include "base/TextHelpers.h"
#include "platform/win/Registry.h"
#include "platform/win/Text.h"
#include "profile/ProgramLogs.h"
#include "profile/TimeWindow.h"
#include "scheduler/PipeCommunication.h"
#include "scheduler/SchedulerWindow.h"
#include "scheduler/SyncMainCommon.h"
#include "scheduler/SyncPipeClient.h"
#include "ui/Decision.h"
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
// The log-off question answers Yes by itself after this long; the question whether the next
// profile runs after one its settings check refused, after this.
constexpr int kSessionEndQuestionSeconds = 5;
constexpr int kNextProfileQuestionSeconds = 30;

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

// Reads the profile and runs it here, unless it cannot be read or is outside its time window.
// True when the run's settings check refused it.
bool RunEventProfile(TFSyncMainCommon& form, const std::string& name, const char* notRun) {
  std::unique_ptr<profile::tSyncProfileBase> profile;
  TDateTime fix = 0;
  if (!form.Scheduler().CreateAndReadProfile(name, profile) ||
      !profile::InTimeWindow(profile->TimeWindow, fix, false, form.Scheduler().Now())) {
    profile::TimerLog(notRun + name);
    return false;
  }
  profile::TimerLog("Running " + name);
  TProfileRunRequest request;
  request.Scheduled = false;
  request.InThisProcess = true;
  const TProfileRunOutcome outcome = ProfileRunDriver().Run(*profile, request);
  std::cout << name << ": " << win::WideToUtf8(outcome.ResultText) << std::endl;
  return outcome.SettingsRejected;
}

// After a profile its settings check refused: whether the next one runs (Yes by itself).
bool RunNextAfterRefusal(const std::string& next) {
  return ui::DecisionBoxW(u"Run the next selected profile (" + win::Utf8ToWide(next) + u")", true,
                          false, "", kNextProfileQuestionSeconds, 0, 0) == 1;
}

// Runs the profiles one after the other, asking before the next one when the settings check
// refused the one before.
void RunEventProfiles(TFSyncMainCommon& form, const std::vector<WideString>& names,
                      const char* announce, const char* notRun,
                      const std::function<bool(const std::string&)>& handOver) {
  bool refused = false;
  for (const WideString& wide : names) {
    const std::string name = win::WideToUtf8(wide);
    if (announce) profile::TimerLog(announce + name);
    if (refused && !RunNextAfterRefusal(name)) {
      profile::TimerLog("Profiles stopped before " + name);
      return;
    }
    refused = !handOver(name) && RunEventProfile(form, name, notRun);
  }
}

// Asks the service to run the profile for this user; false when it could not be sent.
bool HandToService(TFSyncMainCommon& form, const std::string& name) {
  TSchedulerPipes* pipes = form.Pipes();
  if (!pipes || !pipes->Client() || !pipes->Client()->Pipe(true).Connected()) return false;
  TPipeMessageRec& record = pipes->Record();
  record.SetDate(pipefield::NextDue, form.Scheduler().Now());
  record.SetText(pipefield::ManualRun, name);
  record.SetText(pipefield::ProgressText, base::GetParamOrEnv("USERNAME"));
  record.SetText(pipefield::ChangedProfile, base::GetParamOrEnv("USERPROFILE"));
  record.SetText(pipefield::ResultText, base::GetParamOrEnv("LOCALAPPDATA"));
  record.SetText(pipefield::StatusMessage, base::GetParamOrEnv("APPDATA"));
  record.SetText(pipefield::StatusProfile, win::WideToUtf8(form.SettingsFile()));
  const bool sent = pipes->SendPipeCommand(msgRunUserProfile, false, kMainPipe);
  profile::TimerLog((sent ? " Handed to the service: " : " Not handed to the service: ") + name);
  return sent;
}

}  // namespace

void RunLogOnProfiles(TFSyncMainCommon& form) {
  profile::TimerLog("Running startup profiles: " + std::to_string(form.LogOnProfiles.size()));
  RunEventProfiles(form, form.LogOnProfiles, nullptr, "Startup profile not run: ",
                   [&form](const std::string& name) { return HandToService(form, name); });
}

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
  const int answer = ui::DecisionBoxW(win::AnsiToWide(base::LogOffProfilesQuestion()), true, true,
                                      "", kSessionEndQuestionSeconds, 0, 0);
  if (answer != 1) {
    handledStamp_.SetEnabled(false);
    profile::TimerLog(answer == 0 ? "Log-off profiles not run" : "Session end refused");
    // Cancel keeps the scheduler going; a further end of the session asks again.
    if (answer == 0) {
      EndProgram();
    } else {
      begun_ = false;
    }
    return;
  }
  CancelCurrentProfile(form_.Scheduler());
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
  RunEventProfiles(form_, form_.LogOffProfiles, "About to run ",
                   "Shutdown profile not run: ", [](const std::string&) { return false; });
  profile::TimerLog("TFSyncMainCommon.RunShutdownProfiles DONE");
}

void TSessionEnd::EndProgram() {
  ui::ProgramClosing = true;
  loop_.Terminate();
}

}  // namespace scheduler
