// Programs through posix_spawn; waits through a pidfd and poll.
#include "platform/win/Process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/win/Errors.h"
#include "platform/win/ExpandEnvironment.h"
#include "platform/win/HostPath.h"
#include "platform/win/Text.h"

extern char** environ;

namespace platform::win {
namespace {

// Only blanks and tabs separate parameters, so a line break stays inside the parameter it stands
// in.
bool IsBlank(char16_t c) {
  return c == u' ' || c == u'\t';
}

size_t SkipBlanks(std::u16string_view text, size_t pos) {
  while (pos < text.size() && IsBlank(text[pos])) ++pos;
  return pos;
}

// Reads one parameter from text[pos] on; returns the position after it.
size_t ReadParameter(std::u16string_view text, size_t pos, WideString& out) {
  // Quotes switch this flag wherever they stand, so a parameter may be quoted in part. When the
  // closing quote is missing, the loop runs to the end of the text and the blanks there belong to
  // the parameter.
  bool quoted = false;
  while (pos < text.size() && (quoted || !IsBlank(text[pos]))) {
    const char16_t c = text[pos];
    if (c == u'\\') {
      size_t run = 0;
      while (pos + run < text.size() && text[pos + run] == u'\\') ++run;
      const bool beforeQuote = pos + run < text.size() && text[pos + run] == u'"';
      // Before a quote each pair gives one backslash. Three backslashes and a quote append 3 / 2 =
      // 1 backslash, and the odd one left makes the quote literal. Two and a quote also append
      // one, but the quote stays at pos for the next round, which switches quoted.
      out.append(beforeQuote ? run / 2 : run, u'\\');
      pos += run;
      if (beforeQuote && run % 2 == 1) {
        out += u'"';
        ++pos;
      }
    } else if (c == u'"') {
      // A doubled quote counts as a literal one only while quoted. At the start of a parameter the
      // first of two quotes opens and the second closes, which adds no text and leaves an empty
      // parameter.
      if (quoted && pos + 1 < text.size() && text[pos + 1] == u'"') {
        out += u'"';
        pos += 2;
      } else {
        quoted = !quoted;
        ++pos;
      }
    } else {
      out += c;
      ++pos;
    }
  }
  return pos;
}

std::vector<WideString> SplitFrom(std::u16string_view text, size_t pos,
                                  std::vector<WideString> arguments) {
  // ReadParameter starts on a character that is not blank, so it moves on by at least one and the
  // loop ends. An empty result is pushed as well, since a pair of quotes alone is a parameter.
  while ((pos = SkipBlanks(text, pos)) < text.size()) {
    WideString parameter;
    pos = ReadParameter(text, pos, parameter);
    arguments.push_back(std::move(parameter));
  }
  return arguments;
}

// Tells a path from a bare name: "C:x" is a path through its colon, "sh" is not. HostProgram,
// StartProcess and ProgramExists all choose by this test, so converting and searching a name stay
// in step.
bool NamesAFolder(std::u16string_view program) {
  return program.find_first_of(u"\\/") != program.npos ||
         (program.size() >= 2 && program[1] == u':');
}

// Gives -1 both when the headers do not know the call and when the kernel refuses it.
// WaitForSingleObject then sleeps in short steps instead, so a failure here does not fail the
// start.
int OpenPidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return int(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// The leaders of the process groups this process started and has not collected yet.
class StartedGroups {
 public:
  void Add(pid_t leader) {
    const std::lock_guard guard(lock_);
    leaders_.insert(leader);
  }
  // Called right after the leader is collected, before its number can name another group.
  void Remove(pid_t leader) {
    const std::lock_guard guard(lock_);
    leaders_.erase(leader);
  }
  void KillAll() {
    const std::lock_guard guard(lock_);
    // A negative number addresses the whole group, so the leader's children in it get the signal
    // too. The entries stay in the set, because killing a leader does not collect it.
    for (const pid_t leader : leaders_) ::kill(-leader, SIGKILL);
  }

 private:
  std::mutex lock_;
  std::set<pid_t> leaders_;
};

// Never destroyed: the threads that collect a closed handle's exit may still use it while the
// process ends.
StartedGroups& Groups() {
  static StartedGroups* const groups = new StartedGroups();
  return *groups;
}

// posix_spawn's settings, released on every path.
struct SpawnSettings {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  SpawnSettings() {
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attributes);
    // The child starts with no blocked signals and default handlers for the
    // ones this process may ignore.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    // Handlers are reset when a new program is loaded, but an ignored signal stays ignored, so
    // these two must be set back by name.
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    ::posix_spawnattr_setsigmask(&attributes, &none);
    ::posix_spawnattr_setsigdefault(&attributes, &defaults);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  ~SpawnSettings() {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
  }
  // The destructor releases both objects, so a copy would release them twice.
  SpawnSettings(const SpawnSettings&) = delete;
  SpawnSettings& operator=(const SpawnSettings&) = delete;
};

// A bare name is only converted to host text and left to the search on PATH. A path goes through
// ToHostPath, whose failure comes out as nullopt.
std::optional<std::string> HostProgram(const WideString& program) {
  if (!NamesAFolder(program)) return WideToHostName(program);
  const auto host = ToHostPath(program);
  if (!host) return std::nullopt;
  return host->path;
}

// Exit 3 gives 3, and an end by SIGKILL gives 128 + 9 = 137. Both kinds stay below STILL_ACTIVE
// (259), so no real code is mistaken for a running program.
DWORD ExitCodeOf(int status) {
  if (WIFEXITED(status)) return DWORD(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return DWORD(128 + WTERMSIG(status));
  return 0;
}

int RemainingMilliseconds(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  // A passed deadline must become 0, since poll takes a negative time as no limit. The upper bound
  // keeps a long wait within poll's int; the caller's loop then goes round again.
  return int(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, INT_MAX));
}

}  // namespace

std::vector<WideString> SplitParameters(std::u16string_view parameters) {
  return SplitFrom(parameters, 0, {});
}

std::vector<WideString> CommandLineToArgvW(std::u16string_view commandLine) {
  size_t pos = SkipBlanks(commandLine, 0);
  if (pos == commandLine.size()) return {};
  size_t end;
  WideString program;
  if (commandLine[pos] == u'"') {
    // Without a closing quote find returns npos, which min turns into the end of the text, so all
    // the rest is the name.
    end = std::min(commandLine.find(u'"', pos + 1), commandLine.size());
    program = commandLine.substr(pos + 1, end - pos - 1);
    // Steps over the closing quote. When there was none, end is now one past the text, which the
    // min in the return takes back.
    ++end;
  } else {
    end = pos;
    while (end < commandLine.size() && !IsBlank(commandLine[end])) ++end;
    program = commandLine.substr(pos, end - pos);
  }
  return SplitFrom(commandLine, std::min(end, commandLine.size()), {std::move(program)});
}

ProcessHandle::~ProcessHandle() {
  Close();
}

// The source is left with pid 0 and descriptor -1, so its destructor neither waits for the program
// nor closes the descriptor that this handle now owns.
ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : pid_(std::exchange(other.pid_, 0)),
      pidfd_(std::exchange(other.pidfd_, -1)),
      exitCode_(std::exchange(other.exitCode_, std::nullopt)) {}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
  if (this != &other) {
    // What this handle held must be let go before it is overwritten, or its descriptor would leak.
    // The check above keeps a self-move from clearing the values about to be read.
    Close();
    pid_ = std::exchange(other.pid_, 0);
    pidfd_ = std::exchange(other.pidfd_, -1);
    exitCode_ = std::exchange(other.exitCode_, std::nullopt);
  }
  return *this;
}

// Runs once waitpid has handed over the exit status. From then on the kernel may reuse the number,
// and the stored code is what stops GetExitCodeProcess and Close from waiting on it again.
void ProcessHandle::Collect(int status) {
  Groups().Remove(pid_);
  exitCode_ = ExitCodeOf(status);
}

void ProcessHandle::Close() {
  if (pid_ > 0 && !exitCode_) {
    int status;
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      // Still running: collect its exit later, so that it leaves no zombie.
      std::thread([pid = pid_] {
        // The thread holds a copy of the number alone, because the handle's fields are cleared
        // below and the handle may be gone long before the program ends.
        int ignored;
        while (::waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
        }
        Groups().Remove(pid);
      }).detach();
    } else {
      Groups().Remove(pid_);
    }
  }
  if (pidfd_ >= 0) ::close(pidfd_);
  // With the fields back at their defaults the handle is invalid and a second Close does nothing,
  // so closing by hand before the destructor runs is fine.
  pid_ = 0;
  pidfd_ = -1;
  exitCode_.reset();
}

