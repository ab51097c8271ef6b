// Folder listings as FindFirstFileW, FindNextFileW and FindClose give them.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "platform/win/Types.h"

namespace platform::win {

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes = 0;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh = 0;
  DWORD nFileSizeLow = 0;
  DWORD dwReserved0 = 0;
  DWORD dwReserved1 = 0;
  WideString cFileName;
  // Always empty: Linux file systems keep no 8.3 names.
  WideString cAlternateFileName;
};

// An open listing; closed when it goes out of scope.
class FindHandle {
 public:
  FindHandle();
  ~FindHandle();
  FindHandle(FindHandle&&) noexcept;
  FindHandle& operator=(FindHandle&&) noexcept;

  bool IsValid() const { return search_ != nullptr; }

  struct Search;  // the state of the listing, private to Find.cpp

 private:
  friend FindHandle FindFirstFileW(std::u16string_view, WIN32_FIND_DATAW&);
  friend FindHandle FoundEntryHandle();
  friend bool FindNextFileW(FindHandle&, WIN32_FIND_DATAW&);
  friend bool FindClose(FindHandle&);
  friend std::vector<WideString> TakePassedOverEntries(FindHandle&);

  std::unique_ptr<Search> search_;
};

// Starts a listing of "folder\mask" (FindMask rules), or looks up a single
// path when its last name holds no wildcard. Entries are not sorted; a
// folder that is not a drive or share root lists "." and ".." first, as
// Windows does. Devices, pipes and sockets are not listed: reading them would
// block or never end. Links are listed as links (FILE_ATTRIBUTE_SYMBOLIC_LINK).
// On failure the handle is invalid and the last error is 2 (no match, or an
// empty mask as in "C:\dir\"), 3 (no such folder) or what the host reports.
FindHandle FindFirstFileW(std::u16string_view pathWithMask, WIN32_FIND_DATAW& data);

// A valid handle with nothing left to list, for a side that found its one entry in its own
// way (a server's listing): FindNextFileW answers 18 (no more files).
FindHandle FoundEntryHandle();

// The next match; false with 18 (no more files) at the end.
bool FindNextFileW(FindHandle& handle, WIN32_FIND_DATAW& data);

// The names of the devices, pipes and sockets that match the listing's mask and that
// it passed over since the last call; none for a closed handle.
std::vector<WideString> TakePassedOverEntries(FindHandle& handle);

// Ends the listing; false with 6 when it was not open.
bool FindClose(FindHandle& handle);

}  // namespace platform::win
