// The scheduler's passes on a virtual clock: the choice and its ties, waiting codes,
// postponement, unscheduling, catch-up, pending commands and "stop until tomorrow".
#include "scheduler/SyncScheduler.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "base/SettingsStore.h"
#include "platform/forms/Clock.h"
#include "platform/service/ServiceHost.h"
#include "platform/win/DateTime.h"
#include "platform/win/HostPath.h"
#include "platform/win/Text.h"
#include "profile/GlobalOptions.h"
#include "scheduler/PipeMessages.h"
#include "testing/Environment.h"
#include "testing/TempTree.h"
#include "ui/Progress.h"

namespace scheduler {
namespace {

namespace win = platform::win;
using platform::forms::MainLoop;
using platform::forms::MainLoopScope;
using platform::forms::VirtualClock;
using std::chrono::milliseconds;

constexpr TDateTime kStart = 45444.5;  // 2024-06-01 12:00
// A TDateTime counts days and its fraction is the time of day, so times add up directly: kStart +
// 30 * kMinute is about 45444.5208, which is 12:30.
constexpr TDateTime kMinute = 1.0 / 1440;
constexpr TDateTime kSecond = 1.0 / 86400;

// Records the runs in order; each run succeeds unless told otherwise.
class RecordingDriver final : public TProfileRunDriver {
 public:
  // Both arguments are kept as references to fixture members. The fixture therefore takes the
  // driver away in its destructor, before those members go, and a test can still add names to the
  // set after the driver was built.
  RecordingDriver(std::vector<std::string>& runs, const std::set<std::string>& shuttingDown)
      : runs_(runs), shuttingDown_(shuttingDown) {}
  std::unique_ptr<profile::tSyncProfileBase> CreateProfile() override {
    return std::make_unique<profile::tSyncProfileBase>();
  }
  // Nothing is copied and the request is ignored. The name is the one the scheduler read into the
  // profile, so the list shows what really reached the driver. Runs in separate processes never
  // come through here.
  TProfileRunOutcome Run(profile::tSyncProfileBase& profile, const TProfileRunRequest&) override {
    const std::string name = win::WideToUtf8(profile.ProfileName);
    runs_.push_back(name);
    return {.Started = true,
            .Succeeded = true,
            .ResultText = u"Done",
            .ShutdownAfterwards = shuttingDown_.contains(name)};
  }

 private:
  std::vector<std::string>& runs_;
  const std::set<std::string>& shuttingDown_;
};

// Records the shutdown commands instead of shutting the machine down.
class RecordingShutdown final : public platform::service::MachineShutdown {
 public:
  std::string Request(const std::vector<std::string>& command) override {
    Commands.push_back(command);
    return {};
  }
  std::vector<std::vector<std::string>> Commands;
};

// Replaces the points where the scheduler reaches outside itself (pipes, processes, status
// windows, pauses) by recorders. The choosing and timing logic of the base class runs as it is,
// and the tests read the public fields afterwards.
class TestScheduler final : public TdmScheduler {
 public:
  // The clock must be the one the loop runs on, as the fixture passes it: start times and pauses
  // are taken from it.
  TestScheduler(MainLoop& loop, VirtualClock& clock) : TdmScheduler(loop), clock_(clock) {}
  bool Service = false;
  std::vector<std::string> Events;
  AnsiString LastStatusText;
  // The runner processes started: their arguments and the steady time of the start.
  struct Start {
    std::vector<WideString> Arguments;
    milliseconds At;
    pid_t Process;
  };
  std::vector<Start> Starts;
  std::vector<std::string> Notices;
  std::vector<std::string> Finished;
  // What the thread-runners answer an enquiry, and the enquiries made (name and maximum).
  enum class ThreadRunners { None, TakeIt, RunIt } Answer = ThreadRunners::None;
  std::vector<std::pair<std::string, int>> Enquiries;

 protected:
  // Turns Answer into the two results: TakeIt returns true, RunIt returns false with
  // alreadyRunning set, and None returns false with it cleared, which leaves the scheduler to
  // start a process.
  bool EnquireThreadRunner(const AnsiString& name, int maxThreads, bool& alreadyRunning) override {
    Enquiries.emplace_back(name, maxThreads);
    alreadyRunning = Answer == ThreadRunners::RunIt;
    return Answer == ThreadRunners::TakeIt;
  }
  // Only the stop status becomes an event, but the text of each status replaces the last one, so
  // LastStatusText holds just the newest.
  void SendStatus(TSchedulerStatus status, const AnsiString& text) override {
    if (status == tsaStopped) Events.push_back("stopped");
    LastStatusText = text;
  }
  // The schedule is left untouched, so the elements a test added survive a reload. Calls with
  // startMultiCom false leave no trace in Events.
  void ReloadProfileList(bool startMultiCom, TDateTime) override {
    if (startMultiCom) Events.push_back("reload");
  }
  void QuitProgram() override { Events.push_back("quit"); }
  bool TimerMode() const override { return !Service; }
  WideString SettingsFileName() const override { return u"C:\\settings.ini"; }
  // A runner that waits in silence until the test kills it.
  win::ProcessHandle StartOwnProgram(const std::vector<WideString>& arguments) override {
    // A real child process is needed because tests kill it and check that it was reaped. Its id is
    // noted here, before the handle passes to the caller.
    win::ProcessHandle runner = win::StartProcess(u"sleep", std::vector<WideString>{u"300"});
    Starts.push_back({arguments, clock_.SteadyNow(), runner.ProcessId()});
    return runner;
  }
  // Moves the virtual clock instead of sleeping. This is why the pause between two starts shows up
  // as a difference of their At values.
  void PassPause(milliseconds time) override { clock_.Advance(time); }
  void SendRunnerNotice(const AnsiString& name, const AnsiString& text, bool) override {
    Notices.push_back(name + ": " + text);
  }
  // The result lines the console shows.
  void ProfileRunFinished(const AnsiString& name, const TProfileRunOutcome& outcome) override {
    Finished.push_back(name + ": " + win::WideToUtf8(outcome.ResultText));
  }
  // One fixed switch lets the tests compare whole argument lists. It comes last unless "/T"
  // follows it.
  std::vector<WideString> InheritedSwitches() const override { return {u"/INI=/etc/s.ini"}; }

