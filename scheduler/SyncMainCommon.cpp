// The main window's create and show steps, the global settings and the profile list.
#include "scheduler/SyncMainCommon.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iostream>

#include "base/BasicUtils.h"
#include "base/KZCheckpoints.h"
#include "base/ProductTexts.h"
#include "base/ProgramSwitches.h"
#include "base/SettingsStore.h"
#include "base/SyncFileHelpers.h"
#include "base/SystemUtils.h"
#include "base/TextHelpers.h"
#include "base/Version.h"
#include "base/WideFiles.h"
#include "platform/win/CommandLine.h"
#include "platform/win/DateTime.h"
#include "platform/win/ExpandEnvironment.h"
#include "platform/win/HostPath.h"
#include "platform/win/Text.h"
#include "profile/GlobalOptions.h"
#include "profile/ProfileStorage.h"
#include "profile/ProgramLogs.h"
#include "profile/TimeWindow.h"
#include "scan/ListBuilding.h"
#include "transports/Certificates.h"

namespace scheduler {

namespace win = platform::win;

namespace {

constexpr const char* kMain = "Main";
constexpr size_t kMinOptionLength = 1001;
constexpr size_t kMaxShortText = 255;
constexpr TDateTime kStatusKeptFor = 300 * kOneSecond;

AnsiString Utf8(std::u16string_view text) {
  return win::WideToUtf8(text);
}

// UTF-8 of at most 255 bytes, as the schedule's short strings hold it.
AnsiString ShortText(std::u16string_view text) {
  AnsiString bytes = Utf8(text);
  if (bytes.size() > kMaxShortText) bytes.resize(kMaxShortText);
  return bytes;
}

// A whole decimal number, else the default.
template <class Number>
Number NumberOr(const AnsiString& text, Number defaultValue) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() ? value : defaultValue;
}

int MainInteger(const char* name, int defaultValue) {
  return NumberOr(base::ReadSetting(name, kMain, false), defaultValue);
}

bool MainFlag(const char* name) {
  return base::ReadSetting(name, kMain, false) == "1";
}

WideString MainText(const char* name) {
  return win::AnsiToWide(base::ReadSetting(name, kMain, false));
}

// A file of that name in the temporary folder, which is made (private) when missing.
WideString TempFileName(std::u16string_view name) {
  const WideString folder = base::GetTempFolder();
  base::WideForcePrivateDirectories(folder);
  return folder + u"\\" + WideString(name);
}

}  // namespace

// --- The scheduler's hooks ------------------------------------------------------------------

void TVRLDScheduler::SendStatus(TSchedulerStatus status, const AnsiString& text) {
  if (status == LastStatus && text == LastStatusText) return;
  LastStatus = status;
  LastStatusText = text;
  profile::TimerLog(" Status " + std::to_string(static_cast<int>(status)) + ": " + text);
}

void TVRLDScheduler::ReloadProfileList(bool, TDateTime time) {
  mainForm_.UpdateProfileList({}, true, time);
}

void TVRLDScheduler::LogScheduledProfiles() {
  if (!profile::TimerLogging()) return;
  AnsiString text = "\r\n" + AnsiString(40, '-') + "\r\nScheduled Profiles At " +
                    Utf8(win::FormatDateTime(u"yyyy-mm-dd hh:nn:ss", Now()));
  for (const auto& element : Schedule) {
    text += "\r\n" + Utf8(win::FormatDateTime(u"yyyy-mm-dd hh:nn:ss", element.NextRun)) + "  " +
            element.Name;
  }
  profile::TimerLog(text + "\r\n" + AnsiString(40, '-'));
}

void TVRLDScheduler::ProfileRunFinished(const AnsiString& name, const TProfileRunOutcome& outcome) {
  // Whoever started the scheduler in the foreground sees each run's result.
  std::cout << Utf8(win::FormatDateTime(u"yyyy-mm-dd hh:nn:ss", Now())) << ' ' << name << ": "
            << Utf8(outcome.ResultText) << std::endl;
}

