// The synchronization preview window: filters, rows, cell texts and styles, counters.
#include "windows/SyncPreview.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "base/DateTexts.h"
#include "base/FileTimeCompare.h"
#include "base/LocalisableTexts.h"
#include "base/Paths.h"
#include "base/RemoteUrls.h"
#include "base/SettingsStore.h"
#include "base/SyncFileHelpers.h"
#include "base/TextHelpers.h"
#include "platform/forms/Screen.h"
#include "platform/win/Text.h"
#include "scan/PassHelpers.h"
#include "scan/SyncActions.h"

namespace windows {

TFSyncStatus* FSyncStatus = nullptr;

namespace {

using namespace scan;
using platform::win::AnsiToWide;
using scan::passes::IsFolderEntry;

// Radio items of the filters.
enum { kStateAll, kStateAffected, kStateLeftToRight, kStateRightToLeft, kStateUnaffected };
// The values are positions in the Items lists filled by the constructor, so both must keep the
// same order.
enum { kExistenceAll, kExistenceOneSide, kExistenceBothSides };
// Shared by the moved-files and the files-to-delete groups, whose items have the same order.
enum { kShow, kShowOnly, kDontShow };
enum { kAdjustLeft, kAdjustRight };

// These numbers index Columns() and also serve as blend positions in Background, so inserting or
// moving a column affects both.
enum {
  kColumnNumber,
  kColumnFilename,
  kColumnLeftDate,
  kColumnLeftSize,
  kColumnAction,
  kColumnRightDate,
  kColumnRightSize
};

// Colours are written as 0xRRGGBB, with red in the high byte, the reverse of a Windows COLORREF.
constexpr std::uint32_t kStripe = 0xEAEAEA;
constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr std::uint32_t kFolderBlue = 0x7CC6F1;
constexpr std::uint32_t kFolderPale = 0xD8E4F8;
constexpr std::uint32_t kRed = 0xFF0000;
constexpr std::uint32_t kPurple = 0x800080;
// Second flag byte 0x10 of the first flag word: the pair is shown in purple.
constexpr platform::win::DWORD kItemShownPurple = 0x1000;

WideString Number(Int64 value) {
  return AnsiToWide(std::to_string(value));
}

// One colour byte each from start towards end, at position p of 6.
std::uint32_t BlendColor(std::uint32_t start, std::uint32_t end, int p) {
  std::uint32_t result = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    const int from = int((start >> shift) & 0xFF), to = int((end >> shift) & 0xFF);
    // From 0xEA (234) to 0xF4 (244) at position 3 the step is 3 * 10 / 6 = 5, giving 239.
    // Positions from 0 to 6 stay between the two ends; others could spill into the neighbouring
    // colour byte.
    const int value = from + int(std::lround(double(p) * (to - from) / 6.0));
    result |= std::uint32_t(value) << shift;
  }
  return result;
}

WideString ShortSize(Int64 bytes) {
  return AnsiToWide(base::SizeToShortText(" ", bytes));
}

// count, and " (" + short size + ")" when the bytes are above 0.
WideString CountText(Int64 count, Int64 bytes) {
  return Number(count) + (bytes > 0 ? u" (" + ShortSize(bytes) + u")" : WideString());
}

}  // namespace

TFSyncStatus::TFSyncStatus() : tKZForm(u"FSyncStatus") {
  SetCaption(u"Synchronization Preview");
  SetClientWidth(792);
  SetClientHeight(532);
  PlaceControls();
  Hint = u"Please right-click the file list to see the options you have here.";
  rgState.SetCaption(u" State ");
  rgState.Items = {u"Show &All", u"A&ffected", u"&L to R", u"&R to L", u"&Unaffected"};
  rgExistence.SetCaption(u" Existence ");
  rgExistence.Items = {u"Sho&w All", u"&One Side", u"&Both Sides"};
  rgMovedFiles.SetCaption(u" Moved Files ");
  rgMovedFiles.Items = {u"S&how", u"Show &Only", u"Do&n't Show"};
  rgAdjustMovedFiles.SetCaption(u" Adjust Them ");
  rgAdjustMovedFiles.Items = {u"On the L&eft", u"R&ight"};
  rgFilesToDelete.SetCaption(u"Files To Delete");
  rgFilesToDelete.Items = {u"S&how", u"Show &Only", u"Do&n't Show"};
  rgState.SetItemIndex(kStateAll);
  rgExistence.SetItemIndex(kExistenceAll);
  rgMovedFiles.SetItemIndex(kShow);
  rgAdjustMovedFiles.SetItemIndex(kAdjustLeft);
  rgFilesToDelete.SetItemIndex(kShow);
  // The handlers are attached after the first choices are made, so setting those cannot start a
  // refill.
  for (platform::forms::TRadioGroup* group :
       {&rgState, &rgExistence, &rgMovedFiles, &rgAdjustMovedFiles, &rgFilesToDelete})
    group->OnClick = [this, group] { FilterClicked(*group); };
  btStart.SetCaption(u"&Start");
  btStart.ModalResult = platform::forms::mrOk;
  // One click disables both buttons, so no second choice can follow. StartPreview and FormShow
  // enable them again.
  btStart.OnClick = [this] {
    btStart.SetEnabled(false);
    btCancel.SetEnabled(false);
  };
  btCancel.SetCaption(u"Cancel");
  btCancel.ModalResult = platform::forms::mrCancel;
  btCancel.Cancel = true;
  btCancel.OnClick = btStart.OnClick;
  btMenu.SetCaption(u"Menu ->");
  lbTotalFilesShown.SetCaption(u"0");
  FSyncStatus = this;
}

