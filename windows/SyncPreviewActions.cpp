// The preview's commands: the action of an entry and the counters that follow it, removing
// rows, deleting and renaming files at once, opening and comparing them, and exclusions.
#include <string>

#include "base/BasicUtils.h"
#include "base/MaskLists.h"
#include "base/Paths.h"
#include "base/SettingsStore.h"
#include "base/StoredNames.h"
#include "base/TextHelpers.h"
#include "base/WideFiles.h"
#include "base/WidePathParts.h"
#include "platform/forms/Application.h"
#include "platform/win/Errors.h"
#include "platform/win/HostPath.h"
#include "platform/win/Process.h"
#include "platform/win/TempFolder.h"
#include "platform/win/Text.h"
#include "scan/PassHelpers.h"
#include "scan/SyncActions.h"
#include "ui/Choice.h"
#include "ui/Decision.h"
#include "ui/GetInput.h"
#include "ui/ShowStuff.h"
#include "ui/UserIO.h"
#include "windows/SyncPreview.h"

namespace windows {

namespace {

using namespace scan;
using platform::win::AnsiToWide;
using scan::passes::IsFolderEntry;

// Items 1 to 3 of the rgState filter are the ones under which an entry that is no longer counted
// also loses its listed mark.
constexpr int kStateAffectedItem = 1;
constexpr int kStateRightToLeftItem = 3;
constexpr int kErrorInvalidName = 123;
// Names tried for a downloaded copy beside the earlier ones.
constexpr int kMaxCopyNames = 1000;
// The length of one wait in CompareFiles; between two waits the window's messages are processed.
constexpr platform::win::DWORD kCompareWaitStep = 100;

WideString Number(Int64 value) {
  return AnsiToWide(std::to_string(value));
}

// A byte total that is unknown (-1) stays unknown; below zero it becomes unknown.
void AddKnownBytes(Int64& total, Int64 change) {
  // Once a total is -1 it ignores every later change, so an entry taken out and counted again
  // cannot turn it back into a number that looks exact.
  if (total < 0) return;
  total += change;
  if (total < 0) total = -1;
}

// The size an entry stands for: the mean of both sides when both are non-zero.
Int64 MeanSize(const TFileListEntry& e) {
  // Sizes 100 and 60 give 80. With 100 and 0 the result is 100 instead of 50, since a zero side is
  // left out of the mean.
  if (e.LeftSize != 0 && e.RightSize != 0) return (e.LeftSize + e.RightSize) / 2;
  return e.LeftSize != 0 ? e.LeftSize : e.RightSize;
}

// Expects a non-zero result of FoundSides: whatever is neither both nor left is called the right
// side.
WideString SideName(int sides) {
  if (sides == kPreviewBoth) return u"both sides";
  return sides == kPreviewLeft ? u"the left side" : u"the right side";
}

// The sides asked for on which the entry is found.
int FoundSides(const TFileListEntry& e, int asked) {
  // The bit test binds tighter than the logical and, so each half reads as "side asked for, and
  // entry there". The result is 0 when no side fits, and callers skip the entry then.
  return (asked & kPreviewLeft && e.LeftExists ? kPreviewLeft : 0) |
         (asked & kPreviewRight && e.RightExists ? kPreviewRight : 0);
}

// The entry loses a side: it is found there no more and has nothing left to do.
void ForgetSide(TFileListEntry& e, bool left) {
  (left ? e.LeftExists : e.RightExists) = false;
  (left ? e.LeftPresent : e.RightPresent) = false;
  // AdjustCounts with -1 has to run before this: it picks the counters by the action and the
  // sides, and both are gone afterwards. OriginalAction goes too, so a later cmDefault cannot
  // bring back an action for the lost side.
  e.MoveTarget = base::TPackedText();
  e.Action = e.OriginalAction = cmNot;
}

// A removal from the list: uncounted, the shown totals too.
TEntryActionOptions RemovalOptions() {
  TEntryActionOptions options;
  options.KeepUncounted = options.WithTotal = true;
  return options;
}

WideString CountMessage(int count, const WideString& what) {
  // Zero takes the plural form, as in "0 files have been deleted."
  return count == 1 ? u"One file has been " + what + u"."
                    : Number(count) + u" files have been " + what + u".";
}

// The host form of a Windows-form path, for a program started here.
WideString HostPathOf(const WideString& path) {
  // A path without a host form is handed on unchanged.
  const auto host = platform::win::ToHostPath(path);
  return host ? AnsiToWide(host->path) : path;
}

}  // namespace

// --- Counters and actions ----------------------------------------------------------------------

void TFSyncStatus::AdjustCounts(TFileListEntry& e, int delta, bool withTotal) {
  // kStateSelected records whether the entry is in the counters. A second -1 or a second +1 in a
  // row therefore does nothing, which lets callers uncount an entry without asking first. Folders
  // are not counted here.
  const bool counted = e.State & kStateSelected;
  if ((delta > 0 && counted) || (delta < 0 && !counted) || IsFolderEntry(e)) return;
  engine::tSyncProfileRun& p = *Profile;
  if (delta < 0) {
    e.ClearStateBits(kStateSelected);
    const int state = rgState.ItemIndex();
    if (state >= kStateAffectedItem && state <= kStateRightToLeftItem)
      e.ClearStateBits(kStateListed);
  } else {
    e.SetStateBits(kStateListed | kStateSelected);
  }
  // The shown totals change only for entries leaving the list. A mere change of action keeps the
  // entry in them, so SetEntryAction counts again without this part.
  if (withTotal) {
    p.PreviewEntryCount += delta;
    AddKnownBytes(p.TotalActionBytes, -MeanSize(e));
  }
  // The counters are chosen by the action the entry has now. To change an action, uncount first,
  // then set it, then count again; any other order takes the amount from a counter that never
  // received it.
  switch (e.Action) {
    case cmLeftToRight:
    case cmRightToLeft: {
      const bool toRight = e.Action == cmLeftToRight;
      const Int64 from = toRight ? e.LeftSize : e.RightSize,
                  to = toRight ? e.RightSize : e.LeftSize;
      p.PreviewActionCount += delta;
      (toRight ? p.CopyToRightCount : p.CopyToLeftCount) += delta;
      Int64& bytes = toRight ? p.CopyToRightBytes : p.CopyToLeftBytes;
      // Growth is what the target side gains. A left file of 100 bytes over a right one of 40 adds
      // 100 to the copied bytes and 60 to the right side's growth; growth is kept at 0 or above.
      // While the copied bytes are unknown, growth stays as it is.
      if (bytes >= 0) {
        AddKnownBytes(bytes, delta * from);
        Int64& growth = toRight ? p.RightGrowthBytes : p.LeftGrowthBytes;
        growth = std::max<Int64>(0, growth + delta * (from - to));
      }
      break;
    }
    case cmMove:
    case cmRename:
      // An entry without MoveShown adds nothing to the move counters, whichever way delta goes.
      if (!e.MoveShown) break;
      p.PreviewActionCount += delta;
      if (e.LeftExists) {
        p.LeftMoveCount += delta;
        AddKnownBytes(p.LeftMoveBytes, delta * e.LeftSize);
      } else {
        p.RightMoveCount += delta;
        AddKnownBytes(p.RightMoveBytes, delta * e.RightSize);
      }
      break;
    case cmDelete:
      p.PreviewActionCount += delta;
      // A deletion on both sides is one action but raises both side counts. With 100 bytes left
      // and 60 right, DeleteBytes[0] gets the mean 80, [1] gets 100 and [2] gets 60.
      if (e.LeftExists && e.RightExists) {
        AddKnownBytes(p.DeleteBytes[0], delta * ((e.LeftSize + e.RightSize) / 2));
      } else {
        AddKnownBytes(p.DeleteBytes[0], delta * (e.LeftExists ? e.LeftSize : e.RightSize));
      }
      if (e.LeftExists) {
        p.LeftDeleteCount += delta;
        AddKnownBytes(p.DeleteBytes[1], delta * e.LeftSize);
      }
      if (e.RightExists) {
        p.RightDeleteCount += delta;
        AddKnownBytes(p.DeleteBytes[2], delta * e.RightSize);
      }
      break;
    default:
      break;
  }
  p.AddToFolderTotals(e, delta);
}

// Changes one entry and, for a folder, what lies below it. The row is -1 when PassOnToChildren
// calls, as those entries are reached through the display list and may have no row. A code of
// cmDefault restores the entry's original action.
void TFSyncStatus::SetEntryAction(int row, TFileListEntry& entry,
                                  const TEntryActionOptions& options, BYTE code) {
  const bool matched =
      !options.CheckMask || EntryMatchesMask(entry, options.Mask, options.ByExtension);
  if (matched) {
    AdjustCounts(entry, -1, options.WithTotal);
    // In a conflict MoveTarget holds the reason that WhyConflict shows, so it must not stay behind
    // as a move target. Keeping cmConflict as the original lets cmDefault return to it.
    if (entry.Action == cmConflict) {
      entry.MoveTarget = base::TPackedText();
      entry.OriginalAction = cmConflict;
    }
    BYTE action = code == cmDefault ? entry.OriginalAction : code;
    // A copy needs its source. Asking for left to right on an entry found only on the right gives
    // cmUndetermined.
    if ((action == cmLeftToRight && !entry.LeftExists) ||
        (action == cmRightToLeft && !entry.RightExists))
      action = cmUndetermined;
    entry.Action = action;
    if (!options.KeepUncounted) AdjustCounts(entry, +1, false);
  }
  if (!IsFolderEntry(entry)) return;
  // Without a mask only a call with a real row passes the action on, because the loop in
  // PassOnToChildren already visits every level. With a mask a sub-folder has to pass it on
  // itself, even if its own name does not match.
  if ((row >= 0 && HasChildren(row)) || options.CheckMask)
    PassOnToChildren(row, entry, options, matched && options.CheckMask, code);
}

// Searches by the entry's address. Positions start at 1, so 0 is free to mean that the entry is
// not listed.
int TFSyncStatus::DisplayPositionOf(const TFileListEntry& entry) const {
  for (int position = 1; position <= Profile->PreviewCount; ++position)
    if (Profile->FileList[size_t(Profile->PreviewIndex[size_t(position)])].get() == &entry)
      return position;
  return 0;
}

void TFSyncStatus::PassOnToChildren(int row, TFileListEntry& folder,
                                    const TEntryActionOptions& options, bool folderMatched,
                                    BYTE code) {
  // The display list is used instead of the rows, so entries that have no row of their own are
  // reached as well.
  const int start = row >= 0 ? rows_[size_t(row)].DisplayPosition : DisplayPositionOf(folder);
  if (start <= 0) return;
  const WideString path = folder.GetRelativePath(true);
  TEntryActionOptions childOptions = options;
  // The children of a matched folder change without a check.
  if (folderMatched) childOptions.CheckMask = false;
  for (int position = start + 1; position <= Profile->PreviewCount; ++position) {
    TFileListEntry& child = *Profile->FileList[size_t(Profile->PreviewIndex[size_t(position)])];
    // The first entry outside the folder ends the loop. This relies on the display order keeping
    // everything below a folder directly behind it.
    if (!base::IsPathInFolder(child.GetRelativePath(true), path, false)) break;
    if (childOptions.CheckMask) {
      // Only the direct children are checked; a matching sub-folder passes it on itself.
      if (child.Depth == folder.Depth + 1) SetEntryAction(-1, child, childOptions, code);
      continue;
    }
    // Every entry below is visited here, so a sub-folder need not pass it on again.
    TEntryActionOptions plain = childOptions;
    SetEntryAction(-1, child, plain, code);
  }
}

void TFSyncStatus::ApplyActionToSelection(BYTE code) {
  const std::vector<int> selected = SelectedRows();
  if (selected.empty() || !Profile) return;
  for (const int row : selected) {
    // Rows under a collapsed parent are not changed on their own; they follow only when a selected
    // folder passes the action on.
    if (!ParentExpanded(row)) continue;
    SetEntryAction(row, EntryOf(row), {}, code);
  }
  if (code == cmDelete && !rgFilesToDelete.Enabled()) {
    // The first deletion chosen by hand makes the delete filter usable. The flag is up only while
    // these controls are set from code, so it has to come down again before the counts are
    // refreshed.
    FiltersBeingReset = true;
    rgFilesToDelete.SetItemIndex(0);
    rgFilesToDelete.SetEnabled(true);
    lbDeleteL.SetEnabled(true);
    lbDeleteR.SetEnabled(true);
    FiltersBeingReset = false;
  }
  UpdatePreviewCounts();
  Changed();
}

void TFSyncStatus::RemoveFromList() {
  if (!Profile) return;
  const std::vector<int> selected = SelectedRows();
  // The entries are changed before any row goes, since EntryOf works with row numbers and
  // DeleteRowsWithSubtrees shifts them. The entries themselves stay in the profile's list, with
  // nothing left to do.
  for (const int row : selected) {
    if (!ParentExpanded(row)) continue;
    SetEntryAction(row, EntryOf(row), RemovalOptions(), cmNot);
  }
  DeleteRowsWithSubtrees(selected);
  UpdatePreviewCounts();
  Changed();
}

// Rows are marked first and dropped in one go, so the numbers stay valid while marking, and a row
// given twice or lying below another given row does no harm. The parent links are rebuilt at the
// end because they refer to the old places.
void TFSyncStatus::DeleteRowsWithSubtrees(std::vector<int> rows) {
  std::vector<bool> doomed(rows_.size(), false);
  for (const int row : rows)
    for (int i = row, last = LastDescendant(row); i <= last; ++i) doomed[size_t(i)] = true;
  std::vector<TPreviewRow> kept;
  for (size_t i = 0; i < rows_.size(); ++i)
    if (!doomed[i]) kept.push_back(rows_[i]);
  rows_ = std::move(kept);
  LinkParentRows();
}

// --- Check boxes ------------------------------------------------------------------------------

bool TFSyncStatus::NeverChecked(BYTE action) {
  return action == cmNot || action == cmUndetermined || action == cmConflict ||
         action == cmUnsuccessful;
}

// An entry missing on one side is copied from the other. With both sides there, a single enabled
// direction wins over the original action: if only left to right is on, an original cmRightToLeft
// becomes cmLeftToRight and CheckBoxChangedAction is set. With both directions on or both off, the
// original stays.
BYTE TFSyncStatus::CheckedAction(const TFileListEntry& e) {
  if (!e.LeftExists) return cmRightToLeft;
  if (!e.RightExists) return cmLeftToRight;
  if (Profile->CopyLeftToRight == Profile->CopyRightToLeft) return e.OriginalAction;
  const BYTE action = Profile->CopyLeftToRight ? cmLeftToRight : cmRightToLeft;
  if (action != e.OriginalAction) CheckBoxChangedAction = true;
  return action;
}

// Sets the box and the action together and returns whether anything changed, which a folder uses
// to judge its own box. The caller refreshes the counts, so the recursion does not do it for each
// child.
bool TFSyncStatus::CheckRow(int row, bool checked) {
  TFileListEntry& e = EntryOf(row);
  rows_[size_t(row)].Checked = checked;
  if (checked) {
    // Counted again below under the action the box gives.
    AdjustCounts(e, -1, false);
    e.Action = CheckedAction(e);
  }
  if (IsFolderEntry(e)) {
    rows_[size_t(row)].Expanded = true;
    bool changed = false;
    const int level = rows_[size_t(row)].Level;
    for (int child = row + 1, last = LastDescendant(row); child <= last; ++child) {
      const TPreviewRow& c = rows_[size_t(child)];
      // Only direct children are taken; deeper rows are reached by the call for their own folder.
      // Children already in the wanted state are left alone.
      if (c.Level != level + 1 || !c.HasCheckBox || !c.CheckEnabled || c.Checked == checked)
        continue;
      const TFileListEntry& ce = EntryOf(child);
      // A child follows its folder only if an enabled copy direction has a source for it; others
      // keep their box.
      if ((Profile->CopyLeftToRight && ce.LeftExists) ||
          (Profile->CopyRightToLeft && ce.RightExists))
        changed |= CheckRow(child, checked);
    }
    // The folder is on both sides and no child changed, so checking it has no effect: the box goes
    // off and is disabled.
    if (checked && !changed && e.LeftExists && e.RightExists) {
      rows_[size_t(row)].CheckEnabled = rows_[size_t(row)].Checked = false;
      e.Action = cmNot;
    }
    if (!checked) e.Action = cmNot;
    return changed;
  }
  if (!checked) {
    AdjustCounts(e, -1, false);
    e.Action = cmNot;
  } else if (NeverChecked(e.Action)) {
    rows_[size_t(row)].CheckEnabled = rows_[size_t(row)].Checked = false;
    return false;
  } else {
    AdjustCounts(e, +1, false);
  }
  return true;
}

void TFSyncStatus::SetRowChecked(int row, bool checked) {
  const TPreviewRow& r = rows_[size_t(row)];
  // Repeating the present state ends here, so the counts are not refreshed for nothing.
  if (!Profile || !r.HasCheckBox || !r.CheckEnabled || r.Checked == checked) return;
  CheckRow(row, checked);
  UpdatePreviewCounts();
  Changed();
}

void TFSyncStatus::CheckAll(bool checked) {
  // A folder's row comes before its children and may change them already; SetRowChecked then finds
  // them in the wanted state and passes over them.
  for (size_t row = 0; row < rows_.size(); ++row) SetRowChecked(int(row), checked);
}

// --- Acting on the files ---------------------------------------------------------------------

WideString TFSyncStatus::SidePath(const TFileListEntry& e, bool left) const {
  // Exactly one backslash joins the two parts: "C:\Data\" and "sub\a.txt" become
  // "C:\Data\sub\a.txt". Only the right path goes through DecorateFileName, so the name there can
  // differ from the entry's.
  WideString base = left ? e.GetLeftBase() : e.GetRightBase();
  while (!base.empty() && base.back() == u'\\') base.pop_back();
  WideString relative = e.GetRelativePath(true);
  if (!relative.starts_with(u'\\')) relative.insert(0, 1, u'\\');
  const WideString path = base + relative;
  if (left) return path;
  return base::DecorateFileName(path, e.ItemFlags, e.NameFlags, e.LeftSize, e.RightTime, u'\\',
                                e.RightSize);
}

// Returns false and leaves the entry and its counts as they were if the removal reports anything
// but 0. When both sides are deleted, the second uncounting finds the entry already uncounted.
bool TFSyncStatus::DeleteSide(TFileListEntry& e, bool left) {
  engine::TFileRemoval::TDeleteRequest request;
  request.Path = SidePath(e, left);
  request.Base = left ? e.GetLeftBase() : e.GetRightBase();
  request.ToRecycleBin = Profile->RemovalSettings.DeleteToRecycleBin;
  request.FileTime = left ? e.LeftTime : e.RightTime;
  request.Side = left ? engine::kLeftSide : engine::kRightSide;
  if (Profile->Removal().DeleteFile(request) != 0) return false;
  AdjustCounts(e, -1, false);
  ForgetSide(e, left);
  return true;
}

void TFSyncStatus::DeleteNow(TPreviewSides sides) {
  if (!Profile) return;
  // Counts files, not entries: one deleted on both sides adds 2.
  int deleted = 0;
  bool deleteAll = false;
  for (const int row : SelectedRows()) {
    TFileListEntry& e = EntryOf(row);
    // Taken once before deleting, so the right side is still handled after ForgetSide has cleared
    // the action with the left one.
    const int found = FoundSides(e, sides);
    if (!found || IsFolderEntry(e)) continue;
    if (!deleteAll) {
      const int answer = ui::FChoice().Choose(
          u"Do you want to delete " + e.GetName(false) + u" from " + SideName(found) + u"?",
          {u"Yes, delete NOW.", u"No, skip.", u"Yes, delete all selected files."}, 1, true);
      // 0 ends the whole run, yet the counts below are still refreshed for what was deleted so
      // far. 2 skips this entry, and 3 stops the questions for the rest.
      if (answer == 0) break;
      if (answer == 2) continue;
      deleteAll = answer == 3;
    }
    for (const bool left : {true, false})
      if (found & (left ? kPreviewLeft : kPreviewRight) && DeleteSide(e, left)) ++deleted;
  }
  UpdatePreviewCounts();
  Changed();
  ui::ESCWarningW(CountMessage(deleted, u"deleted"));
}

// Fetches one file and returns the path of the copy, or an empty string on any failure. The caller
// owns the copy.
WideString TFSyncStatus::DownloadToTemp(const WideString& path, bool left) {
  base::tKZFolderTraverse* traverser =
      (left ? Profile->LeftTraverser : Profile->RightTraverser).get();
  const std::string folder = platform::win::PrivateTempFolder();
  const WideString name = path.substr(path.find_last_of(u"\\/") + 1);
  // A path ending in a separator gives an empty name; that and the two dot names cannot name a
  // file in the folder.
  if (!traverser || folder.empty() || name.empty() || name == u"." || name == u"..") return {};
  WideString copy = platform::win::WindowsPathOf(folder) + u"\\" + name;
  // A copy fetched before stays; the new one takes a name of its own.
  for (int attempt = 0; base::WideFileExists(copy); ++attempt) {
    if (attempt == kMaxCopyNames) return {};
    // The sign goes before the extension: "a.txt" becomes "a$.txt", then "a$$.txt". A dot before
    // the last backslash belongs to a folder, so a name without an extension gets the sign at its
    // end.
    const size_t dot = copy.rfind(u'.');
    copy.insert(dot == WideString::npos || dot < copy.rfind(u'\\') ? copy.size() : dot, u"$");
  }
  base::TTransferArguments arguments;
  arguments.Source = base::NormalizePath(path);
  arguments.Destination = copy;
  try {
    traverser->GetFile(arguments);
    if (base::WideFileExists(copy)) return copy;
  } catch (const std::exception&) {  // a side's client raises its own kinds too
    // Nothing fetched: the caller goes on without this side.
  }
  // A failed transfer may leave part of a file behind, and the next try would have to avoid its
  // name.
  base::WideDeleteFile(copy);
  return {};
}

// A local file is used where it lies. An empty result means that the download failed; downloaded
// is true only when there is a copy to clean up.
WideString TFSyncStatus::LocalFileOf(const TFileListEntry& e, bool left, bool& downloaded) {
  const WideString path = SidePath(e, left);
  downloaded = base::IsRemoteUrl(left ? e.GetLeftBase() : e.GetRightBase());
  if (!downloaded) return path;
  const WideString copy = DownloadToTemp(path, left);
  downloaded = !copy.empty();
  return copy;
}

bool TFSyncStatus::RenameSide(TFileListEntry& e, bool left, const WideString& newName) {
  // A new name stays in the file's folder.
  if (newName.find_first_of(u"\\/") != WideString::npos || newName == u"." || newName == u"..") {
    lastRenameError_ = kErrorInvalidName;
    return false;
  }
  const WideString path = SidePath(e, left);
  // The folder keeps its trailing backslash, so the new name can be appended directly.
  const WideString folder = path.substr(0, path.rfind(u'\\') + 1);
  if (base::WideRenameFile(path, folder + newName)) return true;
  lastRenameError_ = int(base::WideFileLastError());
  return false;
}

// The entry is updated only after its sides were tried, because one side can fail or be remote
// while the other succeeds.
void TFSyncStatus::RenameNow(TPreviewSides sides) {
  if (!Profile) return;
  int renamed = 0;
  bool remoteSkipped = false;
  for (const int row : SelectedRows()) {
    TFileListEntry& e = EntryOf(row);
    const int found = FoundSides(e, sides);
    if (!found || IsFolderEntry(e)) continue;
    const WideString oldName = e.GetName(false);
    bool cancelled = false;
    WideString newName;
    ui::ShowGetInput(u"Enter new name for " + oldName + u" on " + SideName(found), 255, cancelled,
                     newName, false, {}, {}, {}, oldName);
    if (cancelled) break;
    if (newName.empty() || newName == oldName) continue;
    int done = 0;
    for (const bool left : {true, false}) {
      if (!(found & (left ? kPreviewLeft : kPreviewRight))) continue;
      if (base::IsRemoteUrl(left ? e.GetLeftBase() : e.GetRightBase())) {
        remoteSkipped = true;
        continue;
      }
      if (RenameSide(e, left, newName)) done |= left ? kPreviewLeft : kPreviewRight;
    }
    if (!done) continue;
    // As with deletions, a file renamed on both sides counts as 2.
    renamed += (done == kPreviewBoth) ? 2 : 1;
    const bool onBoth = e.LeftExists && e.RightExists;
    // Renaming one side of a pair splits it. If only the left file got the new name, the entry
    // forgets the left side and goes on under the old name for the right one.
    if (onBoth && done != kPreviewBoth) {
      AdjustCounts(e, -1, false);
      ForgetSide(e, done == kPreviewLeft);
    } else {
      e.SetName(newName);
    }
  }
  if (remoteSkipped)
    ui::ESCWarningW(u"This feature is not available for files on FTP or similar servers.");
  UpdatePreviewCounts();
  Changed();
  if (renamed > 0)
    ui::ESCWarningW(CountMessage(renamed, u"renamed"));
  else
    ui::ESCWarningW(
        u"0 files have been renamed.\r\n" +
        AnsiToWide(platform::win::SystemErrorText(platform::win::DWORD(lastRenameError_))));
}

void TFSyncStatus::OpenFiles(TPreviewSides sides) {
  if (!Profile) return;
  const std::vector<int> selected = SelectedRows();
  // The number in the question is the most that can open: 3 rows with both sides give 6, even if
  // some files exist on one side only.
  const int sideCount = sides == kPreviewBoth ? 2 : 1;
  if (selected.size() > 1 &&
      ui::DecisionBoxW(u"Open " + Number(Int64(selected.size()) * sideCount) + u" Files?", true,
                       false, "", 0, 0, 0) != 1)
    return;
  for (const int row : selected) {
    const TFileListEntry& e = EntryOf(row);
    for (const bool left : {true, false}) {
      if (!(FoundSides(e, sides) & (left ? kPreviewLeft : kPreviewRight))) continue;
      bool downloaded = false;
      const WideString file = LocalFileOf(e, left, downloaded);
      if (file.empty()) continue;
      // A downloaded copy is not deleted here, as the started program reads it after this call has
      // returned.
      platform::win::StartProcess(u"xdg-open", std::vector<WideString>{HostPathOf(file)},
                                  platform::win::StartOptions{});
    }
  }
}

// Compares the two sides of the first selected row; further rows are ignored.
void TFSyncStatus::CompareFiles() {
  if (!Profile) return;
  const WideString tool = AnsiToWide(base::ReadSetting("DiffTool", "Main", false));
  if (tool.empty()) {
    ui::ESCWarningW(u"Please specify your file comparison application in the Program Settings.");
    return;
  }
  const std::vector<int> selected = SelectedRows();
  if (selected.empty()) return;
  const TFileListEntry& e = EntryOf(selected.front());
  std::vector<WideString> downloads;
  std::vector<WideString> files;
  for (const bool left : {true, false}) {
    bool downloaded = false;
    const WideString file = LocalFileOf(e, left, downloaded);
    if (downloaded) downloads.push_back(file);
    if (file.empty()) {
      ui::ESCWarningW(u"Cannot download " + e.GetName(false) + u" from the " +
                      (left ? u"left" : u"right") + u" side's server.");
      // Without this side there is nothing to compare, but the code below still runs to offer the
      // deletion of a copy already fetched.
      break;
    }
    files.push_back(HostPathOf(file));
  }
  auto process = files.size() == 2
                     ? platform::win::StartProcess(tool, files, platform::win::StartOptions{})
                     : platform::win::ProcessHandle();
  if (files.size() == 2 && !process.IsValid())
    ui::ESCWarningW(u"Cannot start " + tool + u": " +
                    AnsiToWide(platform::win::SystemErrorText(platform::win::GetLastError())));
  // A downloaded copy is read until the program ends; the window stays alive meanwhile.
  while (!downloads.empty() && process.IsValid() &&
         platform::win::WaitForSingleObject(process, kCompareWaitStep) ==
             platform::win::WAIT_TIMEOUT)
    platform::forms::Application().ProcessMessages();
  // Reached as well when the program did not start, so no copy stays without a question.
  for (const WideString& copy : downloads)
    if (ui::DecisionBoxW(u"Delete the downloaded file " + HostPathOf(copy) + u"?", true, false, "",
                         0, 0, 0) == 1)
      base::WideDeleteFile(copy);
}

void TFSyncStatus::WhyConflict() {
  const std::vector<int> selected = SelectedRows();
  if (!Profile || selected.empty()) return;
  const TFileListEntry& e = EntryOf(selected.front());
  if (e.Action != cmConflict)
    ui::ESCWarningW(u"No conflict.");
  else if (!e.GetMoveTarget().empty())
    ui::ESCWarningW(e.GetMoveTarget());
  else
    ui::ESCWarningW(u"Unknown reason.");
}

// --- Exclusions
// ------------------------------------------------------------------------------------

bool TFSyncStatus::EntryMatchesMask(const TFileListEntry& e, const WideString& mask,
                                    bool byExtension) const {
  const WideString name = e.GetName(false);
  // Here the mask is an extension with its dot, and folders never match. Otherwise both the plain
  // name and the name with its folder are tried against the mask list.
  if (byExtension)
    return !IsFolderEntry(e) && base::WideSameTextW(base::WideExtractFileExt(name), mask);
  return base::MatchesMaskList(name, e.GetFolder() + u"\\" + name, mask, u"");
}

void TFSyncStatus::RemoveThisExtension() {
  const std::vector<int> selected = SelectedRows();
  if (!Profile || selected.empty()) return;
  std::vector<WideString> extensions;
  for (const int row : selected) {
    const TFileListEntry& e = EntryOf(row);
    const WideString extension = base::WideExtractFileExt(e.GetName(false));
    if (IsFolderEntry(e) || extension.empty()) continue;
    // Each extension is applied once, however many selected files share it.
    if (std::find(extensions.begin(), extensions.end(), extension) == extensions.end())
      extensions.push_back(extension);
  }
  const int answer = AskToStoreExclusion(
      selected.size() == 1 ? base::WideExtractFileExt(EntryOf(selected.front()).GetName(false))
                           : WideString());
  // A negative answer drops the whole command. 1 also stores the exclusion, while any other answer
  // changes only this preview.
  if (answer < 0) return;
  for (const WideString& extension : extensions) {
    try {
      ApplyExclusion(extension, answer == 1, true);
    } catch (const std::exception&) {
      // One extension that fails leaves the others to be removed.
    }
  }
  UpdatePreviewCounts();
  Changed();
}

int TFSyncStatus::AskToStoreExclusion(const WideString& mask) const {
  const WideString question =
      mask.empty() ? WideString(u"Store the exclusion of these file extensions in the profile?")
                   : u"Store the exclusion of \"" + mask + u"\" in the profile?";
  return ui::DecisionBoxW(question, true, true, "", 0, 0, 0);
}

void TFSyncStatus::ApplyNewExclusionMask() {
  if (!Profile) return;
  bool cancelled = false;
  WideString mask;
  ui::ShowGetInput(u"Specify an exclusion mask to apply:", 255, cancelled, mask);
  // Trimming comes before the test, so an input of blanks counts as empty.
  mask = base::TrimBlanksWide(mask);
  if (cancelled || mask.empty()) return;
  const int answer = AskToStoreExclusion(mask);
  if (answer < 0) return;
  ApplyExclusion(mask, answer == 1, false);
  UpdatePreviewCounts();
  Changed();
}

void TFSyncStatus::ShowFilteredItems() {
  if (!Profile || Profile->FilteredItems.empty()) return;
  ui::TFShowStuff* viewer = &ui::CreateShowStuff("Profile Configuration Summary", true, false);
  viewer->SetCaption(u"Filtered Items (skipped by a filter, not by a mask)");
  viewer->Memo1.Lines = Profile->FilteredItems;
  // The modal call returns when the viewer is closed; only then may it be freed.
  viewer->ShowModal();
  ui::FreeAppForm(viewer);
}

// Works in two passes: the first uncounts matching entries below top-level folders, including
// those without a row; the second handles the rows themselves and removes them.
void TFSyncStatus::ApplyExclusion(const WideString& mask, bool store, bool byExtension) {
  if (!Profile) return;
  TEntryActionOptions options = RemovalOptions();
  options.ByExtension = byExtension;
  options.CheckMask = true;
  options.Mask = mask;
  for (int row = int(rows_.size()) - 1; row >= 0; --row)
    if (rows_[size_t(row)].Level == 0 && HasChildren(row))
      SetEntryAction(row, EntryOf(row), options, cmNot);
  std::vector<int> doomed;
  for (int row = int(rows_.size()) - 1; row >= 0; --row) {
    if (!ParentExpanded(row)) continue;
    TFileListEntry& e = EntryOf(row);
    if (!EntryMatchesMask(e, mask, byExtension)) continue;
    if (!HasChildren(row)) {
      // The first pass may have uncounted this entry already, and AdjustCounts then does nothing.
      // Clearing the original action too keeps cmDefault from reviving an excluded entry.
      AdjustCounts(e, -1, true);
      e.Action = e.OriginalAction = cmNot;
    } else {
      SetEntryAction(row, e, RemovalOptions(), cmNot);
    }
    doomed.push_back(row);
  }
  DeleteRowsWithSubtrees(doomed);
  if (!store) return;
  // The extension ".tmp" is stored as the mask "*.tmp".
  const WideString stored = byExtension ? u"*" + mask : mask;
  // A made-up name tells whether the stored masks cover the new one: for ".tmp" it is "A.tmp",
  // which an existing "*.tmp" matches, so nothing is added or saved.
  if (base::MatchesMaskList(u"A" + mask, u"\\A" + mask, Profile->ExcludeMasks, u"")) return;
  WideString& masks = Profile->ExcludeMasks;
  while (!masks.empty() && (masks.back() == u'\r' || masks.back() == u'\n')) masks.pop_back();
  // A placeholder for "no masks" is replaced, as appending to it would make it part of the list.
  if (masks.empty() || masks == u"(none)" || masks == u"(keine)")
    masks = stored;
  else
    masks += u";" + stored;
  Profile->SaveToReg();
}

}  // namespace windows
