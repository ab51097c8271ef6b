// Starting programs with a Windows parameter text (no shell), waiting for
// them and reading their exit codes.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>
#include <vector>

#include "platform/win/Types.h"

namespace platform::win {

inline constexpr DWORD STILL_ACTIVE = 259;
inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// Splits parameters as Windows programs do: blanks and tabs separate, double
// quotes group ("" inside quotes is one quote), 2n backslashes before a quote
// are n backslashes and the quote groups, 2n+1 are n and a literal quote;
// other backslashes are literal.
std::vector<WideString> SplitParameters(std::u16string_view parameters);
// A whole command line: the program name first, which ends at the next blank
// or, when it begins with a quote, at the next quote (no backslash rules),
// then the parameters as above.
std::vector<WideString> CommandLineToArgvW(std::u16string_view commandLine);

struct StartOptions {
  WideString workingFolder;         // empty: this process's current folder
  bool hidden = false;              // there are no windows here: accepted, no effect
  bool runAsAdministrator = false;  // not available: the start fails with 50
  bool expandEnvironment = false;   // "%NAME%" in program and parameters
  // The program leads a process group of its own: a terminal's Ctrl-C reaches this process
  // alone, which passes the end on to the program in order. KillStartedGroups ends such
  // groups at once.
  bool ownProcessGroup = false;
  // An open descriptor that takes the program's output and error output (-1: this process's).
  int outputFd = -1;
};

// A started program. Dropping or closing the handle leaves the program
// running; its exit is collected in the background then.
class ProcessHandle {
 public:
  ProcessHandle() = default;
  ~ProcessHandle();
  ProcessHandle(ProcessHandle&& other) noexcept;
  ProcessHandle& operator=(ProcessHandle&& other) noexcept;

  bool IsValid() const { return pid_ > 0; }
  pid_t ProcessId() const { return pid_; }
  void Close();

 private:
  friend ProcessHandle StartProcess(std::u16string_view, const std::vector<WideString>&,
                                    const StartOptions&);
  friend DWORD WaitForSingleObject(ProcessHandle&, DWORD);
  friend bool GetExitCodeProcess(ProcessHandle&, DWORD&);
  friend bool AskProcessToEnd(ProcessHandle&);

  void Collect(int status);

  pid_t pid_ = 0;
  int pidfd_ = -1;  // -1 where the kernel has none
  std::optional<DWORD> exitCode_;
};

// Starts a program directly, without a shell. A program named without a
// folder is searched on PATH; one with a folder is a Windows-form path. The
// parameters are split by SplitParameters and passed as they are. On failure
// the handle is invalid and the last error says why (2 not found, 5 not
// executable, 50 for running as administrator).
ProcessHandle StartProcess(std::u16string_view program, std::u16string_view parameters,
                           const StartOptions& options = {});
// The same with the parameters already split: each reaches the program as one argument,
// whatever blanks or quotes it holds (environment references are not expanded here).
ProcessHandle StartProcess(std::u16string_view program, const std::vector<WideString>& arguments,
                           const StartOptions& options = {});

// True when StartProcess would find the program: a name with a folder names an existing
// file, a bare name an executable file on PATH.
bool ProgramExists(std::u16string_view program);

// Asks the program to end in order (SIGTERM); false when it has ended or the handle is invalid.
bool AskProcessToEnd(ProcessHandle& process);

// Ends at once (SIGKILL) the process group of every program started with ownProcessGroup whose
// exit has not been collected yet. Safe from any thread.
void KillStartedGroups();

// Waits until the program ends or the time is up: WAIT_OBJECT_0,
// WAIT_TIMEOUT, or WAIT_FAILED (6 for an invalid handle).
DWORD WaitForSingleObject(ProcessHandle& process, DWORD milliseconds);

// STILL_ACTIVE while the program runs, then its exit code; a program ended by
// a signal gives 128 plus the signal's number, as shells report it.
bool GetExitCodeProcess(ProcessHandle& process, DWORD& exitCode);

}  // namespace platform::win
