// The service manager's notifications through libsystemd, syslog, the control signals, the
// drop to the service account, processor affinity, the program's path and the tick count.
#include "platform/service/ServiceHost.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

namespace platform::service {

namespace {

using NotifyFunction = int (*)(int unsetEnvironment, const char* state);

// libsystemd's sd_notify, bound on first use; null when the library is missing.
NotifyFunction SystemdNotify() {
  static const NotifyFunction notify = []() -> NotifyFunction {
    void* library = ::dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
    return library ? reinterpret_cast<NotifyFunction>(::dlsym(library, "sd_notify")) : nullptr;
  }();
  return notify;
}

std::string ErrorText(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

// The account's user record; empty `problem` when found.
bool LookUpAccount(const std::string& account, passwd& entry, std::vector<char>& buffer,
                   std::string& problem) {
  passwd* found = nullptr;
  const int error = ::getpwnam_r(account.c_str(), &entry, buffer.data(), buffer.size(), &found);
  if (found) return true;
  problem = error != 0 ? ErrorText("cannot look up the user \"" + account + "\"", error)
                       : "there is no user \"" + account + "\"";
  return false;
}

// Runs a command found on PATH, started as an argument vector (no shell), to its end; its
// standard output, or nothing with `problem` saying why it could not start or failed.
std::optional<std::string> OutputOf(const std::vector<std::string>& command, std::string& problem) {
  int ends[2];
  if (command.empty() || ::pipe2(ends, O_CLOEXEC) != 0) {
    problem = command.empty() ? "no command" : ErrorText("cannot make a pipe", errno);
    return std::nullopt;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> arguments;
  for (const std::string& argument : command)
    arguments.push_back(const_cast<char*>(argument.c_str()));
  arguments.push_back(nullptr);
  pid_t child = 0;
  const int error =
      ::posix_spawnp(&child, arguments[0], &actions, nullptr, arguments.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ends[1]);
  std::string output;
  char buffer[512];
  for (ssize_t got; error == 0 && (got = ::read(ends[0], buffer, sizeof buffer)) != 0;) {
    if (got > 0)
      output.append(buffer, size_t(got));
    else if (errno != EINTR)
      break;
  }
  ::close(ends[0]);
  if (error != 0) {
    problem = ErrorText("cannot start " + command[0], error);
    return std::nullopt;
  }
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return output;
  problem = command[0] + " did not succeed (status " + std::to_string(status) + ")";
  return std::nullopt;
}

// The system's shutdown command.
class SystemShutdown final : public MachineShutdown {
 public:
  std::string Request(const std::vector<std::string>& command) override {
    std::string problem;
    OutputOf(command, problem);
    return problem;
  }
};

MachineShutdown* gShutdown = nullptr;

}  // namespace

MachineShutdown& CurrentMachineShutdown() {
  static SystemShutdown system;
  return gShutdown ? *gShutdown : system;
}

MachineShutdownScope::MachineShutdownScope(MachineShutdown& shutdown) : previous_(gShutdown) {
  gShutdown = &shutdown;
}

MachineShutdownScope::~MachineShutdownScope() {
  gShutdown = previous_;
}

bool NotifyServiceManager(const std::string& state) {
  const NotifyFunction notify = SystemdNotify();
  return notify && notify(0, state.c_str()) > 0;
}

void LogToSystem(const std::string& text) {
  static const bool opened = [] {
    ::openlog("pendrelsync", LOG_PID, LOG_DAEMON);
    return true;
  }();
  (void)opened;
  ::syslog(LOG_INFO, "%s", text.c_str());
}

ControlSignals::ControlSignals(std::function<void()> onPause, std::function<void()> onContinue)
    : watcher_({SIGUSR1, SIGUSR2},
               [onPause = std::move(onPause), onContinue = std::move(onContinue)](int signal) {
                 if (signal == SIGUSR1) onPause();
                 if (signal == SIGUSR2) onContinue();
               }) {}

std::string DropPrivilegesTo(const std::string& account) {
  passwd entry{};
  std::vector<char> buffer(16384);
  std::string problem;
  if (!LookUpAccount(account, entry, buffer, problem)) return problem;
  if (::geteuid() == entry.pw_uid && ::getuid() == entry.pw_uid) return {};
  if (::initgroups(entry.pw_name, entry.pw_gid) != 0)
    return ErrorText("cannot take the groups of \"" + account + "\"", errno);
  if (::setresgid(entry.pw_gid, entry.pw_gid, entry.pw_gid) != 0)
    return ErrorText("cannot take the group of \"" + account + "\"", errno);
  if (::setresuid(entry.pw_uid, entry.pw_uid, entry.pw_uid) != 0)
    return ErrorText("cannot become the user \"" + account + "\"", errno);
  return {};
}

std::string AccountLookUpProblem(const std::string& account) {
  passwd entry{};
  std::vector<char> buffer(16384);
  std::string problem;
  LookUpAccount(account, entry, buffer, problem);
  return problem;
}

std::string AccountHomeFolder(const std::string& account) {
  passwd entry{};
  std::vector<char> buffer(16384);
  std::string problem;
  if (!LookUpAccount(account, entry, buffer, problem) || !entry.pw_dir) return {};
  return entry.pw_dir;
}

ProcessorMasks CurrentProcessorMasks() {
  constexpr long kMaskBits = 64;
  ProcessorMasks masks;
  const long processors = std::min(::sysconf(_SC_NPROCESSORS_CONF), kMaskBits);
  for (long cpu = 0; cpu < processors; ++cpu) masks.system |= std::uint64_t(1) << cpu;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    for (long cpu = 0; cpu < kMaskBits; ++cpu)
      if (CPU_ISSET(cpu, &set)) masks.process |= std::uint64_t(1) << cpu;
  }
  return masks;
}

std::string RestrictToProcessors(std::uint64_t mask) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (unsigned cpu = 0; cpu < 64; ++cpu)
    if ((mask >> cpu) & 1u) CPU_SET(cpu, &set);
  if (CPU_COUNT(&set) == 0) return "no processor is chosen";
  if (::sched_setaffinity(0, sizeof set, &set) != 0)
    return ErrorText("cannot choose the processors", errno);
  return {};
}

std::string ReplaceFileWhole(const std::string& path, const std::string& text) {
  namespace fs = std::filesystem;
  const std::string next = path + ".new";
  {
    std::ofstream file(next, std::ios::binary | std::ios::trunc);
    file << text;
    file.close();
    if (!file) return "cannot write " + next;
  }
  std::error_code error;
  fs::permissions(next, fs::perms(0644), error);
  if (!error) fs::rename(next, path, error);
  if (!error) return {};
  const std::string problem = "cannot put " + path + " in place: " + error.message();
  fs::remove(next, error);
  return problem;
}

std::string OwnProgramPath() {
  std::vector<char> buffer(4096);
  const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  return length > 0 ? std::string(buffer.data(), size_t(length)) : std::string();
}

ServiceState QueryServiceState(const std::string& unit) {
  std::string problem;
  const auto output =
      OutputOf({"systemctl", "show", "--property=LoadState,ActiveState", "--", unit}, problem);
  if (!output || output->find("LoadState=loaded\n") == std::string::npos)
    return ServiceState::Unknown;
  if (output->find("ActiveState=active\n") != std::string::npos ||
      output->find("ActiveState=reloading\n") != std::string::npos)
    return ServiceState::Running;
  if (output->find("ActiveState=activating\n") != std::string::npos) return ServiceState::Starting;
  return ServiceState::Stopped;
}

std::uint32_t TickCount() {
  timespec now{};
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  const auto milliseconds = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                            static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
  return static_cast<std::uint32_t>(milliseconds);
}

}  // namespace platform::service
