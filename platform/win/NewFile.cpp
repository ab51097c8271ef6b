// Exclusive creation of new files: open with O_CREAT | O_EXCL.
#include "platform/win/NewFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/win/Errors.h"
#include "platform/win/FileCallFaults.h"
#include "platform/win/HostPath.h"
#include "platform/win/SideFolders.h"

namespace platform::win {

bool CreateNewFileW(std::u16string_view path) {
  if (detail::FailsOnCue(FileCall::kCreate)) return false;
  const auto host = ToHostPathForChange(path);
  if (!host) return false;
  // O_EXCL makes the check and the creation one step: of two callers racing for a name, just one
  // succeeds. Without it an existing file would be opened and reported as new.
  const int fd =
      ::open(host->path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    if (errno == EEXIST) {
      SetLastError(ERROR_FILE_EXISTS);
    } else {
      SetLastErrorForHostPath(errno, host->path);
    }
    return false;
  }
  ::close(fd);
  // The descriptor is already closed, so a caller that wants to write opens the path again.
  return true;
}

}  // namespace platform::win
