// The action codes of a file pair, as far as the change-tracking database stores and
// names them; the pair decision adds its groups and texts here.
#pragma once

#include <cstdint>
#include <string_view>

namespace scan {

enum TSyncAction : std::uint8_t {
  cmNot = 0,
  cmLeftToRight = 1,
  cmRightToLeft = 2,
  cmUndetermined = 3,
  cmConflict = 4,
  cmMove = 5,
  cmUnsuccessful = 6,
  cmDelete = 7,
  cmDeleteFromSource = 8,
  cmLeftToRightAfterRename = 9,
  cmRightToLeftAfterRename = 10,
  cmRenameLeftCopyBoth = 11,
  cmRenameRightCopyBoth = 12,
  cmAdjustCase = 13,
  cmAdjustFolderTime = 14,
  cmSkipped = 15,
  cmOwner = 16,
  cmGroup = 17,
  cmPermissions = 18,
  cmOwnPerm = 19,
  cmGrpPerm = 20,
  cmAttributes = 21,
  cmRename = 22,
  cmDefault = 23,
};

// The code's name as traces print it ("cmLeftToRight"); "cm?" for a stored byte
// beyond the last code (a damaged record).
std::string_view SyncActionName(std::uint8_t code);

}  // namespace scan
