// The synchronization preview window as a model: the filters that decide what the run's
// preview step lists, the rows of the tree, the texts and colours of each cell, the
// counters, and the commands that change the plan or act on the files at once.
//
// Main thread only. The window keeps no copy of the file list: each row names an entry of
// the profile's list, and every cell text and style is made when a presenter asks for it.
// A presenter draws from Rows(), CellText(), CellStyle(), the labels and radio groups, and
// redraws when OnChanged fires.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "engine/SyncProfileRun.h"
#include "platform/forms/Controls.h"
#include "ui/KZButton.h"
#include "ui/KZForm.h"

namespace windows {

using platform::win::BYTE;
using platform::win::Int64;
using platform::win::WideString;
using scan::TFileListEntry;

// The preview's one row per listed entry, in display order.
struct TPreviewRow {
  int ListIndex = 0;        // the entry's index in the profile's file list
  int DisplayPosition = 0;  // its position in the profile's display index (1-based)
  int ParentRow = -1;       // the parent row; -1 for a top-level row
  int Level = 0;            // tree level: 0 for a top-level row
  bool Expanded = true;     // a folder row shows its children
  bool Selected = false;
  // With the profile's check boxes: the row's box, its state and whether it can be clicked.
  bool HasCheckBox = false;
  bool Checked = false;
  bool CheckEnabled = false;
};

enum class TCellAlignment { Left, Centre, Right };

// How a presenter draws a cell. Colours are 0xRRGGBB.
struct TCellStyle {
  std::uint32_t TextColour = 0x000000;
  std::uint32_t Background = 0xFFFFFF;
  WideString FontName = u"Tahoma";
  TCellAlignment Alignment = TCellAlignment::Left;
  // The cell and the next ones that it covers (1: the cell alone; 0: covered by another).
  int Span = 1;
};

struct TPreviewColumn {
  WideString Header;
  int Width;  // pixels at 96 dots per inch
  TCellAlignment Alignment;
};

// One item of the popup menu as a presenter shows it.
struct TPreviewMenuItem {
  WideString Caption;
  bool Visible = true;
  bool Enabled = true;
  bool Checked = false;
};

// The popup menu's items whose state follows the selection (PopupMenu1Popup), top to bottom.
struct TPreviewMenu {
  TPreviewMenuItem Title{u"This Item Shows Which File Is Being Affected", true, false};
  TPreviewMenuItem AlternateVersions{u"Right Side Alternate Versions"};
  TPreviewMenuItem CompareFiles{u"Compare Files..."};
  TPreviewMenuItem OpenFiles{u"Open File(s)"};
  TPreviewMenuItem OpenLeft{u"On Left Side"};
  TPreviewMenuItem OpenRight{u"On Right Side"};
  TPreviewMenuItem OpenBoth{u"On Both Sides"};
  TPreviewMenuItem WhyConflict{u"Why Conflict?"};
  TPreviewMenuItem ShowFiltered{u"Show List Of Filtered Items..."};
  TPreviewMenuItem CheckAll{u"Check All"};
  TPreviewMenuItem RemoveAllCheckmarks{u"Remove All Checkmarks"};
  TPreviewMenuItem ExpandAll{u"Expand All"};
  TPreviewMenuItem CollapseAll{u"Collapse All"};
  TPreviewMenuItem SelectAll{u"Select All"};
  TPreviewMenuItem ClearSelection{u"&Clear Selection"};
  TPreviewMenuItem SelectFolder{u"&Select All Files In This Folder"};
  TPreviewMenuItem SelectSubtree{u"Select All Items In This Sub&tree"};
  TPreviewMenuItem RemoveFromList{u"Remo&ve From List"};
  TPreviewMenuItem RemoveExtension{u"Remove From List All Files With This Extension..."};
  TPreviewMenuItem NewExclusionMask{u"Apply New Exclusion Mask..."};
  TPreviewMenuItem Revert{u"Revert to De&fault Action"};
  TPreviewMenuItem LeaveAlone{u"Leave &Alone"};
  TPreviewMenuItem CopyRightToLeft{u"Copy Right to &Left"};
  TPreviewMenuItem CopyLeftToRight{u"Copy Left to &Right"};
  TPreviewMenuItem MoveToFolder{u"&Move to Folder"};
  TPreviewMenuItem Delete{u"Delete"};
  TPreviewMenuItem DeleteNow{u"Delete &Now (1 file)"};
  TPreviewMenuItem DeleteLeft{u"From Left Side Only"};
  TPreviewMenuItem DeleteRight{u"From Right Side Only"};
  TPreviewMenuItem DeleteBoth{u"From Both Sides"};
  TPreviewMenuItem RenameNow{u"Rename Now (1 file)"};
  TPreviewMenuItem RenameLeft{u"On Left Side Only"};
  TPreviewMenuItem RenameRight{u"On Right Side Only"};
  TPreviewMenuItem RenameBoth{u"On Both Sides"};
  TPreviewMenuItem Print{u"Print..."};
  TPreviewMenuItem EditPaths{u"Edit Paths..."};
  TPreviewMenuItem Help{u"Help"};
};

// The sides a Delete Now, Rename Now or Open command acts on.
enum TPreviewSides : int { kPreviewLeft = 1, kPreviewRight = 2, kPreviewBoth = 3 };

// What the profile holds for the preview beyond the engine's own fields.
struct TPreviewProfileOptions {
  bool DeletionOption = false;    // enables the "Files To Delete" filter
  bool MovedFilesOnLeft = false;  // the moved-file side setting is 1
  bool CompareToMinute = false;   // file times are compared to the minute
  bool ShowCheckBoxes = false;    // rows carry check boxes
};

// How SetEntryAction treats the entry (and the entries below a folder).
struct TEntryActionOptions {
  bool KeepUncounted = false;
  bool WithTotal = false;  // a removal: the shown count and bytes change too
  bool ByExtension = false;
  bool CheckMask = false;  // only entries that match Mask change
  WideString Mask;
};

// Where the tree goes in the window's client area.
struct TTreeBounds {
  int Left, Top, Width, Height;
};

class TFSyncStatus : public ui::tKZForm {
 public:
  static constexpr TTreeBounds kTreeBounds{8, 136, 776, 330};

