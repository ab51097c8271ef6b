// The main window's create and show steps, the global settings and the profile list.
#include "scheduler/SyncMainCommon.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <iostream>
#include <thread>

#include "base/BasicUtils.h"
#include "base/IniFiles.h"
#include "base/IniSafeText.h"
#include "base/KZCheckpoints.h"
#include "base/PasswordScrambler.h"
#include "base/ProductTexts.h"
#include "base/ProgramSwitches.h"
#include "base/SettingsStore.h"
#include "base/SyncFileHelpers.h"
#include "base/SystemUtils.h"
#include "base/TextHelpers.h"
#include "base/Version.h"
#include "base/WideFiles.h"
#include "email/SyncEmail.h"
#include "platform/forms/Presenter.h"
#include "platform/ipc/LocalPipes.h"
#include "platform/service/ServiceHost.h"
#include "platform/win/CommandLine.h"
#include "platform/win/DateTime.h"
#include "platform/win/Exception.h"
#include "platform/win/ExpandEnvironment.h"
#include "platform/win/FileDescriptor.h"
#include "platform/win/HostPath.h"
#include "platform/win/ProcessInfo.h"
#include "platform/win/Text.h"
#include "profile/GlobalOptions.h"
#include "profile/ProfileStorage.h"
#include "profile/ProgramLogs.h"
#include "profile/TimeWindow.h"
#include "scan/ListBuilding.h"
#include "scheduler/CpuAffinity.h"
#include "scheduler/MultiCom.h"
#include "scheduler/PipeCommunication.h"
#include "scheduler/SyncPipeClient.h"
#include "scheduler/SyncPipeServer.h"
#include "transports/Certificates.h"
#include "transports/SyncFTP.h"
#include "ui/Progress.h"
#include "ui/UserIO.h"
#include "windows/ImportProfiles.h"
#include "windows/VRLDCustomizeMain.h"

namespace scheduler {

namespace win = platform::win;

namespace {

// Ties the scheduler to the program around it: start-up, global settings, the pipes to other
// schedulers and to runner processes, and the building of the schedule from the stored profiles.
// CommonFormCreate comes before CommonFormShow, which opens the settings store and reads from it,
// and OpenSchedulerPipes needs the scheduler made at create. The form owns scheduler, pipes and
// runner socket, and the scheduler's hooks reach them through it, testing for those that may be
// absent. A list pass goes from UpdateProfileList through Enumerate to AddScheduleElement, and the
// finished list replaces the old schedule at the end.
constexpr const char* kMain = "Main";
// Enumerate passes over a stored value shorter than this.
constexpr size_t kMinOptionLength = 1001;
constexpr size_t kMaxShortText = 255;
// Five minutes: for less than this long a status already shown survives the rebuilding of the
// schedule.
constexpr TDateTime kStatusKeptFor = 300 * kOneSecond;
constexpr TDateTime kRepeatSuppressedFor = 10 * kOneSecond;
constexpr TDateTime kQuietAfterCreation = 5 * kOneSecond;
constexpr auto kMainPipeConnectWait = std::chrono::milliseconds(100);
// How long a scheduler that has just taken the main pipe waits for the runners' socket.
constexpr int kMultiComAttempts = 30;
constexpr auto kMultiComAttemptPause = std::chrono::milliseconds(100);
constexpr platform::win::Cardinal kFollowRetryMs = 2000;
// The pipe timer starts at this interval and adds 1 per attempt: three more follow the first.
constexpr platform::win::Cardinal kPipeRetryMs = 1000;
constexpr platform::win::Cardinal kPipeRetryLastCount = 3;

// No scheduler holds the main pipe's name in the run folder.
bool MainPipeFree(const std::string& runFolder) {
  // The lock is a temporary and is let go when the expression ends, so a true answer reserves
  // nothing. TakeMainPipe therefore still checks whether the server really got the pipe.
  return platform::ipc::InstanceLock::TryTake(runFolder + "/" + kMainPipeName + ".lock").Held();
}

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
  // The whole text has to be used up: "12" gives 12, while "12x", " 12", "+12", an empty text and
  // a number too large for the type give the default.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() ? value : defaultValue;
}

int MainInteger(const char* name, int defaultValue) {
  return NumberOr(base::ReadSetting(name, kMain, false), defaultValue);
}

bool MainFlag(const char* name) {
  // Only the exact text "1" switches a flag on; a missing value, "0" and "true" all mean off.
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

// A path as the program's own command line takes it from a user: the Linux path.
WideString TypedPathOf(const WideString& path) {
  // A path without a Linux form is passed on unchanged.
  const auto host = win::ToHostPath(path);
  return host ? win::HostTextToWide(host->path) : path;
}

}  // namespace

// --- The scheduler's hooks ------------------------------------------------------------------

bool SamePassword(std::string_view a, std::string_view b) {
  // Every position up to the longer length is compared and the differences are collected, so the
  // time taken does not show where the texts first differ. Unequal lengths start at 1, because
  // "ab" and "ab" followed by a zero byte would otherwise match through the padding.
  unsigned char difference = a.size() == b.size() ? 0 : 1;
  const std::size_t length = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < length; ++i) {
    const auto x = static_cast<unsigned char>(i < a.size() ? a[i] : 0);
    const auto y = static_cast<unsigned char>(i < b.size() ? b[i] : 0);
    difference |= static_cast<unsigned char>(x ^ y);
  }
  return difference == 0;
}

