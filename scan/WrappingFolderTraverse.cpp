// The operations a wrapping traverser hands to the traverser it wraps.
#include "scan/WrappingFolderTraverse.h"

#include "base/SystemUtils.h"
#include "platform/win/Errors.h"

namespace scan {

namespace pw = platform::win;

int tKZWrappingFolderTraverse::SetCurrentFolder(const WideString& path) {
  // The same code as Forward gives when nothing is wrapped, so callers see a missing path and not
  // a crash.
  if (!wrapped_) return pw::ERROR_PATH_NOT_FOUND;
  return wrapped_->SetCurrentFolder(path);
}
bool tKZWrappingFolderTraverse::FolderExists(const WideString& path, bool refresh) {
  return wrapped_ && wrapped_->FolderExists(path, refresh);
}
bool tKZWrappingFolderTraverse::FileExists(const WideString& path, int retryCount) {
  // Until a listing has been forwarded, each file counts as present and the wrapped traverser is
  // not asked. Forward sets the flag, and from then on the real answer is given.
  if (!forwarding_) return true;
  return wrapped_ && wrapped_->FileExists(path, retryCount);
}
bool tKZWrappingFolderTraverse::LongNameOf(const WideString& folder,
                                           const base::TSearchRecW& record, WideString& longName) {
  return wrapped_ && wrapped_->LongNameOf(folder, record, longName);
}
pw::FindHandle tKZWrappingFolderTraverse::RawFindFirst(const WideString& path,
                                                       pw::WIN32_FIND_DATAW& entry) {
  // With nothing wrapped the caller gets a default handle and the entry stays unfilled.
  return wrapped_ ? wrapped_->RawFindFirst(path, entry) : pw::FindHandle();
}
void tKZWrappingFolderTraverse::RawFindClose(pw::FindHandle& handle) {
  // The handle came from the wrapped traverser's RawFindFirst, so it must be closed by that same
  // traverser.
  if (wrapped_) wrapped_->RawFindClose(handle);
}
bool tKZWrappingFolderTraverse::SupportsFileTimes(bool strict) {
  return wrapped_ && wrapped_->SupportsFileTimes(strict);
}
bool tKZWrappingFolderTraverse::CanResume() {
  // Abilities such as resuming and renaming are denied when nothing is wrapped.
  return wrapped_ && wrapped_->CanResume();
}
bool tKZWrappingFolderTraverse::CanRename() {
  return wrapped_ && wrapped_->CanRename();
}
bool tKZWrappingFolderTraverse::CanRenameFolders() {
  return wrapped_ && wrapped_->CanRenameFolders();
}
bool tKZWrappingFolderTraverse::HoldsLocalFiles() {
  // With nothing wrapped the side counts as local, and the questions below about local behaviour
  // are answered true in the same way. MakeTraversers would then not mark such a side as remote.
  return !wrapped_ || wrapped_->HoldsLocalFiles();
}
bool tKZWrappingFolderTraverse::ChecksCopyabilityByOpening() {
  return !wrapped_ || wrapped_->ChecksCopyabilityByOpening();
}
bool tKZWrappingFolderTraverse::MovesThroughFileSystem() {
  return !wrapped_ || wrapped_->MovesThroughFileSystem();
}
bool tKZWrappingFolderTraverse::FoldersAreLocalPaths() {
  return !wrapped_ || wrapped_->FoldersAreLocalPaths();
}
bool tKZWrappingFolderTraverse::OffersRecycleBin() {
  return !wrapped_ || wrapped_->OffersRecycleBin();
}
bool tKZWrappingFolderTraverse::EmptyListingsAreTrusted() {
  return !wrapped_ || wrapped_->EmptyListingsAreTrusted();
}
bool tKZWrappingFolderTraverse::ReadsInPlace() {
  return !wrapped_ || wrapped_->ReadsInPlace();
}
bool tKZWrappingFolderTraverse::WritesInPlace() {
  return !wrapped_ || wrapped_->WritesInPlace();
}
std::optional<platform::win::FILETIME> tKZWrappingFolderTraverse::FolderTime(
    const WideString& path) {
  // The fallback reads the time from the local file system, in line with HoldsLocalFiles answering
  // true in that case.
  return wrapped_ ? wrapped_->FolderTime(path) : base::GetFolderTime(path);
}
bool tKZWrappingFolderTraverse::SupportsFolders() {
  return !wrapped_ || wrapped_->SupportsFolders();
}
char16_t tKZWrappingFolderTraverse::PathDelimiter() {
  // The qualified name calls the base class's own version; an unqualified call would come back
  // here without end.
  return wrapped_ ? wrapped_->PathDelimiter() : tKZFolderTraverse::PathDelimiter();
}
bool tKZWrappingFolderTraverse::TogglePassiveMode() {
  return wrapped_ && wrapped_->TogglePassiveMode();
}
bool tKZWrappingFolderTraverse::CreateFolder(const WideString& path, int& count, bool pathNamesFile,
                                             bool flag) {
  // With nothing wrapped, count is left as the caller set it.
  return wrapped_ && wrapped_->CreateFolder(path, count, pathNamesFile, flag);
}
int tKZWrappingFolderTraverse::RenameFile(const WideString&, const WideString&) {
  // Never forwarded, even when CanRename passes on a yes from the wrapped traverser: a caller must
  // rename through the wrapped one. ErrorText tells it so.
  ErrorText =
      "Renaming is not possible in a listing answered in front of the side; unwrap the "
      "traverser.";
  return base::kRenameFailed;
}
int tKZWrappingFolderTraverse::RenameFolder(const WideString& oldPath, const WideString& newPath) {
  // Fails in the same way and with the same text as for a file.
  return RenameFile(oldPath, newPath);
}

int tKZWrappingFolderTraverse::Forward(const WideString& pathWithMask, pw::DWORD attributeMask,
                                       base::TSearchRecW& record,
                                       const base::TListingOptions& options) {
  // Set before the check for a wrapped traverser, so even a listing that fails here ends
  // FileExists's blanket yes; with nothing wrapped it then answers false.
  forwarding_ = true;
  if (!wrapped_) return pw::ERROR_PATH_NOT_FOUND;
  return wrapped_->FindFirst(pathWithMask, attributeMask, record, options);
}

}  // namespace scan