ProcessHandle StartProcess(std::u16string_view program, std::u16string_view parameters,
                           const StartOptions& options) {
  // Expansion comes before splitting, so a value with blanks falls into several parameters unless
  // its reference stands in quotes.
  const WideString parameterText =
      options.expandEnvironment ? ExpandEnvironmentStringsW(parameters) : WideString(parameters);
  return StartProcess(
      options.expandEnvironment ? ExpandEnvironmentStringsW(program) : WideString(program),
      SplitParameters(parameterText), options);
}

ProcessHandle StartProcess(std::u16string_view program, const std::vector<WideString>& parameters,
                           const StartOptions& options) {
  ProcessHandle handle;
  if (options.runAsAdministrator) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return handle;
  }
  const WideString programText(program);
  if (programText.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return handle;
  }
  const auto hostProgram = HostProgram(programText);
  if (!hostProgram) return handle;

  std::vector<std::string> arguments = {*hostProgram};
  for (const auto& parameter : parameters) {
    arguments.push_back(WideToHostName(parameter));
  }
  // These pointers lead into the strings of arguments, which must not change or grow until the
  // spawn has returned. The closing null pointer marks the end of the list.
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  SpawnSettings settings;
  std::string folder;
  if (!options.workingFolder.empty()) {
    const auto host = ToHostPath(options.workingFolder);
    if (!host) return handle;
    folder = host->path;
    ::posix_spawn_file_actions_addchdir_np(&settings.actions, folder.c_str());
  }
  if (options.outputFd >= 0) {
    ::posix_spawn_file_actions_adddup2(&settings.actions, options.outputFd, STDOUT_FILENO);
    ::posix_spawn_file_actions_adddup2(&settings.actions, options.outputFd, STDERR_FILENO);
  }
  if (options.ownProcessGroup) {
    ::posix_spawnattr_setpgroup(&settings.attributes, 0);
    // Setting flags replaces the whole set, so the present ones are read first. Writing the group
    // flag alone would drop the signal mask and default handlers chosen in SpawnSettings.
    short flags = 0;
    ::posix_spawnattr_getflags(&settings.attributes, &flags);
    ::posix_spawnattr_setflags(&settings.attributes, short(flags | POSIX_SPAWN_SETPGROUP));
  }
  pid_t pid = 0;
  const int error = NamesAFolder(programText)
                        ? ::posix_spawn(&pid, hostProgram->c_str(), &settings.actions,
                                        &settings.attributes, argv.data(), environ)
                        : ::posix_spawnp(&pid, hostProgram->c_str(), &settings.actions,
                                         &settings.attributes, argv.data(), environ);
  // The spawn functions return the error number instead of setting errno, so it is passed on
  // explicitly.
  if (error != 0) {
    SetLastErrorFromErrno(error);
    return handle;
  }
  // Group 0 in the settings makes the child's own pid the group's number, which is why KillAll can
  // negate this pid.
  if (options.ownProcessGroup) Groups().Add(pid);
  handle.pid_ = pid;
  handle.pidfd_ = OpenPidfd(pid);
  return handle;
}

