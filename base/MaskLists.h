// Include and exclude mask lists applied to names and relative paths.
#pragma once

#include <atomic>
#include <string_view>
#include <vector>

#include "base/WildcardMasks.h"

namespace base {

// Set by the scan when both sides of a profile respect case; the listing and
// file-list sort orders then respect case too.
extern std::atomic<bool> CaseSensitiveSort;

// list: entries separated by ";" or CR. An entry with "\" or "/" is a path
// mask for the relative path (when there is one), any other a name mask
// (".txt" means "*.txt"). "(all)" matches everything, "(none)" ends the list
// without a match. A list that is blank gives way to defaultList.
bool MatchesMaskList(std::u16string_view name, std::u16string_view relativePath,
                     std::u16string_view list, std::u16string_view defaultList);

// Mask lists compiled once, for names tested many times.
using TMaskObjectList = std::vector<TMaskObject>;

// An empty or missing list gives defaultResult.
bool MatchesMaskObjects(std::u16string_view name, std::u16string_view relativePath,
                        const TMaskObjectList* list, bool defaultResult);

}  // namespace base
