// The profile unit's state: engine checkpoint, position finders, start identity, random.
#include "profile/ProfileUnit.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>

#include "base/TextHelpers.h"
#include "platform/forms/Clock.h"
#include "platform/win/ProcessInfo.h"

namespace profile {
namespace {

thread_local int tLastFound = 0;

// Written by every copy thread without a lock, as the engine's label always was; one
// atomic word per byte keeps a torn read harmless (a mix of two labels at worst).
struct EngineLabel {
  std::array<std::atomic<char>, kMaxCheckpointLength> bytes{};
  std::atomic<std::size_t> length{0};
};
EngineLabel gEngineLabel;

struct UnitStart {
  std::atomic<DWORD> mainThreadId{platform::win::GetCurrentThreadId()};
  std::atomic<TDateTime> startTime{platform::forms::RealClock().Now()};
};
UnitStart& Start() {
  static UnitStart start;
  return start;
}
// The unit starts with the program, on the thread that initialises it.
[[maybe_unused]] const bool gStarted = (Start(), true);

std::mutex gRandomLock;
std::mt19937& Generator() {
  static std::mt19937 generator(
      std::uint32_t(std::chrono::steady_clock::now().time_since_epoch().count() ^
                    std::chrono::system_clock::now().time_since_epoch().count()));
  return generator;
}

}  // namespace

AnsiString EngineCheckpointLabel() {
  const std::size_t length = std::min(gEngineLabel.length.load(), kMaxCheckpointLength);
  AnsiString label(length, '\0');
  for (std::size_t i = 0; i < length; ++i) label[i] = gEngineLabel.bytes[i].load();
  return label;
}

void SetEngineCheckpoint(std::string_view label) noexcept {
  label = label.substr(0, kMaxCheckpointLength);
  // Set many times a file: the bytes need no order of their own, only the length after them.
  for (std::size_t i = 0; i < label.size(); ++i) {
    gEngineLabel.bytes[i].store(label[i], std::memory_order_relaxed);
  }
  gEngineLabel.length.store(label.size(), std::memory_order_release);
}

int ProfilePosLastA(std::string_view substring, std::string_view text) {
  tLastFound = base::PosLastA(substring, text);
  return tLastFound;
}

int ProfilePosLastW(std::u16string_view substring, std::u16string_view text) {
  tLastFound = base::PosLastW(substring, text);
  return tLastFound;
}

int ProfileLastFoundPosition() {
  return tLastFound;
}

DWORD UnitMainThreadId() {
  return Start().mainThreadId;
}

TDateTime UnitStartTime() {
  return Start().startTime;
}

void SetUnitStart(DWORD mainThreadId, TDateTime startTime) {
  Start().mainThreadId = mainThreadId;
  Start().startTime = startTime;
}

int ProfileRandom(int range) {
  if (range < 1) return 0;
  std::lock_guard guard(gRandomLock);
  return std::uniform_int_distribution<int>(0, range - 1)(Generator());
}

void SetProfileRandomSeed(std::uint32_t seed) {
  std::lock_guard guard(gRandomLock);
  Generator().seed(seed);
}

}  // namespace profile
