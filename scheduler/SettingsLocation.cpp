// The settings-location decision and the opening of the settings INI file.
#include "scheduler/SettingsLocation.h"

#include <memory>

#include "base/AnsiRegistry.h"
#include "base/KZCheckpoints.h"
#include "base/SettingsStore.h"
#include "base/WideFiles.h"
#include "base/WidePathParts.h"
#include "platform/win/CommandLine.h"
#include "platform/win/HostPath.h"
#include "platform/win/Registry.h"
#include "platform/win/Text.h"

namespace scheduler {

namespace win = platform::win;

namespace {

// Turns the registry's store choices and an optional command-line path into one open INI object,
// or into none when the settings stay in the registry. ReadServiceSettingsLocation supplies what
// OpenSettingsStore needs; that one settles on a choice text, maps it to a file through
// OpenByChoice and publishes the object through UseIni. SwitchToSettingsFile replaces the object
// later without repeating the decision. The shared state is the pair KZUseIni and KZUseIniRead,
// which are set together to the same object.
constexpr const char* kServiceKey = "Software\\PendrelSync";
const WideString kIniName = u"Vorelda";
const WideString kProIniName = u"VoreldaPRO";

AnsiString ReadRegistryText(win::HKEY root, const char* key, const char* name) {
  base::TAnsiRegistry registry;
  registry.SetRootKey(root);
  registry.Access = win::KEY_READ;
  // A missing key and a missing value both give an empty text, which OpenSettingsStore reads as no
  // choice made.
  if (!registry.OpenKey(key, false) || !registry.ValueExists(name)) return {};
  try {
    return registry.ReadString(name);
  } catch (const base::ERegistryException&) {
    return {};  // a value of another kind is no choice
  }
}

void WriteUserChoice(const AnsiString& choice) {
  base::TAnsiRegistry registry;
  registry.SetRootKey(win::HKEY_CURRENT_USER);
  try {
    if (registry.OpenKey(kPreferencesKey, true)) registry.WriteString("Preferences", choice);
  } catch (const base::ERegistryException& error) {
    // The choice is made again at the next start.
    base::TraceCheckpoint("Preferences not written: " + win::WideToUtf8(error.Message()));
  }
}

// The program's own path with ".ini" in place of its extension.
WideString IniBesideProgramPath() {
  const WideString program = win::WindowsFormOf(win::ParamStr(0));
  const auto dot = program.find_last_of(u'.');
  const auto slash = program.find_last_of(u'\\');
  // A dot counts only after the last backslash: in C:\my.app\sync the dot at index 5 lies before
  // the backslash at 9, so ".ini" is appended instead of the folder name being cut.
  const bool hasExtension = dot != WideString::npos && (slash == WideString::npos || dot > slash);
  return (hasExtension ? program.substr(0, dot) : program) + u".ini";
}

std::unique_ptr<base::TKZIniFile> OpenByChoice(const AnsiString& choice,
                                               const WideString& iniFromCommandLine) {
  // Two or more characters are a full path; a single character is a code.
  if (choice.size() >= 2) return std::make_unique<base::TKZIniFile>(win::AnsiToWide(choice));
  switch (choice.empty() ? '1' : choice[0]) {
    case '2':
      return base::OpenUserAppDataIni(kIniName);
    case 'A':
      return base::OpenCommonIni(kIniName);
    case 'C':
      // Null sends OpenSettingsStore on to the common INI.
      if (iniFromCommandLine.empty()) return nullptr;
      return std::make_unique<base::TKZIniFile>(iniFromCommandLine);
    default:
      return base::OpenIniNextToProgram({kProIniName, kIniName}, true);
  }
}

void UseIni(std::shared_ptr<base::TKZCustomINIFile> ini) {
  // The read pointer is set first, because ini is empty once it has been moved.
  base::KZUseIniRead.store(ini);
  base::KZUseIni.store(std::move(ini));
}

}  // namespace

TServiceSettingsLocation ReadServiceSettingsLocation() {
  TServiceSettingsLocation location;
  location.PreferencesV4 = ReadRegistryText(win::HKEY_LOCAL_MACHINE, kServiceKey, "PreferencesV4");
  location.PrefsPathV4 = ReadRegistryText(win::HKEY_LOCAL_MACHINE, kServiceKey, "PrefsPathV4");
  base::SettingsRootKey = win::HKEY_CURRENT_USER;
  return location;
}

WideString OpenSettingsStore(const TServiceSettingsLocation& location,
                             WideString& iniFromCommandLine) {
  // The early returns below rely on this: both pointers stay null, which is the registry-only
  // state.
  UseIni(nullptr);

  AnsiString choice;
  bool explicitChoice = false;
  if (!iniFromCommandLine.empty()) {
    choice = "C";
    explicitChoice = true;
  } else if (!location.PreferencesV4.empty()) {
    choice = location.PreferencesV4;
    base::TraceCheckpoint("ServiceRegOpt=" + choice);
  } else {
    choice = ReadRegistryText(win::HKEY_LOCAL_MACHINE, kPreferencesKey, "Preferences");
    if (!choice.empty()) {
      iniFromCommandLine = win::AnsiToWide(choice);
      explicitChoice = true;
    } else {
      choice = ReadRegistryText(win::HKEY_CURRENT_USER, kPreferencesKey, "Preferences");
    }
  }
  base::TraceCheckpoint("RegOpt=" + choice);

  if (choice.empty()) {
    choice = base::WideFileExists(IniBesideProgramPath()) ? "1" : "A";
    WriteUserChoice(choice);
  }
  // A lone character that sorts before '1', such as "0", keeps the settings in the registry.
  if (choice.size() == 1 && choice[0] < '1') {
    base::TraceCheckpoint("End of OpenINI, KZUseIniRead=nil");
    return {};
  }

  std::unique_ptr<base::TKZIniFile> ini;
  // The installer's path beats a code from PreferencesV4 or from the user's key, but not the
  // command line or a machine-wide choice. A user's "1" therefore opens PrefsPathV4, while a
  // user's "0" has already returned above.
  if (location.PrefsPathV4.empty() || explicitChoice) {
    ini = OpenByChoice(choice, iniFromCommandLine);
  } else {
    ini = std::make_unique<base::TKZIniFile>(win::AnsiToWide(location.PrefsPathV4));
  }
  // For "A" the common INI has just been tried, so it is not opened a second time.
  if (!ini && choice != "A") ini = base::OpenCommonIni(kIniName);
  if (!ini) {
    base::TraceCheckpoint("End of OpenINI, KZUseIniRead=nil");
    return {};
  }
  // The name is copied out first, since ini is null after the move.
  const WideString path = ini->FileName();
  base::TraceCheckpoint("KZUseIni=" + win::WideToUtf8(path));
  UseIni(std::move(ini));
  base::TraceCheckpoint("End of OpenINI, KZUseIniRead=" + win::WideToUtf8(path));
  return path;
}

WideString SwitchToSettingsFile(const WideString& path) {
  auto ini = std::make_unique<base::TKZIniFile>(path);
  const WideString opened = ini->FileName();
  UseIni(std::move(ini));
  // Stored as a full path, this text is longer than one character, so the next start opens the
  // same file.
  WriteUserChoice(win::WideToAnsi(opened));
  base::TraceCheckpoint("KZUseIni=" + win::WideToUtf8(opened));
  return opened;
}

}  // namespace scheduler
