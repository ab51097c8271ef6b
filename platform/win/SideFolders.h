// The base folders of a run's sides, below which the run's threads change
// nothing through a symbolic link.
//
// The user chose each base folder, so a base that is a link is followed. Below
// it, a link is an item of its own: a path whose folders pass through one is
// never written, deleted, renamed, given times, attributes or security, or made
// into a folder. The functions that change files and folders (FileOperations.h,
// FileHandles.h when opening for writing or creating, FileAttributes.h,
// FileInfo.h, NamedSecurity.h, RecycleBin.h, NewFile.h) ask
// ToHostPathForChange for their host path: below a base of the calling
// thread's side folders it opens the folder that holds the path by a walk from
// the base that follows no link, and the change is made in the folder that
// walk opened, by the name alone. A folder swapped for a link between two
// changes stops the second one: the check and the use are one walk. Each
// change walks anew (one openat2 call where the kernel has it; the walked
// folder, opened only to name through, is closed at once); an unnamed copy is
// named in the folder its creation reached (FileHandles.h).
//
// Threads: each thread has its own side folders (none at first), set for a
// scope by SideFoldersScope. A thread that changes a side for the run (the
// copier's worker) takes its creator's through SideFoldersOfThisThread. The
// closing thread only closes descriptors and needs none.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/HostPath.h"
#include "platform/win/Types.h"

namespace platform::win {

class SideFolders {
 public:
  struct Base {
    std::string hostPath;
    // The base folder opened when the side folders were made (links followed), so that a
    // change below it walks from there; closed (-1) when it could not be opened then.
    int folder = -1;
  };

  // Windows-form base folders; those without a host path (remote URLs) are left out.
  explicit SideFolders(const std::vector<WideString>& baseFolders);
  ~SideFolders();
  SideFolders(const SideFolders&) = delete;
  SideFolders& operator=(const SideFolders&) = delete;

  // The base that `hostPath` lies strictly below (the longest), or none.
  const Base* BaseAbove(std::string_view hostPath) const;

 private:
  std::vector<Base> bases_;
};

// Makes `folders` the calling thread's side folders until it ends, then puts
// back the ones before. An empty pointer means none.
class SideFoldersScope {
 public:
  explicit SideFoldersScope(std::shared_ptr<const SideFolders> folders);
  ~SideFoldersScope();
  SideFoldersScope(const SideFoldersScope&) = delete;
  SideFoldersScope& operator=(const SideFoldersScope&) = delete;

 private:
  std::shared_ptr<const SideFolders> previous_;
};

// The calling thread's side folders, for a worker it starts; may be empty.
std::shared_ptr<const SideFolders> SideFoldersOfThisThread();

// ToHostPath for a path about to be changed. Below a base of the thread's side
// folders, the folder that holds the path is opened without following any link
// and the result names the path through that open folder (it stays open as
// long as the result lives; IsLinkFree() is true): as `path` for any call, and
// as AtFolder() and AtName() for the "...at" calls. The last name itself is not
// looked at: a caller that would follow it asks for that not to happen
// (O_NOFOLLOW, AT_SYMLINK_NOFOLLOW, or an operation that never follows).
// Fails with 681 when a link stands where a folder is expected, 3 when a
// folder is missing or is no folder.
std::optional<HostPath> ToHostPathForChange(std::u16string_view windowsPath);
// The same for a folder that the caller changes inside (makes an unnamed file
// in it): the walk opens the folder itself, so it must not be a link either.
std::optional<HostPath> ToHostFolderForChange(std::u16string_view windowsFolder);

namespace detail {
// Opens `relativeFolder` ("a/b", or empty for `base` itself) below the open
// folder `base` without following a link; how: openat2 where the kernel has
// it, else one name at a time. A descriptor that only names the folder
// (O_PATH), or -1 with errno set: ELOOP for a link in the way, ENOENT or
// ENOTDIR for a missing folder or one that is a file.
int OpenFolderBeneath(int base, std::string_view relativeFolder);
// The same, one name at a time only (what kernels without openat2 get).
int OpenFolderBeneathByNames(int base, std::string_view relativeFolder);
}  // namespace detail

}  // namespace platform::win
