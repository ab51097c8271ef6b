// Profiles run in threads of one process: a second start of a running profile, freeing ended
// runs, a profile that cannot be read, the thread-runner that takes a profile the scheduler
// hands it and ends when idle, and two real runs at once.
#include "scheduler/RunThreads.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "base/ProgramSwitches.h"
#include "base/SettingsStore.h"
#include "email/SyncEmail.h"
#include "platform/forms/Clock.h"
#include "platform/win/HostPath.h"
#include "platform/win/Text.h"
#include "profile/ProgramLogs.h"
#include "scheduler/EngineProfile.h"
#include "scheduler/MultiCom.h"
#include "scheduler/PipeMessages.h"
#include "scheduler/SyncMainCommon.h"
#include "testing/Environment.h"

namespace scheduler {
namespace {

namespace win = platform::win;
using namespace std::chrono_literals;
using platform::forms::MainLoop;
using platform::forms::MainLoopScope;
using platform::forms::VirtualClock;

// Waits, pumping the loop, until the condition holds; false after 20 s.
bool WaitFor(MainLoop& loop, const std::function<bool()>& done) {
  // The sleep is real time because the runs are real threads. The virtual clock stays where the
  // test put it, so waiting here uses up none of the delays checked later.
  for (int step = 0; step < 2000; ++step) {
    // Messages go first, so that what the threads handed to the loop has taken effect before the
    // condition is tested.
    loop.ProcessMessages();
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// Each run waits until the test lets it end, or until it is cancelled.
class GatedDriver final : public TProfileRunDriver {
 public:
  std::unique_ptr<profile::tSyncProfileBase> CreateProfile() override {
    return std::make_unique<profile::tSyncProfileBase>();
  }
  // Blocks its run thread until the profile's name is in one of the two sets. Both ways out count
  // as started and succeeded; the text alone tells them apart, and a name that is in both sets
  // gives "Cancelled".
  TProfileRunOutcome Run(profile::tSyncProfileBase& profile, const TProfileRunRequest&) override {
    const AnsiString name = win::WideToUtf8(profile.ProfileName);
    std::unique_lock hold(lock_);
    // The sets remember names, so a Release or CancelRun that comes before this wait is not lost.
    // The wait gives up the lock while it blocks, which lets those two methods get in.
    changed_.wait(hold, [&] { return released_.contains(name) || cancelled_.contains(name); });
    return {.Started = true,
            .Succeeded = true,
            .ResultText = win::Utf8ToWide(cancelled_.contains(name) ? "Cancelled" : "Done")};
  }
  void CancelRun(profile::tSyncProfileBase& profile) override {
    std::lock_guard hold(lock_);
    cancelled_.insert(win::WideToUtf8(profile.ProfileName));
    // All runs share one condition variable, so every waiter must wake and test its own name;
    // waking a single one could pick the run of the other profile.
    changed_.notify_all();
  }
  void Release(const AnsiString& name) {
    std::lock_guard hold(lock_);
    released_.insert(name);
    changed_.notify_all();
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::set<AnsiString> released_;
  std::set<AnsiString> cancelled_;
};

class RunThreadsTest : public ::testing::Test {
 protected:
  RunThreadsTest() : loop_(clock_), scope_(loop_) {
    // The settings file must be in place before SaveToReg below, so that the two profiles land in
    // the scratch folder.
    UseSettings();
    for (const char* name : {"A", "B"}) {
      profile::tSyncProfileBase p(win::Utf8ToWide(name));
      p.LeftPath = u"C:\\left";
      p.RightPath = u"C:\\right";
      p.SaveToReg();
    }
    auto driver = std::make_unique<GatedDriver>();
    // Ownership passes to SetProfileRunDriver on the next line. The raw pointer stays usable until
    // the destructor sets the driver to null.
    driver_ = driver.get();
    SetProfileRunDriver(std::move(driver));
  }
  ~RunThreadsTest() override {
    // The TRunThreads objects are locals of the test bodies and are gone by now, so no run still
    // uses the driver.
    SetProfileRunDriver(nullptr);
    base::KZUseIni.store(nullptr);
    base::KZUseIniRead.store(nullptr);
  }

  void UseSettings() {
    const auto ini = std::make_shared<base::TKZIniFile>(Settings());
    base::KZUseIni.store(ini);
    base::KZUseIniRead.store(ini);
  }
  WideString Settings() const { return win::WindowsPathOf(scratch_.Folder().Host("settings.ini")); }

  // The ends the runs reported, by name.
  TRunThreads::TRunEnded RecordEnds() {
    // The callback captures the fixture, so it must not outlive it. The lock is needed because two
    // runs may report at the same time.
    return [this](const AnsiString& name, const WideString& result) {
      std::lock_guard hold(endsLock_);
      ends_[name] = win::WideToUtf8(result);
    };
  }
  size_t Ends() {
    std::lock_guard hold(endsLock_);
    return ends_.size();
  }

  // Declaration order matters: the loop is built on the clock and the scope on the loop, and they
  // are destroyed in reverse.
  test_support::ScratchRegistry scratch_;
  VirtualClock clock_;
  MainLoop loop_;
  MainLoopScope scope_;
  GatedDriver* driver_ = nullptr;
  std::mutex endsLock_;
  std::map<AnsiString, AnsiString> ends_;
};

TEST_F(RunThreadsTest, AnEndedRunIsFreedASecondAfterItsEndOrThreeWhileOthersAreListed) {
  TRunThreads runs(clock_, RecordEnds());
  ASSERT_TRUE(runs.StartProfileThread("A", false));
  ASSERT_TRUE(runs.StartProfileThread("B", false));
  EXPECT_FALSE(runs.StartProfileThread("A", false)) << "A runs already";
  EXPECT_TRUE(runs.IsProfileRunning("A"));

  driver_->Release("A");
  // RunningNames drops a run when it ends, while Count keeps it until FreeCompletedThreads removes
  // it. The clock moves only after the end is seen, so the delay is measured from there.
  ASSERT_TRUE(WaitFor(loop_, [&] { return runs.RunningNames().size() == 1; }));
  clock_.Advance(1500ms);
  runs.FreeCompletedThreads();
  EXPECT_EQ(runs.Count(), 2u) << "B is listed too: A stays 3 s";
  // 1500 ms was past the one-second limit but short of three; 1500 + 2000 = 3500 ms is past both,
  // so A goes although B is still listed.
  clock_.Advance(2000ms);
  runs.FreeCompletedThreads();
  EXPECT_EQ(runs.Count(), 1u);

  driver_->Release("B");
  ASSERT_TRUE(WaitFor(loop_, [&] { return runs.RunningNames().empty(); }));
  // B is now alone, so one second applies: 900 ms keeps it and 900 + 200 = 1100 ms frees it.
  clock_.Advance(900ms);
  runs.FreeCompletedThreads();
  EXPECT_EQ(runs.Count(), 1u);
  clock_.Advance(200ms);
  runs.FreeCompletedThreads();
  EXPECT_EQ(runs.Count(), 0u);
  EXPECT_EQ(ends_, (std::map<AnsiString, AnsiString>{{"A", "Done"}, {"B", "Done"}}));
}

TEST_F(RunThreadsTest, AProfileThatCannotBeReadEndsAtOnceAndTheProcessTakesNoMoreRuns) {
  TRunThreads runs(clock_, RecordEnds());
  EXPECT_FALSE(runs.StartProfileThread("Missing", false));
  // The end is reported before StartProfileThread returns, so no wait is needed here.
  EXPECT_EQ(ends_["Missing"], "Cannot read profile Missing");
  EXPECT_FALSE(runs.Accepting);
  EXPECT_FALSE(runs.IsProfileRunning("Missing"));
  clock_.Advance(1100ms);
  runs.FreeCompletedThreads();
  EXPECT_EQ(runs.Count(), 0u);
}

TEST_F(RunThreadsTest, RunsStillGoingAreCancelledWhenTheProcessEnds) {
  {
    // The inner block destroys the runs while A is still blocked. The destructor has to cancel A
    // and wait for its report, as the text is read right after the block.
    TRunThreads runs(clock_, RecordEnds());
    ASSERT_TRUE(runs.StartProfileThread("A", false));
  }
  EXPECT_EQ(ends_["A"], "Cancelled");
}

// The scheduler's side of the coordination socket and a thread-runner on one loop.
TEST_F(RunThreadsTest, AThreadRunnerTakesTheSecondProfileAndEndsAfterTenSecondsIdle) {
  const test_support::ScopedEnvironment runFolder("PENDRELSYNC_RUNDIR", scratch_.Folder() / "run");
  std::filesystem::create_directories(scratch_.Folder() / "run");
  const std::string folder = scratch_.Folder() / "run";
  TdmMultiCom server(loop_, folder);
  std::vector<TMultiComRec> endsReported;
  std::string problem;
  ASSERT_TRUE(server.StartServer(
      [&](const TMultiComRec& record) {
        // Progress records arrive here too; only those that ask for a receipt are ends.
        if (record.NeedReceipt) endsReported.push_back(record);
      },
      problem))
      << problem;
  TdmMultiCom client(loop_, folder);
  ASSERT_TRUE(client.ConnectAsClient(2000ms));
  // With two threads allowed and A taking one, there is room for B.
  TThreadRunner runner(loop_, client, {.MaxThreads = 2, .SettingsFile = Settings()});
  runner.Start({u"A"}, false);

  // Server and client share this one thread and loop, so Enquire can get its answer only if the
  // pause pumps messages.
  const auto pause = [&](std::chrono::milliseconds time) {
    std::this_thread::sleep_for(time);
    loop_.ProcessMessages();
  };
  const auto enquire = [&](const AnsiString& name, bool& alreadyRunning) {
    return server.Enquire(
        {.Profile = name, .MaxThreads = 2, .SettingsFile = win::WideToUtf8(Settings())}, pause,
        alreadyRunning);
  };
  bool alreadyRunning = false;
  ASSERT_TRUE(enquire("B", alreadyRunning));
  ASSERT_TRUE(WaitFor(loop_, [&] { return runner.Runs().IsProfileRunning("B"); }));
  EXPECT_FALSE(enquire("A", alreadyRunning));
  EXPECT_TRUE(alreadyRunning) << "A runs there already";

  driver_->Release("A");
  driver_->Release("B");
  // Both conditions matter: the reports have reached the server, and the runner has seen both runs
  // end before the clock moves.
  ASSERT_TRUE(WaitFor(
      loop_, [&] { return endsReported.size() == 2 && runner.Runs().RunningNames().empty(); }));
  for (const auto& end : endsReported) EXPECT_EQ(end.Text, "Done") << end.Profile;

  // The idle watch looks every 2.5 s: both runs are freed at 5 s (3 s after their end), the
  // process takes no new runs after 5 s idle and ends after 10 s.
  clock_.Advance(5000ms);
  EXPECT_EQ(runner.Runs().Count(), 0u);
  EXPECT_TRUE(runner.Runs().Accepting);
  // Idle time counts from the freeing at 5 s. The look at 12.5 s finds 7.5 s idle and stops new
  // runs; the one at 15 s finds exactly 10 s, which is not yet enough.
  clock_.Advance(10000ms);
  EXPECT_FALSE(runner.Runs().Accepting);
  EXPECT_FALSE(loop_.Terminated());
  // The look at 17.5 s finds 12.5 s idle and ends the loop.
  clock_.Advance(2500ms);
  EXPECT_TRUE(loop_.Terminated());
}

// Two profiles of the engine run at once in one process and each does all its work.
TEST(RunThreadsEngineTest, TwoProfilesRunAtOnceInOneProcess) {
  test_support::ScratchRegistry scratch;
  test_support::ScopedEnvironment appData("APPDATA", scratch.Folder() / "appdata");
  platform::forms::RealClock clock;
  MainLoop loop(clock);
  MainLoopScope scope(loop);
  const std::vector<AnsiString> names = {"One", "Two"};
  for (const AnsiString& name : names) {
    // Each file holds its profile's name and number, such as "One7", so files mixed up between the
    // two runs would show in the contents.
    for (int i = 0; i < 20; ++i)
      scratch.Folder().WriteFile(name + "/left/f" + std::to_string(i), name + std::to_string(i));
    scratch.Folder().MakeFolder(name + "/right");
  }
  {
    TFSyncMainCommon form(loop);
    // As a thread-runner process starts ("/T").
    form.CommonFormCreate(
        {u"/T", u"/INI=" + win::WindowsPathOf(scratch.Folder().Host("settings.ini")),
         u"/LOGPATH=" + win::WindowsPathOf(scratch.Folder().Host("logs"))},
        u"C:\\", {});
    ASSERT_TRUE(form.CommonFormShow());
    for (const AnsiString& name : names) {
      // Saved only after the form has taken its /INI switch, so the profiles go to the scratch
      // settings.
      profile::tSyncProfileBase p(win::Utf8ToWide(name));
      p.LeftPath = win::WindowsPathOf(scratch.Folder().Host(name + "/left"));
      p.RightPath = win::WindowsPathOf(scratch.Folder().Host(name + "/right"));
      p.CopyLeftToRight = true;
      p.SaveToReg();
    }
    SetProfileRunDriver(std::make_unique<TEngineRunDriver>(form));
    // Each run loads the e-mail settings again while the other may be reporting.
    email::SetFSyncEmail(std::make_unique<email::TFSyncEmail>(email::TEmailHost{}));
    std::mutex lock;
    std::map<AnsiString, AnsiString> results;
    {
      // The runs live in their own block, so their threads are gone before the driver and e-mail
      // object are removed and the results are read without the lock.
      TRunThreads runs(clock, [&](const AnsiString& name, const WideString& result) {
        std::lock_guard hold(lock);
        results[name] = win::WideToUtf8(result);
      });
      for (const AnsiString& name : names) ASSERT_TRUE(runs.StartProfileThread(name, false));
      ASSERT_TRUE(WaitFor(loop, [&] { return runs.RunningNames().empty(); }));
    }
    email::SetFSyncEmail(nullptr);
    SetProfileRunDriver(nullptr);
    for (const AnsiString& name : names) {
      EXPECT_NE(results[name].find("20 copied"), std::string::npos)
          << name << ": " << results[name];
      EXPECT_EQ(scratch.Folder().ReadFile(name + "/right/f7"), name + "7");
    }
  }
  // The "/T" start changed state of the whole process; it is put back so that later tests do not
  // run as a thread-runner.
  base::ThreadRunnerMode = false;
  profile::SetProcessRoleLabel("");
  base::KZUseIni.store(nullptr);
  base::KZUseIniRead.store(nullptr);
}

}  // namespace
}  // namespace scheduler
