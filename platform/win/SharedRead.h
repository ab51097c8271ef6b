// Reading a whole file while other writers are kept out, as an open for reading that
// denies writing does.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/win/Types.h"

namespace platform::win {

// Which file a name led to, whatever the spelling or links on the way.
struct FileIdentity {
  std::uint64_t Device = 0;
  std::uint64_t Inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Reads the whole file of a Windows-form path into content, holding a shared lock (an
// open file description lock, as the sharing modes of this layer use) so that a writer
// that asks for the file meanwhile is refused. False with the last error set: 2 or 3 for
// a missing file, 5 for a folder or missing rights, 32 while a writer holds the file.
bool ReadFileDenyingWrites(std::u16string_view path, std::string& content, FileIdentity& identity);

}  // namespace platform::win
