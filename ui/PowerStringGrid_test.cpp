/*
 * Drives the grid with a scripted presenter in place of real message boxes and a canvas that
 * records its calls. The tests write cells, paint, and then compare recorded calls, message texts,
 * repaint counters or trace lines. Each test gets a new grid, whose store has no columns, so each
 * one sets the column count before it relies on stored text.
 */
#include "ui/PowerStringGrid.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/forms/Forms.h"
#include "platform/forms/Presenter.h"

namespace ui {
namespace {

using platform::forms::TCanvasCall;

class PowerStringGridTest : public ::testing::Test {
 protected:
  PowerStringGridTest() { grid_.SetFocus(); }

  std::vector<std::wstring> Messages() const {
    // Copying character by character widens the text so that it compares with wide literals, which
    // is exact for the ASCII messages expected here.
    std::vector<std::wstring> texts;
    for (const auto& event : presenter_.Events()) {
      if (event.Kind == platform::forms::ScriptedPresenter::EventKind::MessageBox) {
        texts.emplace_back(event.Text.begin(), event.Text.end());
      }
    }
    return texts;
  }
  // The calls that drew cell (column, row), from its background fill on.
  std::vector<TCanvasCall> Drawn(int column, int row) {
    TCanvas canvas;
    grid_.Paint(canvas);
    const TRect rect = grid_.CellRect(column, row);
    std::vector<TCanvasCall> calls;
    bool inCell = false;
    for (const auto& call : canvas.Calls()) {
      // A fill of exactly this cell's rectangle starts the collecting and a fill of any other
      // rectangle ends it. Fills themselves are left out, so the first element is the first thing
      // drawn over the background.
      if (call.kind == TCanvasCall::Kind::FillRect) inCell = call.rect == rect;
      if (inCell && call.kind != TCanvasCall::Kind::FillRect) calls.push_back(call);
    }
    return calls;
  }

