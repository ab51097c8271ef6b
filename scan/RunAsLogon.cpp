// The run-as log-on: the run's thread lists and copies files as the profile's
// account, and only as that account; and the release of a run's network drives.
#include "base/MainThread.h"
#include "base/ThreadRunLog.h"
#include "platform/win/Errors.h"
#include "platform/win/NetworkConnections.h"
#include "platform/win/Text.h"
#include "scan/SyncProfilePrep.h"
#include "ui/UserIO.h"

namespace scan {

namespace win = platform::win;

thread_local WideString ThreadRunAsUser;
thread_local WideString ThreadRunAsDomain;

AnsiString LogonFailureText(DWORD error) {
  if (error == win::ERROR_PRIVILEGE_NOT_HELD)
    return "Running a profile as another user needs the PendrelSync service to run as root.";
  return win::SystemErrorText(error);
}

void tSyncProfilePrep::LogOnUser() {
  LogonToken.reset();
  if (RunAsUser.empty()) return;
  const AnsiString user = win::WideToUtf8(RunAsUser);
  WideString password = RunAsPassword;  // the plain copy lives only for the log-on
  LogonToken = win::LogonUserW(RunAsUser, RunAsDomain, password);
  win::SecureZeroText(password);
  if (LogonToken && !win::ImpersonateLoggedOnUser(*LogonToken)) LogonToken.reset();
  if (LogonToken) {
    ThreadRunAsUser = RunAsUser;
    ThreadRunAsDomain = RunAsDomain;
    LogonMessage += "Successfully logged on as user " + user + "\r\n\r\n";
    return;
  }
  const AnsiString error = LogonFailureText(win::GetLastError());
  ThreadRunAsUser.clear();
  ThreadRunAsDomain.clear();
  LogonMessage += "Error processing Log On for user " + user + ":\r\n\r\n" + error + "\r\n\r\n";
  if (!IsUnattended() && base::IsMainThread())
    ui::ESCWarning("Error processing Log On for user " + user + ":\r\n\r\n" + error, false);
  Host.ShowStatus(user + ": " + error);
  // Going on as the process's own account would read and write files the profile's
  // account may not, and create them under the wrong owner.
  RunFailed = true;
  NoRetry = true;
  StopReason = "Error processing Log On for user " + user;
}

void tSyncProfilePrep::LogOffUser() {
  if (!LogonToken) return;
  win::RevertToSelf();
  LogonToken.reset();
  ThreadRunAsUser.clear();
  ThreadRunAsDomain.clear();
}

void tSyncProfilePrep::DisconnectNetworkDrive(profile::TNetworkConnection& connection) {
  if (MonitorThread || !connection.ConnectedByRun || connection.ConnectedName.empty()) return;
  const AnsiString name = win::WideToUtf8(connection.ConnectedName);
  const bool released = win::WNetCancelConnection2W(connection.ConnectedName, 0, false);
  if (base::RunLogOpen()) {
    base::RunLogLine("");
    base::RunLogLine(released ? "Successfully disconnected network drive " + name
                              : "Error disconnecting network drive " + name + ": " +
                                    win::SystemErrorText(win::GetLastError()));
    base::RunLogLine("");
  }
  if (released) connection.ConnectedName.clear();
}

}  // namespace scan
