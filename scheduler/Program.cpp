// Start-up: mode decision, main window, scheduler or one-off runs, and the tear-down order.
#include "scheduler/Program.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>

#include "base/KZCheckpoints.h"
#include "base/ProgramSwitches.h"
#include "base/RemoteUrls.h"
#include "base/SettingsStore.h"
#include "base/TextHelpers.h"
#include "base/Version.h"
#include "base/WideFiles.h"
#include "email/SyncEmail.h"
#include "platform/forms/MainLoop.h"
#include "platform/ipc/LocalPipes.h"
#include "platform/ipc/RunFolder.h"
#include "platform/win/CommandLine.h"
#include "platform/win/Console.h"
#include "platform/win/TerminationSignals.h"
#include "platform/win/Text.h"
#include "profile/ProfileStorage.h"
#include "profile/ProgramLogs.h"
#include "scheduler/ConsoleProgress.h"
#include "scheduler/ControlCommand.h"
#include "scheduler/EngineProfile.h"
#include "scheduler/MultiCom.h"
#include "scheduler/PipeCommunication.h"
#include "scheduler/ProcessModes.h"
#include "scheduler/ProfileLookup.h"
#include "scheduler/ProgramParams.h"
#include "scheduler/RemoteService.h"
#include "scheduler/RunThreads.h"
#include "scheduler/SchedulerPage.h"
#include "scheduler/ServiceControl.h"
#include "scheduler/ServiceInstall.h"
#include "scheduler/SessionEnd.h"
#include "scheduler/SyncMainCommon.h"
#include "scheduler/TestMailCommand.h"
#include "transports/RemoteSides.h"
#include "transports/ftp/BuiltInTransports.h"
#include "ui/Progress.h"
#include "windows/VRLDCustomizeMain.h"

namespace scheduler {

namespace win = platform::win;

namespace {

constexpr const char* kUsage =
    "Usage: pendrelsync [switches]\n"
    "\n"
    "  /TIMERASAPP        run the scheduler in the foreground: each stored profile runs when\n"
    "                     it is due, until SIGTERM or Ctrl-C\n"
    "  /RUN=<profile>     run the stored profile once and end (may be given several times)\n"
    "  /RUNX=<profile>    the same, as the runner processes are started\n"
    "  /INI=<file>        the settings file (a relative path is taken from the current folder)\n"
    "  /LOGPATH=<folder>  the folder of the run logs\n"
    "  /LOGFILE=<file>    the run logs go into the folder of this file\n"
    "  TEMP=<folder>      the folder of temporary files\n"
    "  /?, -h, --help     show this text\n"
    "  /INSTALL [/USER=<account>] [/INI=<file>]  write the systemd unit pendrelsync.service\n"
    "                     (into /etc/systemd/system, or PENDRELSYNC_UNIT_DIR) and end; it runs\n"
    "                     this program as the account (else the settings' ServiceAccount)\n"
    "                     with that settings file\n"
    "  /UNINSTALL         remove that unit and end\n"
    "  --control <action> tell the running scheduler: start, stop, cancel, stop-now,\n"
    "                     stop-until-tomorrow, quit, or status (prints the profile grid and\n"
    "                     the last status text)\n"
    "  --remote-service <folder>...  answer the listing and checksum requests that runs\n"
    "                     leave in these folders, until SIGTERM or Ctrl-C\n"
    "  --test-mail [/INI=<file>]  send the test mail to the stored recipients (exit 0 when\n"
    "                     the server took it, 1 when not, 2 without recipients)\n"
    "\n"
    "Without /TIMERASAPP or /RUN= the program runs the scheduler as the service would, on the\n"
    "settings location the registry names. The other switches of the command line (/P,\n"
    "/STARTUP, /S, /M, /LOGLIST, ...) are accepted too; an unknown switch is refused.\n"
    "\n"
    "The first SIGINT (Ctrl-C) or SIGTERM cancels the run in progress as its own cancel does\n"
    "and ends the program; a second one ends it at once. The service takes SIGUSR1 to stop\n"
    "its scheduler and SIGUSR2 to start it again.\n"
    "\n"
    "Exit codes: 0 ended as asked and every /RUN= profile succeeded; 1 a /RUN= profile ran and\n"
    "failed; 2 nothing ran (a profile is not stored, the settings cannot be used, the run could\n"
    "not start, or a switch is unknown or not supported); 75 the service ended for an\n"
    "automatic restart; 128+N a /RUN= run was ended by signal N (130 for SIGINT, 143 for\n"
    "SIGTERM).\n";

constexpr int kStartUpDelay = 1000;
constexpr int kMailPassInterval = 1000;
constexpr int kFinalPumps = 5;
// How long an ending scheduler waits for its runners to end their runs in order.
constexpr auto kRunnerEndWait = std::chrono::seconds(60);
constexpr int kAutoRestartSeconds = 20;

std::string Utf8(std::u16string_view text) {
  return win::WideToUtf8(text);
}

// The end signals (SIGTERM, SIGINT, SIGHUP). The first stops the work in order: the program
// is closing, which every run's cancel check reads, so the run in progress ends as its own
// cancel ends it, and the main loop ends; a user's scheduler first runs the log-off profiles
// when it is the one that handles the session's end. A second one ends the process at once,
// and the runner processes it started with it.
class TEndSignal {
 public:
  explicit TEndSignal(platform::forms::MainLoop& loop)
      : loop_(loop), signals_([this](int signal) { Take(signal); }) {}

