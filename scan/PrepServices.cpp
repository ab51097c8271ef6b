// Small services of the preparation level: remote traversers behind wrappers, side
// existence and containment tests, the memory check, fresh database names and security
// inherited from a new item's parent.
#include <atomic>
#include <mutex>

#include "base/KZCheckpoints.h"
#include "base/Paths.h"
#include "base/SystemUtils.h"
#include "base/WideFiles.h"
#include "base/WidePathParts.h"
#include "platform/win/Text.h"
#include "scan/CacheFolderTraverse.h"
#include "scan/ListBuildingText.h"
#include "scan/RemoteTraverser.h"
#include "scan/SyncProfilePrep.h"
#include "ui/FileUtilities.h"

namespace scan {

namespace pw = platform::win;

namespace {

// Guards remoteFactory, which is read and replaced only under this lock.
std::mutex factoryMutex;
TRemoteTraverserFactory remoteFactory;

constexpr int kDatabaseNameTries = 1000;

// Scopes that silence the remote sides' failure lines.
std::atomic<int> exceptionLoggingPauses{0};

}  // namespace

bool FTPExceptionLogging() {
  return exceptionLoggingPauses.load() == 0;
}

// A counter instead of a flag lets pauses nest or overlap between threads: logging resumes when
// the last of them ends.
TFTPExceptionLoggingPause::TFTPExceptionLoggingPause() {
  ++exceptionLoggingPauses;
}

TFTPExceptionLoggingPause::~TFTPExceptionLoggingPause() {
  --exceptionLoggingPauses;
}

void SetRemoteTraverserFactory(TRemoteTraverserFactory factory) {
  std::lock_guard lock(factoryMutex);
  remoteFactory = std::move(factory);
}

// Returns a copy made under the lock, so the caller can run the factory without holding it, even
// while another one is being set.
TRemoteTraverserFactory RemoteTraverserFactory() {
  std::lock_guard lock(factoryMutex);
  return remoteFactory;
}

// Follows the wrappers inward until a remote traverser turns up. A null pointer, at the start or
// inside a wrapper, ends the search with null, as does a traverser that is neither remote nor a
// wrapper.
tRemoteFolderTraverse* GetRemoteTraverser(base::tKZFolderTraverse* traverser) {
  while (traverser != nullptr) {
    if (auto* remote = dynamic_cast<tRemoteFolderTraverse*>(traverser)) return remote;
    auto* wrapper = dynamic_cast<tKZWrappingFolderTraverse*>(traverser);
    if (wrapper == nullptr) return nullptr;
    traverser = wrapper->Wrapped();
  }
  return nullptr;
}

bool HasRemoteTraverser(base::tKZFolderTraverse* traverser) {
  try {
    return GetRemoteTraverser(traverser) != nullptr;
  } catch (...) {  // a side that cannot be asked counts as local
    return false;
  }
}

bool tSyncProfilePrep::SideFileExists(const WideString& path, bool left) {
  const bool byOpen = left ? LeftExistsByOpen : RightExistsByOpen;
  // The two flags work as an exclusive or: if they are equal, both set or both clear, existence is
  // looked up; if just one is set, the file counts as existing only when it can be opened.
  if (byOpen == SideEmpty[left ? 0 : 1]) return base::WideFileExists(path);
  return ui::CanOpenFile(path);
}

bool tSyncProfilePrep::PathLeavesBase(bool left, const WideString& path) {
  const WideString& base = left ? LeftPathExpanded : RightPathExpanded;
  return !base::IsSameTopFolder(base::NormalizePath(path), base);
}

bool tSyncProfilePrep::JoinedPathLeavesBase(bool left, const WideString& name,
                                            const WideString& folder) {
  const WideString& base = left ? LeftPathExpanded : RightPathExpanded;
  return PathLeavesBase(left, base + u"\\" + folder + u"\\" + name);
}

// Adds 5 percent and a fixed 10,240,000 to the growth since the start: a growth of 100,000,000 is
// estimated as 115,240,000.
Int64 tSyncProfilePrep::EstimatedListMemory() const {
  const Int64 grown = base::GetAllocatedMemorySize() - StartMemory;
  return grown + grown / 20 + 10'240'000;
}

// With a budget of 1,000,000,000 the level is 0 below 900,000,000, 1 from there up to the budget,
// and 2 once the budget is reached. The budget is loaded once so that both comparisons use the
// same value.
int tSyncProfilePrep::MemoryLevel() const {
  const Int64 budget = EffectiveMemoryBudget.load();
  const Int64 estimate = EstimatedListMemory();
  if (estimate < (budget / 10) * 9) return 0;
  return estimate < budget ? 1 : 2;
}

void tSyncProfilePrep::FindNewDatabaseName() {
  base::TraceCheckpoint("FindNewDatabaseName");
  UseDeviatingDatabaseName = true;
  DeviatingDatabaseName = ProfileName;
  // Every name is tried, the last one too: a name taken without a test could be another
  // profile's database.
  for (int n = 1;; ++n) {
    // The candidates run from the plain profile name over name___2 to name___1000.
    if (n > 1) DeviatingDatabaseName = ProfileName + u"___" + IntText(n);
    bool taken = false;
    try {
      taken =
          OpenDatabase(/*CreateIfMissing=*/false, /*FreeIfMissing=*/false, /*AskOutdated=*/false,
                       /*PreferExisting=*/false, /*RaiseOnFailure=*/true, /*ReadOnly=*/true);
    } catch (const std::exception&) {
      // A database that cannot be opened still occupies its name, so a failure counts as taken and
      // the search moves on.
      taken = true;
    }
    if (!taken) break;
    base::TraceCheckpoint("Already Exists: " + pw::WideToUtf8(DeviatingDatabaseName));
    // A probe that found a database leaves it open, so it is closed before the next name is tried;
    // after a failed one there may be none.
    if (Database) Database->Close(false, ClockNow());
    if (n == kDatabaseNameTries) {
      throw EPrepException(u"No free database name for the profile " + ProfileName);
    }
  }
  base::TraceCheckpoint("OK: " + pw::WideToUtf8(DeviatingDatabaseName));
  // The stored base paths belong to the database used before and must not be applied to the new
  // name.
  DatabaseLeftBasePath.clear();
  DatabaseRightBasePath.clear();
  HasDatabaseBasePaths = false;
}

void tSyncProfilePrep::ApplyParentSecurity(base::KZFileSecurityObject& security,
                                           const WideString& path, bool flag) {
  const WideString parent = base::WideExtractFilePath(path);
  if (parent == path || base::IsUncServerRoot(parent)) return;
  // One parent is cached, so items created in the same folder read its security once. Another
  // parent empties the cache, and the empty object triggers the read below; a read that yields
  // nothing is therefore repeated at the next call.
  if (ParentSecurityPath != parent) base::FreeFileSecurity(ParentSecurity);
  if (base::FileSecurityIsEmpty(ParentSecurity)) {
    base::ReadFileSecurity(ParentSecurity, parent);
    ParentSecurityPath = parent;
    base::LogAclListing(ParentSecurity.Dacl, ParentSecurity.Computer, u"GOT PARENT: " + parent);
  }
  if (!base::FileSecurityIsEmpty(ParentSecurity)) {
    base::TryToInherit(security, ParentSecurity, flag, SecurityOptionValue());
  }
}

}  // namespace scan
