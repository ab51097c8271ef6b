// Names and preview texts of the action codes.
#include "scan/SyncActions.h"

#include <array>
#include <cstdio>

namespace scan {

// The code is used directly as an index, so the names must stand in the order of the enumeration's
// values. A new code needs its name at the same position: too few names would compile and leave
// empty ones at the end. The returned views refer to literals and stay valid for the whole run.
std::string_view SyncActionName(BYTE code) {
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
  // Codes above cmDefault can arrive in a byte, so the bound is checked before indexing.
  return code < kNames.size() ? kNames[code] : "cm?";
}

// Compares the whole value and tests no single bits. A reason combined with any other flag matches
// no case and gives an empty text, so callers have to pass the reason alone.
std::string_view SkipReasonText(DWORD nameFlags) {
  switch (nameFlags) {
    case kSkipped:
      return "(skipped)";
    case kSkippedEmptyZip:
      return "(empty ZIP file)";
    case kSkippedByMask:
      return "(filtered by mask)";
    case kSkippedDeselected:
      return "(deselected)";
    case kSkippedOther:
      return "(skipped/other)";
    case kSkippedOlderVersion:
      return "(older version file)";
    case kSkippedEmptyOrphaned:
      return "(empty, orphaned)";
    default:
      return {};
  }
}

namespace {

// Symbol-font codes of the arrows.
constexpr char kRightArrow = char(232);
constexpr char kLeftArrow = char(231);
constexpr char kDiagonalRight = char(236);
constexpr char kDiagonalLeft = char(235);

// The arrow points towards the side that receives the change: "case" gives "case->" from left to
// right and "<-case" the other way.
std::string Directed(const char* word, bool leftToRight) {
  return leftToRight ? std::string(word) + "->" : "<-" + std::string(word);
}

// The action picks the text, while flags and state only refine a few cases: a binary difference
// turns a conflict into "BADCOMP", and an old version turns a deletion into "Clean OV". Arrow
// results consist of one or two symbol codes, which GetActionText recognises by length and first
// byte, so a new word must not look like that.
std::string PlainActionText(BYTE action, DWORD itemFlags, BYTE state, bool leftToRight) {
  switch (action) {
    case cmLeftToRight:
      return {kRightArrow};
    case cmRightToLeft:
      return {kLeftArrow};
    case cmConflict:
      return itemFlags & kItemBinaryDifferent ? "BADCOMP" : "CONFLICT";
    case cmMove:
      return "MOVE";
    case cmDelete:
    case cmDeleteFromSource:
      return state & kStateOldVersion ? "Clean OV" : "DELETE";
    case cmLeftToRightAfterRename:
      return {kDiagonalRight};
    case cmRightToLeftAfterRename:
      return {kDiagonalLeft};
    case cmRenameLeftCopyBoth:
      // Two symbols, one for each copy: the diagonal arrow for the renamed file and the straight
      // one for the file going the other way.
      return {kDiagonalRight, kLeftArrow};
    case cmRenameRightCopyBoth:
      return {kDiagonalLeft, kRightArrow};
    case cmAdjustCase:
      return Directed("case", leftToRight);
    case cmAdjustFolderTime:
      return Directed("time", leftToRight);
    case cmOwner:
      return Directed("owner", leftToRight);
    case cmGroup:
      return Directed("group", leftToRight);
    case cmPermissions:
      return Directed("perm", leftToRight);
    case cmOwnPerm:
      return Directed("own/prm", leftToRight);
    case cmGrpPerm:
      return Directed("grp/prm", leftToRight);
    case cmAttributes:
      return Directed("attr", leftToRight);
    case cmRename:
      return "RENAME";
    // Nothing is going to be done for these, so the only thing worth showing is a binary
    // comparison that found both files equal.
    case cmNot:
    case cmUndetermined:
    case cmUnsuccessful:
    case cmSkipped:
      return itemFlags & kItemBinaryEqual ? "comp OK" : "";
    // Reached by cmDefault and by values outside the enumeration, which show no text.
    default:
      return {};
  }
}

}  // namespace

// Gives arrows either as characters of the symbol font or, when numeric is set, as decimal codes.
// cmRenameLeftCopyBoth holds 236 and 231 and so becomes "236231"; words such as "MOVE" come out
// the same in both modes.
WideString GetActionText(BYTE action, DWORD itemFlags, bool numeric, BYTE state, bool leftToRight) {
  const std::string text = PlainActionText(action, itemFlags, state, leftToRight);
  // Arrow codes lie above 127 and the words are plain ASCII. The cast is needed because char may
  // be signed, in which case 232 would be negative and fail the comparison.
  const bool symbols =
      !text.empty() && text.size() <= 2 && static_cast<unsigned char>(text[0]) > 127;
  WideString result;
  for (const char c : text) {
    const auto code = static_cast<unsigned char>(c);
    if (numeric && symbols) {
      // Room for three digits and the terminator, enough for the largest byte value, 255. The
      // fixed width keeps two codes in a row separable.
      char digits[4];
      std::snprintf(digits, sizeof digits, "%03u", code);
      for (const char* d = digits; *d; ++d) result += char16_t(*d);
    } else {
      // Widening from the unsigned value keeps 232 as character 232; a negative char would turn
      // into a code near the top of the 16-bit range.
      result += char16_t(code);
    }
  }
  return result;
}

}  // namespace scan
