// Carrying out a part's actions: the free-space check before, the copy phase with its
// copier and its remote checksum request, the removal of folders the run emptied, and
// saving the database afterwards.
#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/LocalisableTexts.h"
#include "base/MainThread.h"
#include "base/Paths.h"
#include "base/RemoteExchange.h"
#include "base/RemoteUrls.h"
#include "base/SyncFileHelpers.h"
#include "base/SystemUtils.h"
#include "base/ThreadRunLog.h"
#include "base/WideFiles.h"
#include "base/WidePathParts.h"
#include "engine/RemoteChecksums.h"
#include "engine/SyncProfileRun.h"
#include "platform/win/DateTime.h"
#include "platform/win/Errors.h"
#include "platform/win/FileAttributes.h"
#include "platform/win/FileOperations.h"
#include "platform/win/SideFolders.h"
#include "platform/win/Text.h"
#include "platform/win/Volumes.h"
#include "scan/ListBuildingText.h"
#include "ui/UserIO.h"

namespace engine {

namespace pw = platform::win;

namespace {

// ExecuteActions carries out one part's decided actions: it clears leftovers, checks space and
// safety, then lets CopyPhase copy, remove emptied folders, bring the database up to date and save
// it. TRunCopier passes the copier's questions, progress and deletions back to the run, and
// Removal() builds the deletion helper on first use. The order matters: a checksum request goes
// out before the copying, PrepareCopier comes before any use of Copier, and the folder records are
// written before SaveDatabase closes the database. The outcome is left in RunOutcome, LastResult,
// StopReason and RunStopped.
constexpr std::string_view kRequestFailed =
    "Error creating checksum request file.\r\nWrite access to the right base path is required!";

// The copy to the right of a file large enough on both sides for partial updating.
bool WantsRemoteChecksums(const TFileListEntry& entry) {
  // Both sizes must reach the minimum, and a size equal to it is enough. A file that is large on
  // one side only is not asked for.
  return entry.StateBit4() && !entry.FlagBit13() && !entry.LeftIsFolder && entry.LeftPresent &&
         entry.RightPresent && entry.LeftSize >= MinPartialUpdateSize &&
         entry.RightSize >= MinPartialUpdateSize && entry.Action == base::cmLeftToRight;
}

// Moves are booked after the copying, and copiers finish out of order: either way the run
// comes back to database parts it has changed.
bool RevisitsDatabaseParts(const scan::TFileList& list, bool parallelCopying) {
  return parallelCopying || std::any_of(list.begin(), list.end(), [](const auto& entry) {
           return scan::IsMoveKind(entry->Action);
         });
}

// Strips spaces only; tabs and line ends stay. A text of nothing but spaces becomes empty, which
// callers take as "no path".
WideString Trimmed(const WideString& text) {
  const auto first = text.find_first_not_of(u' ');
  if (first == WideString::npos) return {};
  return text.substr(first, text.find_last_not_of(u' ') - first + 1);
}

// Changes only a to z, so other letters such as ä keep their case. The length never changes, and
// ForgetCreatedFolders relies on that when it cuts the original path by the length of an
// upper-case prefix.
WideString Upper(WideString text) {
  for (auto& c : text) {
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
  }
  return text;
}

WideString WithSeparator(const WideString& folder) {
  return folder.empty() || folder.back() == u'\\' ? folder : folder + u"\\";
}

// A negative size means unknown. The text is set flush right in ten columns: one of 7 characters
// gets 3 spaces in front, and a longer one is not cut.
AnsiString SizeField(Int64 size) {
  AnsiString text = size < 0 ? pw::WideToAnsi(base::txtUnknown()) : base::SizeToText(true, 0, size);
  if (text.size() < 10) text.insert(0, 10 - text.size(), ' ');
  return text;
}

}  // namespace

// Returns true only for a folder not yet listed. The report flag can be switched on later but
// never off: adding a folder with false and then with true leaves one entry with true, and the
// second call returns false.
bool AddFolderForDeletion(TFolderCandidates& list, const WideString& path, bool report) {
  const WideString folder = Trimmed(path);
  if (folder.empty()) return false;
  const auto [place, added] = list.emplace(folder, report);
  if (!added && report) place->second = true;
  return added;
}

// Holds the run by reference, so it must not outlive it; the run owns it as CopierHost.
TRunCopier::TRunCopier(tSyncProfileRun& run) : TCopierRun(run), run_(run) {}

void TRunCopier::ShowCopying(const WideString& name, const WideString& path) {
  run_.ShowCopying(name, path);
}
void TRunCopier::ShowMoving(const WideString& name) {
  run_.ShowMoving(name);
}
void TRunCopier::ShowFileBytes(Int64 done, Int64 total) {
  run_.ShowFileBytes(done, total);
}
void TRunCopier::ShowByteTotals(Int64 runBytesDone) {
  run_.ShowByteTotals(Results(), runBytesDone);
}
void TRunCopier::UpdateEta(Int64 runBytesDone) {
  run_.UpdateEta(runBytesDone);
}
void TRunCopier::AdviseOnNetworkError(Int64 code) {
  run_.AdviseOnNetworkError(code);
}
void TRunCopier::RequestCancel() {
  run_.RequestCancel();
}
// Asked by pool copiers too: the host answers from settings that stay as they are for the run.
bool TRunCopier::ObeySpeedLimit() {
  return run_.ObeySpeedLimitNow();
}
double TRunCopier::SpeedLimit() {
  return run_.SpeedLimit;
}
Int64 TRunCopier::DeleteFile(const WideString& path, const WideString& base, bool permanent,
                             bool counted) {
  TFileRemoval::TDeleteRequest request;
  request.Path = path;
  request.Base = base;
  request.Permanent = permanent;
  request.Bookkeeping = counted;
  // A permanent deletion overrides the recycle bin setting.
  request.ToRecycleBin = !permanent && run_.RemovalSettings.DeleteToRecycleBin;
  // The side is told by comparing the text of the base with the expanded left path. Anything that
  // differs from it counts as the right side, so callers must pass the run's own base path
  // unaltered.
  request.Side = base == run_.LeftPathExpanded ? kLeftSide : kRightSide;
  return run_.Removal().DeleteFile(request);
}
std::int32_t TRunCopier::AskOverwrite(int kind, const TOverwriteQuestion& question) {
  return run_.AskUserDecision(kind, question.SourcePath, question.DestPath, true,
                              question.SourceSize, question.DestSize, question.SourceTime,
                              question.DestTime);
}
bool TRunCopier::MakeSurePathExists(const WideString& folder) {
  DWORD error = 0;
  return run_.SyncMakeSurePathExists(folder, error);
}

TFileRemoval* TRunCopier::Removal() {
  return &run_.Removal();
}

// The options are copied when the helper is made, so a setting changed afterwards does not reach
// it until PrepareCopier drops the helper. Don't keep the returned reference across that call.
TFileRemoval& tSyncProfileRun::Removal() {
  if (!RemovalHelper) {
    TRemovalOptions options = RemovalSettings;
    options.LeftBase = LeftPathExpanded;
    options.RightBase = RightPathExpanded;
    options.LeftToRight = CopyLeftToRight;
    options.RightToLeft = CopyRightToLeft;
    options.AlternateDataStreams = AlternateDataStreams;
    options.AppleDoublePrefix = DotUnderscorePrefix;
    options.ChangeListing = ChangeListing;
    options.BriefLog = AbbreviatedLog;
    TRemovalHooks hooks;
    hooks.MapPathForWriting = [this](const WideString& path, int side) {
      WideString mapped;
      MapPathForWriting(path, mapped, false, side == kRightSide);
      return mapped;
    };
    hooks.ShowDeleting = [this](bool details, const WideString& folder, const WideString& name) {
      ShowDeleting(details, folder, name);
    };
    hooks.AddChangeListLine = [this](const WideString& line) { AddChangeListLine(line); };
    hooks.LogResultCode = [this](Int64 code) { LogResultCode(std::int32_t(code)); };
    // A real-time monitor does not take the run's own deletions for the user's.
    hooks.IgnoreChange = [this](const WideString& path, int side) {
      if (!MonitorThread) return;
      // The monitor's item gets an end time 30 seconds from now, written as a fraction of a day:
      // 30 / 86400. Only an id above zero stands for an item that can be given a time.
      const int id = MonitorThread->AddIgnoreItem(2, path, static_cast<std::uint8_t>(side));
      if (id > 0) MonitorThread->SetIgnoreItemTime(id, scan::ClockNow() + 30.0 / 86400);
    };
    // Resolved on the thread that removes: a side not given is that thread's local files.
    hooks.Sides[kLeftSide] = LeftBaseTraverser;
    hooks.Sides[kRightSide] = RightBaseTraverser;
    RemovalHelper = std::make_unique<TFileRemoval>(std::move(options), std::move(hooks));
  }
  return *RemovalHelper;
}

void tSyncProfileRun::PrepareCopier() {
  // An existing host is kept on purpose: SendChecksumRequest may have made it just before and
  // stored in it the names whose checksums were requested. A fresh host would lose them.
  if (!CopierHost) CopierHost = std::make_unique<TRunCopier>(*this);
  TCopierOptions& options = CopierHost->Options;
  options.NoQuestions = Unattended;
  options.LogWithTimes = DetailedLog;
  options.BriefLog = AbbreviatedLog;
  options.DeleteToRecycleBin = RemovalSettings.DeleteToRecycleBin;
  options.KeepVersions = RemovalSettings.KeepMultipleVersions;
  options.MoveFilesMode = MoveFilesMode;
  options.MoveDeletedFilesIntoFolder = RemovalSettings.MoveDeletedFilesIntoFolder;
  options.PartialFileUpdating = PartialFileUpdating;
  options.RemoteChecksums = RemoteChecksums;
  options.NoDestTempCopy = NoDestTempCopy;
  options.AppendSmallerDestFiles = AppendSmallerDestFiles;
  options.AlternateDataStreams = AlternateDataStreams;
  options.AppleDoublePrefix = DotUnderscorePrefix;
  options.MarkConflictRenames = MarkConflictRenames;
  options.ReadBackDestination = ReadBackDestination;
  options.QuellinOn = UseQuellin;
  options.DetectUnchangedLeft = DetectUnchangedLeft;
  options.DetectUnchangedRight = DetectUnchangedRight;
  options.ReadBackEffectiveTimes = ReadBackEffectiveTimes;
  // The first stage of a run through the intermediate path copies files as they are; the
  // second zips or encrypts them on their way to the right side.
  const bool firstStage = !IntermediateActivePath.empty();
  options.ZipEachFile = ZipCompression && !firstStage;
  options.UnpackZipFiles = UnpackZipFiles;
  options.EncryptionMode = firstStage ? 0 : EncryptionMode;
  options.PassPhrase = pw::WideToAnsi(EncryptionPassword);
  // The pass phrase has just been set again, so keys kept from an earlier one must not be used
  // with it.
  CopierHost->ForgetCipherKeys();
  if (!Copier) Copier = std::make_unique<TFileCopyClass>(*CopierHost);
  CopierHost->Copier = Copier.get();
  // Assigning here destroys the packages of an earlier part. The host's plain pointer is therefore
  // set again on the next line, to null when this part makes no packages.
  ZipPackages = UseZipPackages && !firstStage ? MakeZipPackages() : nullptr;
  CopierHost->Packages = ZipPackages.get();
  Copier->RemainingWebSpace = 0;
  // The next call of Removal() builds a new helper from the settings and paths as they are now.
  RemovalHelper.reset();
}

// A killed run leaves its temporary copy, and each later copy of the file took a further
// name beside it. The list knows them as work files; a name is taken for a leftover only
// when the item it stands for is listed in the same folder, so a user's file that merely
// looks alike stays, and only under the profile's claim, so no running copy is taken away.
void tSyncProfileRun::RemoveLeftoverWorkFiles() {
  if (!RunClaim) return;
  // Holds for the whole loop, so that these deletions too stay off symbolic links below the two
  // base folders.
  const pw::SideFoldersScope sideFolders(RunSideFolders());
  for (const auto& entry : FileList) {
    if (!entry->IsWorkFile) continue;
    const WideString name = entry->GetName(false);
    const std::u16string_view owner = CopierWorkNameOwner(name);
    if (owner.empty() || FindEntry(entry->GetFolder(), owner, false) < 0) continue;
    const WideString relative = entry->GetFolder() + u"\\" + name;
    // Only a side this run copies to is cleaned, and only when it is not remote. A run in both
    // directions looks at both sides; where the file is missing on one, RemoveLeftoverWorkFile
    // returns without a word.
    if (CopyLeftToRight && !RightIsRemote)
      RemoveLeftoverWorkFile(base::NormalizePath(entry->GetRightBase() + u"\\" + relative));
    if (CopyRightToLeft && !LeftIsRemote)
      RemoveLeftoverWorkFile(base::NormalizePath(entry->GetLeftBase() + u"\\" + relative));
  }
}

std::shared_ptr<const pw::SideFolders> tSyncProfileRun::RunSideFolders() const {
  return std::make_shared<const pw::SideFolders>(
      std::vector<WideString>{LeftPathExpanded, RightPathExpanded});
}

void tSyncProfileRun::RemoveLeftoverWorkFile(const WideString& path) {
  const DWORD attributes = pw::GetFileAttributesW(path);
  constexpr DWORD kNotAPlainFile =
      pw::FILE_ATTRIBUTE_DIRECTORY | pw::FILE_ATTRIBUTE_REPARSE_POINT | pw::FILE_ATTRIBUTE_SYSTEM;
  // Invalid attributes cover the file that does not exist. Folders, reparse points and system
  // files are left alone even when their name fits.
  if (attributes == pw::INVALID_FILE_ATTRIBUTES || (attributes & kNotAPlainFile) != 0) return;
  // Made before the deletion, so that no other call comes between DeleteFileW and the reading of
  // its error code.
  const AnsiString display = base::DisplayPathOfA(path);
  if (pw::DeleteFileW(path)) {
    LogLine("Removed the temporary copy an earlier run left: " + display);
  } else {
    LogLine("Could not remove the temporary copy an earlier run left: " + display + " (" +
            pw::SystemErrorText(pw::GetLastError()) + ")");
  }
}

// Failures of the run's own exception types end here: the caller learns of them from RunOutcome
// and the result texts, not from an exception. The checkpoints set along the way are added to
// LastResult in that case and show how far the run came.
void tSyncProfileRun::ExecuteActions(bool fromPreview, bool& showPreviewAgain) {
  SetCheckpoint("Action-0");
  bool result = false;
  ActionsStarted = true;
  StopReason.clear();
  ResetPreviewActions();
  showPreviewAgain = false;
  Host.ShowProgress(ProgressStepCount + 1, ProgressStepCount, u"Running", 0);
  if (RunMessages && !RunMessages->empty() && base::RunLogOpen()) {
    base::RunLogLine("Access to these paths was not possible:");
    for (const auto& path : *RunMessages) base::RunLogLineW(path);
    base::RunLogLine("");
  }
  SetCheckpoint("Action-1");
  if (!Unattended && !RealTimeRun()) LastRun = RunStartTime;
  SetCheckpoint("Action-2");
  // The first part gets no heading. A part without an end text is logged as running "through end".
  if (base::RunLogOpen() && !FirstPartFlag) {
    base::RunLogLine("");
    base::RunLogLineW(u"PART " + pw::AnsiToWide(std::to_string(RunPartNumber)) + u" (" +
                      PartRangeText + u" through " +
                      (PartText.empty() ? WideString(u"end)") : PartText + u")"));
  }
  try {
    SetCheckpoint("Action-3");
    // Comes before the space check, so that the room the old copies took up already counts as
    // free.
    RemoveLeftoverWorkFiles();
    if (PrecheckFreeSpace()) {
      SetCheckpoint("Action-3a");
      RunSafetyChecks(fromPreview, showPreviewAgain);
      SetCheckpoint("Action-3c");
      SetCheckpoint("Action-4");
      // Once set, the busy state must be cleared on every way out, which is why both handlers
      // below clear it too.
      SetBusy(true);
      SetCheckpoint("Action-5");
      // ZIP packages rule out parallel copying, whatever number of copiers is set.
      ParallelCopying = !UseZipPackages && ParallelCopyCount() > 1;
      OpenStatusWindow();
      if (ParallelCopying) CreateCopierGrid(ParallelCopyCount(), 4);
      SetCheckpoint("Action-6");
      InitQuestionAnswers();
      // The copies are redirected first, so that the check after it sees the targets that will
      // really be written. With an intermediate path the check runs even when PrecheckCopyability
      // is off.
      if (!IntermediateActivePath.empty()) RetargetCopiesToIntermediatePath();
      if (PrecheckCopyability || !IntermediateActivePath.empty()) CheckAllFilesCopyable();
      // Room is reserved before the first file is copied, so that a lack of memory stops the run
      // while nothing has changed. With 10000 entries and 200 decisions the capacity is 13200.
      if (Database && !Database->SetCapacity(int(EntryCount + DatabaseDecisionCount + 3000), 0)) {
        throw ERunException(u"Not enough memory for the Quellin database.");
      }
      // Has to be set before the copying starts, as the copying is what changes the database
      // parts.
      if (Database) Database->KeepChangedParts = RevisitsDatabaseParts(FileList, ParallelCopying);
      if (PartialFileUpdating && RemoteChecksums) SendChecksumRequest();
      CopyPhase();
      // A request nobody took is of no use to a later run.
      if (!ChecksumRequestPath.empty()) base::RemoveExchangeFile(ChecksumRequestPath);
      FreeVolumeShadows();
      SetCheckpoint("Action-7");
      SetBusy(false);
      result = true;
    } else {
      SetCheckpoint("Action-N");
      result = true;
      RunOutcome = 1;
      if (!Unattended && HostWindow.HasWindows) {
        Host.BeforeQuestion();
        Warn("No files copied or folders created.");
      }
      // The user stopped the run: nothing was synchronised, so it is no good run.
      RunStopped = true;
      LastResult = u"Not started: User-aborted due to insufficient disk space";
      base::RunLogLineW(LastResult);
      StopReason = pw::WideToAnsi(LastResult);
      // CopyPhase, which otherwise saves the database, has not run on this branch.
      SaveDatabase();
    }
    DoSomeFinishingThings(true);
    SetCheckpoint("Action-8");
  } catch (const ESpecialSafety& error) {
    SetBusy(false);
    RunStopped = true;
    LastResult = u"ERROR: " + error.Message() + u" - " + pw::AnsiToWide(CheckpointsText());
    StopReason = pw::WideToAnsi(error.Message());
  } catch (const platform::win::Exception& error) {
    SetBusy(false);
    RunStopped = true;
    LastResult = u"ERROR: " + error.Message() + u" - " + pw::AnsiToWide(CheckpointsText());
    StopReason = "Exception in Action: " + pw::WideToAnsi(error.Message());
    ExceptionReport = pw::WideToAnsi(error.Message());
    if (base::RunLogOpen()) base::RunLogLineW(LastResult);
  }
  // The value is 1 also when the user declined for lack of space; RunStopped and LastResult tell
  // the two apart. It is 2 when an exception came before `result` was set.
  RunOutcome = result ? 1 : 2;
  // The host reads the profile's result line from the settings store.
  WriteReportLine();
  SetCheckpoint("Action-E");
}

namespace {

// What the safety checks ask of the run.
class TRunSafetyHooks final : public TSafetyRunHooks {
 public:
  explicit TRunSafetyHooks(tSyncProfileRun& run) : run_(run) {}
  // Asking may create the removal helper before the copy phase. That is harmless to later
  // settings, since PrepareCopier drops it and a new one is built.
  bool UnattendedDeleteAllAllowed() override { return run_.Removal().UnattendedDeleteAllAllowed(); }
  // A person can answer the dialog: windows, the main thread, no runner for the service.
  bool SafetyDialogPossible() override {
    return run_.HostWindow.HasWindows && !run_.HostWindow.ServiceRunner && run_.IsWatched() &&
           base::IsMainThread();
  }
  void WriteReportLine() override { run_.WriteReportLine(); }