 private:
  VirtualClock& clock_;
};

class SchedulerTest : public ::testing::Test {
 protected:
  SchedulerTest() : timeZone_("UTC"), clock_(kStart), loop_(clock_), scope_(loop_) {
    // Both global settings pointers get the same object, backed by a file in the scratch folder,
    // so each test works on settings of its own.
    const auto ini = std::make_shared<base::TKZIniFile>(
        win::WindowsPathOf(scratch_.Folder().Host("settings.ini")));
    base::KZUseIni.store(ini);
    base::KZUseIniRead.store(ini);
    SetProfileRunDriver(std::make_unique<RecordingDriver>(runs_, shuttingDown_));
    scheduler_ = std::make_unique<TestScheduler>(loop_, clock_);
  }
  ~SchedulerTest() override {
    // The list of starts belongs to the scheduler, so the runners must be killed before it is
    // destroyed. The driver goes next, since it refers to runs_, and last the global state is
    // cleared for the following test.
    for (const auto& start : scheduler_->Starts) ::kill(start.Process, SIGKILL);
    scheduler_.reset();
    SetProfileRunDriver(nullptr);
    profile::SetSchedulerTimerState(false, false);
    base::KZUseIni.store(nullptr);
    base::KZUseIniRead.store(nullptr);
  }

  // Stores an hourly profile that last ran two hours before the start and adds its element
  // to the schedule.
  tSchedProfileRec& Add(const std::string& name, TDateTime nextRun, TDateTime nextFull = 0,
                        bool timerOn = true) {
    // The next run goes into both the stored profile and the schedule element, but nextFull only
    // into the element. With timerOn false the profile still has a next run, yet no later one can
    // be computed from it.
    profile::tSyncProfileBase p(win::Utf8ToWide(name));
    p.LeftPath = u"C:\\left";
    p.RightPath = u"C:\\right";
    p.TimerOn = timerOn;
    p.IntervalHours = 1;
    p.NextRun = nextRun;
    p.LastRun = kStart - 120 * kMinute;
    p.SaveToReg();
    tSchedProfileRec element;
    element.Name = name;
    element.NextRun = nextRun;
    element.NextFull = nextFull;
    scheduler_->Schedule.push_back(element);
    // The reference points into a vector: another Add or any removal can invalidate it, so use it
    // at once or look the element up again with Element.
    return scheduler_->Schedule.back();
  }

  std::unique_ptr<profile::tSyncProfileBase> Stored(const std::string& name) {
    std::unique_ptr<profile::tSyncProfileBase> p;
    // Reads the settings afresh, so callers see what was saved and not what the schedule holds.
    // ASSERT needs a void function, so a failed read is only recorded here and the test goes on.
    EXPECT_TRUE(scheduler_->CreateAndReadProfile(name, p));
    return p;
  }

  const tSchedProfileRec& Element(const std::string& name) {
    // A negative index would turn into a huge size_t, for which at() throws instead of reading
    // outside the vector.
    return scheduler_->Schedule.at(static_cast<size_t>(scheduler_->FindScheduleIndex(name)));
  }

  // Starts without an idle delay and lets one pass run.
  void StartAndPass() {
    // Starting does not run anything by itself. The pass comes from a timer on the loop, so the
    // clock has to move, and afterwards it stands at least one second past kStart.
    scheduler_->StartScheduler(0);
    clock_.Advance(milliseconds(1000));
  }

