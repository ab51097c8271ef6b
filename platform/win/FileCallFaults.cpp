// The fault table: one entry per kind of call for this thread, one for the whole process.
#include "platform/win/FileCallFaults.h"

#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <utility>

#include "platform/win/Errors.h"

namespace platform::win {
namespace {

// A countdown that stays at its end: with two successes left, the first two calls pass and the
// third and all later ones fail until the entry is replaced.
struct CallFault {
  bool armed = false;
  int successesLeft = 0;
  DWORD error = 0;

  // Counts the call; true when it is to fail.
  bool Due() {
    if (!armed) return false;
    if (successesLeft > 0) {
      --successesLeft;
      return false;
    }
    return true;
  }
};

using FaultTable = std::array<CallFault, kFileCallKinds>;

// No other thread can reach this table, so it needs no lock, and each new thread starts with
// nothing armed.
thread_local FaultTable tFaults;

// Every call looks at the flags; only a kind with something set takes the lock.
struct ProcessTable {
  // Guards faults and actions. The atomic flags can be read without it and only tell whether
  // taking it is worthwhile.
  std::mutex lock;
  FaultTable faults;
  std::array<std::function<void()>, kFileCallKinds> actions;
  std::array<std::atomic<bool>, kFileCallKinds> faultSet{};
  std::array<std::atomic<bool>, kFileCallKinds> actionSet{};
};

ProcessTable& Process() {
  static ProcessTable table;
  return table;
}

std::size_t Index(FileCall call) {
  return static_cast<std::size_t>(call);
}

void SetProcessFault(FileCall call, CallFault fault) {
  ProcessTable& process = Process();
  const std::lock_guard guard(process.lock);
  process.faults[Index(call)] = fault;
  // Written under the lock, so a thread that sees the flag and then takes the lock finds the whole
  // fault.
  process.faultSet[Index(call)] = fault.armed;
}

void RunPauseAction(FileCall call) {
  ProcessTable& process = Process();
  if (!process.actionSet[Index(call)].load(std::memory_order_acquire)) return;
  std::function<void()> action;
  {
    const std::lock_guard guard(process.lock);
    // The action is copied and run outside the lock: it may wait for long or make file calls
    // itself, which would otherwise block on this mutex. It may also have been emptied since the
    // flag was read.
    action = process.actions[Index(call)];
  }
  if (action) action();
}

// The error of the process's fault for this call, if one is due.
std::optional<DWORD> DueProcessFault(FileCall call) {
  ProcessTable& process = Process();
  if (!process.faultSet[Index(call)].load(std::memory_order_acquire)) return std::nullopt;
  const std::lock_guard guard(process.lock);
  // Threads share this countdown, and the lock makes each call use up exactly one success. A fault
  // cleared since the flag was read is simply not due.
  CallFault& fault = process.faults[Index(call)];
  if (!fault.Due()) return std::nullopt;
  return fault.error;
}

}  // namespace

void FailCallsAfter(FileCall call, int successfulCalls, DWORD error, FaultReach reach) {
  // Replaces an earlier fault of the same kind and reach, its remaining count included. With 0
  // successes the very next call fails.
  const CallFault fault{true, successfulCalls, error};
  if (reach == FaultReach::kThisThread) {
    tFaults[Index(call)] = fault;
  } else {
    SetProcessFault(call, fault);
  }
}

void ClearCallFailure(FileCall call, FaultReach reach) {
  if (reach == FaultReach::kThisThread) {
    tFaults[Index(call)] = CallFault{};
  } else {
    SetProcessFault(call, CallFault{});
  }
}

void ClearCallFailures() {
  for (int kind = 0; kind < kFileCallKinds; ++kind) {
    for (const FaultReach reach : {FaultReach::kThisThread, FaultReach::kWholeProcess})
      ClearCallFailure(FileCall(kind), reach);
  }
}

ScopedCallFault::ScopedCallFault(FileCall call, int successfulCalls, DWORD error, FaultReach reach)
    : call_(call), reach_(reach) {
  FailCallsAfter(call, successfulCalls, error, reach);
}

ScopedCallFault::~ScopedCallFault() {
  // Clears the entry instead of restoring an earlier one, so nested faults of the same kind and
  // reach end together. One for this thread must be destroyed on the thread that made it.
  ClearCallFailure(call_, reach_);
}

void BeforeEachCall(FileCall call, std::function<void()> action) {
  ProcessTable& process = Process();
  const std::lock_guard guard(process.lock);
  // The flag has to be taken before the move, which leaves the parameter's state unspecified.
  process.actionSet[Index(call)] = bool(action);
  process.actions[Index(call)] = std::move(action);
}

namespace detail {

bool FailsOnCue(FileCall call) {
  RunPauseAction(call);
  std::optional<DWORD> error;
  // The thread's own fault comes first, and when it fires the process's fault does not count the
  // call. With 1 success left here and 2 there, the first call lowers both, the second fails and
  // leaves the process's count at 1.
  if (CallFault& own = tFaults[Index(call)]; own.Due()) error = own.error;
  if (!error) error = DueProcessFault(call);
  if (!error) return false;
  SetLastError(*error);
  return true;
}

}  // namespace detail

}  // namespace platform::win