void TVRLDScheduler::QuitProgram() {
  mainForm_.Quit();
}

WideString TVRLDScheduler::SettingsFileName() const {
  return mainForm_.SettingsFile();
}

// --- Create and show ------------------------------------------------------------------------

TFSyncMainCommon::TFSyncMainCommon(platform::forms::MainLoop& loop)
    : tSyncMainFormBase(u"FSyncMain"), loop_(loop) {}

TFSyncMainCommon::~TFSyncMainCommon() = default;

void TFSyncMainCommon::CommonFormCreate(const std::vector<WideString>& arguments,
                                        const WideString& currentFolder,
                                        const TServiceSettingsLocation& location) {
  base::TraceCheckpoint("Build Number 340");
  location_ = location;
  scheduler_ = std::make_unique<TVRLDScheduler>(loop_, *this);
  base::SetSettingsKey(kPreferencesKey);
  Params = ProcessParams(arguments, currentFolder);
  ApplyProcessWideSwitches(Params);
  if (Params.GuiTiming) {
    guiTimingLog_.Assign(TempFileName(u"vrldguitiming.log"));
    guiTimingLog_.Rewrite();
    win::IOResult();  // without the file there is simply no timing log
  }
  if (Params.LogFtp) OpenFtpLog();
}

bool TFSyncMainCommon::OpenFtpLog() {
  return base::OpenSchedulerProtocolLog(
      TempFileName(u"FTPLOG-Scheduler.TXT"),
      "FTP Log for " + base::ProductName() + " v" + base::kProgramVersion);
}

bool TFSyncMainCommon::CommonFormShow() {
  base::TraceCheckpoint("CommonFormShow 1");
  settingsFile_ = OpenSettingsStore(location_, Params.IniFilePath);
  base::TraceCheckpoint("CommonFormShow 3");
  profile::OpenProgramLogs();
  profile::LoadMainSectionSettings();
  ReadGlobalSettings();
  return !CloseAppNow;
}

void TFSyncMainCommon::ReadGlobalSettings() {
  base::TraceCheckpoint("RC1");
  Globals = TGlobalSettings{};
  Globals.UseWindowsApi = MainFlag("UseWindowsAPI");
  Globals.NeverSplitJobs = MainFlag("NeverSplitJobs");
  Globals.GlobalSettingsBits = MainInteger("GlobalSettings", 0);
  Globals.AllowDeleteNonMatching = MainFlag("AllowDeleteNonMatching");
  // The list building obeys both switches.
  scan::NeverSplitJobs = Globals.NeverSplitJobs;
  scan::AllowDeleteNonMatching = Globals.AllowDeleteNonMatching;
  Globals.BalloonNotificationLevel = MainInteger("BalloonNotificationLevel", 3);
  const WideString productName = MainText("ProductName");
  if (!productName.empty()) base::SetProductName(win::WideToAnsi(productName));
  Globals.BufSize = std::clamp(MainInteger("BufSize", 1024), 1, 10240);
  Globals.Logging = MainInteger("Logging", 3);
  if (Globals.Logging & 0x100) base::ListLogging = true;
  if (Globals.Logging & 0x200) base::LogSecurityDetails = true;
  if (Globals.Logging & 0x800) base::LogShareDetails = true;
  if (Globals.Logging & 0x80) base::LogStatistics = true;
  if ((Globals.Logging & 0x40) && !base::ProtocolLogging) OpenFtpLog();
  Globals.EmailOptions = NumberOr<win::Int64>(base::ReadSetting("EmailOptions", kMain, false), 2);
  Globals.KeepMaxLogs = MainInteger("KeepMaxLogs", 50);
  Globals.MaxThreadsPerProcess = MainInteger("MaxThreadsPerProcess", 20);
  // Runner processes do not exist yet: such runs are made in the scheduler's process, and
  // the timer log says so.
  Globals.SeparateProcesses = MainInteger("SeparateProcesses", 3);
  Globals.ShutdownWaitSecs = MainInteger("ShutdownWaitSecs", 300);
  Globals.LogFolder = MainText("LogFolder");
  if (Globals.LogFolder.empty()) {
    Globals.LogFolder = win::ExpandEnvironmentStringsW(u"%APPDATA%\\") +
                        win::AnsiToWide(base::ProductName()) + u"\\Logs";
  }
  LogFolder = Params.LogFolder.empty() ? Globals.LogFolder : win::WindowsFormOf(Params.LogFolder);
  Globals.DatabasePath = MainText("DatabasePath");
  transports::ClientCertificates.Load();
  scheduler_->UseSeparateProcesses = Globals.SeparateProcesses > 0;
  scheduler_->MaxSeparateProcesses = Globals.SeparateProcesses;
  base::TraceCheckpoint("RCX");
}

