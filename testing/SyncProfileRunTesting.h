// A run whose host shows nothing and whose list building and action execution are test
// doubles, and a copier pool whose copiers finish at once, for the run level's tests.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/SyncProfileRun.h"
#include "testing/SyncProfilePrepTesting.h"

namespace engine::testing {

// Stands in for a profile run and its copier pool, so that tests can drive the run level without
// windows, real lists or real copying. TestRun answers the run's host calls with fixed or settable
// values and keeps the order of its larger steps in Steps. ListedRun puts the base class's list
// building and post-passes back in place. PoolRun hands out copiers whose threads sleep on
// WakeEvent, count themselves in the run's shared PoolCounters and report each change of state
// through SignalState.
class TestRun : public tSyncProfileRun {
 public:
  using tSyncProfileRun::ConfirmUnattendedRisk;
  using tSyncProfileRun::tSyncProfileRun;

  std::vector<std::string> Steps;
  // The list building's answer; the function, when set, runs first.
  bool ListsBuilt = true;
  // Gets the run itself, so it can change the lists, the fields or ListsBuilt, which is read only
  // after it returns.
  std::function<void(TestRun&)> OnBuildLists;
  std::vector<WideString> MessageLines;
  // StartMessageList lends this list out by pointer, so lines the run adds to it can still be read
  // here after TakeMessageList has cleared the run's own pointer.
  std::vector<WideString> Failed;
  bool Watched = false;
  std::int32_t PreviewResult = 1;

  bool BuildLists(const TBuildListRequest&) override {
    Steps.push_back("BuildLists");
    if (OnBuildLists) OnBuildLists(*this);
    return ListsBuilt;
  }
  void RunPostPass(TPostPass pass) override {
    // The pass is written as its number: the enumerator with value 2 gives "PostPass 2".
    Steps.push_back("PostPass " + std::to_string(int(pass)));
  }

  void ShowCopying(const WideString&, const WideString&) override {}
  void ShowStatus(const WideString&, bool, bool, bool, bool) override {}
  void ShowMoving(const WideString&) override {}
  void ShowDeleting(bool, const WideString&, const WideString&) override {}
  void SetAskingUser(bool) override {}
  void SetBusy(bool) override {}
  void ShowByteTotals(tSyncResults*, Int64) override {}
  void ShowFileBytes(Int64, Int64) override {}
  void ShowEta(const AnsiString&) override {}
  // Unlike the empty doubles around it, this one changes the run, by setting its cancel request.
  void RequestCancel() override { CancelRequest = -1; }
  void StartFileProgress(bool, bool, Int64, Int64) override {}
  void ShowCurrentEntry(int) override {}
  void ShowSourceAndDestination(const WideString&, const WideString&) override {}
  std::vector<WideString>* StartMessageList() override { return &Failed; }
  void SetFileCounter(std::int32_t) override {}
  void ShowFileNumber(std::int32_t) override {}
  void ShowErrorCount(const AnsiString&) override {}
  void ShowLastMessage(const WideString&) override {}
  void AddMessageLine(const WideString& text, bool, Int64) override {
    MessageLines.push_back(text);
  }
  void ShowMessageList() override { Steps.push_back("ShowMessageList"); }
  void ShowLockedFilesOption(bool) override {}
  void TakeMessageList(std::vector<WideString>*& list) override { list = nullptr; }
  bool WaitForAccess(TDateTime&, tSyncResults*) override { return false; }
  void CloseStatusWindow() override {}
  void ShowResults(tSyncResults*) override {}
  void OpenStatusWindow() override {}
  void ResetPreviewActions() override {}
  void OpenPreviewWindow() override {}
  std::int32_t ShowPreview(bool, bool) override { return 0; }
  void ClosePreviewAndPruneLogs() override {}
  void CreateCopierGrid(int, int) override {}
  void SetCopierGridCell(int, int, const WideString&) override {}
  bool ObeySpeedLimitNow() override { return false; }
  bool IsWatched() override { return Watched; }
  std::int32_t GetPreviewResult() override { return PreviewResult; }
  bool AlwaysSaveDatabaseStep() override { return false; }
  bool MaySaveRunState() override { return false; }
  void ShowPreviewTree(bool, bool) override {}
};

// The run with the profile's own list building and post-passes.
class ListedRun : public TestRun {
 public:
  using TestRun::TestRun;
  // Called with each entry the run takes in hand.
  std::function<void(int)> OnEntry;
  // Names the base class outright, so TestRun's double is passed over and Steps gets no
  // "BuildLists" entry.
  bool BuildLists(const TBuildListRequest& request) override {
    return tSyncProfileRun::BuildLists(request);
  }
  void RunPostPass(TPostPass pass) override { tSyncProfileRun::RunPostPass(pass); }
  void ShowCurrentEntry(int index) override {
    if (OnEntry) OnEntry(index);
  }
};

// Raised by the copiers' worker threads while the test's thread reads them, hence the atomics.
// lastAnswer stays -1 until a first question has been answered.
struct PoolCounters {
  std::atomic<int> running{0};
  std::atomic<int> mostRunning{0};
  std::atomic<int> done{0};
  std::atomic<int> answered{0};
  std::atomic<int> lastAnswer{-1};
};

// A copier whose worker thread "copies" at once, asking an overwrite question first when
// told to, and ends when the pool stops it.
class TestCopier : public TPoolCopier {
 public:
  TestCopier(PoolCounters& counters, bool ask) : counters_(counters), ask_(ask) {
    // The state is set before the thread starts, so the worker cannot meet an unset one.
    CopierState = csReady;
    worker_ = std::thread([this] { Body(); });
  }
  ~TestCopier() override {
    // The flag goes up before the event: the worker looks at it right after waking. The join keeps
    // the members alive until the thread has left Body.
    quit_ = true;
    WakeEvent.SetEvent();
    worker_.join();
  }
  void Start() {
    // State first, then the wake-up; the other way round the worker could wake, see the old state
    // and go back to sleep.
    CopierState = csBusy;
    WakeEvent.SetEvent();
  }

