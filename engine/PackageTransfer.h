// The transfer of finished ZIP packages to the right side: to a folder on a thread of its own,
// so that the next package is built meanwhile; to a server on the caller's thread, through the
// right side's traverser. A package and its volumes appear under their names only when whole,
// and a failed transfer leaves what the destination held before.
#pragma once

#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "base/FolderTraverse.h"
#include "platform/win/SideFolders.h"
#include "platform/win/Types.h"

namespace engine {

using platform::win::WideString;

class TdmPackageTransfer {
 public:
  TdmPackageTransfer() = default;
  // Waits for a running transfer.
  ~TdmPackageTransfer();
  TdmPackageTransfer(const TdmPackageTransfer&) = delete;
  TdmPackageTransfer& operator=(const TdmPackageTransfer&) = delete;

  struct TRequest {
    WideString Package;      // the local package, the last volume of a split one
    WideString Destination;  // its name on the right side
    int ExtraVolumes = 0;
    // The right side's traverser for a server; none for a folder.
    base::tKZFolderTraverse* RemoteSide = nullptr;
    // The run's side folders, which the transfer thread works under.
    std::shared_ptr<const platform::win::SideFolders> SideFolders;
  };
  // Waits for the previous transfer, then starts this one; a second package of the same
  // destination name in the run gets "-2" before ".zip", a third "-3". For a server: true
  // when the transfer succeeded; for a folder: true, its outcome follows WaitForTransfer.
  bool Start(TRequest request);
  // Waits for a running transfer.
  void WaitForTransfer();
  // The packages sent to an incoming folder that the other side has not unpacked yet.
  int CountPendingPackages();

  // 0, or the error of the last failed transfer; the caller clears it once reported.
  std::uint32_t LastResult = 0;
  WideString LastErrorText;
  // Where the last package went, and the local package that a failure leaves for a retry.
  WideString UsedDestination;
  WideString KeptPackage;

 private:
  void Transfer(const TRequest& request);
  void CopyVolume(const WideString& volume, const WideString& destination);
  void UploadVolume(base::tKZFolderTraverse& side, const WideString& volume,
                    const WideString& destination);
  WideString NumberedDestination(const WideString& requested);

  std::thread worker_;
  std::vector<WideString> pendingPackages_;
  WideString lastRequested_;
  int sameNameCount_ = 0;
};

}  // namespace engine
