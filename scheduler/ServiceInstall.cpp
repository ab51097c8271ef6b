// The systemd unit of the service and its installation.
#include "scheduler/ServiceInstall.h"

#include <filesystem>
#include <string_view>
#include <system_error>

#include "base/SettingsStore.h"
#include "base/TextHelpers.h"
#include "base/WideFiles.h"
#include "platform/service/ServiceHost.h"
#include "platform/win/HostPath.h"
#include "platform/win/Text.h"
#include "scheduler/ExitCodes.h"
#include "scheduler/ProgramParams.h"
#include "scheduler/ServiceControl.h"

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

// The Linux path of the "/INI=" file, taken from the current folder; empty when none is named.
std::string NamedSettingsFile(const std::vector<platform::win::WideString>& arguments) {
  const TProgramParams params = ProcessParams(arguments, base::WideGetCurrentDir());
  if (params.IniFilePath.empty()) return {};
  const auto host = platform::win::ToHostPath(params.IniFilePath);
  return host ? host->path : platform::win::WideToUtf8(params.IniFilePath);
}

// "ServiceAccount" of the settings the service will read.
std::string SettingsServiceAccount(const TServiceSettingsLocation& location,
                                   const std::string& settingsFile) {
  platform::win::WideString iniFile = settingsFile.empty()
                                          ? platform::win::WideString()
                                          : platform::win::WindowsPathOf(settingsFile);
  base::SetSettingsKey(kPreferencesKey);
  OpenSettingsStore(location, iniFile);
  const std::string account = ServiceAccountSetting();
  base::KZUseIni.store(nullptr);
  base::KZUseIniRead.store(nullptr);
  return account;
}

bool HoldsControlCharacter(std::string_view text) {
  for (const char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  return false;
}

// Why the unit cannot be written with these options; empty when it can.
std::string UnitProblem(const TServiceUnitOptions& options, const std::string& accountSource) {
  if (options.Program.empty()) return "the program's own path cannot be read";
  if (HoldsControlCharacter(options.Program + options.SettingsFile))
    return "a path holds a control character, which no unit line can hold";
  if (options.User.empty()) return {};
  if (options.User.find_first_of(" \t\r\n") != std::string::npos)
    return accountSource + " names no account a unit can hold";
  const std::string problem = platform::service::AccountLookUpProblem(options.User);
  if (problem.empty()) return {};
  return problem + " (" + accountSource +
         "); name an existing account, or make it first (adduser --system --group --home "
         "/var/lib/" +
         options.User + " " + options.User + ")";
}

// The service keeps its registry and change-tracking databases in the account's ~/.config: a
// run cannot start without a home folder.
void WarnOfMissingHome(const std::string& account, std::ostream& err) {
  if (account.empty()) return;
  const std::string home = platform::service::AccountHomeFolder(account);
  std::error_code error;
  if (home.empty() || fs::is_directory(home, error)) return;
  err << "pendrelsync: warning: \"" << account << "\" has no home folder (" << home
      << " does not exist), below which the service's runs keep their databases: give it one it "
         "owns (usermod --home /var/lib/"
      << account << ' ' << account << "; install -d -o " << account << " /var/lib/" << account
      << "), or name another account\n";
}

// One word of the unit's command line: "%" and "$" are kept from systemd's expansion, and a
// word with a blank, a quote or a backslash is quoted.
std::string UnitWord(std::string_view text) {
  std::string word;
  bool quoted = false;
  for (const char c : text) {
    if (c == '%' || c == '$') word += c;
    if (c == '"' || c == '\\') word += '\\';
    if (c == ' ' || c == '\t' || c == '"' || c == '\'' || c == '\\') quoted = true;
    word += c;
  }
  return quoted ? '"' + word + '"' : word;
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
      UnitWord(options.Program);
  if (!options.SettingsFile.empty()) text += " " + UnitWord("/INI=" + options.SettingsFile);
  text += "\n";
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

int InstallService(const std::vector<platform::win::WideString>& arguments,
                   const TServiceSettingsLocation& location, std::ostream& out, std::ostream& err) {
  TServiceUnitOptions options;
  options.Program = platform::service::OwnProgramPath();
  options.SettingsFile = NamedSettingsFile(arguments);
  options.User = SwitchValue(arguments, u"/USER=");
  std::string accountSource = "\"/USER=\"";
  if (options.User.empty()) {
    options.User = SettingsServiceAccount(location, options.SettingsFile);
    accountSource = "\"ServiceAccount\" of the settings";
  }
  const std::string unitProblem = UnitProblem(options, accountSource);
  if (!unitProblem.empty()) {
    err << "pendrelsync: the service is not installed: " << unitProblem << '\n';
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
  WarnOfMissingHome(options.User, err);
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
