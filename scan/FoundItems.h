// One item of a side's folder listing as the scan keeps it: the entry's find data,
// the stored names of the versions folded into it and its name-decoration flags.
#pragma once

#include <memory>
#include <vector>

#include "platform/win/Find.h"
#include "platform/win/Types.h"

namespace scan {

// Attribute bits of a found item beyond the file system's.
inline constexpr platform::win::DWORD kShortNameMark = 0x40000000;
inline constexpr platform::win::DWORD kTextRemovedMark = 0x80000000;

struct FoundItem {
  platform::win::WIN32_FIND_DATAW Data;
  // The decorated stored names of every version folded into this item, sorted, each once;
  // none while nothing was folded.
  std::unique_ptr<std::vector<platform::win::WideString>> AlternativeNames;
  platform::win::DWORD NameFlags = 0;
};

using TFoundList = std::vector<std::unique_ptr<FoundItem>>;

class tSyncProfilePrep;

// Where and how a side's folder is read for its listing: the folder as read (through a
// shadow copy), the path with the mask handed to the traverser, and the attribute mask.
struct TListingRequest {
  platform::win::WideString Mapped;
  platform::win::WideString SearchPath;
  platform::win::DWORD AttributeMask = 0;
};
TListingRequest ListingRequestOf(const tSyncProfilePrep& profile,
                                 const platform::win::WideString& folder, bool isRight,
                                 const platform::win::WideString& mask);

}  // namespace scan
