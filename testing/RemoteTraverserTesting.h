// A remote traverser for tests: a server that connects, knows nothing and does nothing, for
// a test to override what it needs.
#pragma once

#include "scan/RemoteTraverser.h"

namespace scan::testing {

// Stands in for a server without any network: connecting and making folders succeed, while
// listings, existence checks, renames and the queries about moving or resuming are all answered in
// the negative. It keeps no state, so a folder reported as created is still absent to a later
// FolderExists. A test derives from it and overrides the calls its case depends on.
class TestServer : public tRemoteFolderTraverse {
 public:
  // Both output strings are left exactly as the caller passed them.
  bool Connect(const WideString&, bool, bool, WideString&, WideString&) override { return true; }
  bool ResumeSupported() override { return false; }
  bool CanMoveFiles() override { return false; }
  bool ForceDirectories(const WideString&) override { return true; }
  int SetCurrentFolder(const WideString&) override { return 0; }
  bool FolderExists(const WideString&, bool) override { return false; }
  bool FileExists(const WideString&, int) override { return false; }
  // Gives the same non-zero code as FindNext and leaves the search record unfilled.
  int FindFirst(const WideString&, DWORD, base::TSearchRecW&,
                const base::TListingOptions&) override {
    return 18;
  }
  int FindNext(base::TSearchRecW&) override { return 18; }
  void FindClose(base::TSearchRecW&) override {}
  platform::win::FindHandle RawFindFirst(const WideString&,
                                         platform::win::WIN32_FIND_DATAW&) override {
    return {};
  }
  void RawFindClose(platform::win::FindHandle&) override {}
  bool CanResume() override { return false; }
  bool CanRename() override { return false; }
  bool CreateFolder(const WideString&, int&, bool, bool) override { return true; }
  int RenameFile(const WideString&, const WideString&) override { return base::kRenameFailed; }
  int RenameFolder(const WideString&, const WideString&) override { return base::kRenameFailed; }
};

}  // namespace scan::testing
