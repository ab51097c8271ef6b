// Start-up: mode decision, main window, scheduler or one-off runs, and the tear-down order.
#include "scheduler/Program.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "base/KZCheckpoints.h"
#include "base/ProgramSwitches.h"
#include "base/RemoteUrls.h"
#include "base/SettingsStore.h"
#include "base/Version.h"
#include "base/WideFiles.h"
#include "platform/forms/MainLoop.h"
#include "platform/win/CommandLine.h"
#include "platform/win/TerminationSignals.h"
#include "platform/win/Text.h"
#include "profile/ProgramLogs.h"
#include "scheduler/EngineProfile.h"
#include "scheduler/ProcessModes.h"
#include "scheduler/ProfileLookup.h"
#include "scheduler/SyncMainCommon.h"

namespace scheduler {

namespace win = platform::win;

namespace {

constexpr int kStartUpDelay = 1000;
constexpr int kFinalPumps = 5;

std::string Utf8(std::u16string_view text) {
  return win::WideToUtf8(text);
}

std::string SettingsPlace(const TFSyncMainCommon& form) {
  return form.SettingsFile().empty() ? "the registry" : base::DisplayPathOfA(form.SettingsFile());
}

// Runs one queued profile once; its exit code.
int RunOnce(TFSyncMainCommon& form, const WideString& name) {
  std::unique_ptr<profile::tSyncProfileBase> profile;
  if (!form.Scheduler().CreateAndReadProfile(Utf8(name), profile)) {
    std::cerr << UnreadableProfileText(name, form.SettingsFile(), form.StoredProfileNames())
              << '\n';
    return kExitCannotStart;
  }
  TProfileRunRequest request;
  request.Scheduled = false;
  request.InThisProcess = form.Params.InThisProcess;
  profile::TimerLog(" Running " + Utf8(name));
  const TProfileRunOutcome outcome = ProfileRunDriver().Run(*profile, request);
  profile::TimerLog(" Completed " + Utf8(name));
  std::cout << Utf8(name) << ": " << Utf8(outcome.ResultText) << '\n';
  if (!outcome.Started) return kExitCannotStart;
  return outcome.Succeeded ? kExitSuccess : kExitRunFailed;
}

int RunQueuedProfiles(TFSyncMainCommon& form) {
  int worst = kExitSuccess;
  for (const auto& name : form.Params.RunQueue) worst = std::max(worst, RunOnce(form, name));
  return worst;
}

// The idle start: "SchedulerIdleStartup" minutes after the start, else 10 s.
TDateTime IdleStartTime(TDateTime start) {
  const AnsiString minutes = base::ReadSetting("SchedulerIdleStartup", "Main", false);
  const int value = minutes.empty() ? 0 : std::atoi(minutes.c_str());
  return start + (value > 0 ? value * 60 * kOneSecond : 10 * kOneSecond);
}

int RunScheduler(TFSyncMainCommon& form, platform::forms::MainLoop& loop) {
  const TDateTime start = loop.GetClock().Now();
  form.UpdateProfileList({}, true, start);
  std::cout << base::kProgramName << ' ' << base::kProgramVersion << ": scheduler running with "
            << form.Scheduler().Schedule.size() << " scheduled profile(s), settings in "
            << SettingsPlace(form) << std::endl;
  platform::forms::TTimer startUp(loop);
  startUp.SetInterval(kStartUpDelay);
  startUp.SetOnTimer([&] {
    startUp.SetEnabled(false);
    form.Scheduler().StartScheduler(IdleStartTime(start));
  });
  startUp.SetEnabled(true);
  base::TraceCheckpoint("Application.Run");
  loop.Run();
  base::TraceCheckpoint("Application.RunDone");
  form.Scheduler().StopScheduler("", true);
  return kExitSuccess;
}

// Lets late calls from the ending threads run, pausing while they keep coming. A pass that
// finds nothing ends the pumping: the runs and their threads are over by now, so a pause
// would only delay the exit.
void FinalPumps(platform::forms::MainLoop& loop) {
  for (int pass = 0; pass < kFinalPumps && loop.ProcessMessages(); ++pass) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace

int RunProgram(const std::vector<WideString>& arguments) {
  base::TraceEnabled = !win::GetEnvironmentVariable(u"PENDRELSYNCDEBUG").empty();
  const TServiceSettingsLocation location = ReadServiceSettingsLocation();
  const TProcessMode mode =
      DecideProcessMode(arguments, win::GetEnvironmentVariable(u"ALWAYSSHOW"));
  if (!mode.TimerMode && (mode.Install || mode.Uninstall)) {
    std::cerr << "The service is installed and removed through the system's service manager; "
                 "see the README.\n";
    return kExitCannotStart;
  }
  base::RunningAsService = !mode.TimerMode;

  platform::forms::MainLoop& loop = platform::forms::TheMainLoop();
  TFSyncMainCommon form(loop);
  // The end signals reach the main loop as a quit, so the tear-down below always runs.
  win::TerminationSignals endSignals([&loop](int) { loop.Post([&loop] { loop.Terminate(); }); });

  SetProfileRunDriver(std::make_unique<TEngineRunDriver>(form));
  form.CommonFormCreate(arguments, base::WideGetCurrentDir(), location);
  int exitCode = kExitCannotStart;
  if (form.CommonFormShow()) {
    exitCode = form.Params.RunnerMode ? RunQueuedProfiles(form) : RunScheduler(form, loop);
  }
  FinalPumps(loop);
  SetProfileRunDriver(nullptr);
  profile::CloseProgramLogs();
  base::KZUseIni.store(nullptr);
  base::KZUseIniRead.store(nullptr);
  base::TraceCheckpoint("Main Program: end.");
  return exitCode;
}

}  // namespace scheduler
