// The private temporary folder: never a fixed name that another user can plant.
#include "platform/win/TempFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>

namespace platform::win {
namespace {

bool IsPrivateFolderOfOurs(const std::string& path) {
  struct stat info {};
  // lstat does not follow a symbolic link, so a link to a good folder still fails the folder test
  // below.
  if (::lstat(path.c_str(), &info) != 0) return false;
  // Any group or other permission bit refuses the folder: 0750 & 0077 leaves 0050.
  return S_ISDIR(info.st_mode) && info.st_uid == ::geteuid() && (info.st_mode & 0077) == 0;
}

std::string MakePrivateFolder(const std::string& parent) {
  const std::string preferred = parent + "/pendrelsync-" + std::to_string(::geteuid());
  ::mkdir(preferred.c_str(), 0700);  // may exist already; checked next
  if (IsPrivateFolderOfOurs(preferred)) return preferred;
  std::string pattern = preferred + "-XXXXXX";
  // mkdtemp fills in the X characters in place and creates the folder with mode 0700, so pattern
  // then holds the real name.
  if (::mkdtemp(pattern.data()) != nullptr) return pattern;
  return {};
}

}  // namespace

std::string PrivateTempFolder() {
  static std::mutex lock;
  static std::string parent;
  static std::string folder;
  std::lock_guard guard(lock);
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string wanted = tmpdir && *tmpdir ? tmpdir : "/tmp";
  // The remembered folder is checked again on each call, so one that was deleted or opened to
  // others is replaced.
  if (folder.empty() || wanted != parent || !IsPrivateFolderOfOurs(folder)) {
    parent = wanted;
    folder = MakePrivateFolder(parent);
  }
  return folder;
}

}  // namespace platform::win
