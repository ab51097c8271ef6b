// The settings store over the INI object or the registry key.
#include "base/SettingsStore.h"

#include <mutex>
#include <optional>

#include "base/AnsiRegistry.h"
#include "base/BasicUtils.h"
#include "base/KZCheckpoints.h"
#include "base/Paths.h"
#include "base/ProgramSwitches.h"
#include "base/RetryPause.h"
#include "base/SystemUtils.h"
#include "base/TextHelpers.h"
#include "base/UserHooks.h"
#include "base/WideFiles.h"
#include "base/WidePathParts.h"
#include "platform/win/CommandLine.h"
#include "platform/win/DateTime.h"
#include "platform/win/Errors.h"
#include "platform/win/HostPath.h"
#include "platform/win/Text.h"

namespace base {

namespace win = platform::win;

std::atomic<HKEY> SettingsRootKey{win::HKEY_CURRENT_USER};
std::atomic<std::shared_ptr<TKZCustomINIFile>> KZUseIniRead;
std::atomic<std::shared_ptr<TKZCustomINIFile>> KZUseIni;
std::atomic<bool> ShowIniWriteErrors{true};

namespace {

constexpr std::size_t kMaxPartLength = 2047;
constexpr std::size_t kMinPartBeforeContinuation = 2000;
constexpr int kIniWriteAttempts = 50;
constexpr int kIniWritePause = 100;
constexpr int kRegistryReadAttempts = 20;
constexpr int kRegistryReadPause = 250;

std::mutex gSettingsKeyLock;
AnsiString gSettingsKey;

WideString W(std::string_view text) {
  return win::AnsiToWide(text);
}

bool IsRegistrySection(const AnsiString& section) {
  return section == kRegistrySection;
}

// --- Continuations -------------------------------------------------------------------

// Whether `next` can be the rest that the split left after `part`: the part
// is 2000 to 2047 characters long, and unless the cut stopped at 2000, neither
// side of the joint is a blank and every position the cut moved back over had
// a blank at it or after it. Characters past the end of `next` count as
// blanks, which an INI file drops at the end of a value.
bool IsContinuationOf(std::string_view part, std::string_view next) {
  const std::size_t length = part.size();
  if (next.empty() || length < kMinPartBeforeContinuation || length > kMaxPartLength) return false;
  if (length == kMinPartBeforeContinuation) return true;
  if (part.back() == ' ' || next.front() == ' ') return false;
  const auto blankAt = [&](std::size_t i) { return i >= next.size() || next[i] == ' '; };
  for (std::size_t cut = length + 1; cut <= kMaxPartLength; ++cut) {
    if (!blankAt(cut - length - 1) && !blankAt(cut - length)) return false;
  }
  return true;
}

// Where a value longer than 2047 characters is cut: not next to a blank,
// unless that would cut below 2000.
std::size_t SplitPosition(std::string_view value) {
  std::size_t cut = kMaxPartLength;
  while (cut > kMinPartBeforeContinuation && (value[cut - 1] == ' ' || value[cut] == ' ')) --cut;
  return cut;
}

// The values of one medium, by name.
class Medium {
 public:
  virtual ~Medium() = default;
  // The value, or an empty text when there is none.
  virtual AnsiString Read(const AnsiString& name) = 0;
  virtual void Delete(const AnsiString& name) = 0;
};

class IniMedium final : public Medium {
 public:
  IniMedium(TKZCustomINIFile& ini, const AnsiString& section) : ini_(ini), section_(section) {}
  AnsiString Read(const AnsiString& name) override { return ini_.ReadString(section_, name, ""); }
  void Delete(const AnsiString& name) override { ini_.DeleteKey(section_, name); }

 private:
  TKZCustomINIFile& ini_;
  const AnsiString& section_;
};

class RegistryMedium final : public Medium {
 public:
  explicit RegistryMedium(TAnsiRegistry& registry) : registry_(registry) {}
  // Raises for a value that is not a string.
  AnsiString Read(const AnsiString& name) override {
    return registry_.ValueExists(name) ? registry_.ReadString(name) : AnsiString();
  }
  void Delete(const AnsiString& name) override { registry_.DeleteValue(name); }

