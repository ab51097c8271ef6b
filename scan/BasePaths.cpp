// The run's base paths from the path settings, the volumes behind them, and the report of
// a base folder that cannot be reached.
#include <array>

#include "base/ByteEscapes.h"
#include "base/LocalisableTexts.h"
#include "base/MainThread.h"
#include "base/Paths.h"
#include "base/RemoteUrls.h"
#include "base/SettingsStore.h"
#include "base/ShellServices.h"
#include "base/SystemUtils.h"
#include "platform/win/Text.h"
#include "platform/win/Volumes.h"
#include "profile/ProfileStorage.h"
#include "scan/SyncProfilePrep.h"
#include "ui/UserIO.h"

namespace scan {

namespace pw = platform::win;

namespace {

constexpr std::string_view kVolumeNote = " (identified via volume name)";
// Volumes below this size are treated as removable media.
constexpr Int64 kSmallVolumeBytes = 2'097'152'000;

// "C:" keeps its separator; longer paths lose their trailing ones.
WideString TrimBasePathSetting(WideString path) {
  while (path.size() >= 4 && (path.back() == u'\\' || path.back() == u'/')) path.pop_back();
  // The loop stops at three characters, so "C:\" keeps its separator, and a bare "C:" gains one
  // here.
  if (path.size() == 2 && path[1] == u':') path += u'\\';
  return path;
}

// A volume label written in place of a drive letter ("Backup:\Data").
bool HasVolumeLabel(const WideString& path) {
  const size_t colon = path.find(u':');
  return colon != WideString::npos && colon >= 2;
}

AnsiString RightVolumeLabel(const WideString& rightPath) {
  static const std::array<AnsiString, 2> alternatives{"D:\\", "E:\\"};
  return base::GetVolumeNameA(pw::WideToAnsi(rightPath), alternatives);
}

// The defaults are the answer for an empty or remote base: no known space, the remote drive type
// and no Careful flag. CheckDriveCharacteristics recognises such a side by its drive type.
struct DriveFacts {
  Int64 FreeBytes = 0;
  Int64 TotalBytes = 0;
  bool FreeKnown = false;
  int DriveType = pw::DRIVE_REMOTE;
  bool Careful = false;
};

DriveFacts ExamineDrive(const WideString& basePath, bool freeSpaceCheck) {
  DriveFacts facts;
  if (pw::WideToAnsi(basePath).empty() || base::IsRemoteUrl(basePath)) return facts;
  if (freeSpaceCheck) {
    pw::UInt64 free = 0, total = 0, totalFree = 0;
    // The first value is the space available to the calling user, which can be less than the
    // volume's free space when quotas apply.
    facts.FreeKnown = pw::GetDiskFreeSpaceExW(basePath, &free, &total, &totalFree);
    if (facts.FreeKnown) {
      facts.FreeBytes = Int64(free);
      facts.TotalBytes = Int64(total);
    }
  }
  // On this system a folder may lie on another mount than its drive's root, so the
  // base folder itself is examined.
  facts.DriveType = int(pw::GetDriveTypeW(basePath));
  // Without the free space check the total stays 0, and the size then says nothing about the
  // volume.
  const bool small = facts.TotalBytes > 0 && facts.TotalBytes < kSmallVolumeBytes;
  // Removable, optical and unknown drives are careful at once. Network drives are left out here
  // because CheckDriveCharacteristics deals with them by type.
  facts.Careful =
      small || (facts.DriveType != pw::DRIVE_FIXED && facts.DriveType != pw::DRIVE_REMOTE);
  return facts;
}

// Exact, case-sensitive names; any other answer, an empty one included, counts as not fast.
bool FastInterface(const AnsiString& type) {
  return type == "IDE" || type == "SCSI";
}

}  // namespace

// Turns the path settings into the expanded paths of the run. With checks it also connects network
// volumes, replaces volume labels and may show a warning; without them it only computes, and a
// required right volume stays in the path as a label.
void tSyncProfilePrep::ResolveBasePaths(bool WithChecks) {
  LeftPath = TrimBasePathSetting(LeftPath);
  RightPath = TrimBasePathSetting(RightPath);
  // An override takes the place of the setting, but the setting is still passed along so that
  // credentials in its URL can be added to the override.
  const auto resolve = [this](const WideString& setting, const WideString& override,
                              WideString& result) {
    if (override.empty()) {
      ExpandPathMacros(setting, result, RunStartTime);
      return;
    }
    WideString expanded;
    ExpandPathMacros(override, expanded, RunStartTime);
    result = base::AddCredentialsFromUrl(expanded, setting);
  };
  // The right path is expanded afresh, so a dated folder added by BuildFileList is no longer part
  // of it and has to be added again.
  RightNewFolderAdded = false;
  resolve(LeftPath, LeftPathOverride, LeftPathExpanded);
  resolve(RightPath, RightPathOverride, RightPathExpanded);
  LeftIsRemote = base::IsRemoteUrl(LeftPathExpanded);
  RightIsRemote = base::IsRemoteUrl(RightPathExpanded);

  const bool interactive = !Unattended && Host.InteractiveMode();
  if (WithChecks) {
    ConnectNetworkVolumes();
    // The remote test comes first because a URL's colon would otherwise pass for the end of a
    // volume label.
    if (!LeftIsRemote && HasVolumeLabel(LeftPathExpanded)) {
      base::ResolveVolumeLabelPath(LeftPathExpanded, interactive, true);
      LeftVolumeNote = AnsiString(kVolumeNote);
    }
    if (!RightIsRemote && HasVolumeLabel(RightPathExpanded)) {
      base::ResolveVolumeLabelPath(RightPathExpanded, interactive, true);
      RightVolumeNote = AnsiString(kVolumeNote);
    }
  }
  // The rest enforces the required volume name, which makes sense only for a local right path with
  // a drive letter. A label resolved above has become such a path by now if a drive was found for
  // it.
  if (RightIsRemote || RightVolumeName.empty()) return;
  const bool hasDrive = RightPathExpanded.size() >= 2 && RightPathExpanded[1] == u':';
  if (!hasDrive) return;
  // Nothing needs adjusting when the drive already carries the required label. Without checks the
  // label is not read, and the path is rewritten in any case.
  if (WithChecks && pw::AnsiToWide(RightVolumeLabel(RightPathExpanded)) == RightVolumeName) return;

  const WideString oldPath = RightPathExpanded;
  // The drive letter gives way to the name: "E:\Data" with the name "Backup" becomes
  // "Backup:\Data", which the call below resolves to a drive.
  RightPathExpanded = RightVolumeName + oldPath.substr(1);
  if (!WithChecks) return;
  base::ResolveVolumeLabelPath(RightPathExpanded, interactive, true);
  const AnsiString label = RightVolumeLabel(RightPathExpanded);
  RightVolumeNote = AnsiString(kVolumeNote);
  // The path stays adjusted in an unattended run; only the message is left out.
  if (Unattended) return;
  ui::ESCWarningW(
      u"Because the setting \"Right-hand side must be:\" is checked on the Job tab sheet,the "
      u"right-hand base path was adjusted from\r\n\r\n" +
      oldPath + u"\r\nto\r\n" + RightPathExpanded + u"\r\n\r\nThe volume name is " +
      pw::AnsiToWide(label) +
      u".\r\n\r\nHint: if this is intended, you can avoid the message by incorporating the "
      u"volume name in the right-hand base path like this: \r\n\r\n" +
      RightVolumeName + u":" + oldPath.substr(2));
}

// Decides whether the run copies carefully and stores the drive facts of both sides.
// StoredCarefulDrive is only ever set here, not cleared, so a profile once found careful stays so,
// while CarefulDrive is worked out again on each call.
void tSyncProfilePrep::CheckDriveCharacteristics() {
  CarefulDrive = base::ReadSetting("UseWindowsAPI", "Main", false) == "1" || StoredCarefulDrive;
  const DriveFacts left = ExamineDrive(LeftPathExpanded, FreeSpaceCheck);
  const DriveFacts right = ExamineDrive(RightPathExpanded, FreeSpaceCheck);
  LeftFreeBytes = left.FreeBytes;
  LeftTotalBytes = left.TotalBytes;
  LeftFreeKnown = left.FreeKnown;
  LeftDriveType = left.DriveType;
  RightFreeBytes = right.FreeBytes;
  RightTotalBytes = right.TotalBytes;
  RightFreeKnown = right.FreeKnown;
  RightDriveType = right.DriveType;
  RightIsRemovable = right.DriveType == int(pw::DRIVE_REMOVABLE);
  if (!DriveCheckExempt && (left.Careful || right.Careful)) StoredCarefulDrive = true;

  LeftDiskInterface.clear();
  RightDiskInterface.clear();
  if (StoredCarefulDrive) CarefulDrive = true;
  // The pair of drive letters, such as "CD" for "C:\" and "D:\", serves as the key for skipping a
  // repeated interface query on the same drives.
  const AnsiString drives =
      pw::WideToAnsi(LeftPathExpanded.substr(0, 1) + RightPathExpanded.substr(0, 1));
  if (!CarefulDrive && !DriveCheckExempt && drives != ExaminedDrives) {
    const bool driveLetters = LeftPathExpanded.size() >= 2 && LeftPathExpanded[1] == u':' &&
                              RightPathExpanded.size() >= 2 && RightPathExpanded[1] == u':';
    // A network drive, a URL or a path without a letter has no disk interface to ask for, so it is
    // careful without a query.
    if (LeftDriveType == int(pw::DRIVE_REMOTE) || RightDriveType == int(pw::DRIVE_REMOTE) ||
        !driveLetters) {
      StoredCarefulDrive = true;
    } else {
      try {
        Host.ShowStatus("Checking drive characteristics");
        LeftDiskInterface =
            base::GetDriveInterfaceType(pw::WideToAnsi(LeftPathExpanded.substr(0, 2)));
        RightDiskInterface =
            base::GetDriveInterfaceType(pw::WideToAnsi(RightPathExpanded.substr(0, 2)));
        if (!FastInterface(LeftDiskInterface) || !FastInterface(RightDiskInterface)) {
          StoredCarefulDrive = true;
        }
        // Remembered only after both queries have returned, so a failed query does not mark the
        // pair as examined.
        ExaminedDrives = drives;
      } catch (const std::exception&) {
        // A drive whose interface can't be read is treated like a slow one.
        StoredCarefulDrive = true;
      }
    }
  }
  // Repeated because the interface check may have set the stored flag after the first assignment.
  if (StoredCarefulDrive) CarefulDrive = true;
}

namespace {

// The texts of one kind of failure: Warning heads the dialog, Status becomes the stored result and
// stop reason, and LogStart opens the log line.
struct AccessReport {
  const char* Warning;   // "Cannot access left path"
  const char* Status;    // "can't access left path"
  const char* LogStart;  // "Cannot access left path: "
};

constexpr AccessReport kLeftAccess{"Cannot access left path", "can't access left path",
                                   "Cannot access left path: "};
constexpr AccessReport kRightAccess{"Cannot access right path", "can't access right path",
                                    "Cannot access right path: "};
// Used when DatabaseKnowsFilesIn or pending changes show that the folder was in use, so the log
// can say why it was not created.
constexpr AccessReport kLeftNotFound{
    "Left base folder not found", "left base folder not found",
    "Left base folder not found; it held files before, so it is not made again (is its disk "
    "mounted?): "};
constexpr AccessReport kRightNotFound{
    "Right base folder not found", "right base folder not found",
    "Right base folder not found; it held files before, so it is not made again (is its disk "
    "mounted?): "};

}  // namespace

// One body for both sides; the texts differ only in the side's name.
static void ReportBaseAccess(tSyncProfilePrep& profile, const AccessReport& texts, bool show,
                             bool retryAllowed, const WideString& path,
                             base::tKZFolderTraverse* traverser) {
  if (!profile.Unattended) profile.Host.BeforeQuestion();
  const AnsiString errorText = traverser ? traverser->ErrorText : AnsiString();
  const AnsiString display = base::DisplayPathOfA(path);
  // The dialog needs an attended run on the main thread. Without show it still appears when no
  // retry can follow, because the user would otherwise hear nothing of the failure.
  if (((show && !profile.Unattended) || !retryAllowed || !profile.RetryOnFailure) &&
      !profile.IsUnattended() && base::IsMainThread()) {
    ui::ESCWarning(AnsiString(texts.Warning) + ":\r\n" + display + "\r\n" + errorText, false);
    profile.BaseFolderMissing = true;
  }
  // A cancelled run shows the cancel text as its result, while StopReason below keeps the access
  // text.
  const WideString status =
      profile.Cancelled != 0 ? base::txtOperationCanceled() : pw::AnsiToWide(texts.Status);
  profile.LastResult = status;
  profile.RunStopped = true;
  profile.LogLine(AnsiString(texts.LogStart) + display + "\r\n" + errorText);
  profile.RefreshSettingsFile();
  // The result is kept under the encoded profile name, so names with characters special to the
  // settings file still give a valid key.
  base::WriteSetting("rep_" + base::EncodeIniValueName(profile.ProfileName), pw::WideToUtf8(status),
                     "Reports");
  profile::FlushSettingsIni(false, false);
  profile.RunFailed = true;
  // Tells FinishBuild that LastResult is already set and must not be replaced by its general text.
  profile.AccessErrorShown = true;
  profile.StopReason = texts.Status;
}

void tSyncProfilePrep::CannotAccessLeftPath(bool Show, bool RetryAllowed, const WideString& path) {
  ReportBaseAccess(*this, kLeftAccess, Show, RetryAllowed, path, LeftTraverser.get());
}

void tSyncProfilePrep::CannotAccessRightPath(bool Show, bool RetryAllowed, const WideString& path) {
  ReportBaseAccess(*this, kRightAccess, Show, RetryAllowed, path, RightTraverser.get());
}

// Answers no when the database is closed, empty or bound to another folder. CheckBasePath may then
// offer to create the folder, unless changes are pending.
bool tSyncProfilePrep::DatabaseKnowsFilesIn(const WideString& basePath, bool left) {
  if (!Database || !Database->DatabaseIsOpen || Database->IsEmpty()) return false;
  // Only a database bound to this very folder knows files in it.
  const WideString& root = left ? DatabaseLeftBasePath : DatabaseRightBasePath;
  // Both paths get the same normal form, so "C:\data\" and "C:\data" compare equal.
  const auto plain = [](const WideString& path) {
    return base::NormalizePath(base::StripTrailingBackslash(path));
  };
  return !root.empty() && plain(root) == plain(basePath);
}

// Passing no retry makes the dialog appear in an attended run on the main thread even when the
// profile retries failures.
void tSyncProfilePrep::BaseFolderNotFound(bool left, const WideString& path) {
  ReportBaseAccess(*this, left ? kLeftNotFound : kRightNotFound, true, false, path,
                   left ? LeftTraverser.get() : RightTraverser.get());
}

}  // namespace scan
