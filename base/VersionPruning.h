// Keeping the number of older versions of a file in bounds, and the small
// attribute helpers used around it.
#pragma once

#include <string_view>

#include "platform/win/Types.h"

namespace base {

using platform::win::WideString;

// Lists `searchPath` (a folder and a file mask), passing over hidden and
// system files and folders. With `plainName`, a file counts only when its name
// without copy marker and stored-name decorations (a version suffix stays)
// equals it, ignoring case. While more than `keep` files count (a negative
// keep is the number to delete), the oldest by last write is deleted, after a
// yes to `question` (followed by the path) when one is given; a no ends the
// pruning. Returns the number of counted files still there: one that could not
// be deleted is still there and still counts. Never throws.
int DeleteOldestFileVersions(int keep, std::u16string_view searchPath, std::u16string_view question,
                             int timeoutSeconds, std::u16string_view plainName);

// Removes the copy marker "." + "$" + digits + "$" at the end of the name
// before its extension ('report.$12$.txt' -> 'report.txt'), or when it is the
// extension ('report.$12$' -> 'report'). False, and the name unchanged, for
// any other name.
bool StripCopyMarker(WideString& name);

// Gives the destination the source's attributes (not its times); false on any error.
bool CopyFileStat(std::u16string_view source, std::u16string_view destination);

// Clears the archive attribute when it is set.
void ClearArchiveAttribute(std::u16string_view path);

}  // namespace base
