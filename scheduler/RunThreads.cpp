// The run threads of a thread-runner process and the process's own course.
#include "scheduler/RunThreads.h"

#include <algorithm>

#include "base/ProgramSwitches.h"
#include "platform/ipc/RunFolder.h"
#include "platform/win/Exception.h"
#include "platform/win/Text.h"
#include "platform/win/Threads.h"
#include "profile/ProgramLogs.h"
#include "scan/SyncProfilePrep.h"
#include "scheduler/ExitCodes.h"
#include "scheduler/MultiCom.h"
#include "scheduler/PipeMessages.h"
#include "scheduler/ProfileRunDriver.h"
#include "scheduler/SyncMainCommon.h"

namespace scheduler {

namespace win = platform::win;

namespace {

// Keeps a list of profile runs, each on its own thread, and drives the process that hosts them. A
// start request reads the profile on the main thread, lists the run and hands it to a new thread,
// which executes it, reports its result and then marks it as ended. Timers on the main loop free
// ended runs, repeat progress to the scheduler and end the loop after a stretch with nothing
// listed. One lock guards the list and each run's profile pointer; threads are joined without it,
// because a run needs it to finish.
constexpr TDateTime kSecond = 1.0 / 86400;
// An ended run stays listed this long, longer while several share the list.
constexpr TDateTime kKeepEndedAlone = 1 * kSecond;
constexpr TDateTime kKeepEndedAmongOthers = 3 * kSecond;
constexpr TDateTime kIdleStopAccepting = 5 * kSecond;
constexpr TDateTime kIdleEnd = 10 * kSecond;
// The idle limits are tested at these ticks, and idle time counts from the first tick that finds
// the list empty. The 10 s limit is therefore noticed up to 2.5 s late.
constexpr win::Cardinal kIdleCheckMs = 2500;
// A process past these takes no further runs: a fresh one starts with fresh memory.
constexpr int kJobsBeforeRetiring = 50;
// TDateTime counts in days, so 1.0 / 24 is one hour and the 1.0 below is one day.
constexpr TDateTime kAgeBeforeRetiring = 1.0 / 24;
constexpr TDateTime kMaxAgeForNewRuns = 1.0;
constexpr auto kConnectWait = std::chrono::milliseconds(2000);
constexpr size_t kMaxRecordText = 255;

}  // namespace

// --- The run-thread list -------------------------------------------------------------------

TRunThreads::TRunThreads(platform::forms::Clock& clock, TRunEnded ended)
    : clock_(clock), ended_(std::move(ended)) {}

// Cancelling happens under the lock, so no run can give up its profile during the call. The ended
// callback still fires on the run threads while they are joined here, so whatever it uses must
// outlive this object.
TRunThreads::~TRunThreads() {
  std::vector<std::unique_ptr<TRunThread>> runs;
  {
    std::lock_guard hold(lock_);
    for (const auto& run : runs_) {
      if (run->Profile) ProfileRunDriver().CancelRun(*run->Profile);
    }
    runs.swap(runs_);
    scan::tSyncProfilePrep::RunThreadsListed = 0;
  }
  // Execute takes the lock at its start and its end; joining while holding it would deadlock. The
  // local vector keeps the runs alive until their threads are done.
  for (const auto& run : runs) {
    if (run->Thread.joinable()) run->Thread.join();
  }
}

// The caller holds the lock. Starting covers the gap between listing a run and its thread's first
// step.
bool TRunThreads::Runs(const TRunThread& run) {
  return run.Starting || (run.CompletedAt == 0 && run.Profile);
}

bool TRunThreads::IsProfileRunning(const AnsiString& name) const {
  std::lock_guard hold(lock_);
  return std::ranges::any_of(
      runs_, [&](const auto& run) { return run->ProfileName == name && Runs(*run); });
}

bool TRunThreads::StartProfileThread(const AnsiString& name, bool manual) {
  // This check and the later insertion take the lock separately. No second start of the same name
  // can slip between them because starts come from the main thread.
  if (IsProfileRunning(name)) return false;
  profile::TimerLog(" Creating dmSyncThread for " + name);
  auto run = std::make_unique<TRunThread>();
  run->ProfileName = name;
  run->Manual = manual;
  auto profile = ProfileRunDriver().CreateProfile();
  profile->ProfileName = win::Utf8ToWide(name);
  const bool read = profile->ReadFromReg();
  profile::TimerLog(" back from Thread.PrepareProfile for " + name + " Read=" + (read ? "J" : "N"));
  TRunThread& started = *run;
  if (read) {
    run->Profile = std::move(profile);
  } else {
    // A process that cannot read its profiles takes no further runs.
    Accepting = false;
    // An unreadable profile is listed as a run that has already ended: it does not count as
    // running, has no thread to join and is freed like the others.
    run->Starting = false;
    run->CompletedAt = clock_.Now();
  }
  {
    std::lock_guard hold(lock_);
    runs_.push_back(std::move(run));
    scan::tSyncProfilePrep::RunThreadsListed = int(runs_.size());
    // The thread is created under the lock, so Execute waits at its first step until the Thread
    // member is assigned. The reference stays valid when the vector grows, since the vector moves
    // pointers and not the runs.
    if (read) started.Thread = std::thread([this, &started] { Execute(started); });
  }
  if (!read) {
    profile::TimerLog(" Exception: Cannot read profile " + name);
    ended_(name, win::Utf8ToWide("Cannot read profile " + name));
  }
  return read;
}

// The run's own thread.
void TRunThreads::Execute(TRunThread& run) {
  profile::tSyncProfileBase* profile = nullptr;
  {
    std::lock_guard hold(lock_);
    run.Starting = false;
    // The plain pointer stays good without the lock, as this thread alone takes the profile out of
    // the run.
    profile = run.Profile.get();
  }
  // Runs give way to the process's own work: its pipes, its page, its coordination.
  if (!win::LowerCurrentThreadPriority()) profile::TimerLog(" Thread priority not lowered");
  profile::TimerLog(" Thread started for  " + run.ProfileName +
                    ", Manual=" + (run.Manual ? "1" : "0"));
  TProfileRunRequest request;
  request.Scheduled = !run.Manual;
  WideString result;
  try {
    result = ProfileRunDriver().Run(*profile, request).ResultText;
  } catch (const std::exception& error) {  // thread boundary: nothing may leave it
    result = u"ERROR: " + win::ExceptionMessage(error);
  }
  // The end is reported before the run is marked as ended, so until the callback returns the name
  // still counts as running and a new start of it is refused. The lock is not held, so a slow
  // callback does not block the list.
  ended_(run.ProfileName, result);
  std::unique_ptr<profile::tSyncProfileBase> ended;
  {
    std::lock_guard hold(lock_);
    // Profile and completion time change under one lock, so others see either a live run or a
    // fully ended one.
    ended = std::move(run.Profile);
    run.CompletedAt = clock_.Now();
  }
  // Freed outside the lock; whoever frees the run waits for this thread.
  ended.reset();
}

bool TRunThreads::CancelThreadProfile(const AnsiString& name) {
  std::lock_guard hold(lock_);
  for (const auto& run : runs_) {
    // An ended run of the same name may still be listed ahead of a newer one, so entries without a
    // profile are passed over.
    if (run->ProfileName != name || !run->Profile) continue;
    ProfileRunDriver().CancelRun(*run->Profile);
    return true;
  }
  return false;
}

void TRunThreads::FreeCompletedThreads() {
  const TDateTime now = clock_.Now();
  std::unique_lock hold(lock_);
  for (size_t i = 0; i < runs_.size();) {
    const TRunThread& run = *runs_[i];
    // Worked out anew for each entry, because the list shrinks during the pass. With runs that
    // ended 4 s and 2 s ago, in that order, the first goes (4 > 3), then the second is alone and
    // goes too (2 > 1). In reverse order the 2 s one stays until the next pass.
    const TDateTime keep = runs_.size() == 1 ? kKeepEndedAlone : kKeepEndedAmongOthers;
    if (run.CompletedAt == 0 || run.Profile || now - run.CompletedAt <= keep) {
      ++i;
      continue;
    }
    std::unique_ptr<TRunThread> freed = std::move(runs_[i]);
    // The index now names the next entry, so it is not advanced. It survives the unlock below
    // because entries are added and removed on the main thread, which is busy here.
    runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(i));
    scan::tSyncProfilePrep::RunThreadsListed = int(runs_.size());
    // Its thread is past its last use of the list; it is joined outside the lock.
    hold.unlock();
    if (freed->Thread.joinable()) freed->Thread.join();
    freed.reset();
    hold.lock();
  }
}

