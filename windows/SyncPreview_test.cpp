// The preview window over a file-list fixture: what the filters list, the cell texts and
// colours, the counters after each change, and the commands on real files.
#include "windows/SyncPreview.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/DateTexts.h"
#include "base/RetryPause.h"
#include "base/SettingsStore.h"
#include "platform/forms/Application.h"
#include "platform/forms/MainLoop.h"
#include "platform/forms/Presenter.h"
#include "platform/win/Exception.h"
#include "platform/win/HostPath.h"
#include "platform/win/TempFolder.h"
#include "scan/SyncActions.h"
#include "testing/Environment.h"
#include "testing/FileListTesting.h"
#include "testing/ScratchSettings.h"
#include "testing/SyncProfileRunTesting.h"
#include "testing/TempTree.h"
#include "ui/Choice.h"
#include "ui/GetInput.h"
#include "ui/UserIO.h"
#include "windows/SyncPreviewHost.h"

namespace windows {
namespace {

using namespace scan;
using platform::forms::PresentedWindow;
using platform::forms::ScriptedPresenter;
using scan::testing::AddEntry;
using scan::testing::AddFolderEntry;
using scan::testing::kBoth;
using scan::testing::kLeft;
using scan::testing::kRight;

// Gives fixed answers for a command-line run with logging off. The preview calls the tests make on
// it, such as OpenPreview and FillPreview, are the inherited ones.
class PreviewTestHost : public TPreviewHost {
 public:
  bool AcceptRunMessages() override { return true; }
  void WriteLogHeader(tSyncProfilePrep&) override {}
  bool LogEnabled() override { return false; }
  AnsiString GetLogFolder() override { return {}; }
  int LogOptions() override { return 0; }
  scan::TRunOrigin RunOrigin() override { return scan::TRunOrigin::CommandLine; }
  bool HostStopRequested() override { return false; }
};

// Joins a window, a run and a host by hand, without scanning folders. A test adds its entries to
// run_, calls Fill, and then works on the window and checks the run's counters.
class PreviewTest : public ::testing::Test {
 protected:
  PreviewTest() {
    host_.Preview = &window_;
    window_.Profile = &run_;
    run_.ProfileName = u"Docs";
    // With both directions on, the preview starts by listing affected entries only; tests that
    // need unaffected ones listed from the start switch both off before Fill.
    run_.CopyLeftToRight = run_.CopyRightToLeft = true;
    window_.ProfileOptions.DeletionOption = true;
    ui::NoUserInterface = false;
  }
  // The flag is shared by the whole program, so it is put back for the tests that follow. The
  // components go while window_, run_ and presenter_ still exist, because members are destroyed
  // after this body.
  ~PreviewTest() override {
    ui::NoUserInterface = true;
    platform::forms::Application().DestroyComponents();
  }

  // The window's rows after the preview step listed the fixture.
  void Fill() {
    // StartPreview sets the filters anew from the profile. A test that changes a filter therefore
    // refills with FillPreviewTree alone, as Fill would undo the change.
    window_.StartPreview();
    window_.FillPreviewTree(true);
  }
  // A row holds an index into the run's file list, not the entry itself, because filtered entries
  // have no row. The result is -1 for a name that is not listed, and the first match if two
  // folders hold the same name.
  int RowOf(std::u16string_view name) const {
    for (size_t i = 0; i < window_.Rows().size(); ++i)
      if (run_.FileList[size_t(window_.Rows()[i].ListIndex)]->GetName(false) == name) return int(i);
    return -1;
  }
  // Includes rows inside collapsed folders: those stay in Rows() and are told apart by RowVisible.
  std::vector<WideString> ShownNames() const {
    std::vector<WideString> names;
    for (const TPreviewRow& row : window_.Rows())
      names.push_back(run_.FileList[size_t(row.ListIndex)]->GetName(false));
    return names;
  }
  // SelectRow adds to the selection, so the old one has to be cleared first. Tests call SelectRow
  // again afterwards to get several rows.
  void SelectOnly(std::u16string_view name) {
    window_.ClearSelection();
    window_.SelectRow(RowOf(name));
  }
  // Other presenter events are skipped, so back() is the text of the latest message box; it needs
  // at least one to have been shown.
  std::vector<WideString> Messages() const {
    std::vector<WideString> texts;
    for (const auto& event : presenter_.Events())
      if (event.Kind == ScriptedPresenter::EventKind::MessageBox) texts.push_back(event.Text);
    return texts;
  }
  // Queues the answer, so it must come before the command that opens the dialog. Two calls answer
  // two dialogs in the same order. If another kind of window opens, the reference cast throws
  // std::bad_cast.
  void AnswerChoice(int item) {
    presenter_.ActOnNextModal([item](PresentedWindow& window) {
      auto& dialog = dynamic_cast<ui::TFChoice&>(window);
      dialog.rgChoice.SetItemIndex(item);
      dialog.btOK.Click();
    });
  }
  // Like AnswerChoice, this is called before the command. The text is captured by value because
  // the handler runs after this function has returned.
  void AnswerInput(const WideString& text) {
    presenter_.ActOnNextModal([text](PresentedWindow& window) {
      auto& dialog = dynamic_cast<ui::TfGetInput&>(window);
      dialog.edEdit.SetText(text);
      dialog.OK.Click();
    });
  }

