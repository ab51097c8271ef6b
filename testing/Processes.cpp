// Two processes started together through a pipe that opens the gate for both.
#include "testing/Processes.h"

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

}  // namespace test_support
