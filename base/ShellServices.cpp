// Documents folder, drive interface type, shutdown-block reason and session end.
#include "base/ShellServices.h"

#include <mutex>

#include "platform/win/DiskInterface.h"
#include "platform/win/HostPath.h"
#include "platform/win/ShellFolders.h"
#include "platform/win/Shutdown.h"
#include "platform/win/Text.h"

namespace base {
namespace {

// The host folder of a drive letter through the drive table; empty when it has none.
std::string HostFolderOfDrive(const AnsiString& drive) {
  const auto host = platform::win::ToHostPath(platform::win::AnsiToWide(drive) + u"\\");
  return host ? host->path : std::string();
}

bool ExitWindows(platform::win::UINT flags) {
  return platform::win::ExitWindowsEx(flags, platform::win::SHTDN_REASON_MAJOR_APPLICATION);
}

}  // namespace

WideString GetMyDocumentsFolder() {
  static std::mutex lock;
  static WideString cached;
  std::lock_guard guard(lock);
  if (cached.empty()) {
    cached = platform::win::WindowsPathOf(platform::win::DocumentsFolder());
    if (!cached.empty() && cached.back() == u'\\') cached.pop_back();
  }
  return cached;
}

AnsiString GetDriveInterfaceType(const AnsiString& drive) {
  const std::string folder = HostFolderOfDrive(drive);
  return folder.empty() ? "Unknown" : platform::win::DiskInterfaceType(folder);
}

void ShutdownBlockReasonCreate(const void* /*window*/, const WideString& /*reason*/) {}

void ShutdownBlockReasonDestroy(const void* /*window*/) {}

bool LogOffWindows() {
  return ExitWindows(platform::win::EWX_LOGOFF);
}

bool PowerOffWindows() {
  return ExitWindows(platform::win::EWX_POWEROFF);
}

bool ShutDownWindows() {
  return ExitWindows(platform::win::EWX_SHUTDOWN);
}

}  // namespace base
