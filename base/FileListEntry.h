// The file-list entry: one file or folder pair of a profile run with its
// action, flags and times of both sides, the per-folder counters, the sort
// order of the list, the display text and the action codes.
//
// A run holds one entry per pair, so an entry is kept small: texts are packed
// (one byte per character while Latin-1 suffices) in shared immutable blocks,
// so entries of one folder hold their folder and bases once between them;
// the entry's own heap use is its name's block and, for folders, its counters.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "base/StoredNames.h"
#include "base/WideFiles.h"
#include "platform/win/Types.h"

namespace base {

using platform::win::AnsiString;
using platform::win::BYTE;
using platform::win::FILETIME;

// A packed text (PackWideString form) in an immutable block shared by its
// copies; the empty text holds no block.
class TPackedText {
 public:
  TPackedText() = default;
  explicit TPackedText(std::string_view packed);
  TPackedText(const TPackedText& other) noexcept;
  TPackedText(TPackedText&& other) noexcept;
  TPackedText& operator=(const TPackedText& other) noexcept;
  TPackedText& operator=(TPackedText&& other) noexcept;
  ~TPackedText();

  std::string_view Bytes() const;
  bool Empty() const { return block_ == nullptr; }
  // The heap bytes of the block (shared between copies).
  size_t HeapBytes() const;

 private:
  struct Block;
  void Release() noexcept;
  Block* block_ = nullptr;
};

// The action code of a pair. The file-pair actions (scan/SyncActions.h) own
// the table of codes, groups and flags; the codes live here because the
// entry and the security comparison give them.
enum TSyncAction : BYTE {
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

// The bits the entry's own accessors read. They are part of the one table of
// action codes and entry flags that the file-pair actions (scan/SyncActions.h)
// own; nothing else defines them. The name flags of stored names
// (base/StoredNames.h) are the entry's second flag word.
inline constexpr BYTE kStateListed = 4;    // shown in the preview
inline constexpr BYTE kStateSelected = 8;  // shown with an action
// Read by the run: the security action goes from right to left.
inline constexpr BYTE kStateSecurityFromRight = 16;
inline constexpr DWORD kItemShareEntry = 0x2000;
inline constexpr DWORD kItemMarkerChar = 0x4000;

// What an entry owns beside its texts: a folder's counters, or the list
// object a traverser hands over with a file.
class TEntryAttachment {
 public:
  virtual ~TEntryAttachment() = default;
  // The items of a list attachment (older versions of a file).
  virtual int Count() const { return 0; }
};

// Counts and byte totals of everything below a folder.
struct TFolderCounters : TEntryAttachment {
  std::int32_t FilesWithAction = 0;
  std::int32_t FoldersWithAction = 0;
  std::int32_t CopiesLeftToRight = 0;
  std::int32_t CopiesRightToLeft = 0;
  std::int32_t Deletions = 0;
  std::int32_t Moves = 0;
  std::int32_t OtherActions = 0;
  Int64 LeftBytes = 0;
  Int64 RightBytes = 0;
  Int64 PairBytes = 0;
  Int64 BytesLeftToRight = 0;
  Int64 BytesRightToLeft = 0;