  // Declaration order matters: the scope refers to the presenter and the grid to the form, so each
  // is built after what it refers to and destroyed before it.
  platform::forms::ScriptedPresenter presenter_;
  platform::forms::PresenterScope presenterScope_{presenter_};
  platform::forms::TForm form_{u"Form"};
  TPowerStringGrid grid_{&form_};
};

TEST_F(PowerStringGridTest, TheStoreHasTheColumnsOfTheLastColumnCountAndGrowsByAThousandRows) {
  EXPECT_EQ(grid_.GetCell(0, 0), "");
  grid_.SetCell(0, 0, "x");
  grid_.SetColCount(5);
  grid_.SetCell(4, 0, "header");
  grid_.SetCell(5, 0, "x");
  EXPECT_EQ(Messages(), (std::vector<std::wstring>{
                            L"TPowerStringGrid: incorrect column specified: 0 (max -1)",
                            L"TPowerStringGrid: incorrect column specified: 5 (max 4)"}));
  EXPECT_EQ(grid_.GetCell(4, 0), "header");

  grid_.SetCell(1, 10, "ten");
  // A write past the end sizes the column to the row plus 1000: row 10 gives 1010, so row 1009 is
  // the last one stored. Row 1010 is the first to need growth again, to 2010.
  EXPECT_EQ(grid_.StoredRows(1), 1010);
  EXPECT_EQ(grid_.StoredRows(2), 0) << "columns grow apart";
  EXPECT_EQ(grid_.GetCell(1, 9), "");
  EXPECT_EQ(grid_.GetCell(1, 1009), "");
  grid_.SetCell(1, 1010, "more");
  EXPECT_EQ(grid_.StoredRows(1), 2010);
  EXPECT_THROW(grid_.SetCell(1, -1, "x"), platform::win::ERangeError);

  grid_.SetRowCount(3);
  EXPECT_EQ(grid_.GetCell(1, 10), "ten") << "rows beyond the count stay stored";
  grid_.SetColCount(3);
  grid_.SetColCount(5);
  EXPECT_EQ(grid_.GetCell(4, 0), "") << "dropped columns come back empty";
}

TEST_F(PowerStringGridTest, SuspendedWritesRepaintOnceAtTheEnd) {
  grid_.SetColCount(5);
  // The baseline is read after the column count is set, so a repaint caused by that does not
  // count.
  const int repaints = grid_.Repaints();
  grid_.SetUpdatesSuspended(true);
  for (int row = 1; row <= 10; ++row) grid_.SetCell(1, row, "x");
  EXPECT_EQ(grid_.CellRepaints(), 0);
  grid_.SetUpdatesSuspended(false);
  EXPECT_EQ(grid_.Repaints(), repaints + 1);
  grid_.SetUpdatesSuspended(true);
  grid_.SetUpdatesSuspended(false);
  EXPECT_EQ(grid_.Repaints(), repaints + 1) << "nothing changed, nothing repainted";
  grid_.SetCell(2, 2, "y");
  EXPECT_EQ(grid_.CellRepaints(), 1);
}

TEST_F(PowerStringGridTest, TheEditorReloadsOnOutsideWritesOnly) {
  grid_.SetColCount(5);
  grid_.Options |= goEditing;
  grid_.ShowEditor();
  TInplaceEdit& editor = *grid_.InplaceEditor();
  grid_.SetCell(1, 1, "outside");
  EXPECT_EQ(editor.Text(), "outside");
  int stored = 0;
  grid_.OnSetEditText = [&](int, int, const std::string&) { ++stored; };
  editor.KeyPress('!');
  EXPECT_EQ(grid_.GetCell(1, 1), "outside!");
  EXPECT_EQ(stored, 1);
  grid_.SetVolatileColumn(1, true);
  // Row 1 lies below the fixed rows, so the store raises, and the exception comes out through the
  // key press before the handler is called.
  EXPECT_THROW(editor.KeyPress('?'), EInvalidGridOperation);
  EXPECT_EQ(stored, 1) << "a refused store is not passed on";
  grid_.SetVolatileColumn(1, false);
  // If the refused store had left the editor's refresh lock raised, this write would not reach the
  // editor.
  grid_.SetCell(1, 1, "again");
  EXPECT_EQ(editor.Text(), "again") << "the editor guard was released";
}

TEST_F(PowerStringGridTest, ColourCodesColourTheTextAndTakeTheCellsDrawing) {
  // The low byte of a colour is red and the high byte blue. Code g draws in 0x00E7EC, which is red
  // EC with green E7, hence yellow.
  constexpr platform::forms::TColor kRed = 0x0000FF, kYellow = 0x00E7EC, kBlue = 0xFF0000,
                                    kLightBlue = 0xFFC0C0, kWhite = 0xFFFFFF;
  grid_.SetColCount(5);
  grid_.SpecialColorHandling = true;
  int ownerDrawn = 0;
  grid_.OnDrawCell = [&](int column, int row, const TRect&, TGridDrawState) {
    if (column == 2 && row == 2) ++ownerDrawn;
  };
  struct Case {
    const char* text;
    int row;  // 1 is the current row
    std::vector<std::pair<std::string, platform::forms::TColor>> drawn;
  } cases[] = {
      {"[r]Failed", 2, {{"Failed", kRed}}},
      {"[w]Done", 1, {{"Done", kWhite}}},
      {"[b]Cancel", 2, {{"Cancel", kBlue}}},
      {"[rg]ab c", 2, {{"a", kRed}, {"b", kYellow}, {" ", kRed}, {"c", kRed}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    grid_.SetCell(2, c.row, c.text);
    std::vector<std::pair<std::string, platform::forms::TColor>> drawn;
    for (const auto& call : Drawn(2, c.row)) drawn.emplace_back(call.text, call.fontColor);
    EXPECT_EQ(drawn, c.drawn);
  }
  // Every paint above includes cell (2,2), which holds a coded text from the first case on, even
  // while the second case looks at row 1.
  EXPECT_EQ(ownerDrawn, 0) << "code-handled cells are not handed to the owner";
  grid_.SetRow(2);
  grid_.Click();
  grid_.SetCell(2, 2, "[b]Cancel");
  // The current cell of a row-selecting grid is selected.
  grid_.Options |= goRowSelect;
  EXPECT_EQ(Drawn(2, 2).at(0).fontColor, kLightBlue);
  // None of these counts as coded: the first has no text after the code, the second no closing
  // bracket, the third no code letter. Each is drawn whole, brackets included, and handed to the
  // owner once, which gives the 3 below.
  for (const char* plain : {"[r]", "[no close", "[]ab"}) {
    grid_.SetCell(2, 2, plain);
    const auto calls = Drawn(2, 2);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0].text, plain);
  }
  EXPECT_EQ(ownerDrawn, 3);
}

TEST_F(PowerStringGridTest, WithoutDefaultDrawingOnlyTheOwnerDrawsAndTheTraceIsWritten) {
  std::ostringstream trace;
  grid_.TraceFile = &trace;
  grid_.SetColCount(5);
  grid_.SetRowCount(3);
  grid_.SetCell(0, 1, "one");
  grid_.SetCell(0, 2, "two");
  grid_.DefaultDrawing = false;
  int ownerDrawn = 0;
  grid_.OnDrawCell = [&](int, int, const TRect&, TGridDrawState) { ++ownerDrawn; };
  TCanvas canvas;
  grid_.Paint(canvas);
  EXPECT_TRUE(canvas.Calls().empty());
  // Five columns by three rows, header included.
  EXPECT_EQ(ownerDrawn, 15);
  // Only row 1 leaves write and drawing lines; the header, row 2 and the column count leave none.
  EXPECT_EQ(trace.str(),
            "RowCount:=3\nCells[0,1]:=one\nDrawing Cell[0,1] = one\nDrawing Cell[1,1] = \n"
            "Drawing Cell[2,1] = \nDrawing Cell[3,1] = \nDrawing Cell[4,1] = \n");
}

TEST_F(PowerStringGridTest, RowColoursAndTheOwnersColoursApplyToDefaultDrawing) {
  grid_.SetColCount(5);
  grid_.SetCell(3, 2, "text");
  grid_.RowColors = {0, 0, 0x123456};
  EXPECT_EQ(Drawn(3, 2).at(0).fontColor, 0x123456);
  grid_.OnGetColors = [](int row, int column, platform::forms::TColor& background,
                         platform::forms::TFont&, TGridDrawState&) {
    background = 0x0A0B0C;
    // The formula is asymmetric so that swapped arguments show: row 2, column 3 gives 35, the
    // other way round 50. It also has to win over the row colour set above.
    return platform::forms::TColor(row * 16 + column);
  };
  const auto call = Drawn(3, 2).at(0);
  EXPECT_EQ(call.fontColor, 2 * 16 + 3);
  EXPECT_EQ(call.brushColor, 0x0A0B0C);
  grid_.SetRowCount(2);
  EXPECT_EQ(grid_.RowColors.size(), 2u);
}

}  // namespace
}  // namespace ui
