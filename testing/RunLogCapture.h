// The calling thread's run log in a temporary folder, for tests of base and up (header
// only: the testing library itself links no base).
#pragma once

#include <string>

#include "base/ProgramSwitches.h"
#include "base/ThreadRunLog.h"
#include "testing/TempTree.h"

namespace test_support {

// Opens the thread's run log for the scope, with the list traces on or off; Text answers
// what was written so far, and the log stays open.
class RunLogCapture {
 public:
  explicit RunLogCapture(bool listLogging = false) {
    base::TThreadRunLog& log = base::ThreadRunLog();
    log.File.Assign(folder_.Path("run.log"));
    log.File.Rewrite();
    log.Open = true;
    base::ListLogging = listLogging;
  }
  ~RunLogCapture() { Close(); }
  RunLogCapture(const RunLogCapture&) = delete;
  RunLogCapture& operator=(const RunLogCapture&) = delete;
  std::string Text() {
    return folder_.ReadFile("run.log").value_or("");
  }

 private:
  void Close() {
    base::ListLogging = false;
    if (!base::ThreadRunLog().Open) return;
    base::ThreadRunLog().File.Close();
    base::ThreadRunLog().Open = false;
  }
  TempTree folder_;
};

}  // namespace test_support
