/*
 * Connects a copier to its remote side on first use, then answers that connection's questions
 * about cancelling, the time window and resuming from the run's profile.
 */
#include "engine/CopierConnection.h"

#include "base/ThreadRunLog.h"
#include "engine/CopierRun.h"

namespace engine {

// Members are destroyed in reverse order, so the traverser goes before the settings and the lock
// it uses.
TCopierConnection::~TCopierConnection() = default;

base::tKZFolderTraverse* TCopierConnection::Get() {
  // A failed connection leaves this null, so the next call tries again.
  if (traverser_) return traverser_.get();
  scan::tSyncProfilePrep& profile = run_.Profile;
  settings_ = left_ ? profile.LeftFtp : profile.RightFtp;
  ShareTransportMemoryOf(profile);
  traverser_ = profile.ConnectCopierSide(left_, settings_, *this);
  return traverser_.get();
}

bool TCopierConnection::CheckTransferCancel() {
  return run_.Profile.CheckCancel(true);
}

bool TCopierConnection::TransferWindowEnded() {
  return run_.Profile.IsOutsideTimeWindow(true);
}

bool TCopierConnection::ResumeTransfers() {
  return run_.Profile.KeepIncompleteFiles;
}

profile::tSyncProfileBase* TCopierConnection::Profile() {
  return &run_.Profile;
}

// With no run log open, the line is dropped.
void TCopierConnection::TransferLogLine(std::string_view line) {
  // A worker writes to its own log, which joins the run log when its copy is booked.
  if (base::RunLogOpen()) base::RunLogLine(line);
}

}  // namespace engine
