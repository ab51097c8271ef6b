// The per-thread checkpoint trace files.
#include "base/KZCheckpoints.h"

#include <cstring>

#include "base/NowText.h"
#include "base/ProgramSwitches.h"
#include "platform/win/Errors.h"
#include "platform/win/FileDescriptor.h"
#include "platform/win/FormatSettings.h"
#include "platform/win/StackText.h"
#include "platform/win/TempFolder.h"
#include "platform/win/Threads.h"

namespace base {
namespace {

// A plain array: it must still be readable while the program's objects are destroyed.
thread_local char tTraceFileName[256] = {};

// Empty when there is no private folder: the name must never fall back to another place.
std::string NewTraceFileName() {
  const std::string folder = platform::win::PrivateTempFolder();
  if (folder.empty()) return {};
  return folder + "/KZCP-" + std::to_string(platform::win::GetCurrentThreadId()) + ".log";
}

// Created fresh: an old file of an earlier thread with the same id is replaced, and
// nothing planted under the name (such as a link) is followed.
platform::win::UniqueFd CreateTraceFile(const char* name) {
  auto fd = platform::win::CreatePrivateFile(name);
  if (fd.IsOpen()) {
    platform::win::WriteAll(
        fd.Get(), "NEW KZCP FILE\r\n-------------\r\nexe: " + platform::win::ExecutablePath() +
                      "\r\n-------------\r\n");
  }
  return fd;
}

platform::win::UniqueFd OpenTraceFile() {
  if (tTraceFileName[0] == '\0') {
    const std::string name = NewTraceFileName();
    if (name.empty() || name.size() >= sizeof tTraceFileName) return {};
    std::memcpy(tTraceFileName, name.c_str(), name.size() + 1);
    return CreateTraceFile(tTraceFileName);
  }
  // Not created again: a file deleted while its thread runs stays gone.
  return platform::win::OpenForAppending(tTraceFileName);
}

// The unit's end, on the thread that ends the program. Only a thread that traced already
// writes its closing lines: the temporary folder may be gone by now.
struct TraceFinalization {
  TraceFinalization() { platform::win::FormatSettings(); }  // outlives this object
  ~TraceFinalization() {
    if (tTraceFileName[0] == '\0') return;
    TraceCheckpoint("KZCP.fini start");
    TraceCheckpoint("KZCP.finalization");
  }
} gTraceFinalization;

}  // namespace

void TraceCheckpoint(std::string_view text) noexcept {
  if (!TraceEnabled) return;
  try {
    platform::win::LastErrorGuard keepLastError;
    const auto file = OpenTraceFile();
    if (!file.IsOpen()) return;
    platform::win::WriteAll(file.Get(), NowText(platform::win::FormatSettings().LongTimeFormat) +
                                            " " + std::string(text) + "\r\n");
  } catch (...) {  // A trace line is never worth a failure.
  }
}

std::string TraceFileName() {
  return tTraceFileName;
}

}  // namespace base
