// The delete operation of the shell and the recycle bin.
#include "base/RecycleBin.h"

#include "base/RemoteUrls.h"
#include "platform/win/Errors.h"
#include "platform/win/FileOperations.h"
#include "platform/win/RecycleBin.h"
#include "platform/win/Text.h"

namespace base {

using platform::win::DWORD;

namespace {

// Deletes files one at a time, into the trash or for good, and turns operation options into flag
// bits. DeleteToRecycleBin fills a TFyFileOperation and runs Delete, which chooses its route by
// fopAllowUndo alone and raises through RaiseFailed. The table is indexed by the enumerator's
// value, so its order must follow TFyFileOperationOption.
constexpr DWORD kFlags[] = {0x40, 0x2, 0x80, 0x10, 0x200, 0x8, 0x4, 0x100, 0x400};

[[noreturn]] void RaiseFailed(const WideString& path) {
  // Read first, since building the message makes further calls that could change the last error.
  const DWORD code = platform::win::GetLastError();
  throw FyLibException(u"File operation failed: " + DisplayPathOfW(path) + u": " +
                           platform::win::Utf8ToWide(platform::win::SystemErrorText(code)),
                       code);
}

}  // namespace

DWORD ShellFlagsOf(const std::set<TFyFileOperationOption>& options) {
  DWORD flags = 0;
  // fopAllowUndo (0) gives 0x40 and fopSilent (6) gives 0x4, together 0x44.
  for (const auto option : options) flags |= kFlags[static_cast<int>(option)];
  return flags;
}

void TFyFileOperation::Delete() {
  Aborted = false;
  const bool toTrash = Options.contains(TFyFileOperationOption::fopAllowUndo);
  for (const auto& source : Sources) {
    const bool done =
        toTrash ? platform::win::MoveToRecycleBin(source) : platform::win::DeleteFileW(source);
    // Sources before the failed one stay deleted; those after it are not tried.
    if (!done) RaiseFailed(source);
  }
}

bool DeleteToRecycleBin(std::u16string_view path) {
  TFyFileOperation operation;
  operation.Sources.emplace_back(path);
  operation.Options = {TFyFileOperationOption::fopAllowUndo,
                       TFyFileOperationOption::fopNoConfirmation, TFyFileOperationOption::fopSilent,
                       TFyFileOperationOption::fopNoErrorUI};
  operation.Delete();
  return !operation.Aborted;
}

}  // namespace base
