// The transfer of finished ZIP packages to the right side.
#include "engine/PackageTransfer.h"

#include <string>
#include <utility>

#include "base/Paths.h"
#include "base/RemoteUrls.h"
#include "base/SystemUtils.h"
#include "base/WideFiles.h"
#include "base/WidePathParts.h"
#include "platform/win/Errors.h"
#include "platform/win/Exception.h"
#include "platform/win/FileOperations.h"
#include "platform/win/Text.h"
#include "platform/zip/ZipArchive.h"

namespace engine {

namespace win = platform::win;
using platform::win::DWORD;
using platform::win::FILETIME;

namespace {

constexpr DWORD kTransferFailed = 99;

}  // namespace

TdmPackageTransfer::~TdmPackageTransfer() {
  WaitForTransfer();
}

WideString TdmPackageTransfer::NumberedDestination(const WideString& requested) {
  if (requested != lastRequested_) {
    sameNameCount_ = 0;
    lastRequested_ = requested;
    return requested;
  }
  ++sameNameCount_;
  const std::size_t cut = requested.size() >= 4 ? requested.size() - 4 : requested.size();
  return requested.substr(0, cut) + u"-" + win::AnsiToWide(std::to_string(sameNameCount_ + 1)) +
         requested.substr(cut);
}

bool TdmPackageTransfer::Start(TRequest request) {
  WaitForTransfer();
  LastResult = 0;
  LastErrorText.clear();
  KeptPackage.clear();
  pendingPackages_.push_back(request.Destination);
  request.Destination = NumberedDestination(request.Destination);
  UsedDestination = request.Destination;
  if (request.RemoteSide != nullptr) {
    Transfer(request);
    return LastResult == 0;
  }
  // The outcome is the worker's until WaitForTransfer.
  worker_ = std::thread([this, request = std::move(request)] {
    const win::SideFoldersScope sideFolders(request.SideFolders);
    Transfer(request);
  });
  return true;
}

void TdmPackageTransfer::WaitForTransfer() {
  if (worker_.joinable()) worker_.join();
}

int TdmPackageTransfer::CountPendingPackages() {
  std::erase_if(pendingPackages_,
                [](const WideString& path) { return !base::WideFileExists(path); });
  return int(pendingPackages_.size());
}

// The extra volumes first, the ".zip" last: a reader that finds the package finds it whole.
void TdmPackageTransfer::Transfer(const TRequest& request) {
  try {
    for (int volume = request.ExtraVolumes; volume >= 0; --volume) {
      const WideString local = platform::zip::VolumeName(request.Package, volume);
      const WideString target = platform::zip::VolumeName(request.Destination, volume);
      if (request.RemoteSide != nullptr) {
        UploadVolume(*request.RemoteSide, local, target);
      } else {
        CopyVolume(local, target);
      }
    }
  } catch (const std::exception& error) {  // a side's client raises its own kinds too
    const auto* failure = dynamic_cast<const win::Exception*>(&error);
    LastResult = failure != nullptr && failure->Code() != 0 ? failure->Code() : kTransferFailed;
    LastErrorText = win::ExceptionMessage(error);
    KeptPackage = request.Package;
  }
}

// A move: on one file system a rename, else a copy made durable under a work name and put in
// place in one step; either way the old file stays until the new one is whole.
void TdmPackageTransfer::CopyVolume(const WideString& volume, const WideString& destination) {
  if (!win::MoveFileExW(volume, destination,
                        win::MOVEFILE_REPLACE_EXISTING | win::MOVEFILE_COPY_ALLOWED |
                            win::MOVEFILE_WRITE_THROUGH)) {
    const DWORD code = win::GetLastError();
    throw win::Exception(u"The ZIP package cannot be put in place as " +
                             base::DisplayPathOfW(destination) + u": " +
                             win::AnsiToWide(win::SystemErrorText(code)),
                         code);
  }
}

void TdmPackageTransfer::UploadVolume(base::tKZFolderTraverse& side, const WideString& volume,
                                      const WideString& destination) {
  FILETIME time = base::GetFileSizeAndTime(volume).lastWrite;
  base::TTransferArguments arguments;
  arguments.Source = volume;
  arguments.Destination = destination;
  arguments.SourceFileTime = &time;
  arguments.PartialName = true;
  arguments.TargetExists = side.FileExists(destination, 0);
  side.PutFile(arguments);
  base::WideDeleteFile(volume);
}

}  // namespace engine
