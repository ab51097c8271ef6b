// Choosing and making the run folder.
#include "platform/ipc/RunFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform::ipc {

namespace {

// Candidate places are tried in a fixed order, and the first that applies decides: a failure there
// gives an empty result, not a try at the next. The per-user places are created and then checked
// for owner and mode. The helpers fill `problem` on failure.
constexpr const char* kServiceFolder = "/run/pendrelsync";

// Unset and empty variables both come back empty, so callers treat them alike.
std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

bool MakeFolder(const std::string& path, std::string& problem) {
  // EEXIST also covers a file or a link, so success here doesn't prove that the path is a folder.
  if (::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST) return true;
  problem = "cannot make the run folder " + path + ": " + std::strerror(errno);
  return false;
}

// A folder that only this user may enter: not a link, this user's, no rights for others.
bool IsPrivateFolder(const std::string& path, std::string& problem) {
  struct stat info {};
  // lstat looks at a link itself, which then fails S_ISDIR.
  if (::lstat(path.c_str(), &info) != 0) {
    problem = "cannot read the run folder " + path + ": " + std::strerror(errno);
    return false;
  }
  // 077 masks the group and other bits: 0700 leaves 0 and passes, 0750 leaves 050 and is refused.
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
    problem = "the run folder " + path +
              " is not a folder of this user that only this user may enter; remove it or set "
              "PENDRELSYNC_RUNDIR";
    return false;
  }
  return true;
}

std::string PrivateFolder(const std::string& path, std::string& problem) {
  if (!MakeFolder(path, problem) || !IsPrivateFolder(path, problem)) return {};
  return path;
}

}  // namespace

std::string RunFolder(bool service, std::string& problem) {
  problem.clear();
  if (const std::string chosen = Variable("PENDRELSYNC_RUNDIR"); !chosen.empty()) {
    return MakeFolder(chosen, problem) ? chosen : std::string();
  }
  if (service && ::access(kServiceFolder, W_OK | X_OK) == 0) return kServiceFolder;
  if (const std::string runtime = Variable("XDG_RUNTIME_DIR"); !runtime.empty()) {
    return PrivateFolder(runtime + "/pendrelsync", problem);
  }
  std::string temp = Variable("TMPDIR");
  // /tmp is shared, so the user id keeps names apart: user 1000 gets /tmp/pendrelsync-1000.
  if (temp.empty()) temp = "/tmp";
  return PrivateFolder(temp + "/pendrelsync-" + std::to_string(::geteuid()), problem);
}

}  // namespace platform::ipc