size_t TRunThreads::Count() const {
  std::lock_guard hold(lock_);
  return runs_.size();
}

std::vector<AnsiString> TRunThreads::RunningNames() const {
  std::lock_guard hold(lock_);
  std::vector<AnsiString> names;
  for (const auto& run : runs_) {
    if (Runs(*run)) names.push_back(run->ProfileName);
  }
  return names;
}

// --- The thread-runner process ------------------------------------------------------------

TThreadRunner::TThreadRunner(platform::forms::MainLoop& loop, TdmMultiCom& multiCom,
                             TOptions options)
    : loop_(loop),
      multiCom_(multiCom),
      options_(std::move(options)),
      createdAt_(loop.GetClock().Now()),
      idleTimer_(loop),
      progressTimer_(loop),
      runs_(loop.GetClock(), [&multiCom](const AnsiString& name, const WideString& result) {
        // Usually runs on the run's own thread, so SendEnd is called from outside the main loop's
        // thread.
        multiCom.SendEnd(name, win::WideToUtf8(result));
      }) {
  multiCom_.OnThreadRunnerRequest = [this](const TMultiComRec& record) { HandleRequest(record); };
  idleTimer_.SetInterval(kIdleCheckMs);
  idleTimer_.SetOnTimer([this] { CheckIdle(); });
  const auto every =
      std::chrono::duration_cast<std::chrono::milliseconds>(MultiComProgressInterval());
  progressTimer_.SetInterval(win::Cardinal(every.count()));
  progressTimer_.SetOnTimer([this] { SendProgress(); });
}

