// Environment fixtures for tests: variables, the time zone and scratch registry hives,
// each set for a scope and restored after it.
#pragma once

#include <optional>
#include <string>

#include "platform/win/Types.h"
#include "testing/TempTree.h"

namespace test_support {

using platform::win::WideString;

// Sets an environment variable for the lifetime of the object.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const std::string& name, const std::string& value);
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  WideString name_;
  WideString old_;
};

// Sets TZ for a scope and restores the previous zone.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

// Puts the user's config folder and the machine's registry folder in a scratch folder.
class ScratchRegistry {
 public:
  ScratchRegistry();
  const ScratchFolder& Folder() const { return folder_; }

 private:
  ScratchFolder folder_;
  ScopedEnvironment config_;
  ScopedEnvironment machine_;
};

// Gives a file this content, through the same locked replacement the code uses.
platform::win::DWORD StoreFile(const std::string& path, const std::string& content);

}  // namespace test_support
