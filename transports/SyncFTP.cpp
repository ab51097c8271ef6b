// The remote transfer settings and the log-on prompt.
#include "transports/SyncFTP.h"

#include <algorithm>
#include <charconv>

#include "base/IniSafeText.h"
#include "base/PasswordScrambler.h"
#include "base/Paths.h"
#include "base/RemoteUrls.h"
#include "base/SettingsStore.h"
#include "ui/UserAccount.h"

namespace transports {

namespace {

// Keeps the transfer settings in atomics, forced into their limits when loaded, and runs the
// log-on prompt, which returns its answer as a URL holding the credentials. While all profiles
// share one account, a successful prompt also sets GlobalFTPAccount and then stores the account
// scrambled in the settings. Reading the stored account back only returns it and leaves
// GlobalFTPAccount as it is.
constexpr int kDefaultTimeout = 20;
constexpr int kShortestTimeout = 5;
constexpr int kLongestTimeout = 6000;
constexpr int kFewestRetries = 2;

std::atomic<bool> gAllProfilesShareOneAccount{false};

// A whole decimal number, else the default.
int NumberOr(const AnsiString& text, int defaultValue) {
  int value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used up: "30" gives 30, while "30s", " 30", an empty text and a number
  // too large for int give the default. "-5" is a valid number here and is left to the caller's
  // limits.
  return error == std::errc() && end == text.data() + text.size() ? value : defaultValue;
}

int MainNumber(const char* name, int defaultValue) {
  return NumberOr(base::ReadSetting(name, "Main", false), defaultValue);
}

WideString ReadCustomReplacements() {
  const AnsiString stored = base::ReadSettingTraced("CustomReplacements", "Main", true);
  return base::IniStringToWide(base::RemoveXMarkersA(stored));
}

void WriteScrambled(const char* name, const WideString& text, bool flush) {
  base::WriteSetting(name, base::ScrambleWithLength(base::WideToIniString(text, 0), true), "Main",
                     true, false, 0, flush);
}

// Undoes WriteScrambled in reverse order: unscrambles first, then turns the INI-safe text back
// into wide text.
WideString ReadScrambled(const char* name) {
  return base::IniStringToWide(base::UnscrambleWithLength(base::ReadSetting(name, "Main", false)));
}

WideString LogOnQuestion(const WideString& host) {
  return u"   Please supply user name and password for " + host + u":";
}

// User name and password go in as they are, without escaping. Folder gets its slash here, so "a/b"
// ends the URL in host + "/a/b", and an empty folder adds no slash.
WideString UrlWithCredentials(const base::TUrlParts& parts, const TAccount& account) {
  WideString url = parts.Scheme + account.User + u":" + account.Password +
                   WideString(base::kCredentialsMarker) + parts.Host;
  if (!parts.Folder.empty()) url += u"/" + parts.Folder;
  return url;
}

}  // namespace

std::atomic<int> FTPTimeout{kDefaultTimeout};
std::atomic<int> FTPRetries{kFewestRetries};
std::atomic<bool> RotateInParallel{false};
TSharedAccount GlobalFTPAccount;

void LoadFTPSettings() {
  // A stored 2 becomes 5, 9000 becomes 6000, and text that is no number becomes 20.
  FTPTimeout =
      std::clamp(MainNumber("FTPTimeout", kDefaultTimeout), kShortestTimeout, kLongestTimeout);
  // There is a lower limit only: 0 or -3 becomes 2, while 50 stays 50.
  FTPRetries = std::max(MainNumber("FTPRetries", kFewestRetries), kFewestRetries);
  RotateInParallel = base::ReadSetting("RotateInParallel", "ExtraServers", false) == "1";
}

WideString LoadCustomReplacements() {
  // The static is initialised once even when threads call at the same time; a value stored later
  // counts only in the next process.
  static const WideString replacements = ReadCustomReplacements();
  return replacements;
}

void SaveGlobalFTPAccount(const TAccount& account, const WideString& subdomain) {
  WriteScrambled("GlobalFTPUser", account.User, false);
  WriteScrambled("GlobalFTPPassword", account.Password, false);
  // Only the last of the three writes asks for the flush, so it has to stay last.
  WriteScrambled("GlobalSubdomain", subdomain, true);
}

TAccount ReadGlobalFTPAccount() {
  return {ReadScrambled("GlobalFTPUser"), ReadScrambled("GlobalFTPPassword")};
}

WideString ReadGlobalSubdomain() {
  return ReadScrambled("GlobalSubdomain");
}

// Returns a copy made under the lock, so the user name and password come from the same Set.
TAccount TSharedAccount::Get() const {
  std::lock_guard guard(lock_);
  return account_;
}

void TSharedAccount::Set(TAccount account) {
  std::lock_guard guard(lock_);
  account_ = std::move(account);
}

bool AllProfilesShareOneAccount() {
  return gAllProfilesShareOneAccount;
}

void SetAllProfilesShareOneAccount(bool shared) {
  gAllProfilesShareOneAccount = shared;
}

TFSyncFTP::TFSyncFTP() {
  LoadFTPSettings();
}

void TFSyncFTP::AskLogOnInfo(const WideString& url, bool doNotPrompt, WideString& resultUrl,
                             bool autoClose) {
  resultUrl = url;
  if (doNotPrompt) return;
  // A text that is not a remote URL is split as an empty one, so nothing of it reaches the
  // question or the fields.
  const base::TUrlParts parts = base::SplitUrl(base::IsRemoteUrl(url) ? url : u"", false);
  // Set before the dialog so that both early returns below leave it; the return for doNotPrompt
  // above leaves the status untouched.
  PromptStatus = psPromptFailed;
  // The dialog starts with the URL's own credentials. Working on a local copy keeps edUser and
  // edPassword unchanged unless the prompt succeeds.
  TAccount entered{parts.User, parts.Password};
  if (!ui::ShowLogOnDialog(entered.User, entered.Password, LogOnQuestion(parts.Host), autoClose,
                           false)) {
    return;
  }
  if (entered.User.empty() || entered.Password.empty()) return;
  PromptStatus = psCredentialsAvailable;
  edUser = entered.User;
  edPassword = entered.Password;
  if (AllProfilesShareOneAccount()) {
    GlobalFTPAccount.Set(entered);
    // Saving writes all three values, so the stored subdomain is read and passed back to keep it.
    SaveGlobalFTPAccount(entered, ReadGlobalSubdomain());
  }
  resultUrl = UrlWithCredentials(parts, entered);
}

}  // namespace transports
