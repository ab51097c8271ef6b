// The program-wide settings of every remote connection (time-out, retries, server rotation,
// custom name replacements) and the log-on prompt that the remote traverser raises when a
// server needs a user name or password the profile does not hold.
#pragma once

#include <atomic>
#include <mutex>

#include "platform/win/Types.h"

namespace transports {

using platform::win::AnsiString;
using platform::win::WideString;

// Seconds a remote operation may take: "FTPTimeout" of "Main", 5 to 6000, default 20.
extern std::atomic<int> FTPTimeout;
// Tries of a failed remote operation: "FTPRetries" of "Main", at least 2, default 2.
extern std::atomic<int> FTPRetries;
// Each connection takes the next of the main and extra servers: "RotateInParallel" of
// "ExtraServers" is exactly "1".
extern std::atomic<bool> RotateInParallel;

// Reads the three values again, so that a changed setting counts from the next connection.
void LoadFTPSettings();

// The comma text of "CustomReplacements" ("Main"): a local form and a server form of a name
// in turns. Read from the settings on the first call only; any thread.
WideString LoadCustomReplacements();

struct TAccount {
  WideString User;
  WideString Password;
};

// A user name and password that any thread may read while another sets them.
class TSharedAccount {
 public:
  TAccount Get() const;
  void Set(TAccount account);

 private:
  mutable std::mutex lock_;
  TAccount account_;
};

// The account every profile uses while all profiles share one (a branding choice): the one
// entered last in the log-on prompt, or the one stored by an earlier process.
extern TSharedAccount GlobalFTPAccount;

// The program-wide account in the settings ("GlobalFTPUser", "GlobalFTPPassword" and
// "GlobalSubdomain" in "Main"), each value INI-safe and scrambled as stored passwords are.
void SaveGlobalFTPAccount(const TAccount& account, const WideString& subdomain);
TAccount ReadGlobalFTPAccount();
WideString ReadGlobalSubdomain();

// Whether all profiles log on with one account; off unless the branding turns it on.
bool AllProfilesShareOneAccount();
void SetAllProfilesShareOneAccount(bool shared);

enum TPromptStatus : int {
  psNotAsked = 0,
  psCredentialsAvailable = 1,
  psPromptFailed = 2,  // cancelled, unanswered, or answered without user name or password
};

// The carrier of one log-on prompt: what was entered and whether it will do. Creating it
// loads the remote transfer settings.
class TFSyncFTP {
 public:
  TFSyncFTP();

  WideString edUser;
  WideString edPassword;
  TPromptStatus PromptStatus = psNotAsked;

  // With doNotPrompt, resultUrl becomes the URL and nothing else happens. Otherwise asks in
  // the log-on dialog (closing itself after two minutes with autoClose); with a user name
  // and a password entered, PromptStatus is psCredentialsAvailable and resultUrl the URL
  // with them: scheme + user + ":" + password + "{.:CRED:.}" + host [+ "/" + folder]; while
  // all profiles share one account, they become it and are stored for the next start. Any
  // other end leaves psPromptFailed and resultUrl the URL as given. Main thread only.
  void AskLogOnInfo(const WideString& url, bool doNotPrompt, WideString& resultUrl, bool autoClose);
};

}  // namespace transports
