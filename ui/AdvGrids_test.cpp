/*
 * Works a draw grid as a person would, with mouse calls at pixel positions and keys in its
 * in-place editor, and checks the selection, sizes, texts and recorded canvas calls that come of
 * it. The fixture puts a focused grid on a form; the painting test builds its own, since it needs
 * a subclass that alters the draw state. Handlers are plain lambdas put into the grid's events,
 * often in the middle of a test, so later steps depend on the handlers and options set before
 * them.
 */
#include "ui/AdvGrids.h"

#include <gtest/gtest.h>

#include "platform/forms/Forms.h"

namespace ui {
namespace {

using platform::forms::TCanvasCall;

// A grid on a form, focused, with 10 rows: the current cell starts at (1, 1).
class GridTest : public ::testing::Test {
 protected:
  GridTest() {
    // The other sizes keep their defaults: five columns, one fixed row and column, columns 64 wide
    // and rows 24 high. That leaves columns 1..4 and rows 1..9 for the current cell, and the
    // limits and widths expected below are worked out from these numbers.
    grid_.SetRowCount(10);
    grid_.SetFocus();
  }
  // The middle of a cell, for the mouse.
  std::pair<int, int> Centre(int column, int row) const {
    const TRect rect = grid_.CellRect(column, row);
    // The middle stays clear of the cell borders, where a press can start sizing instead of
    // selecting.
    return {(rect.Left + rect.Right) / 2, (rect.Top + rect.Bottom) / 2};
  }
  void Click(TMouseButton button, int column, int row, std::uint8_t shift = 0) {
    const auto [x, y] = Centre(column, row);
    grid_.MouseDown(button, shift, x, y);
    grid_.MouseUp(button, shift, x, y);
  }

  // Declared before grid_, which takes its address as parent, so the form is built first and
  // destroyed last.
  platform::forms::TForm form_{u"Form"};
  TAdvDrawGrid grid_{&form_};
};

TEST_F(GridTest, TheEditorsLimitIsAskedPerCell) {
  grid_.Options |= goEditing;
  std::string stored;
  grid_.OnSetEditText = [&](int, int, const std::string& text) { stored = text; };
  grid_.ShowEditor();
  // The reference is used to the end of the test, across further ShowEditor calls, so it relies on
  // the grid keeping the one editor made at the first show.
  TInplaceEdit& editor = *grid_.InplaceEditor();
  // A paste that is too long is cut and still succeeds, while a key typed into the full editor is
  // refused.
  EXPECT_TRUE(editor.Paste(std::string(40000, 'x')));
  EXPECT_EQ(editor.Text().size(), 32767u) << "no handler: at most 32767 characters";
  EXPECT_FALSE(editor.KeyPress('y'));
  EXPECT_EQ(stored.size(), 32767u);

  int offered = 0;
  // Three kinds of limit by column: 10 characters in column 1, none in column 2, unchangeable in
  // column 3. The value that comes in is kept first, to show which default the handler is offered.
  grid_.OnGetEditMax = [&](int column, int, int& value) {
    offered = value;
    value = column == 1 ? 10 : column == 2 ? 0 : -1;
  };
  grid_.OnGetEditText = [](int column, int, std::string& value) {
    value = column == 1 ? std::string(12, 'a') : "";
  };
  grid_.SetCol(1);
  grid_.ShowEditor();
  EXPECT_EQ(offered, 32767);
  EXPECT_EQ(editor.Text(), std::string(12, 'a')) << "a longer text is loaded whole";
  // Twelve characters already exceed the limit of 10, so typing is refused, but the text can still
  // be cleared. Of the eleven keys that follow, the last is refused and ten stay.
  EXPECT_FALSE(editor.KeyPress('b'));
  EXPECT_TRUE(editor.Clear());
  for (int i = 0; i < 11; ++i) editor.KeyPress('b');
  EXPECT_EQ(editor.Text(), std::string(10, 'b'));

  // No ShowEditor call here: moving the current cell must reload the visible editor with the new
  // cell's text and limit.
  grid_.SetCol(2);
  EXPECT_TRUE(editor.Paste(std::string(40000, 'c'))) << "0 lifts the limit";
  EXPECT_EQ(editor.Text().size(), 40000u);

  grid_.SetCol(3);
  EXPECT_FALSE(editor.Modifiable());
  EXPECT_FALSE(editor.KeyPress('d'));
  EXPECT_FALSE(editor.Backspace());
  EXPECT_FALSE(editor.Clear());
  EXPECT_FALSE(editor.Paste("d"));
  // OnGetEditMax still answers -1 for column 3, so this shows that the mask overrides it. The mask
  // has three positions, hence two of the five keys below are lost.
  grid_.OnGetEditMask = [](int, int, std::string& mask) { mask = "999;1;_"; };
  grid_.ShowEditor();
  EXPECT_TRUE(editor.Modifiable()) << "a masked cell is never made read-only";
  for (int i = 0; i < 5; ++i) editor.KeyPress('1');
  EXPECT_EQ(editor.Text(), "111") << "the mask's length is the limit";
}

// Removes what a test says from the state of the cells it draws.
class StateChangingGrid : public TAdvDrawGrid {
 public:
  using TAdvDrawGrid::TAdvDrawGrid;
  // State bits to take away in DoDrawCell; 0 leaves the state as the grid made it.
  TGridDrawState removed = 0;

