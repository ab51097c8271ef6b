// The streams through which a side's files are read and written: a file in the writing is
// given its name only by Commit, so a reader of the side never sees it torn.
#pragma once

#include <optional>

#include "base/Streams.h"
#include "platform/win/Types.h"

namespace base {

using platform::win::DWORD;
using platform::win::FILETIME;
using platform::win::WideString;

// A file to write on a side, and how the finished file takes its name.
struct TWriteRequest {
  // The final name; until Commit the bytes are under a partial name beside it.
  WideString Path;
  // Given to the file by Commit; none leaves the time of the writing.
  const FILETIME* LastWriteTime = nullptr;
  // The read, write and execute bits (owner, group, others) Commit gives the file. It is open
  // to its owner only until then and never gets more than these; none keeps it so.
  std::optional<DWORD> Permissions;
  // Commit replaces a file of that name; without, a file or folder there fails it (80 or
  // 183) and stays as it was.
  bool ReplaceExisting = true;
};

// A file in the writing. Writes and Commit raise platform::win::Exception with the Windows
// error code; Read and SetPosition work on what was written. Commit writes the bytes through
// to the disk, sets the time and permissions, gives the file its name in one step and makes
// the name durable; it is called once. An output discarded or destroyed before a Commit that
// worked leaves nothing behind, under the final name or the partial one.
class tSideOutput : public TStream {
 public:
  virtual void Commit() = 0;
  virtual void Discard() noexcept = 0;
};

}  // namespace base
