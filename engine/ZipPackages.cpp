// ZIP packages: collecting files, writing and splitting a package, handing it over.
#include "engine/ZipPackages.h"

#include <algorithm>
#include <utility>

#include "base/Paths.h"
#include "base/RemoteUrls.h"
#include "base/SystemUtils.h"
#include "base/TextHelpers.h"
#include "base/ThreadRunLog.h"
#include "base/WideFiles.h"
#include "base/WidePathParts.h"
#include "platform/win/DateTime.h"
#include "platform/win/Exception.h"
#include "platform/win/Text.h"

namespace engine {

namespace win = platform::win;
namespace pzip = platform::zip;

namespace {

constexpr int kFastestCompression = 1;
constexpr Int64 kSmallestVolume = 1024;
constexpr Int64 kLargestVolume = Int64(1) << 40;
// A file this small at a package's name is no package worth keeping.
constexpr Int64 kSmallestPackage = 33;
// Stands in where a failure carries no code of its own, because AddZIP uses 0 for success.
constexpr std::uint32_t kPackingFailed = 98;

WideString Number(Int64 value) {
  return win::AnsiToWide(std::to_string(value));
}

// Only a platform exception with a nonzero code keeps its code; a standard exception such as
// std::bad_alloc gives 98.
std::uint32_t CodeOf(const std::exception& error) {
  const auto* failure = dynamic_cast<const win::Exception*>(&error);
  return failure != nullptr && failure->Code() != 0 ? failure->Code() : kPackingFailed;
}

// Both bounds are exclusive: a volume size of 1024 does not split, 1025 does. A single package is
// never split.
bool SplitsIntoVolumes(const TZipPackageSettings& settings) {
  return !settings.SinglePackage && settings.VolumeSize > kSmallestVolume &&
         settings.VolumeSize < kLargestVolume;
}

}  // namespace

WideString IncomingPackagesFolder(const WideString& rightBase, bool transferMode) {
  return base::NormalizePath(
      transferMode ? rightBase + u"\\Incoming PendrelSync Packages" : rightBase, u'\\');
}

// Transfer mode decides the stem first, then the profile name, then the thread number. Only a
// single package outside transfer mode has no time part, so it gets the same name each time and an
// existing file is found again: thread 7 without a profile name gives "Backup 7.zip".
WideString PackageFileName(const TZipPackageSettings& settings, const WideString& folder,
                           TDateTime now) {
  const WideString thread = Number(settings.ThreadId);
  const WideString stem = settings.TransferMode ? u"VRLD ZIP Package " + thread
                          : settings.NameFromProfile
                              ? base::MakeFileNameSafeFlat(settings.ProfileName)
                              : u"Backup " + thread;
  const WideString timePart = settings.SinglePackage && !settings.TransferMode
                                  ? WideString()
                                  : u" " + base::MakeFileNameSafeFlat(win::DateTimeToStr(now));
  return base::NormalizePath(folder + u"\\" + stem + timePart + u".zip", u'\\');
}

std::string StoredNameInPackage(const WideString& sourcePath, const WideString& sourceBase,
                                const WideString& fileName, bool transferMode) {
  // The separator at the end keeps a sibling folder from matching. With base "C:\Data",
  // "C:\Data\a\b.txt" is stored as "a/b.txt", or "../a/b.txt" in transfer mode, whereas
  // "C:\Data2\b.txt" does not match and takes the given file name.
  const WideString prefix =
      sourceBase.empty() || sourceBase.back() == u'\\' ? sourceBase : sourceBase + u"\\";
  WideString name = !prefix.empty() && sourcePath.size() > prefix.size() &&
                            base::WideSameTextW(sourcePath.substr(0, prefix.size()), prefix)
                        ? sourcePath.substr(prefix.size())
                        : fileName;
  // ZIP entry names use forward slashes.
  for (char16_t& c : name)
    if (c == u'\\') c = u'/';
  return (transferMode ? "../" : "") + win::WideToUtf8(name);
}

// Modes outside 3 to 6 pack without encryption.
pzip::ZipCipher ZipCipherOfMode(int encryptionMode) {
  switch (encryptionMode) {
    case 3:
      return pzip::ZipCipher::Classic;
    case 4:
      return pzip::ZipCipher::Aes128;
    case 5:
      return pzip::ZipCipher::Aes192;
    case 6:
      return pzip::ZipCipher::Aes256;
    default:
      return pzip::ZipCipher::None;
  }
}

// A limit of 0 or less is switched off, and reaching either active limit is enough. AddZIP passes
// source sizes, so the byte limit is measured before compression.
bool PackageComplete(const TZipPackageSettings& settings, std::int32_t files, Int64 bytes) {
  return (settings.MaxFiles > 0 && files >= settings.MaxFiles) ||
         (settings.VolumeSize > 0 && bytes >= settings.VolumeSize);
}

WideString ZipErrorText(const WideString& name, std::uint32_t code) {
  return u"Cannot ZIP " + (name.empty() ? WideString() : u": " + name) + u" (" +
         (code == 12 ? WideString(u"access problem") : u"error " + Number(code)) + u")";
}

TdmZIPPackages::TdmZIPPackages(TZipPackageSettings settings, TPackageRunState run)
    : settings_(std::move(settings)), run_(run) {}

TdmZIPPackages::~TdmZIPPackages() {
  // Writing through a volatile pointer keeps the compiler from dropping the overwrite as useless
  // just before the memory is freed.
  volatile char* bytes = settings_.Password.data();
  for (std::size_t i = 0; i < settings_.Password.size(); ++i) bytes[i] = 0;
}

// Once a package could not be completed, ZipCreateError turns this off for the files that follow.
// A file of exactly MaxFileSize still goes into a package; a limit of 0 or less means none.
bool TdmZIPPackages::UsesZipPackage(bool leftToRight, Int64 sourceSize) const {
  return leftToRight && !run_.ZipCreateError &&
         (settings_.MaxFileSize <= 0 || sourceSize <= settings_.MaxFileSize);
}

// Packages made in one second would share their time part: a later one is numbered.
WideString TdmZIPPackages::UnusedPackageName() {
  // A single package with no remote side is written straight into its final folder. The others are
  // built in the temporary folder and transferred from there.
  const bool single = settings_.SinglePackage && settings_.RemoteSide == nullptr;
  const WideString folder =
      single ? IncomingPackagesFolder(settings_.RightBase, settings_.TransferMode)
             : settings_.TempFolder;
  base::WideForceDirectories(folder);
  const WideString name = PackageFileName(settings_, folder, settings_.Now());
  // A single package keeps its name even if the file exists, because OpenNewZIPPackage decides
  // whether to update or replace it.
  if (settings_.SinglePackage) return name;
  // Nor may a package take the name of one still on its way.
  const auto taken = [&](const WideString& path) {
    return base::WideFileExists(path) ||
           std::find(namesUsed_.begin(), namesUsed_.end(), path) != namesUsed_.end();
  };
  WideString numbered = name;
  for (int n = 2; taken(numbered); ++n) {
    // Cuts off the four characters of ".zip" and puts the number before them: a taken "Docs.zip"
    // becomes "Docs-2.zip", then "Docs-3.zip".
    numbered = name.substr(0, name.size() - 4) + u"-" + Number(n) + u".zip";
  }
  namesUsed_.push_back(numbered);
  return numbered;
}

bool TdmZIPPackages::OpenNewZIPPackage(WideString& resultText) {
  packagePath_ = UnusedPackageName();
  bool update = false;
  if (base::WideFileExists(packagePath_)) {
    const Int64 size = base::GetFileSizeAndTime(packagePath_).size;
    // A file of 32 bytes is deleted, one of 33 is kept. RenewPackage applies only until this run
    // has opened a package; after that it would delete the run's own work.
    if (size < kSmallestPackage || (settings_.RenewPackage && !packageOpenedThisRun_)) {
      const bool deleted = base::WideDeleteFile(packagePath_);
      base::RunLogLineW((deleted ? u"Existing ZIP file has been deleted: "
                                 : u"Existing ZIP file could not be deleted: ") +
                        base::DisplayPathOfW(packagePath_));
      // If the old file cannot be deleted, the package is opened for updating instead.
      update = !deleted;
    } else {
      if (!packageOpenedThisRun_)
        base::RunLogLineW(u"ZIP file already exists: " + base::DisplayPathOfW(packagePath_));
      update = true;
    }
  }
  try {
    writer_ = std::make_unique<pzip::ZipWriter>(
        packagePath_, pzip::ZipWriteOptions{.Level = kFastestCompression,
                                            .Cipher = settings_.Cipher,
                                            .Password = settings_.Password,
                                            .Update = update});
  } catch (const std::exception& error) {  // a file too large for memory fails alone
    resultText = ZipErrorText(base::DisplayPathOfW(packagePath_), CodeOf(error));
    base::RunLogLineW(resultText + u"  This Right Path=" +
                      base::DisplayPathOfW(settings_.RightBase) + u"\r\n  " +
                      win::ExceptionMessage(error));
    return false;
  }
  packageOpenedThisRun_ = true;
  // The limits in PackageComplete apply to one package, so both counters start again with each
  // one.
  packageFileCount_ = 0;
  packageBytes_ = 0;
  return true;
}

std::uint32_t TdmZIPPackages::AddZIP(const WideString& readPath, const std::string& storedName,
                                     Int64 size, WideString& resultText) {
  // Packages are opened only when a file needs one, so a run that adds nothing creates none.
  if (!writer_ && !OpenNewZIPPackage(resultText)) return kPackingFailed;
  try {
    writer_->AddFile(readPath, storedName);
  } catch (const std::exception& error) {  // a file too large for memory fails alone
    // The failed file is not counted and the writer stays open, so later files can still go into
    // the same package.
    const std::uint32_t code = CodeOf(error);
    resultText = u"ERROR " + Number(code) +
                 u" creating ZIP file - file could be locked, too large, or not enough TEMP space";
    base::RunLogLineW(u"Error while zipping " + base::DisplayPathOfW(readPath) + u", Result: " +
                      Number(code) + u". " + win::ExceptionMessage(error));
    return code;
  }
  ++packageFileCount_;
  packageBytes_ += size;
  // A full package is handed over right after the file that filled it, which also releases the
  // writer. With MaxFiles 2, the second call delivers the package and the third opens a new one.
  // Single packages ignore the limits and stay open until Finish.
  if (!settings_.SinglePackage && PackageComplete(settings_, packageFileCount_, packageBytes_) &&
      !StartPackageTransfer(resultText)) {
    run_.RunFailed = true;
    return kPackingFailed;
  }
  return 0;
}

bool TdmZIPPackages::CloseZIPPackage(WideString& resultText, int& extraVolumes) {
  extraVolumes = 0;
  try {
    writer_->Commit();
    // The writer is released before the finished file is opened again for reading and splitting.
    writer_.reset();
    // Read back once: a package that does not open is no package.
    pzip::ZipReader(packagePath_, settings_.Password);
    // Splitting comes last, since the check above reads the package as one file.
    if (SplitsIntoVolumes(settings_))
      extraVolumes = pzip::SplitIntoVolumes(packagePath_, std::uint64_t(settings_.VolumeSize));
    return true;
  } catch (const std::exception& error) {  // a file too large for memory fails alone
    writer_.reset();
    // A single package's file is left in place, as it may be an existing one that was being
    // updated; a package of several is deleted.
    if (!settings_.SinglePackage) base::WideDeleteFile(packagePath_);
    run_.ZipCreateError = true;
    packagesLost_ = true;
    resultText = u"ERROR " + Number(CodeOf(error)) + u" writing or testing the ZIP package: " +
                 win::ExceptionMessage(error);
    base::RunLogLineW(resultText);
    return false;
  }
}

void TdmZIPPackages::BookDelivery() {
  constexpr double kSecondsPerDay = 86400.0;
  // Both the callback and the clock are optional. Times are in days, so a difference of 0.001 is
  // reported as 86.4 seconds.
  if (run_.PackageDelivered && settings_.Now) {
    run_.PackageDelivered(deliveryBytes_, (settings_.Now() - deliveryStart_) * kSecondsPerDay);
  }
}

bool TdmZIPPackages::StartPackageTransfer(WideString& resultText) {
  // No open package means there is nothing to deliver, which counts as success.
  if (!writer_) return true;
  // The previous transfer must be settled first: its result sits in the same transfer_ object, and
  // its size and start time are overwritten just below.
  CheckPackageTransferResult();
  // Kept apart from packageBytes_, which the next package resets while this one may still be under
  // way.
  deliveryBytes_ = packageBytes_;
  if (settings_.Now) deliveryStart_ = settings_.Now();
  int extraVolumes = 0;
  if (!CloseZIPPackage(resultText, extraVolumes)) return false;
  // A single package is written where it stays.
  if (settings_.SinglePackage && settings_.RemoteSide == nullptr) {
    BookDelivery();
    return true;
  }
  const WideString folder = IncomingPackagesFolder(settings_.RightBase, settings_.TransferMode);
  const WideString target =
      base::NormalizePath(folder + u"\\" + base::WideExtractFileName(packagePath_), u'\\');
  try {
    if (settings_.RemoteSide != nullptr) {
      int made = 0;
      settings_.RemoteSide->CreateFolder(folder, made, false, false);
    } else if (!base::WideForceDirectories(folder)) {
      // Thrown to reach the handler below, so a folder that cannot be made is booked like other
      // transfer errors.
      throw win::Exception(u"The folder " + base::DisplayPathOfW(folder) + u" cannot be made",
                           base::WideFileLastError());
    }
    base::RunLogLineW(u"Copying ZIP Archive to " + base::DisplayPathOfW(target));
    transferPending_ = transfer_.Start({.Package = packagePath_,
                                        .Destination = target,
                                        .ExtraVolumes = extraVolumes,
                                        .RemoteSide = settings_.RemoteSide,
                                        .SideFolders = settings_.SideFolders});
    // A failed transfer to a server is booked at once.
    if (!transferPending_) {
      transferPending_ = true;
      CheckPackageTransferResult();
      return false;
    }
    // True means the transfer has started, not that it arrived; CheckPackageTransferResult learns
    // the outcome later.
    return true;
  } catch (const std::exception& error) {  // a side's client raises its own kinds too
    base::RunLogLineW(u"Error with package transfer: Exception \"" + win::ExceptionMessage(error) +
                      u"\"");
    run_.ZipCopyError = true;
    transfer_.KeptPackage = packagePath_;
    return false;
  }
}

// Waits for the transfer and books its outcome once. The result and the pending flag are cleared
// at the end, so another call with no new transfer changes nothing.
void TdmZIPPackages::CheckPackageTransferResult() {
  transfer_.WaitForTransfer();
  if (transfer_.LastResult != 0) {
    // Only the first failure that left a package behind puts a note about it in the run's result;
    // later ones are logged with their code and marked as lost.
    const bool firstKept = !transfer_.KeptPackage.empty() && !retryNoted_;
    if (firstKept) {
      retryNoted_ = true;
      base::RunLogLineW(u"ZIP Package transfer error: " + transfer_.LastErrorText +
                        u"\r\nYour Files Are Still In " +
                        base::WideExtractFilePath(transfer_.KeptPackage));
      run_.LastResult = PreviousTransferNote(transfer_.KeptPackage,
                                             base::DisplayPathOfW(transfer_.UsedDestination));
    } else {
      base::RunLogLineW(u"ZIP Package transfer error: " + transfer_.LastErrorText + u", code " +
                        Number(transfer_.LastResult) + u"\r\n      destination was " +
                        base::DisplayPathOfW(transfer_.UsedDestination));
      packagesLost_ = true;
    }
    run_.ZipCopyError = true;
    run_.RunFailed = true;
    transfer_.LastResult = 0;
  } else if (transferPending_) {
    ++run_.ZipPackagesCopied;
    BookDelivery();
  }
  transferPending_ = false;
}

void TdmZIPPackages::Finish() {
  WideString resultText;
  // Closes and sends the package still open. The check after it is needed because a started
  // transfer may not have ended; with no package open, it still settles the previous one.
  StartPackageTransfer(resultText);
  CheckPackageTransferResult();
}

}  // namespace engine
