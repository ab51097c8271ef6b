// Where the settings live: the registry alone or an INI file (beside the program, in the
// user's or all users' folder, named on the command line or by a full path), decided once
// per start from the registry's store choices and opened as the settings store's INI object.
#pragma once

#include "platform/win/Types.h"

namespace scheduler {

using platform::win::AnsiString;
using platform::win::WideString;

// What an installer left for this program: "PreferencesV4" and "PrefsPathV4" under
// HKEY_LOCAL_MACHINE\Software\PendrelSync.
struct TServiceSettingsLocation {
  AnsiString PreferencesV4;
  AnsiString PrefsPathV4;
};

// Reads the two values; afterwards the settings store's root is HKEY_CURRENT_USER.
TServiceSettingsLocation ReadServiceSettingsLocation();

// The per-user and machine-wide key of the store choice "Preferences".
inline constexpr const char* kPreferencesKey = "Software\\Vorelda";

// Frees any INI object, decides the store and opens it. iniFromCommandLine is the
// resolved "/INI=" path (empty when not given); a machine-wide choice replaces it. An
// empty choice is written as the user's "Preferences". Returns the INI file's path, or
// an empty text when the settings stay in the registry.
WideString OpenSettingsStore(const TServiceSettingsLocation& location,
                             WideString& iniFromCommandLine);

// Makes the INI file the settings store and the user's "Preferences"; returns its path.
WideString SwitchToSettingsFile(const WideString& path);

}  // namespace scheduler
