// The string grid of the scheduler window: a draw grid that keeps every cell's text in a
// store of its own, by column, with colour codes in texts, colours per row or from its owner,
// a repaint suspension for batches of writes, and an optional trace file.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "ui/AdvGrids.h"

namespace ui {

// Row comes before column; the handler may change the background and the draw state and
// returns the font colour.
using TGetColorsEvent = std::function<TColor(int row, int column, TColor& bkColor,
                                             platform::forms::TFont& font, TGridDrawState& state)>;

class TPowerStringGrid : public TAdvDrawGrid {
 public:
  explicit TPowerStringGrid(platform::forms::TWinControl* parent = nullptr);

  // The store's columns follow the column count only through this setter.
  void SetColCount(int count) override;
  // Texts of rows beyond the count stay stored; row colours beyond it go.
  void SetRowCount(int count) override;

  // Cells are (column, row) from 0; row 0 is the header. Reading never fails.
  std::string GetCell(int column, int row) const;
  // Raises for a negative cell and below the fixed rows of a volatile column; a column
  // beyond the store shows a message and stores nothing.
  void SetCell(int column, int row, const std::string& text);
  // While suspended, changed cells are not repainted; resuming repaints the grid once when
  // anything changed. A switch, not a counter.
  void SetUpdatesSuspended(bool suspended);
  bool UpdatesSuspended() const { return updatesSuspended_; }

  bool SpecialColorHandling = false;
  TGetColorsEvent OnGetColors;
  // Font colour per row for default drawing.
  std::vector<TColor> RowColors;
  // Columns whose texts the grid does not keep below the fixed rows.
  void SetVolatileColumn(int column, bool isVolatile);
  // Receives trace lines when set; the grid neither opens nor closes it.
  std::ostream* TraceFile = nullptr;

  // The rows stored for a column (at least one more than the highest row written).
  int StoredRows(int column) const;

 protected:
  void DoDrawCell(int column, int row, const TRect& rect, TGridDrawState& state) override;
  std::string DoGetEditText(int column, int row) override;
  void DoSetEditText(int column, int row, const std::string& text) override;
  void DoColumnMoved(int from, int to) override;
  void DoRowMoved(int from, int to) override;

 private:
  void Trace(const std::string& line) const;
  void CellChanged(int column, int row);
  // True when the text's colour codes drew the cell.
  bool DrawColourCodes(TCanvas& canvas, const std::string& text, int row, const TRect& rect,
                       TGridDrawState state);
  void ChooseColours(TCanvas& canvas, int column, int row, TGridDrawState& state);

  bool updatesSuspended_ = false;
  bool repaintPending_ = false;
  int editorRefreshLock_ = 0;
  std::vector<bool> volatileColumns_;
  std::vector<std::vector<std::string>> cellColumns_;
};

// The colour of a code letter of a cell text ("b", "g", "r", "w"; any other: window text).
TColor CodeColor(char code, TGridDrawState state);

}  // namespace ui
