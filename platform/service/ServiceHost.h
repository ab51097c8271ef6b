// What the program needs of Linux when it runs as a system service: telling the service
// manager its state, the system log, the pause and continue signals, taking the service
// account for good, the processors it may use, and the machine's tick count.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/win/TerminationSignals.h"

namespace platform::service {

// Sends a state such as "READY=1" or "STOPPING=1" to the service manager that NOTIFY_SOCKET
// names (sd_notify of libsystemd). False when no manager waits for it or it could not go.
bool NotifyServiceManager(const std::string& state);

// One line in the system log (journald), at the level of information.
void LogToSystem(const std::string& text);

// SIGUSR1 (pause) and SIGUSR2 (continue), taken as win::SignalWatcher takes signals: the
// calls come on the watcher thread. Make it on the main thread before other threads start.
class ControlSignals {
 public:
  ControlSignals(std::function<void()> onPause, std::function<void()> onContinue);

 private:
  platform::win::SignalWatcher watcher_;
};

// Takes the account's user, groups and supplementary groups for good (initgroups, setresgid,
// setresuid), so that no thread can take root back. Empty when done or when the process
// already is that user; otherwise why not (unknown account, not allowed).
std::string DropPrivilegesTo(const std::string& account);

// Empty when the system knows the account (its user database); otherwise why not.
std::string AccountLookUpProblem(const std::string& account);
// The account's home folder as its user record names it; empty when the account is not known.
std::string AccountHomeFolder(const std::string& account);

// The processors as masks (bit n: processor n, the first 64): those of the machine, and those
// this process may run on now.
struct ProcessorMasks {
  std::uint64_t system = 0;
  std::uint64_t process = 0;
};
ProcessorMasks CurrentProcessorMasks();

// Lets the process (and the threads and processes it starts from now on) run only on the
// processors whose bits are set. Empty when done, otherwise why not.
std::string RestrictToProcessors(std::uint64_t mask);

// Writes the file whole (mode 0644): beside it first, then renamed over it, so that a failed
// write leaves the old file as it was. Empty when done, otherwise why not.
std::string ReplaceFileWhole(const std::string& path, const std::string& text);

// The full path of this program's executable; empty when it cannot be read.
std::string OwnProgramPath();

// What shuts the machine down: a command started as an argument vector (no shell), such as
// {"shutdown", "-h", "+5", message}. Tests put another in place.
class MachineShutdown {
 public:
  virtual ~MachineShutdown() = default;
  // Starts the command and waits for it; empty when it succeeded, otherwise why not.
  virtual std::string Request(const std::vector<std::string>& command) = 0;
};
MachineShutdown& CurrentMachineShutdown();

// Puts another machine shutdown in place for a scope (tests).
class MachineShutdownScope {
 public:
  explicit MachineShutdownScope(MachineShutdown& shutdown);
  ~MachineShutdownScope();
  MachineShutdownScope(const MachineShutdownScope&) = delete;
  MachineShutdownScope& operator=(const MachineShutdownScope&) = delete;

 private:
  MachineShutdown* previous_;
};

// What the service manager says of a unit, as `systemctl show` tells it: Unknown when it
// cannot be asked (no systemd) or knows no such unit.
enum class ServiceState { Unknown, Stopped, Starting, Running };
ServiceState QueryServiceState(const std::string& unit);

// Milliseconds since the machine started, cut to 32 bits as the tick count is.
std::uint32_t TickCount();

}  // namespace platform::service