  // Declared first, so the scratch settings are in place before the window is built and outlive
  // it.
  test_support::ScratchSettings settings_;
  ScriptedPresenter presenter_;
  // Declared after the presenter it refers to, so the scope ends before the presenter is
  // destroyed.
  platform::forms::PresenterScope presenterScope_{presenter_};
  PreviewTestHost host_;
  // Built on host_, which therefore has to be declared earlier.
  engine::testing::TestRun run_{host_};
  TFSyncStatus window_;
};

// --- Filters -------------------------------------------------------------------------------

TEST_F(PreviewTest, FilterAnswersFollowTheRadioGroups) {
  // A row holds the index chosen in each of the four radio groups and the nine expected answers as
  // digits. State 2 with the rest at 0 gives 101000010: left to right, moved files and deletions
  // are shown, the other six answers are no.
  struct Case {
    int state, existence, moved, toDelete;
    const char* answers;  // L2R R2L moved movedOnlyFiltered unaffected both one delete onlyDelete
  } cases[] = {
      {0, 0, 0, 0, "111010010"}, {2, 0, 0, 0, "101000010"}, {3, 0, 0, 0, "011000010"},
      {4, 0, 0, 1, "001010010"},  // unaffected only outranks deletions only
      {0, 0, 1, 0, "001100010"},  // moved only: no copies, no unaffected
      {0, 2, 2, 2, "110011000"}, {1, 1, 0, 1, "000000111"},  // deletions only
  };
  for (const Case& c : cases) {
    window_.rgState.SetItemIndex(c.state);
    window_.rgExistence.SetItemIndex(c.existence);
    window_.rgMovedFiles.SetItemIndex(c.moved);
    window_.rgFilesToDelete.SetItemIndex(c.toDelete);
    std::string got;
    // The calls stand in the order of the digits in answers; a new one has to be added at the same
    // place in both.
    for (const bool answer :
         {window_.LeftToRightShown(), window_.RightToLeftShown(), window_.MovedFilesShown(),
          window_.PreviewShowsMovedOnlyFiltered(), window_.UnaffectedShown(),
          window_.OnlyBothSidesShown(), window_.OnlyOneSideShown(), window_.FilesToDeleteShown(),
          window_.OnlyFilesToDeleteShown()})
      got += answer ? '1' : '0';
    // On a failure the message shows the four indexes run together, such as 0222 for the sixth
    // case.
    EXPECT_EQ(got, c.answers) << c.state << c.existence << c.moved << c.toDelete;
  }
}

TEST_F(PreviewTest, FilterClicksRefillOnlyOnceShownAndKeepMovedOnlyAndBothSidesApart) {
  int refills = 0;
  // Counts the refill requests through the callback, so no rows are needed here.
  window_.OnRefill = [&] { ++refills; };
  window_.StartPreview();
  window_.rgState.SetItemIndex(4);
  EXPECT_EQ(refills, 0) << "still being prepared";
  // Until this is set, a click changes the group but asks for no refill, as the count of 0 above
  // shows.
  window_.FiltersActive = true;
  window_.rgMovedFiles.SetItemIndex(1);
  window_.rgExistence.SetItemIndex(2);
  EXPECT_EQ(window_.rgMovedFiles.ItemIndex(), 0) << "both sides resets moved only";
  window_.rgMovedFiles.SetItemIndex(1);
  EXPECT_EQ(window_.rgExistence.ItemIndex(), 0) << "moved only resets both sides";
  window_.rgMovedFiles.SetItemIndex(2);
  EXPECT_FALSE(window_.rgAdjustMovedFiles.Enabled());
  // The four clicks since FiltersActive are moved 1, existence 2, moved 1 and moved 2. The two
  // resets of the other group happen inside a click and add no refill of their own.
  EXPECT_EQ(refills, 4) << "one refill per click";
}

TEST_F(PreviewTest, InitialFiltersFollowTheProfilesDirections) {
  // One direction left makes the window start at state 2, the index that shows left to right but
  // not right to left.
  run_.CopyRightToLeft = false;
  run_.UseQuellin = true;
  window_.StartPreview();
  EXPECT_EQ(window_.Caption(), u"Synchronization Preview: Docs");
  EXPECT_EQ(window_.rgState.ItemIndex(), 2);
  EXPECT_EQ(window_.rgState.Items[3], u"del./mov.");
  EXPECT_FALSE(window_.rgAdjustMovedFiles.Enabled());
  EXPECT_EQ(window_.rgFilesToDelete.ItemIndex(), 0);
  run_.UseQuellin = false;
  window_.ProfileOptions.DeletionOption = false;
  // A second start on the same window must set the groups again: rgFilesToDelete was at 0 after
  // the first one and now has to be disabled and at 2.
  window_.StartPreview();
  EXPECT_FALSE(window_.rgFilesToDelete.Enabled());
  EXPECT_EQ(window_.rgFilesToDelete.ItemIndex(), 2) << "no deletions without their option";
}

// The sides' captions name a folder as Linux does and a server's folder without its log-on.
TEST_F(PreviewTest, TheSideCaptionsShowLinuxPathsAndUrlsWithoutLogOn) {
  run_.LeftPathExpanded = u"C:\\home\\ann\\docs";
  // The {.:CRED:.} mark ends the log-on part. The caption keeps the scheme and what follows the
  // mark, so neither the user nor the password shows up.
  run_.RightPathExpanded = u"ftp://ann:secret{.:CRED:.}127.0.0.1/backup";
  window_.Show();
  EXPECT_EQ(window_.lbLeftBaseFolder.Caption(), u"/home/ann/docs");
  EXPECT_EQ(window_.lbRightBaseFolder.Caption(), u"ftp://127.0.0.1/backup");
}

TEST_F(PreviewTest, TheListedEntriesFollowTheFilters) {
  // One folder with a file for each case: copy right, copy left, unaffected and deletion. The
  // filters below pick from these five entries.
  AddFolderEntry(run_, u"docs", kBoth, cmNot);
  AddEntry(run_, u"\\docs\\new.txt", kLeft, cmLeftToRight);
  AddEntry(run_, u"\\docs\\back.txt", kRight, cmRightToLeft);
  AddEntry(run_, u"\\docs\\same.txt", kBoth, cmNot);
  AddEntry(run_, u"\\docs\\gone.txt", kRight, cmDelete);
  Fill();
  EXPECT_EQ(ShownNames(), (std::vector<WideString>{u"docs", u"new.txt", u"back.txt", u"gone.txt"}))
      << "affected only";
  window_.rgState.SetItemIndex(0);
  window_.FillPreviewTree(true);
  EXPECT_EQ(ShownNames().size(), 5u);
  // The folder has no action of its own but stays listed, because a row for gone.txt below it
  // needs its parent.
  window_.rgFilesToDelete.SetItemIndex(1);
  window_.FillPreviewTree(true);
  EXPECT_EQ(ShownNames(), (std::vector<WideString>{u"docs", u"gone.txt"}));
  // The deletion filter goes back to 0 first, since the groups work together and would otherwise
  // both narrow the list.
  window_.rgFilesToDelete.SetItemIndex(0);
  window_.rgExistence.SetItemIndex(2);
  window_.FillPreviewTree(true);
  EXPECT_EQ(ShownNames(), (std::vector<WideString>{u"docs", u"same.txt"}));
  EXPECT_EQ(window_.Rows()[1].Level, 1);
  // Folders are not counted: two rows are listed, but one of them is docs.
  EXPECT_EQ(window_.lbTotalFilesShown.Caption(), u"1 (~0 kB)");
}

// --- Cells -----------------------------------------------------------------------------------

TEST_F(PreviewTest, CellTextsShowDatesSizesMovesRenamesAndLinks) {
  AddFolderEntry(run_, u"docs", kBoth, cmNot);
  // The references stay usable while more entries are added, because the list reaches its entries
  // through pointers. The right side gets its own size and time so that a mix-up of the sides
  // would show.
  TFileListEntry& copy = AddEntry(run_, u"\\docs\\a.txt", kBoth, cmLeftToRight, 2048, 60);
  copy.RightSize = 4096;
  copy.RightTime = scan::testing::TimeAt(30);
  TFileListEntry& minute = AddEntry(run_, u"\\docs\\m.txt", kLeft, cmLeftToRight, 10, 75);
  minute.ItemFlags |= kItemMinutePrecision;
  TFileListEntry& move = AddEntry(run_, u"\\docs\\moved.txt", kLeft, cmMove);
  // For a move the target is a path below the base folder, for the rename further down just the
  // new name; the cell texts differ accordingly.
  move.MoveTarget = base::TPackedText(base::PackWideString(u"\\other\\moved.txt", 0));
  TFileListEntry& rename = AddEntry(run_, u"\\docs\\r.txt", kRight, cmRename);
  rename.MoveTarget = base::TPackedText(base::PackWideString(u"s.txt", 0));
  rename.MoveOrigin = 1;
  move.MoveOrigin = 1;
  TFileListEntry& link = AddEntry(run_, u"\\docs\\link", kLeft, cmLeftToRight);
  link.LeftIsLink = true;
  // A zero FILETIME stands for a missing date and must give an empty cell, not a date in 1601.
  AddEntry(run_, u"\\docs\\undated.txt", kLeft, cmLeftToRight).LeftTime = FILETIME{};
  Fill();
  EXPECT_EQ(window_.CellText(RowOf(u"undated.txt"), 2), u"") << "\"unknown\" shows as empty";

  // The columns run: 1 name, 2 and 3 time and size on the left, 4 action, 5 and 6 time and size on
  // the right.
  const int a = RowOf(u"a.txt");
  EXPECT_EQ(window_.CellText(a, 1), u"a.txt");
  EXPECT_EQ(window_.CellText(a, 2), base::FileTimeToText(copy.LeftTime, true, false));
  // Sizes are grouped by thousands and end in three blanks, which belong to the expected text.
  EXPECT_EQ(window_.CellText(a, 3), u"2,048   ");
  EXPECT_EQ(window_.CellText(a, 6), u"4,096   ");
  const int m = RowOf(u"m.txt");
  EXPECT_EQ(window_.CellText(m, 2), base::FileTimeToText(minute.LeftTime, false, false))
      << "minute-precision pairs show no seconds";
  EXPECT_EQ(window_.CellText(m, 5), u"") << "missing right side";
  EXPECT_EQ(window_.CellText(m, 6), u"");
  const int mv = RowOf(u"moved.txt");
  EXPECT_EQ(window_.CellText(mv, 2), u"  MOVE to /other/moved.txt");
  // The move text starts at column 2 and covers 2 to 4. Column 3 lies beneath it and therefore
  // reports a span of 0.
  EXPECT_EQ(window_.CellStyle(mv, 2).Span, 3);
  EXPECT_EQ(window_.CellStyle(mv, 3).Span, 0);
  EXPECT_EQ(window_.CellStyle(mv, 2).TextColour, 0x008000u);
  const int r = RowOf(u"r.txt");
  // The entry exists on the right, so the text starts at column 4 and covers 4 to 6, leaving the
  // empty left cells alone.
  EXPECT_EQ(window_.CellText(r, 4), u"<html><b>&nbsp;&nbsp;RENAME TO s.txt</b>");
  EXPECT_EQ(window_.CellStyle(r, 4).Span, 3) << "found on the right: from the Action column";
  EXPECT_EQ(window_.CellText(RowOf(u"link"), 3), u"<SYMLINK>");
  EXPECT_EQ(window_.RowHint(RowOf(u"docs")), u"/docs");
}

TEST_F(PreviewTest, CellColoursShowDirectionAndWhichSideIsNewerOrLarger) {
  AddFolderEntry(run_, u"docs", kBoth, cmLeftToRight);
  // The left side is made older and smaller than the right, so its time and size cells both have
  // to turn red.
  TFileListEntry& older = AddEntry(run_, u"\\docs\\a.txt", kBoth, cmLeftToRight, 100, 0);
  older.RightTime = scan::testing::TimeAt(60);
  older.RightSize = 200;
  AddEntry(run_, u"\\docs\\b.txt", kRight, cmRightToLeft);
  AddEntry(run_, u"\\docs\\c.txt", kBoth, cmConflict);
  TFileListEntry& old = AddEntry(run_, u"\\docs\\d.txt", kRight, cmDelete);
  AddEntry(run_, u"\\docs\\e.txt", kRight, cmDelete);
  // d.txt and e.txt are both deletions on the right; this flag alone makes their text colours
  // differ in the table.
  old.State |= kStateOldVersion;
  Fill();
  const int a = RowOf(u"a.txt"), b = RowOf(u"b.txt"), folder = RowOf(u"docs");
  // The shading goes by the entry's number, and the table relies on a.txt being 1: a, c and e are
  // odd and start grey, b and d are even and start white.
  ASSERT_EQ(run_.FileList[size_t(window_.Rows()[size_t(a)].ListIndex)]->FileNumber, 1);
  // Shading runs across the row. In an odd file row column 1 is EA, 2 is EC, 3 is ED and 6 is F2.
  // The folder row runs from column 0 to 6, so column 3 is halfway: (0x7C + 0xD8) / 2 is 0xAA for
  // red.
  struct Case {
    int row, column;
    std::uint32_t text, background;
  } cases[] = {
      {a, 0, 0x000080, 0xFFFFFF},  // column 0 of a file stays white
      {a, 1, 0x000080, 0xEAEAEA},  // odd row, shading from #EAEAEA
      {a, 2, 0xFF0000, 0xECECEC},  // left time older: red
      {a, 3, 0xFF0000, 0xEDEDED},  // left size smaller: red
      {a, 6, 0xFF0000, 0xF2F2F2},  // position 5 of 6
      {b, 1, 0x800000, 0xFFFFFF},  // even row, copy right to left runs from white
      {b, 6, 0x800000, 0xFBFBFB},
      {RowOf(u"c.txt"), 4, 0x800080, 0xEAEAEA},
      {RowOf(u"d.txt"), 4, 0x800000, 0xFFFFFF},
      {RowOf(u"e.txt"), 4, 0xFF0000, 0xEAEAEA},
      {folder, 0, 0x000000, 0x7CC6F1},
      {folder, 6, 0x000000, 0xD8E4F8},
      {folder, 3, 0x000000, 0xAAD5F5},
  };
  for (const Case& c : cases) {
    const TCellStyle style = window_.CellStyle(c.row, c.column);
    EXPECT_EQ(style.TextColour, c.text) << c.row << "/" << c.column;
    EXPECT_EQ(style.Background, c.background) << c.row << "/" << c.column;
  }
  // A copy is drawn as a symbol from the symbol font, a conflict as ordinary text.
  EXPECT_EQ(window_.CellStyle(a, 4).FontName, u"WingDings");
  EXPECT_EQ(window_.CellStyle(RowOf(u"c.txt"), 4).FontName, u"Tahoma");
}

TEST_F(PreviewTest, ACollapsedFolderShowsItsSummaryAndADistantFolderItsPathBelowTheAncestor) {
  AddFolderEntry(run_, u"docs", kBoth, cmNot);
  AddEntry(run_, u"\\docs\\a.txt", kLeft, cmLeftToRight, 2048);
  AddEntry(run_, u"\\docs\\b.txt", kRight, cmDelete);
  AddFolderEntry(run_, u"\\docs\\deep", kBoth, cmNot);
  AddFolderEntry(run_, u"\\docs\\deep\\er", kBoth, cmNot);
  AddEntry(run_, u"\\docs\\deep\\er\\c.txt", kRight, cmRightToLeft);
  EXPECT_TRUE(TFSyncStatus::StartsExpanded(9999));
  EXPECT_FALSE(TFSyncStatus::StartsExpanded(10000));
  // A value that is no number is ignored, and the limit of 10000 entries decides as it did before.
  base::WriteSetting("PreviewTreeCollapsed", "no number", "Main", false);
  EXPECT_TRUE(TFSyncStatus::StartsExpanded(9999));
  // Has to be stored before Fill, which builds the rows and takes their first expansion state from
  // it.
  base::WriteSetting("PreviewTreeCollapsed", "1", "Main", false);
  Fill();
  const int docs = RowOf(u"docs");
  EXPECT_FALSE(window_.Rows()[size_t(docs)].Expanded);
  // The summary covers the whole subtree: a.txt with 2048 bytes is the 2.0 kB to the right, c.txt
  // two folders down is the copy to the left, and b.txt is the one deletion.
  EXPECT_EQ(window_.CellText(docs, 2),
            u"<html>&nbsp;Copy <font face=\"WingDings\">232</font> 1 (2.0 kB)&nbsp; <font "
            u"face=\"WingDings\">231</font> 1 (0.1 kB)&nbsp;&nbsp;&nbsp;&nbsp;<b>Delete</b>: "
            u"1&nbsp;&nbsp;&nbsp;");
  // Columns 2 to 6 are joined into one cell for the summary.
  EXPECT_EQ(window_.CellStyle(docs, 2).Span, 5);
  // The row exists but is hidden; opening the folder shows it without a new Fill.
  EXPECT_FALSE(window_.RowVisible(RowOf(u"a.txt")));
  window_.SetExpanded(docs, true);
  EXPECT_TRUE(window_.RowVisible(RowOf(u"a.txt")));

  // "deep" shows nothing of its own and drops out; "er" hangs under "docs".
  EXPECT_EQ(RowOf(u"deep"), -1);
  // The name cell gives the path from the nearest listed ancestor, docs, while GetName still
  // answers "er" to RowOf.
  EXPECT_EQ(window_.CellText(RowOf(u"er"), 1), u"deep/er");
}

// --- Actions and counters ----------------------------------------------------------------------

TEST_F(PreviewTest, SettingActionsKeepTheCountersRight) {
  TFileListEntry& rightOnly = AddEntry(run_, u"r.txt", kRight, cmRightToLeft, 300);
  TFileListEntry& conflict = AddEntry(run_, u"c.txt", kBoth, cmConflict, 100);
  conflict.MoveTarget = base::TPackedText(base::PackWideString(u"changed on both sides", 0));
  TFileListEntry& both = AddEntry(run_, u"d.txt", kBoth, cmNot, 100);
  both.RightSize = 300;
  run_.CopyLeftToRight = run_.CopyRightToLeft = false;  // every entry shown
  Fill();
  // Starting values for the steps below: the one copy to the left is r.txt with its 300 bytes.
  ASSERT_EQ(run_.CopyToLeftCount, 1);
  ASSERT_EQ(run_.CopyToLeftBytes, 300);

  // A copy towards the side the file is missing from is nothing to do.
  SelectOnly(u"r.txt");
  window_.ApplyActionToSelection(cmLeftToRight);
  EXPECT_EQ(rightOnly.Action, cmUndetermined);
  // The old action is taken out of the counters before the new one is counted. Since the new one
  // comes to nothing, both directions end at 0.
  EXPECT_EQ(run_.CopyToLeftCount, 0);
  EXPECT_EQ(run_.CopyToRightCount, 0);
  EXPECT_EQ(run_.CopyToLeftBytes, 0);

  // A conflict set and reverted is a conflict again, its reason gone.
  SelectOnly(u"c.txt");
  window_.ApplyActionToSelection(cmLeftToRight);
  // A conflict keeps its reason in the move target, so a new action has to empty it, or the reason
  // would pass for a target.
  EXPECT_EQ(conflict.GetMoveTarget(), u"");
  EXPECT_EQ(run_.CopyToRightCount, 1);
  // cmDefault brings back the action the entry had at first, not the one before the last change.
  window_.ApplyActionToSelection(cmDefault);
  EXPECT_EQ(conflict.Action, cmConflict);
  EXPECT_EQ(run_.CopyToRightCount, 0);

  // A deletion on both sides counts on both and its mean size for both together.
  SelectOnly(u"d.txt");
  window_.ApplyActionToSelection(cmDelete);
  EXPECT_EQ(run_.LeftDeleteCount, 1);
  EXPECT_EQ(run_.RightDeleteCount, 1);
  // Index 0 is the total for both sides, 1 the left and 2 the right. With 100 bytes on the left
  // and 300 on the right, the total grows by the mean, (100 + 300) / 2 = 200.
  EXPECT_EQ(run_.DeleteBytes[0], 200);
  EXPECT_EQ(run_.DeleteBytes[1], 100);
  EXPECT_EQ(run_.DeleteBytes[2], 300);
  EXPECT_EQ(window_.lbDeleteR.Caption(), u"1 (0.3 kB)");

  // An unknown byte total stays unknown.
  run_.DeleteBytes[1] = -1;
  window_.ApplyActionToSelection(cmNot);
  window_.ApplyActionToSelection(cmDelete);
  EXPECT_EQ(run_.DeleteBytes[1], -1);
  EXPECT_EQ(run_.DeleteBytes[2], 300);
}

TEST_F(PreviewTest, RemovingAFolderRowUncountsEverythingInside) {
  AddFolderEntry(run_, u"docs", kBoth, cmNot);
  AddEntry(run_, u"\\docs\\a.txt", kLeft, cmLeftToRight, 100);
  AddFolderEntry(run_, u"\\docs\\sub", kBoth, cmNot);
  AddEntry(run_, u"\\docs\\sub\\b.txt", kLeft, cmLeftToRight, 100);
  AddEntry(run_, u"c.txt", kLeft, cmLeftToRight, 100);
  Fill();
  ASSERT_EQ(run_.CopyToRightCount, 3);
  // The two folders are not counted, just the three files.
  ASSERT_EQ(run_.PreviewEntryCount, 3);
  SelectOnly(u"docs");
  // One selected folder row takes a.txt, the row of sub and b.txt inside it along, although none
  // of them is selected.
  window_.RemoveFromList();
  EXPECT_EQ(ShownNames(), std::vector<WideString>{u"c.txt"});
  EXPECT_EQ(run_.CopyToRightCount, 1);
  EXPECT_EQ(run_.PreviewEntryCount, 1);
  // The entry of b.txt stays in the file list with its action cleared, so the indexes held by the
  // remaining rows are still right.
  EXPECT_EQ(run_.FileList[3]->Action, cmNot);
  EXPECT_EQ(window_.lbLeftToRight.Caption(), u"1 (0.1 kB)");
}

// --- The popup menu, selection and expansion ---------------------------------------------------

TEST_F(PreviewTest, ThePopupMenuFollowsTheSelection) {
  AddFolderEntry(run_, u"docs", kBoth, cmNot);
  AddEntry(run_, u"\\docs\\a.txt", kBoth, cmLeftToRight);
  TFileListEntry& conflict = AddEntry(run_, u"\\docs\\c.txt", kBoth, cmConflict);
  conflict.MoveTarget = base::TPackedText(base::PackWideString(u"changed on both sides", 0));
  TFileListEntry& move = AddEntry(run_, u"\\docs\\m.txt", kLeft, cmMove);
  move.MoveTarget = base::TPackedText(base::PackWideString(u"\\other\\m.txt", 0));
  move.MoveOrigin = 1;
  run_.CopyLeftToRight = run_.CopyRightToLeft = false;  // every entry shown
  Fill();
  // The reference stays good for the whole test, as PopupMenu1Popup assigns a new value to the
  // same member.
  const TPreviewMenu& m = window_.PopupMenu;

  SelectOnly(u"a.txt");
  window_.PopupMenu1Popup();
  EXPECT_EQ(m.Title.Caption, u"a.txt");
  EXPECT_EQ(m.DeleteNow.Caption, u"Delete a.txt Now");
  EXPECT_TRUE(m.DeleteBoth.Enabled);
  EXPECT_TRUE(m.CopyLeftToRight.Checked && m.CompareFiles.Enabled);
  EXPECT_EQ(m.Delete.Caption, u"DELETE File From Both Sides");
  EXPECT_FALSE(m.LeaveAlone.Checked);
  // a.txt has no move target, so the caption names no folder and the item is disabled.
  EXPECT_EQ(m.MoveToFolder.Caption, u"&Move");
  EXPECT_FALSE(m.MoveToFolder.Enabled || m.WhyConflict.Visible);

  SelectOnly(u"c.txt");
  window_.PopupMenu1Popup();
  // The reason in the move target makes WhyConflict visible. A conflict also counts as left alone,
  // as it is none of the five actions that LeftAlone excludes.
  EXPECT_TRUE(m.WhyConflict.Visible && m.LeaveAlone.Checked);

  SelectOnly(u"m.txt");
  window_.PopupMenu1Popup();
  EXPECT_EQ(m.MoveToFolder.Caption, u"&Move to folder: other/m.txt");
  EXPECT_TRUE(m.MoveToFolder.Enabled && m.MoveToFolder.Checked);
  EXPECT_EQ(m.Delete.Caption, u"DELETE File From Left Side");
  // The file is missing on the right, which rules out what needs that side or both; opening and
  // deleting need just one side.
  EXPECT_FALSE(m.DeleteRight.Enabled || m.DeleteBoth.Enabled || m.CompareFiles.Enabled);
  EXPECT_TRUE(m.OpenFiles.Enabled && m.DeleteNow.Enabled);

  // Added to m.txt, which stays selected, so the menu now covers two rows.
  window_.SelectRow(RowOf(u"a.txt"));
  window_.PopupMenu1Popup();
  EXPECT_EQ(m.Title.Caption, u"2 Items");
  EXPECT_EQ(m.DeleteNow.Caption, u"Delete Now (2 Items)");
  // m.txt exists on the left only; the right side comes from a.txt. One row with a side is enough
  // for the caption.
  EXPECT_EQ(m.Delete.Caption, u"DELETE Files From Both Sides");
  // The empty target of a.txt differs from that of m.txt.
  EXPECT_EQ(m.MoveToFolder.Caption, u"&Move to other folders");
  EXPECT_FALSE(m.CopyLeftToRight.Checked || m.MoveToFolder.Checked);

  window_.ClearSelection();
  window_.PopupMenu1Popup();
  // The items set for the two rows before must not linger, as each opening starts from a fresh
  // menu.
  EXPECT_FALSE(m.DeleteNow.Visible || m.CompareFiles.Enabled || m.RemoveFromList.Enabled);
  EXPECT_TRUE(m.ExpandAll.Enabled && m.EditPaths.Enabled);
}

TEST_F(PreviewTest, SelectionCommandsAndExpansionFollowTheFolders) {
  AddEntry(run_, u"top.txt", kBoth, cmNot);
  AddFolderEntry(run_, u"docs", kBoth, cmNot);
  AddEntry(run_, u"\\docs\\a.txt", kBoth, cmNot);
  AddEntry(run_, u"\\docs\\b.txt", kBoth, cmNot);
  AddFolderEntry(run_, u"\\docs\\sub", kBoth, cmNot);
  AddEntry(run_, u"\\docs\\sub\\c.txt", kBoth, cmNot);
  run_.CopyLeftToRight = run_.CopyRightToLeft = false;
  Fill();
  const auto selectedNames = [&] {
    std::vector<WideString> names;
    for (const int row : window_.SelectedRows())
      names.push_back(run_.FileList[size_t(window_.Rows()[size_t(row)].ListIndex)]->GetName(false));
    return names;
  };
  // The rows are top.txt, docs, a.txt, b.txt, sub, c.txt. From b.txt the run stops at docs above
  // and at sub below.
  SelectOnly(u"b.txt");
  window_.SelectCompleteFolder();
  EXPECT_EQ(selectedNames(), (std::vector<WideString>{u"a.txt", u"b.txt"}));
  SelectOnly(u"a.txt");
  // The run from a.txt goes through sub to c.txt. The row of docs is added in a step of its own,
  // and top.txt stays out because its path is not that of the folder.
  window_.SelectSubtree();
  EXPECT_EQ(selectedNames(),
            (std::vector<WideString>{u"docs", u"a.txt", u"b.txt", u"sub", u"c.txt"}));

  SelectOnly(u"sub");
  window_.CollapseAll();
  EXPECT_FALSE(window_.RowVisible(RowOf(u"c.txt")));
  EXPECT_TRUE(window_.Rows()[size_t(RowOf(u"docs"))].Expanded) << "only the selected subtree";
  // With nothing selected the command works on the whole tree, and the choice is stored as the
  // setting that the next preview starts from.
  window_.ClearSelection();
  window_.CollapseAll();
  EXPECT_FALSE(window_.RowVisible(RowOf(u"a.txt")));
  EXPECT_EQ(base::ReadSetting("PreviewTreeCollapsed", "Main", false), "1");
  window_.ExpandAll();
  EXPECT_TRUE(window_.RowVisible(RowOf(u"c.txt")));
  EXPECT_EQ(base::ReadSetting("PreviewTreeCollapsed", "Main", false), "0");
}

TEST_F(PreviewTest, CheckBoxesDecideWhatIsCarriedOut) {
  // A one-way profile, so that a checked conflict has one possible meaning: the copy from left to
  // right.
  run_.CopyRightToLeft = false;
  window_.ProfileOptions.ShowCheckBoxes = true;
  AddFolderEntry(run_, u"docs", kBoth, cmNot);
  AddEntry(run_, u"\\docs\\a.txt", kLeft, cmLeftToRight, 100);
  TFileListEntry& conflict = AddEntry(run_, u"\\docs\\c.txt", kBoth, cmConflict, 100);
  Fill();
  const TPreviewRow& a = window_.Rows()[size_t(RowOf(u"a.txt"))];
  ASSERT_TRUE(a.HasCheckBox && a.Checked && a.CheckEnabled);
  // A conflict starts unchecked, since nothing would be carried out for it.
  ASSERT_FALSE(window_.Rows()[size_t(RowOf(u"c.txt"))].Checked);

  window_.SetRowChecked(RowOf(u"a.txt"), false);
  EXPECT_EQ(run_.FileList[1]->Action, cmNot);
  EXPECT_EQ(run_.CopyToRightCount, 0);
  // Checking the folder checks the children that the profile copies from.
  window_.SetRowChecked(RowOf(u"docs"), true);
  EXPECT_EQ(run_.FileList[1]->Action, cmLeftToRight);
  EXPECT_EQ(conflict.Action, cmLeftToRight) << "one way: the copy of the profile's direction";
  EXPECT_TRUE(window_.CheckBoxChangedAction);
  // a.txt and the conflict with 100 bytes each, hence the 200 bytes shown as 0.2 kB.
  EXPECT_EQ(run_.CopyToRightCount, 2);
  EXPECT_EQ(window_.lbLeftToRight.Caption(), u"2 (0.2 kB)");

  window_.CheckAll(false);
  EXPECT_EQ(run_.CopyToRightCount, 0);
  // Unchecking gives cmNot, not the conflict the entry began with.
  EXPECT_EQ(conflict.Action, cmNot);
}

// --- Commands on files -------------------------------------------------------------------------

class PreviewFilesTest : public PreviewTest {
 protected:
  // Sets up two files on both sides with different content, so a test can tell which side a
  // command touched. Both entries are copies to the right, so CopyToRightCount starts at 2.
  PreviewFilesTest() {
    tree_.WriteFile("left/docs/a.txt", "left a");
    tree_.WriteFile("right/docs/a.txt", "right a");
    tree_.WriteFile("left/docs/b.txt", "left b");
    tree_.WriteFile("right/docs/b.txt", "right b");
    run_.LeftPathExpanded = tree_.Path("left");
    run_.RightPathExpanded = tree_.Path("right");
    for (const char16_t* name : {u"\\docs\\a.txt", u"\\docs\\b.txt"}) {
      TFileListEntry& e = AddEntry(run_, name, kBoth, cmLeftToRight, 6);
      // The entries carry base folders of their own besides the run's paths. A test that adds an
      // entry and opens or compares its files copies these.
      e.LeftBase = base::TPackedText(base::PackWideString(tree_.Path("left"), 0));
      e.RightBase = base::TPackedText(base::PackWideString(tree_.Path("right"), 0));
    }
    Fill();
  }
  test_support::TempTree tree_;
};

TEST_F(PreviewFilesTest, DeleteNowAsksPerFileAndCountsEachSide) {
  SelectOnly(u"a.txt");
  window_.SelectRow(RowOf(u"b.txt"));
  // There is one question per file, not per side, so two answers serve two files on both sides.
  AnswerChoice(0);  // "Yes, delete NOW."
  AnswerChoice(1);  // "No, skip."
  window_.DeleteNow(kPreviewBoth);
  EXPECT_FALSE(tree_.Exists("left/docs/a.txt"));
  EXPECT_FALSE(tree_.Exists("right/docs/a.txt"));
  EXPECT_TRUE(tree_.Exists("left/docs/b.txt"));
  // The message counts deleted files on disk: a.txt on the left and on the right make 2.
  EXPECT_EQ(Messages().back(), u"2 files have been deleted.");
  EXPECT_EQ(run_.FileList[0]->Action, cmNot);
  // a.txt has left the copy counter; the skipped b.txt is still in it.
  EXPECT_EQ(run_.CopyToRightCount, 1);

  SelectOnly(u"b.txt");
  AnswerChoice(0);
  window_.DeleteNow(kPreviewRight);
  EXPECT_TRUE(tree_.Exists("left/docs/b.txt"));
  EXPECT_FALSE(tree_.Exists("right/docs/b.txt"));
  EXPECT_EQ(Messages().back(), u"One file has been deleted.");
  // The entry has to follow the disk, or the run would later work with a side that is gone.
  EXPECT_TRUE(run_.FileList[1]->LeftExists);
  EXPECT_FALSE(run_.FileList[1]->RightExists);
}

TEST_F(PreviewFilesTest, RenameNowOnOneSideLeavesTheOtherAsItsOwnEntry) {
  SelectOnly(u"a.txt");
  AnswerInput(u"renamed.txt");
  window_.RenameNow(kPreviewLeft);
  EXPECT_EQ(tree_.ReadFile("left/docs/renamed.txt"), "left a");
  EXPECT_FALSE(tree_.Exists("left/docs/a.txt"));
  const TFileListEntry& e = *run_.FileList[0];
  // After the rename the entry stands for the right file alone, and its copy from the left is
  // dropped, which takes the counter from 2 to 1.
  EXPECT_FALSE(e.LeftExists);
  EXPECT_TRUE(e.RightExists);
  EXPECT_EQ(e.Action, cmNot);
  EXPECT_EQ(run_.CopyToRightCount, 1);
  EXPECT_EQ(Messages().back(), u"One file has been renamed.");

  SelectOnly(u"b.txt");
  AnswerInput(u"c.txt");
  window_.RenameNow(kPreviewBoth);
  EXPECT_TRUE(tree_.Exists("left/docs/c.txt"));
  EXPECT_TRUE(tree_.Exists("right/docs/c.txt"));
  // Renamed on both sides, the file keeps its entry, which takes the new name.
  EXPECT_EQ(run_.FileList[1]->GetName(false), u"c.txt");
  EXPECT_EQ(Messages().back(), u"2 files have been renamed.");

  // A new name never leaves the file's folder.
  SelectOnly(u"c.txt");
  AnswerInput(u"..\\out.txt");
  window_.RenameNow(kPreviewLeft);
  EXPECT_TRUE(tree_.Exists("left/docs/c.txt"));
  EXPECT_FALSE(tree_.Exists("left/out.txt"));
  // The count is followed by a line break and more text, so just the start is compared.
  EXPECT_TRUE(Messages().back().starts_with(u"0 files have been renamed.\r\n"));
}

TEST_F(PreviewFilesTest, RemovingAnExtensionStoresItsMaskOnce) {
  TFileListEntry& tmp = AddEntry(run_, u"\\docs\\x.tmp", kLeft, cmLeftToRight, 5);
  (void)tmp;
  // The constructor has filled the window already; an entry added later gets a row through another
  // Fill.
  Fill();
  SelectOnly(u"x.tmp");
  // Yes stores the mask in the profile; the No further down applies it to the list alone.
  presenter_.AnswerNext(platform::forms::mrYes);
  window_.RemoveThisExtension();
  EXPECT_EQ(RowOf(u"x.tmp"), -1);
  EXPECT_EQ(run_.ExcludeMasks, u"*.tmp");
  // x.tmp has left the counter, a.txt and b.txt remain.
  EXPECT_EQ(run_.CopyToRightCount, 2);

  // A mask typed in, applied without storing it.
  SelectOnly(u"b.txt");
  // The blanks around the mask must not count, or it would not match b.txt.
  AnswerInput(u"  b.*  ");
  presenter_.AnswerNext(platform::forms::mrNo);
  window_.ApplyNewExclusionMask();
  EXPECT_EQ(RowOf(u"b.txt"), -1);
  EXPECT_EQ(run_.CopyToRightCount, 1);
  EXPECT_EQ(run_.ExcludeMasks, u"*.tmp");

  // *.t?p already covers .tmp, so adding *.tmp would be a duplicate. The line break at the end
  // shows that the text is left untouched.
  run_.ExcludeMasks = u"*.bak;*.t?p\r\n";
  window_.ApplyExclusion(u".tmp", true, true);
  EXPECT_EQ(run_.ExcludeMasks, u"*.bak;*.t?p\r\n") << "already excluded: nothing stored";
  run_.ExcludeMasks = u"*.bak\r\n";
  window_.ApplyExclusion(u".tmp", true, true);
  // The line break at the end is dropped before the new mask is joined with a semicolon.
  EXPECT_EQ(run_.ExcludeMasks, u"*.bak;*.tmp");
}

TEST_F(PreviewFilesTest, OpenAndCompareStartTheirProgramsWithThePathsAsArgumentsAndNoShell) {
  // The apostrophe and the blank would break a command line put through a shell; passed as
  // arguments they arrive unchanged.
  tree_.WriteFile("left/docs/it's a.txt", "x");
  tree_.WriteFile("right/docs/it's a.txt", "y");
  TFileListEntry& odd = AddEntry(run_, u"\\docs\\it's a.txt", kBoth, cmLeftToRight, 1);
  odd.LeftBase = run_.FileList[0]->LeftBase;
  odd.RightBase = run_.FileList[0]->RightBase;
  Fill();
  // Each program writes its arguments, one a line, beside itself.
  const std::string script =
      "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.tmp\"\nmv \"$0.tmp\" \"$0.out\"\n";
  tree_.WriteFile("bin/xdg-open", script);
  tree_.WriteFile("bin/diff tool", script);
  ASSERT_EQ(std::system(("chmod +x '" + tree_.Host("bin") + "'/*").c_str()), 0);
  // The folder with the scripts comes first, so its xdg-open is found before an installed one. The
  // old path stays behind it, as the scripts need mv.
  test_support::ScopedEnvironment path("PATH", tree_.Host("bin") + ":" + std::getenv("PATH"));
  const auto output = [&](const std::string& program) {
    std::optional<std::string> out;
    // The program runs on its own, so its output is awaited for up to 500 times 10 ms, about five
    // seconds. ReadFile gives no value while the file is missing.
    for (int i = 0; i < 500 && !(out = tree_.ReadFile("bin/" + program + ".out")); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return out.value_or("(never ran)");
  };
  const std::string left = tree_.Host("left/docs/it's a.txt"),
                    right = tree_.Host("right/docs/it's a.txt");

  SelectOnly(u"it's a.txt");
  window_.OpenFiles(kPreviewRight);
  EXPECT_EQ(output("xdg-open"), right + "\n");

  base::WriteSetting("DiffTool", "", "Main", false);
  window_.CompareFiles();
  EXPECT_EQ(Messages().back(),
            u"Please specify your file comparison application in the Program Settings.");
  // The program's name contains a blank: the setting is one path and is not split into a program
  // and arguments.
  base::WriteSetting("DiffTool", platform::win::WideToUtf8(tree_.Path("bin/diff tool")), "Main",
                     false);
  window_.CompareFiles();
  // Left comes before right, each as one argument.
  EXPECT_EQ(output("diff tool"), left + "\n" + right + "\n");
}

// A server's file whose download breaks off reaches no program, and its piece is not left
// behind as if it were the file.
TEST_F(PreviewFilesTest, AServersFileWhoseDownloadBreaksOffIsNeitherOpenedNorCompared) {
  // Writes part of the file before it throws, so there is a piece on disk that has to be cleaned
  // up.
  struct BreakingServer : base::tKZWindowsFolderTraverse {
    void GetFile(base::TTransferArguments& arguments) override {
      std::ofstream(platform::win::ToHostPath(arguments.Destination)->path) << "the first";
      throw platform::win::Exception("the connection was reset");
    }
  };
  const std::u16string name = u"broken off download.txt";
  tree_.WriteFile("left/docs/broken off download.txt", "x");
  TFileListEntry& e = AddEntry(run_, u"\\docs\\" + name, kBoth, cmLeftToRight, 1);
  e.LeftBase = run_.FileList[0]->LeftBase;
  // The server's address as the base makes the right side a remote one, and the traverser set
  // below is the one asked for its file.
  e.RightBase = base::TPackedText(base::PackWideString(u"ftp://127.0.0.1/data", 0));
  run_.RightTraverser = std::make_unique<BreakingServer>();
  Fill();
  // A started program would leave an .out file beside itself, which is what the last two checks
  // look for.
  const std::string script = "#!/bin/sh\necho ran > \"$0.out\"\n";
  tree_.WriteFile("bin/xdg-open", script);
  tree_.WriteFile("bin/diff", script);
  ASSERT_EQ(std::system(("chmod +x '" + tree_.Host("bin") + "'/*").c_str()), 0);
  test_support::ScopedEnvironment path("PATH", tree_.Host("bin") + ":" + std::getenv("PATH"));
  base::WriteSetting("DiffTool", platform::win::WideToUtf8(tree_.Path("bin/diff")), "Main", false);

  SelectOnly(name);
  window_.CompareFiles();
  EXPECT_EQ(Messages().back(), u"Cannot download " + name + u" from the right side's server.");
  window_.OpenFiles(kPreviewRight);
  // The download goes to the private temporary folder under the file's own name; after both
  // commands nothing may be left there.
  EXPECT_FALSE(std::filesystem::exists(platform::win::PrivateTempFolder() + "/" +
                                       platform::win::WideToUtf8(name)));
  EXPECT_FALSE(tree_.ReadFile("bin/diff.out"));
  EXPECT_FALSE(tree_.ReadFile("bin/xdg-open.out"));
}

// --- The preview in a run ----------------------------------------------------------------------

// A run over real folders whose preview hooks are the host's, as the program's profile has them.
class PreviewedRun : public engine::testing::ListedRun {
 public:
  explicit PreviewedRun(PreviewTestHost& host) : ListedRun(host, u"Docs"), host_(host) {}
  void OpenPreviewWindow() override { host_.OpenPreview(*this); }
  // The result is read after the window call returns, so a button clicked in the window is already
  // part of the answer.
  std::int32_t ShowPreview(bool show, bool) override {
    host_.ShowPreviewWindow(show);
    return host_.PreviewResult();
  }
  std::int32_t GetPreviewResult() override { return host_.PreviewResult(); }
  void ShowPreviewTree(bool recompute, bool) override { host_.FillPreview(recompute); }
  void ClosePreviewAndPruneLogs() override { host_.ClosePreview(); }

 private:
  PreviewTestHost& host_;
};

// Unlike PreviewTest it has no window of its own: the run opens one through the host, and the
// tests reach it through the presenter.
class PreviewRunTest : public ::testing::Test {
 protected:
  PreviewRunTest() {
    ui::NoUserInterface = false;
    tree_.WriteFile("left/a.txt", "a");
    tree_.WriteFile("left/b.txt", "b");
    tree_.MakeFolder("right");
  }
  ~PreviewRunTest() override {
    ui::NoUserInterface = true;
    platform::forms::Application().DestroyComponents();
  }

  // Builds a new run over the same two folders, so what an earlier call copied is still there for
  // the next one.
  void Run(bool unattended) {
    PreviewedRun run{host_};
    run.LeftPath = tree_.Path("left");
    run.RightPath = tree_.Path("right");
    run.CopyLeftToRight = true;
    run.Run(unattended, false, true, false);
    // Copied out because the run ends with this function.
    lastResult_ = run.LastResult;
  }
  // The next preview: the user removes the named file from the list, then clicks the button.
  void OnPreview(std::u16string_view removed, bool start) {
    // The name is copied into a string of its own, as the handler runs later, when the view's text
    // may be gone.
    presenter_.ActOnNextModal([removed = WideString(removed), start](PresentedWindow& window) {
      auto& preview = dynamic_cast<TFSyncStatus&>(window);
      // Each row gets true or false, so the selection ends up as the named file alone, whatever it
      // was before.
      for (size_t row = 0; row < preview.Rows().size(); ++row)
        preview.SelectRow(int(row),
                          preview.Profile->FileList[size_t(preview.Rows()[row].ListIndex)]->GetName(
                              false) == removed);
      // Has to come before the click, which ends the preview.
      preview.RemoveFromList();
      (start ? preview.btStart : preview.btCancel).Click();
    });
  }
  // Counts modal windows by name, so other dialogs do not change the number.
  int PreviewsShown() const {
    int shown = 0;
    for (const auto& event : presenter_.Events())
      shown +=
          event.Kind == ScriptedPresenter::EventKind::ModalStarted && event.Text == u"FSyncStatus";
    return shown;
  }

  test_support::ScratchRegistry registry_;
  test_support::TempTree tree_;
  platform::forms::VirtualClock clock_{46000.5};
  platform::forms::MainLoop loop_{clock_};
  platform::forms::MainLoopScope loopScope_{loop_};
  // A retry pause moves the virtual clock on instead of sleeping, so the test does not wait in
  // real time.
  base::ScopedRetryPause pause_{
      [this](int ms) { clock_.Advance(platform::forms::Milliseconds(ms)); }};
  ScriptedPresenter presenter_;
  platform::forms::PresenterScope presenterScope_{presenter_};
  PreviewTestHost host_;
  WideString lastResult_;
};

TEST_F(PreviewRunTest, AWatchedRunCarriesOutThePlanAsThePreviewLeftItAndAnUnattendedOneShowsNone) {
  // The handler is queued before the run starts, since the preview opens in the middle of Run.
  OnPreview(u"b.txt", false);
  Run(false);
  EXPECT_EQ(PreviewsShown(), 1);
  EXPECT_FALSE(tree_.Exists("right/a.txt"))
      << "cancelled in the preview: " << platform::win::WideToUtf8(lastResult_);

  OnPreview(u"b.txt", true);
  Run(false);
  EXPECT_EQ(PreviewsShown(), 2);
  EXPECT_EQ(tree_.ReadFile("right/a.txt"), "a");
  // Both files were missing on the right, so the copied a.txt shows that the run worked and the
  // missing b.txt that the removal held.
  EXPECT_FALSE(tree_.Exists("right/b.txt")) << "removed from the list";

  Run(true);
  // Still 2: the unattended run opened no preview.
  EXPECT_EQ(PreviewsShown(), 2);
  // Removing b.txt applied to that run's list alone, so a new run finds it again and copies it.
  EXPECT_EQ(tree_.ReadFile("right/b.txt"), "b");
}

}  // namespace
}  // namespace windows