// The filters along the top, the folders above the tree, the counts and buttons below it.
void TFSyncStatus::PlaceControls() {
  constexpr int kLine = 17;
  rgState.SetBounds(8, 4, 150, 104);
  rgExistence.SetBounds(166, 4, 120, 104);
  rgMovedFiles.SetBounds(294, 4, 120, 104);
  rgAdjustMovedFiles.SetBounds(422, 4, 110, 104);
  rgFilesToDelete.SetBounds(540, 4, 120, 104);
  btMenu.SetBounds(672, 4, 112, 26);
  lbLeftBaseFolder.SetBounds(8, 114, 384, kLine);
  lbRightBaseFolder.SetBounds(400, 114, 384, kLine);
  // The six counters share one row at a pitch of 128: they start at 8, 136, 264 and so on up to
  // 648.
  int left = 8;
  for (platform::forms::TLabel* count :
       {&lbLeftToRight, &lbRightToLeft, &lbMoveL, &lbMoveR, &lbDeleteL, &lbDeleteR}) {
    count->SetBounds(left, kTreeBounds.Top + kTreeBounds.Height + 8, 120, kLine);
    left += 128;
  }
  lbTotalFilesShown.SetBounds(8, 500, 200, kLine);
  btStart.SetBounds(592, 498, 90, 28);
  btCancel.SetBounds(692, 498, 90, 28);
}

TFSyncStatus::~TFSyncStatus() {
  // The pointer may already belong to a newer window, which must stay registered.
  if (FSyncStatus == this) FSyncStatus = nullptr;
}

// The table is built once on first use and shared by all windows. Its order is that of the kColumn
// values.
const std::vector<TPreviewColumn>& TFSyncStatus::Columns() {
  static const std::vector<TPreviewColumn> columns = {
      {u"", 50, TCellAlignment::Left},
      {u"    Filename", 176, TCellAlignment::Left},
      {u"Left Date", 135, TCellAlignment::Centre},
      {u"Size ", 62, TCellAlignment::Right},
      {u"Action", 56, TCellAlignment::Centre},
      {u"Right Date", 135, TCellAlignment::Centre},
      {u"Size ", 62, TCellAlignment::Right},
  };
  return columns;
}

// --- Filter answers ------------------------------------------------------------------------

bool TFSyncStatus::PreviewShowsMovedOnly() const {
  // The bare choice of the group. PreviewShowsMovedOnlyFiltered is the one that also respects the
  // other filters.
  return rgMovedFiles.ItemIndex() == kShowOnly;
}
bool TFSyncStatus::AdjustMovedFilesOnLeft() const {
  return rgAdjustMovedFiles.ItemIndex() == kAdjustLeft;
}
bool TFSyncStatus::LeftToRightShown() const {
  const int state = rgState.ItemIndex();
  // The direction matters only while neither "only" filter is in force; either of them suppresses
  // ordinary copies in both directions.
  return state != kStateRightToLeft && state != kStateUnaffected && !OnlyFilesToDeleteShown() &&
         !PreviewShowsMovedOnlyFiltered();
}
bool TFSyncStatus::RightToLeftShown() const {
  const int state = rgState.ItemIndex();
  return state != kStateLeftToRight && state != kStateUnaffected && !OnlyFilesToDeleteShown() &&
         !PreviewShowsMovedOnlyFiltered();
}
bool TFSyncStatus::MovedFilesShown() const {
  return rgMovedFiles.ItemIndex() != kDontShow && !OnlyFilesToDeleteShown();
}
bool TFSyncStatus::PreviewShowsMovedOnlyFiltered() const {
  // The "only" filters have a fixed precedence: the Unaffected state beats files to delete, which
  // beats moved files. With Unaffected chosen and both groups on Show Only, both "only" answers
  // are false and UnaffectedShown is true.
  return rgMovedFiles.ItemIndex() == kShowOnly && !OnlyFilesToDeleteShown() &&
         !OnlyUnaffectedShown();
}
bool TFSyncStatus::UnaffectedShown() const {
  const int state = rgState.ItemIndex();
  return (state == kStateAll || state == kStateUnaffected) && !OnlyFilesToDeleteShown() &&
         !PreviewShowsMovedOnlyFiltered();
}
bool TFSyncStatus::OnlyBothSidesShown() const {
  return rgExistence.ItemIndex() == kExistenceBothSides;
}
bool TFSyncStatus::OnlyOneSideShown() const {
  return rgExistence.ItemIndex() == kExistenceOneSide;
}
bool TFSyncStatus::FilesToDeleteShown() const {
  // Also true for Show Only, which is one way of showing them.
  return rgFilesToDelete.ItemIndex() != kDontShow;
}
bool TFSyncStatus::OnlyFilesToDeleteShown() const {
  return rgFilesToDelete.ItemIndex() == kShowOnly && !OnlyUnaffectedShown();
}
bool TFSyncStatus::OnlyUnaffectedShown() const {
  return rgState.ItemIndex() == kStateUnaffected;
}

