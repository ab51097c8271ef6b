// The reasons a profile named on the command line cannot be read.
#include "scheduler/ProfileLookup.h"

#include <algorithm>
#include <optional>

#include "base/RemoteUrls.h"
#include "platform/win/Errors.h"
#include "platform/win/SharedRead.h"
#include "platform/win/Text.h"

namespace scheduler {

namespace win = platform::win;

namespace {

// Finds the most basic reason why a profile could not be read and puts it into words.
// UnreadableProfileText is called after the reading failed: it first tests the settings file
// itself, then whether the name is among the stored ones, and only then says that the profile is
// missing. The order matters, because a file that cannot be read would otherwise be reported as a
// missing profile.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Text without NUL bytes in which some line, blanks aside, opens a section: the least any
// settings file holds.
bool LooksLikeSettings(const std::string& content) {
  if (content.find('\0') != std::string::npos) return false;
  bool lineStart = true;
  for (const char c : content) {
    // Blanks keep lineStart set, so "  [Main]" opens a section, while in "x [Main]" the x has
    // cleared it until the next line.
    if (lineStart && c == '[') return true;
    if (c == '\n') {
      lineStart = true;
    } else if (!IsBlank(c)) {
      lineStart = false;
    }
  }
  return false;
}

// Why the settings file cannot be read at all; nothing when it can.
std::optional<AnsiString> SettingsFileProblem(const WideString& settingsFile) {
  std::string content;
  win::FileIdentity identity;
  if (!win::ReadFileDenyingWrites(settingsFile, content, identity))
    return win::SystemErrorText(win::GetLastError()) + " Check the \"/INI=\" path.";
  // True for a file of zero bytes as well as for one of blanks only. It must come before the
  // section test, which would call such a file damaged.
  if (std::all_of(content.begin(), content.end(), IsBlank))
    return AnsiString(
        "it is empty. Restore it from its backup (\".bak\") or store the profiles "
        "again.");
  if (!LooksLikeSettings(content))
    return AnsiString(
        "it holds no settings sections, so it is damaged or no settings file. "
        "Restore it from its backup (\".bak\") or store the profiles again.");
  return std::nullopt;
}

// Upper and lower case count as equal, so "docs" finds the stored "Docs".
bool SameName(const WideString& a, const WideString& b) {
  return win::AsciiUpper(a) == win::AsciiUpper(b);
}

AnsiString Quoted(const WideString& name) {
  return "\"" + win::WideToDisplayText(name) + "\"";
}

AnsiString StoredNamesText(const std::vector<WideString>& storedNames) {
  if (storedNames.empty()) return " No profile is stored there.";
  AnsiString text = " Stored profiles: ";
  for (size_t i = 0; i < storedNames.size(); ++i)
    text += (i == 0 ? "" : ", ") + Quoted(storedNames[i]);
  return text + ".";
}

}  // namespace

AnsiString UnreadableProfileText(const WideString& name, const WideString& settingsFile,
                                 const std::vector<WideString>& storedNames) {
  const AnsiString place =
      settingsFile.empty() ? AnsiString("the registry") : base::DisplayPathOfA(settingsFile);
  if (!settingsFile.empty()) {
    if (const auto problem = SettingsFileProblem(settingsFile))
      return "The settings file " + place + " cannot be read: " + *problem;
  }
  const bool listed = std::any_of(storedNames.begin(), storedNames.end(),
                                  [&](const WideString& stored) { return SameName(stored, name); });
  // The file has passed its tests and the name is listed, so only the profile's own settings are
  // left as the cause.
  if (listed)
    return "The settings of profile " + Quoted(name) + " in " + place +
           " cannot be read: they are damaged. Store the profile again.";
  return "Profile " + Quoted(name) + " is not stored in " + place + "." +
         StoredNamesText(storedNames);
}

}  // namespace scheduler
