// Temporary folders for tests.
#include "testing/TempTree.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/win/FileDescriptor.h"
#include "platform/win/HostPath.h"
#include "platform/win/TempFolder.h"

namespace test_support {
namespace {

namespace fs = std::filesystem;

// Read-only folders made by a test must not stop the clean-up.
void RestoreWriteBits(const std::string& root) {
  std::error_code ignored;
  // An empty root means the folder was never made.
  if (root.empty()) return;
  // An entry's bits are restored before increment steps into it, so a locked folder can still be
  // entered and its own subfolders reached.
  for (auto it = fs::recursive_directory_iterator(root, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // Links are passed over because permissions follows them and would change a folder outside the
    // tree.
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
    }
  }
}

}  // namespace

TempTree::TempTree(const std::filesystem::path& parent) {
  std::string pattern = (parent / "pendrel-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place, so pattern holds the real path
  // afterwards.
  root_ = ::mkdtemp(pattern.data()) ? pattern : std::string();
}

TempTree::~TempTree() {
  std::error_code ignored;
  // Must come before remove_all, which cannot delete entries from a folder without write
  // permission.
  RestoreWriteBits(root_);
  if (!root_.empty()) fs::remove_all(root_, ignored);
}

platform::win::WideString TempTree::Path(const std::string& relative) const {
  // An empty name gives the root itself, without the trailing slash Host would add.
  return platform::win::WindowsPathOf(relative.empty() ? root_ : Host(relative));
}

void TempTree::MakeFolder(const std::string& relative) const {
  fs::create_directories(Host(relative));
}

bool TempTree::SetModified(const std::string& relative, std::time_t seconds,
                           long nanoseconds) const {
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  return ::utimensat(AT_FDCWD, Host(relative).c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

timespec TempTree::Modified(const std::string& relative) const {
  struct stat status {};
  if (::lstat(Host(relative).c_str(), &status) != 0) return {-1, -1};
  return status.st_mtim;
}

void TempTree::WriteFile(const std::string& relative, const std::string& content) const {
  std::error_code ignored;
  std::filesystem::create_directories(std::filesystem::path(Host(relative)).parent_path(), ignored);
  std::ofstream(Host(relative), std::ios::binary | std::ios::trunc) << content;
}

std::optional<std::string> TempTree::ReadFile(const std::string& relative) const {
  return platform::win::ReadWholeFile(Host(relative));
}

bool TempTree::Exists(const std::string& relative) const {
  std::error_code ignored;
  // Looks at the link and not its target, so a dangling link counts as present.
  return fs::exists(fs::symlink_status(Host(relative), ignored));
}

ScratchFolder::ScratchFolder() : TempTree(platform::win::PrivateTempFolder()) {}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::stringstream text;
  // Reads to the end of the stream and asks for no size, so /proc files, which report size 0, come
  // out whole.
  text << file.rdbuf();
  return text.str();
}

}  // namespace test_support
