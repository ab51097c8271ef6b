// Process and thread facts from the Linux kernel.
#include "platform/win/ProcessInfo.h"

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

Int64 ResidentBytes() {
  // statm: total and resident size, in pages.
  std::ifstream statm("/proc/self/statm");
  long long total = 0, resident = 0;
  if (!(statm >> total >> resident)) return 0;
  return Int64(resident) * Int64(sysconf(_SC_PAGESIZE));
}

Int64 AvailableMemoryBytes() {
  std::ifstream meminfo("/proc/meminfo");
  const std::string key = "MemAvailable:";
  for (std::string line; std::getline(meminfo, line);) {
    if (line.compare(0, key.size(), key) != 0) continue;
    return Int64(std::stoll(line.substr(key.size()))) * 1024;  // given in kB
  }
  return -1;
}

}  // namespace platform::win