 private:
  tSyncProfileRun& run_;
};

}  // namespace

void tSyncProfileRun::RunSafetyChecks(bool fromPreview, bool& showPreviewAgain) {
  // The hooks are declared before the checks that use them, so they are destroyed after them.
  TRunSafetyHooks hooks(*this);
  TSafetyChecks checks(*this, hooks);
  bool firstQuestion = true;
  checks.CheckSafety(fromPreview, showPreviewAgain, firstQuestion);
  // The flag is only ever switched on here; deletions that were already disabled stay so whatever
  // the checks say.
  if (checks.DeletionsDisabled) DeletionsDisabled = true;
}

// Returns false only when a person answers no. An unattended run logs the shortage and goes on,
// with the side's flag left set.
bool tSyncProfileRun::PrecheckFreeSpace() {
  // The struct refers to the run's members instead of copying them, so writing shortFlag in the
  // loop sets LeftSpaceShort or RightSpaceShort itself.
  struct TSide {
    const char* label;
    const WideString& base;
    bool right;
    Int64 needed;
    bool& shortFlag;
  };
  LeftSpaceShort = false;
  RightSpaceShort = false;
  const TSide sides[] = {
      {"Free Space on left side ", LeftPathExpanded, false, CopyToLeftBytes, LeftSpaceShort},
      {"Free Space on right side", RightPathExpanded, true, CopyToRightBytes, RightSpaceShort}};
  for (const TSide& side : sides) {
    const Int64 needed = std::max<Int64>(side.needed, 0);
    const Int64 free = Side(side.right).GetFreeSpace(side.base);
    if (base::RunLogOpen()) {
      base::RunLogLine(AnsiString(side.label) + ": " + SizeField(free) +
                       ", needed: " + SizeField(needed));
    }
    // Free space below zero means unknown and never counts as short. With 500 bytes free and 800
    // needed the side is short; with exactly 800 free it is not.
    side.shortFlag = free >= 0 && free < needed;
    if (!side.shortFlag) continue;
    Host.BeforeQuestion();
    if (Unattended) {
      base::RunLogLine(
          "Free Space seems to be INSUFFICIENT - continuing anyway due to unattended mode!");
      continue;
    }
    // Compares addresses, not texts, so the sides are told apart even if both paths read the same.
    const bool left = &side.base == &LeftPathExpanded;
    const WideString question =
        WideString(left ? u"The free disk space on the left path "
                        : u"The free disk space on the right path ") +
        side.base + u" seems to be insufficient.\r\n\r\nThe operating system reported " +
        pw::AnsiToWide(base::SizeToText(true, 0, free)) + u" free space, but we need " +
        pw::AnsiToWide(base::SizeToText(true, 0, needed)) +
        u".\r\n\r\nDo you wish to continue anyway?";
    if (!ui::UserDecision(pw::WideToAnsi(question), /*defaultAnswer=*/true, /*allowCancel=*/false,
                          /*unused=*/false, 0)) {
      base::RunLogLine("\r\nUser-aborted due to insufficient disk space\r\n");
      return false;
    }
    base::RunLogLine("User chooses to continue despite insufficient disk space");
  }
  base::RunLogLine("");
  return true;
}

void tSyncProfileRun::CopyPhase() {
  // Below either base folder nothing is changed through a symbolic link, until the program's
  // own files (the database) are written.
  std::optional<pw::SideFoldersScope> sideFolders;
  sideFolders.emplace(RunSideFolders());
  PrepareCopier();
  SetCheckpoint("CopyF-M0");
  tSyncResults* results = ResultsOf(*this);
  // There may be no results object, so each later use of it in this method is guarded as well.
  if (results) results->Reset(CopyToRightCount, CopyToLeftCount, CopyFileLimit);
  SetCheckpoint("CopyF-M1");
  ErrorList = std::make_unique<TWideList>();
  MessageList = std::make_unique<TWideList>();
  SetCheckpoint("CopyF-M2");
  EmptyFolderCandidatesLeft.clear();
  EmptyFolderCandidatesRight.clear();
  SetCheckpoint("CopyF-M3");
  const TRemovalOptions& versions = RemovalSettings;
  // Only a single versions folder below the base can be made in advance; one kept per folder
  // depends on where the files lie. The left side gets none when versions are kept on the right
  // only.
  if (versions.KeepMultipleVersions && versions.VersionsInFolder &&
      !versions.VersionsFolderPerFolder && !versions.VersionsFolder.empty() && results) {
    DWORD error = 0;
    if (CopyRightToLeft && !versions.VersionsOnRightOnly) {
      SyncMakeSurePathExists(LeftPathExpanded + u"\\" + versions.VersionsFolder, error);
    }
    if (CopyLeftToRight) {
      SyncMakeSurePathExists(RightPathExpanded + u"\\" + versions.VersionsFolder, error);
    }
  }
  SetCheckpoint("CopyF-M4");
  const Int64 wanted = GetCopyBufferSize();
  Int64 largest = 0;
  for (const auto& entry : FileList) {
    largest = std::max({largest, entry->LeftSize, entry->RightSize});
  }
  // The buffer is no larger than the biggest listed file needs, and never below 1024 bytes. With
  // 1048576 wanted and a largest file of 200000 it gets 200000; a list of empty files gets 1024.
  Copier->BufferCapacity = std::max<Int64>(std::min(wanted, largest), 1024);
  SetCheckpoint("CopyF-M5");
  Copier->AllocateBuffer();
  SetCheckpoint("CopyF-M6");
  try {
    CopyLoop();
  } catch (...) {  // the buffer freed, the failure goes on
    Copier->CopyBuffer = {};
    throw;
  }
  Copier->CopyBuffer = {};
  SetCheckpoint("CopyF-M7");
  // The packages are closed once the last file is in them. Whether one was lost, which decides
  // below about saving the database, is known only after this.
  if (ZipPackages) ZipPackages->Finish();
  FinishStatusWindow();
  CancelCheckSuspended = false;
  SetCheckpoint("CopyF-M8");
  CloseStatusWindow();
  SharingViolations = 0;
  SetCheckpoint("CopyF-M9");
  // A failure while removing folders is only logged. If it went on from here, the files already
  // copied would not be recorded in the database.
  try {
    RemoveEmptyFolders();
  } catch (const platform::win::Exception& error) {
    base::RunLogLineW(u"Exception deleting folders: " + error.Message());
  }
  // Holds for a run in exactly one direction. With two directions neither side's times lead, and a
  // flat right side has no folders that match those on the left.
  if (CompareFolderTimes && CopyLeftToRight != CopyRightToLeft && !FlatRightSide) {
    try {
      AdjustFolderTimes();
    } catch (const platform::win::Exception& error) {
      base::RunLogLineW(u"Exception adjusting folder timestamps: " + error.Message());
    }
  }
  if (Database) ForgetCreatedFolders();
  // Comes after the removal of folders and the adjusting of their times, because both change the
  // times to be recorded.
  RecordTimesOfChangedFolders();
  EmptyFolderCandidatesLeft.clear();
  EmptyFolderCandidatesRight.clear();
  SetCheckpoint("CopyF-MB");
  if (results) {
    results->TimeWindowEnded = IsOutsideTimeWindow(true);
    results->ZipCreateFailed = ZipCreateError;
    results->ZipCopyFailed = ZipCopyError;
    results->PathsFailed = RunMessages && !RunMessages->empty();
  }
  // A result that announces a retry is kept as it stands; otherwise the summary of the counts
  // replaces it.
  if (LastResult.find(u"Error copying, will retry next time:") == WideString::npos) {
    RunStopped = true;
    LastResult = results ? results->SummaryText() : u"Nothing to be done";
  }
  // A note set earlier takes precedence. Without one, disabled deletions are mentioned, and the
  // note is then appended to the result after a comma.
  if (ResultNote.empty() && DeletionsDisabled) {
    ResultNote = u"deletions disabled: see Safety settings";
  }
  if (!ResultNote.empty()) LastResult += u", " + ResultNote;
  SetCheckpoint("CopyF-MC");
  sideFolders.reset();
  if (ZipPackages && ZipPackages->PackagesLost()) {
    // The next run packs the files of this run again rather than take them for delivered.
    base::RunLogLine("The reference database is not saved: a ZIP package was not delivered.");
  } else {
    SaveDatabase();
  }
  SetCheckpoint("CopyF-MD");
  Host.AfterCopying();
  if (TooManyErrors && !DiskSpaceCanceled) {
    LogMessage(u"Canceling - too many errors", false, 0, false);
  }
  RunOutcome = 1;
  if (FirstPartFlag && results) ShowResults(results);
  PartsFinished = true;
  SetCheckpoint("CopyF-ME");
}

void tSyncProfileRun::RemoveEmptyFolders() {
  tSyncResults* results = ResultsOf(*this);
  std::int32_t ignored = 0;
  // Folders on the left can become empty when the right side is the source and files are deleted
  // here, or when files are moved from here to the right. The right side follows the same rule
  // mirrored.
  if (CopyRightToLeft || (CopyLeftToRight && MoveFilesMode)) {
    RemoveRegisteredFolders(EmptyFolderCandidatesLeft, true,
                            results ? results->FoldersRemovedLeft : ignored, LeftPathExpanded);
  }
  if ((CopyLeftToRight || (CopyRightToLeft && MoveFilesMode)) && !CheckCancel(false)) {
    RemoveRegisteredFolders(EmptyFolderCandidatesRight, false,
                            results ? results->FoldersRemovedRight : ignored, RightPathExpanded);
  }
}

void tSyncProfileRun::RemoveRegisteredFolders(TFolderCandidates& list, bool left,
                                              std::int32_t& counter, const WideString& baseFolder) {
  const WideString base = base::NormalizePath(baseFolder, u'\\');
  // Each round removes one set of folders and gathers their parents for the next. With C:\S as the
  // base, removing C:\S\A\B puts C:\S\A into the next round, and C:\S follows only when
  // RemoveEmptiedSourceFolders is set.
  while (!list.empty()) {
    TFolderCandidates parents;
    // Goes backwards through the sorted paths, so C:\A\B comes before C:\A. The other way round
    // the outer folder would still hold the inner one and could not be removed.
    for (auto item = list.rbegin(); item != list.rend(); ++item) {
      if (CancelRequest != 0) return;
      const WideString& path = item->first;
      DropKeptPageOfFolder(path, left);
      const WideString reason = Removal().RemoveFolder(path, left ? kLeftSide : kRightSide);
      if (!reason.empty()) {
        // Read at once, before the calls below can replace it.
        const DWORD error = pw::GetLastError();
        const WideString upper = Upper(reason);
        // A folder that still has content or is already gone is no surprise. Besides Windows error
        // 145, directory not empty, the reason's text is searched, in English and with the German
        // word for empty. Such a failure is logged only if the folder was listed with the report
        // flag.
        const bool expected = error == 145 || upper.find(u"EMPTY") != WideString::npos ||
                              upper.find(u"LEER") != WideString::npos ||
                              upper.find(u"NO SUCH") != WideString::npos ||
                              upper.find(u"EXIST") != WideString::npos;
        if (base::RunLogOpen()) {
          if (!expected || item->second) {
            base::RunLogLineW(u"Folder not deleted:" + base::DisplayPathOfW(path) + u" (" + reason +
                              u")");
          }
          if (error == 32) ++SharingViolations;
        }
        continue;
      }
      ++counter;
      base::RunLogLineW(u"DELETE FOLDER" + base::DisplayPathOfW(path));
      const WideString normal = base::NormalizePath(path, u'\\');
      if (Database && normal.size() > base.size() && normal.compare(0, base.size(), base) == 0) {
        Database->MarkFolderDeleted(normal.substr(base.size()));
      }
      if (RemoveFoldersEmptiedByMoves && normal != base) {
        WideString parent = normal;
        base::CutToParentPath(parent, u"\\");
        // The length check keeps the climb from going above the base. A parent that is itself in
        // the current list is left out, since this round deals with it anyway.
        if ((parent != base || RemoveEmptiedSourceFolders) && parent.size() >= base.size() &&
            !list.contains(parent)) {
          AddFolderForDeletion(parents, parent, false);
        }
      }
    }
    // Without the option the list becomes empty and the loop ends after one round. With it the
    // paths get shorter each time, so the rounds come to an end at the base.
    list = RemoveFoldersEmptiedByMoves ? std::move(parents) : TFolderCandidates{};
  }
}

void tSyncProfileRun::SaveDatabase() {
  if (!Database && !AlwaysSaveDatabaseStep()) return;
  if (!Database) return;
  // Moves still waiting to be booked must get into the database before it is closed.
  WritePendingMovedRecords();
  // Copied beforehand, because the messages below name the database after it was closed.
  const WideString name = Database->BaseName;
  // Only a refused run dates the database before its last run, so that the next run sees
  // it as outdated; a database saved by a run that went ahead stays current.
  const bool saved = Database->Close(SettingsRejected, LastRun);
  // Without an open log only success ends here; a failed save goes on, so that a person at the
  // screen is still warned.
  if (!base::RunLogOpen() && saved) return;
  if (saved) {
    base::RunLogLineW(u"\r\nReference database saved as " + base::DisplayPathOfW(name) + u" (" +
                      pw::AnsiToWide(Database->GetSizeText()) + u")");
    return;
  }
  const WideString why = pw::AnsiToWide(pw::SystemErrorText(pw::GetLastError()));
  base::RunLogLineW(u"\r\nReference database SAVE ERROR as " + base::DisplayPathOfW(name) +
                    u"\r\n (Error: " + why + u")");
  if (!Unattended) {
    ui::ESCWarningW(u"Reference database SAVE ERROR as\r\n" + name + u"\r\nError: " + why);
  }
}

void tSyncProfileRun::ForgetCreatedFolders() {
  if (!Database || !CreatedFolders) return;
  // The closing backslash keeps D:\Data from matching a folder below D:\Database.
  const WideString left = WithSeparator(Upper(LeftPathExpanded));
  const WideString right = WithSeparator(Upper(RightPathExpanded));
  for (const WideString& item : *CreatedFolders) {
    const WideString path = Trimmed(item);
    if (path.empty()) continue;
    const WideString upper = Upper(path);
    WideString rest;
    // The comparison ignores the case of plain letters, but the rest is cut from the original
    // spelling. With D:\Data as the left base, d:\data\New is marked as \New. A path below neither
    // base leaves the rest empty and is skipped.
    if (upper.starts_with(left)) {
      rest = path.substr(left.size());
    } else if (upper.starts_with(right)) {
      rest = path.substr(right.size());
    }
    rest = Trimmed(rest);
    if (!rest.empty()) Database->MarkFolderCreated(u"\\" + rest);
  }
}

namespace {

// An undecided entry and a conflict change nothing on disk, just like an entry without action.
bool Acts(BYTE action) {
  return action != base::cmNot && action != base::cmUndetermined && action != base::cmConflict;
}

// A carried out action is booked as the result and leaves the planned one undetermined, so
// the planned, the current and the booked action are all asked.
bool AnyAction(const TFileListEntry& entry, bool (*test)(BYTE)) {
  return test(entry.OriginalAction) || test(entry.Action) || test(entry.ResultAction);
}

// The folders, relative to the bases, whose content the entry's action may have changed: its
// own folder, and for a move the folder it moves to.
std::vector<WideString> FoldersChangedBy(const TFileListEntry& entry) {
  if (!AnyAction(entry, Acts)) return {};
  std::vector<WideString> folders{entry.GetFolder()};
  if (AnyAction(entry, scan::IsMoveKind)) {
    WideString target = entry.GetMoveTarget();
    // A move changes two folders: for the target Sub\New\a.txt the folder Sub\New is added. A
    // target without a backslash names no folder and adds none.
    if (target.find(u'\\') != WideString::npos) {
      base::CutToParentPath(target, u"\\");
      folders.push_back(target);
    }
  }
  return folders;
}

// None where the side keeps no folder times.
std::optional<FILETIME> SideFolderTime(base::tKZFolderTraverse& side, const WideString& base,
                                       const WideString& folder) {
  return side.FolderTime(base::NormalizeJoined(base, folder));
}

}  // namespace

// What the run copied into a folder, deleted or renamed in it changed the folder's time after
// the scan read it; its record takes the time the run left it with, so that the next run
// finds the record current. Folder times decide nothing about the files in them.
void tSyncProfileRun::RecordTimesOfChangedFolders() {
  if (!Database || KeepDatabaseUnchanged || DatabaseKeyByPart) return;
  std::map<WideString, const TFileListEntry*> folders;  // the first entry names the bases
  for (const auto& entry : FileList) {
    for (const WideString& folder : FoldersChangedBy(*entry)) {
      // Every folder is brought to one form with a leading backslash, Docs\Old becoming \Docs\Old,
      // so that it is recorded once however many entries lie in it. The base folder, left with the
      // backslash alone, is not recorded.
      WideString key = base::NormalizePath(folder, u'\\');
      if (!key.starts_with(u'\\')) key.insert(0, 1, u'\\');
      if (key.size() > 1) folders.try_emplace(key, entry.get());
    }
  }
  for (const auto& [folder, entry] : folders) {
    // A flat right side has no folder that corresponds to the left one, so its time is passed as
    // absent.
    const std::optional<FILETIME> right =
        FlatRightSide ? std::nullopt : SideFolderTime(Side(true), entry->GetRightBase(), folder);
    Database->RecordFolderTimes(folder, SideFolderTime(Side(false), entry->GetLeftBase(), folder),
                                right);
  }
}

void tSyncProfileRun::SendChecksumRequest() {
  if (DetailedLog)
    LogLine(pw::WideToAnsi(pw::FormatDateTime(u"hh:nn:ss", RunClockNow())) +
            ": Sending checksum request");
  std::vector<WideString> paths;
  for (const auto& entry : FileList) {
    if (!WantsRemoteChecksums(*entry)) continue;
    const WideString relative =
        ChecksumRequestLine(entry->GetFolder(), entry->GetName(false), FlatRightSide);
    // A name the code page cannot spell would be answered for another file, or never.
    if (pw::AnsiToWide(pw::WideToAnsi(relative)) == relative) paths.push_back(relative);
  }
  // The copy phase has not prepared a copier yet, so the host is made here; PrepareCopier later
  // takes it over with the names stored in it.
  if (!CopierHost) CopierHost = std::make_unique<TRunCopier>(*this);
  // Cleared before the early return, so that names requested for an earlier part do not linger
  // when this one requests nothing.
  CopierHost->ChecksumsRequested.clear();
  if (paths.empty()) return;
  ChecksumRequestPath = ChecksumRequestPathOf(RightPathExpanded);
  if (!base::PlaceExchangeFile(ChecksumRequestPath, ChecksumRequestText(paths), true, true)) {
    LogLine("\r\n" + std::string(kRequestFailed) + "\r\nERROR " +
            std::to_string(pw::GetLastError()) + " " + pw::SystemErrorText(pw::GetLastError()));
    return;
  }
  // Filled only once the request file is in place. If writing it failed the set stays empty, and
  // the run goes on with no checksums noted as requested.
  CopierHost->ChecksumsRequested.insert(paths.begin(), paths.end());
}

}  // namespace engine
