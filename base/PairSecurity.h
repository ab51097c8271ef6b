// Whether the security of the two files of a pair differs, and which
// security action the pair gets when it does.
#pragma once

#include "base/FileListEntry.h"
#include "base/FileSecurity.h"

namespace base {

// What to compare and in which direction.
struct TPairSecurityOptions {
  bool CompareOwner = false;
  bool CompareGroup = false;
  bool ComparePermissions = false;
  // Map the source's accounts to those of the same names on the other side.
  bool Translate = false;
  // Compare the source's list as it would be after inheriting from the
  // other file's folder.
  bool Inherit = false;
  bool LeftToRight = true;
  int MaxAddedDenyEntries = 0;
  WideString TargetDomain;
};

// Compares the security of leftPath\name and rightPath\stored name of the
// entry (the two paths themselves for an entry without a name) and sets the
// entry's Action to cmOwner, cmGroup, cmPermissions, cmOwnPerm or cmGrpPerm
// when they differ; State bit 16 says the right side is the source. The
// parent's security is read once into parentCache and kept there for the
// next pairs of the folder. A file that cannot be opened is logged in the run
// log and leaves the entry as it is.
void CompareFileSecurityOfPair(const WideString& leftPath, const WideString& rightPath,
                               TFileListEntry& entry, const TPairSecurityOptions& options,
                               KZFileSecurityObject& parentCache);

}  // namespace base
