// The run's side of ZIP packages: the packages of its copy phase, and the delivery of a
// package that the previous run could not deliver.
#include <string>
#include <utility>

#include "base/BasicUtils.h"
#include "base/SystemUtils.h"
#include "base/ThreadRunLog.h"
#include "base/WideFiles.h"
#include "engine/SyncProfileRun.h"
#include "platform/win/ProcessInfo.h"
#include "platform/win/Text.h"

namespace engine {

namespace pw = platform::win;

namespace {

// Both written and searched for: PreviousTransferNote puts it in front, CompletePreviousTransfer
// looks for it in LastResult. A changed text would leave notes written with the old one
// unrecognized.
constexpr std::u16string_view kRetryNote = u"Error copying, will retry next time: ";

}  // namespace

// The "->" is part of the format: the reader takes everything between the note and the first arrow
// as the package.
WideString PreviousTransferNote(const WideString& package, const WideString& destination) {
  return WideString(kRetryNote) + package + u"->" + destination;
}

// The packages borrow the right side's traverser and call back into this run, so both must outlive
// the returned object.
std::unique_ptr<TdmZIPPackages> tSyncProfileRun::MakeZipPackages() {
  TZipPackageSettings settings;
  settings.ProfileName = ProfileName;
  settings.RightBase = RightPathExpanded;
  if (RightIsRemote) settings.RemoteSide = RightTraverser.get();
  settings.SideFolders = RunSideFolders();
  settings.TempFolder = base::GetTempFolder();
  settings.ThreadId = pw::GetCurrentThreadId();
  settings.Now = RunClockNow;
  settings.MaxFiles = ZipMaxFiles;
  settings.MaxFileSize = ZipMaxFileSize;
  settings.VolumeSize = ZipVolumeSize;
  // Sent to a server, a single package would replace the one there by this run's files only.
  settings.SinglePackage = ZipSinglePackage && !RightIsRemote;
  if (ZipSinglePackage && RightIsRemote)
    LogLine("A single ZIP package is kept only in a folder: this run's files go in new packages.");
  settings.RenewPackage = ZipRenewPackage;
  settings.NameFromProfile = ZipNameFromProfile;
  settings.TransferMode = PackageTransferMode;
  settings.Cipher = ZipCipherOfMode(EncryptionMode);
  if (settings.Cipher != platform::zip::ZipCipher::None)
    settings.Password = pw::WideToAnsi(EncryptionPassword);
  // The packed files' bytes travel when their package is written: its time is theirs.
  const auto delivered = [this](Int64 bytes, double seconds) {
    tSyncResults* results = ResultsOf(*this);
    // Without a measured time the bytes are left out too, so that TimedBytes and TotalCopyTime
    // cover the same deliveries.
    if (!results || seconds <= 0) return;
    tSyncResults::EnterChanging(results);
    results->TimedBytes += bytes;
    results->TotalCopyTime += seconds;
    tSyncResults::LeaveChanging(results);
  };
  return std::make_unique<TdmZIPPackages>(
      std::move(settings), TPackageRunState{ZipCreateError, ZipCopyError, ZipPackagesCopied,
                                            RunFailed, LastResult, delivered});
}

// -1 means that this run has no packages object, as opposed to 0, where none is pending.
int tSyncProfileRun::CountPendingPackages() const {
  return ZipPackages ? ZipPackages->Transfer().CountPendingPackages() : -1;
}

// True means delivered or nothing to deliver: no note, an unreadable one, or a package no longer
// on disk. False comes with ZipCopyError set.
bool tSyncProfileRun::CompletePreviousTransfer() {
  const std::size_t from = LastResult.find(kRetryNote);
  const std::size_t arrow = LastResult.find(u"->", from);
  if (from == WideString::npos || arrow == WideString::npos) return true;
  const WideString package = base::TrimBlanksWide(
      LastResult.substr(from + kRetryNote.size(), arrow - from - kRetryNote.size()));
  const WideString shown = LastResult.substr(arrow + 2);
  // Uppercasing ASCII letters keeps the length, so the position is valid in `shown` as well. For
  // D:\out\p.zip followed by other text, slash is 6 and zip is 8, and the name below is 5
  // characters from 7: p.zip.
  const std::size_t zip = pw::AsciiUpper(shown).rfind(u".ZIP");
  const std::size_t slash = shown.find_last_of(u"\\/", zip);
  if (zip == WideString::npos || slash == WideString::npos || !base::WideFileExists(package))
    return true;
  const WideString name = shown.substr(slash + 1, zip + 4 - slash - 1);
  // Only the file name comes from the note. The folder is worked out again from the profile's
  // present right path, which must be resolved before it is used below.
  ResolveRunBasePaths();
  if (!MakeTraversers()) {
    ZipCopyError = true;
    return false;
  }
  // The note does not record the number of volumes, so they are counted on disk from 1 up to the
  // first gap.
  int extraVolumes = 0;
  while (base::WideFileExists(platform::zip::VolumeName(package, extraVolumes + 1))) ++extraVolumes;
  const WideString folder = IncomingPackagesFolder(RightPathExpanded, PackageTransferMode);
  base::tKZFolderTraverse* remote = RightIsRemote ? RightTraverser.get() : nullptr;
  if (remote) {
    int made = 0;
    remote->CreateFolder(folder, made, false, false);
  } else {
    base::WideForceDirectories(folder);
  }
  TdmPackageTransfer transfer;
  transfer.Start({.Package = package,
                  .Destination = folder + u"\\" + name,
                  .ExtraVolumes = extraVolumes,
                  .RemoteSide = remote,
                  .SideFolders = RunSideFolders()});
  // A local transfer runs on a worker thread, and its result may be read only after this wait.
  // Start's return value would not do, as it is true for a local transfer before the outcome is
  // known.
  transfer.WaitForTransfer();
  if (transfer.LastResult != 0) {
    LogLine("ZIP Package transfer error: " + pw::WideToUtf8(transfer.LastErrorText));
    ZipCopyError = true;
    return false;
  }
  LogLine("Completed previous transfer.");
  return true;
}

}  // namespace engine