bool ProgramExists(std::u16string_view program) {
  const auto host = HostProgram(WideString(program));
  if (!host || host->empty()) return false;
  if (NamesAFolder(program)) return ::access(host->c_str(), F_OK) == 0;
  const char* path = ::getenv("PATH");
  std::string_view folders = path ? path : "/usr/bin:/bin";
  // The comparison includes the size so that an empty last entry counts. For "/bin:" the second
  // round starts at 5, finds an empty folder and looks in the current one.
  for (size_t start = 0; start <= folders.size();) {
    const size_t end = std::min(folders.find(':', start), folders.size());
    const std::string folder(folders.substr(start, end - start));
    const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + *host;
    struct stat info {};
    // A folder can pass the execute check too, so the candidate must also be a regular file.
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
        ::access(candidate.c_str(), X_OK) == 0)
      return true;
    start = end + 1;
  }
  return false;
}

bool AskProcessToEnd(ProcessHandle& process) {
  // Asking for the code first collects a program that has already ended, so no signal goes to a
  // number that is no longer ours.
  DWORD exitCode = 0;
  if (!GetExitCodeProcess(process, exitCode) || exitCode != STILL_ACTIVE) return false;
  // Not yet collected, so the number still names our child.
  return ::kill(process.pid_, SIGTERM) == 0;
}

void KillStartedGroups() {
  Groups().KillAll();
}

DWORD WaitForSingleObject(ProcessHandle& process, DWORD milliseconds) {
  if (!process.IsValid()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  DWORD exitCode = 0;
  for (;;) {
    // The state is asked before the time, so a wait of 0 milliseconds still reports a program that
    // has ended.
    if (!GetExitCodeProcess(process, exitCode)) return WAIT_FAILED;
    if (process.exitCode_) return WAIT_OBJECT_0;
    const int timeout = milliseconds == INFINITE ? -1 : RemainingMilliseconds(deadline);
    if (timeout == 0) return WAIT_TIMEOUT;
    if (process.pidfd_ >= 0) {
      // A pidfd becomes readable when its process ends. The result of poll is not needed, since
      // the next round asks for the state whether an end, a signal or the time limit woke it.
      pollfd ready{process.pidfd_, POLLIN, 0};
      ::poll(&ready, 1, timeout);
    } else {
      // Without a descriptor the state is asked at least about every 10 milliseconds: 4 left
      // sleeps 4, 300 left sleeps 10, and an infinite wait (-1) sleeps 10.
      std::this_thread::sleep_for(
          std::chrono::milliseconds(std::min(timeout < 0 ? 10 : timeout, 10)));
    }
  }
}

bool GetExitCodeProcess(ProcessHandle& process, DWORD& exitCode) {
  if (!process.IsValid()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  if (!process.exitCode_) {
    int status = 0;
    const pid_t ended = ::waitpid(process.pid_, &status, WNOHANG);
    // An interrupted call counts as no news: nothing is collected and the caller sees
    // STILL_ACTIVE, as it does when waitpid returns 0 for a running child.
    if (ended < 0 && errno != EINTR) {
      SetLastErrorFromErrno();
      return false;
    }
    if (ended == process.pid_) process.Collect(status);
  }
  exitCode = process.exitCode_.value_or(STILL_ACTIVE);
  return true;
}

}  // namespace platform::win