  // The first signal's number; 0 while none came.
  int Signal() const { return signal_; }

  // The first signal ends the user's session: the handler decides, on the main loop, how the
  // program ends. Null: it ends at once, in order.
  void HandSessionEndTo(std::function<void()> handler) {
    const std::lock_guard guard(sessionEndLock_);
    sessionEnd_ = std::move(handler);
  }

 private:
  void Take(int signal) {
    if (signal_.exchange(signal) != 0) {
      // The runners started here do not hear the terminal: they end at once with us.
      win::KillStartedGroups();
      std::_Exit(kExitEndedBySignal + signal);
    }
    // Without a session's end to handle, the run in progress hears of the end at once.
    if (!SessionEndHandler()) ui::ProgramClosing = true;
    loop_.Post([this] { EndInOrder(); });
  }

  std::function<void()> SessionEndHandler() {
    const std::lock_guard guard(sessionEndLock_);
    return sessionEnd_;
  }

  void EndInOrder() {
    if (const auto sessionEnd = SessionEndHandler()) return sessionEnd();
    ui::ProgramClosing = true;
    loop_.Terminate();
  }

  platform::forms::MainLoop& loop_;
  std::atomic<int> signal_{0};
  std::mutex sessionEndLock_;
  std::function<void()> sessionEnd_;
  win::TerminationSignals signals_;  // last: its watcher ends before the rest goes
};

std::string SettingsPlace(const TFSyncMainCommon& form) {
  return form.SettingsFile().empty() ? "the registry" : base::DisplayPathOfA(form.SettingsFile());
}

// A runner process ("/P") reports to the scheduler that started it: progress while the run
// goes on, and its end until the scheduler confirms it. Without the scheduler it runs alone.
class TRunnerReports {
 public:
  TRunnerReports(platform::forms::MainLoop& loop, TFSyncMainCommon& form, const AnsiString& name)
      : name_(name), lines_(form.RunnerProgress), progress_(loop) {
    std::string problem;
    const bool service = form.Params.SFlag || base::RunningAsService;
    const std::string runFolder = platform::ipc::RunFolder(service, problem);
    if (!form.Params.PFlag || runFolder.empty()) return;
    multiCom_ = std::make_unique<TdmMultiCom>(loop, runFolder);
    if (!multiCom_->ConnectAsClient(kConnectWait)) {
      profile::TimerLog(" The runner of " + name + " cannot reach the scheduler: it runs alone");
      multiCom_.reset();
      return;
    }
    multiCom_->OnStopProfile = [](const AnsiString&) { ProfileRunDriver().CancelRun(); };
    lines_.Forget(name_);
    // What the run last told goes again and again: the scheduler hears that the runner lives.
    const auto report = [this] { multiCom_->SendProgress(name_, lines_.Line(name_)); };
    report();
    progress_.SetInterval(kProgressEvery);
    progress_.SetOnTimer(report);
    progress_.SetEnabled(true);
  }