void TFSyncStatus::FilterClicked(platform::forms::TRadioGroup& group) {
  // Setting another group's item from code may come back here as a click. The flag swallows such
  // calls, both for the changes below and for those in InitFilters.
  if (FiltersBeingReset) return;
  FiltersBeingReset = true;
  // Both Sides and moved files on Show Only exclude each other, and the group clicked last wins.
  // Choosing Both Sides puts moved files back to Show; choosing Show Only puts existence back to
  // Show All.
  if (&group == &rgExistence && rgExistence.ItemIndex() == kExistenceBothSides &&
      rgMovedFiles.ItemIndex() == kShowOnly)
    rgMovedFiles.SetItemIndex(kShow);
  if (&group == &rgMovedFiles && rgMovedFiles.ItemIndex() == kShowOnly &&
      rgExistence.ItemIndex() == kExistenceBothSides)
    rgExistence.SetItemIndex(kExistenceAll);
  // The side for moved files has no meaning while they are hidden.
  rgAdjustMovedFiles.SetEnabled(rgMovedFiles.ItemIndex() != kDontShow);
  FiltersBeingReset = false;
  // Until FormShow has finished, a click only brings the groups into agreement and does not
  // rebuild the list.
  if (!FiltersActive) return;
  platform::forms::Screen().Cursor = platform::forms::crHourGlass;
  // A destructor resets the cursor, so it also comes back when the refill throws.
  struct CursorRestore {
    ~CursorRestore() { platform::forms::Screen().Cursor = platform::forms::crDefault; }
  } restore;
  if (OnRefill)
    OnRefill();
  else
    FillPreviewTree(true);
}

// --- The host's steps ----------------------------------------------------------------------

void TFSyncStatus::StartPreview() {
  // Stays off until FormShow, so setting up the filters does not trigger a refill.
  FiltersActive = false;
  if (!Profile) return;
  SetCaption(u"Synchronization Preview: " + Profile->ProfileName);
  // FormShow does this again; doing it here already gives a fill made before the window is shown
  // the profile's filters.
  InitFilters();
  btStart.SetEnabled(true);
  btCancel.SetEnabled(true);
}

void TFSyncStatus::InitFilters() {
  if (!Profile) return;
  const bool tracked = Profile->UseQuellin;
  FiltersBeingReset = true;
  rgFilesToDelete.SetEnabled(tracked || ProfileOptions.DeletionOption);
  // Where deletions are impossible the group is both disabled and set to Don't Show, so
  // FilesToDeleteShown answers no.
  rgFilesToDelete.SetItemIndex(rgFilesToDelete.Enabled() ? kShow : kDontShow);
  lbDeleteL.SetEnabled(true);
  lbDeleteR.SetEnabled(true);
  rgAdjustMovedFiles.SetEnabled(true);
  const bool toRight = Profile->CopyLeftToRight, toLeft = Profile->CopyRightToLeft;
  // A one-way profile starts with its own direction selected and moved files adjusted on the
  // receiving side.
  if (toRight && !toLeft) {
    rgState.SetItemIndex(kStateLeftToRight);
    rgAdjustMovedFiles.SetItemIndex(kAdjustRight);
    if (tracked) {
      // Only the label changes. The item keeps its index, so RightToLeftShown still answers for
      // it; the branch for the other direction mirrors this.
      rgState.Items[kStateRightToLeft] = u"del./mov.";
      rgAdjustMovedFiles.SetEnabled(false);
    }
  } else if (toLeft && !toRight) {
    rgState.SetItemIndex(kStateRightToLeft);
    rgAdjustMovedFiles.SetItemIndex(kAdjustLeft);
    if (tracked) {
      rgState.Items[kStateLeftToRight] = u"del./mov.";
      rgAdjustMovedFiles.SetEnabled(false);
    }
  } else if (toLeft && toRight) {
    rgState.SetItemIndex(kStateAffected);
    // With both directions active, neither side is the natural one for moves, so the profile's
    // option decides.
    rgAdjustMovedFiles.SetItemIndex(ProfileOptions.MovedFilesOnLeft ? kAdjustLeft : kAdjustRight);
  } else {
    rgState.SetItemIndex(kStateAll);
    rgAdjustMovedFiles.SetItemIndex(kAdjustLeft);
  }
  FiltersBeingReset = false;
}