 private:
  void Body() {
    for (;;) {
      WakeEvent.WaitFor();
      if (quit_) return;
      if (State() == csStopping) SignalState(csCompleted);
      if (State() != csBusy) continue;
      const int now = ++counters_.running;
      // Raises the maximum without a lock. A failed exchange reloads most: with now 3 and most 2,
      // another thread storing 4 first makes most 4, and the loop ends without lowering it.
      for (int most = counters_.mostRunning; now > most;) {
        if (counters_.mostRunning.compare_exchange_weak(most, now)) break;
      }
      if (ask_) {
        // Set before csProblem is signalled, so whoever sees the problem also finds its kind.
        QuestionKind = qkNewer;
        SignalState(csProblem);
        WakeEvent.WaitFor();
        if (quit_) return;
        // Stored before answered rises, so a test that sees the new count can read the answer.
        counters_.lastAnswer = Answer;
        ++counters_.answered;
      }
      // Counted out before csDone is signalled; otherwise a copier started in answer to it could
      // push mostRunning above the true number.
      --counters_.running;
      ++counters_.done;
      SignalState(csDone);
    }
  }

  PoolCounters& counters_;
  bool ask_;
  std::atomic<bool> quit_{false};
  std::thread worker_;
};

class PoolRun : public TestRun {
 public:
  using TestRun::TestRun;
  PoolCounters Counters;
  // Read when a copier is made, so set it before the run fills its pool.
  bool Ask = false;
  std::atomic<int> Booked{0};
  int MissedWakeUps = 0;

  std::unique_ptr<TPoolCopier> NewPoolCopier() override {
    return std::make_unique<TestCopier>(Counters, Ask);
  }
  void AfterPoolCopy(TPoolCopier& copier) override {
    ++Booked;
    // Makes the copier free for its next file.
    copier.CopierState = csReady;
  }
  // A wait of the free-copier search that runs out means a finished copier went unseen.
  bool WaitForCopierEvent(int milliseconds) override {
    const bool signalled = TestRun::WaitForCopierEvent(milliseconds);
    // The length picks out that search: a 250 ms wait that runs out is counted, a wait of another
    // length is not.
    if (!signalled && milliseconds == 250) ++MissedWakeUps;
    return signalled;
  }
};

}  // namespace engine::testing
