// Applying the stored processor mask.
#include "scheduler/CpuAffinity.h"

#include <cstdlib>
#include <string>

#include "base/SettingsStore.h"
#include "platform/service/ServiceHost.h"
#include "profile/ProgramLogs.h"

namespace scheduler {

// Limits the process to the stored processors, but only when that would change something.
// SetCpuAffinity gathers the setting and the two current masks; CpuAffinityToSet decides from
// those numbers alone and does not touch the process.
std::optional<std::uint64_t> CpuAffinityToSet(std::uint64_t setting, std::uint64_t system,
                                              std::uint64_t current) {
  if (setting == 0 || setting == 255) return std::nullopt;
  // Setting 12 on a machine with mask 7 gives 4; setting 8 there gives 0, and nothing is set.
  const std::uint64_t mask = setting & system;
  if (mask == 0 || mask == current) return std::nullopt;
  return mask;
}

void SetCpuAffinity() {
  const std::string text = base::ReadSetting("CPUAffinity", "Main", false);
  // Text that does not start with a number parses as 0, which leaves the processors alone.
  const std::uint64_t setting = text.empty() ? 0 : std::strtoull(text.c_str(), nullptr, 10);
  const platform::service::ProcessorMasks masks = platform::service::CurrentProcessorMasks();
  const auto mask = CpuAffinityToSet(setting, masks.system, masks.process);
  if (!mask) return;
  const std::string problem = platform::service::RestrictToProcessors(*mask);
  if (!problem.empty()) profile::TimerLog(" CPUAffinity " + text + " not set: " + problem);
}

}  // namespace scheduler