void TFSyncStatus::FormShow() {
  btStart.SetEnabled(true);
  btCancel.SetEnabled(true);
  FiltersBeingReset = false;
  btStart.SetFocus();
  if (Profile) {
    lbLeftBaseFolder.SetCaption(base::DisplayPathOfW(Profile->LeftPathExpanded));
    lbRightBaseFolder.SetCaption(base::DisplayPathOfW(Profile->RightPathExpanded));
  }
  // Must precede the next line: with FiltersActive already set, the changes made here could be
  // taken for the user's.
  InitFilters();
  FiltersActive = true;
}

bool TFSyncStatus::StartsExpanded(int listedCount) {
  const AnsiString setting = base::ReadSetting("PreviewTreeCollapsed", "Main", false);
  int collapsed = 0;
  try {
    // An absent setting means expanded, as does text that stoi rejects by throwing.
    collapsed = setting.empty() ? 0 : std::stoi(setting);
  } catch (const std::exception&) {
    collapsed = 0;  // not a number counts as 0
  }
  // From 10,000 entries on the tree starts collapsed, whatever the setting says.
  return listedCount <= 9999 && collapsed == 0;
}

void TFSyncStatus::FillPreviewTree(bool recompute) {
  if (!Profile) return;
  // The first pass works out which entries to show and the folder tree. The pass further down then
  // produces the rows, so a caller that has just done the first one can pass false.
  if (recompute) {
    Profile->PrepSyncPreview(true, true);
    Profile->BuildFolderTree();
  }
  // folderPath_ holds indices into rows_, so the two have to be emptied together.
  rows_.clear();
  folderPath_.clear();
  if (!Profile->FileList.empty()) {
    // Has to be known before the rows arrive, since AddPreviewItem copies it into each of them.
    buildExpanded_ = StartsExpanded(Profile->PreviewCount);
    expandedLevels_ = 0;
    Profile->PrepSyncPreview(false, true);
    // The last folders the preview step dropped leave their rows behind.
    std::erase_if(
        rows_, [&](const TPreviewRow& row) { return row.DisplayPosition > Profile->PreviewCount; });
  }
  // Also reached with an empty file list, so old counts do not remain on display.
  UpdatePreviewCounts();
  Changed();
}

// Entries must come in tree order, folders before their contents, because the parent is looked for
// only among the folders still open on folderPath_.
void TFSyncStatus::AddPreviewItem(int displayPosition, int listIndex) {
  if (!Profile || listIndex < 0 || size_t(listIndex) >= Profile->FileList.size()) return;
  // A position that comes again replaces the rows of the folders the preview step dropped.
  while (!rows_.empty() && rows_.back().DisplayPosition >= displayPosition) rows_.pop_back();
  const TFileListEntry& entry = *Profile->FileList[size_t(listIndex)];
  // After rows A and A\B, an entry A\C\x drops A\B from the path and becomes a child of A at level
  // 1. Indices of rows just removed are past the end of rows_ and are dropped first, before
  // EntryOf could use them.
  const WideString path = entry.GetRelativePath(true);
  // The nearest listed folder above the entry is its parent row.
  while (!folderPath_.empty() &&
         (size_t(folderPath_.back()) >= rows_.size() ||
          !base::IsPathInFolder(path, EntryOf(folderPath_.back()).GetRelativePath(true), false)))
    folderPath_.pop_back();
  TPreviewRow row;
  row.ListIndex = listIndex;
  row.DisplayPosition = displayPosition;
  if (!folderPath_.empty()) {
    row.ParentRow = folderPath_.back();
    row.Level = rows_[size_t(row.ParentRow)].Level + 1;
  }
  row.Expanded = buildExpanded_;
  if (ProfileOptions.ShowCheckBoxes) {
    row.HasCheckBox = true;
    // The action decides the initial mark. A box that starts unchecked can be ticked only in a
    // one-way profile; one that starts checked can always be changed.
    row.Checked = !NeverChecked(entry.Action);
    row.CheckEnabled = Profile->IsOneWay() || row.Checked;
  }
  rows_.push_back(row);
  // Pushed after the row is stored, so the index is that of the folder itself and following
  // entries can become its children.
  if (IsFolderEntry(entry)) folderPath_.push_back(int(rows_.size()) - 1);
}