  test_support::ScopedTimeZone timeZone_;
  test_support::ScratchRegistry scratch_;
  // The order of these members matters: the loop is built on the clock and the scope on the loop,
  // and they are destroyed in reverse. The recorders stand before the scheduler for the same
  // reason.
  VirtualClock clock_;
  MainLoop loop_;
  MainLoopScope scope_;
  std::vector<std::string> runs_;
  std::set<std::string> shuttingDown_;
  std::unique_ptr<TestScheduler> scheduler_;
};

TEST_F(SchedulerTest, DueElementsRunInTimeOrderThenBySmallerNextFullThenByPosition) {
  // Due means 11:59 here. "early" (11:58) goes first; of the three at 11:59, C has NextFull 12:01,
  // B 12:02 and A zero, giving C, B, A although they were added as B, A, C. "later" (12:01) is not
  // due yet.
  const TDateTime due = kStart - kMinute;
  Add("later", kStart + kMinute);
  Add("B", due, kStart + 2 * kMinute);
  Add("A", due, 0);
  Add("never", 0);
  Add("waiting", kMonitoringFolders);
  Add("C", due, kStart + kMinute);
  Add("early", due - kMinute, kStart + 9 * kMinute);
  StartAndPass();
  // All due ones run in the one pass; A's zero NextFull never beats a positive one.
  EXPECT_EQ(runs_, (std::vector<std::string>{"early", "C", "B", "A"}));
  // Zero means not scheduled, and a pass must not turn it into a time.
  EXPECT_EQ(Element("never").NextRun, 0);
  for (const char* name : {"early", "C", "B", "A"}) {
    EXPECT_GT(Element(name).NextRun, kStart) << name;
    // After a run the next full run is set level with the next run, and the new time is saved as
    // well, so the element and the stored profile agree.
    EXPECT_EQ(Element(name).NextFull, Element(name).NextRun) << name;
    EXPECT_EQ(Stored(name)->NextRun, Element(name).NextRun) << name;
  }
  EXPECT_TRUE(scheduler_->TimerEnabled());
}

TEST_F(SchedulerTest, AWaitingCodeIsChosenAfterRealTimesAndNeverRunsAsATime) {
  // Added first on purpose: a choice by position would pick it, yet the real time 12:05 must win.
  Add("log-on", kWaitingForLogOn);
  Add("soon", kStart + 5 * kMinute);
  Add("monitor", kMonitoringFolders);
  scheduler_->StartScheduler(0);
  // A start gives monitored profiles their first look at once.
  EXPECT_EQ(Element("monitor").NextRun, kStart + 2 * kSecond);
  // Removes "monitor", whose first look at 12:00:02 would otherwise be chosen before "soon".
  scheduler_->Schedule.pop_back();
  clock_.Advance(milliseconds(1000));
  EXPECT_EQ(scheduler_->NextRunTime, kStart + 5 * kMinute);

  // Removes "soon", so only the waiting code is left. The earlier choice must be withdrawn too, or
  // the scheduler would keep to an element that is gone.
  scheduler_->Schedule.pop_back();
  scheduler_->NextProfileChosen = false;
  clock_.Advance(milliseconds(1000));
  EXPECT_EQ(scheduler_->LastStatusText, "Scheduler is running. Waiting For Log-On.");
  EXPECT_TRUE(runs_.empty());
}

TEST_F(SchedulerTest, WithEveryRunnerBusyADueProfileIsPostponedBy30Seconds) {
  Add("busy", kStart - kMinute);
  scheduler_->UseSeparateProcesses = true;
  scheduler_->MaxSeparateProcesses = 1;
  // Takes the only place there is. The index -1 says that this running profile has no element in
  // the schedule.
  scheduler_->AddRunningProfile("other", -1, false, kStart, kStart);
  StartAndPass();
  EXPECT_TRUE(scheduler_->Starts.empty());
  // The clock is read after the pass, which happened a little earlier, hence the tolerance of one
  // second.
  EXPECT_NEAR(Element("busy").NextRun, clock_.Now() + 30 * kSecond, kSecond);

  scheduler_->RunningProfiles.clear();
  // 31 seconds carry the clock past the postponed time, and with the place free the profile now
  // starts. It runs in a process, so the driver's list stays empty.
  clock_.Advance(milliseconds(31000));
  EXPECT_TRUE(runs_.empty());
  ASSERT_EQ(scheduler_->Starts.size(), 1u);
  EXPECT_EQ(scheduler_->Starts[0].Arguments.front(), u"/RUNX=busy");
}

// --- Runner processes ------------------------------------------------------------------------

TEST_F(SchedulerTest, ARunnerGetsTheNameExactlyAndStartsAreHalfASecondApart) {
  // The quotes must arrive unescaped inside one single argument, as the comparison of the whole
  // list shows.
  Add("my \"odd\" name", kStart - kMinute);
  Add("second", kStart - kMinute);
  scheduler_->UseSeparateProcesses = true;
  scheduler_->MaxSeparateProcesses = 3;
  StartAndPass();
  ASSERT_EQ(scheduler_->Starts.size(), 2u);
  EXPECT_EQ(scheduler_->Starts[0].Arguments,
            (std::vector<WideString>{u"/RUNX=my \"odd\" name", u"/M", u"/P", u"/INI=/etc/s.ini"}));
  EXPECT_GE(scheduler_->Starts[1].At - scheduler_->Starts[0].At, milliseconds(500));
  // An element counts as running from the start of its process; the runner here never reports
  // anything.
  EXPECT_TRUE(Element("second").Running);
  EXPECT_TRUE(runs_.empty());
}

// With threads per process, a due profile goes to a thread-runner that has room, to a new one
// ("/T"), or nowhere when one runs it; a profile that would ask for a log-on gets a runner of
// its own, as does one that would ask at all when "GlobalSettings" bit 2 says so.
TEST_F(SchedulerTest, ThreadRunnersTakeProfilesThatNeedNobodyToAnswer) {
  using Answers = TestScheduler::ThreadRunners;
  const struct {
    const char* name;
    const char* rightPath;
    Answers answer;
    std::vector<std::pair<std::string, int>> enquiries;
    const char* lastArgument;  // of the process started; none when nothing started
    bool running;
    const char* status;
  } cases[] = {
      {"handed", "C:\\right", Answers::TakeIt, {{"handed", 4}}, nullptr, true, ""},
      {"new", "C:\\right", Answers::None, {{"new", 4}}, "/T", true, ""},
      {"busy", "C:\\right", Answers::RunIt, {{"busy", 4}}, nullptr, false, "still running"},
      {"no user", "ftp://server/folder", Answers::TakeIt, {}, "/INI=/etc/s.ini", true, ""},
  };
  // The cases share one scheduler, so the leftovers of the previous one are cleared first. Starts
  // is not cleared, because the fixture's destructor needs it to kill the processes; new starts
  // are counted from startsBefore instead.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scheduler_->Schedule.clear();
    scheduler_->RunningProfiles.clear();
    const size_t startsBefore = scheduler_->Starts.size();
    scheduler_->Enquiries.clear();
    Add(c.name, kStart - kMinute);
    auto p = Stored(c.name);
    // The path is changed in the stored profile, since the schedule element does not carry it. The
    // ftp path is what makes the last case need a log-on.
    p->RightPath = win::Utf8ToWide(c.rightPath);
    p->SaveToReg();
    scheduler_->UseSeparateProcesses = true;
    scheduler_->MaxSeparateProcesses = 3;
    scheduler_->MaxThreadsPerProcess = 4;
    scheduler_->Answer = c.answer;
    // The previous case left the scheduler running with its choice made. Dropping the choice and
    // stopping lets StartAndPass begin afresh.
    scheduler_->NextProfileChosen = false;
    scheduler_->StopScheduler("", true);
    StartAndPass();
    // The maximum passed on is MaxThreadsPerProcess, 4. For the ftp profile the list must be
    // empty: the scheduler may not even ask, although the answer would have been TakeIt.
    EXPECT_EQ(scheduler_->Enquiries, c.enquiries);
    if (c.lastArgument) {
      // A last argument "/T" marks a new thread-runner; "/INI=/etc/s.ini" in that place shows that
      // the process was started without it.
      ASSERT_EQ(scheduler_->Starts.size(), startsBefore + 1);
      EXPECT_EQ(scheduler_->Starts.back().Arguments.back(), win::Utf8ToWide(c.lastArgument));
    } else {
      EXPECT_EQ(scheduler_->Starts.size(), startsBefore);
    }
    EXPECT_EQ(Element(c.name).Running, c.running);
    EXPECT_EQ(scheduler_->RunningProfiles.size(), c.running ? 1u : 0u);
    EXPECT_EQ(Element(c.name).StatusText, c.status);
    EXPECT_TRUE(scheduler_->Notices.empty()) << scheduler_->Notices.front();
  }

