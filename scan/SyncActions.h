// The one table of a file pair's action codes, the groups in which they are
// tested, the entry flags that travel with them, their names and preview texts.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/FileListEntry.h"
#include "platform/win/Types.h"

namespace scan {

using platform::win::BYTE;
using platform::win::DWORD;
using platform::win::WideString;

using base::TSyncAction;
using enum base::TSyncAction;

// The code's name as traces print it ("cmLeftToRight"); "cm?" for a stored byte
// beyond the last code (a damaged record).
std::string_view SyncActionName(BYTE code);

// --- Groups: every test of a group goes through these -----------------------------------

constexpr bool CopiesToRight(BYTE a) {
  return a == cmLeftToRight || a == cmLeftToRightAfterRename || a == cmRenameLeftCopyBoth ||
         a == cmRenameRightCopyBoth;
}
constexpr bool CopiesToLeft(BYTE a) {
  return a == cmRightToLeft || a == cmRightToLeftAfterRename || a == cmRenameLeftCopyBoth ||
         a == cmRenameRightCopyBoth;
}
constexpr bool IsMoveKind(BYTE a) {
  return a == cmMove || a == cmRename;
}
constexpr bool IsDeletion(BYTE a) {
  return a == cmDelete || a == cmDeleteFromSource;
}
// 0 and 3 are "no change" everywhere: a pair the run copied gets 3 back.
constexpr bool HasAction(BYTE a) {
  return a != cmNot && a != cmUndetermined;
}
// Carried out in the profile's own direction only.
constexpr bool FollowsProfileDirection(BYTE a) {
  return a == cmAdjustCase || a == cmAdjustFolderTime || (a >= cmOwner && a <= cmAttributes);
}

// --- First flag word (TFileListEntry::ItemFlags) ----------------------------------------

inline constexpr DWORD kItemFolderNeededLeft = 0x1;
inline constexpr DWORD kItemFolderNeededRight = 0x2;
inline constexpr DWORD DeletionWithheld = 0x4;
// The storage form the run chose before copying is the decoration set of stored
// names: 8, 16, 128 and the field of bits 8-10 (encryption mode 0 none, 1 3DES, 2 AES).
using base::kDecorateEncryptedSize;
using base::kDecorateEncryptionMethod;
using base::kDecorateTimeStamp;
using base::kDecorateZipPackage;
inline constexpr DWORD kItemBinaryEqual = 0x800;
inline constexpr DWORD kItemBinaryDifferent = 0x1000;
using base::kItemMarkerChar;  // 0x4000: the name's first character is a marker
using base::kItemShareEntry;  // 0x2000: sizes hold share indices
// Times exact to the minute only: no 2-second tolerance for this pair.
inline constexpr DWORD kItemMinutePrecision = 0x8000;

// --- Second flag word (TFileListEntry::NameFlags) ---------------------------------------

inline constexpr DWORD kNameErrorClassMask = 0xFF;  // with cmUnsuccessful
// The stored-name flags: unfinished copies (0x100 LeftFlag256, 0x200
// RightFlag512), replaced files (0x1000, 0x2000), the stamp after the parts
// (0x8000), the version (bits 16-26, 27 and 30).
using base::kNameBlankBeforeVersion;
using base::kNameBracketedVersion;
using base::kNameLeftReplaced;
using base::kNameLeftUnfinished;
using base::kNameRightReplaced;
using base::kNameRightUnfinished;
using base::kNameStampAfterParts;
using base::kNameVersionMask;
// Added late by the HTTP transport and waiting to be parsed; an entry whose
// other side is taken as present without listing carries it too, as its page
// is parsed the same way.
inline constexpr DWORD kNameAddedLate = 0x4000;
inline constexpr DWORD kNameAlternativeSource = 0x80000000;
// A folder of the preview with shown content below it (set by the folder tree).
inline constexpr DWORD kNameVisibleContent = 0x20000000;
// Verification runs: why an item was skipped (values, not bits, from 0x10000000).
inline constexpr DWORD kSkipped = 0x10000000;
inline constexpr DWORD kSkippedEmptyZip = 0x10000001;
inline constexpr DWORD kSkippedByMask = 0x10000002;
inline constexpr DWORD kSkippedDeselected = 0x10000004;
inline constexpr DWORD kSkippedOther = 0x10000008;
inline constexpr DWORD kSkippedOlderVersion = 0x10000010;
inline constexpr DWORD kSkippedEmptyOrphaned = 0x10000020;
// "(skipped)" ... "(empty, orphaned)"; empty for a value that is no skip reason.
std::string_view SkipReasonText(DWORD nameFlags);

// --- State byte -------------------------------------------------------------------------

inline constexpr BYTE kStateOldVersion = 0x1;  // removed by the version keeping
inline constexpr BYTE kStateHandled = 0x2;     // being handled by the run
using base::kStateListed;                      // 0x4
using base::kStateSecurityFromRight;           // 0x10: read by the run
using base::kStateSelected;                    // 0x8

// The preview's text for a code. leftToRight is the profile's direction, which
// the direction-only codes show. The numeric form writes a one- or
// two-character symbol text as the three-digit decimal codes of its characters.
WideString GetActionText(BYTE action, DWORD itemFlags, bool numeric, BYTE state, bool leftToRight);

}  // namespace scan