void TFSyncStatus::UpdatePreviewCounts() {
  if (!Profile) return;
  const engine::tSyncProfileRun& p = *Profile;
  lbLeftToRight.SetCaption(CountText(p.CopyToRightCount, p.CopyToRightBytes));
  lbRightToLeft.SetCaption(CountText(p.CopyToLeftCount, p.CopyToLeftBytes));
  lbMoveL.SetCaption(CountText(p.LeftMoveCount, p.LeftMoveBytes));
  lbMoveR.SetCaption(CountText(p.RightMoveCount, p.RightMoveBytes));
  // DeleteBytes is indexed by side, 1 for left and 2 for right.
  lbDeleteL.SetCaption(CountText(p.LeftDeleteCount, p.DeleteBytes[1]));
  lbDeleteR.SetCaption(CountText(p.RightDeleteCount, p.DeleteBytes[2]));
  WideString shown = u"0";
  if (p.PreviewEntryCount > 0) {
    shown = Number(p.PreviewEntryCount);
    if (p.TotalActionBytes > 0)
      shown += u" (~" + AnsiToWide(base::SizeToShortTextRounded(" ", p.TotalActionBytes)) + u")";
  }
  lbTotalFilesShown.SetCaption(shown);
}

void TFSyncStatus::Changed() {
  if (OnChanged) OnChanged();
}

// --- Rows and cells ------------------------------------------------------------------------

TFileListEntry& TFSyncStatus::EntryOf(int row) const {
  // Translates a row index into a list index without any check; callers must have a profile and a
  // valid row.
  return *Profile->FileList[size_t(rows_[size_t(row)].ListIndex)];
}

int TFSyncStatus::LastDescendant(int row) const {
  // Rows are stored depth first, so descendants are the following rows with a higher level. With
  // levels 0, 1, 2, 1, 0 the last descendant of row 0 is row 3 and that of row 1 is row 2; a leaf
  // returns itself.
  int last = row;
  while (size_t(last + 1) < rows_.size() &&
         rows_[size_t(last + 1)].Level > rows_[size_t(row)].Level)
    ++last;
  return last;
}

bool TFSyncStatus::HasChildren(int row) const {
  return size_t(row + 1) < rows_.size() && rows_[size_t(row + 1)].Level > rows_[size_t(row)].Level;
}

bool TFSyncStatus::RowVisible(int row) const {
  // One collapsed ancestor at any height hides the row. Its own Expanded state plays no part.
  for (int parent = rows_[size_t(row)].ParentRow; parent >= 0;
       parent = rows_[size_t(parent)].ParentRow)
    if (!rows_[size_t(parent)].Expanded) return false;
  return true;
}

bool TFSyncStatus::ParentExpanded(int row) const {
  const int parent = rows_[size_t(row)].ParentRow;
  // Looks at the direct parent alone, so a true answer does not mean the row is visible; top-level
  // rows have no parent and count as expanded.
  return parent < 0 || rows_[size_t(parent)].Expanded;
}

// Rebuilds the parent indices from row order and levels alone, which is needed whenever rows have
// shifted and the stored indices no longer fit.
void TFSyncStatus::LinkParentRows() {
  std::vector<int> path;  // the rows of the levels above, by level
  for (size_t i = 0; i < rows_.size(); ++i) {
    TPreviewRow& row = rows_[i];
    // Cutting the path to the row's level leaves its parent at the end. A level may exceed the
    // previous row's by at most one: a larger jump would fill the gap with zeros and make row 0
    // the parent.
    path.resize(size_t(row.Level));
    row.ParentRow = path.empty() ? -1 : path.back();
    path.push_back(int(i));
  }
}

void TFSyncStatus::SetExpanded(int row, bool expanded) {
  rows_[size_t(row)].Expanded = expanded;
  Changed();
}

void TFSyncStatus::SetSubtreeExpanded(int row, bool expanded) {
  // Does not call Changed; the callers do so once when they are done. The end of the subtree
  // depends on levels only, so changing Expanded on the way does not move it.
  for (int i = row, last = LastDescendant(row); i <= last; ++i)
    rows_[size_t(i)].Expanded = expanded;
}

int TFSyncStatus::SelectedParentRow() const {
  const std::vector<int> selected = SelectedRows();
  // Expand and collapse commands apply to one subtree only if exactly one row is selected and it
  // has children; otherwise -1 sends them to the whole tree.
  return selected.size() == 1 && HasChildren(selected.front()) ? selected.front() : -1;
}

