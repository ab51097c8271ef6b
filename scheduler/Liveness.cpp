// Writing, reading and removing the liveness stamps.
#include "scheduler/Liveness.h"

#include <charconv>
#include <random>
#include <string>

#include "base/AnsiRegistry.h"
#include "base/SettingsStore.h"
#include "platform/win/Registry.h"
#include "profile/ProgramLogs.h"

namespace scheduler {

namespace {

namespace win = platform::win;

constexpr const char* kMachineKey = "Software\\Vorelda";
constexpr const char* kSettingsName = "SchedulerLive";
// The rewrite interval: 29.5 s and a random part of up to a second, so that the schedulers of
// a machine do not write at the same moments.
constexpr platform::win::Cardinal kHeartbeatBase = 29500;
// The remainder runs from 0 to 999, so the interval lies between 29500 and 30499 ms. That is well
// under kStampLifetime, so a rewrite may come over 20 s late before the stamp stops counting.
constexpr platform::win::Cardinal kHeartbeatSpread = 1000;

// The machine's key: opened for reading, or made when missing for writing; false when it
// cannot be (a user may not write the machine's registry: the stamp then counts as missing).
bool OpenMachineKey(base::TAnsiRegistry& registry, bool write) {
  registry.SetRootKey(win::HKEY_LOCAL_MACHINE);
  // Looks ask for read access only, so a user who may not write the machine's key can still see
  // the stamps of others.
  registry.Access = write ? win::KEY_ALL_ACCESS : win::KEY_READ;
  try {
    return registry.OpenKey(kMachineKey, write);
  } catch (const base::ERegistryException&) {
    return false;
  }
}

std::optional<std::uint32_t> ReadRegistryStamp(const char* name) {
  base::TAnsiRegistry registry;
  if (!OpenMachineKey(registry, false) || !registry.ValueExists(name)) return std::nullopt;
  std::uint32_t value = 0;
  base::TRegDataType kind = base::rdUnknown;
  try {
    // The kind of the value is not checked, only its size: anything that does not fill exactly
    // four bytes counts as no stamp.
    if (registry.GetData(name, &value, sizeof value, kind) != int(sizeof value))
      return std::nullopt;
  } catch (const base::ERegistryException&) {
    return std::nullopt;
  }
  return value;
}

void WriteRegistryStamp(const char* name, std::uint32_t value) {
  base::TAnsiRegistry registry;
  try {
    if (OpenMachineKey(registry, true))
      registry.PutData(name, &value, sizeof value, base::rdInteger);
  } catch (const base::ERegistryException&) {
    // Not allowed here: the other schedulers look at the settings file's stamp.
  }
}

void DeleteRegistryStamp(const char* name) {
  base::TAnsiRegistry registry;
  try {
    if (OpenMachineKey(registry, true)) registry.DeleteValue(name);
  } catch (const base::ERegistryException&) {
  }
}

std::optional<std::uint32_t> ReadSettingsStamp() {
  const std::string text = base::ReadSetting(kSettingsName, "Main", false);
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be one number that fits 32 bits: "123 ", "-5" and "4294967296" all count
  // as no stamp.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string StampText(std::optional<std::uint32_t> stamp) {
  return stamp ? std::to_string(*stamp) : std::string("none");
}

}  // namespace

bool StampOfOtherScheduler(std::optional<std::uint32_t> stamp, std::uint32_t own,
                           std::uint32_t now) {
  if (!stamp || *stamp == own) return false;
  // The distance either way round the wrapping count.
  const std::uint32_t ahead = now - *stamp;
  // Unsigned subtraction wraps, so one of the two distances stays small across the wrap: with now
  // 100 and a stamp of 0xFFFFFF00, now - *stamp is 356 and the stamp is young, while the other
  // distance is huge.
  const std::uint32_t behind = *stamp - now;
  return ahead < kStampLifetime || behind < kStampLifetime;
}

TLivenessStamps::TLivenessStamps(platform::forms::MainLoop& loop, bool service,
                                 std::function<bool()> settingsFileOpen,
                                 std::function<std::uint32_t()> tickCount)
    : service_(service),
      settingsFileOpen_(std::move(settingsFileOpen)),
      tickCount_(std::move(tickCount)),
      heartbeat_(loop) {
  // Nothing is written until StartHeartbeat. The timer's callback holds this object's address, so
  // the object must not move while the timer can fire.
  heartbeat_.SetEnabled(false);
  std::random_device seed;
  heartbeat_.SetInterval(kHeartbeatBase + seed() % kHeartbeatSpread);
  heartbeat_.SetOnTimer([this] { WriteLivenessStamp(); });
}

void TLivenessStamps::StartHeartbeat() {
  WriteLivenessStamp();
  heartbeat_.SetEnabled(true);
}

void TLivenessStamps::StopHeartbeat() {
  // The timer goes off before the stamps are removed, or a later tick would write them again.
  heartbeat_.SetEnabled(false);
  RemoveLivenessStamp();
}

const char* TLivenessStamps::RegistryName() const {
  return service_ ? "ServiceLive" : "BackgroundSchedulerLive";
}

void TLivenessStamps::WriteLivenessStamp() {
  // Both places get the same number, kept in own_, by which later looks and the removal recognise
  // this process's stamps.
  own_ = tickCount_();
  if (settingsFileOpen_()) base::WriteSetting(kSettingsName, std::to_string(own_), "Main");
  WriteRegistryStamp(RegistryName(), own_);
}

// The settings entry and each registry name hold one stamp, which WriteLivenessStamp replaces
// whoever wrote it. After a write, another scheduler sharing that place shows there only once it
// has rewritten its own.
bool TLivenessStamps::CheckIfOtherServiceLive() {
  const std::uint32_t now = tickCount_();
  struct Place {
    int number;
    std::optional<std::uint32_t> stamp;
  };
  const auto look = [&](const Place& place) {
    const bool alive = StampOfOtherScheduler(place.stamp, own_, now);
    profile::TimerLog("CheckIfOtherServiceLive " + std::to_string(place.number) + ": " +
                      (alive ? "J" : "N") + " w=" + StampText(place.stamp) +
                      ", t=" + std::to_string(now) + ", ourlast=" + std::to_string(own_));
    return alive;
  };
  // The looks end at the first living stamp, so the log has no lines for the places after it.
  if (settingsFileOpen_() && look({1, ReadSettingsStamp()})) return true;
  return look({2, ReadRegistryStamp("ServiceLive")}) ||
         look({3, ReadRegistryStamp("BackgroundSchedulerLive")});
}

void TLivenessStamps::RemoveLivenessStamp() {
  // A missing stamp never equals own_, and one that another scheduler has since written over ours
  // differs from it and stays.
  if (settingsFileOpen_() && ReadSettingsStamp() == own_)
    base::DeleteSetting(kSettingsName, "Main");
  if (ReadRegistryStamp(RegistryName()) == own_) DeleteRegistryStamp(RegistryName());
}

}  // namespace scheduler
