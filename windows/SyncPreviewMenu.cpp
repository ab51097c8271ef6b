// The preview's popup menu as the selection sets it, and the selection commands.
#include <string>

#include "base/Paths.h"
#include "base/RemoteUrls.h"
#include "base/TextHelpers.h"
#include "platform/win/Text.h"
#include "scan/PassHelpers.h"
#include "scan/SyncActions.h"
#include "windows/SyncPreview.h"

namespace windows {

namespace {

using namespace scan;
using scan::passes::IsFolderEntry;

// Limit in UTF-16 units for the whole move caption, the text before the folder included.
constexpr size_t kMaxCaption = 255;

// Leave Alone stands for every action but these.
bool LeftAlone(BYTE action) {
  return action != cmLeftToRight && action != cmRightToLeft && action != cmMove &&
         action != cmDelete && action != cmRename;
}

// The leading separator of the displayed path is dropped, so \other\m.txt reads "&Move to folder:
// other/m.txt". The empty test matters because substr(1) on an empty string throws
// std::out_of_range.
WideString MoveCaption(const WideString& target) {
  const WideString shown = base::DisplayPathOfW(target);
  return (u"&Move to folder: " + shown.substr(shown.empty() ? 0 : 1)).substr(0, kMaxCaption);
}

}  // namespace

// The order matters: reset, then the part for one or several rows, then the items derived from
// what that part set. Deriving earlier would use the designed state instead of the selection.
void TFSyncStatus::PopupMenu1Popup() {
  // Each opening starts from the menu as designed, not from what the last selection left.
  PopupMenu = TPreviewMenu();
  TPreviewMenu& m = PopupMenu;
  m.AlternateVersions.Visible = false;
  m.WhyConflict.Visible = false;
  // Without a profile the menu stays as designed, apart from the two items hidden above.
  if (!Profile) return;
  m.CheckAll.Visible = m.RemoveAllCheckmarks.Visible = ProfileOptions.ShowCheckBoxes;
  m.ShowFiltered.Visible = !Profile->FilteredItems.empty();
  const std::vector<int> selected = SelectedRows();
  m.ClearSelection.Enabled = selected.size() > 1;
  m.SelectAll.Enabled = !rows_.empty();
  if (selected.size() == 1)
    PopupForOneRow(EntryOf(selected.front()));
  else if (selected.size() > 1)
    PopupForSeveralRows(selected);
  const bool any = !selected.empty();
  if (any) {
    // With several rows the two flags may come from different rows, since each is true as soon as
    // one selected row has that side.
    m.DeleteBoth.Enabled = m.DeleteLeft.Enabled && m.DeleteRight.Enabled;
    m.RenameBoth.Enabled = m.OpenBoth.Enabled = m.DeleteBoth.Enabled;
    m.OpenFiles.Enabled = m.DeleteLeft.Enabled || m.DeleteRight.Enabled;
    // Follows OpenFiles from the line before, so a single folder row, or a row gone from both
    // sides, ends with both commands disabled.
    m.DeleteNow.Enabled = m.RenameNow.Enabled = m.OpenFiles.Enabled;
    m.SelectFolder.Enabled = m.SelectSubtree.Enabled = m.RemoveFromList.Enabled = true;
  } else {
    m.DeleteNow.Visible = m.RenameNow.Visible = false;
    for (TPreviewMenuItem* item :
         {&m.CompareFiles, &m.OpenFiles, &m.WhyConflict, &m.SelectAll, &m.ClearSelection,
          &m.SelectFolder, &m.SelectSubtree, &m.RemoveFromList, &m.RemoveExtension,
          &m.NewExclusionMask, &m.Revert, &m.LeaveAlone, &m.CopyRightToLeft, &m.CopyLeftToRight,
          &m.MoveToFolder, &m.Delete, &m.DeleteNow, &m.RenameNow})
      item->Enabled = false;
  }
  m.EditPaths.Enabled = m.ExpandAll.Enabled = m.CollapseAll.Enabled = true;
}

void TFSyncStatus::PopupForOneRow(const TFileListEntry& e) {
  TPreviewMenu& m = PopupMenu;
  const WideString name = e.GetName(false);
  const bool exists = e.LeftExists || e.RightExists;
  const bool file = !IsFolderEntry(e);
  m.Title.Caption = name;
  m.RemoveExtension.Enabled = exists;
  if (exists) {
    m.DeleteNow.Caption = u"Delete " + name + u" Now";
    m.RenameNow.Caption = u"Rename " + name + u" Now";
    // For a folder this hides both commands; the branch below leaves Visible as designed and just
    // disables them.
    m.DeleteNow.Visible = m.DeleteNow.Enabled = m.RenameNow.Visible = m.RenameNow.Enabled = file;
  } else {
    m.DeleteNow.Caption = u"(deleted)";
    m.RenameNow.Caption = u"Rename Now";
    m.DeleteNow.Enabled = m.RenameNow.Enabled = false;
  }
  m.CopyLeftToRight.Checked = e.Action == cmLeftToRight;
  m.CopyLeftToRight.Enabled = e.LeftExists;
  m.CopyRightToLeft.Checked = e.Action == cmRightToLeft;
  m.CopyRightToLeft.Enabled = e.RightExists;
  // A folder row gets false for both sides, which in the caller also switches off DeleteBoth,
  // OpenFiles and DeleteNow.
  m.DeleteLeft.Enabled = m.RenameLeft.Enabled = m.OpenLeft.Enabled = file && e.LeftExists;
  m.DeleteRight.Enabled = m.RenameRight.Enabled = m.OpenRight.Enabled = file && e.RightExists;
  m.CompareFiles.Enabled = e.LeftExists && e.RightExists;
  m.Delete.Caption = e.LeftExists && e.RightExists ? u"DELETE File From Both Sides"
                     : e.LeftExists                ? u"DELETE File From Left Side"
                     : e.RightExists               ? u"DELETE File From Right Side"
                                                   : u"DELETE File";
  m.Delete.Checked = e.Action == cmDelete;
  m.Delete.Enabled = exists;
  const WideString target = e.GetMoveTarget();
  m.MoveToFolder.Checked = e.Action == cmMove;
  // The move target can hold other texts too: the new name of a rename or the reason of a
  // conflict. The leading backslash tells a path from a bare name, so "s.txt" leaves the plain
  // "&Move".
  m.MoveToFolder.Enabled = target.starts_with(u'\\') && e.Action != cmConflict;
  m.MoveToFolder.Caption = m.MoveToFolder.Enabled ? MoveCaption(target) : u"&Move";
  m.WhyConflict.Visible = e.Action == cmConflict && !target.empty();
  m.LeaveAlone.Checked = LeftAlone(e.Action);
  m.LeaveAlone.Enabled = exists;
}

void TFSyncStatus::PopupForSeveralRows(const std::vector<int>& selected) {
  TPreviewMenu& m = PopupMenu;
  const WideString count = platform::win::AnsiToWide(std::to_string(selected.size()));
  m.Title.Caption = count + u" Items";
  m.DeleteNow.Caption = u"Delete Now (" + count + u" Items)";
  m.RenameNow.Caption = u"Rename Now (" + count + u" Items)";
  // The marks start true and the loop ands in the rows, so a mark survives where the whole
  // selection has that action.
  for (TPreviewMenuItem* item :
       {&m.LeaveAlone, &m.CopyRightToLeft, &m.CopyLeftToRight, &m.MoveToFolder, &m.Delete})
    item->Checked = true;
  const WideString firstTarget = EntryOf(selected.front()).GetMoveTarget();
  m.MoveToFolder.Enabled = true;
  m.MoveToFolder.Caption = MoveCaption(firstTarget);
  bool anyLeft = false, anyRight = false;
  for (const int row : selected) {
    const TFileListEntry& e = EntryOf(row);
    if (e.GetMoveTarget() != firstTarget) m.MoveToFolder.Caption = u"&Move to other folders";
    // One paired row rules out moving for the whole selection: no later row sets Enabled back to
    // true.
    if (e.MovePaired) {
      m.MoveToFolder.Caption = u"&Move";
      m.MoveToFolder.Enabled = false;
    }
    m.CopyLeftToRight.Checked &= e.Action == cmLeftToRight;
    m.CopyRightToLeft.Checked &= e.Action == cmRightToLeft;
    m.MoveToFolder.Checked &= e.Action == cmMove;
    m.Delete.Checked &= e.Action == cmDelete;
    m.LeaveAlone.Checked &= LeftAlone(e.Action);
    anyLeft |= e.LeftExists;
    anyRight |= e.RightExists;
  }
  if (!anyLeft && !anyRight) {
    m.DeleteNow.Caption = u"(all deleted)";
    m.RenameNow.Caption = u"Rename Now";
  }
  m.Delete.Enabled = m.LeaveAlone.Enabled = anyLeft || anyRight;
  m.Delete.Caption = anyLeft && anyRight ? u"DELETE Files From Both Sides" : u"DELETE Files";
  m.CopyLeftToRight.Enabled = m.DeleteLeft.Enabled = m.RenameLeft.Enabled = m.OpenLeft.Enabled =
      anyLeft;
  m.CopyRightToLeft.Enabled = m.DeleteRight.Enabled = m.RenameRight.Enabled = m.OpenRight.Enabled =
      anyRight;
}

// Walks up and then down from row and stops in each direction at the first row that does not
// belong. The row itself is left as it is, and belongs is called with valid indexes only.
void TFSyncStatus::SelectNeighbours(int row, const std::function<bool(int)>& belongs) {
  for (int above = row - 1; above >= 0 && belongs(above); --above)
    rows_[size_t(above)].Selected = true;
  for (int below = row + 1; size_t(below) < rows_.size() && belongs(below); ++below)
    rows_[size_t(below)].Selected = true;
}

void TFSyncStatus::SelectCompleteFolder() {
  for (const int row : SelectedRows()) {
    const TFileListEntry& e = EntryOf(row);
    const WideString folder = IsFolderEntry(e) ? e.GetRelativePath(true) : e.GetFolder();
    // Folder rows end the run, so with the rows docs, a, b, sub, c and b selected, just a is
    // added.
    SelectNeighbours(row, [&](int other) {
      const TFileListEntry& o = EntryOf(other);
      return !IsFolderEntry(o) && base::WideSameTextW(o.GetFolder(), folder);
    });
  }
  Changed();
}

void TFSyncStatus::SelectSubtree() {
  for (const int row : SelectedRows()) {
    const TFileListEntry& e = EntryOf(row);
    const WideString folder = IsFolderEntry(e) ? e.GetRelativePath(true) : e.GetFolder();
    // Unlike in SelectCompleteFolder, folder rows and deeper rows belong too, so the run goes on
    // through subfolders.
    const auto inside = [&](int other) {
      return base::IsPathInFolder(EntryOf(other).GetFolder(), folder, false);
    };
    SelectNeighbours(row, inside);
    // The folder's own row just above the run.
    int first = row;
    while (first > 0 && inside(first - 1)) --first;
    // The path is compared because the row above may be unrelated, such as a file at the top
    // level. If first is 0, there is no row above.
    if (first > 0 && base::WideSameTextW(EntryOf(first - 1).GetRelativePath(true), folder))
      rows_[size_t(first - 1)].Selected = true;
  }
  Changed();
}

}  // namespace windows
