// Enumeration of the stored profiles and the main thread's message pump.
#include "ui/SyncMainFormBase.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "base/AnsiRegistry.h"
#include "base/ByteEscapes.h"
#include "base/KZCheckpoints.h"
#include "base/MainThread.h"
#include "base/ProgramSwitches.h"
#include "base/SettingsStore.h"
#include "platform/win/Exception.h"
#include "platform/win/Locale.h"
#include "platform/win/Text.h"
#include "ui/Progress.h"
#include "ui/UserIO.h"

namespace ui {

using base::TKZCustomINIFile;

namespace {

constexpr char kProfilesSection[] = "Profiles";
constexpr std::string_view kOptionPrefix = "opt_";

// The unit's start: progress windows pump through the main loop's pass.
const bool gPumpInstalled = (PumpRoutine = ProcessMessagesIfMainThread, true);

bool IsOptionValueName(const AnsiString& name) {
  return name.starts_with(kOptionPrefix);
}

// Value names in the order of a list sorted without regard to letter case.
std::vector<AnsiString> SortedIgnoringCase(std::vector<AnsiString> names) {
  std::stable_sort(names.begin(), names.end(), [](const AnsiString& a, const AnsiString& b) {
    return platform::win::CompareStringA(platform::win::NORM_IGNORECASE, a, b) ==
           platform::win::CSTR_LESS_THAN;
  });
  return names;
}

// The whole name: a profile is read by it, so a shortened one would never be found.
WideString ProfileNameOf(const AnsiString& valueName) {
  return base::DecodeIniValueName(valueName).substr(kOptionPrefix.size());
}

// The settings file read afresh from disk, so that changes of other processes are seen;
// the store's own object when it cannot be read. The store's objects stay as they are.
std::shared_ptr<TKZCustomINIFile> FreshSettingsIni(const TKZCustomINIFile& store,
                                                   std::shared_ptr<TKZCustomINIFile> current) {
  try {
    return std::make_shared<base::TKZMemIniFile>(store.FileName());
  } catch (const platform::win::Exception& error) {
    base::TraceCheckpoint(std::string("Re-reading the settings file failed: ") + error.what());
    return current;
  }
}

}  // namespace

void ProcessMessagesIfMainThread() {
  // The loop's pass keeps the caller's last error and errno.
  if (base::IsMainThread()) platform::forms::Application().ProcessMessages();
}

void ShowCaughtException(const std::exception&) {}

void ShowCaughtExceptionMessage(const WideString&) {}

void tSyncMainFormBase::EnumerateProfiles(TObject* parameter, bool reportMissingIni,
                                          const TEnumerateCallback& callback) {
  const TEnumerateCallback& report =
      callback ? callback
               : TEnumerateCallback([this](const WideString& name, const AnsiString& value,
                                           TObject* object) { Enumerate(name, value, object); });
  if (base::KZUseIni.load()) {
    EnumerateIniProfiles(parameter, reportMissingIni, report);
  } else {
    EnumerateRegistryProfiles(parameter, report);
  }
}

void tSyncMainFormBase::EnumerateIniProfiles(TObject* parameter, bool reportMissingIni,
                                             const TEnumerateCallback& callback) {
  const std::shared_ptr<TKZCustomINIFile> store = base::KZUseIni.load();
  const std::shared_ptr<TKZCustomINIFile> ini = FreshSettingsIni(*store, base::KZUseIniRead.load());
  if (!ini) {
    if (reportMissingIni) ReportUnreadableIni(store->FileName());
    return;
  }
  std::vector<AnsiString> names;
  ini->ReadSection(kProfilesSection, names);
  for (const AnsiString& name : SortedIgnoringCase(std::move(names))) {
    if (!IsOptionValueName(name)) continue;
    callback(ProfileNameOf(name), ini->ReadString(kProfilesSection, name, ""), parameter);
  }
}

void tSyncMainFormBase::EnumerateRegistryProfiles(TObject* parameter,
                                                  const TEnumerateCallback& callback) {
  base::TAnsiRegistry registry;
  registry.SetRootKey(base::SettingsRootKey);
  const AnsiString key = base::SettingsKey();
  if (!registry.OpenKey(key, true)) {
    ESCWarning("Could not open registry key " + key, false);
    return;
  }
  std::vector<AnsiString> names;
  registry.GetValueNames(names);
  for (const AnsiString& name : SortedIgnoringCase(std::move(names))) {
    if (!IsOptionValueName(name)) continue;
    callback(ProfileNameOf(name), registry.ReadString(name), parameter);
  }
}

void tSyncMainFormBase::ReportUnreadableIni(const WideString& fileName) {
  const AnsiString problem =
      "Service or background scheduler cannot start, no access to INI file " +
      platform::win::WideToAnsi(fileName);
  SetLastStartupProblem(problem);
  if (base::RunningAsService) LogServiceEvent(problem, 0);
  SendServiceProblemMail(false, false, problem);
  CloseAppNow = true;
}

}  // namespace ui