 private:
  TAnsiRegistry& registry_;
};

AnsiString JoinContinuations(Medium& medium, AnsiString name, AnsiString value) {
  AnsiString part = value;
  while (part.size() >= kMinPartBeforeContinuation) {
    name += "_";
    AnsiString next = medium.Read(name);
    if (!IsContinuationOf(part, next)) break;
    value += next;
    part = std::move(next);
  }
  return value;
}

// Deletes name_, name__, ... while each continues the part before it.
void DeleteContinuations(Medium& medium, AnsiString name, AnsiString part) {
  while (part.size() >= kMinPartBeforeContinuation) {
    name += "_";
    AnsiString next;
    try {
      next = medium.Read(name);
    } catch (const win::Exception&) {
      return;  // not a string, so no continuation
    }
    if (!IsContinuationOf(part, next)) return;
    medium.Delete(name);
    part = std::move(next);
  }
}

AnsiString ReadOrEmpty(Medium& medium, const AnsiString& name) {
  try {
    return medium.Read(name);
  } catch (const win::Exception&) {
    return {};
  }
}

// --- Registry --------------------------------------------------------------------------

// The settings key, opened (with create, made when missing); false when it cannot be.
bool OpenSettingsKey(TAnsiRegistry& registry, bool create) {
  registry.SetRootKey(SettingsRootKey.load());
  return registry.OpenKey(SettingsKey(), create);
}

// A value that exists but cannot be read yet is tried again, 20 times.
std::optional<AnsiString> TryReadRegistryString(TAnsiRegistry& registry, const AnsiString& name) {
  for (int attempt = 1;; ++attempt) {
    try {
      if (!registry.ValueExists(name)) return std::nullopt;
      return registry.ReadString(name);
    } catch (const win::Exception&) {
      if (attempt == kRegistryReadAttempts) return std::nullopt;
      RetryPause(kRegistryReadPause);
    }
  }
}

AnsiString ReadFromRegistry(const AnsiString& name, bool multiPart) {
  TAnsiRegistry registry;
  if (!OpenSettingsKey(registry, false)) return {};
  const auto value = TryReadRegistryString(registry, name);
  if (!value) return {};
  RegistryMedium medium(registry);
  return multiPart ? JoinContinuations(medium, name, *value) : *value;
}

void WriteToRegistry(const AnsiString& name, const AnsiString& value, bool dropContinuations) {
  TAnsiRegistry registry;
  if (!OpenSettingsKey(registry, true)) return;
  RegistryMedium medium(registry);
  const AnsiString old = dropContinuations ? ReadOrEmpty(medium, name) : AnsiString();
  try {
    registry.WriteString(name, value);
  } catch (const win::Exception&) {
    Warn(u"Reg writing problem");
  }
  if (dropContinuations) DeleteContinuations(medium, name, old);
}

// --- INI ---------------------------------------------------------------------------------

struct WriteOptions {
  bool dropContinuations;
  bool reRaise;
  int maxTries;
  bool force;
};

WideString FailedIniWriteMessage(const std::exception& error, const AnsiString& section,
                                 const TKZCustomINIFile& ini, const AnsiString& value) {
  const WideString lastError = W(LastErrorText(false, 0));
  const char16_t* typeCode = dynamic_cast<const TKZMemIniFile*>(&ini) ? u"M" : u"I";
  const WideString lines[] = {u"Error writing to INI file.",
                              u"",
                              u"Exception message: " + win::ExceptionMessage(error),
                              u"Last Win32 Error: " + lastError,
                              u"",
                              u"Tried to write to section \"" + W(section) + u"\"",
                              u"INI file name is " + ini.FileName(),
                              WideString(u"INI object type code is ") + typeCode,
                              u"",
                              u"Option string was \"" + W(value) + u"\""};
  WideString message;
  for (const auto& line : lines) message += (message.empty() ? u"" : u"\r\n") + line;
  return message;
}

// Writes with retries; false when the write finally failed (and was not passed on).
bool WriteToIni(TKZCustomINIFile& ini, const AnsiString& name, const AnsiString& value,
                const AnsiString& section, const WriteOptions& options) {
  for (int attempts = 1;; ++attempts) {
    try {
      if (!section.empty()) ini.WriteString(section, name, value);
      return true;
    } catch (const win::Exception& error) {
      // Trying again cannot help a file that is refused or of a kind the engine does not read.
      const DWORD code = win::GetLastError();
      const bool final = code == win::ERROR_ACCESS_DENIED || code == win::ERROR_UNSUPPORTED_TYPE ||
                         attempts >= kIniWriteAttempts ||
                         (options.maxTries > 0 && attempts >= options.maxTries);
      if (!final) {
        RetryPause(kIniWritePause);
        continue;
      }
      if (options.reRaise) throw;
      if (ShowIniWriteErrors) Warn(FailedIniWriteMessage(error, section, ini, value));
      return false;
    }
  }
}

void WriteOnePart(const AnsiString& name, const AnsiString& value, const AnsiString& section,
                  const WriteOptions& options) {
  const auto ini = KZUseIni.load();
  if (!ini || IsRegistrySection(section)) {
    WriteToRegistry(name, value, options.dropContinuations);
    return;
  }
  IniMedium medium(*ini, section);
  const AnsiString old = options.dropContinuations ? medium.Read(name) : AnsiString();
  if (WriteToIni(*ini, name, value, section, options) && options.dropContinuations) {
    DeleteContinuations(medium, name, old);
  }
}

void FlushIfForced(bool force) {
  const auto ini = KZUseIni.load();
  if (!force || !ini) return;
  try {
    ini->UpdateFile();
  } catch (...) {  // A failed flush leaves the values in the object for the next one.
  }
}

// --- Traces --------------------------------------------------------------------------------

// "Reading opt_X, LastRun:<time>": the last run of a profile option value.
void TraceOptionValue(const char* verb, const AnsiString& name, const AnsiString& value) {
  if (!TraceEnabled || name.rfind("opt_", 0) != 0) return;
  constexpr std::size_t kLastRunColumn = 1088, kLastRunWidth = 20;
  const AnsiString columns = TrimBlanks(
      value.size() >= kLastRunColumn ? value.substr(kLastRunColumn - 1, kLastRunWidth) : "");
  AnsiString lastRun = columns;
  try {
    lastRun = win::WideToAnsi(win::DateTimeToStr(StrToFloatAnySeparatorA(columns)));
  } catch (const win::Exception&) {
    // Not a day number: the trace shows the columns as they are.
  }
  TraceCheckpoint(verb + name + ", LastRun:" + lastRun);
}

AnsiString WithoutLineBreaks(AnsiString text) {
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

void WriteSettingAs(bool traced, const AnsiString& rawName, const AnsiString& rawValue,
                    const AnsiString& section, const WriteOptions& options) {
  if (traced) TraceOptionValue("Writing ", rawName, rawValue);
  const AnsiString name = WithoutLineBreaks(rawName);
  const AnsiString value = WithoutLineBreaks(rawValue);
  if (name.empty()) return;
  if (value.size() > kMaxPartLength) {
    const std::size_t cut = SplitPosition(value);
    WriteSettingAs(traced, name, value.substr(0, cut), section,
                   {false, options.reRaise, options.maxTries, false});
    WriteSettingAs(traced, name + "_", value.substr(cut), section,
                   {true, options.reRaise, options.maxTries, false});
  } else {
    WriteOnePart(name, value, section, options);
  }
  FlushIfForced(options.force);
}

// --- Finding the INI file ---------------------------------------------------------------------

WideString ProgramFolder() {
  return WideExtractFilePath(win::WindowsFormOf(win::ParamStr(0)));
}

WideString IniFileIn(const WideString& folder, const WideString& name) {
  return NormalizePath(folder + u"\\" + name + u".ini");
}

}  // namespace

AnsiString SettingsKey() {
  std::lock_guard guard(gSettingsKeyLock);
  return gSettingsKey.empty() ? AnsiString(kDefaultSettingsKey) : gSettingsKey;
}

void SetSettingsKey(const AnsiString& key) {
  std::lock_guard guard(gSettingsKeyLock);
  gSettingsKey = key;
}

AnsiString ReadSetting(const AnsiString& name, const AnsiString& section, bool multiPart) {
  const auto ini = KZUseIniRead.load();
  if (!ini || IsRegistrySection(section)) return ReadFromRegistry(name, multiPart);
  const AnsiString value = ini->ReadString(section, name, "");
  if (!multiPart) return value;
  IniMedium medium(*ini, section);
  return JoinContinuations(medium, name, value);
}

AnsiString ReadSettingTraced(const AnsiString& name, const AnsiString& section, bool multiPart) {
  AnsiString value = ReadSetting(name, section, multiPart);
  TraceOptionValue("Reading ", name, value);
  return value;
}

void WriteSetting(const AnsiString& name, const AnsiString& value, const AnsiString& section,
                  bool dropContinuations, bool reRaise, int maxTries, bool force) {
  WriteSettingAs(false, name, value, section, {dropContinuations, reRaise, maxTries, force});
}

void WriteSettingTraced(const AnsiString& name, const AnsiString& value, const AnsiString& section,
                        bool dropContinuations, bool reRaise, int maxTries, bool force) {
  WriteSettingAs(true, name, value, section, {dropContinuations, reRaise, maxTries, force});
}

void DeleteSetting(const AnsiString& name, const AnsiString& section) {
  const auto ini = KZUseIni.load();
  if (!ini || IsRegistrySection(section)) {
    TAnsiRegistry registry;
    if (!OpenSettingsKey(registry, true)) return;
    RegistryMedium medium(registry);
    const AnsiString part = ReadOrEmpty(medium, name);
    registry.DeleteValue(name);
    DeleteContinuations(medium, name, part);
    return;
  }
  IniMedium medium(*ini, section);
  const AnsiString part = medium.Read(name);
  ini->DeleteKey(section, name);
  DeleteContinuations(medium, name, part);
}

WideString CommonIniFolder(const WideString& name) {
  return ExpandEnvVars(u"%ALLUSERSPROFILE%\\" + name);
}

std::unique_ptr<TKZIniFile> OpenIniNextToProgram(const std::vector<WideString>& names,
                                                 bool moveFromDriveRoot) {
  if (names.empty()) return nullptr;
  const WideString folder = ProgramFolder();
  for (const auto& name : names) {
    const WideString candidate = IniFileIn(folder, name);
    if (WideFileExists(candidate)) return std::make_unique<TKZIniFile>(candidate);
  }
  const WideString target = IniFileIn(folder, names.front());
  if (moveFromDriveRoot) {
    for (const auto& name : names) {
      const WideString atRoot = u"\\" + name + u".ini";
      if (!WideFileExists(atRoot)) continue;
      MoveFileWide(atRoot, target, false);
      break;
    }
  }
  return std::make_unique<TKZIniFile>(target);
}

std::unique_ptr<TKZIniFile> OpenCommonIni(const WideString& name) {
  const WideString folder = RemoveTrailingBackslash(CommonIniFolder(name));
  WideForceDirectories(folder);
  return std::make_unique<TKZIniFile>(folder + u"\\" + name + u".ini");
}

std::unique_ptr<TKZIniFile> OpenUserAppDataIni(const WideString& name) {
  TAnsiRegistry registry;
  registry.SetRootKey(win::HKEY_CURRENT_USER);
  registry.Access = win::KEY_READ;
  if (!registry.OpenKey("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
                        false)) {
    return nullptr;
  }
  AnsiString folder;
  for (const char* value : {"AppData", "Personal"}) {
    if (!registry.ValueExists(value)) continue;
    folder = registry.ReadString(value);
    break;
  }
  if (folder.empty()) return nullptr;
  // The shell folders are host paths.
  const WideString windowsFolder = win::WindowsFormOf(win::Utf8ToWide(folder));
  return std::make_unique<TKZIniFile>(IniFileIn(windowsFolder, name));
}

AnsiString AddXMarkersA(std::string_view text) {
  AnsiString marked(1, 'X');
  marked += text;
  marked += 'X';
  return marked;
}

AnsiString RemoveXMarkersA(std::string_view text) {
  if (text.size() >= 2 && text.front() == 'X' && text.back() == 'X') {
    return AnsiString(text.substr(1, text.size() - 2));
  }
  return AnsiString(text);
}

}  // namespace base
