// The temporary folder: the TEMP variable or the private folder of this user.
#include "platform/win/TempPath.h"

#include "platform/win/CommandLine.h"
#include "platform/win/Errors.h"
#include "platform/win/HostPath.h"
#include "platform/win/TempFolder.h"

namespace platform::win {
namespace {

WideString WithFinalBackslash(WideString path) {
  if (!path.ends_with(u'\\') && !path.ends_with(u'/')) path += u'\\';
  return path;
}

}  // namespace

WideString GetTempPathW() {
  const WideString variable = GetEnvironmentVariable(u"TEMP");
  if (!variable.empty()) return WithFinalBackslash(WindowsFormOf(variable));
  const std::string privateFolder = PrivateTempFolder();
  if (privateFolder.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return {};
  }
  return WithFinalBackslash(WindowsPathOf(privateFolder));
}

}  // namespace platform::win