  void Ended(const WideString& resultText) {
    progress_.SetEnabled(false);
    lines_.Forget(name_);
    if (multiCom_) multiCom_->SendEnd(name_, Utf8(resultText));
  }

 private:
  static constexpr auto kConnectWait = std::chrono::milliseconds(2000);
  static constexpr platform::win::Cardinal kProgressEvery = 1000;

  const AnsiString name_;
  TRunnerProgress& lines_;
  platform::forms::TTimer progress_;
  std::unique_ptr<TdmMultiCom> multiCom_;
};

// Runs one queued profile once; its exit code.
int RunOnce(TFSyncMainCommon& form, const WideString& name) {
  std::unique_ptr<profile::tSyncProfileBase> profile;
  if (!form.Scheduler().CreateAndReadProfile(Utf8(name), profile)) {
    std::cerr << UnreadableProfileText(name, form.SettingsFile(), form.StoredProfileNames())
              << '\n';
    return kExitCannotStart;
  }
  TProfileRunRequest request;
  request.Scheduled = form.Params.ScheduledRunner();
  request.InThisProcess = form.Params.InThisProcess;
  profile::TimerLog(" Running " + Utf8(name));
  TRunnerReports reports(platform::forms::TheMainLoop(), form, Utf8(name));
  // A terminal shows the run's progress on one line; a runner's output is its scheduler's.
  std::optional<TConsoleProgress> progressLine;
  auto* engineProfile = dynamic_cast<tProfile*>(profile.get());
  if (engineProfile && !form.Params.PFlag && win::StandardOutputIsTerminal()) {
    progressLine.emplace(std::cout, win::StandardOutputColumns(),
                         platform::forms::TheMainLoop().GetClock());
    engineProfile->ConsoleLine = &*progressLine;
  }
  const TProfileRunOutcome outcome = ProfileRunDriver().Run(*profile, request);
  if (progressLine) progressLine->Finish();
  profile::TimerLog(" Completed " + Utf8(name));
  reports.Ended(outcome.ResultText);
  // A runner's scheduler tells the result itself.
  if (!form.Params.PFlag) std::cout << Utf8(name) << ": " << Utf8(outcome.ResultText) << '\n';
  if (!outcome.Started) return kExitCannotStart;
  return outcome.Succeeded ? kExitSuccess : kExitRunFailed;
}

// Runs the queued profiles in order until an end signal comes; a signal decides the exit code.
int RunQueuedProfiles(TFSyncMainCommon& form, const TEndSignal& endSignal) {
  int worst = kExitSuccess;
  for (const auto& name : form.Params.RunQueue) {
    if (endSignal.Signal() != 0) break;
    worst = std::max(worst, RunOnce(form, name));
  }
  return endSignal.Signal() != 0 ? kExitEndedBySignal + endSignal.Signal() : worst;
}

// A test aid: PENDRELSYNC_IDLE_START_SECONDS (a variable, or NAME=value on the command line)
// puts the idle start that many seconds after the start, so that a test need not wait.
std::optional<int> IdleStartSecondsAsked() {
  const AnsiString text = base::GetParamOrEnv("PENDRELSYNC_IDLE_START_SECONDS");
  int seconds = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || seconds < 0)
    return std::nullopt;
  return seconds;
}

// The idle start: "SchedulerIdleStartup" minutes after the start, else 10 s.
TDateTime IdleStartTime(TDateTime start) {
  if (const auto seconds = IdleStartSecondsAsked()) return start + *seconds * kOneSecond;
  const AnsiString minutes = base::ReadSetting("SchedulerIdleStartup", "Main", false);
  const int value = minutes.empty() ? 0 : std::atoi(minutes.c_str());
  return start + (value > 0 ? value * 60 * kOneSecond : 10 * kOneSecond);
}

// What the e-mail notification asks of the program: its clock, the schedule, the stored
// profiles for the daily summary, and a place for warnings (no window shows them here).
email::TEmailHost EmailHostOf(TFSyncMainCommon& form, platform::forms::MainLoop& loop) {
  email::TEmailHost host;
  host.Now = [&loop] { return loop.GetClock().Now(); };
  host.SchedulerRunning = [&form] { return form.Scheduler().SchedulerActive; };
  host.Schedule = [&form] {
    std::vector<std::pair<TDateTime, WideString>> schedule;
    for (const tSchedProfileRec& element : form.Scheduler().Schedule)
      schedule.emplace_back(element.NextRun, win::Utf8ToWide(element.Name));
    return schedule;
  };
  host.SummaryJobs = [&form] {
    std::vector<email::TSummaryJob> jobs;
    form.EnumerateProfiles(
        nullptr, false,
        [&jobs](const WideString& name, const AnsiString& value, platform::forms::TObject*) {
          jobs.push_back({name, profile::LastRunFromOptionString(value),
                          profile::IsScheduledInOptionString(value),
                          profile::StoredReports(value, name)});
        });
    return jobs;
  };
  if (const windows::TForm1* branding = windows::AppliedBranding())
    host.Branding = branding->MoreEmailText();
  host.Notice = [](const std::string& text) {
    std::cerr << "pendrelsync: e-mail: " << text << '\n';
  };
  return host;
}

// Opens the pipes to the foreground program and to other schedulers; false, having said why,
// when the scheduler cannot have them.
bool OpenPipes(TFSyncMainCommon& form) {
  std::string problem;
  const std::string runFolder = platform::ipc::RunFolder(base::RunningAsService, problem);
  if (runFolder.empty()) {
    std::cerr << "pendrelsync: the scheduler cannot open its pipes: " << problem << '\n';
    return false;
  }
  if (form.OpenSchedulerPipes(runFolder)) return true;
  profile::TimerLog("Error Opening Main Pipe - EXITING");
  if (!base::RunningAsService) {
    std::cerr << "pendrelsync: other schedulers own both pipes in " << runFolder << '\n';
    return false;
  }
  constexpr char kPipeTaken[] =
      "Service cannot start, another scheduler process seems to own the pipe";
  std::cerr << "pendrelsync: " << kPipeTaken << '\n';
  if (email::TFSyncEmail* mail = email::FSyncEmail()) mail->SendServiceProblemMail(kPipeTaken);
  return false;
}

// A scheduler that an automatic restart started less than 20 s ago: it makes the missed runs
// at once and first waits, at most those 20 s, until its predecessor has let go of the pipes.
bool FollowsAutoRestart(TFSyncMainCommon& form, TDateTime now) {
  const AnsiString text = base::ReadSetting("LastAutoRestart", "Main", false);
  const double restartedAt = text.empty() ? 0 : std::strtod(text.c_str(), nullptr);
  if (restartedAt <= 0 || now - restartedAt >= kAutoRestartSeconds * kOneSecond) return false;
  std::string problem;
  const std::string runFolder = platform::ipc::RunFolder(base::RunningAsService, problem);
  const std::string mainLock = runFolder + "/" + kMainPipeName + ".lock";
  for (int step = 0; step < kAutoRestartSeconds * 10 && !runFolder.empty(); ++step) {
    if (platform::ipc::InstanceLock::TryTake(mainLock).Held()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  form.ProcessingAutoRestart = true;
  form.Scheduler().AutoRestartStart = true;
  return true;
}

// Before the pipes: a user's scheduler lets a service that is starting have the main pipe
// first; the service tells the users' schedulers at once that it is alive.
void MeetTheOtherSchedulers(TFSyncMainCommon& form) {
  if (base::RunningAsService) {
    form.Liveness().StartHeartbeat();
    return;
  }
  WaitForServiceRunning([] { return platform::service::QueryServiceState(kServiceUnitName); },
                        [](std::chrono::milliseconds time) { std::this_thread::sleep_for(time); });
}

// The scheduler's page; its address goes into the run folder, never to the output, which
// may reach a log that others read.
std::unique_ptr<TSchedulerPage> OpenSchedulerPage(TFSyncMainCommon& form,
                                                  platform::forms::MainLoop& loop) {
  std::string problem;
  const std::string runFolder = platform::ipc::RunFolder(base::RunningAsService, problem);
  auto page = TSchedulerPage::Open(form, loop, runFolder);
  if (page)
    std::cout << base::kProgramName << ": the scheduler's page is served; its address is in "
              << runFolder << "/" << kPageAddressFile << " (pendrelsync --control status)"
              << std::endl;
  return page;
}

void AnnounceScheduler(TFSyncMainCommon& form, bool schedules) {
  if (schedules) {
    std::cout << base::kProgramName << ' ' << base::kProgramVersion << ": scheduler running with "
              << form.Scheduler().Schedule.size() << " scheduled profile(s), settings in "
              << SettingsPlace(form) << std::endl;
  } else {
    std::cout << base::kProgramName << ' ' << base::kProgramVersion
              << ": another scheduler is running; This process handles Startup/Shutdown profiles "
                 "only."
              << std::endl;
  }
}

// What the command line asks of the scheduler's start.
struct TSchedulerStart {
  bool NoStart = false;    // "/NOSTART": stopped until a command of the pipe starts it
  bool LogOnRuns = false;  // "/STARTUP": the log-on profiles run first
};

int RunScheduler(TFSyncMainCommon& form, platform::forms::MainLoop& loop, TEndSignal& endSignal,
                 const TSchedulerStart& options) {
  const TDateTime start = loop.GetClock().Now();
  if (FollowsAutoRestart(form, start)) profile::TimerLog(" Automatic restart recognised");
  MeetTheOtherSchedulers(form);
  if (!OpenPipes(form)) return kExitCannotStart;
  // The sockets are made first: the run folder may be open to root alone.
  if (base::RunningAsService) TakeServiceAccount();
  form.UpdateProfileList({}, true, start);
  // Another scheduler of this machine serves the main pipe: this one runs no profiles and
  // passes that scheduler's statuses on to its own clients.
  const bool schedules = form.ServesMainPipe();
  if (base::RunningAsService) TServiceControl::ReportReady();
  // The page that draws the scheduler window and its questions for a person.
  std::unique_ptr<TSchedulerPage> page;
  if (schedules) page = OpenSchedulerPage(form, loop);
  // "/STARTUP": the log-on profiles run first, once the idle start has come.
  bool logOnPending = options.LogOnRuns && !base::RunningAsService;
  const TDateTime idleStart = IdleStartTime(start);
  platform::forms::TTimer startUp(loop);
  startUp.SetInterval(kStartUpDelay);
  startUp.SetOnTimer([&] {
    if (logOnPending) {
      if (loop.GetClock().Now() < idleStart && !form.LogOnProfiles.empty()) return;
      logOnPending = false;
      RunLogOnProfiles(form);
    }
    startUp.SetEnabled(false);
    if (form.ServesMainPipe() && !options.NoStart) {
      form.Scheduler().StartScheduler(idleStart);
      // A daily summary whose time has passed already is not caught up.
      if (email::TFSyncEmail* mail = email::FSyncEmail())
        mail->SetLastSummaryHandled(loop.GetClock().Now());
    }
  });
  startUp.SetEnabled(true);
  // The scheduler that served the main pipe has ended and this one has taken it over.
  form.OnMainPipeTaken = [&] {
    // The runs of the scheduler that went have moved the next runs on.
    form.UpdateProfileList({}, true, loop.GetClock().Now());
    if (!page) page = OpenSchedulerPage(form, loop);
    AnnounceScheduler(form, true);
    startUp.SetEnabled(true);
  };
  // Due digests and the daily summary go out from the scheduler's one-second pass.
  platform::forms::TTimer mailPass(loop);
  mailPass.SetInterval(kMailPassInterval);
  mailPass.SetOnTimer([&] {
    if (email::TFSyncEmail* mail = email::FSyncEmail())
      mail->SendDigest(false, false, form.Scheduler().SchedulerActive, loop.GetClock().Now());
  });
  mailPass.SetEnabled(true);
  // A user's scheduler runs the log-off profiles when the session ends.
  std::optional<TSessionEnd> sessionEnd;
  if (!base::RunningAsService) {
    std::string problem;
    sessionEnd.emplace(loop, form, platform::ipc::RunFolder(false, problem));
    endSignal.HandSessionEndTo([&sessionEnd] { sessionEnd->Begin(); });
  }
  // Said once the scheduler is ready, a session's end included: whoever waits for this line
  // may end the session at once.
  AnnounceScheduler(form, schedules);
  base::TraceCheckpoint("Application.Run");
  loop.Run();
  endSignal.HandSessionEndTo(nullptr);
  form.OnMainPipeTaken = nullptr;
  base::TraceCheckpoint("Application.RunDone");
  if (base::RunningAsService) TServiceControl::ReportStopping();
  form.Scheduler().StopScheduler("", true);
  form.Liveness().StopHeartbeat();
  form.Scheduler().StopRunnerProcesses(kRunnerEndWait);
  if (email::TFSyncEmail* mail = email::FSyncEmail())
    mail->SendDigest(/*force=*/true, /*recalculate=*/false, /*summaryCheck=*/false,
                     loop.GetClock().Now());
  return form.RestartExitRequested ? kExitRestart : kExitSuccess;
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
  // The program's file is named before anything can replace it.
  OwnProgramFile();
  if (AsksForControl(arguments)) return RunControlCommand(arguments, std::cout, std::cerr);
  if (AsksForRemoteService(arguments)) return RunRemoteService(arguments, std::cout, std::cerr);
  if (AsksForTestMail(arguments)) return RunTestMail(arguments, std::cout, std::cerr);
  if (AsksForUsage(arguments)) {
    std::cout << kUsage;
    return kExitSuccess;
  }
  if (const auto unknown = FirstUnknownArgument(arguments)) {
    std::cerr << "pendrelsync: unknown switch \"" << Utf8(*unknown)
              << "\"; \"pendrelsync --help\" lists the switches.\n";
    return kExitCannotStart;
  }
  base::TraceEnabled = !win::GetEnvironmentVariable(u"PENDRELSYNCDEBUG").empty();
  transports::RegisterRemoteSides();
  transports::RegisterBuiltInTransports();
  const TServiceSettingsLocation location = ReadServiceSettingsLocation();
  const TProcessMode mode =
      DecideProcessMode(arguments, win::GetEnvironmentVariable(u"ALWAYSSHOW"));
  if (!mode.TimerMode && mode.Install)
    return InstallService(arguments, location, std::cout, std::cerr);
  if (!mode.TimerMode && mode.Uninstall) return UninstallService(std::cout, std::cerr);
  base::RunningAsService = !mode.TimerMode;
  const windows::TProgramBranding branding(std::cerr, "pendrelsync");

  platform::forms::MainLoop& loop = platform::forms::TheMainLoop();
  TFSyncMainCommon form(loop);
  TEndSignal endSignal(loop);
  std::optional<TServiceControl> serviceControl;
  if (base::RunningAsService) serviceControl.emplace(loop, form);

  SetProfileRunDriver(std::make_unique<TEngineRunDriver>(form));
  form.CommonFormCreate(arguments, base::WideGetCurrentDir(), location);
  int exitCode = kExitCannotStart;
  const bool shown = form.CommonFormShow();
  // Made also when the start fails, so that a service problem can still be mailed.
  email::SetFSyncEmail(std::make_unique<email::TFSyncEmail>(EmailHostOf(form, loop)));
  if (shown) {
    if (form.Params.RunnerMode && form.Params.ThreadRunner) {
      exitCode = RunThreadRunner(form, loop);
    } else {
      exitCode = form.Params.RunnerMode
                     ? RunQueuedProfiles(form, endSignal)
                     : RunScheduler(form, loop, endSignal,
                                    {.NoStart = ParamGiven(arguments, u"/NOSTART", false),
                                     .LogOnRuns = ParamGiven(arguments, u"/STARTUP", false)});
    }
  }
  FinalPumps(loop);
  // Reports that still wait for the digest go out before the settings go.
  email::SetFSyncEmail(nullptr);
  SetProfileRunDriver(nullptr);
  profile::CloseProgramLogs();
  base::KZUseIni.store(nullptr);
  base::KZUseIniRead.store(nullptr);
  base::TraceCheckpoint("Main Program: end.");
  return exitCode;
}

}  // namespace scheduler