// Statuses that are told however often they come.
bool AlwaysTold(TSchedulerStatus code) {
  // The last test is a range over the enum, so a status declared between its two ends is told
  // every time as well.
  return code == tsaStopped || code == tsaProgress || code == tsaProgressText ||
         code == tsaShowMainProgram ||
         (code >= tsaMinimizeMainProgram && code <= tsaShowMainTrayIcon);
}

bool TVRLDScheduler::Repeats(TSchedulerStatus code, const AnsiString& message,
                             const AnsiString& profile) const {
  // Only the status sent last is compared: A, B, A within ten seconds are all sent.
  return code == LastStatusCode && Now() - LastStatusTime < kRepeatSuppressedFor &&
         !AlwaysTold(code) && message == LastStatusMessage && profile == LastStatusProfile;
}

void TVRLDScheduler::SendStatus(bool local, TSchedulerStatus code, const AnsiString& message,
                                const AnsiString& profile) {
  // A suppressed repeat leaves LastStatusTime alone. The same status at 0, 4, 8 and 12 s is
  // therefore sent at 0 and again at 12, and a steady repeat is not silenced for good.
  if (Repeats(code, message, profile)) return;
  LastStatusCode = code;
  LastStatusTime = Now();
  LastStatusProfile = profile;
  LastStatusMessage = message;
  // Kept apart from the last status, so that ResendLastStatus can still tell the running state
  // after other statuses have followed.
  if (code == tsaSchedulerRunning || code == tsaRunningProfile) {
    LastRunningCode = code;
    LastRunningMessage = message;
  }
  if (auto* pipes = mainForm_.Pipes()) {
    pipes->SendPipeStatus(code, profile, message, kAllClients);
    if (!local)
      profile::SetSchedulerTimerState(pipes->Record().Byte(pipefield::TimerOn) != 0, true);
  }
  profile::TimerLog(" Status " + std::to_string(static_cast<int>(code)) + ": " + message);
}

void TVRLDScheduler::ResendLastStatus() {
  auto* pipes = mainForm_.Pipes();
  if (!pipes) return;
  if (SchedulerActive) {
    pipes->SendPipeStatus(LastRunningCode, "", LastRunningMessage, kAllClients);
  } else if (Now() - CreatedAt > kQuietAfterCreation) {
    pipes->SendPipeStatusCode(tsaStopped);
  }
}

// A block passes three gates in turn: remote editing switched on with a stored password, a block
// that arrived whole, and the right password. Only then does the payload behind the header go to
// ImportTransferredProfile.
void TVRLDScheduler::ReceiveProfileTransfer(const std::string& block) {
  const auto& globals = mainForm_.Globals;
  // Without a stored password remote editing stays closed: it would be open to every user.
  if ((globals.GlobalSettingsBits & kRemoteEditingBit) == 0 ||
      globals.RemoteEditingPassword.empty())
    return;
  const auto header = ReadDataBlockHeader(block);
  // The declared length counts the header too, as it is compared with the size of the whole block.
  if (!header || header->Tag != kProfileTag || header->DeclaredLength != block.size()) {
    profile::TimerLog(" A profile sent over the pipe was not whole; nothing imported");
    return;
  }
  // The identifier is scrambled byte by byte: each byte stands for itself as a character.
  WideString scrambled;
  // Read as unsigned, a byte 0xE9 becomes the character 0x00E9; through a signed char it would
  // become 0xFFE9 and unscramble to something else.
  for (const unsigned char byte : header->Identifier) scrambled.push_back(byte);
  std::string sent;
  // The low byte of each character gives the sender's bytes back, which are then compared with the
  // stored password as UTF-8.
  for (const char16_t c : base::UnscrambleWide(scrambled))
    sent.push_back(static_cast<char>(c & 0xFF));
  if (!SamePassword(sent, Utf8(globals.RemoteEditingPassword))) {
    profile::TimerLog(" A profile sent over the pipe did not carry the remote-editing password");
    return;
  }
  ImportTransferredProfile(std::string_view(block).substr(kDataBlockHeaderSize));
}

// The payload takes the way through a file because the import hook expects a file name. Each
// failure is logged and goes on to the deletion at the end instead of returning, so the file is
// not left behind by a refused import.
void TVRLDScheduler::ImportTransferredProfile(std::string_view payload) {
  // A fresh name in the private temporary folder: the file holds a whole profile.
  const WideString file = base::GetUniqueTempFileName();
  const auto host = win::ToHostPath(file);
  bool written = false;
  if (host) {
    // The descriptor belongs to this block, so the file is closed before the import opens it.
    const win::UniqueFd out = win::OpenForAppending(host->path);
    written = out.IsOpen() && win::WriteAll(out.Get(), payload);
  }
  if (!written) {
    profile::TimerLog(" A profile sent over the pipe could not be written to " + Utf8(file));
  } else if (mainForm_.SettingsFile().empty()) {
    profile::TimerLog(" A profile sent over the pipe is imported only into a settings file");
  } else if (!ImportProfileFile) {
    profile::TimerLog(" A profile sent over the pipe was not imported: this program imports none");
  } else if (const AnsiString name = ImportProfileFile(file); !name.empty() && PipeRecord) {
    // The record gets the name before ProfileChanged is called. An empty name, the sign that
    // nothing was imported, does not come this far.
    PipeRecord->SetText(pipefield::ChangedProfile, name);
    ProfileChanged();
  }
  base::WideDeleteFile(file);
}

