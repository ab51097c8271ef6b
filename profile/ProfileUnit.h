// The profile unit's own state: the copy engine's checkpoint, the position finders, the
// main thread and start time the logs print, and the random generator of the schedules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win/Types.h"

namespace profile {

using platform::win::AnsiString;
using platform::win::DWORD;
using platform::win::TDateTime;

// The longest checkpoint label kept.
inline constexpr std::size_t kMaxCheckpointLength = 255;

// The last label the copy engine recorded, from whichever thread wrote last.
AnsiString EngineCheckpointLabel();
// Records the copy engine's label (cut to 255 bytes); no tracing.
void SetEngineCheckpoint(std::string_view label) noexcept;

// As PosLastA and PosLastW: position of the substring (1-based), 0 when absent, 1 for an
// empty one; also kept as the calling thread's last found position of this unit.
int ProfilePosLastA(std::string_view substring, std::string_view text);
int ProfilePosLastW(std::u16string_view substring, std::u16string_view text);
int ProfileLastFoundPosition();

// The thread that started the unit (the main thread) and when; the timer log prints both.
DWORD UnitMainThreadId();
TDateTime UnitStartTime();
// Replaces both (tests, for lines with known values).
void SetUnitStart(DWORD mainThreadId, TDateTime startTime);

// A whole number 0 .. range-1, uniform; 0 for a range below 1. Seeded from the clock once.
int ProfileRandom(int range);
void SetProfileRandomSeed(std::uint32_t seed);

}  // namespace profile