  // Safety warnings that also ask in unattended runs are no stored option: only a profile in
  // memory carries them.
  profile::tSyncProfileBase asks(u"asks");
  asks.SafetyPromptUnattended = true;
  bool unattended = false;
  EXPECT_TRUE(scheduler_->CanRunInService(&asks, unattended));
  // The value 4 is bit 2 alone. The same profile, allowed a moment ago, is now refused, and the
  // second argument tells that the unattended prompt is the cause.
  scheduler_->GlobalSettingsBits = 4;
  EXPECT_FALSE(scheduler_->CanRunInService(&asks, unattended));
  EXPECT_TRUE(unattended);
  // Without a profile the answer is yes, and the flag is written again: the true left by the
  // previous call must not survive.
  EXPECT_TRUE(scheduler_->CanRunInService(nullptr, unattended));
  EXPECT_FALSE(unattended);
}

// A runner process killed before its final report is declared halted (and reaped) 60 to 70 s
// after its last report; one that reported itself (no process of ours) only after 10 minutes.
TEST_F(SchedulerTest, TheWatchdogDeclaresSilentRunnersFailed) {
  Add("killed", kStart - kMinute);
  // Not scheduled, so the scheduler never starts it. Its entry among the running profiles comes
  // only from the report below, and no process belongs to it.
  Add("foreign", 0);
  scheduler_->UseSeparateProcesses = true;
  scheduler_->MaxSeparateProcesses = 3;
  TMultiComRec report;
  report.Code = mcProgress;
  report.Profile = "foreign";
  report.Text = "Copying a.txt";
  scheduler_->HandleRunnerReport(report);
  StartAndPass();
  ASSERT_EQ(scheduler_->Starts.size(), 1u);
  ASSERT_EQ(scheduler_->RunningProfiles.size(), 2u);

  const pid_t runner = scheduler_->Starts[0].Process;
  ASSERT_EQ(::kill(runner, SIGKILL), 0);
  siginfo_t ended{};
  // WNOWAIT leaves the dead child as a zombie. Waiting makes sure that it has ended, while the
  // reaping remains for the watchdog to do.
  ASSERT_EQ(::waitid(P_PID, id_t(runner), &ended, WEXITED | WNOWAIT), 0);  // dead, not reaped
  // 55 seconds stay below the limit of 60, and the next 16 make 71, beyond the 70 by which the run
  // must have been declared failed.
  clock_.Advance(milliseconds(55000));
  EXPECT_TRUE(Element("killed").Running);
  clock_.Advance(milliseconds(16000));
  EXPECT_FALSE(Element("killed").Running);
  EXPECT_EQ(Element("killed").StatusText, "FAILED");
  EXPECT_EQ(scheduler_->RunningProfiles.size(), 1u);
  EXPECT_NE(std::find(scheduler_->Notices.begin(), scheduler_->Notices.end(), "killed: FAILED"),
            scheduler_->Notices.end());
  // -1 means that there is no such child any more. An unreaped one would give its process id, and
  // one still alive would give 0.
  EXPECT_EQ(::waitpid(runner, nullptr, WNOHANG), -1) << "the killed runner was not reaped";
  // Whoever watches the console learns of it as of any run's end.
  ASSERT_EQ(scheduler_->Finished.size(), 1u);
  // rfind with position 0 looks only at the beginning, so whatever explanation follows "FAILED"
  // does not matter.
  EXPECT_EQ(scheduler_->Finished[0].rfind("killed: FAILED", 0), 0u) << scheduler_->Finished[0];

  // The foreign report came before the first pass, so about 572 seconds have gone by now: short of
  // 10 minutes, with only a note that contact is missing. The next 100 seconds make 672 and end
  // it.
  clock_.Advance(milliseconds(500000));
  EXPECT_EQ(scheduler_->RunningProfiles.size(), 1u);
  EXPECT_EQ(Element("foreign").StatusText.rfind("No contact for ", 0), 0u)
      << Element("foreign").StatusText;
  clock_.Advance(milliseconds(100000));
  EXPECT_TRUE(scheduler_->RunningProfiles.empty());
  EXPECT_EQ(Element("foreign").StatusText, "FAILED");
}

TEST_F(SchedulerTest, AFinalReportEndsTheRunAndALateReportDoesNotRestartTheWatch) {
  tSchedProfileRec& element = Add("done", 0);
  element.RepeatInterval = 2.0 / 24;
  element.NextRun = kStart + kMinute;
  // Index 0 is the only element of the schedule. The run is entered by hand, without a process.
  scheduler_->AddRunningProfile("done", 0, false, kStart, kStart);
  TMultiComRec report;
  report.Code = mcProgress;
  report.Profile = "done";
  report.Text = "2 copied";
  report.SenderStart = kStart - 5 * kMinute;
  // This flag makes a progress report the final one; the code is the same for both kinds.
  report.NeedReceipt = true;
  scheduler_->HandleRunnerReport(report);
  EXPECT_TRUE(scheduler_->RunningProfiles.empty());
  EXPECT_FALSE(Element("done").Running);
  EXPECT_EQ(Element("done").LastRun, kStart - 5 * kMinute);
  EXPECT_EQ(Element("done").StatusText, "2 copied");
  // The interval counts from the end of the run: 12:00 plus two hours is 14:00. Counting from the
  // sender's start at 11:55 would give 13:55.
  EXPECT_NEAR(Element("done").NextRun, kStart + 2.0 / 24, kSecond);

  report.NeedReceipt = false;
  report.Text = "Copying b.txt";
  clock_.Advance(milliseconds(5000));
  scheduler_->HandleRunnerReport(report);
  EXPECT_TRUE(scheduler_->RunningProfiles.empty());
  // The ended run's result stays shown: a report it sent before its end changes nothing.
  EXPECT_FALSE(Element("done").Running);
  EXPECT_EQ(Element("done").StatusText, "2 copied");
  // Now 11 seconds have passed since the end, and the same report counts as a new run. The time in
  // which late reports are ignored thus ends somewhere between 5 and 11 seconds.
  clock_.Advance(milliseconds(6000));
  scheduler_->HandleRunnerReport(report);
  EXPECT_EQ(scheduler_->RunningProfiles.size(), 1u);
}

TEST_F(SchedulerTest, ALateReportAfterTheEndOfARunNeverHeardRunningIsIgnoredToo) {
  Add("taken over", 0);
  TMultiComRec report;
  report.Code = mcProgress;
  report.Profile = "taken over";
  report.Text = "1 copied";
  report.NeedReceipt = true;
  // No running entry exists when this final report arrives, so the end must be remembered even
  // though there was nothing to remove.
  scheduler_->HandleRunnerReport(report);

  report.NeedReceipt = false;
  report.Text = "Copying big.bin";
  clock_.Advance(milliseconds(2000));
  scheduler_->HandleRunnerReport(report);
  EXPECT_TRUE(scheduler_->RunningProfiles.empty());
  EXPECT_FALSE(Element("taken over").Running);
  EXPECT_EQ(Element("taken over").StatusText, "1 copied");
}

// A pass over a real-time profile that found nothing to do can take the monitor's call for a
// run while it goes on (a log line's lock keeps the main loop going); that run stays due, and a
// call with nothing to do leaves the profile waiting.
TEST_F(SchedulerTest, ARealTimeRunAskedForDuringAPassThatFoundNothingStaysDue) {
  const struct {
    bool completeRunWanted;
    bool due;
  } cases[] = {{true, true}, {false, false}};
  for (const auto& c : cases) {
    profile::tSyncProfileBase watched(c.completeRunWanted ? u"complete" : u"idle");
    watched.LeftPath = win::WindowsPathOf(scratch_.Folder().Host("left"));
    watched.RightPath = win::WindowsPathOf(scratch_.Folder().Host("right"));
    watched.CopyLeftToRight = true;
    watched.MonitorFolders = true;
    TCheckNetworkThread& monitor = scheduler_->GetNetworkMonitor(watched);
    // What the monitor does when it tells the scheduler to run.
    if (c.completeRunWanted) monitor.RequestCompleteRun();
    // The monitor's state is set by hand, as if its call had come in during the pass. Only the
    // request for a complete run differs between the two cases.
    monitor.ResourceIsAvailable = true;
    monitor.SchedulerHasBeenNotified = true;

    tSchedProfileRec element;
    element.Name = win::WideToUtf8(watched.ProfileName);
    scheduler_->AfterRealTimePass(watched, element, /*ran=*/false);
    if (c.due) {
      EXPECT_GT(element.NextRun, scheduler_->Now()) << element.Name;
      // Still due means a real time within the next five seconds. The idle profile gets a waiting
      // code instead, which is no smaller than kWaitingForAvailability and therefore never comes
      // due as a time.
      EXPECT_LE(element.NextRun, scheduler_->Now() + 5 * kSecond) << element.Name;
    } else {
      EXPECT_GE(element.NextRun, kWaitingForAvailability) << element.Name;
    }
  }
}

TEST_F(SchedulerTest, ARunnersEndSetsTheNextRunOneIntervalLaterOnTheMinuteWhenASecondIsOff) {
  // The end of each run, in ms after 12:00:00, and the next run it gives an hourly profile.
  const struct {
    std::int64_t endMs;
    const char* nextRun;
  } cases[] = {
      {0, "2024-06-01 13:00:00"},         {1'000, "2024-06-01 13:00:00"},
      {30'250, "2024-06-01 13:00:30"},    {59'000, "2024-06-01 13:01:00"},
      {59'400, "2024-06-01 13:01:00"},    {179'000, "2024-06-01 13:03:00"},
      {3'599'000, "2024-06-01 14:00:00"}, {39'659'000, "2024-06-02 00:01:00"},
  };
  // The ends are counted from noon and ascend, so the clock is moved by the difference to the case
  // before.
  std::int64_t now = 0;
  // An end at 12:00:01 gives 13:00:01, one second off the minute, hence 13:00:00. An end at
  // 12:00:59.4 gives 13:00:59.4, hence 13:01:00. 12:00:30.250 is far from a minute and only loses
  // its milliseconds. The last case, 23:00:59, crosses midnight and becomes 00:01:00.
  for (const auto& c : cases) {
    clock_.Advance(milliseconds(c.endMs - now));
    now = c.endMs;
    const std::string name = "ends " + std::to_string(c.endMs);
    Add(name, 0).RepeatInterval = 1.0 / 24;
    const int index = scheduler_->FindScheduleIndex(name);
    scheduler_->AddRunningProfile(name, index, false, scheduler_->Now(), scheduler_->Now());
    // The entry just added is the last one.
    scheduler_->RemoveRunningProfile(scheduler_->RunningProfiles.size() - 1, index, true);
    // Comparing text down to the milliseconds shows that the time is whole seconds, without
    // tripping over the rounding of fractions of a day.
    EXPECT_EQ(
        win::WideToUtf8(win::FormatDateTime(u"yyyy-mm-dd hh:nn:ss.zzz", Element(name).NextRun)),
        std::string(c.nextRun) + ".000")
        << name;
  }
}

TEST_F(SchedulerTest, AProfileWhoseNextRunCannotBeComputedIsUnscheduled) {
  // Being due at 11:59, it runs once although its timer is off; only the computing of the
  // following run fails.
  Add("off", kStart - kMinute, 0, false);
  StartAndPass();
  EXPECT_EQ(runs_, (std::vector<std::string>{"off"}));
  EXPECT_EQ(Element("off").NextRun, 0);
  EXPECT_EQ(Element("off").NextFull, 0);
  EXPECT_FALSE(Stored("off")->TimerOn);
  EXPECT_EQ(Stored("off")->NextRun, 0);
  // More passes go by in these five seconds, and the count must stay at one.
  clock_.Advance(milliseconds(5000));
  EXPECT_EQ(runs_.size(), 1u);
}

TEST_F(SchedulerTest, AProfileDeletedWhileScheduledIsDroppedAndNotStoredAgain) {
  Add("gone", kStart - kMinute);
  // Only the stored profile goes; its element stays in the schedule and is still due.
  base::DeleteSetting("opt_gone", "Profiles");
  StartAndPass();
  EXPECT_EQ(Element("gone").NextRun, 0);
  std::unique_ptr<profile::tSyncProfileBase> p;
  // A pass that saved the new run times regardless would have created the profile again, and this
  // read would succeed.
  EXPECT_FALSE(scheduler_->CreateAndReadProfile("gone", p));
}

TEST_F(SchedulerTest, IdleStartMovesMissedRunsAfterTheReferenceOrToItAfterARestart) {
  // The reference is 12:10. "missed" (11:57) has to move there or later, while "afterwards"
  // (12:20) already lies behind it and keeps its time.
  const TDateTime reference = kStart + 10 * kMinute;
  Add("missed", kStart - 3 * kMinute);
  Add("afterwards", kStart + 20 * kMinute);
  scheduler_->StartScheduler(reference);
  EXPECT_GE(Element("missed").NextRun, reference);
  EXPECT_EQ(Element("afterwards").NextRun, kStart + 20 * kMinute);
  clock_.Advance(milliseconds(60000));
  EXPECT_TRUE(runs_.empty());  // nothing runs before the idle start

  scheduler_->StopScheduler("", true);
  // Puts the missed time back, since the first start moved it. After an automatic restart it must
  // land exactly on the reference.
  scheduler_->Schedule[0].NextRun = kStart - 3 * kMinute;
  scheduler_->AutoRestartStart = true;
  scheduler_->StartScheduler(reference);
  EXPECT_EQ(Element("missed").NextRun, reference);
  EXPECT_EQ(scheduler_->NextRunTime, reference);
}

TEST_F(SchedulerTest, PendingCommandsApplyInTheirOrderAndAStopEndsThePass) {
  Add("due", kStart - kMinute);
  scheduler_->StartScheduler(0);
  // Posted in the opposite order to the one expected: the reload comes first however the commands
  // arrive. The due profile shows that the stop wins over running it.
  scheduler_->PostCommand(msgStopTimer);
  scheduler_->PostCommand(msgUpdateProfileList);
  clock_.Advance(milliseconds(1000));
  EXPECT_EQ(scheduler_->Events, (std::vector<std::string>{"reload", "stopped", "stopped"}));
  EXPECT_TRUE(runs_.empty());
  EXPECT_FALSE(scheduler_->SchedulerActive);
  EXPECT_FALSE(scheduler_->TimerEnabled());

  scheduler_->Events.clear();
  scheduler_->StartScheduler(0);
  scheduler_->PostCommand(msgUpdateProfileList);
  scheduler_->PostCommand(msgStopAll);
  // The end of the process overrides the other two: neither a reload nor a stop is recorded, and
  // the list of commands is emptied all the same.
  scheduler_->PostCommand(msgEndTimerProcess);
  clock_.Advance(milliseconds(1000));
  EXPECT_EQ(scheduler_->Events, (std::vector<std::string>{"quit"}));
  EXPECT_TRUE(scheduler_->PendingCommands.empty());
  EXPECT_TRUE(runs_.empty());
}

TEST_F(SchedulerTest, StopUntilTomorrowRunsNothingMoreToday) {
  Add("hourly", kStart + 30 * kMinute);
  StartAndPass();
  // The present time serves as the request. The next pass acts on it and sets it back to zero, so
  // it applies once.
  scheduler_->StopUntilTomorrowAt = clock_.Now();
  clock_.Advance(milliseconds(1000));
  const TDateTime tomorrow = 45445.0;
  EXPECT_EQ(scheduler_->StartReference, tomorrow);
  EXPECT_GE(Element("hourly").NextRun, tomorrow);
  EXPECT_EQ(scheduler_->StopUntilTomorrowAt, 0);
  // An hour takes the clock past 12:30, when the profile would have run.
  clock_.Advance(milliseconds(3600 * 1000));
  EXPECT_TRUE(runs_.empty());
}

// A run that asks for the machine's shutdown ends the pass; the shutdown command carries the
// profile's name inside its message argument whatever quotes it holds, and the service ends.
TEST_F(SchedulerTest, AShutdownAfterARunIsRequestedAsOneCommandAndEndsTheService) {
  RecordingShutdown shutdown;
  const platform::service::MachineShutdownScope scope(shutdown);
  const std::string name = "Nightly \"full\" /s";
  shuttingDown_.insert(name);
  Add(name, kStart);
  // Due within the same second that StartAndPass lets go by, so only the end of the pass keeps it
  // from running.
  Add("Later", kStart + kSecond);
  scheduler_->Service = true;
  StartAndPass();
  // Reads the global flag and clears it in one step, so that the tests after this one do not find
  // the program closing.
  const bool closing = ui::ProgramClosing.exchange(false);
  EXPECT_EQ(runs_, std::vector<std::string>{name});
  ASSERT_EQ(shutdown.Commands.size(), 1u);
  EXPECT_EQ(shutdown.Commands[0],
            (std::vector<std::string>{"shutdown", "-h", "+5",
                                      "Vorelda shutdown configured after profile " + name +
                                          ". The shutdown can be canceled by typing shutdown -c "
                                          "in a terminal."}));
  EXPECT_TRUE(closing);
  EXPECT_NE(std::find(scheduler_->Events.begin(), scheduler_->Events.end(), "quit"),
            scheduler_->Events.end());
}

// --- The real-time monitor of a profile ----------------------------------------------------

namespace realtime {

using namespace std::chrono_literals;

// What a monitor told, collected from its thread.
class Notifications {
 public:
  void Add(int code) {
    const std::lock_guard guard(lock_);
    codes_.push_back(code);
    changed_.notify_all();
  }
  // Waits (bounded) until the code arrives after the ones seen so far.
  bool WaitFor(int code, std::chrono::seconds limit = 10s) {
    // Looks only at codes from seen_ on, then counts everything that has arrived as seen, on a
    // timeout too. If two codes are in before the first wait returns, a later wait for the second
    // one no longer finds it.
    std::unique_lock guard(lock_);
    const bool arrived = changed_.wait_for(guard, limit, [&] {
      return std::find(codes_.begin() + seen_, codes_.end(), code) != codes_.end();
    });
    seen_ = codes_.size();
    return arrived;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<int> codes_;
  // Guarded by lock_ like the codes, since the monitor's thread adds while the test waits.
  size_t seen_ = 0;
};

// Uses real time, threads and folders, unlike the tests above, so each wait has a limit and
// nothing can be assumed to happen at once.
class RealTimeMonitorTest : public ::testing::Test {
 protected:
  RealTimeMonitorTest() {
    tree_.MakeFolder("L");
    tree_.MakeFolder("R");
    settings_.ProfileName = u"Live";
    settings_.LeftPath = tree_.Path("L");
    settings_.RightPath = tree_.Path("R");
    settings_.WaitSeconds = 1;
    settings_.WatchLeft = true;
  }
  // A test changes settings_ before calling this. The monitor then lives in a local of the test
  // and so goes before told_, which its callback writes to.
  std::unique_ptr<TCheckNetworkThread> Start() {
    auto monitor = std::make_unique<TCheckNetworkThread>(
        settings_, clock_, [this](const WideString&, int code) { told_.Add(code); });
    monitor->Wake();
    return monitor;
  }

  test_support::TempTree tree_;
  platform::forms::RealClock clock_;
  TMonitorSettings settings_;
  Notifications told_;
};

TEST_F(RealTimeMonitorTest, ANewFileInANewNestedFolderAsksForARunWithItsChange) {
  auto monitor = Start();
  // Changing files before the monitor says that it is watching would leave open whether it could
  // have noticed them.
  ASSERT_TRUE(told_.WaitFor(mnMonitoringFolders));
  tree_.MakeFolder("L/new/deeper");
  tree_.WriteFile("L/new/deeper/file.txt", "x");
  ASSERT_TRUE(told_.WaitFor(mnShouldRun, 15s));
  EXPECT_TRUE(monitor->SchedulerHasBeenNotified);
  // Whatever arrived before the new folders were watched is among the changes.
  bool seen = false;
  // The change may arrive after the call for a run, so it is looked for during up to 50 rounds of
  // 100 ms, about five seconds.
  for (int round = 0; round < 50 && !seen; ++round) {
    for (int i = 0; i < monitor->ChangeCount() && !seen; ++i)
      seen = monitor->GetChange(i).name == u"new\\deeper\\file.txt";
    if (!seen) std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(seen);
  EXPECT_FALSE(monitor->CompleteRunRequested());
}

TEST_F(RealTimeMonitorTest, LostChangesAskForACompleteRun) {
  auto monitor = Start();
  ASSERT_TRUE(told_.WaitFor(mnMonitoringFolders));
  // The batches are handed over directly, because a real overflow or an exhausted watch limit is
  // hard to bring about in a test.
  platform::win::FolderChangeBatch overflow;
  overflow.overflowed = true;
  EXPECT_TRUE(monitor->HandleBatch(overflow));
  EXPECT_TRUE(monitor->TakeCompleteRunRequest());

  platform::win::FolderChangeBatch limit;
  limit.watchError = platform::win::ERROR_WATCH_LIMIT_REACHED;
  EXPECT_TRUE(monitor->HandleBatch(limit));
  EXPECT_TRUE(monitor->CompleteRunRequested());
}

TEST_F(RealTimeMonitorTest, AMissingSideIsWaitedForAndItsReturnStartsACompleteRun) {
  // Removed before the start, so the side is missing from the monitor's first look.
  std::filesystem::remove_all(tree_.Host("R"));
  settings_.CheckBothSides = true;
  auto monitor = Start();
  ASSERT_TRUE(told_.WaitFor(mnWaitingForAvailability));
  EXPECT_FALSE(monitor->ResourceIsAvailable);
  tree_.MakeFolder("R");
  ASSERT_TRUE(told_.WaitFor(mnShouldRun, 5s));
  EXPECT_TRUE(monitor->ResourceIsAvailable);
  EXPECT_TRUE(monitor->CompleteRunRequested());
}

// The CPU time this process has used.
std::chrono::milliseconds ProcessCpuTime() {
  rusage usage{};
  // Counts all threads of the process, so the monitor's own thread is included. User and system
  // time are added, as a loop that only makes system calls would show mainly in the latter.
  getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) {
    return std::chrono::milliseconds(t.tv_sec * 1000 + t.tv_usec / 1000);
  };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

TEST_F(RealTimeMonitorTest, ChangesWhileASideIsMissingDoNotKeepTheMonitorBusy) {
  settings_.CheckBothSides = true;
  auto monitor = Start();
  ASSERT_TRUE(told_.WaitFor(mnMonitoringFolders));
  // The right side goes away while the left one is watched and keeps changing.
  std::filesystem::remove_all(tree_.Host("R"));
  tree_.WriteFile("L/first.txt", "x");
  ASSERT_TRUE(told_.WaitFor(mnWaitingForAvailability, 15s));
  // This change falls into the wait for the right side, where an unread change could wake the
  // monitor over and over.
  tree_.WriteFile("L/second.txt", "y");

  const auto before = ProcessCpuTime();
  // A spinning thread would use nearly the whole 1500 ms; the limit of 500 ms leaves room for
  // normal polling.
  std::this_thread::sleep_for(1500ms);
  EXPECT_LT(ProcessCpuTime() - before, 500ms) << "the monitor spins while it waits";

  tree_.MakeFolder("R");
  ASSERT_TRUE(told_.WaitFor(mnShouldRun, 15s));
  EXPECT_TRUE(monitor->CompleteRunRequested());
}

}  // namespace realtime

}  // namespace
}  // namespace scheduler
