// Environment fixtures for tests.
#include "testing/Environment.h"

#include <cstdlib>
#include <ctime>

#include "platform/win/AtomicFile.h"
#include "platform/win/CommandLine.h"
#include "platform/win/Text.h"

namespace test_support {

namespace win = platform::win;

// old_ is read with name_, which works because the class declares name_ first; the old value must
// be fetched before the body overwrites it.
ScopedEnvironment::ScopedEnvironment(const std::string& name, const std::string& value)
    : name_(win::Utf8ToWide(name)), old_(win::GetEnvironmentVariable(name_)) {
  win::SetEnvironmentVariable(name_, win::Utf8ToWide(value));
}

ScopedEnvironment::~ScopedEnvironment() {
  win::SetEnvironmentVariable(name_, old_);
}

ScopedTimeZone::ScopedTimeZone(const char* zone) {
  // The value is copied because setenv may invalidate the pointer from getenv. An unset TZ leaves
  // saved_ empty, which the destructor tells apart from a blank value.
  if (const char* old = std::getenv("TZ")) saved_ = old;
  ::setenv("TZ", zone, 1);
  ::tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  if (saved_) {
    ::setenv("TZ", saved_->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

// folder_ is declared first, so it exists before the variables point into it and goes away only
// after both are restored.
ScratchRegistry::ScratchRegistry()
    : config_("XDG_CONFIG_HOME", folder_ / "config"),
      machine_("PENDRELSYNC_MACHINE_REGISTRY", folder_ / "machine") {}

win::DWORD StoreFile(const std::string& path, const std::string& content) {
  return win::RewriteLocked(path, [&](std::optional<std::string>& current) -> win::DWORD {
    current = content;
    return win::ERROR_SUCCESS;
  });
}

}  // namespace test_support
