// A tmpfs of its own through mount(2).
#include "testing/FileSystems.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace test_support {

MountedTmpfs::MountedTmpfs() {
  if (::geteuid() != 0) {
    unavailable_ = "a second file system needs a tmpfs mount, which only root may make";
  } else if (folder_.Root().empty()) {
    unavailable_ = "no folder to mount a tmpfs on";
  } else if (::mount("tmpfs", folder_.Root().c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
                     "size=16m,mode=0700") != 0) {
    unavailable_ = std::string("mounting a tmpfs failed: ") + std::strerror(errno);
  }
}

MountedTmpfs::~MountedTmpfs() {
  // Detached, so that nothing a failed test left open keeps the folder from going.
  if (unavailable_.empty()) ::umount2(folder_.Root().c_str(), MNT_DETACH);
}

}  // namespace test_support
