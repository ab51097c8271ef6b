// The systemd unit of the service and its installation.
#include "scheduler/ServiceInstall.h"

#include <filesystem>
#include <system_error>

#include "base/TextHelpers.h"
#include "platform/service/ServiceHost.h"
#include "platform/win/Text.h"
#include "scheduler/Program.h"

namespace scheduler {

namespace {

namespace fs = std::filesystem;

std::string UnitFolder() {
  const std::string chosen = base::GetParamOrEnv("PENDRELSYNC_UNIT_DIR");
  return chosen.empty() ? kServiceUnitFolder : chosen;
}

std::string UnitPath() {
  return (fs::path(UnitFolder()) / kServiceUnitName).string();
}

// The rest of the last argument that begins with the prefix; empty when none does.
std::string SwitchValue(const std::vector<platform::win::WideString>& arguments,
                        std::u16string_view prefix) {
  std::string value;
  for (const auto& argument : arguments)
    if (argument.starts_with(prefix))
      value = platform::win::WideToUtf8(argument.substr(prefix.size()));
  return value;
}

bool GivesPassword(const std::vector<platform::win::WideString>& arguments) {
  for (const auto& argument : arguments)
    if (argument.starts_with(u"/PASS=")) return true;
  return false;
}

}  // namespace

std::string ServiceUnitText(const TServiceUnitOptions& options) {
  std::string text =
      "[Unit]\n"
      "Description=PendrelSync Service\n"
      "Wants=network-online.target\n"
      "After=network-online.target\n"
      "\n"
      "[Service]\n"
      "Type=notify\n"
      "NotifyAccess=main\n"
      "ExecStart=" +
      options.Program + "\n";
  if (!options.User.empty()) text += "User=" + options.User + "\n";
  text +=
      "RuntimeDirectory=pendrelsync\n"
      "RuntimeDirectoryMode=0770\n"
      "StateDirectory=pendrelsync\n"
      "Restart=on-failure\n"
      "RestartForceExitStatus=75\n"
      // A stop waits for the pass in progress: a profile's run is cancelled in order.
      "TimeoutStopSec=15min\n"
      // The runner processes hear of the stop from the scheduler, which waits for them.
      "KillMode=mixed\n"
      "\n"
      "[Install]\n"
      "WantedBy=multi-user.target\n";
  return text;
}

int InstallService(const std::vector<platform::win::WideString>& arguments, std::ostream& out,
                   std::ostream& err) {
  TServiceUnitOptions options;
  options.Program = platform::service::OwnProgramPath();
  options.User = SwitchValue(arguments, u"/USER=");
  if (options.User.find_first_of(" \t\r\n") != std::string::npos) {
    err << "pendrelsync: \"/USER=\" names no account a unit can hold\n";
    return kExitCannotStart;
  }
  if (GivesPassword(arguments))
    out << "The service needs no password on Linux: \"/PASS=\" is ignored and not stored.\n";
  const std::string path = UnitPath();
  const std::string problem = platform::service::ReplaceFileWhole(path, ServiceUnitText(options));
  if (!problem.empty()) {
    err << "pendrelsync: the service is not installed: " << problem << '\n';
    return kExitCannotStart;
  }
  out << "Installed " << path << ". Start it now and at every boot with:\n"
      << "  systemctl daemon-reload\n"
      << "  systemctl enable --now " << kServiceUnitName << '\n';
  return kExitSuccess;
}

int UninstallService(std::ostream& out, std::ostream& err) {
  const std::string path = UnitPath();
  std::error_code error;
  if (!fs::remove(path, error)) {
    if (error) {
      err << "pendrelsync: cannot remove " << path << ": " << error.message() << '\n';
      return kExitCannotStart;
    }
    out << "No service is installed in " << path << ".\n";
    return kExitSuccess;
  }
  out << "Removed " << path << ". Stop the running service and forget it with:\n"
      << "  systemctl disable --now " << kServiceUnitName << '\n'
      << "  systemctl daemon-reload\n";
  return kExitSuccess;
}

}  // namespace scheduler
