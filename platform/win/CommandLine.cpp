// Command line and environment of the process.
#include "platform/win/CommandLine.h"

#include <mutex>

#include "platform/win/Environment.h"
#include "platform/win/ProcessEnvironment.h"
#include "platform/win/Text.h"

namespace platform::win {
namespace {

// Guards gArguments; readers copy what they need while holding it.
std::mutex gCommandLineLock;
std::vector<WideString> gArguments;

}  // namespace

// Converts before the lock is taken, then hands the finished list to the overload, which swaps it
// in under the lock.
void SetCommandLine(int argc, const char* const* argv) {
  std::vector<WideString> arguments;
  for (int i = 0; i < argc; ++i) arguments.push_back(HostTextToWide(argv[i]));
  SetCommandLine(std::move(arguments));
}

void SetCommandLine(std::vector<WideString> arguments) {
  std::lock_guard lock(gCommandLineLock);
  gArguments = std::move(arguments);
}

// The list includes the program name, so three entries give 2; an empty list gives 0 rather than
// -1.
int ParamCount() {
  std::lock_guard lock(gCommandLineLock);
  return gArguments.empty() ? 0 : int(gArguments.size()) - 1;
}

WideString ParamStr(int index) {
  std::lock_guard lock(gCommandLineLock);
  if (index < 0 || size_t(index) >= gArguments.size()) return {};
  return gArguments[size_t(index)];
}

// A value found in the environment wins, even an empty one; only a missing one is derived.
WideString GetEnvironmentVariable(const WideString& name) {
  if (auto value = EnvironmentValue(name)) return *value;
  // The Windows names the system reads stand for Linux facts when nobody set them.
  return DerivedEnvironmentVariable(name);
}

void SetEnvironmentVariable(const WideString& name, const WideString& value) {
  SetEnvironmentValue(name, value);
}

}  // namespace platform::win
