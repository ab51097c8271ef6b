// Installing and removing the program as a systemd service: the unit file that "/INSTALL"
// writes and "/UNINSTALL" removes.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "platform/win/Types.h"
#include "scheduler/SettingsLocation.h"

namespace scheduler {

inline constexpr const char* kServiceUnitName = "pendrelsync.service";
// The folder of the unit file; a test names another through PENDRELSYNC_UNIT_DIR.
inline constexpr const char* kServiceUnitFolder = "/etc/systemd/system";

struct TServiceUnitOptions {
  std::string Program;       // the full path of the executable the service runs
  std::string SettingsFile;  // its "/INI=" file; empty: the settings location the registry names
  std::string User;          // the service account; empty: root
};

// The unit: notifies readiness, restarts after a failure and after an automatic restart (exit
// code 75), keeps its sockets in the runtime folder and gives a running pass time to end.
std::string ServiceUnitText(const TServiceUnitOptions& options);

// "/INSTALL" and "/UNINSTALL": the program's exit code, with what was done on `out` and what
// failed on `err`. "/USER=" names the account, else "ServiceAccount" of the settings the
// service will read ("/INI=", which the unit then names, or those of `location`); an account
// the system does not know is refused. "/PASS=" is taken and ignored, as a systemd service
// needs no password.
int InstallService(const std::vector<platform::win::WideString>& arguments,
                   const TServiceSettingsLocation& location, std::ostream& out, std::ostream& err);
int UninstallService(std::ostream& out, std::ostream& err);

}  // namespace scheduler
