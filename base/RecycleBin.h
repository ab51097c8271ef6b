// Deleting files through the shell's file operation: into the recycle bin,
// which on this system is the user's freedesktop.org Trash.
#pragma once

#include <set>
#include <string_view>
#include <vector>

#include "platform/win/Exception.h"
#include "platform/win/Types.h"

namespace base {

using platform::win::WideString;

class FyLibException : public platform::win::Exception {
 public:
  using Exception::Exception;
};

enum class TFyFileOperationOption {
  fopAllowUndo,
  fopConfirmMouse,
  fopFilesOnly,
  fopNoConfirmation,
  fopNoConfirmMkDir,
  fopRenameOnCollision,
  fopSilent,
  fopSimpleProgress,
  fopNoErrorUI,
};

// The shell flags the options stand for.
platform::win::DWORD ShellFlagsOf(const std::set<TFyFileOperationOption>& options);

class TFyFileOperation {
 public:
  std::vector<WideString> Sources;
  std::vector<WideString> Destinations;
  std::set<TFyFileOperationOption> Options{TFyFileOperationOption::fopAllowUndo};
  WideString Title;
  // Nobody answers a question here, so nothing is ever aborted.
  bool Aborted = false;

  // Deletes every source: with fopAllowUndo into the trash, else for good. The
  // first failure stops the work and raises FyLibException "File operation
  // failed" with the path and the reason; the failed source is left as it was.
  // A source that cannot go into the trash is never deleted in its place.
  void Delete();
};

// Moves the file into the recycle bin; true unless the user aborted. Raises
// FyLibException when the file could not be moved there (it then stays).
bool DeleteToRecycleBin(std::u16string_view path);

}  // namespace base
