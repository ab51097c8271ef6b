// The liveness stamps by which one scheduler of the machine sees that another (the service,
// or a user's timer-mode scheduler) is alive: the tick count, rewritten about every 30 s, in
// the settings file ("SchedulerLive" of "Main") and in the machine's registry ("ServiceLive"
// or "BackgroundSchedulerLive" of "Software\Vorelda").
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/forms/MainLoop.h"

namespace scheduler {

// A stamp younger than this (or as far ahead: another clock's reading) is a living scheduler.
inline constexpr std::uint32_t kStampLifetime = 55000;

// Whether a stamp read now tells of another living scheduler: one that was read, is not this
// process's own last stamp and lies less than kStampLifetime from now, either way round the
// 32-bit tick count.
bool StampOfOtherScheduler(std::optional<std::uint32_t> stamp, std::uint32_t own,
                           std::uint32_t now);

class TLivenessStamps {
 public:
  // `service`: the stamp of the registry is "ServiceLive", else "BackgroundSchedulerLive".
  // `settingsFileOpen` tells whether the settings live in an INI file (which then gets a stamp).
  TLivenessStamps(platform::forms::MainLoop& loop, bool service,
                  std::function<bool()> settingsFileOpen, std::function<std::uint32_t()> tickCount);

  // Writes the stamp now and again every 29.5 to 30.5 s.
  void StartHeartbeat();
  // Ends the rewrites and removes this process's stamps.
  void StopHeartbeat();

  void WriteLivenessStamp();
  // Another scheduler stamped its places within the last 55 s; each look goes to the timer log.
  bool CheckIfOtherServiceLive();
  // Removes the stamps that still hold this process's own.
  void RemoveLivenessStamp();

 private:
  const char* RegistryName() const;

  bool service_;
  std::function<bool()> settingsFileOpen_;
  std::function<std::uint32_t()> tickCount_;
  std::uint32_t own_ = 0;
  platform::forms::TTimer heartbeat_;
};

}  // namespace scheduler