bool TVRLDScheduler::UseMainPipe() {
  auto* pipes = mainForm_.Pipes();
  // Without pipe modules there is no name to win, and the scheduler goes on as if it had the main
  // pipe.
  return !pipes || (pipes->Server() && pipes->Server()->UseMainPipe());
}

void TVRLDScheduler::UseSecondaryPipe() {
  if (auto* pipes = mainForm_.Pipes(); pipes && pipes->Server()) {
    // The runners' socket is let go before the main pipe, because the scheduler that takes the
    // pipe tries to serve that socket straight away and gives up after a few seconds.
    mainForm_.HandRunnersOver();
    pipes->Server()->UseSecondaryPipe();
  }
}

void TVRLDScheduler::SendScheduleArray() {
  if (auto* pipes = mainForm_.Pipes()) pipes->SendScheduleArray();
}

void TVRLDScheduler::SendRunCompleted() {
  if (auto* pipes = mainForm_.Pipes())
    pipes->SendPipeStatus(tsaStatusUpdate, "", "Profile completed.", kAllClients);
}

void TVRLDScheduler::SwitchSettingsFile() {
  if (PipeRecord) mainForm_.SwitchSettingsFile(PipeRecord->Text(pipefield::SettingsLocation));
}

bool TVRLDScheduler::OtherSchedulerAlive() {
  return mainForm_.Liveness().CheckIfOtherServiceLive();
}

void TVRLDScheduler::LivenessStarted() {
  mainForm_.Liveness().StartHeartbeat();
}

void TVRLDScheduler::LivenessEnded() {
  mainForm_.Liveness().StopHeartbeat();
}

bool TVRLDScheduler::TimerMode() const {
  return !mainForm_.ServiceMode();
}

void TVRLDScheduler::SendRunnerNotice(const AnsiString& name, const AnsiString& text,
                                      bool needReceipt) {
  if (TdmMultiCom* multiCom = mainForm_.MultiCom())
    multiCom->SendToSubscribers(name, text, needReceipt);
}

void TVRLDScheduler::SendStopProfile(const AnsiString& name) {
  if (TdmMultiCom* multiCom = mainForm_.MultiCom()) multiCom->SendStopProfile(name);
}

bool TVRLDScheduler::EnquireThreadRunner(const AnsiString& name, int maxThreads,
                                         bool& alreadyRunning) {
  alreadyRunning = false;
  TdmMultiCom* multiCom = mainForm_.MultiCom();
  // alreadyRunning is cleared before this return, so the caller does not act on a value from an
  // earlier enquiry.
  if (!multiCom) return false;
  const TdmMultiCom::TEnquiry enquiry{
      .Profile = name, .MaxThreads = maxThreads, .SettingsFile = ShortText(SettingsFileName())};
  // Waiting during the enquiry goes through the scheduler's own PassPause.
  return multiCom->Enquire(
      enquiry, [this](std::chrono::milliseconds time) { PassPause(time); }, alreadyRunning);
}

bool TVRLDScheduler::DigestIsEmpty() const {
  const email::TFSyncEmail* mail = email::FSyncEmail();
  // Without a mail object there is no digest, which counts as an empty one.
  return !mail || mail->DigestIsEmpty();
}

bool TVRLDScheduler::AskStopAfterCancel() {
  constexpr int kAnswerWithinSeconds = 30;
  // While the program closes, or with nobody there to answer, the question is not put and the
  // scheduler goes on. An unanswered question has the same result through its default.
  if (ui::ProgramClosing || !platform::forms::PresenterAttended()) return false;
  return ui::UserDecision("Would you like to stop the scheduler?", /*defaultAnswer=*/false,
                          /*allowCancel=*/false, /*unused=*/false, kAnswerWithinSeconds);
}

// The service ends with exit code 75 and its manager starts it again; timer mode starts its
// successor itself, which waits for this scheduler's pipes.
bool TVRLDScheduler::RestartProgram() {
  if (!TimerMode()) {
    // The flag is set before the quit, so that it is already there when the main loop ends.
    mainForm_.RestartExitRequested = true;
    QuitProgram();
    return true;
  }
  std::vector<WideString> arguments = {u"/TIMERASAPP"};
  // The successor is given the settings file by name and so opens the same store; with the
  // settings in the registry no switch is passed.
  if (!SettingsFileName().empty()) arguments.push_back(u"/INI=" + TypedPathOf(SettingsFileName()));
  // This scheduler quits only once its successor has been started. When the start fails it stays
  // in service and returns false.
  if (!StartOwnProgram(arguments).IsValid()) {
    profile::TimerLog(" The restart could not start: " + base::LastErrorText(true, 0));
    return false;
  }
  QuitProgram();
  return true;
}

