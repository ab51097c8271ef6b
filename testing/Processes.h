// A second process for tests that must see two processes at work at once.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "testing/TempTree.h"

namespace test_support {

// Runs `work` in a child process and in this one at the same moment; returns
// whether both returned true (the child through its exit code).
bool RunInTwoProcesses(const std::function<bool(int process)>& work);

// Runs `check` in this process while a child process holds the tree's file
// open for reading and writing without sharing; true when the child held it
// and `check` returned true.
bool WhileHeldByOtherProcess(const TempTree& tree, const std::string& relative,
                             const std::function<bool()>& check);

// Runs `work` in a child process and kills it (SIGKILL) at the point where the work calls the
// function it is given: the child waits there for its end. True when the child reached the
// point within `limit` and was killed there; false when it ended or timed out first.
bool KillChildAtPoint(const std::function<void(const std::function<void()>& stopHere)>& work,
                      std::chrono::seconds limit);

// A program run as a child process in a process group of its own, its standard output and
// error in a file and its standard input from one (or none); the group is killed (SIGKILL)
// and the child reaped when the object goes, so that no test leaves a process or a zombie
// behind, nor anything the program started.
class ChildProcess {
 public:
  // `command` is the program (a path, or a name looked up on PATH) and its arguments;
  // Started() says whether it started.
  ChildProcess(const std::vector<std::string>& command, const std::string& outputFile,
               const std::string& inputFile = "");
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool Started() const { return started_; }
  pid_t Id() const { return pid_; }
  // Nothing once it has been reaped: its number may be another process's by then.
  void Signal(int signal) const;
  // To its whole process group, as a terminal's Ctrl-C reaches a program in the foreground.
  void SignalGroup(int signal) const;
  // Whether it still runs; reaps it when it has ended.
  bool Running();
  // Its exit code once it has ended, or nothing when it runs on after `limit` or ended by
  // a signal.
  std::optional<int> WaitForExit(std::chrono::milliseconds limit);
  // SIGTERM, then SIGKILL when it has not ended within `grace`; reaped either way.
  void Stop(std::chrono::milliseconds grace);

 private:
  void Reap(int status);

  pid_t pid_ = 0;
  // The child's process group, which outlives the child while anything it started runs.
  pid_t group_ = 0;
  bool started_ = false;
  std::optional<int> exitCode_;
};

// A process of the machine as /proc shows it.
struct ProcessEntry {
  pid_t id = 0;
  pid_t parent = 0;
  pid_t group = 0;
};
// The machine's processes now; one that ends while they are read may be missing.
std::vector<ProcessEntry> RunningProcesses();
// `root` and every process descended from it, parents before their children.
std::vector<pid_t> ProcessTree(pid_t root);

// Runs a command to its end (bounded by `limit`, then killed); true when it exited with 0.
// Its output goes to `outputFile`.
bool RunCommand(const std::vector<std::string>& command, const std::string& outputFile,
                std::chrono::milliseconds limit);

}  // namespace test_support
