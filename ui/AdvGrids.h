// The draw grid: cells drawn by their owner, fixed rows and columns, per-column widths and
// per-row heights, selection, sizing and moving with the mouse, and an in-place editor whose
// text, mask and maximum length are asked per cell. The grid is a model: painting records
// into a canvas, and mouse and key input come in as method calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/forms/Canvas.h"
#include "platform/forms/Controls.h"
#include "platform/win/Exception.h"

namespace ui {

using platform::forms::TCanvas;
using platform::forms::TColor;
using platform::forms::TRect;

class EInvalidGridOperation : public platform::win::Exception {
 public:
  using Exception::Exception;
};

enum TGridOption : std::uint16_t {
  goFixedVertLine = 1 << 0,
  goFixedHorzLine = 1 << 1,
  goVertLine = 1 << 2,
  goHorzLine = 1 << 3,
  goRangeSelect = 1 << 4,
  goDrawFocusSelected = 1 << 5,
  goRowSizing = 1 << 6,
  goColSizing = 1 << 7,
  goRowMoving = 1 << 8,
  goColMoving = 1 << 9,
  goEditing = 1 << 10,
  goTabs = 1 << 11,
  goRowSelect = 1 << 12,
  goAlwaysShowEditor = 1 << 13,
  goThumbTracking = 1 << 14,
};
using TGridOptions = std::uint16_t;

enum TGridDrawStateBit : std::uint8_t { gdSelected = 1, gdFocused = 2, gdFixed = 4 };
using TGridDrawState = std::uint8_t;

struct TGridCoord {
  int X = 0;
  int Y = 0;
  friend bool operator==(const TGridCoord&, const TGridCoord&) = default;
};

// Columns Left..Right and rows Top..Bottom, all included.
struct TGridRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;
  friend bool operator==(const TGridRect&, const TGridRect&) = default;
};

enum class TMouseButton { mbLeft, mbRight, mbMiddle };
enum TShiftBit : std::uint8_t { ssShift = 1, ssDouble = 2 };

// The in-place editor. Its limits are those of the cell it shows: a mask's own length
// replaces the maximum length; a maximum of 0 means none; -1 makes the cell unchangeable.
class TInplaceEdit {
 public:
  const std::string& Text() const { return text_; }
  const std::string& EditMask() const { return mask_; }
  int MaxLength() const { return maxLength_; }
  bool Visible() const { return visible_; }
  // Whether typing may change the cell.
  bool Modifiable() const { return !readOnlyCell_; }

  // What a person does in the editor, the caret at the end; false when the cell refuses it.
  bool KeyPress(char c);
  bool Backspace();
  bool Paste(const std::string& text);
  bool Clear();

 private:
  friend class TAdvCustomGrid;
  int Limit() const;
  bool Change(std::string text);

  class TAdvCustomGrid* grid_ = nullptr;
  std::string text_;
  std::string mask_;
  int maxLength_ = 0;
  bool readOnlyCell_ = false;
  bool visible_ = false;
};

class TAdvCustomGrid : public platform::forms::TWinControl {
 public:
  explicit TAdvCustomGrid(platform::forms::TWinControl* parent = nullptr);
  ~TAdvCustomGrid() override;

  int ColCount() const { return colCount_; }
  virtual void SetColCount(int count);
  int RowCount() const { return rowCount_; }
  virtual void SetRowCount(int count);
  int FixedCols() const { return fixedCols_; }
  void SetFixedCols(int count);
  int FixedRows() const { return fixedRows_; }
  void SetFixedRows(int count);
  int DefaultColWidth() const { return defaultColWidth_; }
  void SetDefaultColWidth(int width);
  int DefaultRowHeight() const { return defaultRowHeight_; }
  void SetDefaultRowHeight(int height);
  int GetColWidths(int column) const;
  void SetColWidths(int column, int width);
  int GetRowHeights(int row) const;
  void SetRowHeights(int row, int height);

  TGridOptions Options =
      goFixedVertLine | goFixedHorzLine | goVertLine | goHorzLine | goRangeSelect;
  bool DefaultDrawing = true;
  TColor FixedColor = platform::forms::clBtnFace;
  int GridLineWidth = 1;
  std::function<void()> OnDblClick;

  int Col() const { return current_.X; }
  int Row() const { return current_.Y; }
  void SetCol(int column);
  void SetRow(int row);
  TGridRect Selection() const;
  TGridCoord TopLeft() const { return topLeft_; }

  // The editor once it has been made (at the first show), else nullptr.
  TInplaceEdit* InplaceEditor() const { return editor_.get(); }
  void ShowEditor();
  void HideEditor();

