// The pair tests the decision and the passes after it share: sizes within the side's
// granularity, times by the profile's rules, and the on-disk check before a deletion.
#include "base/FileTimeCompare.h"
#include "base/Paths.h"
#include "base/WideFiles.h"
#include "platform/win/Text.h"
#include "scan/SyncProfilePrep.h"

namespace scan {

// A negative size on either side matches whatever the other is. Otherwise sizes are rounded up to
// whole blocks: with 512, sizes 1 and 512 both give 1, while 513 gives 2. An empty file gives 0
// and so never equals one with contents.
bool tSyncProfilePrep::SameSizeInBlocks(Int64 a, Int64 b) const {
  if (a < 0 || b < 0) return true;
  if (SizeGranularity <= 0) return a == b;
  const Int64 g = SizeGranularity;
  return (a + g - 1) / g == (b + g - 1) / g;
}

// Plain equality is tried first and settles the simple cases; only then do tolerance and hour
// shifts count. Exact times or a minute-only listing turn off the last argument of the first test.
bool tSyncProfilePrep::SameFileTime(const FILETIME& left, const FILETIME& right,
                                    DWORD itemFlags) const {
  const bool minuteOnly = itemFlags & kItemMinutePrecision;
  if (base::FileTimesEqual(left, right, !ExactTimes && !minuteOnly)) return true;
  return base::FileTimesMatch(left, right, UseTimeTolerance, IgnoreHourOffsets, minuteOnly,
                              MaxHourOffset, TimeToleranceSeconds);
}

bool tSyncProfilePrep::DoubleCheckDeletion(TFileListEntry& entry) {
  if (entry.LeftExists && entry.RightExists) return false;
  const auto presentAfterAll = [&](bool found, bool folder, bool remote, const WideString& base) {
    // Folders and remote sides are not looked up again, so for them the listing stands.
    if (found || folder || remote) return false;
    return base::WideFileExists(base::NormalizePath(base + u"\\" + entry.GetRelativePath(false)));
  };
  const bool leftThere =
      presentAfterAll(entry.LeftExists, entry.LeftIsFolder, LeftIsRemote, entry.GetLeftBase());
  const bool rightThere =
      presentAfterAll(entry.RightExists, entry.RightIsFolder, RightIsRemote, entry.GetRightBase());
  if (!leftThere && !rightThere) return true;
  // OriginalAction changes too, so no trace of the deletion remains in the entry.
  entry.Action = entry.OriginalAction = cmNot;
  entry.LeftExists = entry.RightExists = true;
  LogDeletion("NOT deleted due to DoubleCheck," + entry.GetFolderA() + "\\" +
              entry.GetNameA(false) + ",exists both on," +
              platform::win::WideToAnsi(entry.GetLeftBase()) + ",and on," +
              platform::win::WideToAnsi(entry.GetRightBase()));
  return false;
}

}  // namespace scan