  void Init() { *this = TFolderCounters(); }
  void Add(const TFolderCounters& other);
};

// A folder as entries keep it: a lone separator becomes empty, and a folder
// whose first "\" stands after its first character gets a leading one.
WideString NormalizedFolderText(std::u16string_view folder);

struct TFileListEntry {
  std::int32_t FileNumber = 0;
  std::int32_t ActionNumber = 0;
  TPackedText LeftBase;
  TPackedText RightBase;
  // Relative folder, "\" separated; empty for the base folder itself.
  TPackedText Folder;
  // With ItemFlags bit 14 its first character is a marker.
  TPackedText Name;
  TPackedText MoveTarget;
  std::int32_t Depth = 0;
  std::int32_t ParentIndex = 0;
  DWORD ItemFlags = 0;
  DWORD NameFlags = 0;
  FILETIME LeftTime;
  FILETIME RightTime;
  Int64 LeftSize = 0;
  Int64 RightSize = 0;
  DWORD LeftAttributes = 0;
  DWORD RightAttributes = 0;
  BYTE Action = cmNot;
  BYTE OriginalAction = cmNot;
  BYTE ResultAction = cmNot;
  BYTE State = 0;
  // One bit each: a run holds an entry for every pair. Only one thread at a time changes an
  // entry (the list building's, then the run's), as flags that share a byte require.
  bool LeftPresent : 1 = false;
  bool RightPresent : 1 = false;
  bool MovePaired : 1 = false;
  bool LeftExists : 1 = false;
  bool RightExists : 1 = false;
  bool MoveShown : 1 = false;
  bool IsWorkFile : 1 = false;
  bool LeftIsFolder : 1 = false;
  bool RightIsFolder : 1 = false;
  bool LeftIsLink : 1 = false;
  bool RightIsLink : 1 = false;
  bool LeftModified : 1 = false;
  bool RightModified : 1 = false;
  bool LeftExistChanged : 1 = false;
  bool RightExistChanged : 1 = false;
  bool ContentsIncomplete : 1 = false;
  // The change-tracking record held this pair as listed when it was decided.
  bool DatabaseCurrent : 1 = false;
  BYTE MoveOrigin = 0;
  std::unique_ptr<TEntryAttachment> Attachment;

  // A new entry is all zeros.
  void Init() { *this = TFileListEntry(); }

  WideString GetName(bool raw) const;
  // Characters above U+00FF become "?".
  AnsiString GetNameA(bool raw) const;
  void SetName(std::u16string_view name);
  void SetNameFromFindData(const TSearchRecW& record);
  bool NameIsWide() const;
  WideString GetFolder() const;
  AnsiString GetFolderA() const;
  WideString GetLeftBase() const;
  WideString GetRightBase() const;
  WideString GetMoveTarget() const;
  // RightBase, or RightBase + "\" + Folder normalised.
  WideString GetRightBasePath(bool alone) const;
  // Folder + "\" + name (marker dropped), normalised or joined.
  WideString GetRelativePath(bool normalise) const;
  // A lone separator becomes empty, a folder not starting with "\" gets one,
  // and Depth counts its separators.
  void NormalizeFolder();
  // A side present alone lends its time, size and folder flag to the other.
  void MirrorMissingSide();

  void SetStateBits(BYTE bits) { State |= bits; }
  void ClearStateBits(BYTE bits) {
    if (State & bits) State -= bits;
  }
  bool StateBit4() const { return State & kStateListed; }
  bool StateBit8() const { return State & kStateSelected; }
  bool LeftFlag256() const { return NameFlags & kNameLeftUnfinished; }
  bool RightFlag512() const { return NameFlags & kNameRightUnfinished; }
  bool FlagBit13() const { return ItemFlags & kItemShareEntry; }
  bool RightAttrFlag19() const { return RightAttributes & 0x80000; }

  void CreateCounters();
  // The counters of a folder entry, else none.
  TFolderCounters* GetCounters() const;
  // The list object of a file entry, else none.
  TEntryAttachment* GetExtraList() const;
  void FreeAttachment() { Attachment.reset(); }

  // The text lists and logs show, with "/" separators: the relative path, or for an
  // entry outside the base both full paths as DisplayPathOfW shows them.
  WideString DisplayText(std::u16string_view leftBase, std::u16string_view rightBase) const;

  // The list order: each folder's files, then each sub-folder followed by
  // its contents. Negative, 0 or positive.
  static int CompareEntries(const TFileListEntry& a, const TFileListEntry& b);
};
// An entry and the heap's word before it fill 128 bytes, the heap's step above 112.
static_assert(sizeof(TFileListEntry) <= 120);

}  // namespace base