void TFSyncStatus::ExpandAll() {
  constexpr int kLevelByLevel = 100000;
  const int listed = Profile ? Profile->PreviewCount : 0;
  if (const int row = SelectedParentRow(); row >= 0) {
    // Above the limit only the selected row itself opens, because unfolding everything below it
    // could release a huge number of rows at once.
    if (listed <= kLevelByLevel)
      SetSubtreeExpanded(row, true);
    else
      rows_[size_t(row)].Expanded = true;
  } else if (listed >= kLevelByLevel) {
    // One more level per command on a very large list.
    for (TPreviewRow& row : rows_)
      if (row.Level <= expandedLevels_) row.Expanded = true;
    // The first command opens level 0, the next levels 0 and 1, and so on. A refill and
    // CollapseAll start the count again.
    ++expandedLevels_;
  } else {
    for (TPreviewRow& row : rows_) row.Expanded = true;
  }
  // Remembered even if just one subtree was expanded; StartsExpanded reads it at the next fill.
  base::WriteSetting("PreviewTreeCollapsed", "0", "Main");
  Changed();
}

void TFSyncStatus::CollapseAll() {
  if (const int row = SelectedParentRow(); row >= 0)
    SetSubtreeExpanded(row, false);
  else
    for (TPreviewRow& row : rows_) row.Expanded = false;
  base::WriteSetting("PreviewTreeCollapsed", "1", "Main");
  // After a collapse, level-by-level expansion has to begin at the top again.
  expandedLevels_ = 0;
  Changed();
}

bool TFSyncStatus::Minute(const TFileListEntry& entry) const {
  // Either the profile's option or the entry's own flag is enough. DateText and TextColour both
  // ask here, so the text shown and the comparison behind the red colour use the same precision.
  return ProfileOptions.CompareToMinute || (entry.ItemFlags & kItemMinutePrecision);
}

bool TFSyncStatus::ShowsMoveOn(const TFileListEntry& entry, bool left) const {
  if (!entry.MoveShown) return false;
  // A move is shown once per entry: in the left date cell when the left file exists, otherwise
  // from the action cell on. For the right side this returns true regardless of LeftExists, and
  // CellText makes that check.
  if (entry.Action == cmMove) return !entry.MovePaired && (left ? entry.LeftExists : true);
  if (entry.Action == cmRename) return !(IsFolderEntry(entry) && entry.MovePaired);
  return false;
}

WideString TFSyncStatus::MoveText(const TFileListEntry& entry) const {
  // Everything that is not a move is worded as a rename, so ShowsMoveOn must have said yes first.
  if (entry.Action == cmMove) return u"  MOVE to " + base::DisplayPathOfW(entry.GetMoveTarget());
  return u"<html><b>&nbsp;&nbsp;RENAME TO " + entry.GetMoveTarget() + u"</b>";
}

WideString TFSyncStatus::DateText(const TFileListEntry& entry, bool left) const {
  if (!(left ? entry.LeftExists : entry.RightExists)) return {};
  if (entry.FlagBit13()) return {};  // share descriptions: no share table is loaded here
  const WideString text =
      base::FileTimeToText(left ? entry.LeftTime : entry.RightTime, !Minute(entry), false);
  // A time that cannot be told is shown as an empty cell, not as a word.
  return text == base::txtUnknown() ? WideString() : text;
}

WideString TFSyncStatus::SizeText(const TFileListEntry& entry, bool left) const {
  if (!(left ? entry.LeftExists : entry.RightExists)) return {};
  // Tested before the folder case, so a linked folder shows the link mark and not the sum of its
  // contents.
  if (left ? entry.LeftIsLink : entry.RightIsLink) return u"<SYMLINK>";
  if (IsFolderEntry(entry)) {
    const base::TFolderCounters* counters = entry.GetCounters();
    // Folders without counters count as 0 bytes and get a blank cell, whereas an empty file still
    // shows its size.
    const Int64 bytes = counters ? (left ? counters->LeftBytes : counters->RightBytes) : 0;
    return bytes > 0 ? AnsiToWide(base::SizeToText(false, base::kSizeUnitAutomatic, bytes))
                     : WideString();
  }
  return AnsiToWide(
      base::SizeToText(false, base::kSizeUnitAutomatic, left ? entry.LeftSize : entry.RightSize));
}

