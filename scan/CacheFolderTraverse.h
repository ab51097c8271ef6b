// The cached folder listing: lists one side of a profile from what the
// change-tracking database remembers as present on that side's volume, and
// hands everything else (and every listing the database cannot answer) to the
// side's real traverser, which it wraps without owning.
//
// Threads: a listing answered by the database holds the database's lock from
// FindFirst until the listing ends (result 18, FindClose or destruction), so
// the left and right cached listings of one database never interleave; the
// side's key offset is passed with each lookup and the database's shared key
// settings are left as they were.
#pragma once

#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "base/FolderTraverse.h"
#include "scan/SyncDatabase.h"
#include "scan/WrappingFolderTraverse.h"

namespace scan {

using base::tKZFolderTraverse;
using base::TSearchRecW;
using platform::win::DWORD;

class tKZCacheFolderTraverse : public tKZWrappingFolderTraverse {
 public:
  // Neither the wrapped traverser nor the database is owned; either may be null.
  tKZCacheFolderTraverse(tKZFolderTraverse* wrapped, bool leftSide, tSyncDatabase* database);
  ~tKZCacheFolderTraverse() override;

  // The last listing came from the database, not from the wrapped traverser.
  bool ListedFromDatabase() const { return listedFromDatabase_; }

  int FindFirst(const WideString& pathWithMask, DWORD attributeMask, TSearchRecW& record,
                const base::TListingOptions& options) override;
  int FindNext(TSearchRecW& record) override;
  void FindClose(TSearchRecW& record) override;
  // The wrapped traverser makes the folder; the database then records it and
  // its parents (below the side's base) as present.
  bool CreateFolder(const WideString& path, int& count, bool pathNamesFile, bool flag) override;

 private:
  bool DatabaseCanAnswer();
  int StartPosition(WideString key);
  bool NextAlternateVersion(TSearchRecW& record);
  // 0 with a record filled, 1 to skip, 2 to end the walk.
  int TakeRecord(const TSyncDatabaseRecord& stored, TSearchRecW& record);
  int NextImpliedFolder(TSearchRecW& record);
  // The stored names of the alternate versions kept for a record.
  std::optional<std::vector<WideString>> AlternateVersionNames(const TSyncDatabaseRecord& stored);
  void EndDatabaseListing();

  bool leftSide_;
  tSyncDatabase* database_;
  int slot_ = 0;
  bool slotEmpty_ = false;
  bool listedFromDatabase_ = false;
  WideString basePart_;
  WideString folderKey_;
  WideString namePrefix_;
  int position_ = 0;
  bool wideKeys_ = false;
  bool prefixMatched_ = false;
  std::optional<std::vector<WideString>> versions_;
  size_t versionIndex_ = 0;
  std::set<WideString> returnedFolders_;
  std::set<WideString> impliedFolders_;
  std::unique_ptr<DatabaseLock> listingLock_;
};

// For a cached listing that wraps a traverser: frees the wrapper and answers the
// wrapped one (owned elsewhere); any other traverser stays and is answered.
tKZFolderTraverse* UnwrapCacheTraverser(std::unique_ptr<tKZFolderTraverse>& traverser);

}  // namespace scan
