// The local side's moves of files: through the file system, which also moves between drives
// and replaces a file at the new path, and into the recycle bin.
#include "base/FolderTraverse.h"
#include "base/RecycleBin.h"
#include "base/SystemUtils.h"
#include "base/WideFiles.h"
#include "base/WidePathParts.h"
#include "platform/win/Errors.h"
#include "platform/win/Text.h"

namespace base {
namespace {

namespace win = platform::win;

bool PathTaken(const WideString& path) {
  return WideFileExists(path) || WideDirectoryExists(path);
}

}  // namespace

bool tKZWindowsFolderTraverse::MoveFile(const WideString& from, const WideString& to) {
  if (!MovesThroughFileSystem()) return tKZFolderTraverse::MoveFile(from, to);
  ErrorCode = 0;
  if (PathTaken(to)) return Refused(win::ERROR_ALREADY_EXISTS);
  const MoveResult moved = MoveFileRetry(from, to, false);
  if (moved.moved) return true;
  if (WideFileExists(to)) return Refused(win::ERROR_ALREADY_EXISTS);
  if (!PathTaken(from)) return Refused(win::ERROR_FILE_NOT_FOUND);
  return Refused(moved.error != 0 ? std::int32_t(moved.error)
                                  : std::int32_t(win::ERROR_ACCESS_DENIED));
}

bool tKZWindowsFolderTraverse::MoveReplacing(const WideString& from, const WideString& to,
                                             int& foldersMade) {
  if (!MovesThroughFileSystem()) return tKZFolderTraverse::MoveReplacing(from, to, foldersMade);
  ErrorCode = 0;
  int made = 0;
  // A folder that cannot be made fails the move, which tells why.
  WideForceDirectories(WideExtractFileDir(to), made, nullptr);
  foldersMade += made;
  const MoveResult moved = MoveFileWide(from, to, true);
  if (moved.moved) return true;
  if (!WideFileExists(to)) return Refused(std::int32_t(moved.error));
  // The file there could not be replaced: it is deleted, and the move tried once more.
  DeleteFile(to);
  const MoveResult again = MoveFileRetry(from, to, true);
  return again.moved || Refused(std::int32_t(again.error));
}

bool tKZWindowsFolderTraverse::MoveToRecycleBin(const WideString& path) {
  ErrorCode = 0;
  try {
    DeleteToRecycleBin(path);
  } catch (const FyLibException& failure) {
    ErrorCode =
        failure.Code() != 0 ? std::int32_t(failure.Code()) : std::int32_t(win::ERROR_ACCESS_DENIED);
    ErrorText = win::WideToAnsi(failure.Message());
    return false;
  }
  return true;
}

}  // namespace base
