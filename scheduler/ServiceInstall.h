// Installing and removing the program as a systemd service: the unit file that "/INSTALL"
// writes and "/UNINSTALL" removes.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "platform/win/Types.h"

namespace scheduler {

inline constexpr const char* kServiceUnitName = "pendrelsync.service";
// The folder of the unit file; a test names another through PENDRELSYNC_UNIT_DIR.
inline constexpr const char* kServiceUnitFolder = "/etc/systemd/system";

struct TServiceUnitOptions {
  std::string Program;  // the full path of the executable the service runs
  std::string User;     // the service account ("/USER="); empty: root
};

// The unit: notifies readiness, restarts after a failure and after an automatic restart (exit
// code 75), keeps its sockets in the runtime folder and gives a running pass time to end.
std::string ServiceUnitText(const TServiceUnitOptions& options);

// "/INSTALL" ("/USER=" names the account; "/PASS=" is taken and ignored, as a systemd service
// needs no password) and "/UNINSTALL": the program's exit code, with what was done on `out`
// and what failed on `err`.
int InstallService(const std::vector<platform::win::WideString>& arguments, std::ostream& out,
                   std::ostream& err);
int UninstallService(std::ostream& out, std::ostream& err);

}  // namespace scheduler