  TFSyncStatus();
  ~TFSyncStatus() override;

  // Filter radio groups; the item numbers of the filter answers below.
  platform::forms::TRadioGroup rgState{this};
  platform::forms::TRadioGroup rgExistence{this};
  platform::forms::TRadioGroup rgMovedFiles{this};
  platform::forms::TRadioGroup rgAdjustMovedFiles{this};
  platform::forms::TRadioGroup rgFilesToDelete{this};
  ui::TKZButton btStart{this};
  ui::TKZButton btCancel{this};
  ui::TKZButton btMenu{this};
  platform::forms::TLabel lbLeftBaseFolder{this};
  platform::forms::TLabel lbRightBaseFolder{this};
  platform::forms::TLabel lbRightToLeft{this};
  platform::forms::TLabel lbLeftToRight{this};
  platform::forms::TLabel lbMoveL{this};
  platform::forms::TLabel lbMoveR{this};
  platform::forms::TLabel lbDeleteL{this};
  platform::forms::TLabel lbDeleteR{this};
  platform::forms::TLabel lbTotalFilesShown{this};

  // The run whose file list is shown; set by the host right after creating the window.
  engine::tSyncProfileRun* Profile = nullptr;
  TPreviewProfileOptions ProfileOptions;
  // The host recomputes the preview and refills the rows (a filter was clicked).
  std::function<void()> OnRefill;
  // Rows, cells or counters changed: a presenter redraws.
  std::function<void()> OnChanged;
  bool FiltersActive = false;
  bool FiltersBeingReset = false;

  // --- What the run's preview step asks, answered from the filters -----------------------
  bool PreviewShowsMovedOnly() const;
  bool AdjustMovedFilesOnLeft() const;
  bool LeftToRightShown() const;
  bool RightToLeftShown() const;
  bool MovedFilesShown() const;
  bool PreviewShowsMovedOnlyFiltered() const;
  bool UnaffectedShown() const;
  bool OnlyBothSidesShown() const;
  bool OnlyOneSideShown() const;
  bool FilesToDeleteShown() const;
  bool OnlyFilesToDeleteShown() const;
  bool OnlyUnaffectedShown() const;

  // --- The host's steps of one preview ---------------------------------------------------
  // Caption and filters from the profile; Start and Cancel enabled; filters inactive.
  void StartPreview();
  void InitFilters();
  // Fills the rows from the profile's display index: the run's preview step in filling mode
  // adds each listed entry through AddPreviewItem.
  void FillPreviewTree(bool recompute);
  void AddPreviewItem(int displayPosition, int listIndex);
  // The count labels from the profile's preview counters.
  void UpdatePreviewCounts();

  // --- The tree ----------------------------------------------------------------------------
  static const std::vector<TPreviewColumn>& Columns();
  const std::vector<TPreviewRow>& Rows() const { return rows_; }
  // Whether the tree is shown expanded for this many listed entries: at most 9999 and the
  // setting "PreviewTreeCollapsed" of "Main" reads 0.
  static bool StartsExpanded(int listedCount);
  bool HasChildren(int row) const;
  // The row a presenter shows: every ancestor expanded.
  bool RowVisible(int row) const;
  // A top-level row, or one whose parent row is expanded.
  bool ParentExpanded(int row) const;
  void SetExpanded(int row, bool expanded);
  WideString CellText(int row, int column) const;
  TCellStyle CellStyle(int row, int column) const;
  // The hint over the Filename column: a folder row's relative path.
  WideString RowHint(int row) const;
  void SelectRow(int row, bool selected = true);
  void ClearSelection();
  std::vector<int> SelectedRows() const;

  // Expand All (F12) and Collapse All (F11); each stores the choice as "PreviewTreeCollapsed".
  void ExpandAll();
  void CollapseAll();