void TFSyncMainCommon::Quit() {
  loop_.Terminate();
}

// --- The profile list -----------------------------------------------------------------------

void TFSyncMainCommon::UpdateProfileList(const WideString& nameFilter, bool fill,
                                         TDateTime referenceTime) {
  if (profile::TimerLogging()) {
    profile::TimerLog(
        Utf8(win::FormatDateTime(u"yyyy-mm-dd hh:nn:ss", scheduler_->Now())) +
        " Updating Profile List, ProcessingAutoRestart=" + (ProcessingAutoRestart ? "1" : "0"));
  }
  if (ProcessingAutoRestart) profile::SetSchedulerTimerState(true, true);
  TProfileCallbackParams params;
  params.NameFilter = nameFilter;
  params.Fill = fill;
  params.ReferenceTime = referenceTime;
  Enumerating = true;
  LogOffProfiles.clear();
  EnumerateProfiles(&params, true);
  if (fill) scheduler_->Schedule = std::move(params.Built);
  Enumerating = false;
}

void TFSyncMainCommon::Enumerate(const WideString& profileName, const AnsiString& optionValue,
                                 TObject* parameter) {
  auto& params = static_cast<TProfileCallbackParams&>(*parameter);
  if (optionValue.size() < kMinOptionLength) return;
  if (!params.NameFilter.empty() && params.NameFilter != profileName) return;
  if (profile::RunsUponLogOffInOptionString(optionValue)) LogOffProfiles.push_back(profileName);

  const int index = scheduler_->FindScheduleIndex(ShortText(profileName));
  const tSchedProfileRec* old =
      index >= 0 ? &scheduler_->Schedule[static_cast<size_t>(index)] : nullptr;
  // Only scheduled profiles are listed.
  if (!params.Fill) return;
  if (!profile::IsScheduledInOptionString(optionValue) && !old &&
      (!profile::IsTimerOnInOptionString(optionValue) ||
       !(profile::NextRunFromOptionString(optionValue) < params.ReferenceTime))) {
    return;
  }

  auto profile = ProfileRunDriver().CreateProfile();
  profile->ProfileName = profileName;
  if (!profile->Decode(optionValue)) return;  // a value that cannot be decoded is dropped

  const bool schedulerHoldsTime = profile::IsSchedulerTimerEnabled() && old && old->NextRun != 0;
  if (!schedulerHoldsTime && (profile->TimerOn || profile->IsRealTime()) &&
      !ProcessingAutoRestart) {
    if (RecomputeNextRun(*profile, params.ReferenceTime)) ProfilesRewritten = true;
  }
  AddScheduleElement(*profile, optionValue, params, old);
}

std::vector<WideString> TFSyncMainCommon::StoredProfileNames() {
  std::vector<WideString> names;
  EnumerateProfiles(nullptr, false, [&names](const WideString& name, const AnsiString&, TObject*) {
    names.push_back(name);
  });
  return names;
}

