// A traverser in front of a side's own one that answers some listings itself (the database
// cache, a remote listing) and hands every other operation to the traverser it wraps, which
// it does not own; with none wrapped it gives the answers of a side that has nothing.
#pragma once

#include "base/FolderTraverse.h"

namespace scan {

using platform::win::WideString;

class tKZWrappingFolderTraverse : public base::tKZFolderTraverse {
 public:
  explicit tKZWrappingFolderTraverse(base::tKZFolderTraverse* wrapped) : wrapped_(wrapped) {}

  base::tKZFolderTraverse* Wrapped() const { return wrapped_; }

  int SetCurrentFolder(const WideString& path) override;
  bool FolderExists(const WideString& path, bool refresh) override;
  // True for any file while a listing is answered here (forwarding_ off).
  bool FileExists(const WideString& path, int retryCount) override;
  bool LongNameOf(const WideString& folder, const base::TSearchRecW& record,
                  WideString& longName) override;
  platform::win::FindHandle RawFindFirst(const WideString& path,
                                         platform::win::WIN32_FIND_DATAW& entry) override;
  void RawFindClose(platform::win::FindHandle& handle) override;
  bool SupportsFileTimes(bool strict) override;
  bool CanResume() override;
  bool CanRename() override;
  bool CanRenameFolders() override;
  bool SupportsFolders() override;
  char16_t PathDelimiter() override;
  bool CreateFolder(const WideString& path, int& count, bool pathNamesFile, bool flag) override;
  // Renaming goes through the unwrapped traverser: refused here.
  int RenameFile(const WideString& oldPath, const WideString& newPathOrName) override;
  int RenameFolder(const WideString& oldPath, const WideString& newPathOrName) override;
  bool TogglePassiveMode() override;
  bool HoldsLocalFiles() override;
  bool ChecksCopyabilityByOpening() override;
  bool MovesThroughFileSystem() override;
  bool FoldersAreLocalPaths() override;
  bool OffersRecycleBin() override;
  bool EmptyListingsAreTrusted() override;
  bool ReadsInPlace() override;
  bool WritesInPlace() override;
  std::optional<platform::win::FILETIME> FolderTime(const WideString& path) override;

 protected:
  // Hands a listing to the wrapped traverser; its find-next and find-close follow it.
  int Forward(const WideString& pathWithMask, platform::win::DWORD attributeMask,
              base::TSearchRecW& record, const base::TListingOptions& options);

  base::tKZFolderTraverse* const wrapped_;
  bool forwarding_ = false;
};

}  // namespace scan
