// Pause and continue of the service on the main loop.
#include "scheduler/ServiceControl.h"

#include "base/BasicUtils.h"
#include "base/IniSafeText.h"
#include "base/KZCheckpoints.h"
#include "base/PasswordScrambler.h"
#include "base/SettingsStore.h"
#include "email/SyncEmail.h"
#include "platform/win/Text.h"
#include "profile/ProgramLogs.h"
#include "scheduler/SyncMainCommon.h"

namespace scheduler {

namespace {
// How often a request that came during a pass looks whether the pass has ended.
constexpr platform::win::Cardinal kPassCheckInterval = 100;
}  // namespace

// The signal callbacks only post to the main loop, so Take runs there, between other events, and
// never inside the callback itself. The timer starts disabled and is switched on only while a
// request waits for a pass to end.
TServiceControl::TServiceControl(platform::forms::MainLoop& loop, TFSyncMainCommon& form)
    : form_(form),
      apply_(loop),
      signals_([this, &loop] { loop.Post([this] { Take(TRequest::Pause); }); },
               [this, &loop] { loop.Post([this] { Take(TRequest::Continue); }); }) {
  apply_.SetEnabled(false);
  apply_.SetInterval(kPassCheckInterval);
  apply_.SetOnTimer([this] { ApplyOutsidePass(); });
}

// Polls until the service runs, its state is unknown or the looks are used up. With 121 looks and
// a sleep between them, the wait is at most 120 * 500 ms = 60 s, plus the settling time.
void WaitForServiceRunning(const std::function<platform::service::ServiceState()>& query,
                           const std::function<void(std::chrono::milliseconds)>& sleep) {
  using platform::service::ServiceState;
  // A service just being started may still show as stopped, so that state ends the wait only from
  // the sixth look on, after 5 * 500 ms = 2.5 s.
  constexpr int kStoppedFromLook = 6;
  constexpr int kMostLooks = 121;
  constexpr auto kLookInterval = std::chrono::milliseconds(500);
  constexpr auto kSettleTime = std::chrono::milliseconds(2000);
  bool waited = false;
  ServiceState state = ServiceState::Unknown;
  for (int look = 1; look <= kMostLooks; ++look) {
    state = query();
    if (state == ServiceState::Unknown || state == ServiceState::Running) break;
    if (state == ServiceState::Stopped && look >= kStoppedFromLook) break;
    // No look follows the last one, so sleeping again would only delay the caller.
    if (look == kMostLooks) break;
    sleep(kLookInterval);
    waited = true;
  }
  // A service that came up during the wait gets two more seconds; one already running at the first
  // look costs no delay.
  if (waited && state == ServiceState::Running) sleep(kSettleTime);
}

std::string ServiceAccountSetting() {
  const platform::win::AnsiString stored = base::ReadSetting("ServiceAccount", "Main", false);
  // An administrator types the name into the settings file; the program stores it scrambled.
  const platform::win::AnsiString account =
      base::IsScrambledWithLength(stored) ? base::UnscrambleWithLength(stored) : stored;
  return platform::win::WideToUtf8(base::TrimBlanksWide(base::IniStringToWide(account)));
}

void TakeServiceAccount() {
  const std::string account = ServiceAccountSetting();
  // Without a configured account the process keeps the one it was started with.
  if (account.empty()) return;
  profile::TimerLog("Logging On");
  const std::string problem = platform::service::DropPrivilegesTo(account);
  if (problem.empty()) {
    profile::TimerLog("The service is logged on as " + account + ".");
    return;
  }
  // A failure is not passed to the caller; it goes to the program's log, the system log and, if
  // the mail object exists, a mail.
  const std::string text = "The service could NOT log on as " + account + " (" + problem +
                           ").\r\nTo fix this problem, please name an existing account in the "
                           "User= line of the service's unit, or in \"ServiceAccount\".";
  profile::TimerLog("Log On FAILED: " + text);
  platform::service::LogToSystem(text);
  if (email::TFSyncEmail* mail = email::FSyncEmail()) mail->SendServiceProblemMail(text);
}

void TServiceControl::ReportReady() {
  platform::service::NotifyServiceManager("READY=1");
}

void TServiceControl::ReportStopping() {
  platform::service::NotifyServiceManager("STOPPING=1");
}

void TServiceControl::Take(TRequest request) {
  base::TraceCheckpoint(request == TRequest::Pause ? "ServicePause" : "ServiceContinue");
  // Only the latest request is kept: a Pause followed by a Continue during the same pass leaves
  // just the Continue to apply.
  pending_ = request;
  ApplyOutsidePass();
}

void TServiceControl::ApplyOutsidePass() {
  TVRLDScheduler& scheduler = form_.Scheduler();
  // A call posted while a run pumps the loop would change the scheduler under its pass.
  if (scheduler.InTimer1Timer) {
    // The request stays pending, and the timer tries again every 100 ms until the pass has ended.
    apply_.SetEnabled(true);
    return;
  }
  apply_.SetEnabled(false);
  if (!pending_) return;
  const TRequest request = *pending_;
  // Cleared before acting, so that a request arriving during the scheduler call is not wiped
  // afterwards.
  pending_.reset();
  if (request == TRequest::Pause) {
    scheduler.StopScheduler("", false);
  } else if (!scheduler.TimerEnabled()) {
    scheduler.StartScheduler(0);
  }
  base::TraceCheckpoint(request == TRequest::Pause ? "ServicePause DONE" : "ServiceContinue DONE");
}

}  // namespace scheduler
