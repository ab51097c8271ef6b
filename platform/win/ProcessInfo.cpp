// Process and thread facts from the Linux kernel.
#include "platform/win/ProcessInfo.h"

#include <malloc.h>
#include <unistd.h>

#include <fstream>
#include <string>

namespace platform::win {

bool IsDebuggerPresent() {
  std::ifstream status("/proc/self/status");
  const std::string key = "TracerPid:";
  for (std::string line; std::getline(status, line);) {
    if (line.compare(0, key.size(), key) == 0) return std::stol(line.substr(key.size())) != 0;
  }
  return false;
}

DWORD GetCurrentThreadId() {
  return DWORD(gettid());
}

DWORD GetCurrentProcessId() {
  return DWORD(getpid());
}

Int64 AllocatorHeldBytes() {
  const struct mallinfo2 info = ::mallinfo2();
  return Int64(info.arena + info.hblkhd);
}

}  // namespace platform::win
