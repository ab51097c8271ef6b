// Two processes started together through a pipe that opens the gate for both.
#include "testing/Processes.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "platform/win/FileHandles.h"

extern char** environ;

namespace test_support {

bool RunInTwoProcesses(const std::function<bool(int process)>& work) {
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

bool WhileHeldByOtherProcess(const TempTree& tree, const std::string& relative,
                             const std::function<bool()>& check) {
  namespace win = platform::win;
  const auto waitFor = [&](const std::string& marker) {
    for (int i = 0; i < 1000 && !tree.Exists(marker); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return tree.Exists(marker);
  };
  return RunInTwoProcesses([&](int process) {
    if (process == 1) {
      win::FileHandle held = win::CreateFileW(
          tree.Path(relative), win::GENERIC_READ | win::GENERIC_WRITE, 0, win::OPEN_EXISTING, 0);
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

bool KillChildAtPoint(const std::function<void(const std::function<void()>& stopHere)>& work,
                      std::chrono::seconds limit) {
  int reached[2];
  if (::pipe(reached) != 0) return false;
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    ::close(reached[0]);
    work([&] {
      if (::write(reached[1], "r", 1) != 1) ::_exit(2);
      std::this_thread::sleep_for(limit);
      ::_exit(3);
    });
    ::_exit(0);
  }
  ::close(reached[1]);
  pollfd waiting{reached[0], POLLIN, 0};
  const int timeout = int(std::chrono::milliseconds(limit).count());
  char point = 0;
  const bool atPoint =
      ::poll(&waiting, 1, timeout) == 1 && ::read(reached[0], &point, 1) == 1 && point == 'r';
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(reached[0]);
  return atPoint && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

ChildProcess::ChildProcess(const std::vector<std::string>& command, const std::string& outputFile,
                           const std::string& inputFile) {
  std::vector<char*> argv;
  for (const auto& argument : command) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawn_file_actions_addopen(&actions, 0, inputFile.empty() ? "/dev/null" : inputFile.c_str(),
                                   O_RDONLY, 0);
  // A process group of its own: what the child starts (a scheduler's successor, a server's
  // workers) ends with it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  started_ = !command.empty() &&
             posix_spawnp(&pid_, argv[0], &actions, &attributes, argv.data(), environ) == 0;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (!started_) pid_ = 0;
  group_ = pid_;
}

std::vector<ProcessEntry> RunningProcesses() {
  std::vector<ProcessEntry> processes;
  std::error_code error;
  for (auto entry = std::filesystem::directory_iterator("/proc", error);
       !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
    const std::string name = entry->path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry->path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (command) state ppid pgrp ...": the command may hold blanks and parentheses.
    const size_t end = line.rfind(')');
    if (end == std::string::npos) continue;
    std::istringstream fields(line.substr(end + 1));
    char state = 0;
    ProcessEntry process;
    if (!(fields >> state >> process.parent >> process.group)) continue;
    process.id = pid_t(std::stol(name));
    processes.push_back(process);
  }
  return processes;
}

std::vector<pid_t> ProcessTree(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  for (const ProcessEntry& process : RunningProcesses())
    children.emplace(process.parent, process.id);
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i) {
    const auto [first, last] = children.equal_range(tree[i]);
    for (auto child = first; child != last; ++child) tree.push_back(child->second);
  }
  return tree;
}

namespace {

// Kills what is left of a child's process group once the child is gone: the processes of the
// group that lost their parent. Another test's child that came to carry the same group number
// still has its parent, and is left alone.
void KillOrphansOfGroup(pid_t group) {
  for (const ProcessEntry& process : RunningProcesses()) {
    if (process.group == group && (process.parent == 1 || process.parent == ::getpid()))
      ::kill(process.id, SIGKILL);
  }
}

}  // namespace

ChildProcess::~ChildProcess() {
  // While the child is not reaped its number names its group alone, and what it started in
  // groups of their own (a scheduler's runners) are still its descendants; once it is reaped,
  // only the group's orphans are surely its own.
  if (pid_ > 0) {
    for (const pid_t descendant : ProcessTree(pid_)) {
      if (descendant != pid_) ::kill(descendant, SIGKILL);
    }
    ::kill(-pid_, SIGKILL);
  } else if (group_ > 0) {
    KillOrphansOfGroup(group_);
  }
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

void ChildProcess::Signal(int signal) const {
  if (pid_ > 0) ::kill(pid_, signal);
}

void ChildProcess::SignalGroup(int signal) const {
  if (pid_ > 0) ::kill(-pid_, signal);
}

void ChildProcess::Reap(int status) {
  pid_ = 0;
  if (WIFEXITED(status)) exitCode_ = WEXITSTATUS(status);
}

// Reaping adds the child's I/O counts to this process's: tests measure by them.
bool ChildProcess::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  const pid_t reaped = ::waitpid(pid_, &status, WNOHANG);
  if (reaped == pid_) Reap(status);
  // Reaped elsewhere: gone, its exit code unknown, its number no longer ours to signal.
  if (reaped < 0 && errno == ECHILD) pid_ = 0;
  return pid_ > 0;
}

std::optional<int> ChildProcess::WaitForExit(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (Running() && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (Running()) return std::nullopt;
  return exitCode_;
}

void ChildProcess::Stop(std::chrono::milliseconds grace) {
  Signal(SIGTERM);
  if (!WaitForExit(grace) && Running()) {
    Signal(SIGKILL);
    int status = 0;
    if (::waitpid(pid_, &status, 0) == pid_) Reap(status);
  }
}

bool RunCommand(const std::vector<std::string>& command, const std::string& outputFile,
                std::chrono::milliseconds limit) {
  ChildProcess child(command, outputFile);
  return child.Started() && child.WaitForExit(limit) == 0;
}

}  // namespace test_support
