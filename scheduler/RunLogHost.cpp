// Run log settings, header and e-mail block, the default folder and the pruning of logs.
#include "scheduler/RunLogHost.h"

#include "base/Paths.h"
#include "base/ProductTexts.h"
#include "base/SettingsStore.h"
#include "base/Version.h"
#include "base/WideFiles.h"
#include "platform/win/ExpandEnvironment.h"
#include "platform/win/HostPath.h"
#include "platform/win/Text.h"
#include "scheduler/SyncMainCommon.h"
#include "ui/FileUtilities.h"

namespace scheduler {

namespace win = platform::win;

namespace {

// Answers the engine's questions about run logs from the main form's settings, words the e-mail
// block and deletes old logs. The settings are read from the form at each call and not kept here,
// so a change to them counts from the next call on. A file in Params.LogFile comes first: it is
// the location, sets the level to 0 and rules out the default folder. EnsureDefaultLogFolder
// changes the form's LogFolder, which GetLogLocation and through it PruneRunLogs then use.
constexpr const char* kBuildNumber = "340";
constexpr const char* kCrLf = "\r\n";

bool IsDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

// "yyyy-mm-dd " as the per-run log names continue after "<profile> - ".
bool StartsWithRunStamp(std::u16string_view rest) {
  // A 9 stands for any digit, other characters for themselves. "2024-06-01 10.00.00.log" fits,
  // while "2 - 2024-06-01" fails at its second character.
  constexpr std::u16string_view shape = u"9999-99-99 ";
  if (rest.size() < shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == u'9' ? !IsDigit(rest[i]) : rest[i] != shape[i]) return false;
  }
  return true;
}

bool ContainsIgnoringCase(const WideString& text, std::u16string_view part) {
  return win::AsciiUpper(text).find(win::AsciiUpper(part)) != WideString::npos;
}

// The three fixed texts must match exactly, but "failed" counts anywhere in the result and in any
// case, as in "Copy failed".
bool RunFailed(const TRunMailFacts& facts) {
  const WideString& r = facts.ResultText;
  return r == u"can't access left path" || r == u"access problem" ||
         r == u"can't access right path" || ContainsIgnoringCase(r, u"FAILED") || facts.HadErrors;
}

}  // namespace

bool TRunLogHost::LoggingEnabled() const {
  return mainForm_.Globals.Logging > 0;
}

WideString TRunLogHost::GetLogLocation() const {
  const WideString& file = mainForm_.Params.LogFile;
  return file.empty() ? mainForm_.LogFolder : win::WindowsFormOf(file);
}

int TRunLogHost::GetLoggingLevel() const {
  return mainForm_.Params.LogFile.empty() ? mainForm_.Globals.Logging : 0;
}

WideString TRunLogHost::DefaultLogFolder() {
  return win::ExpandEnvironmentStringsW(u"%APPDATA%\\Vorelda\\Logs");
}

bool TRunLogHost::EnsureDefaultLogFolder() {
  if (!mainForm_.Params.LogFile.empty()) return false;
  // Any value that is not empty locks the folder, even "0".
  if (!base::ReadSetting("LockLogFolder", "Main", false).empty()) return false;
  const WideString folder = DefaultLogFolder();
  if (folder == mainForm_.LogFolder) return false;
  // Logs name the files a run touched: the folder is the user's alone.
  if (!base::WideForcePrivateDirectories(folder)) return false;
  // Changed only once the folder exists, and in both places: the form for this run, the settings
  // for later ones.
  mainForm_.LogFolder = folder;
  base::WriteSetting("LogFolder", win::WideToAnsi(folder), "Main");
  return true;
}

std::vector<AnsiString> TRunLogHost::LogHeaderLines() {
  return {base::ProductName() + " v" + base::kProgramVersion + ", build " + kBuildNumber, "", ""};
}

AnsiString TRunLogHost::MailSettingsText(const TRunMailFacts& facts,
                                         const std::vector<std::string>& deliverySettings) const {
  const auto options = mainForm_.Globals.EmailOptions;
  // Bit 0 switches notification as a whole, bit 1 is for scheduled runs and bit 2 for manual ones.
  // With 5 (1 + 4) a manual run reads ON and a scheduled one OFF.
  const bool on = (options & 1) != 0;
  AnsiString text = AnsiString("Email Notification Settings:") + kCrLf;
  if (on) {
    const bool forThisRun = (options & (facts.Scheduled ? 2 : 4)) != 0;
    const AnsiString state = forThisRun ? "ON" : "OFF";
    text +=
        facts.Scheduled
            ? "Profile was run scheduled, and email is turned " + state + " for scheduled runs."
            : "Profile was started manually, and email is turned " + state + " for manual runs.";
    text += kCrLf;
    // Asked first, so a run that was carried out gets this sentence even if it had errors.
    if (facts.CarriedOut) {
      text +=
          "Profile has been carried out, so the email should be sent if above settings "
          "require it.";
    } else if (RunFailed(facts)) {
      text +=
          "Synchronization has not been carried out due to errors, the email should be sent "
          "if above settings require it.";
    } else {
      text += "Synchronization has not been carried out and no email should be sent.";
    }
    text += kCrLf;
    text += AnsiString(kCrLf) + "These settings are stored in:" + kCrLf;
    const WideString& file = mainForm_.SettingsFile();
    // An empty file name means that the settings are kept in the registry.
    text += file.empty() ? "Registry Key:" + base::SettingsKey() : win::WideToUtf8(file);
    text += AnsiString(kCrLf) + kCrLf;
    for (const std::string& line : deliverySettings) text += line + kCrLf;
  } else {
    text += AnsiString("Email Notification is OFF.") + kCrLf;
  }
  return text + kCrLf + kCrLf + AnsiString(70, '-') + kCrLf + kCrLf;
}

int TRunLogHost::PruneRunLogs(const WideString& profileName,
                              const WideString& currentLogFile) const {
  const int keepMax = mainForm_.Globals.KeepMaxLogs;
  // -1 says that nothing was pruned or counted. A limit of 0 goes on and leaves the current log
  // alone.
  if (keepMax < 0 || currentLogFile.empty() || !base::WideFileExists(currentLogFile)) return -1;
  const WideString prefix = base::MakeFileNameSafeFlat(profileName) + u" - ";
  // Without a backslash find_last_of gives npos, and npos + 1 is 0, so the whole text is the name.
  const WideString current = currentLogFile.substr(currentLogFile.find_last_of(u'\\') + 1);
  // The mask below is too wide by itself: "Docs - *.log" also finds the logs of a profile "Docs -
  // 2". The stamp must follow the prefix directly, which sorts those out.
  const auto belongs = [&](std::u16string_view name) {
    return name != current && name.starts_with(prefix) &&
           StartsWithRunStamp(name.substr(prefix.size()));
  };
  // With a limit of 2, one older log may stay beside the current one and the result is 1 + 1 = 2.
  // With 0 the limit for older logs stays at 0 instead of -1, and the result is 1.
  const WideString mask = base::NormalizePath(GetLogLocation() + u"\\" + prefix + u"*.log", u'\\');
  // The current log is one of those kept.
  return ui::DeleteOldestFiles(std::max(keepMax - 1, 0), mask, {}, 0, belongs) + 1;
}

}  // namespace scheduler
