// The settings store: named settings by section and value name, kept in the
// INI file the start-up code opened or, without one, under one registry key;
// and finding the settings INI file.
#pragma once

#include <atomic>
#include <memory>
#include <string_view>
#include <vector>

#include "base/IniFiles.h"
#include "platform/win/Registry.h"
#include "platform/win/Types.h"

namespace base {

using platform::win::HKEY;

// The section that always goes to the registry, also while an INI file is in use.
inline constexpr std::string_view kRegistrySection = "**REGISTRY**";
// The key used while no other is set.
inline constexpr std::string_view kDefaultSettingsKey = "Software\\Trevanto";

// The root of the registry key; the start-up code sets it around particular reads.
extern std::atomic<HKEY> SettingsRootKey;
// The key path below the root; kDefaultSettingsKey while none is set.
AnsiString SettingsKey();
void SetSettingsKey(const AnsiString& key);

// The INI object that reads go to, and the one writes and deletes go to (the
// start-up code stores the same object in both); none: the registry. The
// store owns what it holds: replacing an object frees the old one once no
// call uses it any more.
extern std::atomic<std::shared_ptr<TKZCustomINIFile>> KZUseIniRead;
extern std::atomic<std::shared_ptr<TKZCustomINIFile>> KZUseIni;

// While on, an INI write that finally fails is shown to the user.
extern std::atomic<bool> ShowIniWriteErrors;

// Values longer than 2047 characters are kept as name, name_, name__, ...
// A value name_ counts as the continuation of name only where the split could
// have made it: name's part is 2000 to 2047 characters long and the joint
// between the two looks as the split leaves it. Reading joins, and dropping
// or deleting removes, only such continuations, so that a value of another
// name that happens to end in "_" is never touched.

// The value, or an empty text when it does not exist; with multiPart its
// continuations are joined onto it.
AnsiString ReadSetting(const AnsiString& name, const AnsiString& section, bool multiPart);
// The same, with a trace line for profile option values ("opt_" names).
AnsiString ReadSettingTraced(const AnsiString& name, const AnsiString& section, bool multiPart);

// Writes a value (CR and LF become blanks). dropContinuations removes what is
// left of a longer value written before; reRaise passes a final INI write
// failure on instead of showing it; maxTries bounds the INI write attempts
// (0: 50); force writes the INI object to disk afterwards.
void WriteSetting(const AnsiString& name, const AnsiString& value, const AnsiString& section,
                  bool dropContinuations = true, bool reRaise = false, int maxTries = 0,
                  bool force = false);
void WriteSettingTraced(const AnsiString& name, const AnsiString& value, const AnsiString& section,
                        bool dropContinuations = true, bool reRaise = false, int maxTries = 0,
                        bool force = false);

// Deletes a value and its continuations.
void DeleteSetting(const AnsiString& name, const AnsiString& section);

// The all-users folder for the name: "%ALLUSERSPROFILE%\" + name, expanded.
WideString CommonIniFolder(const WideString& name);
// The first of "<program folder>\<name>.ini" that exists, else the one of the
// first name (with moveFromDriveRoot, a "\<name>.ini" at the root of the
// current drive is moved there first).
std::unique_ptr<TKZIniFile> OpenIniNextToProgram(const std::vector<WideString>& names,
                                                 bool moveFromDriveRoot);
// "<CommonIniFolder(name)>\<name>.ini", its folder created.
std::unique_ptr<TKZIniFile> OpenCommonIni(const WideString& name);
// "<user's application data or documents folder>\<name>.ini", as the shell
// folders of the registry name them; none when they name neither.
std::unique_ptr<TKZIniFile> OpenUserAppDataIni(const WideString& name);

// "X" + text + "X", so that blanks at either end survive the INI file.
AnsiString AddXMarkersA(std::string_view text);
// A text of at least 2 characters that begins and ends with "X" without
// them; any other text unchanged.
AnsiString RemoveXMarkersA(std::string_view text);

}  // namespace base
