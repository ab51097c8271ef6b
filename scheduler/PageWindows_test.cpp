// The preview and the copying status as the page gets them: plain texts, the tree's rows, and
// the page's acts on the plan.
#include "scheduler/PageWindows.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/forms/Application.h"
#include "platform/forms/MainLoop.h"
#include "platform/forms/Presenter.h"
#include "testing/Environment.h"
#include "testing/FileListTesting.h"
#include "testing/Processes.h"
#include "testing/ScratchSettings.h"
#include "testing/SyncProfileRunTesting.h"
#include "testing/TempTree.h"
#include "ui/Choice.h"
#include "ui/UserIO.h"
#include "windows/CopyingStatus.h"
#include "windows/SyncPreviewHost.h"

namespace scheduler {
namespace {

using scan::testing::AddEntry;
using scan::testing::kLeft;
using scan::testing::kRight;

// Gives the preview a host with fixed answers: run messages are accepted, nothing is logged and no
// stop is ever requested. The tests can then drive the window and its plan without a real run
// behind them.
class PreviewHost : public windows::TPreviewHost {
 public:
  bool AcceptRunMessages() override { return true; }
  void WriteLogHeader(scan::tSyncProfilePrep&) override {}
  bool LogEnabled() override { return false; }
  platform::win::AnsiString GetLogFolder() override { return {}; }
  int LogOptions() override { return 0; }
  scan::TRunOrigin RunOrigin() override { return scan::TRunOrigin::CommandLine; }
  bool HostStopRequested() override { return false; }
};

TEST(PageWindowsTest, CellTextsArePlainTextAndNamesKeepTheirMarkupCharacters) {
  struct Case {
    std::u16string cell;
    bool symbolFont;
    const char* plain;
  } cases[] = {
      {u"<b>x</b>.txt", false, "<b>x</b>.txt"},    // a name, never markup
      {u"a\uF03Cb\uF03E.txt", false, "a<b>.txt"},  // "<" and ">" of a Linux name
      {u"<html>&nbsp;&nbsp;RENAME TO a\uF03Cb\uF03E.txt", false, "  RENAME TO a<b>.txt"},
      {u"<html><b>&nbsp;&nbsp;RENAME TO <img src=x onerror=alert(1)>.txt</b>", false,
       "  RENAME TO <img src=x onerror=alert(1)>.txt"},
      {u"<html>&nbsp;Copy <font face=\"WingDings\">232</font> 1 (2.0 kB)&nbsp;", false,
       " Copy \u2192 1 (2.0 kB) "},
      {u"\u00E8", true, "\u2192"},
      {u"\u00EC\u00E7", true, "\u2197\u2190"},
      {u"DELETE", true, "DELETE"},
  };
  for (const Case& c : cases) EXPECT_EQ(PlainCellText(c.cell, c.symbolFont), c.plain) << c.plain;
}

class PreviewViewTest : public ::testing::Test {
 protected:
  // Ties the three parts together before any test body runs: the host and the window know each
  // other's preview and run, and copying is allowed in both directions, so that entries for either
  // side can be planned.
  PreviewViewTest() {
    host_.Preview = &window_;
    window_.Profile = &run_;
    run_.ProfileName = u"Docs";
    run_.CopyLeftToRight = run_.CopyRightToLeft = true;
    ui::NoUserInterface = false;
  }
  ~PreviewViewTest() override {
    // This global outlives the fixture, so it is set back for the tests that follow. The
    // destructor's body runs before the members are destroyed, so the window and the presenter
    // still exist while the application's components go.
    ui::NoUserInterface = true;
    platform::forms::Application().DestroyComponents();
  }