TThreadRunner::~TThreadRunner() {
  // The handler captures this object and must not be called once its members start to go.
  multiCom_.OnThreadRunnerRequest = nullptr;
}

void TThreadRunner::Start(const std::vector<WideString>& names, bool manual) {
  for (const WideString& name : names) StartRun(win::WideToUtf8(name), manual);
  idleTimer_.SetEnabled(true);
  progressTimer_.SetEnabled(true);
}

// The scheduler hears of the run at once, however short it is.
void TThreadRunner::StartRun(const AnsiString& name, bool manual) {
  if (options_.Progress) options_.Progress->Forget(name);
  // False sends no progress: a profile already running has its own reports, and for an unreadable
  // one the end has already been sent.
  if (runs_.StartProfileThread(name, manual))
    multiCom_.SendAsClient(mcProgress, name, "Running", true);
}

AnsiString TThreadRunner::ProgressLine(const AnsiString& name) const {
  return options_.Progress ? options_.Progress->Line(name) : AnsiString("Running");
}

// What each run last told goes again and again: the scheduler hears that it lives.
void TThreadRunner::SendProgress() {
  // RunningNames returns a copy, so nothing is sent while the list is locked.
  for (const AnsiString& name : runs_.RunningNames())
    multiCom_.SendAsClient(mcProgress, name, ProgressLine(name), true);
}

void TThreadRunner::CheckIdle() {
  runs_.FreeCompletedThreads();
  const TDateTime now = loop_.GetClock().Now();
  if (runs_.Count() > 0) {
    // Zero means not idle; a listed run, even an ended one, restarts the count.
    idleSince_ = 0;
    return;
  }
  if (idleSince_ == 0) idleSince_ = now;
  // The exchange returns the former value, so the message is logged once, and not at all if the
  // process had already stopped accepting.
  if (now - idleSince_ > kIdleStopAccepting && runs_.Accepting.exchange(false))
    profile::TimerLog(" Idle for five seconds, not accepting any additional threads");
  if (now - idleSince_ > kIdleEnd) loop_.Terminate();
}

