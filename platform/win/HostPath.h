// Windows-form paths and the host (Linux) paths behind them: the drive table,
// long-path prefixes, separators and the reversible name escape per component.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/Types.h"

namespace platform::win {

// One drive letter ("D:") or network share ("\\server\share") and the host
// folder it stands for.
struct DriveMapping {
  WideString name;
  std::string hostRoot;
  friend bool operator==(const DriveMapping&, const DriveMapping&) = default;
};

// "C:": a letter and a colon.
bool IsDriveName(std::u16string_view name);

// Reads a table written as "D=/mnt/data;\\server\share=/mnt/share". Entries
// that are not a letter or a "\\server\share" name with an absolute host
// folder are left out and returned in `rejected`.
std::vector<DriveMapping> ParseDriveTable(std::u16string_view text,
                                          std::vector<WideString>* rejected = nullptr);

// The drive table in use: "C:" is "/" unless an entry names C, then the
// entries of the environment variable PENDRELSYNC_DRIVES (read on first use).
std::vector<DriveMapping> DriveTable();
// The entries of PENDRELSYNC_DRIVES that were left out, for the start-up log.
std::vector<WideString> RejectedDriveTableEntries();
// Replaces the configured entries (tests, or a program that reads its own
// settings); "C:" stays "/" unless the entries name it.
void SetDriveTable(std::vector<DriveMapping> mappings);

struct HostPath {
  std::string path;
  // The path names a drive root or share root itself: listings there have
  // no "." and ".." entries, as on Windows.
  bool isVolumeRoot = false;
  // Set by ToHostPathForChange (SideFolders.h) below a side's base folder: `path` names the
  // entry through this open folder, reached without following a link, which stays open as
  // long as this value (or a copy of it) lives.
  std::shared_ptr<const void> heldFolder;
  int heldFolderFd = -1;
  std::string nameInHeldFolder;  // "." when the path is the held folder itself
  bool IsLinkFree() const { return heldFolder != nullptr; }

  // The path for the "...at" calls, which need no lookup of the held folder: a folder
  // descriptor (AT_FDCWD for none) and a name in it.
  int AtFolder() const;
  const char* AtName() const { return IsLinkFree() ? nameInHeldFolder.c_str() : path.c_str(); }
};

// The host path of a Windows-form path. "\\?\" and "\\?\UNC\" are dropped
// (after "\\?\" a path without a drive is taken from the root),
// "/" counts as "\", "." and ".." are resolved by name and never climb above
// the drive or share, and each name goes through the reversible escape.
// "X:\..." and "\\server\share\..." map through the drive table, a rooted
// "\home\ann" is the host's "/home/ann" (so a typed Linux path works too), and
// a relative path stays relative to the current folder. On failure the last
// error is 3 (empty path or unknown drive), 53 (unknown share) or 123 (a name
// holding a NUL character).
std::optional<HostPath> ToHostPath(std::u16string_view windowsPath);

// The Windows form of a host path: the drive or share whose folder holds it
// (the longest match), or a rooted "\..." path when none does. Relative
// paths stay relative.
WideString WindowsPathOf(std::string_view hostPath);
// The same through the drive letters only ("X:\..."), never a share: the
// local path of a share's folder.
WideString DrivePathOf(std::string_view hostPath);

// A path as a user may type it: an absolute Linux path ("/home/ann/docs")
// becomes its Windows form ("C:\home\ann\docs"); any other text is returned
// as it is.
WideString WindowsFormOf(std::u16string_view typedPath);

// Paths as a person reads them in logs and on the console: the Linux form in
// UTF-8, each name as HostTextForDisplay shows it (the path typed by the user). A Windows-form path
// goes through the drive table ("C:\home\ann" -> "/home/ann"); one the table cannot map keeps its
// Windows form. The last error is kept.
UTF8String DisplayFormOfPath(std::u16string_view windowsPath);

// The folder part ("." for a bare name, "/" at the root) and the last name of
// a host path.
std::string HostFolderOf(std::string_view hostPath);
std::string_view HostNameOf(std::string_view hostPath);

// Sets the last error for a failed call on a host path: a missing entry whose
// folder is missing too is 3 (path not found) rather than 2. Returns the code.
DWORD SetLastErrorForHostPath(int errnoValue, const std::string& hostPath);

}  // namespace platform::win