  // The order of the members counts: presenterScope_ needs presenter_, and run_ is built on host_.
  // They are destroyed the other way round, so neither is left with a reference to something gone.
  test_support::ScratchSettings settings_;
  platform::forms::ScriptedPresenter presenter_;
  platform::forms::PresenterScope presenterScope_{presenter_};
  PreviewHost host_;
  engine::testing::TestRun run_{host_};
  windows::TFSyncStatus window_;
  platform::web::WindowView view_ = PreviewView();
};

TEST_F(PreviewViewTest, TheTreeShowsThePlanAndThePagesActsChangeIt) {
  AddEntry(run_, u"new<b>.txt", kLeft, base::cmLeftToRight);
  AddEntry(run_, u"old.txt", kRight, base::cmRightToLeft);
  window_.StartPreview();
  window_.FillPreviewTree(true);
  ASSERT_EQ(window_.Rows().size(), 2u);
  int redraws = 0;
  view_.Watch(window_, [&] { ++redraws; });

  // The state is taken before any act, so it shows the plan as it was filled in: the name with its
  // "<b>" intact and the copy to the right as a Unicode arrow.
  const std::string state = view_.State(window_);
  EXPECT_NE(state.find(R"("kind":"tree")"), std::string::npos);
  EXPECT_NE(state.find(R"("text":"new<b>.txt")"), std::string::npos) << state;
  EXPECT_NE(state.find("\"text\":\"\u2192\""), std::string::npos) << state;

  const auto act = [&](platform::web::PageAction action) {
    action["view"] = "1";
    return view_.Act(window_, action);
  };
  // Value "0" makes row 0 the only selected row, which is what the following apply acts on.
  EXPECT_TRUE(act({{"do", "select"}, {"row", "0"}, {"value", "0"}}));
  EXPECT_TRUE(act({{"do", "apply"}, {"value", "leave-alone"}}));
  EXPECT_EQ(run_.FileList[0]->Action, base::cmNot);
  EXPECT_GT(redraws, 0);
  // "default" brings back the action the entry was added with, after "leave-alone" had replaced
  // it.
  EXPECT_TRUE(act({{"do", "apply"}, {"value", "default"}}));
  EXPECT_EQ(run_.FileList[0]->Action, base::cmLeftToRight);

  EXPECT_FALSE(act({{"do", "apply"}, {"value", "format-disk"}}));
  // The two rows have the indexes 0 and 1, so 2 is just past the end; "-1" fails already because
  // it isn't all digits.
  EXPECT_FALSE(act({{"do", "select"}, {"row", "2"}}));
  EXPECT_FALSE(act({{"do", "select"}, {"row", "-1"}}));
  EXPECT_FALSE(act({{"do", "check"}, {"row", "0"}, {"value", "1"}})) << "no check boxes";
}

// The popup menu's commands as the page offers them for the selection: only those the menu
// enables run, and they act on the plan as the menu's would.
TEST_F(PreviewViewTest, ThePageOffersAndRunsTheMenusCommandsForTheSelection) {
  AddEntry(run_, u"new.txt", kLeft, base::cmLeftToRight);
  AddEntry(run_, u"old.txt", kRight, base::cmRightToLeft);
  window_.StartPreview();
  window_.FillPreviewTree(true);
  const auto act = [&](platform::web::PageAction action) {
    action["view"] = "1";
    return view_.Act(window_, action);
  };
  EXPECT_NE(view_.State(window_).find(R"("commands":[])"), std::string::npos)
      << "nothing selected, nothing to act on";
  // The name is in the command table, but the menu doesn't offer it without a selection, so
  // RunCommand refuses it.
  EXPECT_FALSE(act({{"do", "command"}, {"value", "remove"}}));

  ASSERT_TRUE(act({{"do", "select"}, {"row", "0"}, {"value", "0"}}));
  const std::string state = view_.State(window_);
  // Each expected entry pairs the name the page sends back with its caption; items of a submenu
  // carry the submenu's caption in front.
  for (const char* offered :
       {R"(["delete-left","Delete new.txt Now: From Left Side Only"])",
        R"(["open-left","Open File(s): On Left Side"])", R"(["remove","Remove From List"])"})
    EXPECT_NE(state.find(offered), std::string::npos) << offered << "\n" << state;
  // The first four are real commands that don't fit a file found only on the left and not in
  // conflict. The last isn't in the table at all. Both kinds must be missing from the state and
  // refused when sent anyway.
  for (const char* refused : {"compare", "delete-right", "open-both", "why-conflict", "rm -rf"}) {
    EXPECT_EQ(state.find(std::string("[\"") + refused + "\""), std::string::npos) << refused;
    EXPECT_FALSE(act({{"do", "command"}, {"value", refused}})) << refused;
  }

  // While a command asks its question, the rows it acts on stay as they are.
  presenter_.ActOnNextModal([&](platform::forms::PresentedWindow& window) {
    // This runs inside the delete command, while its question is open and commandRunning points to
    // the window. The state must offer nothing, and even acts that are valid otherwise must be
    // refused.
    EXPECT_NE(view_.State(window_).find(R"("commands":[])"), std::string::npos);
    EXPECT_FALSE(act({{"do", "command"}, {"value", "remove"}}));
    EXPECT_FALSE(act({{"do", "select"}, {"row", "1"}, {"value", "0"}}));
    auto& question = dynamic_cast<ui::TFChoice&>(window);
    question.rgChoice.SetItemIndex(1);  // "No, skip."
    question.btOK.Click();
  });
  // The command counts as run although the answer was no; the rows and the selection checked next
  // show that nothing was deleted.
  EXPECT_TRUE(act({{"do", "command"}, {"value", "delete-left"}}));
  ASSERT_EQ(window_.Rows().size(), 2u);
  EXPECT_EQ(window_.SelectedRows(), std::vector<int>{0});

  // Works on row 0, which is still selected. The row leaves the tree, but its entry stays in
  // FileList with cmNot, and the count of files to copy to the right falls to 0.
  EXPECT_TRUE(act({{"do", "command"}, {"value", "remove"}}));
  ASSERT_EQ(window_.Rows().size(), 1u);
  EXPECT_EQ(run_.FileList[0]->Action, base::cmNot);
  EXPECT_EQ(run_.CopyToRightCount, 0);
}

// In a real browser: the tree shows the planned copy, the page changes it and starts the run.
TEST_F(PreviewViewTest, APersonChangesThePlanOnThePageAndStartsTheRun) {
  AddEntry(run_, u"new.txt", kLeft, base::cmLeftToRight);
  AddEntry(run_, u"old.txt", kRight, base::cmRightToLeft);
  window_.StartPreview();
  window_.FillPreviewTree(true);
  // A real browser needs real time, so this test uses the real clock. pageScope is declared after
  // page and loop and therefore ends before they are destroyed.
  platform::forms::RealClock clock;
  platform::forms::MainLoop loop{clock};
  platform::forms::MainLoopScope loopScope{loop};
  platform::web::WebPresenter page{loop, {}};
  page.AddWindowView(PreviewView());
  platform::forms::PresenterScope pageScope{page};

  test_support::ScratchFolder folder;
  // Points the browser's configuration and cache into the scratch folder, so the test neither
  // reads nor changes those of the person running it.
  const test_support::ScopedEnvironment config{"XDG_CONFIG_HOME", folder / "browser/config"};
  const test_support::ScopedEnvironment cache{"XDG_CACHE_HOME", folder / "browser/cache"};
  test_support::ChildProcess browser(
      {"/usr/bin/node", PENDRELSYNC_PREVIEW_PAGE_TEST, page.Address(), folder.Path(), "new.txt"},
      folder / "browser.out");
  // A preview shown to nobody would start at once; the refresh wakes the loop 4 times a second.
  for (int turn = 0; turn < 120 && !page.Attended() && browser.Running(); ++turn)
    loop.HandleMessage();
  // The loop above gives up after 120 turns, about 30 seconds at four wakes a second, or as soon
  // as the browser process ends. Its output is printed because it may tell why nobody came to the
  // page.
  ASSERT_TRUE(page.Attended()) << test_support::ReadWholeFile(folder / "browser.out");

  // Returns only when the window closes, so the browser's whole visit takes place inside this
  // call. mrOk shows that the run was started and not cancelled.
  EXPECT_EQ(window_.ShowModal(), platform::forms::mrOk);
  EXPECT_EQ(browser.WaitForExit(std::chrono::seconds(30)), 0)
      << test_support::ReadWholeFile(folder / "browser.out");
  // Only the entry named to the browser script has changed; the other keeps its planned copy.
  EXPECT_EQ(run_.FileList[0]->Action, base::cmNot);
  EXPECT_EQ(run_.FileList[1]->Action, base::cmRightToLeft);
  EXPECT_TRUE(std::filesystem::exists(folder / "preview.png"));
}

TEST_F(PreviewViewTest, TheCopyingStatusRedrawsAsItChangesAndIsNoTree) {
  windows::TFCopyingStatus status;
  int redraws = 0;
  CopyingStatusView().Watch(status, [&] { ++redraws; });
  // The preview's view must ignore a form of another type. Had it taken this callback, the change
  // below would have called it and failed the test.
  view_.Watch(status, [] { FAIL() << "the preview's view took the copying status"; });
  status.ShowFileNumber(3);
  EXPECT_EQ(redraws, 1);
  // An empty state and a refused act are how the preview's view says that a form isn't its own.
  EXPECT_TRUE(view_.State(status).empty());
  EXPECT_FALSE(view_.Act(status, {{"view", "1"}, {"do", "apply"}, {"value", "delete"}}));
}

}  // namespace
}  // namespace scheduler
