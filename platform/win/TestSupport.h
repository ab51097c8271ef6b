// Helpers for the tests of this folder: temporary trees, a fixed zone, scratch
// registry hives and a second process that runs at the same time as the test.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "platform/win/AtomicFile.h"
#include "platform/win/CommandLine.h"
#include "platform/win/FileHandles.h"
#include "platform/win/HostPath.h"
#include "platform/win/TempFolder.h"
#include "platform/win/Text.h"

namespace platform::win::testing {

// A fresh folder below the system's temporary folder (or another parent),
// removed with all it holds when the object goes; Root() is empty when it
// could not be made.
class TempTree {
 public:
  explicit TempTree(const std::filesystem::path& parent = std::filesystem::temp_directory_path()) {
    std::string pattern = (parent / "pendrel-test-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
  }
  ~TempTree() {
    std::error_code ignored;
    RestoreWriteBits(root_);
    std::filesystem::remove_all(root_, ignored);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& Root() const { return root_; }
  std::string Host(const std::string& relative) const { return root_ + "/" + relative; }
  // The Windows form of a path inside the tree.
  WideString Path(const std::string& relative = "") const {
    return WindowsPathOf(relative.empty() ? root_ : Host(relative));
  }

  void MakeFolder(const std::string& relative) const {
    std::filesystem::create_directories(Host(relative));
  }
  void WriteFile(const std::string& relative, const std::string& content = "") const {
    const int fd = ::open(Host(relative).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    [[maybe_unused]] const auto written = ::write(fd, content.data(), content.size());
    ::close(fd);
  }
  std::optional<std::string> ReadFile(const std::string& relative) const {
    const int fd = ::open(Host(relative).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string content;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) content.append(buffer, size_t(n));
    ::close(fd);
    return content;
  }
  bool Exists(const std::string& relative) const {
    struct stat info {};
    return ::lstat(Host(relative).c_str(), &info) == 0;
  }

 private:
  // Read-only folders made by a test must not stop the clean-up.
  static void RestoreWriteBits(const std::string& root) {
    std::error_code ignored;
    if (root.empty()) return;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
      }
    }
  }

  std::string root_;
};

// Sets TZ for a scope and restores the previous zone.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~ScopedTimeZone() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> saved_;
};

// A fresh folder in the private temporary folder, removed with everything in it.
class ScratchFolder : public TempTree {
 public:
  ScratchFolder() : TempTree(PrivateTempFolder()) {}
  const std::string& Path() const { return Root(); }
  std::string operator/(const std::string& name) const { return Host(name); }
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

// Runs `check` in this process while a child process holds the tree's file
// open for reading and writing without sharing; true when the child held it
// and `check` returned true.
inline bool WhileHeldByOtherProcess(const TempTree& tree, const std::string& relative,
                                    const std::function<bool()>& check) {
  const auto waitFor = [&](const std::string& marker) {
    for (int i = 0; i < 1000 && !tree.Exists(marker); ++i) ::usleep(10000);
    return tree.Exists(marker);
  };
  return RunInTwoProcesses([&](int process) {
    if (process == 1) {
      FileHandle held =
          CreateFileW(tree.Path(relative), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, 0);
      if (!held.IsValid()) return false;
      tree.WriteFile(relative + ".held");
      return waitFor(relative + ".done");
    }
    if (!waitFor(relative + ".held")) return false;
    const bool passed = check();
    tree.WriteFile(relative + ".done");
    return passed;
  });
}

}  // namespace platform::win::testing
