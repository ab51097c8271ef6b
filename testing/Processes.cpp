// Two processes started together through a pipe that opens the gate for both.
#include "testing/Processes.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "platform/win/FileHandles.h"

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

}  // namespace test_support
