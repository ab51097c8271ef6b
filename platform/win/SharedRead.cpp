// Whole reads under a shared lock.
#include "platform/win/SharedRead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/win/Errors.h"
#include "platform/win/FileDescriptor.h"
#include "platform/win/HostPath.h"

namespace platform::win {

bool ReadFileDenyingWrites(std::u16string_view path, std::string& content, FileIdentity& identity) {
  const auto host = ToHostPath(path);
  if (!host) return false;
  UniqueFd fd(::open(host->path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.IsOpen()) {
    // A missing file and a missing folder both give ENOENT, so the path goes along with errno to
    // tell error 2 from 3.
    SetLastErrorForHostPath(errno, host->path);
    return false;
  }
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0) {
    SetLastErrorFromErrno();
    return false;
  }
  // open accepts a folder for reading, so it has to be refused here.
  if (S_ISDIR(info.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  // l_start and l_len stay 0, which covers the file from its first byte to its end, however far it
  // grows.
  struct flock shared {};
  shared.l_type = F_RDLCK;
  shared.l_whence = SEEK_SET;
  if (::fcntl(fd.Get(), F_OFD_SETLK, &shared) != 0) {
    SetLastError(errno == EAGAIN || errno == EACCES ? ERROR_SHARING_VIOLATION
                                                    : ErrorFromErrno(errno));
    return false;
  }
  // Set before the read, so it is filled in even if ReadAll fails; earlier failures leave both
  // outputs untouched.
  identity = {std::uint64_t(info.st_dev), std::uint64_t(info.st_ino)};
  content.clear();
  return ReadAll(fd.Get(), content);
}

}  // namespace platform::win