void TThreadRunner::HandleRequest(const TMultiComRec& record) {
  switch (record.Code) {
    case mcEnquiry:
      AnswerEnquiry(record);
      break;
    case mcStartProfile:
      profile::TimerLog(" calling RunProfileInThread");
      try {
        StartRun(record.Profile, record.StartOption != 0);
      } catch (const std::exception& error) {  // the scheduler outlives any one start
        profile::TimerLog(" Exception: " + win::WideToUtf8(win::ExceptionMessage(error)));
      }
      profile::TimerLog(" back from RunProfileInThread");
      // Both conditions must hold: a 50th request after ten minutes retires nothing, but the first
      // request handled after the full hour does. Refused starts count as well; runs from the
      // command line do not.
      if (++jobs_ >= kJobsBeforeRetiring &&
          loop_.GetClock().Now() - createdAt_ >= kAgeBeforeRetiring) {
        runs_.Accepting = false;
        profile::TimerLog(" Job counter >= 50, not accepting any additional threads");
      }
      break;
    case mcStopProfile:
      runs_.CancelThreadProfile(record.Profile);
      break;
    default:
      break;
  }
}

void TThreadRunner::AnswerEnquiry(const TMultiComRec& record) {
  const int maximum = record.IntValue;
  profile::TimerLog(" Enquiry received by profile runner, IntValue=" + std::to_string(maximum) +
                    ", parThreads=J.");
  const bool runsHere = !record.Profile.empty() && runs_.IsProfileRunning(record.Profile);
  // A maximum of zero or less asks for a sign of life, not for a place. A named profile that does
  // not run here gets silence.
  if (maximum <= 0) {
    if (!record.Profile.empty() && !runsHere) return;
    profile::TimerLog(record.Profile.empty()
                          ? " sending generic reply"
                          : " Replying with dummy mcProgress \"Profile is Running\"");
    multiCom_.SendAsClient(mcProgress, record.Profile, "Running", true);
    return;
  }
  // Tested before the limits, so a full or retiring process still answers for a profile it is
  // running.
  if (runsHere) {
    profile::TimerLog(" Replying with \"Profile is Running\"");
    multiCom_.SendAsClient(mcThreadRunner, record.Profile, "Running", false);
    return;
  }
  // Ended runs count until they are freed: with a maximum of 1, a run that ended half a second ago
  // still takes the place.
  const size_t count = runs_.Count();
  const bool youngEnough = loop_.GetClock().Now() - createdAt_ < kMaxAgeForNewRuns;
  // Runs are taken only for the settings this process reads.
  const bool sameSettings =
      options_.SettingsFile.empty() || record.Text.empty() || record.Text == "INDIRECT" ||
      record.Text == win::WideToUtf8(options_.SettingsFile).substr(0, kMaxRecordText);
  // The reply carries no profile name, which sets it apart from the one for a profile running
  // here. Without a match in settings no reply goes out, and with no other obstacle nothing is
  // logged either.
  if (count < size_t(maximum) && sameSettings && runs_.Accepting && youngEnough) {
    profile::TimerLog(" Replying with \"available\"");
    multiCom_.SendAsClient(mcThreadRunner, "", "Running", false);
  } else if (count >= size_t(maximum)) {
    profile::TimerLog(" too many threads (" + std::to_string(count) + ", max " +
                      std::to_string(maximum) + ")");
  } else if (!runs_.Accepting) {
    profile::TimerLog(" cannot accept more threads");
  } else if (!youngEnough) {
    profile::TimerLog(" not accepting more threads (older than 1 day)");
  }
}

int RunThreadRunner(TFSyncMainCommon& form, platform::forms::MainLoop& loop) {
  std::string problem;
  const std::string runFolder =
      platform::ipc::RunFolder(form.Params.SFlag || base::RunningAsService, problem);
  if (runFolder.empty()) {
    profile::TimerLog(" The thread-runner has no run folder: " + problem);
    return kExitCannotStart;
  }
  // Declared before the runner so that it is destroyed after it: runs joined in the runner's
  // destructor still send their ends through it.
  TdmMultiCom multiCom(loop, runFolder);
  // Without the scheduler the runs go on alone; their ends are reported when it is back.
  if (!multiCom.ConnectAsClient(kConnectWait))
    profile::TimerLog(" The thread-runner cannot reach the scheduler: it runs alone");
  TThreadRunner runner(loop, multiCom,
                       {.MaxThreads = form.Globals.MaxThreadsPerProcess,
                        .SettingsFile = form.SettingsFile(),
                        .Progress = &form.RunnerProgress});
  runner.Start(form.Params.RunQueue, form.Params.InThisProcess);
  loop.Run();
  // Says that the process ran its course; how the single runs ended travels in their end messages.
  return kExitSuccess;
}

}  // namespace scheduler
