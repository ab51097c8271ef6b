// Process and thread facts from the Linux kernel.
#include "platform/win/ProcessInfo.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "platform/win/FileDescriptor.h"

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
  // statm: total and resident size, in pages. Asked after every listed folder, so it is
  // read with one call into a buffer on the stack.
  const UniqueFd statm(::open("/proc/self/statm", O_RDONLY | O_CLOEXEC));
  char text[128];
  const ssize_t length = statm.IsOpen() ? ::read(statm.Get(), text, sizeof text - 1) : -1;
  if (length <= 0) return 0;
  text[length] = '\0';
  long long total = 0, resident = 0;
  if (std::sscanf(text, "%lld %lld", &total, &resident) != 2) return 0;
  static const long pageSize = sysconf(_SC_PAGESIZE);
  return Int64(resident) * Int64(pageSize);
}

namespace {

// A "/proc/meminfo" line's value in bytes; -1 when the kernel does not tell.
Int64 MeminfoBytes(const std::string& key) {
  std::ifstream meminfo("/proc/meminfo");
  for (std::string line; std::getline(meminfo, line);) {
    if (line.compare(0, key.size(), key) != 0) continue;
    return Int64(std::stoll(line.substr(key.size()))) * 1024;  // given in kB
  }
  return -1;
}

}  // namespace

Int64 AvailableMemoryBytes() {
  return MeminfoBytes("MemAvailable:");
}

Int64 TotalMemoryBytes() {
  return MeminfoBytes("MemTotal:");
}

}  // namespace platform::win
