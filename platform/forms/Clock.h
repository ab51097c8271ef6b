// The clock the main loop and its timers read: real time, or a virtual clock for tests.
#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <vector>

#include "platform/win/Types.h"

namespace platform::forms {

using Milliseconds = std::chrono::milliseconds;
using platform::win::TDateTime;

// Something that holds timers due at steady times: the main loop.
class TimerSource {
 public:
  // The earliest steady time at which a timer is due, if any timer runs.
  virtual std::optional<Milliseconds> NextTimerDue() const = 0;
  // Runs what is due now: one pass of the loop.
  virtual bool ProcessMessages() = 0;

 protected:
  ~TimerSource() = default;
};

class Clock {
 public:
  virtual ~Clock() = default;

  // A steady count of milliseconds from an arbitrary start; it never jumps.
  virtual Milliseconds SteadyNow() const = 0;
  // The local wall time.
  virtual TDateTime Now() const = 0;
  // How long, in real time, a loop with nothing else to do waits for the steady time to
  // reach the deadline; nothing when only the program itself moves this clock on.
  virtual std::optional<Milliseconds> RealDelayUntil(Milliseconds deadline) = 0;

  // A loop announces itself so that a clock that is moved on can fire its timers.
  virtual void Attach(TimerSource&) {}
  virtual void Detach(TimerSource&) {}
};

// The system's clocks: steady_clock (CLOCK_MONOTONIC) and the local time zone.
class RealClock final : public Clock {
 public:
  Milliseconds SteadyNow() const override;
  TDateTime Now() const override;
  std::optional<Milliseconds> RealDelayUntil(Milliseconds deadline) override;
};

// A clock that stands still until Advance moves it. Advance fires the due timers of the
// attached loops in the order of their due times, stepping the time to each one.
// Main thread only, apart from the readings.
class VirtualClock final : public Clock {
 public:
  // Steady time starts at 0; wall time at the given local time (default 2024-01-01 00:00).
  explicit VirtualClock(TDateTime start = 45292.0) : start_(start) {}

  Milliseconds SteadyNow() const override { return Milliseconds(steadyNow_.load()); }
  TDateTime Now() const override;
  std::optional<Milliseconds> RealDelayUntil(Milliseconds deadline) override;
  void Attach(TimerSource& loop) override;
  void Detach(TimerSource& loop) override;

  void Advance(Milliseconds step);
  // When on, a loop that would wait with nothing to do jumps to its next timer at once,
  // so that count-downs of windows run through without anyone advancing the clock.
  void SetSkipIdleTime(bool on) { skipIdleTime_ = on; }

 private:
  TimerSource* EarliestDueBy(Milliseconds limit) const;

  const TDateTime start_;
  std::atomic<Milliseconds::rep> steadyNow_{0};
  bool skipIdleTime_ = false;
  std::vector<TimerSource*> loops_;
};

}  // namespace platform::forms
