// ZIP packages: a profile that collects the small files it copies to the right side into ZIP
// packages, each completed at a number of files or a size, split into volumes when large, and
// handed to the package transfer. The run books each packed file as copied, so the database
// knows it as present on the right with its left time and size, and the right side of such a
// profile is listed from the database.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/FolderTraverse.h"
#include "engine/PackageTransfer.h"
#include "platform/win/SideFolders.h"
#include "platform/win/Types.h"
#include "platform/zip/ZipArchive.h"

namespace engine {

using platform::win::Int64;
using platform::win::TDateTime;
using platform::win::WideString;

struct TZipPackageSettings {
  WideString ProfileName;
  WideString RightBase;
  // The right side's traverser where it is a server; none for a folder.
  base::tKZFolderTraverse* RemoteSide = nullptr;
  std::shared_ptr<const platform::win::SideFolders> SideFolders;
  WideString TempFolder;
  std::uint32_t ThreadId = 0;
  std::function<TDateTime()> Now;
  std::int32_t MaxFiles = 0;  // 0: no limit, as for the sizes
  Int64 MaxFileSize = 0;
  Int64 VolumeSize = 0;
  bool SinglePackage = false;
  bool RenewPackage = false;
  bool NameFromProfile = false;
  bool TransferMode = false;
  platform::zip::ZipCipher Cipher = platform::zip::ZipCipher::None;
  std::string Password;
};

// What packing changes of the run.
struct TPackageRunState {
  bool& ZipCreateError;
  bool& ZipCopyError;
  std::int32_t& ZipPackagesCopied;
  std::atomic<bool>& RunFailed;
  WideString& LastResult;
  // A package was written and delivered: the bytes of the files it holds, and the seconds
  // from the start of its writing to its arrival.
  std::function<void(Int64 bytes, double seconds)> PackageDelivered;
};

// The right base, or its folder "Incoming PendrelSync Packages" in package transfer mode.
WideString IncomingPackagesFolder(const WideString& rightBase, bool transferMode);
// "<folder>\<stem><time part>.zip": the stem "VRLD ZIP Package <thread>" in transfer mode,
// else the profile's name when asked for, else "Backup <thread>"; the time part " <now>"
// except for a single package.
WideString PackageFileName(const TZipPackageSettings& settings, const WideString& folder,
                           TDateTime now);
// A file's name inside a ZIP file: its path below the source's base folder (else its own name)
// with "/" between folders, after "../" in transfer mode (a package is unpacked in the
// incoming folder, below the base).
std::string StoredNameInPackage(const WideString& sourcePath, const WideString& sourceBase,
                                const WideString& fileName, bool transferMode);
// The ZIP cipher of an encryption mode (3 classic, 4-6 AES), none for the others.
platform::zip::ZipCipher ZipCipherOfMode(int encryptionMode);
// Whether a package with `files` files of `bytes` bytes is complete.
bool PackageComplete(const TZipPackageSettings& settings, std::int32_t files, Int64 bytes);
// "Cannot ZIP [: name] (access problem | error <code>)".
WideString ZipErrorText(const WideString& name, std::uint32_t code);

// The run's result text that names a package whose transfer failed, for the next run to
// deliver it.
WideString PreviousTransferNote(const WideString& package, const WideString& destination);

class TdmZIPPackages {
 public:
  TdmZIPPackages(TZipPackageSettings settings, TPackageRunState run);
  ~TdmZIPPackages();
  TdmZIPPackages(const TdmZIPPackages&) = delete;
  TdmZIPPackages& operator=(const TdmZIPPackages&) = delete;

  // The file goes into a package: to the right, packing has not failed in this run, and the
  // file is not larger than ZipMaxFileSize.
  bool UsesZipPackage(bool leftToRight, Int64 sourceSize) const;
  // Adds a file (read when its package is written); a package that is complete then goes to
  // the transfer. 0, or the code of the failure with its text.
  std::uint32_t AddZIP(const WideString& readPath, const std::string& storedName, Int64 size,
                       WideString& resultText);
  bool TransferMode() const { return settings_.TransferMode; }
  // Writes the open package and starts its transfer; false when either failed.
  bool StartPackageTransfer(WideString& resultText);
  // Waits for the transfer and books its outcome.
  void CheckPackageTransferResult();
  // At the end of the copy phase: the last package goes, and its outcome is booked.
  void Finish();
  // Files were booked as copied that no package holds nor will deliver: the database must
  // not record them.
  bool PackagesLost() const { return packagesLost_; }
  TdmPackageTransfer& Transfer() { return transfer_; }

 private:
  bool OpenNewZIPPackage(WideString& resultText);
  bool CloseZIPPackage(WideString& resultText, int& extraVolumes);
  void BookDelivery();
  WideString UnusedPackageName();

  TZipPackageSettings settings_;
  TPackageRunState run_;
  TdmPackageTransfer transfer_;
  std::unique_ptr<platform::zip::ZipWriter> writer_;
  WideString packagePath_;
  std::int32_t packageFileCount_ = 0;
  Int64 packageBytes_ = 0;
  // The package on its way: the bytes of its files and when its writing began.
  Int64 deliveryBytes_ = 0;
  TDateTime deliveryStart_ = 0;
  bool packageOpenedThisRun_ = false;
  bool transferPending_ = false;
  bool packagesLost_ = false;
  bool retryNoted_ = false;
  std::vector<WideString> namesUsed_;
};

}  // namespace engine
