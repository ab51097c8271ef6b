// The pipe server module: its pipe's events and the dispatch of the commands it receives.
#include "scheduler/SyncPipeServer.h"

#include <algorithm>

#include "base/IniSafeText.h"
#include "base/KZCheckpoints.h"
#include "base/PasswordScrambler.h"
#include "platform/win/Text.h"
#include "profile/ProgramLogs.h"
#include "scheduler/PipeCommunication.h"
#include "scheduler/SchedulerWindow.h"
#include "scheduler/SyncMainCommon.h"
#include "ui/Progress.h"

namespace scheduler {

namespace win = platform::win;
using platform::ipc::ClientId;
using platform::ipc::PeerCredentials;

namespace {

// Serves a named pipe and carries out the commands that arrive on it. Pipe events are passed to
// the main thread, where a message is split into records, and HandleRecord checks, notes and then
// either postpones or executes each one. Commands that would disturb a busy scheduler are posted
// to it and the others run at once through HandleCommand. The record held by TSchedulerPipes is
// shared state: commands write into it, new clients receive it, and postponed commands find their
// data there. A handler that returns false discards the rest of its message.
constexpr const char* kRegistryLocation = "**REGISTRY**";

// The commands that change the scheduler's state: while a pass runs or is due they wait for
// the next pass.
bool WaitsForThePass(int code) {
  return code == msgUpdateProfileListAndStartTimer || code == msgStopTimer ||
         code == msgEndTimerProcess || code == msgStopAll || code == msgUpdateProfileList ||
         code == msgStopTimerAndClosePipe;
}

// Tests a range, so it depends on the order of the enumeration: a code added between these two
// counts as one-shot too.
bool IsOneShotStatus(int code) {
  return code >= tsaMinimizeMainProgram && code <= tsaShowMainTrayIcon;
}

// An empty location or the registry marker names no file, so the check on the sender's user does
// not apply to it.
bool NamesSettingsFile(const TPipeMessageRec& received) {
  const AnsiString location = received.Text(pipefield::SettingsLocation);
  return !location.empty() && location != kRegistryLocation;
}

std::string PeerText(const PeerCredentials& peer) {
  return "user " + std::to_string(peer.uid) + " (process " + std::to_string(peer.pid) + ")";
}

}  // namespace

bool MayNameSettingsFile(const PeerCredentials& peer) {
  return peer.uid == 0 || peer.uid == platform::ipc::OwnUserId();
}

// The connect and message events are queued for the main thread, and the message is moved into its
// task because it must live until that runs. Refusals are logged directly in the callback. pipe_
// is declared last, so the members its handlers use exist before it.
TdmSyncPipeServer::TdmSyncPipeServer(TSchedulerPipes& pipes, platform::ipc::AccessRule rule)
    : PipeName(kMainPipeName),
      pipes_(pipes),
      pipe_(
          platform::ipc::ServerEvents{
              [this](ClientId client, const PeerCredentials&) {
                pipes_.OnMainThread([this, client] { PipePipeConnect(client); });
              },
              [this](ClientId, const PeerCredentials& peer, std::string message) {
                pipes_.OnMainThread(
                    [this, peer, message = std::move(message)] { PipePipeMessage(peer, message); });
              },
              {},
              [](const PeerCredentials& peer, const std::string& reason) {
                profile::TimerLog(" Pipe connection of " + PeerText(peer) + " refused: " + reason);
              }},
          rule) {}

// Stops the pipe before the members that its callbacks reach are destroyed.
TdmSyncPipeServer::~TdmSyncPipeServer() {
  pipe_.Deactivate();
}

bool TdmSyncPipeServer::Activate() {
  // An active pipe counts as success whatever its name, which is why UsePipe deactivates before it
  // changes PipeName.
  if (pipe_.Active()) return true;
  std::string problem;
  if (pipe_.Activate(pipes_.Folder(), PipeName, problem)) return true;
  base::TraceCheckpoint("Pipe " + PipeName + ": " + problem);
  return false;
}

// If the new name cannot be served, PipeName keeps it and the pipe stays inactive, so a later
// Activate tries that name again.
bool TdmSyncPipeServer::UsePipe(const char* name) {
  if (PipeName != name) {
    pipe_.Deactivate();
    PipeName = name;
  }
  return Activate();
}

bool TdmSyncPipeServer::UseMainPipe() {
  return UsePipe(kMainPipeName);
}

bool TdmSyncPipeServer::UseSecondaryPipe() {
  return UsePipe(kSecondaryPipeName);
}

void TdmSyncPipeServer::PipePipeConnect(ClientId client) {
  auto& record = pipes_.Record();
  record.SetDate(pipefield::SentAt, pipes_.Form().Scheduler().Now());
  // The connection was queued, and the pipe may have been closed before this task ran.
  if (!pipe_.Active()) return;
  // A newcomer must not repeat a one-time action such as hiding the tray icon. The code is cleared
  // in the shared record itself, while the status text stays.
  if (IsOneShotStatus(record.Byte(pipefield::Status))) record.SetByte(pipefield::Status, tsaNone);
  pipe_.Write(client, record.Bytes());
}

void TdmSyncPipeServer::PipePipeMessage(const PeerCredentials& peer, std::string_view stream) {
  while (!stream.empty()) {
    // Anything that is not a record takes up the rest of the message, so it is kept whole and
    // handed to the scheduler as a profile transfer.
    if (NextPipeChunk(stream.size(), false) != TPipeChunk::Record) {
      DataBlock.assign(stream);
      pipes_.Form().Scheduler().ReceiveProfileTransfer(DataBlock);
      return;
    }
    // Uses a record of its own, so a command changes the shared one only in the fields that are
    // copied deliberately.
    TPipeMessageRec received;
    received.Assign(stream.substr(0, kPipeRecordSize));
    stream.remove_prefix(kPipeRecordSize);
    if (!HandleRecord(received, peer)) return;
  }
}

// Passes the scheduler's own user id, so a settings file may be named from the page. A single
// record has nothing after it, and the result can be ignored.
void TdmSyncPipeServer::HandleOwnCommand(const TPipeMessageRec& received) {
  HandleRecord(received, {.uid = platform::ipc::OwnUserId()});
}

bool TdmSyncPipeServer::HandleRecord(const TPipeMessageRec& received, const PeerCredentials& peer) {
  const int code = received.Byte(pipefield::Command);
  base::TraceCheckpoint("Pipe command " + SchedulerMsgName(code) + " from " + PeerText(peer));
  // Comes before any change to the shared record, so a refused command leaves no trace in it.
  // Returning true lets the following records be read.
  if (code == msgUpdateProfileList && NamesSettingsFile(received) && !MayNameSettingsFile(peer)) {
    // Another user must not make the scheduler run the profiles of a file of theirs.
    profile::TimerLog(" Refused " + SchedulerMsgName(code) + " of " + PeerText(peer) +
                      ": only the scheduler's own user may name a settings file");
    return true;
  }
  auto& record = pipes_.Record();
  auto& scheduler = pipes_.Form().Scheduler();
  record.SetByte(pipefield::Command, static_cast<std::uint8_t>(code));
  // In a run request the field holds the user's profile folder, not a changed profile.
  const AnsiString changed = received.Text(pipefield::ChangedProfile);
  if (code != msgRunUserProfile && !changed.empty()) {
    record.SetText(pipefield::ChangedProfile, changed);
    scheduler.ProfileChanged();
  }
  // Zero means that no sender is given. Each window is listed once, in order of first arrival,
  // even when its command has no action. A good-bye from an unknown window is therefore added here
  // and erased again in HandleCommand.
  const std::int32_t window = received.Int32(pipefield::SenderWindow);
  if (window != 0 &&
      std::find(ClientWindows.begin(), ClientWindows.end(), window) == ClientWindows.end())
    ClientWindows.push_back(window);
  // Only the code is posted, so the settings location has to be put into the shared record first
  // or it would be lost by the next pass.
  if (scheduler.Busy() && WaitsForThePass(code)) {
    if (code == msgUpdateProfileList)
      record.SetText(pipefield::SettingsLocation, received.Text(pipefield::SettingsLocation));
    scheduler.PostCommand(static_cast<TSchedulerMsg>(code));
    return true;
  }
  return HandleCommand(code, received);
}

// The shared record's changed profile is reported before the list is rebuilt. The flag is cleared
// afterwards, so a choice made from the former list does not stand.
void TdmSyncPipeServer::ReloadProfiles() {
  auto& scheduler = pipes_.Form().Scheduler();
  if (!pipes_.Record().Text(pipefield::ChangedProfile).empty()) scheduler.ProfileChanged();
  pipes_.Form().UpdateProfileList({}, true, scheduler.Now());
  scheduler.NextProfileChosen = false;
}

// Reads the status and profile first, because the sends that follow work with the same shared
// record. A running status, progress or wait state is then repeated to all clients after the
// schedule.
void TdmSyncPipeServer::EnquireGrid() {
  auto& record = pipes_.Record();
  const auto status = static_cast<TSchedulerStatus>(record.Byte(pipefield::Status));
  const AnsiString profile = record.Text(pipefield::StatusProfile);
  pipes_.SendScheduleArray();
  pipes_.Form().Scheduler().ResendLastStatus();
  if (status == tsaStatusUpdate || status == tsaProgress || status == tsaWaitState)
    pipes_.SendPipeStatus(status, profile, record.Text(pipefield::StatusMessage), kAllClients);
}

bool TdmSyncPipeServer::RemoteEditingAllowed(const TPipeMessageRec& received) const {
  const auto& globals = pipes_.Form().Globals;
  // Without a stored password remote editing stays closed: it would be open to every user.
  if ((globals.GlobalSettingsBits & kRemoteEditingBit) == 0) return false;
  if (globals.RemoteEditingPassword.empty()) return false;
  // Undoes the scrambling first and the INI encoding second, the reverse of how the text was
  // built. Both passwords are then compared as UTF-8.
  const WideString sent =
      base::IniStringToWide(base::UnscrambleWithLength(received.Text(pipefield::EditPassword)));
  return SamePassword(win::WideToUtf8(sent), win::WideToUtf8(globals.RemoteEditingPassword));
}

// The request reuses fields that have other meanings in other commands: ManualRun carries the
// profile's name, ChangedProfile the user's folder and NextDue the wanted time.
void TdmSyncPipeServer::RunUserProfile(const TPipeMessageRec& received) {
  pipes_.Form().Scheduler().RunUserProfile(
      received.Text(pipefield::ManualRun), received.Text(pipefield::ProgressText),
      received.Text(pipefield::ChangedProfile), received.Text(pipefield::StatusMessage),
      received.Text(pipefield::ResultText), received.Date(pipefield::NextDue));
}

bool TdmSyncPipeServer::HandleCommand(int code, const TPipeMessageRec& received) {
  auto& record = pipes_.Record();
  auto& form = pipes_.Form();
  auto& scheduler = form.Scheduler();
  switch (code) {
    case msgUpdateProfileListAndStartTimer:
      ReloadProfiles();
      // A timer that is already on is not started again and only gets the new list.
      if (!scheduler.TimerEnabled()) scheduler.StartScheduler(scheduler.Now());
      return true;
    case msgStopTimer:
    case msgStopAll:
    case msgStopTimerAndClosePipe:
      record.SetByte(pipefield::ProgressFlag, 0);
      scheduler.SendStatus(true, tsaStopped, "", "");
      // Outside service mode the scheduler gives up the main pipe's name and continues under the
      // secondary one.
      if (code == msgStopTimerAndClosePipe && !form.ServiceMode()) UseSecondaryPipe();
      // Whatever follows a stop in the same message is discarded, since the pipe may just have
      // been moved.
      return false;
    case msgStartTimer:
      if (!scheduler.TimerEnabled()) scheduler.StartScheduler(scheduler.Now());
      return true;
    case msgEndTimerProcess:
      record.SetByte(pipefield::TimerOn, 0);
      record.SetByte(pipefield::ProgressFlag, 0);
      form.Quit();
      return true;
    case msgEnquireGrid:
      EnquireGrid();
      return true;
    case msgCancel:
      // There may be no progress object, so it is tested first. The current profile and the
      // runner's profiles are cancelled separately.
      if (ui::ThreadProgress) ui::ThreadProgress->Cancelled = true;
      CancelCurrentProfile(scheduler);
      scheduler.CancelRunnerProfiles();
      return true;
    case msgStopActivityUntilTomorrow:
      StopActivityImmediatelyUntilTomorrow(scheduler);
      return true;
    case msgStopProfileAndScheduler:
      if (StopProfileAndSchedulerImmediately(scheduler) && !form.ServiceMode()) UseSecondaryPipe();
      return false;
    case msgUpdateProfileList:
      // The location goes through the shared record, where a postponed command also leaves it. The
      // file must be switched before the reload, or the profiles would come from the former one.
      record.SetText(pipefield::SettingsLocation, received.Text(pipefield::SettingsLocation));
      form.SwitchSettingsFile(record.Text(pipefield::SettingsLocation));
      ReloadProfiles();
      return true;
    case msgCancelProfile:
      profile::TimerLog(" Cancel request for " + received.Text(pipefield::CancelProfile));
      scheduler.CancelProfile(received.Text(pipefield::CancelProfile));
      return true;
    case msgManuallyRunningInfo:
      record.SetText(pipefield::ManualRun, received.Text(pipefield::ManualRun));
      return true;
    case msgGoodBye: {
      const std::int32_t window = received.Int32(pipefield::SenderWindow);
      std::erase(ClientWindows, window);
      // Clears the first client only if it is the one leaving. The next status sent then names the
      // next window in the list.
      if (record.Int32(pipefield::FirstClientWindow) == window)
        record.SetInt32(pipefield::FirstClientWindow, 0);
      return true;
    }
    case msgTrayStatus:
      profile::TimerLog(" Notification: " + received.Text(pipefield::StatusMessage));
      return true;
    case msgUpdateProgramSettings:
      form.ReadGlobalSettings();
      return true;
    case msgRunUserProfile:
      RunUserProfile(received);
      return true;
    case msgGetProfileINI:
      // A refused request gets no answer from here, and later records are still read.
      if (RemoteEditingAllowed(received))
        pipes_.SendProfileINI(received.Text(pipefield::NextProfile), "");
      return true;
    case msgGetProfileList:
      if (RemoteEditingAllowed(received)) pipes_.SendProfileList();
      return true;
    default:
      return true;  // no action
  }
}

}  // namespace scheduler
