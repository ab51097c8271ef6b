// The processors the program runs on: "CPUAffinity" of section "Main", a mask of processors
// (bit n: processor n); 0 and 255 leave the choice to the system.
#pragma once

#include <cstdint>
#include <optional>

namespace scheduler {

// The mask to set: the setting's processors that the machine has, unless that is none or what
// the process has already.
std::optional<std::uint64_t> CpuAffinityToSet(std::uint64_t setting, std::uint64_t system,
                                              std::uint64_t current);

// Applies "CPUAffinity" to this process; a mask that cannot be set goes to the timer log.
void SetCpuAffinity();

}  // namespace scheduler
