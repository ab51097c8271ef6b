// Call stacks from glibc's backtrace, named through the dynamic symbol table.
#include "platform/win/StackText.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace platform::win {
namespace {

// This bounds the raw backtrace, CaptureStack's own frame and skipped ones included, so callers
// get fewer than 64 addresses; deeper frames are cut off at the outermost end.
constexpr int kMaxFrames = 64;

std::string DemangledName(const char* symbol) {
  int status = 0;
  // __cxa_demangle returns malloc memory, hence the free deleter. A name that is not mangled, such
  // as a C function's, gives a nonzero status and is passed on as it stands.
  std::unique_ptr<char, decltype(&std::free)> plain(
      abi::__cxa_demangle(symbol, nullptr, nullptr, &status), &std::free);
  return status == 0 && plain ? std::string(plain.get()) : std::string(symbol);
}

// " name+0x1f" for a frame of an exported function.
std::string FrameName(const void* address) {
  Dl_info info{};
  // dladdr can find the module yet no symbol, so success alone does not mean there is a name.
  if (::dladdr(address, &info) == 0 || info.dli_sname == nullptr) return {};
  char offset[32];
  std::snprintf(offset, sizeof offset, "+0x%lx",
                static_cast<unsigned long>(static_cast<const char*>(address) -
                                           static_cast<const char*>(info.dli_saddr)));
  std::string name = " ";
  name += DemangledName(info.dli_sname);
  name += offset;
  return name;
}

}  // namespace

std::string ExecutablePath() {
  std::array<char, 4096> buffer{};
  // readlink writes no terminator, so the returned length sets the end of the text.
  const ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  return length > 0 ? std::string(buffer.data(), size_t(length)) : std::string();
}

namespace {

// Where CaptureStack's own frame stands: a sanitizer may add frames of its own above it.
int OwnFrameIndex(void* const* frames, int count) {
  for (int i = 0; i < count; ++i) {
    Dl_info info{};
    // A frame is a return address inside a function, so it is matched by the start address of its
    // symbol. Without a match, index 0 is taken as CaptureStack's frame.
    if (::dladdr(frames[i], &info) != 0 &&
        info.dli_saddr == reinterpret_cast<void*>(&CaptureStack)) {
      return i;
    }
  }
  return 0;
}

}  // namespace

// Inlining would remove the frame that OwnFrameIndex looks for, and the count of skipped frames
// would be off by one.
[[gnu::noinline]] std::vector<void*> CaptureStack(int skipCallers) {
  std::array<void*, kMaxFrames> frames{};
  const int count = ::backtrace(frames.data(), kMaxFrames);
  // With the own frame at index 1, skipCallers 1 and 10 frames captured, first is 3 and frames 3
  // to 9 are returned.
  const int first = OwnFrameIndex(frames.data(), count) + 1 + skipCallers;
  if (count <= first) return {};
  return std::vector<void*>(frames.begin() + first, frames.begin() + count);
}

std::string FunctionNameAt(const void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_sname == nullptr) return {};
  return DemangledName(info.dli_sname);
}

std::uintptr_t CodeOffset(const void* address) {
  Dl_info info{};
  const auto value = reinterpret_cast<std::uintptr_t>(address);
  if (::dladdr(address, &info) == 0 || info.dli_fbase == nullptr) return value;
  // A module loaded at 0x5581A2C00000 turns address 0x5581A2C12A4F into 0x12A4F, which stays the
  // same wherever the module is loaded.
  return value - reinterpret_cast<std::uintptr_t>(info.dli_fbase);
}

std::vector<std::string> StackTextLines(const std::vector<void*>& frames) {
  std::vector<std::string> lines;
  for (const void* frame : frames) {
    char text[64];
    std::snprintf(text, sizeof text, "(%08lX) [%016lX]",
                  static_cast<unsigned long>(CodeOffset(frame)),
                  static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(frame)));
    // A frame without a known symbol adds nothing here, so its line ends at the closing bracket.
    lines.push_back(text + FrameName(frame));
  }
  return lines;
}

}  // namespace platform::win
