// Names of the action codes.
#include "scan/SyncActions.h"

#include <array>

namespace scan {

std::string_view SyncActionName(std::uint8_t code) {
  static constexpr std::array<std::string_view, cmDefault + 1> kNames = {"cmNot",
                                                                         "cmLeftToRight",
                                                                         "cmRightToLeft",
                                                                         "cmUndetermined",
                                                                         "cmConflict",
                                                                         "cmMove",
                                                                         "cmUnsuccessful",
                                                                         "cmDelete",
                                                                         "cmDeleteFromSource",
                                                                         "cmLeftToRightAfterRename",
                                                                         "cmRightToLeftAfterRename",
                                                                         "cmRenameLeftCopyBoth",
                                                                         "cmRenameRightCopyBoth",
                                                                         "cmAdjustCase",
                                                                         "cmAdjustFolderTime",
                                                                         "cmSkipped",
                                                                         "cmOwner",
                                                                         "cmGroup",
                                                                         "cmPermissions",
                                                                         "cmOwnPerm",
                                                                         "cmGrpPerm",
                                                                         "cmAttributes",
                                                                         "cmRename",
                                                                         "cmDefault"};
  if (code < kNames.size()) return kNames[code];
  return "cm?";
}

}  // namespace scan