std::vector<WideString> TVRLDScheduler::InheritedSwitches() const {
  std::vector<WideString> switches;
  if (!mainForm_.SettingsFile().empty())
    switches.push_back(u"/INI=" + TypedPathOf(mainForm_.SettingsFile()));
  // Only a log folder given on the command line is handed down. One from the settings is read by
  // the started process itself out of the same store.
  if (!mainForm_.Params.LogFolder.empty())
    switches.push_back(u"/LOGPATH=" + TypedPathOf(mainForm_.Params.LogFolder));
  return switches;
}

void TVRLDScheduler::ReloadProfileList(bool, TDateTime time) {
  mainForm_.UpdateProfileList({}, true, time);
}

void TVRLDScheduler::LogScheduledProfiles() {
  // The check comes first, so that no text is put together for a log that is off.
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
    : tSyncMainFormBase(u"FSyncMain"),
      loop_(loop),
      liveness_(
          loop, base::RunningAsService, [this] { return !settingsFile_.empty(); },
          platform::service::TickCount) {}

TFSyncMainCommon::~TFSyncMainCommon() = default;

void TFSyncMainCommon::CommonFormCreate(const std::vector<WideString>& arguments,
                                        const WideString& currentFolder,
                                        const TServiceSettingsLocation& location) {
  base::TraceCheckpoint("Build Number 340");
  // Kept until CommonFormShow, where the settings store is opened from it.
  location_ = location;
  scheduler_ = std::make_unique<TVRLDScheduler>(loop_, *this);
  base::SetSettingsKey(kPreferencesKey);
  scheduler_->ImportProfileFile = windows::ImportProfilesSilently;
  // The switches have to be taken apart before the process-wide ones are applied and before the
  // two logs below are opened, which both depend on Params.
  Params = ProcessParams(arguments, currentFolder);
  ApplyProcessWideSwitches(Params);
  if (const windows::TForm1* branding = windows::AppliedBranding())
    ApplyBrandingAtCreate(*branding);
  if (Params.GuiTiming) {
    guiTimingLog_.Assign(TempFileName(u"vrldguitiming.log"));
    guiTimingLog_.Rewrite();
    win::IOResult();  // without the file there is simply no timing log
  }
  // The log's heading carries the product name, so it is opened after the branding has set that
  // name.
  if (Params.LogFtp) OpenFtpLog();
}

void TFSyncMainCommon::ApplyBrandingAtCreate(const windows::TForm1& branding) {
  windows::ApplyBrandedProductName(branding);
  SetCaption(branding.edProductName.Text());
  transports::SetAllProfilesShareOneAccount(branding.cbOnlyOneFTPUsername.Checked());
}

void TFSyncMainCommon::ApplyBrandingAtShow() {
  // This waits for the show step because the stored account can be read only once the settings
  // store is open. An account that already has a user is kept.
  if (!transports::AllProfilesShareOneAccount()) return;
  if (transports::GlobalFTPAccount.Get().User.empty())
    transports::GlobalFTPAccount.Set(transports::ReadGlobalFTPAccount());
}

bool TFSyncMainCommon::OpenFtpLog() {
  return base::OpenSchedulerProtocolLog(
      TempFileName(u"FTPLOG-Scheduler.TXT"),
      "FTP Log for " + base::ProductName() + " v" + base::kProgramVersion);
}

bool TFSyncMainCommon::CommonFormShow() {
  base::TraceCheckpoint("CommonFormShow 1");
  // ReadGlobalSettings and the branding below read from this store, so it is opened first.
  // Params.IniFilePath goes in by reference and may come back holding the machine-wide choice.
  settingsFile_ = OpenSettingsStore(location_, Params.IniFilePath);
  // Each start keeps the settings as it found them; the processes a scheduler starts leave
  // that to it, or every scheduled run would push the older backup out.
  if (!Params.PFlag && !Params.ThreadRunner) base::RotateIniBackups(settingsFile_);
  base::TraceCheckpoint("CommonFormShow 3");
  profile::OpenProgramLogs();
  SetCpuAffinity();
  profile::LoadMainSectionSettings();
  ReadGlobalSettings();
  ApplyBrandingAtShow();
  return !CloseAppNow;
}

// Holds the configured size between 50 MiB and 2 GiB less one byte, then limits it by what the
// machine has. The limit is the largest of half the available memory, a quarter of the total and
// 20 MiB. With 150 configured, 200 MiB available and 320 MiB in total, the candidates are 100, 80
// and 20, so the budget is 100 MiB.
win::Int64 MemoryBudgetOf(int megabytes, win::Int64 availableBytes, win::Int64 totalBytes) {
  constexpr win::Int64 kMiB = 1024 * 1024;
  constexpr win::Int64 kLeast = 50 * kMiB, kMost = 0x7FFFFFFF, kFloor = 20 * kMiB;
  const win::Int64 budget = std::clamp(win::Int64(megabytes) * kMiB, kLeast, kMost);
  // A negative figure for the machine's memory leaves the configured size without that limit.
  if (availableBytes < 0 || totalBytes < 0) return budget;
  // The machine's limit also overrides the lower bound of 50 MiB: 40 MiB available of 100 MiB in
  // total gives 25 MiB.
  return std::min(budget, std::max({availableBytes / 2, totalBytes / 4, kFloor}));
}

void TFSyncMainCommon::ReadGlobalSettings() {
  base::TraceCheckpoint("RC1");
  // Every read starts from the defaults, so after a change of settings file no value of the old
  // one stays, such as a password that is read only under a condition.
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
  // A stored name replaces the branded one. It has to be set before the default log folder and the
  // FTP log's heading below, which both contain it.
  if (!productName.empty()) base::SetProductName(win::WideToAnsi(productName));
  // A stored 0 becomes 1 and a stored 20000 becomes 10240.
  Globals.BufSize = std::clamp(MainInteger("BufSize", 1024), 1, 10240);
  Globals.MemSize = MainInteger("MemSize", 150);
  scan::tSyncProfilePrep::MemorySetting =
      MemoryBudgetOf(Globals.MemSize, win::AvailableMemoryBytes(), win::TotalMemoryBytes());
  Globals.Logging = MainInteger("Logging", 3);
  // These bits only switch the process-wide flags on. A clear bit changes nothing, so a flag
  // already set stays in force; the default of 3 sets none of them.
  if (Globals.Logging & 0x100) base::ListLogging = true;
  if (Globals.Logging & 0x200) base::LogSecurityDetails = true;
  if (Globals.Logging & 0x800) base::LogShareDetails = true;
  if (Globals.Logging & 0x80) base::LogStatistics = true;
  // A protocol log already opened, as by the command line, is not opened again.
  if ((Globals.Logging & 0x40) && !base::ProtocolLogging) OpenFtpLog();
  Globals.EmailOptions = NumberOr<win::Int64>(base::ReadSetting("EmailOptions", kMain, false), 2);
  Globals.KeepMaxLogs = MainInteger("KeepMaxLogs", 50);
  Globals.MaxThreadsPerProcess = MainInteger("MaxThreadsPerProcess", 20);
  Globals.SeparateProcesses = MainInteger("SeparateProcesses", 3);
  Globals.ShutdownWaitSecs = MainInteger("ShutdownWaitSecs", 300);
  Globals.LogFolder = MainText("LogFolder");
  if (Globals.LogFolder.empty()) {
    Globals.LogFolder = win::ExpandEnvironmentStringsW(u"%APPDATA%\\") +
                        win::AnsiToWide(base::ProductName()) + u"\\Logs";
  }
  // The folder from the command line applies to this process only, while Globals.LogFolder keeps
  // the stored one. A typed path is first brought into its Windows form.
  LogFolder = Params.LogFolder.empty() ? Globals.LogFolder : win::WindowsFormOf(Params.LogFolder);
  Globals.DatabasePath = MainText("DatabasePath");
  // With remote editing off the password is not read and stays empty, which alone already makes
  // ReceiveProfileTransfer refuse a block.
  if (Globals.GlobalSettingsBits & kRemoteEditingBit) {
    Globals.RemoteEditingPassword = base::IniStringToWide(
        base::UnscrambleWithLength(base::ReadSetting("RemoteEditingPassword", kMain, false)));
  }
  transports::ClientCertificates.Load();
  // A stored count of zero or less keeps the profiles in this process.
  scheduler_->UseSeparateProcesses = Globals.SeparateProcesses > 0;
  scheduler_->MaxSeparateProcesses = Globals.SeparateProcesses;
  scheduler_->MaxThreadsPerProcess = Globals.MaxThreadsPerProcess;
  scheduler_->GlobalSettingsBits = Globals.GlobalSettingsBits;
  base::TraceCheckpoint("RCX");
}

void TFSyncMainCommon::Quit() {
  loop_.Terminate();
}

bool TFSyncMainCommon::ServiceMode() const {
  return base::RunningAsService;
}

bool TFSyncMainCommon::OpenSchedulerPipes(const std::string& runFolder) {
  pipes_ = std::make_unique<TSchedulerPipes>(loop_, *this, runFolder);
  // A service does not look for another scheduler and goes for the main pipe itself; timer mode
  // looks first and gives way.
  const bool otherLive = !ServiceMode() && !MainPipeFree(runFolder);
  pipes_->CreatePipeModules(true, otherLive);
  // Beside a live scheduler this one keeps a server of its own and also becomes a client of the
  // main pipe, waiting at most 100 ms for the connection.
  if (pipes_->Server()->PipeCreatedOK() && otherLive) {
    pipes_->CreatePipeModules(false, false);
    pipes_->Client()->Connect(true, kMainPipeConnectWait);
  }
  // The pipe name really obtained decides, not the earlier look at the lock: one scheduler serves
  // the runners, a second one only follows them.
  if (ServesMainPipe()) {
    OpenMultiCom(runFolder);
  } else if (pipes_->Server()->PipeCreatedOK()) {
    FollowRunners(runFolder);
  }
  return pipes_->Server()->PipeCreatedOK();
}

// Handing the main pipe over, a scheduler hands the runners' socket over too and follows
// them from then on.
void TFSyncMainCommon::HandRunnersOver() {
  // A follower, or a scheduler without the socket, has nothing to hand over.
  if (!multiCom_ || !multiCom_->IsServer()) return;
  // The folder is copied because the reset destroys the object that holds it. The reset comes
  // before FollowRunners, since a plain assignment would build the new object while the old one
  // still held the socket.
  const std::string runFolder = multiCom_->RunFolder();
  multiCom_.reset();
  FollowRunners(runFolder);
}

void TFSyncMainCommon::MainPipeLost() {
  // A service does not try to win the pipe back here, and a scheduler that already serves it has
  // no reason to.
  if (ui::ProgramClosing || ServiceMode() || !pipes_ || !pipes_->Server() || ServesMainPipe())
    return;
  if (!pipeTimer_) {
    pipeTimer_ = std::make_unique<platform::forms::TTimer>(loop_);
    pipeTimer_->SetOnTimer([this] { PipeTimerTimer(); });
  }
  // The interval also holds the number of attempts, so setting it back gives a new loss its full
  // count of tries.
  pipeTimer_->SetInterval(kPipeRetryMs);
  pipeTimer_->SetEnabled(true);
}

void TFSyncMainCommon::PipeTimerTimer() {
  // Switched off during the attempt and on again only when another is to follow, so a success ends
  // the tries by itself.
  pipeTimer_->SetEnabled(false);
  const AnsiString time = Utf8(win::FormatDateTime(u"tt", scheduler_->Now()));
  profile::TimerLog(time + ": reopening pipe " + kMainPipeName);
  // A scheduler that is alive (the service that asked this one to step aside, still taking the
  // pipe) is the one to serve it: taking it back here would split the runners from the grid.
  if (!Liveness().CheckIfOtherServiceLive() && TakeMainPipe()) {
    profile::TimerLog(time + ": reopening pipe OK: " + kMainPipeName);
    if (OnMainPipeTaken) OnMainPipeTaken();
    return;
  }
  // The interval serves as the counter: 1000 becomes 1001, 1002 and 1003, whose remainders by 100
  // are 1, 2 and 3, and each allows another try. The fourth failure gives 1004, remainder 4, and
  // ends them.
  const platform::win::Cardinal attempts = pipeTimer_->Interval() + 1;
  pipeTimer_->SetInterval(attempts);
  if (attempts % 100 <= kPipeRetryLastCount) {
    pipeTimer_->SetEnabled(true);
    return;
  }
  // Another scheduler has the main pipe by now: this one goes on with start-up and shut-down
  // profiles and passes that one's statuses on.
  profile::TimerLog(" Main pipe taken by another scheduler, following it");
  // A scheduler that found no other at its start may have no client module.
  if (pipes_->Client()) pipes_->Client()->Connect(true, kMainPipeConnectWait);
}

bool TFSyncMainCommon::TakeMainPipe() {
  if (!MainPipeFree(pipes_->Folder())) return false;
  // The name can be lost between the look and this call. The secondary pipe is then opened again,
  // so that the scheduler is not left without a pipe of its own.
  if (!pipes_->Server()->UseMainPipe()) {
    pipes_->Server()->UseSecondaryPipe();
    return false;
  }
  // The timer's callback works on multiCom_ and would try to subscribe on the serving object, so
  // it goes first.
  followTimer_.reset();
  // The following object is destroyed before OpenMultiCom makes its successor, not during the
  // assignment there.
  multiCom_.reset();
  OpenMultiCom(pipes_->Folder());
  return true;
}

// A second scheduler hears of the runs of the first one's runners; while no scheduler serves
// them, or after it has gone, it asks again every 2 s.
void TFSyncMainCommon::FollowRunners(const std::string& runFolder) {
  multiCom_ = std::make_unique<TdmMultiCom>(loop_, runFolder);
  const auto subscribe = [this] {
    // The same function makes the first subscription and the later retries; while one is in force
    // it returns at once, so no record is logged twice.
    if (multiCom_->Following()) return;
    multiCom_->Subscribe([](const TMultiComRec& record) {
      profile::TimerLog(" MultiComMsg " + AnsiString(MultiComCodeName(record.Code)) + " " +
                        record.Profile + " " + record.Text +
                        " complete=" + (record.NeedReceipt ? "J" : "N"));
    });
  };
  subscribe();
  followTimer_ = std::make_unique<platform::forms::TTimer>(loop_);
  followTimer_->SetInterval(kFollowRetryMs);
  followTimer_->SetOnTimer(subscribe);
}

void TFSyncMainCommon::OpenMultiCom(const std::string& runFolder) {
  multiCom_ = std::make_unique<TdmMultiCom>(loop_, runFolder);
  std::string problem;
  const auto onProgress = [this](const TMultiComRec& record) {
    scheduler_->HandleRunnerReport(record);
  };
  // A scheduler that has just handed the main pipe over lets go of this socket too.
  bool served = false;
  for (int attempt = 0; attempt < kMultiComAttempts && !served; ++attempt) {
    // The first try starts without a pause. Thirty tries have 29 pauses, so the waiting holds this
    // thread up for 2.9 s at most, besides the tries themselves.
    if (attempt > 0) std::this_thread::sleep_for(kMultiComAttemptPause);
    served = multiCom_->StartServer(onProgress, problem);
  }
  if (served) return;
  // Without it the runners cannot report: their profiles run in this process.
  profile::TimerLog(" Server pipe not OK: " + problem);
  // With no object the scheduler's runner hooks do nothing, and EnquireThreadRunner answers false.
  multiCom_.reset();
  scheduler_->UseSeparateProcesses = false;
}

bool TFSyncMainCommon::ServesMainPipe() {
  // The name is compared too, because a server on the secondary pipe also counts as created.
  return pipes_ && pipes_->Server() && pipes_->Server()->PipeCreatedOK() &&
         pipes_->Server()->PipeName == kMainPipeName;
}

// Writes one stored profile into a file of its own by pointing the process's settings store at
// that file while the profile saves itself. Returns 1 when the file was written, and 0 for an
// empty name, a profile that cannot be read or a save that fails.
int TFSyncMainCommon::ExportProfileToIni(const WideString& iniFile, const AnsiString& profileName) {
  if (profileName.empty()) return 0;
  std::unique_ptr<profile::tSyncProfileBase> profile;
  // The profile is read before the store is switched; afterwards it would be looked for in the
  // export file.
  if (!scheduler_->CreateAndReadProfile(profileName, profile)) return 0;
  // Both pointers are kept, so that readers and writers each get back the store they had.
  const auto store = base::KZUseIni.load();
  const auto storeRead = base::KZUseIniRead.load();
  const auto file = std::make_shared<base::TKZIniFile>(iniFile);
  base::KZUseIni.store(file);
  base::KZUseIniRead.store(file);
  bool exported = false;
  try {
    profile->SaveToReg();
    file->UpdateFile();
    // Set only after UpdateFile has returned, so a failure while writing the file counts as not
    // exported.
    exported = true;
  } catch (const std::exception& error) {  // the process's settings store is put back below
    profile::TimerLog(" Exporting " + profileName +
                      " failed: " + Utf8(win::ExceptionMessage(error)));
  }
  base::KZUseIni.store(store);
  base::KZUseIniRead.store(storeRead);
  return exported ? 1 : 0;
}

void TFSyncMainCommon::GuiTimingLine(const AnsiString& line) {
  if (!guiTimingLog_.IsOpen()) return;
  guiTimingLog_.WriteLn(line);
  win::IOResult();  // a timing line that cannot be written is simply missing
}

void TFSyncMainCommon::SwitchSettingsFile(const AnsiString& location) {
  // The registry marker and an empty text leave the present store as it is.
  if (location.empty() || location == "**REGISTRY**") return;
  const WideString path = win::Utf8ToWide(location);
  // The file in use is neither opened again nor written once more as the user's choice.
  if (path == settingsFile_) return;
  settingsFile_ = SwitchToSettingsFile(path);
  // The global settings belong to the store, so they are read again from the new file.
  ReadGlobalSettings();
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
  // Enumerate only appends to these lists; without the clearing each pass would enter every name
  // once more.
  LogOffProfiles.clear();
  LogOnProfiles.clear();
  EnumerateProfiles(&params, true);
  // The new list is built aside because Enumerate still looks up the old elements in Schedule.
  // Without fill the schedule stays as it is and only the two lists are renewed.
  if (fill) scheduler_->Schedule = std::move(params.Built);
  Enumerating = false;
}

void TFSyncMainCommon::Enumerate(const WideString& profileName, const AnsiString& optionValue,
                                 TObject* parameter) {
  // The cast is unchecked: the parameter has to be the TProfileCallbackParams that
  // UpdateProfileList hands to the enumeration.
  auto& params = static_cast<TProfileCallbackParams&>(*parameter);
  if (optionValue.size() < kMinOptionLength) return;
  if (!params.NameFilter.empty() && params.NameFilter != profileName) return;
  // Both lists are filled before the test of Fill, so a pass that leaves the schedule alone still
  // renews them.
  if (profile::RunsUponLogOffInOptionString(optionValue)) LogOffProfiles.push_back(profileName);
  // The stored bit of a run at the log-on is the one read as "runs upon shutdown".
  if (profile::RunsUponShutdownInOptionString(optionValue)) LogOnProfiles.push_back(profileName);

  // Element names are stored in the same shortened form, so a name longer than 255 bytes is still
  // found.
  const int index = scheduler_->FindScheduleIndex(ShortText(profileName));
  // The pointer leads into Schedule and holds only while that list is left unchanged, which is so
  // until the enumeration has ended.
  const tSchedProfileRec* old =
      index >= 0 ? &scheduler_->Schedule[static_cast<size_t>(index)] : nullptr;
  // Only scheduled profiles are listed.
  if (!params.Fill) return;
  // A profile not marked as scheduled still passes when it is in the old schedule, so that a run
  // in progress can be kept, or when its timer is on and its next run lies before the reference
  // time.
  if (!profile::IsScheduledInOptionString(optionValue) && !old &&
      (!profile::IsTimerOnInOptionString(optionValue) ||
       !(profile::NextRunFromOptionString(optionValue) < params.ReferenceTime))) {
    return;
  }

  auto profile = ProfileRunDriver().CreateProfile();
  profile->ProfileName = profileName;
  if (!profile->Decode(optionValue)) return;  // a value that cannot be decoded is dropped

  // A time the running scheduler already holds takes precedence over the stored one, so no new
  // time is worked out for such a profile.
  const bool schedulerHoldsTime = profile::IsSchedulerTimerEnabled() && old && old->NextRun != 0;
  if (!schedulerHoldsTime && (profile->TimerOn || profile->IsRealTime()) &&
      !ProcessingAutoRestart) {
    if (RecomputeNextRun(*profile, params.ReferenceTime)) ProfilesRewritten = true;
  }
  AddScheduleElement(*profile, optionValue, params, old);
}

std::vector<WideString> TFSyncMainCommon::StoredProfileNames() {
  std::vector<WideString> names;
  // The callback does not use its third argument, so null is enough here.
  EnumerateProfiles(nullptr, false, [&names](const WideString& name, const AnsiString&, TObject*) {
    names.push_back(name);
  });
  return names;
}

// Gives a due profile its next time and stores it. True means that the run state was written; each
// earlier return gives false and writes nothing here.
bool TFSyncMainCommon::RecomputeNextRun(profile::tSyncProfileBase& profile, TDateTime reference) {
  if (profile.FirstRunDue(reference)) return false;
  // A profile due neither by NextRun nor, when it runs in real time, by NextFullRun gets no new
  // time, only its random delay.
  if (!profile.ShouldLaunch(false, profile.NextRun, reference)) {
    if (!profile.IsRealTime() || !profile.ShouldLaunch(true, profile.NextFullRun, reference)) {
      profile.ApplyRandomDelay();
      return false;
    }
  }
  TDateTime time = profile.NextRun;
  // Kept to tell whether the search below moved the time.
  const TDateTime before = time;
  bool launchMissed = false;
  profile.FindNextProfileTime(time, false, launchMissed, true, false, reference);
  if (time != before && profile.IsDailyInterval()) {
    // A missed daily run starts within the next minute or so, not at once.
    time = std::trunc(reference * 1440 + 1.25) / 1440;
    TDateTime fix = 0;
    // When that minute lies outside the profile's time window, a later time is looked for instead.
    if (!profile::InTimeWindow(profile.TimeWindow, fix, false, time)) {
      profile.FindNextProfileTimeAfter(time, true, reference + 10 * kOneSecond);
    }
    profile.NextRun = time;
  }
  profile.NextFullRun = profile.NextRun;
  profile.SaveRunState(/*restoreLocalFlags=*/false, /*restoreRunState=*/false,
                       /*keepNextRuns=*/false, /*reRead=*/false, /*write=*/true);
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
  // The time held by the running scheduler replaces the stored one, so that rebuilding the list
  // does not shift a planned run.
  if (profile::IsSchedulerTimerEnabled() && old && old->NextRun > 0) profile.NextRun = old->NextRun;
  const bool listedAsScheduled = profile.TimerOn || profile.IsRealTime() || profile.RunUponLogOff;
  // Without a timer of its own and without a held time, a real-time profile starts 10 s after the
  // reference time. A log-off profile gets the waiting mark instead of a time.
  if (!profile.TimerOn && !(profile::IsSchedulerTimerEnabled() && old && old->NextRun > 0)) {
    if (profile.IsRealTime()) {
      profile.NextRun = params.ReferenceTime + 10 * kOneSecond;
    } else if (profile.RunUponLogOff) {
      profile.NextRun = kWaitingForLogOff;
    }
  }
  // A profile that is no longer scheduled stays listed while its run goes on, because its Running
  // mark would be lost with the element. Its next run is then 0.
  if (!listedAsScheduled && !(old && old->Running)) return;

  tSchedProfileRec element;
  element.NextRun = listedAsScheduled ? profile.NextRun : 0;
  element.NextFull = element.NextRun;
  element.Name = ShortText(profile.ProfileName);
  element.LeftPath = ShortText(profile.LeftPath);
  element.RightPath = ShortText(profile.RightPath);
  element.LastRun = profile.LastRun;
  const AnsiString lastStatus = Utf8(profile::StoredReports(optionValue, profile.ProfileName));
  // A stored "Running" is not shown, as it does not prove that a run is going on now; old->Running
  // carries that.
  element.StatusText =
      lastStatus == "Running" ? AnsiString() : ShortText(win::Utf8ToWide(lastStatus));
  // Other profiles keep the element's default interval.
  if (!profile.IsRealTime() && profile.TimerOn) element.RepeatInterval = profile.IntervalInDays();
  if (old) {
    // These marks belong to the scheduler's running state, so they are taken from the old element
    // and not from the stored profile.
    element.NotBefore = old->NotBefore;
    element.StatusShownAt = old->StatusShownAt;
    element.UserRequested = old->UserRequested;
    element.Running = old->Running;
    // A status shown 299 s ago replaces the stored one; after 300 s the stored one counts again.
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
  // In service mode the text goes to the system's log as well as to the timer log.
  if (ServiceMode()) platform::service::LogToSystem(text);
}

void TFSyncMainCommon::SendServiceProblemMail(bool, bool, const AnsiString& text) {
  // Mail is not part of this program yet; the problem stays in the timer log.
  profile::TimerLog(" Service problem: " + text);
}

}  // namespace scheduler
