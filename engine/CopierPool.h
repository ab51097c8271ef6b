// A copier of the parallel pool as the run sees it: its state, which its worker thread
// changes, the question it waits on, and the events through which the two meet; and the
// pool copier that carries a file copier with its own worker thread.
#pragma once

#include <atomic>
#include <cstdint>

#include <memory>

#include "platform/win/Threads.h"
#include "platform/win/Types.h"

namespace engine {

class TCopierRun;
class TFileCopyClass;

using platform::win::AnsiString;
using platform::win::Int64;
using platform::win::WideString;

// States of a pool copier. The worker waits on its WakeEvent in Problem, Warning, Decision
// and Choice until the run has answered.
enum TCopierState : int {
  csNone = 0,
  csReady = 1,
  csBusy = 2,
  csDone = 3,
  csProblem = 4,
  csStopping = 5,
  csCompleted = 6,
  csWarning = 7,
  csDecision = 8,
  csChoice = 9,
};

class TPoolCopier {
 public:
  virtual ~TPoolCopier() = default;

  // Worker thread: stores the new state, then wakes the run. The run never misses it: it
  // resets its event before it looks at the states.
  void SignalState(int state) {
    CopierState.store(state, std::memory_order_release);
    if (RunEvent) RunEvent->SetEvent();
  }
  virtual int State() const { return CopierState.load(std::memory_order_acquire); }
  // Run thread: the answer is stored, the worker goes on.
  virtual void Resume() {
    CopierState.store(csBusy, std::memory_order_release);
    WakeEvent.SetEvent();
  }
  // Run thread, on an idle copier: its worker ends.
  virtual void Stop() {
    CopierState.store(csStopping, std::memory_order_release);
    WakeEvent.SetEvent();
  }
  // Run thread, in a question state: the question's fields are current.
  virtual void TakeQuestion() {}
  // The file copier behind this place; none for copiers that only keep the state.
  virtual TFileCopyClass* FileCopier() { return nullptr; }

  std::atomic<int> CopierState{csNone};
  platform::win::TEvent WakeEvent{false};
  // The run's event; set by the pool when it takes the copier in.
  platform::win::TEvent* RunEvent = nullptr;

  // An overwrite question (Problem).
  int QuestionKind = 0;
  WideString SourcePath;
  WideString DestPath;
  Int64 SourceSize = 0;
  Int64 DestSize = 0;
  platform::win::FILETIME SourceTime{};
  platform::win::FILETIME DestTime{};
  std::int32_t Answer = 0;
  // A yes/no question (Decision) and a choice (Choice).
  AnsiString QuestionText;
  bool QuestionDefault = false;
  int QuestionFlags = 0;
  int QuestionTimeout = 0;
  bool DecisionAnswer = false;
  int ChoiceDefault = 1;
};

// A place of the pool over a file copier in parallel mode. The file copier's worker thread
// keeps the copier's own state and question fields; the run reads them through this place
// only while the worker waits (Done or a question state), as the hand-over allows.
class TPoolFileCopier final : public TPoolCopier {
 public:
  // The copier starts with the buffer size of the run's own copier.
  explicit TPoolFileCopier(TCopierRun& run);
  ~TPoolFileCopier() override;

  int State() const override;
  void Resume() override;
  void Stop() override;
  void TakeQuestion() override;
  TFileCopyClass* FileCopier() override { return Copier.get(); }

  std::unique_ptr<TFileCopyClass> Copier;
};

}  // namespace engine