  // Draws every cell into the canvas.
  void Paint(TCanvas& canvas);
  // The cell's rectangle in the grid's client area (scrolling aside).
  TRect CellRect(int column, int row) const;
  // The cell under the point, or (-1, -1).
  TGridCoord MouseCoord(int x, int y) const;

  void MouseDown(TMouseButton button, std::uint8_t shift, int x, int y);
  void MouseMove(std::uint8_t shift, int x, int y);
  void MouseUp(TMouseButton button, std::uint8_t shift, int x, int y);

  // Whole-grid repaints and single-cell repaints asked for so far.
  int Repaints() const { return repaints_; }
  int CellRepaints() const { return cellRepaints_; }
  void Invalidate() { ++repaints_; }

 protected:
  virtual void DoDrawCell(int column, int row, const TRect& rect, TGridDrawState& state) = 0;
  virtual std::string DoGetEditText(int column, int row);
  virtual void DoSetEditText(int column, int row, const std::string& text);
  virtual std::string DoGetEditMask(int column, int row);
  virtual int DoGetEditMax(int column, int row);
  virtual bool DoSelectCell(int column, int row);
  virtual void DoColumnMoved(int from, int to);
  virtual void DoRowMoved(int from, int to);
  virtual void DoTopLeftChanged();

  void InvalidateCell(int column, int row);
  // Reloads the shown editor from the current cell.
  void UpdateEditor();
  TCanvas& PaintCanvas() { return *paintCanvas_; }

 private:
  friend class TInplaceEdit;
  enum class TGridState { Normal, Selecting, ColSizing, RowSizing, ColMoving, RowMoving };

  void CheckCell(int column, int row) const;
  void ResetToFirstCell();
  bool MoveCurrent(int column, int row);
  void MoveAnchor(int column, int row);
  TGridDrawState DrawStateOf(int column, int row) const;
  void PaintCell(TCanvas& canvas, int column, int row);
  bool Focused() const;
  bool StartSizing(int x, int y);
  void StartMoving(const TGridCoord& cell);
  void FinishMoving(const TGridCoord& cell);
  void LoadEditor();
  void EditorChanged();
  int ColumnLeft(int column) const;
  int RowTop(int row) const;

  int colCount_ = 5;
  int rowCount_ = 5;
  int fixedCols_ = 1;
  int fixedRows_ = 1;
  int defaultColWidth_ = 64;
  int defaultRowHeight_ = 24;
  std::vector<int> colWidths_;   // empty until a width is set
  std::vector<int> rowHeights_;  // empty until a height is set
  TGridCoord current_{1, 1};
  TGridCoord anchor_{1, 1};
  TGridCoord topLeft_{1, 1};
  TGridState state_ = TGridState::Normal;
  int sizingIndex_ = -1;
  int movingFrom_ = -1;
  std::unique_ptr<TInplaceEdit> editor_;
  TCanvas* paintCanvas_ = nullptr;
  int repaints_ = 0;
  int cellRepaints_ = 0;
};

// The grid that hands drawing and editing to its events.
class TAdvCustomDrawGrid : public TAdvCustomGrid {
 public:
  using TAdvCustomGrid::TAdvCustomGrid;

  std::function<void(int from, int to)> OnColumnMoved;
  std::function<void(int column, int row, const TRect& rect, TGridDrawState state)> OnDrawCell;
  std::function<void(int column, int row, std::string& value)> OnGetEditMask;
  std::function<void(int column, int row, int& value)> OnGetEditMax;
  std::function<void(int column, int row, std::string& value)> OnGetEditText;
  std::function<void(int from, int to)> OnRowMoved;
  std::function<void(int column, int row, bool& canSelect)> OnSelectCell;
  std::function<void(int column, int row, const std::string& value)> OnSetEditText;
  std::function<void()> OnTopLeftChanged;

 protected:
  void DoDrawCell(int column, int row, const TRect& rect, TGridDrawState& state) override;
  std::string DoGetEditText(int column, int row) override;
  void DoSetEditText(int column, int row, const std::string& text) override;
  std::string DoGetEditMask(int column, int row) override;
  int DoGetEditMax(int column, int row) override;
  bool DoSelectCell(int column, int row) override;
  void DoColumnMoved(int from, int to) override;
  void DoRowMoved(int from, int to) override;
  void DoTopLeftChanged() override;
};

class TAdvDrawGrid : public TAdvCustomDrawGrid {
 public:
  using TAdvCustomDrawGrid::TAdvCustomDrawGrid;
};

}  // namespace ui
