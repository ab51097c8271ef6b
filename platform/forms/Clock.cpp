// Real and virtual clocks.
#include "platform/forms/Clock.h"

#include <algorithm>
#include <ctime>

#include "platform/win/DateTime.h"

namespace platform::forms {
namespace {

// Reads the system's clocks for real running and keeps a hand-moved millisecond count for the
// virtual clock. Advance asks the attached loops for their earliest due timer, moves the count
// there, gives that loop one pass and repeats until nothing is due by the target. Loops are held
// as plain pointers, so a loop must detach before it is destroyed.
constexpr double kMillisecondsPerDay = 86400000.0;

}  // namespace

Milliseconds RealClock::SteadyNow() const {
  return std::chrono::duration_cast<Milliseconds>(
      std::chrono::steady_clock::now().time_since_epoch());
}

TDateTime RealClock::Now() const {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millisecond =
      std::chrono::duration_cast<Milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  ::localtime_r(&seconds, &local);
  // A leap second reads as the last second of its minute.
  return platform::win::CombineDateTime(
      platform::win::EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday),
      platform::win::EncodeTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59),
                                int(millisecond)));
}

std::optional<Milliseconds> RealClock::RealDelayUntil(Milliseconds deadline) {
  // A deadline already past gives a wait of zero, not a negative one.
  return std::max(deadline - SteadyNow(), Milliseconds::zero());
}

TDateTime VirtualClock::Now() const {
  // TDateTime counts days, so 43200000 ms of steady time add 0.5, half a day.
  return start_ + double(steadyNow_.load()) / kMillisecondsPerDay;
}

std::optional<Milliseconds> VirtualClock::RealDelayUntil(Milliseconds deadline) {
  if (!skipIdleTime_) return std::nullopt;
  // The maximum keeps an overdue deadline from turning the clock back.
  steadyNow_ = std::max(steadyNow_.load(), deadline.count());
  return Milliseconds::zero();
}

void VirtualClock::Attach(TimerSource& loop) {
  loops_.push_back(&loop);
}

void VirtualClock::Detach(TimerSource& loop) {
  std::erase(loops_, &loop);
}

TimerSource* VirtualClock::EarliestDueBy(Milliseconds limit) const {
  TimerSource* earliest = nullptr;
  Milliseconds earliestDue = limit;
  for (TimerSource* loop : loops_) {
    const auto due = loop->NextTimerDue();
    // A timer due exactly at the limit counts; among equal due times the loop attached last wins.
    if (due && *due <= earliestDue) {
      earliest = loop;
      earliestDue = *due;
    }
  }
  return earliest;
}

void VirtualClock::Advance(Milliseconds step) {
  const Milliseconds target = SteadyNow() + step;
  while (TimerSource* loop = EarliestDueBy(target)) {
    steadyNow_ = std::max(steadyNow_.load(), loop->NextTimerDue()->count());
    // The pass must stop or re-arm the due timer, or the same loop is found again.
    loop->ProcessMessages();
  }
  steadyNow_ = target.count();
}

}  // namespace platform::forms