bool TFSyncMainCommon::RecomputeNextRun(profile::tSyncProfileBase& profile, TDateTime reference) {
  if (profile.FirstRunDue(reference)) return false;
  if (!profile.ShouldLaunch(false, profile.NextRun, reference)) {
    if (!profile.IsRealTime() || !profile.ShouldLaunch(true, profile.NextFullRun, reference)) {
      profile.ApplyRandomDelay();
      return false;
    }
  }
  TDateTime time = profile.NextRun;
  const TDateTime before = time;
  bool launchMissed = false;
  profile.FindNextProfileTime(time, false, launchMissed, true, false, reference);
  if (time != before && profile.IsDailyInterval()) {
    // A missed daily run starts within the next minute or so, not at once.
    time = std::trunc(reference * 1440 + 1.25) / 1440;
    TDateTime fix = 0;
    if (!profile::InTimeWindow(profile.TimeWindow, fix, false, time)) {
      profile.FindNextProfileTimeAfter(time, true, reference + 10 * kOneSecond);
    }
    profile.NextRun = time;
  }
  profile.NextFullRun = profile.NextRun;
  profile.SaveRunState(false, false, false, false, true);
  if (profile::TimerLogging()) {
    profile::TimerLog(
        Utf8(win::FormatDateTime(u"yyyy-mm-dd hh:nn:ss", scheduler_->Now())) +
        " In Enumerate, wrote " + Utf8(profile.ProfileName) +
        ", NextRun: " + Utf8(win::FormatDateTime(u"yyyy-mm-dd hh:nn:ss", profile.NextRun)) +
        ", NextFull: " + Utf8(win::FormatDateTime(u"yyyy-mm-dd hh:nn:ss", profile.NextFullRun)));
  }
  return true;
}

void TFSyncMainCommon::AddScheduleElement(profile::tSyncProfileBase& profile,
                                          const AnsiString& optionValue,
                                          TProfileCallbackParams& params,
                                          const tSchedProfileRec* old) {
  if (profile::IsSchedulerTimerEnabled() && old && old->NextRun > 0) profile.NextRun = old->NextRun;
  const bool listedAsScheduled = profile.TimerOn || profile.IsRealTime() || profile.RunUponLogOff;
  if (!profile.TimerOn && !(profile::IsSchedulerTimerEnabled() && old && old->NextRun > 0)) {
    if (profile.IsRealTime()) {
      profile.NextRun = params.ReferenceTime + 10 * kOneSecond;
    } else if (profile.RunUponLogOff) {
      profile.NextRun = kWaitingForLogOff;
    }
  }
  if (!listedAsScheduled && !(old && old->Running)) return;

  tSchedProfileRec element;
  element.NextRun = listedAsScheduled ? profile.NextRun : 0;
  element.NextFull = element.NextRun;
  element.Name = ShortText(profile.ProfileName);
  element.LeftPath = ShortText(profile.LeftPath);
  element.RightPath = ShortText(profile.RightPath);
  element.LastRun = profile.LastRun;
  const AnsiString lastStatus = Utf8(profile::StoredReports(optionValue, profile.ProfileName));
  element.StatusText =
      lastStatus == "Running" ? AnsiString() : ShortText(win::Utf8ToWide(lastStatus));
  if (!profile.IsRealTime() && profile.TimerOn) element.RepeatInterval = profile.IntervalInDays();
  if (old) {
    element.NotBefore = old->NotBefore;
    element.StatusShownAt = old->StatusShownAt;
    element.UserRequested = old->UserRequested;
    element.Running = old->Running;
    if (scheduler_->Now() - old->StatusShownAt < kStatusKeptFor)
      element.StatusText = old->StatusText;
  }
  params.Built.push_back(std::move(element));
}

// --- Start-up problems ----------------------------------------------------------------------

void TFSyncMainCommon::SetLastStartupProblem(const AnsiString& text) {
  profile::TimerLog(" Start-up problem: " + text);
}

void TFSyncMainCommon::LogServiceEvent(const AnsiString& text, int) {
  profile::TimerLog(" " + text);
}

void TFSyncMainCommon::SendServiceProblemMail(bool, bool, const AnsiString& text) {
  // Mail is not part of this program yet; the problem stays in the timer log.
  profile::TimerLog(" Service problem: " + text);
}

}  // namespace scheduler
