// A pool copier's own connection to a remote side: copies that run at once each talk to
// the server over a connection of their own, so that no two of them share a transport's
// current folder or its data channel.
#pragma once

#include <memory>
#include <string_view>

#include "profile/PumpingLock.h"
#include "profile/SyncProfileBase.h"
#include "scan/RemoteTraverser.h"

namespace engine {

class TCopierRun;

class TCopierConnection final : public scan::tRemoteSideOwner {
 public:
  TCopierConnection(TCopierRun& run, bool left) : run_(run), left_(left) {}
  ~TCopierConnection();
  TCopierConnection(const TCopierConnection&) = delete;
  TCopierConnection& operator=(const TCopierConnection&) = delete;

  // The connected traverser, made on the run's thread at the first use; nullptr when the
  // side cannot be reached (the run log says why).
  base::tKZFolderTraverse* Get();

  // What the traverser asks of the run, from the copier's worker thread.
  void TransferStatus(std::u16string_view) override {}  // the copier grid shows the activity
  bool CheckTransferCancel() override;
  bool TransferWindowEnded() override;
  bool ResumeTransfers() override;
  void TransferLogLine(std::string_view line) override;
  profile::TCriticalSection& FolderChangeSection() override { return folderChange_; }
  profile::tSyncProfileBase* Profile() override;

 private:
  TCopierRun& run_;
  const bool left_;
  // The side's protocol settings, copied: the traverser keeps them for its connection.
  profile::TFTPSettings settings_;
  profile::TCriticalSection folderChange_;
  std::unique_ptr<scan::tRemoteFolderTraverse> traverser_;
};

}  // namespace engine
