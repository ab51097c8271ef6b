// Helpers for tests: a scratch folder of their own, registry hives inside it,
// and a second process that runs at the same time as the test.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/win/AtomicFile.h"
#include "platform/win/CommandLine.h"
#include "platform/win/TempFolder.h"
#include "platform/win/Text.h"

namespace platform::win::testing {

// A fresh folder in the private temporary folder, removed with everything in it.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = PrivateTempFolder() + "/test-XXXXXX";
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets an environment variable for the lifetime of the object.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const std::string& name, const std::string& value)
      : name_(Utf8ToWide(name)), old_(GetEnvironmentVariable(name_)) {
    SetEnvironmentVariable(name_, Utf8ToWide(value));
  }
  ~ScopedEnvironment() { SetEnvironmentVariable(name_, old_); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  WideString name_;
  WideString old_;
};

// Puts the user's config folder and the machine's registry folder in a scratch folder.
class ScratchRegistry {
 public:
  ScratchRegistry()
      : config_("XDG_CONFIG_HOME", folder_ / "config"),
        machine_("PENDRELSYNC_MACHINE_REGISTRY", folder_ / "machine") {}
  const ScratchFolder& Folder() const { return folder_; }

 private:
  ScratchFolder folder_;
  ScopedEnvironment config_;
  ScopedEnvironment machine_;
};

// Gives a file this content, through the same locked replacement the code uses.
inline DWORD StoreFile(const std::string& path, const std::string& content) {
  return RewriteLocked(path, [&](std::optional<std::string>& current) -> DWORD {
    current = content;
    return ERROR_SUCCESS;
  });
}

// Runs `work` in a child process and in this one at the same moment; returns
// whether the child ended with exit code 0 (work returned true).
inline bool RunInTwoProcesses(const std::function<bool(int process)>& work) {
  int gate[2];
  if (::pipe(gate) != 0) return false;
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::close(gate[1]);
    char go = 0;
    const bool started = ::read(gate[0], &go, 1) == 1;
    ::_exit(started && work(1) ? 0 : 1);
  }
  ::close(gate[0]);
  const bool released = ::write(gate[1], "g", 1) == 1;
  ::close(gate[1]);
  const bool parentDone = released && work(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return parentDone && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace platform::win::testing