WideString TFSyncStatus::FolderSummary(int row) const {
  // The counters must exist; CellText checks this before calling.
  const base::TFolderCounters& c = *EntryOf(row).GetCounters();
  WideString text = u"<html>&nbsp;";
  const auto copies = [&](int count, Int64 bytes, const char16_t* arrow) {
    text += u" <font face=\"WingDings\">" + WideString(arrow) + u"</font> " + Number(count);
    text += bytes > 0 ? u" (" + ShortSize(bytes) + u")&nbsp;" : WideString(u"&nbsp;");
  };
  // "Copy" is written once for both directions. Parts with a count of zero are left out
  // altogether.
  if (c.CopiesLeftToRight || c.CopiesRightToLeft) {
    text += u"Copy";
    if (c.CopiesLeftToRight) copies(c.CopiesLeftToRight, c.BytesLeftToRight, u"232");
    if (c.CopiesRightToLeft) copies(c.CopiesRightToLeft, c.BytesRightToLeft, u"231");
    text += u"&nbsp;&nbsp;&nbsp;";
  }
  if (c.Deletions) text += u"<b>Delete</b>: " + Number(c.Deletions) + u"&nbsp;&nbsp;&nbsp;";
  if (c.Moves) text += u"<b>Move</b>: " + Number(c.Moves);
  return text;
}

WideString TFSyncStatus::FilenameText(int row) const {
  const TFileListEntry& entry = EntryOf(row);
  const WideString name = entry.GetName(false);
  if (!IsFolderEntry(entry)) return name;
  const WideString folder = entry.GetFolder();
  // A top-level folder needs no path, so its bare name is enough; ".." goes on to the longer
  // display text.
  if (folder.empty() && name != u"..") return name;
  const int parentRow = rows_[size_t(row)].ParentRow;
  if (parentRow < 0) return entry.DisplayText(entry.GetLeftBase(), entry.GetRightBase());
  const TFileListEntry& parent = EntryOf(parentRow);
  // Directly below its own parent row the name suffices, since the tree already shows the rest.
  if (parent.GetRelativePath(true) == folder) return name;
  // Shown under a more distant ancestor: the path below it.
  WideString text = entry.DisplayText(entry.GetLeftBase(), entry.GetRightBase());
  const WideString above = parent.DisplayText(parent.GetLeftBase(), parent.GetRightBase());
  // If the ancestor reads "A" and this folder "A/B/C", removing the prefix and then one slash
  // leaves "B/C", which shows the level the tree skipped.
  if (text.starts_with(above)) text.erase(0, above.size());
  if (text.starts_with(u"/")) text.erase(0, 1);
  return text;
}

WideString TFSyncStatus::CellText(int row, int column) const {
  if (!Profile || row < 0 || size_t(row) >= rows_.size()) return {};
  const TFileListEntry& e = EntryOf(row);
  // The summary needs all four conditions; the last one also protects FolderSummary from missing
  // counters.
  const bool collapsedSummary =
      !rows_[size_t(row)].Expanded && HasChildren(row) && IsFolderEntry(e) && e.GetCounters();
  switch (column) {
    case kColumnNumber:
      return e.FileNumber > 0 ? Number(e.FileNumber) : WideString();
    case kColumnFilename:
      return FilenameText(row);
    case kColumnLeftDate:
      // The order sets the precedence in this cell: move text, then the summary of a collapsed
      // folder, then the date.
      if (e.LeftExists && ShowsMoveOn(e, true)) return MoveText(e);
      if (collapsedSummary) return FolderSummary(row);
      return DateText(e, true);
    case kColumnLeftSize:
      return SizeText(e, true);
    case kColumnAction:
      // For a move with an existing left file the text stands in the left date cell, which spans
      // this one, so nothing is returned here.
      if (IsMoveKind(e.Action)) return !e.LeftExists && ShowsMoveOn(e, false) ? MoveText(e) : u"";
      return Profile->GetActionText(e.Action, e.ItemFlags, false, e.State);
    case kColumnRightDate:
      return DateText(e, false);
    case kColumnRightSize:
      return SizeText(e, false);
    default:
      return {};
  }
}

int TFSyncStatus::SpanAt(int row, int column) const {
  const TFileListEntry& e = EntryOf(row);
  const auto joined = [&](int first, int count) {
    // The first column gets the number of columns joined, those it covers get 0 and all others 1.
    // A move with a left file starts at column 2: column 2 returns 3, columns 3 and 4 return 0,
    // column 5 returns 1.
    if (column == first) return count;
    return column > first && column < first + count ? 0 : 1;
  };
  if (IsMoveKind(e.Action)) return joined(e.LeftExists ? kColumnLeftDate : kColumnAction, 3);
  // Makes room for the summary from the left date to the right size, columns 2 to 6.
  if (!rows_[size_t(row)].Expanded && HasChildren(row)) return joined(kColumnLeftDate, 5);
  if (e.FlagBit13()) {
    // Date and size are joined separately on each side; the action column falls into the second
    // call and stays single.
    if (column <= kColumnLeftSize) return joined(kColumnLeftDate, 2);
    return joined(kColumnRightDate, 2);
  }
  return 1;
}

