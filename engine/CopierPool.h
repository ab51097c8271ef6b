// A copier of the parallel pool as the run sees it: its state, which its worker thread
// changes, the question it waits on, and the events through which the two meet.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/win/Threads.h"
#include "platform/win/Types.h"

namespace engine {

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
  int State() const { return CopierState.load(std::memory_order_acquire); }
  // Run thread: the answer is stored, the worker goes on.
  void Resume() {
    CopierState.store(csBusy, std::memory_order_release);
    WakeEvent.SetEvent();
  }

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

}  // namespace engine
