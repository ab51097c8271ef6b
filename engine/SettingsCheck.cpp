// The settings check before a run part: combinations that cannot work refuse the run,
// options that cannot be used together are switched off for it; then the base volumes
// are reported and the file lists built and turned into the final actions.
#include <array>
#include <string>

#include "base/BasicUtils.h"
#include "base/FileEncryption.h"
#include "base/KZCheckpoints.h"
#include "base/KZExceptionReport.h"
#include "base/Paths.h"
#include "base/SystemUtils.h"
#include "base/ThreadRunLog.h"
#include "engine/SyncProfileRun.h"
#include "platform/win/DateTime.h"
#include "platform/win/FormatSettings.h"
#include "platform/win/Locale.h"
#include "platform/win/Text.h"
#include "ui/Decision.h"
#include "ui/SyncMainFormBase.h"
#include "ui/UserIO.h"

namespace engine {

namespace pw = platform::win;

namespace {

constexpr int kLeastRealTimeMinutes = 5;
constexpr DWORD kVolumeKeepsAcls = 8;

}  // namespace

// The profile's own paths keep their macros; the results go to separate fields. The settings check
// and the volume report read those, so this has to run before them.
void tSyncProfileRun::ResolveRunBasePaths() {
  ExpandPathMacros(LeftPath, LeftPathExpanded);
  ExpandPathMacros(RightPath, RightPathExpanded);
}

// The checks that refuse the run; each failure's text becomes the stop reason.
bool tSyncProfileRun::CheckSettings() {
  bool ok = true;
  // Does not leave the method: the checks after a failure still run and warn, and the stop reason
  // ends up with the text of the last failure.
  const auto fail = [&](const AnsiString& text) {
    ok = false;
    StopReason = text;
    Warn(text);
  };
  SetCheckpoint("R.PSAFL");
  // One side with an unsuitable path is enough to refuse the run.
  if (SyncFileShares() && (!base::IsLocalOrUncPathA(pw::WideToAnsi(LeftPathExpanded)) ||
                           !base::IsLocalOrUncPathA(pw::WideToAnsi(RightPathExpanded))))
    fail(
        "File Shares cannot be processed for mapped drive letters.\r\nPlease use a UNC path "
        "instead, for example \\\\Server\\Share");
  // Blanks alone count as no intermediate path. A run copying in both directions has both flags
  // set and is refused like one from right to left.
  if (!base::TrimBlanksWide(IntermediateRightPath).empty() &&
      !(CopyLeftToRight && !CopyRightToLeft))
    fail(
        "When using an intermediate right path, you can only use the copying direction Left "
        "to Right.");
  // Upper-casing both paths makes the comparison ignore case, so C:\Data and c:\data count as the
  // same folder.
  if (pw::CharUpperW(LeftPathExpanded) == pw::CharUpperW(RightPathExpanded))
    fail("Left and right base paths in the profile must be different.");
  // Raises a short interval instead of refusing it: 2 minutes 30 seconds become 5 minutes 0
  // seconds. An interval of 1 hour 2 minutes is left alone, which is why days and hours must be
  // zero.
  if (MonitorAvailability && TimerOn && IntervalDays == 0 && IntervalHours == 0 &&
      IntervalMinutes < kLeastRealTimeMinutes) {
    IntervalMinutes = kLeastRealTimeMinutes;
    IntervalSeconds = 0;
  }
  if (MonitorFolders && !MonitorAvailability) TimerOn = false;
  // Covers the failures found so far; those found further down refuse the run through the return
  // value.
  if (!ok) SettingsRejected = true;

  // ZIP passwords (classic and AES) exist only inside ZIP files, so every file is zipped
  // when no package takes it: otherwise it would be stored unencrypted.
  if (IsZipEncryption() && !ZipCompression && !UseZipPackages) ZipCompression = true;
  // Both ends of the range are allowed, so a restore date equal to either of them passes. The
  // conflict exists only while both filters are on.
  if (FileDateLimitOn && UseFileAgeFilter &&
      (FileDateLimit < FileDateFrom || FileDateLimit > FileDateTo))
    fail(
        "Error: no files can match your Timestamp/File Age and Target Date For Restore "
        "Filters.");
  // Has to come before the lines below, which read options it may clear: the removal settings copy
  // KeepBackupVersions, and the package checks depend on UseZipPackages.
  SwitchOffClashingOptions();
  RemovalSettings.KeepMultipleVersions = KeepBackupVersions;
  // Done before the Quellin check, which demands a folder for each side: with this step one common
  // folder satisfies it for both, provided the switches of both sides are on.
  if (base::TrimBlanksWide(MoveDeletedFilesIntoR).empty())
    MoveDeletedFilesIntoR = MoveDeletedFilesInto;
  if (UseQuellin && QuellinMode == 1 &&
      !(MoveDeletedFiles && !base::TrimBlanksWide(MoveDeletedFilesInto).empty() &&
        LeftMoveDeletedFiles && !base::TrimBlanksWide(MoveDeletedFilesIntoR).empty() &&
        RightMoveDeletedFiles))
    fail(
        "The Quellin setting to delete files requires that you specify folders where \r\nthe "
        "deleted files are to be moved into, one folder for each side of the sync.");
  if (FlatRightSide && CopyRightToLeft)
    fail("The setting \"Flat Right Side\" cannot be combined with the direction Right to Left.");
  // Unattended runs are not asked and keep their direction here; for packages TakePackageSettings
  // sets it later. Agreeing changes the direction, and declining goes on with it unless the host
  // window insists on the strict one.
  if (!Unattended && !(CopyLeftToRight && !CopyRightToLeft) &&
      (CreateNewFolderEachTime || (UseZipPackages && !PackageTransferMode))) {
    const char* question =
        CreateNewFolderEachTime
            ? "The option \"create a new folder each time\" should only be used with "
              "the\r\ncopying "
              "direction left to right.\r\n\r\nWould you like the copying direction to be "
              "adjusted accordingly?"
            : "ZIP Packages should only be used with the copying direction left to right.\r\n\r\n"
              "Would you like the copying direction to be adjusted accordingly?";
    if (ui::UserDecision(question, /*defaultAnswer=*/true, /*allowCancel=*/false, /*unused=*/false,
                         0)) {
      CopyLeftToRight = true;
      CopyRightToLeft = false;
    } else if (HostWindow.StrictDirection) {
      // Set directly and not through fail, as the user has just answered a question about this and
      // needs no second message.
      ok = false;
      StopReason = "Conflicting Settings / Copying Direction";
    }
  }
  // Comes last, so that packages are taken up only for settings that passed everything else and
  // after the direction was settled.
  if (ok && UseZipPackages) ok = TakePackageSettings();
  return ok;
}

// The files inside packages are not on the right side to be listed: the run records each
// packed file in the database as present there, and the right side is listed from it. No
// file is then taken for deleted on the right, or brought back from it.
bool tSyncProfileRun::TakePackageSettings() {
  // Unlike fail in CheckSettings, this ends the method at the first obstacle: it returns false so
  // that the caller can return its result directly.
  const auto refuse = [&](const AnsiString& text) {
    StopReason = text;
    Warn(text);
    return false;
  };
  if (MoveFilesMode != 0)
    return refuse(
        "ZIP Packages cannot be combined with moving files: a moved file would leave its "
        "source before its package is written. Please copy the files instead.");
  if (base::IsFileEncryptionMethod(EncryptionMode))
    return refuse(
        "ZIP Packages cannot be combined with file encryption; please choose ZIP encryption "
        "for the packages instead.");
  // Copied back, the packed files would be missing on the right: taken for deleted there.
  if (CopyRightToLeft) {
    // Reached by unattended runs and by users who declined the change of direction. Both flags are
    // set because the run may have been from right to left only.
    CopyLeftToRight = true;
    CopyRightToLeft = false;
    LogLine("ZIP Packages are copied from left to right only.");
  }
  CacheDestinationListing = true;
  FullListingInterval = 0;
  return true;
}

// A side's folder is usable when the general switch and the side's own switch are both on; the
// folder names are copied in either case.
void tSyncProfileRun::TakeDeletedFilesFolders() {
  RemovalSettings.MoveDeletedFilesIntoFolder = MoveDeletedFiles;
  RemovalSettings.DeletedFilesFolder[kLeftSide] = LeftDeletedFilesFolder;
  RemovalSettings.DeletedFilesFolder[kRightSide] = RightDeletedFilesFolder;
  RemovalSettings.DeletedFilesFolderUsable[kLeftSide] = MoveDeletedFiles && LeftMoveDeletedFiles;
  RemovalSettings.DeletedFilesFolderUsable[kRightSide] = MoveDeletedFiles && RightMoveDeletedFiles;
  // Dropped after the settings have changed, so that no helper created before them stays in use.
  RemovalHelper.reset();
}

// The order of the blocks is part of the logic, because an option cleared early no longer clashes
// with those tested later. The options are changed in the run's own fields, so everything after
// this call sees the reduced set.
void tSyncProfileRun::SwitchOffClashingOptions() {
  const bool leftRemote = base::IsRemoteUrl(LeftPathExpanded);
  const bool rightRemote = base::IsRemoteUrl(RightPathExpanded);
  const bool encrypted = EncryptionMode > 0;
  // Takes the option by reference, so the setting itself is cleared and not a copy.
  const auto off = [&](bool& option, const AnsiString& text) {
    option = false;
    Warn(text);
  };
  // Stands first because several blocks below test UseZipPackages. With FTP on the left the
  // packages go off here, and the backup versions and filename mangling can then stay on.
  if (UseZipPackages && leftRemote)
    off(UseZipPackages, "FTP as left path and the ZIP Packages option cannot be used together");
  if (AlternateDataStreams && leftRemote)
    off(AlternateDataStreams,
        "The left side cannot be FTP with the Alternate Data Streams / Resource Fork setting");
  if (KeepBackupVersions && UseZipPackages)
    off(KeepBackupVersions,
        "ZIP Packages can't be combined with the option \"Keep Multiple Backup Versions\".\r\n\r\n"
        "Zip Packages are automatically versioned.");
  if (FilenameMangling && UseZipPackages)
    off(FilenameMangling,
        "ZIP Packages can't be combined with the option \"Filename Mangling\".\r\n\r\nThe "
        "timestamps will automatically be retained in ZIP Packages.");
  // One chain, so the user reads a single reason even if several apply. With FTP and compression
  // both in use, the FTP text is shown.
  if (BinaryComparison) {
    if (leftRemote || rightRemote)
      off(BinaryComparison, "Binary comparison is not yet supported with FTP servers.");
    else if (ZipCompression)
      off(BinaryComparison, "Binary comparison is not yet supported with zipped files.");
    else if (encrypted)
      off(BinaryComparison, "Binary comparison is not yet supported with encrypted files.");
  }
  if (leftRemote && rightRemote) {
    if (FilenameMangling)
      off(FilenameMangling,
          "Timestamps can't be incorporated into file names when using FTP on both sides.");
    if (ZipCompression)
      off(ZipCompression, "Compression is not available when using FTP on both sides.");
    if (EncryptionMode != 0) {
      // Handled without the helper, which takes switches, while the encryption mode is a number
      // and 0 means none.
      EncryptionMode = 0;
      Warn("Encryption is not available when using FTP on both sides.");
    }
  }
  if (CreateNewFolderEachTime && UseZipPackages) {
    // Said also in unattended runs: the option the user chose is ignored.
    ui::ESCWarning(
        "The option \"create a new folder each time\" cannot be used in "
        "conjunction\r\nwith ZIP Packages.\r\n\r\nThe option \"create a new folder "
        "each time\" is being ignored",
        false);
    CreateNewFolderEachTime = false;
  }
  // Clears both options without a warning. Compression, packages or encryption are each enough.
  if (PartialFileUpdating && (ZipCompression || UseZipPackages || EncryptionMode > 0)) {
    PartialFileUpdating = false;
    AppendSmallerDestFiles = false;
  }
  // If partial updating survived, it takes precedence over appending. Appending therefore stays on
  // only where partial updating was off from the start.
  if (PartialFileUpdating) AppendSmallerDestFiles = false;
}

// Collects the volume name and the support for security settings of one side. A remote address has
// no volume to ask, so the fields of that side keep the values they had.
void tSyncProfileRun::ReportVolume(bool left) {
  const WideString& path = left ? LeftPathExpanded : RightPathExpanded;
  if (base::IsRemoteUrl(path)) return;
  const char* side = left ? "Left" : "Right";
  try {
    const std::array<AnsiString, 3> alternatives = {
        pw::WideToAnsi(left ? RightPathExpanded : LeftPathExpanded), "D:\\", "E:\\"};
    const AnsiString name = base::GetVolumeNameA(pw::WideToAnsi(path), alternatives);
    // Must follow the name query directly: the flags belong to the volume queried last, and
    // another query in between would replace them.
    const bool security = (base::LastVolumeFileSystemFlags() & kVolumeKeepsAcls) != 0;
    (left ? LeftSupportsSecurity : RightSupportsSecurity) = security;
    if (left) {
      LeftVolumeName = name;
    } else {
      // Kept apart from RightVolumeName, the name the profile demands, so that Prepare can compare
      // the two.
      RightVolumeNameFound = name;
    }
    if (base::RunLogOpen()) {
      // The left side gets one blank more because its word is one letter shorter; the names then
      // line up in the log.
      base::RunLogLine(std::string(side) + " Side Volume Name:" +
                       (left ? "                " : "               ") + name);
      if (CopySecurity())
        base::RunLogLine(std::string(side) + " Side Supports Security Settings:" +
                         (left ? "  " : " ") + (security ? "Yes" : "No"));
    }
  } catch (const std::exception& error) {  // only logged: the detection is advisory
    base::RunLogLine(std::string("Error detecting volume label and security support for ") +
                     (left ? "left" : "right") + " side: " + error.what() + " " +
                     base::LastErrorText(false, 0));
  }
}

// The passes share the file list, so each one works on the actions left by those before it, and
// moving a pass can change the result.
void tSyncProfileRun::RunPostPasses() {
  const auto pass = [&](bool wanted, TPostPass which) {
    // A cancelled run skips the remaining passes one by one. Testing the wish first avoids asking
    // about cancellation for passes that are off.
    if (wanted && !CheckCancel(false)) RunPostPass(which);
  };
  pass(ExactMirror, TPostPass::ExactMirrorDeletions);
  SetCheckpoint("R.PSAFL 7");
  pass(DetectRenames, TPostPass::DetectRenamedFiles);
  pass(IgnoreOneSidedFiles, TPostPass::DropSingleSided);
  pass(IgnoreTwoSidedFiles, TPostPass::DropDoubleSided);
  SetCheckpoint("R.PSAFL 8");
  pass((MaskDropsToRight || MaskDropsToLeft) && !DirectionMasks.empty(),
       TPostPass::MaskDirectionRules);
  pass(HostWindow.LockingFilesCheck, TPostPass::LockingFiles);
  SetCheckpoint("R.PSAFL 9");
  pass(FlatRightSide, TPostPass::FlatRightSide);
  // Comes after all other passes, so it also covers actions they have set or changed.
  pass(!SourceWins(), TPostPass::DropActionsAgainstDirection);
  SetCheckpoint("R.PSAFL A");
}

// Runs in three stages: check the volumes, build the lists, then turn them into final actions. The
// flag passed in is true at the start and is cleared by a wrong volume, a failed build or a
// cancellation.
void tSyncProfileRun::Prepare(bool preparation, bool& ok) {
  RunOutcome = 0;
  SetBusy(true);
  SetActivity("Preparing");
  ReportVolume(true);
  ReportVolume(false);
  base::RunLogLine("");
  // An empty demanded name accepts any volume. The name found comes from the second ReportVolume
  // call above, so that call cannot move below this test. A mismatch does not return here; the
  // cleared flag keeps the lists from being built.
  if (!RightVolumeName.empty() && pw::WideToAnsi(RightVolumeName) != RightVolumeNameFound) {
    Host.BeforeQuestion();
    Warn("The right-hand side volume should be named " + pw::WideToAnsi(RightVolumeName));
    RunStopped = true;
    StopReason = "Incorrect right-hand side volume name";
    LastResult = pw::Utf8ToWide(StopReason);
    WriteReportLine();
    ok = false;
  }
  // This text doubles as a marker: if it is still there after a failed build, no more exact reason
  // was given. It also replaces the volume message, which by then is kept in LastResult.
  StopReason = ok ? "Building started: TRUE" : "Building started: FALSE";
  SetCheckpoint("R.PSAFLBS");
  // A selection without any items would have nothing to select by, so it is switched off before
  // the lists are built.
  if (base::TrimBlanksWide(BaseFolderItems).empty()) UseSubfolderSelection = false;
  // Stays false if building was never tried, so a refused volume and a failed build end in the
  // same branch below.
  bool built = false;
  if (ok) {
    TBuildListRequest request;
    request.Recursive = IncludeSubfolders;
    request.Unattended = Unattended;
    request.RetryAllowed = preparation;
    built = BuildLists(request);
  }
  if (built) TakeDeletedFilesFolders();
  if (built) {
    SetCheckpoint("R.PSAFL 2");
    // Stop reasons are written ahead of the step they describe. If that step throws, the caller
    // appends the error, giving for example "Stopped Finding Moved Files - Error ...".
    StopReason = "Stopped Selecting Files";
    SetCheckpoint("R.PSAFL 3");
    // Without preparation the method ends with the built lists: no search for moves, no passes and
    // no preview.
    if (preparation && !CheckCancel(false) && !RunFailed) {
      if (DetectMoves && MoveDetectionMode != 3 && !FlatRightSide) {
        SetCheckpoint("R.PSAFL 4");
        Host.ShowProgress(3, ProgressStepCount, u"Looking For Moved Files", -1);
        StopReason = "Stopped Finding Moved Files";
        SetCheckpoint("R.PSAFL 5");
        // Comes before the passes, so they already work with the moves found here.
        FindMovedFilesAndFolders();
      }
      SetCheckpoint("R.PSAFL 6");
      ui::ProcessMessagesIfMainThread();
      StopReason = "Completed Finding Moved Files";
      RunPostPasses();
      SetCheckpoint("R.PSAFL B");
      // Cancellation is asked again before each of these steps, so a cancel during one of them
      // skips the rest and is turned into the result further down.
      if (!CheckCancel(false)) PrepSyncPreview(true, false);
      SetCheckpoint("R.PSAFL C");
      if (!CheckCancel(false)) BuildFolderTree();
      SetCheckpoint("R.PSAFL D");
      if (!CheckCancel(false)) ShowPreviewTree(true, false);
      SetCheckpoint("R.PSAFL E");
      StopReason = "Preview Prepared";
    }
    if (CheckCancel(false)) {
      StopReason = "Aborting on user request (CP001)";
      ok = false;
    }
  } else {
    // A result that is already specific is kept: after a wrong volume the run is stopped and
    // LastResult holds the volume message. An empty result or "Running" says nothing about the
    // failure and is replaced.
    if (LastResult.empty() || !RunStopped || LastResult == u"Running") {
      // A reason other than the marker comes from the build and becomes the result. With the
      // marker still in place, a general text is used, which advises a manual run if nobody was
      // there.
      if (!StopReason.empty() && StopReason.find("Building started") == AnsiString::npos)
        LastResult = pw::Utf8ToWide(StopReason);
      else
        LastResult = Unattended ? u"Failed, try a manual run." : u"FAILED";
      RunStopped = true;
    }
    WriteReportLine();
    ok = false;
  }
}

// Refused settings end here without touching volumes or lists. Otherwise the lines after the try
// block run even when Prepare threw, so the run does not stay marked as busy.
bool tSyncProfileRun::CheckSettingsAndPrepare(bool preparation) {
  bool ok = CheckSettings();
  if (!ok) {
    RefuseSettings();
    return false;
  }
  try {
    Prepare(preparation, ok);
  } catch (const std::exception& error) {  // any failure of the run becomes its result
    const AnsiString text = "Error " + AnsiString(error.what()) + " " + CheckpointsText();
    // An earlier reason is kept in front of the error, because it tells which step was under way.
    StopReason = StopReason.empty() ? text : StopReason + " - " + text;
    ExceptionReport = base::ExceptionReportText(error, CheckpointsText());
    ok = false;
  }
  SetBusy(false);
  // One step beyond the last is reported, also when the preparation failed; the outcome is in the
  // return value.
  Host.ShowProgress(ProgressStepCount + 1, ProgressStepCount, u"Preparations complete", -1);
  return ok;
}

// Turns the refusal into a finished run: the result is set first, then shown, and the report line
// is written last so that it can contain it.
void tSyncProfileRun::RefuseSettings() {
  RunOutcome = 2;
  SetBusy(false);
  // The text of the failed check is the best explanation. Without one, the time window decides
  // between the two general texts.
  if (!StopReason.empty())
    LastResult = pw::Utf8ToWide(StopReason);
  else
    LastResult = IsOutsideTimeWindow(false) ? u"Time Window Ended" : u"Not started";
  Host.ShowProgress(-1, ProgressStepCount, RunEndLine(false), -1);
  RunStopped = true;
  WriteReportLine();
}

}  // namespace engine