std::uint32_t TFSyncStatus::TextColour(const TFileListEntry& e, int column) const {
  if (IsFolderEntry(e)) return 0x000000;
  const bool sizeColumn = column == kColumnLeftSize || column == kColumnRightSize;
  const bool dateColumn = column == kColumnLeftDate || column == kColumnRightDate;
  const auto timeOrder = [&] {
    if (Minute(e))
      return base::CompareFileTimes(
          FILETIME::FromValue(e.LeftTime.Value() / 600000000 * 600000000),
          FILETIME::FromValue(e.RightTime.Value() / 600000000 * 600000000), false);
    return base::CompareFileTimes(e.LeftTime, e.RightTime, false);
  };
  const bool purple = e.ItemFlags & kItemShownPurple;
  switch (e.Action) {
    case cmLeftToRight:
      // Red warns in the size cells when the file being copied is smaller than the one it
      // replaces, and in the date cells by timeOrder. It takes precedence over purple; the
      // opposite direction mirrors the tests.
      if ((sizeColumn && e.LeftSize < e.RightSize) || (dateColumn && timeOrder() < 0)) return kRed;
      return purple ? kPurple : 0x000080;
    case cmRightToLeft:
      if ((sizeColumn && e.RightSize < e.LeftSize) || (dateColumn && timeOrder() > 0)) return kRed;
      return purple ? kPurple : 0x800000;
    case cmConflict:
      return kPurple;
    case cmMove:
    case cmRename:
      return e.MoveShown && !e.MovePaired ? 0x008000 : 0x000000;
    case cmDelete:
      return e.State & kStateOldVersion ? 0x800000 : kRed;
    default:
      return 0x000000;
  }
}

std::uint32_t TFSyncStatus::Background(const TFileListEntry& e, int column) const {
  if (IsFolderEntry(e)) {
    // Folders use columns 0 to 6 as the full blend range, and swapping the two colours reverses
    // the gradient with the copy direction.
    if (e.Action == cmLeftToRight) return BlendColor(kFolderBlue, kFolderPale, column);
    if (e.Action == cmRightToLeft) return BlendColor(kFolderPale, kFolderBlue, column);
    return kFolderBlue;
  }
  if (column == kColumnNumber) return kWhite;
  // Stripes follow the file number and not the row's place, so folder rows in between do not
  // disturb them.
  const bool odd = e.FileNumber & 1;
  const std::uint32_t start = odd ? kStripe : 0xFAFAFA, end = odd ? 0xF4F4F4 : kWhite;
  // Column 0 has returned above, so positions run from 0 to 5 and the end colour is approached but
  // not fully reached.
  if (e.Action == cmLeftToRight) return BlendColor(start, end, column - 1);
  if (e.Action == cmRightToLeft) return BlendColor(end, start, column - 1);
  return odd ? kStripe : kWhite;
}

TCellStyle TFSyncStatus::CellStyle(int row, int column) const {
  TCellStyle style;
  // An invalid row gets the default style; the helpers below do not check the row themselves. The
  // column must be a valid one.
  if (!Profile || row < 0 || size_t(row) >= rows_.size()) return style;
  const TFileListEntry& e = EntryOf(row);
  style.TextColour = TextColour(e, column);
  style.Background = Background(e, column);
  style.Span = SpanAt(row, column);
  // Joined cells hold running text, which reads better from the left than with the alignment of
  // their first column.
  style.Alignment = style.Span > 1 ? TCellAlignment::Left : Columns()[size_t(column)].Alignment;
  // An action text of at most two characters is treated as a symbol; longer ones are words and
  // keep the normal font.
  if (column == kColumnAction && CellText(row, column).size() <= 2) style.FontName = u"WingDings";
  return style;
}

WideString TFSyncStatus::RowHint(int row) const {
  const TFileListEntry& e = EntryOf(row);
  return IsFolderEntry(e) ? base::DisplayPathOfW(e.GetRelativePath(true)) : WideString();
}

void TFSyncStatus::SelectRow(int row, bool selected) {
  // Changes the mark without calling Changed, as does ClearSelection.
  rows_[size_t(row)].Selected = selected;
}

void TFSyncStatus::ClearSelection() {
  for (TPreviewRow& row : rows_) row.Selected = false;
}

// The indices come back in ascending row order.
std::vector<int> TFSyncStatus::SelectedRows() const {
  std::vector<int> selected;
  for (size_t i = 0; i < rows_.size(); ++i)
    if (rows_[i].Selected) selected.push_back(int(i));
  return selected;
}

}  // namespace windows
