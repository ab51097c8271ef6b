/*
 * Checks the preview texts, the group predicates and the flag layout that the header declares, so
 * that a changed code, text or bit shows up as a failing test. The texts run from a table through
 * both forms of GetActionText. The groups are compared with literal code numbers over the whole
 * byte range, which pins the numeric values as well as the membership. The flag words are checked
 * by accumulating their bits. The tests share no state and can run in any order.
 */
#include "scan/SyncActions.h"

#include <gtest/gtest.h>

namespace scan {
namespace {

// One call of GetActionText with its two expected results. The table varies leftToRight for codes
// such as cmAdjustCase, which gives "case->" or "<-case".
struct TextCase {
  BYTE action;
  DWORD itemFlags;
  BYTE state;
  bool leftToRight;
  std::u16string plain;
  std::u16string numeric;
};

TEST(SyncActionsTest, PreviewTextsInPlainAndNumericForm) {
  // The arrows are single characters given by number, so the numeric form can be read off:
  // character 232 becomes "232", and 236 followed by 231 becomes "236231".
  const std::u16string right(1, char16_t(232)), left(1, char16_t(231));
  const std::u16string both = {char16_t(236), char16_t(231)};
  const TextCase cases[] = {
      {cmLeftToRight, 0, 0, true, right, u"232"},
      {cmRightToLeft, 0, 0, true, left, u"231"},
      {cmLeftToRightAfterRename, 0, 0, true, {char16_t(236)}, u"236"},
      {cmRightToLeftAfterRename, 0, 0, true, {char16_t(235)}, u"235"},
      {cmRenameLeftCopyBoth, 0, 0, true, both, u"236231"},
      {cmRenameRightCopyBoth, 0, 0, true, {char16_t(235), char16_t(232)}, u"235232"},
      {cmConflict, 0, 0, true, u"CONFLICT", u"CONFLICT"},
      {cmConflict, kItemBinaryDifferent, 0, true, u"BADCOMP", u"BADCOMP"},
      {cmMove, 0, 0, true, u"MOVE", u"MOVE"},
      {cmDelete, 0, 0, true, u"DELETE", u"DELETE"},
      {cmDelete, 0, kStateOldVersion, true, u"Clean OV", u"Clean OV"},
      {cmDeleteFromSource, 0, kStateOldVersion, true, u"Clean OV", u"Clean OV"},
      {cmAdjustCase, 0, 0, true, u"case->", u"case->"},
      {cmAdjustCase, 0, 0, false, u"<-case", u"<-case"},
      {cmAdjustFolderTime, 0, 0, false, u"<-time", u"<-time"},
      {cmOwner, 0, 0, true, u"owner->", u"owner->"},
      {cmGroup, 0, 0, false, u"<-group", u"<-group"},
      {cmPermissions, 0, 0, true, u"perm->", u"perm->"},
      {cmOwnPerm, 0, 0, false, u"<-own/prm", u"<-own/prm"},
      {cmGrpPerm, 0, 0, true, u"grp/prm->", u"grp/prm->"},
      {cmAttributes, 0, 0, false, u"<-attr", u"<-attr"},
      {cmRename, 0, 0, true, u"RENAME", u"RENAME"},
      {cmNot, kItemBinaryEqual, 0, true, u"comp OK", u"comp OK"},
      {cmUndetermined, kItemBinaryEqual, 0, true, u"comp OK", u"comp OK"},
      {cmUndetermined, 0, 0, true, u"", u""},
      {cmUnsuccessful, 0, 0, true, u"", u""},
      {cmSkipped, kItemBinaryEqual, 0, true, u"comp OK", u"comp OK"},
      {cmDefault, kItemBinaryEqual, 0, true, u"", u""},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(std::string(SyncActionName(c.action)));
    EXPECT_EQ(GetActionText(c.action, c.itemFlags, false, c.state, c.leftToRight), c.plain);
    EXPECT_EQ(GetActionText(c.action, c.itemFlags, true, c.state, c.leftToRight), c.numeric);
  }
}

TEST(SyncActionsTest, GroupsAreTheExactSets) {
  // The counter is an int because a BYTE would wrap from 255 to 0 and the loop would not end.
  for (int code = 0; code <= 255; ++code) {
    const BYTE a = BYTE(code);
    SCOPED_TRACE(code);
    EXPECT_EQ(CopiesToRight(a), a == 1 || a == 9 || a == 11 || a == 12);
    EXPECT_EQ(CopiesToLeft(a), a == 2 || a == 10 || a == 11 || a == 12);
    EXPECT_EQ(IsMoveKind(a), a == 5 || a == 22);
    EXPECT_EQ(IsDeletion(a), a == 7 || a == 8);
    EXPECT_EQ(HasAction(a), a != 0 && a != 3);
    EXPECT_EQ(FollowsProfileDirection(a), a == 13 || a == 14 || (a >= 16 && a <= 21));
  }
  EXPECT_EQ(SyncActionName(cmRenameRightCopyBoth), "cmRenameRightCopyBoth");
  EXPECT_EQ(SyncActionName(24), "cm?");
  EXPECT_EQ(SkipReasonText(kSkippedEmptyOrphaned), "(empty, orphaned)");
  // A flag of the same word that is no skip reason has to give an empty text.
  EXPECT_EQ(SkipReasonText(kNameAddedLate), "");
}

// Each bit of a flag word has one meaning.
TEST(SyncActionsTest, FlagBitsOfOneWordDoNotOverlap) {
  // Fields of several bits stand as one mask. kSkipped alone represents the skip reasons, because
  // they are values that reuse low bits: 0x10000001 shares bit 0 with the error class mask 0xFF.
  const std::vector<std::vector<DWORD>> words = {
      {kItemFolderNeededLeft, kItemFolderNeededRight, DeletionWithheld,
       kDecorateTimeStamp | kDecorateZipPackage | kDecorateEncryptedSize |
           kDecorateEncryptionMethod,
       kItemBinaryEqual, kItemBinaryDifferent, kItemShareEntry, kItemMarkerChar,
       kItemMinutePrecision},
      {kNameErrorClassMask, kNameLeftUnfinished, kNameRightUnfinished, kNameLeftReplaced,
       kNameRightReplaced, kNameAddedLate, kNameStampAfterParts,
       kNameVersionMask | kNameBlankBeforeVersion, kSkipped, kNameBracketedVersion,
       kNameAlternativeSource},
      {kStateOldVersion, kStateHandled, kStateListed, kStateSelected, kStateSecurityFromRight},
  };
  for (const auto& flags : words) {
    DWORD seen = 0;
    for (const DWORD bits : flags) {
      // A bit already in seen belongs to an earlier entry: after 0x1 and 0x2 seen is 0x3, and a
      // second 0x2 would fail here.
      EXPECT_EQ(seen & bits, 0u) << std::hex << bits;
      seen |= bits;
    }
  }
}

}  // namespace
}  // namespace scan
