// The string grid's cell store, colouring and repaint suspension.
#include "ui/PowerStringGrid.h"

#include "platform/forms/Presenter.h"
#include "platform/win/Exception.h"
#include "platform/win/Text.h"

namespace ui {
namespace {

using platform::forms::TColor;

// Spare rows added whenever a column's store must grow, so that filling a grid row by row does not
// resize it at every row.
constexpr int kGrowthRows = 1000;
constexpr std::size_t kMaxCodedText = 200;

constexpr TColor Rgb(int red, int green, int blue) {
  // Red is the lowest byte: Rgb(255, 0, 0) is 255, and full blue is 255 << 16.
  return TColor(red | green << 8 | blue << 16);
}

}  // namespace

// Only "b" depends on the state, turning lighter in a selected cell. An unknown letter gives the
// normal text colour.
TColor CodeColor(char code, TGridDrawState state) {
  switch (code) {
    case 'b':
      return (state & gdSelected) ? Rgb(192, 192, 255) : Rgb(0, 0, 255);
    case 'g':
      return Rgb(236, 231, 0);
    case 'r':
      return Rgb(255, 0, 0);
    case 'w':
      return Rgb(0, 0, 0);
    default:
      return platform::forms::clWindowText;
  }
}

TPowerStringGrid::TPowerStringGrid(platform::forms::TWinControl* parent) : TAdvDrawGrid(parent) {}

void TPowerStringGrid::Trace(const std::string& line) const {
  if (TraceFile == nullptr) return;
  try {
    *TraceFile << line << '\n';
  } catch (...) {  // A trace that cannot be written is lost; the grid goes on.
  }
}

void TPowerStringGrid::SetColCount(int count) {
  // Flags and texts are resized together and must keep the same length, because a column number
  // indexes both. Removed columns lose their texts; new ones start empty and not volatile. A
  // negative count is left to the base class.
  if (count >= 0 && std::size_t(count) != volatileColumns_.size()) {
    volatileColumns_.resize(std::size_t(count), false);
    cellColumns_.resize(std::size_t(count));
  }
  TAdvDrawGrid::SetColCount(count);
}

void TPowerStringGrid::SetRowCount(int count) {
  Trace("RowCount:=" + std::to_string(count));
  TAdvDrawGrid::SetRowCount(count);
  // Colours are only cut, never added: a row beyond the list is drawn in the grid's font colour.
  // Stored texts are not cut with the row count.
  if (count >= 0 && RowColors.size() > std::size_t(count)) RowColors.resize(std::size_t(count));
}

void TPowerStringGrid::SetVolatileColumn(int column, bool isVolatile) {
  // at() throws for an unknown column; a negative one becomes a huge index and throws as well.
  volatileColumns_.at(std::size_t(column)) = isVolatile;
}

// Counts allocated cells, not filled ones: a first text in row 0 already makes this 1000.
int TPowerStringGrid::StoredRows(int column) const {
  return column >= 0 && std::size_t(column) < cellColumns_.size()
             ? int(cellColumns_[std::size_t(column)].size())
             : 0;
}

// A cell outside the store reads as empty, so drawing may ask for rows that were never written.
std::string TPowerStringGrid::GetCell(int column, int row) const {
  if (column < 0 || row < 0 || std::size_t(column) >= cellColumns_.size()) return {};
  const auto& cells = cellColumns_[std::size_t(column)];
  return std::size_t(row) < cells.size() ? cells[std::size_t(row)] : std::string();
}

void TPowerStringGrid::SetCell(int column, int row, const std::string& text) {
  if (row == 1) Trace("Cells[" + std::to_string(column) + "," + std::to_string(row) + "]:=" + text);
  if (column < 0 || row < 0) throw platform::win::ERangeError("Range check error");
  // Fixed rows are exempt, so a volatile column can still have a stored heading.
  if (row >= FixedRows() && std::size_t(column) < volatileColumns_.size() &&
      volatileColumns_[std::size_t(column)]) {
    throw EInvalidGridOperation(
        "TPowerStringGrid: Attempt to store a string into a volatile column.");
  }
  if (std::size_t(column) >= cellColumns_.size()) {
    // The size is converted to int before the subtraction, so a grid without columns reports -1
    // instead of a wrapped number.
    const std::string message =
        "TPowerStringGrid: incorrect column specified: " + std::to_string(column) + " (max " +
        std::to_string(int(cellColumns_.size()) - 1) + ")";
    platform::forms::MessageBoxRequest request;
    request.Text = platform::win::Utf8ToWide(message);
    platform::forms::CurrentPresenter().MessageBox(request);
    return;
  }
  auto& cells = cellColumns_[std::size_t(column)];
  // Row 5 of an empty column grows the store to 1005 cells, and the next growth comes with row
  // 1005.
  if (cells.size() < std::size_t(row) + 1) cells.resize(std::size_t(row) + kGrowthRows);
  cells[std::size_t(row)] = text;
  if (Visible()) CellChanged(column, row);
}

void TPowerStringGrid::CellChanged(int column, int row) {
  // Suspension only delays painting; the editor on the current cell is still refreshed, unless the
  // change came from that editor.
  if (updatesSuspended_) {
    repaintPending_ = true;
  } else {
    InvalidateCell(column, row);
  }
  if (column == Col() && row == Row() && editorRefreshLock_ == 0) UpdateEditor();
}

void TPowerStringGrid::SetUpdatesSuspended(bool suspended) {
  updatesSuspended_ = suspended;
  if (!suspended && repaintPending_) {
    // Which cells changed while suspended is not recorded, so the whole grid is repainted, once.
    Invalidate();
    repaintPending_ = false;
  }
}

std::string TPowerStringGrid::DoGetEditText(int column, int row) {
  std::string text = GetCell(column, row);
  // The handler may alter the text offered to the editor; the stored cell keeps its own.
  if (OnGetEditText) OnGetEditText(column, row, text);
  return text;
}

void TPowerStringGrid::DoSetEditText(int column, int row, const std::string& text) {
  // Without the lock SetCell would reach UpdateEditor through CellChanged and refresh the editor
  // whose text is just being taken over.
  ++editorRefreshLock_;
  try {
    // An unchanged text is not stored, so leaving a volatile cell's empty text as it is does not
    // raise the error in SetCell.
    if (text != GetCell(column, row)) SetCell(column, row, text);
  } catch (...) {  // the lock released, the failure goes on
    --editorRefreshLock_;
    throw;
  }
  --editorRefreshLock_;
  TAdvDrawGrid::DoSetEditText(column, row, text);
}

// Moves keep every text with its column or row.
void TPowerStringGrid::DoColumnMoved(int from, int to) {
  if (std::size_t(std::max(from, to)) < cellColumns_.size()) {
    auto moved = std::move(cellColumns_[std::size_t(from)]);
    // Erasing first makes "to" the final index: moving 0 to 2 in a, b, c, d gives b, c, a, d. The
    // volatile flags go through the same steps to stay with their texts.
    cellColumns_.erase(cellColumns_.begin() + from);
    cellColumns_.insert(cellColumns_.begin() + to, std::move(moved));
    const bool wasVolatile = volatileColumns_[std::size_t(from)];
    volatileColumns_.erase(volatileColumns_.begin() + from);
    volatileColumns_.insert(volatileColumns_.begin() + to, wasVolatile);
  }
  Invalidate();
  TAdvDrawGrid::DoColumnMoved(from, to);
}

void TPowerStringGrid::DoRowMoved(int from, int to) {
  for (auto& cells : cellColumns_) {
    const std::size_t needed = std::size_t(std::max(from, to)) + 1;
    // Columns hold different numbers of rows, so each must first reach both positions, or the
    // iterators below would point past its end.
    if (cells.size() < needed) cells.resize(needed);
    std::string moved = std::move(cells[std::size_t(from)]);
    cells.erase(cells.begin() + from);
    cells.insert(cells.begin() + to, std::move(moved));
  }
  Invalidate();
  TAdvDrawGrid::DoRowMoved(from, to);
}

bool TPowerStringGrid::DrawColourCodes(TCanvas& canvas, const std::string& text, int row,
                                       const TRect& rect, TGridDrawState state) {
  // Returning false leaves the drawing to the caller. A bare "[r]" has no text behind the code and
  // is shown as it stands.
  if (text.size() <= 3 || text[0] != '[') return false;
  if (text[2] == ']') {
    canvas.Font.Color = CodeColor(text[1], state);
    // Black, the colour of "w", changes to white on the current row.
    if (canvas.Font.Color == 0 && row == Row()) canvas.Font.Color = platform::forms::clWhite;
    canvas.TextRect(rect, rect.Left + 2, rect.Top + 2, text.substr(3, kMaxCodedText));
    return true;
  }
  const std::size_t close = text.find(']');
  // Only an empty pair of brackets gets here with so early a close; it holds no code to use.
  if (close == std::string::npos || close + 1 <= 3) return false;
  // A run of codes: each letter colours the next character that is not a blank, in turn.
  int x = rect.Left + 2;
  // In "[rb]x yz" the x is red, the blank uses up no code, y is blue, and z is red again because
  // the codes start over at the closing bracket.
  std::size_t code = 1;
  for (std::size_t i = close + 1; i < text.size(); ++i) {
    canvas.Font.Color = CodeColor(text[code], state);
    const std::string character(1, text[i]);
    canvas.TextOut(x, rect.Top + 2, character);
    // Every character is placed by itself, so the position advances by its measured width.
    x += canvas.TextWidth(character);
    if (text[i] != ' ') ++code;
    if (text[code] == ']') code = 1;
  }
  return true;
}

void TPowerStringGrid::ChooseColours(TCanvas& canvas, int column, int row, TGridDrawState& state) {
  // The handler decides alone when it is set; row colours count only without it, and the grid's
  // font colour comes last.
  if (OnGetColors) {
    TColor background = canvas.BrushColor;
    platform::forms::TFont font = Font();
    canvas.Font.Color = OnGetColors(row, column, background, font, state);
    canvas.BrushColor = background;
  } else if (row >= 0 && std::size_t(row) < RowColors.size()) {
    canvas.Font.Color = RowColors[std::size_t(row)];
  } else {
    canvas.Font.Color = Font().Color;
  }
}

void TPowerStringGrid::DoDrawCell(int column, int row, const TRect& rect, TGridDrawState& state) {
  const std::string text = GetCell(column, row);
  if (row == 1)
    Trace("Drawing Cell[" + std::to_string(column) + "," + std::to_string(row) + "] = " + text);
  if (DefaultDrawing) {
    TCanvas& canvas = PaintCanvas();
    if (SpecialColorHandling) {
      // A coded cell is finished here: neither the plain text below nor the base class's drawing
      // follows.
      if (DrawColourCodes(canvas, text, row, rect, state)) return;
    } else {
      ChooseColours(canvas, column, row, state);
    }
    canvas.TextRect(rect, rect.Left + 2, rect.Top + 2, text);
  }
  TAdvDrawGrid::DoDrawCell(column, row, rect, state);
}

}  // namespace ui
