// The results of a copy besides the Windows error numbers, shared by the copier and the
// preparation of its destination.
#pragma once

#include <string_view>

#include "platform/win/Types.h"

namespace engine {

using platform::win::Int64;

// Results besides the Windows error numbers.
inline constexpr Int64 kCopyCancelled = 217;
inline constexpr Int64 kCopyRefused = 218;
inline constexpr Int64 kCopyZipFailed = 98;
inline constexpr Int64 kCopyTransferFailed = 99;
inline constexpr Int64 kCopyNoCode = 101;
inline constexpr Int64 kCopyOpenFailed9 = 107;
inline constexpr Int64 kRenameConflictNoCode = 108;
inline constexpr Int64 kWriteFailedNoCode = 29;
inline constexpr Int64 kSourceChanging = 5;
// Numbered-name mode found every number taken.
inline constexpr Int64 kNameTaken = 183;

// What a failed transfer to a server tells by its words: the result code and the side that
// failed (1 the source, 2 the destination).
struct TTransferFailure {
  Int64 Code = kCopyTransferFailed;
  int Side = 2;
};
// A local source that could not be opened is a sharing violation (32) of the source; a
// server's internal error is access denied (5) on the destination; a message that names a
// sharing or lock violation gives that code, of the source unless the server failed.
TTransferFailure ClassifyTransferError(std::string_view message);

}  // namespace engine