 protected:
  void DoDrawCell(int column, int row, const TRect& rect, TGridDrawState& state) override {
    // The state is a reference, so the caller sees the change when it finishes the cell. The
    // complement is computed as an int and cast back to the narrow type: with gdFixed (4) removed,
    // a state of 5 becomes 1.
    state &= TGridDrawState(~removed);
    TAdvDrawGrid::DoDrawCell(column, row, rect, state);
  }
};

TEST(GridPaintTest, FinishingFollowsTheStateTheCellDrawingLeft) {
  platform::forms::TForm form(u"Form");
  StateChangingGrid grid(&form);
  grid.SetFocus();
  auto count = [&](TCanvasCall::Kind kind) {
    // A fresh canvas for each count, so calls from an earlier painting are not counted again.
    TCanvas canvas;
    grid.Paint(canvas);
    return std::count_if(canvas.Calls().begin(), canvas.Calls().end(),
                         [&](const TCanvasCall& call) { return call.kind == kind; });
  };
  EXPECT_EQ(count(TCanvasCall::Kind::FocusRect), 1);
  // Five cells in the fixed row and five in the fixed column share the corner: 5 + 5 - 1 = 9.
  EXPECT_EQ(count(TCanvasCall::Kind::Edge), 9) << "the fixed row and column of a 5 by 5 grid";
  grid.removed = gdFocused;
  EXPECT_EQ(count(TCanvasCall::Kind::FocusRect), 0);
  grid.removed = gdFixed;
  EXPECT_EQ(count(TCanvasCall::Kind::Edge), 0);
  grid.removed = 0;
  grid.Options |= goRowSelect;
  EXPECT_EQ(count(TCanvasCall::Kind::FocusRect), 0) << "row selection shows no focus frame";
}

TEST_F(GridTest, ARightClickInsideTheSelectedRowsKeepsThem) {
  grid_.Options |= goRowSelect;
  Click(TMouseButton::mbLeft, 1, 3);
  // Shift extends the selection from row 3 to row 5. With row selection it spans the scrolling
  // columns 1..4, whichever column was clicked.
  Click(TMouseButton::mbLeft, 2, 5, ssShift);
  EXPECT_EQ(grid_.Selection(), (TGridRect{1, 3, 4, 5}));
  int clicks = 0;
  grid_.OnClick = [&] { ++clicks; };
  Click(TMouseButton::mbRight, 2, 4);
  EXPECT_EQ(grid_.Selection(), (TGridRect{1, 3, 4, 5}));
  EXPECT_EQ(clicks, 0);
  Click(TMouseButton::mbMiddle, 2, 8);
  // Extending the selection left the current row at 3, not 5, so 3 is also the value that an
  // ignored click must leave.
  EXPECT_EQ(grid_.Row(), 3) << "the middle button does nothing";
  Click(TMouseButton::mbRight, 2, 8);
  EXPECT_EQ(grid_.Row(), 8);
  EXPECT_EQ(grid_.Selection(), (TGridRect{1, 8, 4, 8}));
  EXPECT_EQ(clicks, 1);

  grid_.Options |= goColSizing;
  // The right edge of column 2 in the fixed row; y = 5 lies within that row's height of 24.
  // Dragging 30 pixels takes the width from 64 to 94.
  const int border = grid_.CellRect(2, 0).Right;
  grid_.MouseDown(TMouseButton::mbRight, 0, border, 5);
  grid_.MouseMove(0, border + 30, 5);
  grid_.MouseUp(TMouseButton::mbRight, 0, border + 30, 5);
  EXPECT_EQ(grid_.GetColWidths(2), 94) << "the right button sizes a column too";
}

TEST_F(GridTest, RefusedChangesRaiseThePlatformTextsAndChangeNothing) {
  struct Case {
    std::function<void()> change;
    const char* text;
  } cases[] = {
      {[&] { grid_.SetFixedRows(10); }, "Fixed row count must be less than row count"},
      {[&] { grid_.SetFixedCols(5); }, "Fixed column count must be less than column count"},
      {[&] { grid_.SetFixedCols(-1); }, "Grid index out of range"},
      {[&] { grid_.SetColWidths(5, 10); }, "Grid index out of range"},
      {[&] { grid_.SetRowHeights(-1, 10); }, "Grid index out of range"},
      {[&] { grid_.SetRow(10); }, "Grid index out of range"},
  };
  // The state is compared after each refusal, so a setter that stored its value before checking it
  // would fail here even with the right text.
  for (const auto& c : cases) {
    try {
      c.change();
      // This records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << "no refusal: " << c.text;
    } catch (const EInvalidGridOperation& error) {
      EXPECT_STREQ(error.what(), c.text);
    }
    EXPECT_EQ(grid_.FixedRows(), 1);
    EXPECT_EQ(grid_.FixedCols(), 1);
    EXPECT_EQ(grid_.GetColWidths(4), 64);
    EXPECT_EQ(grid_.Row(), 1);
  }
  const int repaints = grid_.Repaints();
  grid_.SetFixedRows(1);
  EXPECT_EQ(grid_.Repaints(), repaints) << "the current value changes nothing";
}

TEST_F(GridTest, ARowMoveTheSelectHandlerRefusesLeavesTheCurrentCell) {
  int clicks = 0;
  grid_.OnClick = [&] { ++clicks; };
  // The refusal is silent: SetRow(4) raises nothing, unlike an index out of range, and the row
  // simply stays at 1.
  grid_.OnSelectCell = [](int, int row, bool& canSelect) { canSelect = row != 4; };
  grid_.SetRow(4);
  EXPECT_EQ(grid_.Row(), 1);
  grid_.SetRow(6);
  EXPECT_EQ(grid_.Row(), 6);
  EXPECT_EQ(clicks, 2) << "the click fires either way";
}

}  // namespace
}  // namespace ui
