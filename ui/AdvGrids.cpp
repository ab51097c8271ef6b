// The draw grid's state, layout, painting, mouse handling and in-place editor.
#include "ui/AdvGrids.h"

#include <algorithm>

#include "platform/forms/Forms.h"

namespace ui {
namespace {

// Keeps a grid's cell counts, sizes, selection and in-place editor, and turns mouse events into
// changes of them. Layout, painting and hit-testing all read the same sizes, so a changed width
// shows in each. The selection is the rectangle between current_ and anchor_. A mouse press may
// choose a mode in state_, which later moves and the release act on. Decisions and data that
// belong to a descendant go through the Do... methods, which the draw grid forwards to its events.
constexpr int kDefaultEditMax = 32767;
constexpr std::size_t kMaxTableEntries = 134217725;
constexpr int kSizingMargin = 2;

[[noreturn]] void Refuse(const char* text) {
  throw EInvalidGridOperation(text);
}

constexpr const char* kIndexOutOfRange = "Grid index out of range";

// A table of widths or heights, made with `count` entries of `size` at its first use.
void SetTableEntry(std::vector<int>& table, int count, int size, int index, int value) {
  // The range check comes before the table is made, so a refused index leaves the table empty.
  if (index < 0 || index >= count) Refuse(kIndexOutOfRange);
  if (table.empty()) {
    if (std::size_t(count) > kMaxTableEntries) Refuse("Grid too large for operation");
    table.assign(std::size_t(count), size);
  }
  table[std::size_t(index)] = value;
}

int TableEntry(const std::vector<int>& table, int count, int size, int index) {
  // An empty table means that all entries have the default size. An index out of range also yields
  // the default instead of throwing, unlike the write above.
  return !table.empty() && index >= 0 && index < count ? table[std::size_t(index)] : size;
}

// A table follows its count: entries beyond it go, new ones take the default size.
void ResizeTable(std::vector<int>& table, int count, int size) {
  if (!table.empty()) table.resize(std::size_t(count), size);
}

void MoveEntry(std::vector<int>& table, int from, int to) {
  // With no table all entries are equal, so there is nothing to reorder.
  if (table.empty()) return;
  const int value = table[std::size_t(from)];
  table.erase(table.begin() + from);
  // "to" is the position in the finished order, since the entry is already out when it goes back
  // in. Moving 1 to 3 in {10, 20, 30, 40} first leaves {10, 30, 40}, then gives {10, 30, 40, 20}.
  table.insert(table.begin() + to, value);
}

bool Between(int value, int low, int high) {
  return value >= low && value <= high;
}

}  // namespace

// The in-place editor.

int TInplaceEdit::Limit() const {
  // A mask sets the limit by the length of its part before the first ";", or of the whole mask if
  // it has none: "000;1" allows 3 characters. A result of 0 means no limit.
  if (!mask_.empty()) return int(mask_.substr(0, mask_.find(';')).size());
  return maxLength_ > 0 ? maxLength_ : 0;
}

bool TInplaceEdit::Change(std::string text) {
  if (readOnlyCell_) return false;
  // The text must be stored before the grid is told, because EditorChanged reads it back from the
  // editor.
  text_ = std::move(text);
  grid_->EditorChanged();
  return true;
}

bool TInplaceEdit::KeyPress(char c) {
  const int limit = Limit();
  if (readOnlyCell_ || (limit > 0 && int(text_.size()) >= limit)) return false;
  return Change(text_ + c);
}

bool TInplaceEdit::Backspace() {
  // With nothing to delete, an editable cell still reports success, but the grid gets no change
  // notice.
  if (text_.empty()) return !readOnlyCell_;
  return Change(text_.substr(0, text_.size() - 1));
}

bool TInplaceEdit::Paste(const std::string& text) {
  const int limit = Limit();
  // Only what still fits is pasted: with a limit of 5 and "abc" in place, "wxyz" adds "wx". The
  // max with 0 keeps a text already longer than the limit from turning into a huge unsigned count.
  const std::size_t room =
      limit > 0 ? std::size_t(std::max(0, limit - int(text_.size()))) : text.size();
  return Change(text_ + text.substr(0, room));
}

bool TInplaceEdit::Clear() {
  return Change({});
}

// The grid.

TAdvCustomGrid::TAdvCustomGrid(platform::forms::TWinControl* parent) : TWinControl(parent) {
  SetColor(platform::forms::clWindow);
  SetBounds(0, 0, 320, 120);
}

TAdvCustomGrid::~TAdvCustomGrid() = default;

void TAdvCustomGrid::SetColCount(int count) {
  // A grid keeps at least one column, and the clamp of fixedCols_ below leaves at least one that
  // is not fixed. Shrinking from 5 columns to 3 pulls a current column of 4 back to 2.
  count = std::max(count, 1);
  if (count == colCount_) return;
  colCount_ = count;
  fixedCols_ = std::min(fixedCols_, count - 1);
  ResizeTable(colWidths_, count, defaultColWidth_);
  current_.X = std::min(current_.X, count - 1);
  anchor_.X = std::min(anchor_.X, count - 1);
  Invalidate();
}

void TAdvCustomGrid::SetRowCount(int count) {
  count = std::max(count, 1);
  if (count == rowCount_) return;
  rowCount_ = count;
  fixedRows_ = std::min(fixedRows_, count - 1);
  ResizeTable(rowHeights_, count, defaultRowHeight_);
  current_.Y = std::min(current_.Y, count - 1);
  anchor_.Y = std::min(anchor_.Y, count - 1);
  Invalidate();
}

void TAdvCustomGrid::SetFixedCols(int count) {
  if (count == fixedCols_) return;
  if (count < 0) Refuse(kIndexOutOfRange);
  // At least one column must stay scrollable, as ResetToFirstCell places the current cell at index
  // fixedCols_.
  if (count >= colCount_) Refuse("Fixed column count must be less than column count");
  fixedCols_ = count;
  ResetToFirstCell();
}

void TAdvCustomGrid::SetFixedRows(int count) {
  if (count == fixedRows_) return;
  if (count < 0) Refuse(kIndexOutOfRange);
  if (count >= rowCount_) Refuse("Fixed row count must be less than row count");
  fixedRows_ = count;
  ResetToFirstCell();
}

// Puts the current cell and the top left cell on the first cell outside the fixed area, without
// asking DoSelectCell. With goRowSelect the anchor goes to the last column, so that the selection
// spans the row.
void TAdvCustomGrid::ResetToFirstCell() {
  current_ = topLeft_ = {fixedCols_, fixedRows_};
  anchor_ = current_;
  if (Options & goRowSelect) anchor_.X = colCount_ - 1;
  Invalidate();
}

void TAdvCustomGrid::SetDefaultColWidth(int width) {
  // Dropping the table takes away widths set for single columns, so all columns follow the new
  // default.
  colWidths_.clear();
  defaultColWidth_ = width;
  Invalidate();
}

void TAdvCustomGrid::SetDefaultRowHeight(int height) {
  rowHeights_.clear();
  defaultRowHeight_ = height;
  Invalidate();
}

int TAdvCustomGrid::GetColWidths(int column) const {
  return TableEntry(colWidths_, colCount_, defaultColWidth_, column);
}

int TAdvCustomGrid::GetRowHeights(int row) const {
  return TableEntry(rowHeights_, rowCount_, defaultRowHeight_, row);
}

void TAdvCustomGrid::SetColWidths(int column, int width) {
  const int before = GetColWidths(column);
  // The write comes before the comparison because it holds the range check: an index out of range
  // throws even when the width equals the default.
  SetTableEntry(colWidths_, colCount_, defaultColWidth_, column, width);
  if (width == before) return;
  Invalidate();
  UpdateEditor();
}

void TAdvCustomGrid::SetRowHeights(int row, int height) {
  const int before = GetRowHeights(row);
  SetTableEntry(rowHeights_, rowCount_, defaultRowHeight_, row, height);
  if (height == before) return;
  Invalidate();
  UpdateEditor();
}

void TAdvCustomGrid::CheckCell(int column, int row) const {
  if (column < 0 || row < 0 || column >= colCount_ || row >= rowCount_) {
    Refuse(kIndexOutOfRange);
  }
}

bool TAdvCustomGrid::MoveCurrent(int column, int row) {
  CheckCell(column, row);
  // The descendant is asked before anything changes, so a refusal leaves the current cell, the
  // anchor and the top row as they were.
  if (!DoSelectCell(column, row)) return false;
  current_ = anchor_ = {column, row};
  if (Options & goRowSelect) anchor_.X = colCount_ - 1;
  // The top row follows only upwards, when the new row lies above it; fixed rows never move it.
  if (row >= fixedRows_ && row < topLeft_.Y) {
    topLeft_.Y = row;
    DoTopLeftChanged();
  }
  Invalidate();
  return true;
}

void TAdvCustomGrid::MoveAnchor(int column, int row) {
  // Without range selection there is no separate anchor, so extending the selection moves the
  // current cell itself and may be refused by DoSelectCell.
  if (!(Options & goRangeSelect)) {
    MoveCurrent(column, row);
    return;
  }
  anchor_ = {(Options & goRowSelect) ? colCount_ - 1 : column, row};
  Invalidate();
}

void TAdvCustomGrid::SetCol(int column) {
  if (column == Col()) return;
  MoveCurrent(column, Row());
  UpdateEditor();
  Click();
}

void TAdvCustomGrid::SetRow(int row) {
  if (row == Row()) return;
  MoveCurrent(Col(), row);
  UpdateEditor();
  Click();
}

TGridRect TAdvCustomGrid::Selection() const {
  // The anchor may lie on any side of the current cell, so the corners are sorted: current (3, 5)
  // and anchor (1, 2) give columns 1 to 3 and rows 2 to 5.
  TGridRect selection{std::min(current_.X, anchor_.X), std::min(current_.Y, anchor_.Y),
                      std::max(current_.X, anchor_.X), std::max(current_.Y, anchor_.Y)};
  if (Options & goRowSelect) {
    selection.Left = fixedCols_;
    selection.Right = colCount_ - 1;
  }
  return selection;
}

// Layout.

int TAdvCustomGrid::ColumnLeft(int column) const {
  int left = 0;
  // Each column is followed by a grid line. With widths of 64 and a line of 1, column 2 starts at
  // 130.
  for (int c = 0; c < column; ++c) left += GetColWidths(c) + GridLineWidth;
  return left;
}

int TAdvCustomGrid::RowTop(int row) const {
  int top = 0;
  for (int r = 0; r < row; ++r) top += GetRowHeights(r) + GridLineWidth;
  return top;
}

TRect TAdvCustomGrid::CellRect(int column, int row) const {
  const int left = ColumnLeft(column);
  const int top = RowTop(row);
  // The rectangle leaves out the grid line after the cell, while MouseCoord counts that line as
  // part of it.
  return {left, top, left + GetColWidths(column), top + GetRowHeights(row)};
}

TGridCoord TAdvCustomGrid::MouseCoord(int x, int y) const {
  TGridCoord cell{-1, -1};
  // The c++ sits inside the step so that left grows by the width of the column just tested. With a
  // width of 64 and a line of 1, column 0 takes x from 0 to 64 and column 1 starts at 65.
  for (int c = 0, left = 0; c < colCount_ && cell.X < 0;
       left += GetColWidths(c++) + GridLineWidth) {
    if (Between(x, left, left + GetColWidths(c) + GridLineWidth - 1)) cell.X = c;
  }
  for (int r = 0, top = 0; r < rowCount_ && cell.Y < 0; top += GetRowHeights(r++) + GridLineWidth) {
    if (Between(y, top, top + GetRowHeights(r) + GridLineWidth - 1)) cell.Y = r;
  }
  // A point that misses in one direction misses altogether, so callers need to test only one
  // coordinate for -1.
  return cell.X < 0 || cell.Y < 0 ? TGridCoord{-1, -1} : cell;
}

// Painting.

bool TAdvCustomGrid::Focused() const {
  const platform::forms::TForm* form = ParentForm();
  return form != nullptr && form->ActiveControl() == this;
}

TGridDrawState TAdvCustomGrid::DrawStateOf(int column, int row) const {
  // Fixed cells are never shown as selected or focused, even when the current cell is among them.
  if (column < fixedCols_ || row < fixedRows_) return gdFixed;
  TGridDrawState state = 0;
  const TGridRect selection = Selection();
  if (Between(column, selection.Left, selection.Right) &&
      Between(row, selection.Top, selection.Bottom)) {
    state |= gdSelected;
  }
  if (TGridCoord{column, row} == current_ && Focused()) state |= gdFocused;
  return state;
}

void TAdvCustomGrid::PaintCell(TCanvas& canvas, int column, int row) {
  TGridDrawState state = DrawStateOf(column, row);
  const TRect rect = CellRect(column, row);
  if (DefaultDrawing) {
    // The font is set afresh for each cell, otherwise the highlight colour of a selected cell
    // would carry over to the next one.
    canvas.Font = Font();
    // The focused cell keeps the normal background, which sets it apart within a selection, unless
    // goDrawFocusSelected or goRowSelect asks for the highlight there too.
    const bool highlighted =
        (state & gdSelected) &&
        (!(state & gdFocused) || (Options & (goDrawFocusSelected | goRowSelect)));
    if (state & gdFixed) {
      canvas.BrushColor = FixedColor;
    } else if (highlighted) {
      canvas.BrushColor = platform::forms::clHighlight;
      canvas.Font.Color = platform::forms::clHighlightText;
    } else {
      canvas.BrushColor = Color();
    }
    canvas.FillRect(rect);
  }
  DoDrawCell(column, row, rect, state);
  // The cell's drawing may have changed the state: what it removed is not finished.
  if (!DefaultDrawing) return;
  if (state & gdFixed) canvas.DrawEdge(rect);
  // An editor that is always shown marks the focused cell itself, so no focus rectangle is drawn
  // then.
  const bool editorShowsFocus = (Options & goEditing) && (Options & goAlwaysShowEditor);
  if ((state & gdFocused) && !editorShowsFocus && !(Options & goRowSelect)) {
    canvas.DrawFocusRect(rect);
  }
}

void TAdvCustomGrid::Paint(TCanvas& canvas) {
  paintCanvas_ = &canvas;
  for (int row = 0; row < rowCount_; ++row) {
    for (int column = 0; column < colCount_; ++column) PaintCell(canvas, column, row);
  }
  paintCanvas_ = nullptr;
}

void TAdvCustomGrid::InvalidateCell(int, int) {
  ++cellRepaints_;
}

// The mouse.

bool TAdvCustomGrid::StartSizing(int x, int y) {
  // Columns are sized from the fixed rows. Without fixed rows RowTop gives 0, so no y inside the
  // grid qualifies.
  if ((Options & goColSizing) && y < RowTop(fixedRows_)) {
    for (int c = 0; c < colCount_; ++c) {
      // The right edge is caught within the margin on both sides: for column 0 with a width of 64,
      // x from 62 to 66. Where the margins of narrow columns overlap, the lowest index wins.
      if (std::abs(x - (ColumnLeft(c) + GetColWidths(c))) <= kSizingMargin) {
        state_ = TGridState::ColSizing;
        sizingIndex_ = c;
        return true;
      }
    }
  }
  if ((Options & goRowSizing) && x < ColumnLeft(fixedCols_)) {
    for (int r = 0; r < rowCount_; ++r) {
      if (std::abs(y - (RowTop(r) + GetRowHeights(r))) <= kSizingMargin) {
        state_ = TGridState::RowSizing;
        sizingIndex_ = r;
        return true;
      }
    }
  }
  return false;
}

void TAdvCustomGrid::StartMoving(const TGridCoord& cell) {
  // Rows are dragged by their fixed cells and columns by theirs. A cell in the corner, fixed both
  // ways, starts neither.
  if ((Options & goRowMoving) && cell.X < fixedCols_ && cell.Y >= fixedRows_) {
    state_ = TGridState::RowMoving;
    movingFrom_ = cell.Y;
  } else if ((Options & goColMoving) && cell.Y < fixedRows_ && cell.X >= fixedCols_) {
    state_ = TGridState::ColMoving;
    movingFrom_ = cell.X;
  }
}

void TAdvCustomGrid::FinishMoving(const TGridCoord& cell) {
  const bool columns = state_ == TGridState::ColMoving;
  // The mode ends before the descendant is told of the move, and also when the drop is rejected
  // below.
  state_ = TGridState::Normal;
  const int to = columns ? cell.X : cell.Y;
  // A drop outside the cells arrives as -1 and so falls below the fixed count, which cancels the
  // move just as a drop on a fixed cell does.
  if (to < (columns ? fixedCols_ : fixedRows_) || to == movingFrom_) return;
  // Only the sizes are reordered here; moving the contents is left to the descendant through
  // DoColumnMoved or DoRowMoved.
  MoveEntry(columns ? colWidths_ : rowHeights_, movingFrom_, to);
  if (columns) {
    DoColumnMoved(movingFrom_, to);
  } else {
    DoRowMoved(movingFrom_, to);
  }
  Invalidate();
}

void TAdvCustomGrid::MouseDown(TMouseButton button, std::uint8_t shift, int x, int y) {
  if (button == TMouseButton::mbMiddle) return;
  SetFocus();
  // Focus may not have been granted, and without it the press has no further effect.
  if (!Focused()) return;
  if (button == TMouseButton::mbLeft && (shift & ssDouble)) {
    if (OnDblClick) OnDblClick();
    return;
  }
  // Sizing is tried before the cell lookup because the margin around an edge also lies inside
  // cells, and a press there would otherwise start a move.
  if (StartSizing(x, y)) return;
  const TGridCoord cell = MouseCoord(x, y);
  if (cell.X < 0) return;
  if (cell.X < fixedCols_ || cell.Y < fixedRows_) {
    StartMoving(cell);
    return;
  }
  // With editing on, a press on the current cell opens the editor and one elsewhere moves there.
  // state_ stays Normal, so no drag selection starts, and Click is called here because MouseUp
  // will not do it.
  if (Options & goEditing) {
    if (cell == current_) {
      ShowEditor();
    } else {
      MoveCurrent(cell.X, cell.Y);
      UpdateEditor();
    }
    Click();
    return;
  }
  const TGridRect selection = Selection();
  // A right press on a selected row keeps the selection; only the row is compared, not the column.
  if (button == TMouseButton::mbRight && Between(cell.Y, selection.Top, selection.Bottom)) return;
  state_ = TGridState::Selecting;
  if (shift & ssShift) {
    MoveAnchor(cell.X, cell.Y);
  } else {
    MoveCurrent(cell.X, cell.Y);
  }
}

void TAdvCustomGrid::MouseMove(std::uint8_t, int x, int y) {
  switch (state_) {
    case TGridState::Selecting: {
      const TGridCoord cell = MouseCoord(x, y);
      // Positions outside the cells (-1) or over fixed cells leave the selection at its last valid
      // extent.
      if (cell.X >= fixedCols_ && cell.Y >= fixedRows_) MoveAnchor(cell.X, cell.Y);
      break;
    }
    case TGridState::ColSizing:
      // The width is the distance from the column's left edge, never below 0: with the edge at 65,
      // x = 100 gives 35 and x = 50 gives 0.
      SetColWidths(sizingIndex_, std::max(0, x - ColumnLeft(sizingIndex_)));
      break;
    case TGridState::RowSizing:
      SetRowHeights(sizingIndex_, std::max(0, y - RowTop(sizingIndex_)));
      break;
    default:
      break;
  }
}

void TAdvCustomGrid::MouseUp(TMouseButton, std::uint8_t shift, int x, int y) {
  switch (state_) {
    case TGridState::Selecting:
      // The selection is first brought to the point of release, which works only while state_ is
      // still Selecting. Click then runs with the final selection and the mode back to Normal.
      MouseMove(shift, x, y);
      state_ = TGridState::Normal;
      Click();
      break;
    case TGridState::ColMoving:
    case TGridState::RowMoving:
      FinishMoving(MouseCoord(x, y));
      break;
    default:
      state_ = TGridState::Normal;
      break;
  }
}

// The editor.

void TAdvCustomGrid::ShowEditor() {
  if (!(Options & goEditing)) return;
  // The editor is made once and then reused. It needs grid_ before any input, since each change is
  // reported through it.
  if (!editor_) {
    editor_ = std::make_unique<TInplaceEdit>();
    editor_->grid_ = this;
  }
  LoadEditor();
  editor_->visible_ = true;
}

void TAdvCustomGrid::HideEditor() {
  if (editor_) editor_->visible_ = false;
}

void TAdvCustomGrid::LoadEditor() {
  TInplaceEdit& editor = *editor_;
  editor.text_.clear();
  editor.mask_ = DoGetEditMask(Col(), Row());
  editor.maxLength_ = DoGetEditMax(Col(), Row());
  // Without a mask, a maximum of -1 marks the cell as read-only. A maximum of 0 leaves it editable
  // with no limit.
  editor.readOnlyCell_ = editor.mask_.empty() && editor.maxLength_ == -1;
  // The text is assigned directly and not through Change, so loading a cell does not write its
  // value back.
  editor.text_ = DoGetEditText(Col(), Row());
}

// Call this after the current cell moves: edits are stored under the current column and row, so a
// visible editor with the former cell's text would write it into the new cell.
void TAdvCustomGrid::UpdateEditor() {
  if (editor_ && editor_->visible_) LoadEditor();
}

void TAdvCustomGrid::EditorChanged() {
  DoSetEditText(Col(), Row(), editor_->text_);
}

// What the grid asks of a descendant.

std::string TAdvCustomGrid::DoGetEditText(int, int) {
  return {};
}
void TAdvCustomGrid::DoSetEditText(int, int, const std::string&) {}
std::string TAdvCustomGrid::DoGetEditMask(int, int) {
  return {};
}
int TAdvCustomGrid::DoGetEditMax(int, int) {
  return kDefaultEditMax;
}
bool TAdvCustomGrid::DoSelectCell(int, int) {
  return true;
}
void TAdvCustomGrid::DoColumnMoved(int, int) {}
void TAdvCustomGrid::DoRowMoved(int, int) {}
void TAdvCustomGrid::DoTopLeftChanged() {}

// The draw grid's events.

void TAdvCustomDrawGrid::DoDrawCell(int column, int row, const TRect& rect, TGridDrawState& state) {
  // The state goes on by reference, so that what is cleared during the drawing holds for the edge
  // and focus rectangle in PaintCell.
  if (OnDrawCell) OnDrawCell(column, row, rect, state);
}

std::string TAdvCustomDrawGrid::DoGetEditText(int column, int row) {
  // The base answer comes first and stands when no handler is set; the mask, maximum and selection
  // queries below work the same way.
  std::string value = TAdvCustomGrid::DoGetEditText(column, row);
  if (OnGetEditText) OnGetEditText(column, row, value);
  return value;
}

void TAdvCustomDrawGrid::DoSetEditText(int column, int row, const std::string& text) {
  if (OnSetEditText) OnSetEditText(column, row, text);
}

std::string TAdvCustomDrawGrid::DoGetEditMask(int column, int row) {
  std::string value = TAdvCustomGrid::DoGetEditMask(column, row);
  if (OnGetEditMask) OnGetEditMask(column, row, value);
  return value;
}

int TAdvCustomDrawGrid::DoGetEditMax(int column, int row) {
  int value = TAdvCustomGrid::DoGetEditMax(column, row);
  if (OnGetEditMax) OnGetEditMax(column, row, value);
  return value;
}

bool TAdvCustomDrawGrid::DoSelectCell(int column, int row) {
  bool canSelect = TAdvCustomGrid::DoSelectCell(column, row);
  if (OnSelectCell) OnSelectCell(column, row, canSelect);
  return canSelect;
}

void TAdvCustomDrawGrid::DoColumnMoved(int from, int to) {
  if (OnColumnMoved) OnColumnMoved(from, to);
}

void TAdvCustomDrawGrid::DoRowMoved(int from, int to) {
  if (OnRowMoved) OnRowMoved(from, to);
}

void TAdvCustomDrawGrid::DoTopLeftChanged() {
  TAdvCustomGrid::DoTopLeftChanged();
  if (OnTopLeftChanged) OnTopLeftChanged();
}

}  // namespace ui