  // --- The popup menu and the selection commands -------------------------------------------
  TPreviewMenu PopupMenu;
  // Sets the menu's captions, checks and enabled states for the selection.
  void PopupMenu1Popup();
  void SelectCompleteFolder();
  void SelectSubtree();

  // --- Check boxes (with the profile's option) ----------------------------------------------
  // A person clicks the row's box: a checked row is carried out, an unchecked one not.
  void SetRowChecked(int row, bool checked);
  // "Check All", "Remove All Checkmarks".
  void CheckAll(bool checked);
  // A check box gave an entry another action than the one decided.
  bool CheckBoxChangedAction = false;
  // Actions a check box never carries out.
  static bool NeverChecked(BYTE action);

  // --- Changing the plan ---------------------------------------------------------------------
  void AdjustCounts(TFileListEntry& entry, int delta, bool withTotal);
  // Code cmDefault restores the entry's original action. row is -1 without a row.
  void SetEntryAction(int row, TFileListEntry& entry, const TEntryActionOptions& options,
                      BYTE code);
  void ApplyActionToSelection(BYTE code);
  void RemoveFromList();

  // --- Commands on the files and the profile ---------------------------------------------------
  void DeleteNow(TPreviewSides sides);
  void RenameNow(TPreviewSides sides);
  void OpenFiles(TPreviewSides sides);
  void CompareFiles();
  void WhyConflict();
  // "Remove From List All Files With This Extension...", "Apply New Exclusion Mask...".
  void RemoveThisExtension();
  void ApplyNewExclusionMask();
  // "Show List Of Filtered Items...".
  void ShowFilteredItems();
  // Removes the listed entries that match the mask (an extension with byExtension) and, with
  // store, adds the mask to the profile's exclusion masks unless they already exclude it.
  void ApplyExclusion(const WideString& mask, bool store, bool byExtension);
  bool EntryMatchesMask(const TFileListEntry& entry, const WideString& mask,
                        bool byExtension) const;

 protected:
  void FormShow() override;

 private:
  void PlaceControls();
  TFileListEntry& EntryOf(int row) const;
  bool Minute(const TFileListEntry& entry) const;
  WideString DateText(const TFileListEntry& entry, bool left) const;
  WideString SizeText(const TFileListEntry& entry, bool left) const;
  WideString MoveText(const TFileListEntry& entry) const;
  bool ShowsMoveOn(const TFileListEntry& entry, bool left) const;
  WideString FolderSummary(int row) const;
  WideString FilenameText(int row) const;
  std::uint32_t TextColour(const TFileListEntry& entry, int column) const;
  std::uint32_t Background(const TFileListEntry& entry, int column) const;
  int SpanAt(int row, int column) const;
  void PassOnToChildren(int row, TFileListEntry& folder, const TEntryActionOptions& options,
                        bool folderMatched, BYTE code);
  int DisplayPositionOf(const TFileListEntry& entry) const;
  void DeleteRowsWithSubtrees(std::vector<int> rows);
  int LastDescendant(int row) const;
  // Sets each row's parent row from the levels (after rows were removed).
  void LinkParentRows();
  void FilterClicked(platform::forms::TRadioGroup& group);
  void Changed();
  // The side's path of the entry: base + folder + name; the right one as stored.
  WideString SidePath(const TFileListEntry& entry, bool left) const;
  bool DeleteSide(TFileListEntry& entry, bool left);
  // A remote side's file fetched into this user's private temporary folder: the copy's path,
  // empty when it could not be fetched.
  WideString DownloadToTemp(const WideString& path, bool left);
  // The side's file where a program here can read it: a remote one is downloaded first
  // (downloaded tells). Empty when the download failed.
  WideString LocalFileOf(const TFileListEntry& entry, bool left, bool& downloaded);
  bool RenameSide(TFileListEntry& entry, bool left, const WideString& newName);
  // Whether to store the mask in the profile (an empty mask: several extensions): 1 yes,
  // 0 no, -1 cancelled.
  int AskToStoreExclusion(const WideString& mask) const;

  void PopupForOneRow(const TFileListEntry& entry);
  void PopupForSeveralRows(const std::vector<int>& selected);
  void SelectNeighbours(int row, const std::function<bool(int)>& belongs);
  void SetSubtreeExpanded(int row, bool expanded);
  int SelectedParentRow() const;
  // The check box handler; true when the row's entry changed.
  bool CheckRow(int row, bool checked);
  BYTE CheckedAction(const TFileListEntry& entry);

  std::vector<TPreviewRow> rows_;
  bool buildExpanded_ = true;
  // The folder rows on the path of the row added last, outermost first.
  std::vector<int> folderPath_;
  // Levels that Expand All opened on a very large list.
  int expandedLevels_ = 0;
  int lastRenameError_ = 0;
};

// The preview window while it exists, else nullptr.
extern TFSyncStatus* FSyncStatus;

}  // namespace windows
