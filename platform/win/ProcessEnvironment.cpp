// The process's environment over getenv and setenv.
#include "platform/win/ProcessEnvironment.h"

#include <cstdlib>
#include <mutex>

#include "platform/win/Text.h"

namespace platform::win {
namespace {

// setenv and getenv are not safe against each other; every access goes here.
std::mutex gEnvironmentLock;

}  // namespace

std::optional<WideString> EnvironmentValue(const WideString& name) {
  std::lock_guard lock(gEnvironmentLock);
  const char* value = std::getenv(WideToUtf8(name).c_str());
  if (!value) return std::nullopt;
  return Utf8ToWide(value);
}

std::string HostEnvironmentValue(const char* name) {
  std::lock_guard lock(gEnvironmentLock);
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

void SetEnvironmentValue(const WideString& name, const WideString& value) {
  std::lock_guard lock(gEnvironmentLock);
  if (value.empty()) {
    ::unsetenv(WideToUtf8(name).c_str());
  } else {
    ::setenv(WideToUtf8(name).c_str(), WideToUtf8(value).c_str(), 1);
  }
}

}  // namespace platform::win
