// A second process for tests that must see two processes at work at once.
#pragma once

#include <chrono>
#include <functional>
#include <string>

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

}  // namespace test_support
