/*
 * Checks the base window against a scratch registry: tests write a position text, create a window
 * through CreateAppForm, show or hide it, and compare its bounds or the text written back. Further
 * tests cover the modal count, the choice of application object and the minimized state. The
 * switches, the service flag and the modal count are process-wide, so a test that changes them
 * must leave them as the next one expects. The fixture's destructor resets the switches and the
 * service flag, but not the count.
 */
#include "ui/KZForm.h"

#include <gtest/gtest.h>

#include "base/AnsiRegistry.h"
#include "base/ProgramSwitches.h"
#include "base/SettingsStore.h"
#include "platform/forms/MainLoop.h"
#include "platform/forms/Screen.h"
#include "testing/Environment.h"

namespace ui {
namespace {

class Window : public tKZForm {
 public:
  // These bounds are what a test sees when no stored position was applied.
  Window() : tKZForm(u"FWindow") { SetBounds(10, 20, 200, 100); }

  int levelSeen = -1;
  bool restoreInShow = false;

 protected:
  void FormShow() override {
    // Records the count while the window is being shown, which is the only moment a test can see
    // it raised by ShowModal.
    levelSeen = ModalLevel;
    if (restoreInShow) RestorePosition = true;
  }
};

class WithoutStoredPosition : public Window {
 protected:
  // Turning the flag off here keeps DoCreate from loading, so a test can load later under another
  // key.
  void FormCreate() override { RestorePosition = false; }
};

// The registry of the test (where "**REGISTRY**" values go) in a scratch folder.
class KZFormTest : public ::testing::Test {
 protected:
  // The windows go first, while the switches still hold and registry_ still exists, since members
  // are destroyed after this body. Anything a window stores on its way out therefore stays within
  // the test.
  ~KZFormTest() override {
    platform::forms::Application().DestroyComponents();
    platform::forms::ServiceApplication().DestroyComponents();
    DontLoadPositions = false;
    DontSavePositions = false;
    base::RunningAsService = false;
  }

  template <class T = Window>
  T& NewWindow() {
    T* window = nullptr;
    return CreateAppForm<T>(window);
  }
  bool Stored(const AnsiString& name) {
    base::TAnsiRegistry registry;
    registry.SetRootKey(base::SettingsRootKey);
    return registry.OpenKey(base::SettingsKey(), false) && registry.ValueExists(name);
  }
  AnsiString StoredText(const AnsiString& name) {
    return base::ReadSetting(name, AnsiString(base::kRegistrySection), true);
  }
  void Store(const AnsiString& name, const AnsiString& text) {
    base::WriteSetting(name, text, AnsiString(base::kRegistrySection));
  }

  test_support::ScratchRegistry registry_;
};

TEST_F(KZFormTest, WithBothSwitchesSetNoPositionIsReadOrWritten) {
  Store("PosFWindow", "100  200  300  150  0 ");
  DontLoadPositions = true;
  DontSavePositions = true;
  Window& window = NewWindow();
  EXPECT_TRUE(window.PositionLoaded);
  EXPECT_EQ(window.StoredPosition, "");
  // Showing, hiding and closing cover each path that would apply or store a position.
  window.Show();
  EXPECT_EQ(window.Left(), 10);
  window.Hide();
  window.Show();
  window.Close();
  EXPECT_EQ(StoredText("PosFWindow"), "100  200  300  150  0 ");
}

TEST_F(KZFormTest, AStoredPositionIsAppliedOnShowAndWrittenOnHide) {
  Store("PosFWindow", "100  200  300  150  0 ");
  Window& window = NewWindow();
  // A text of the right length was found at creation, so the window opens at its own coordinates
  // instead of being centred.
  EXPECT_EQ(window.Position, platform::forms::TPosition::poDesigned);
  window.Show();
  EXPECT_EQ(window.BoundsRect(), (platform::forms::TRect{100, 200, 400, 350}));
  // A left of 12345 fills its five columns completely, so the text below has no blank between left
  // and top.
  window.SetBounds(12345, 7, 640, 480);
  window.Hide();
  EXPECT_EQ(StoredText("PosFWindow"),
            "12345"
            "7    640  480  0 ");
}

TEST_F(KZFormTest, StoredPositionsAreCheckedAgainstTheDesktop) {
  // The first case lies exactly on the limit of 20 pixels outside the desktop and is still
  // accepted. In the last one the width stays 200, giving a right edge of 50 + 200 = 250, while
  // the stored height of 150 applies.
  struct Case {
    AnsiString stored;
    platform::forms::TRect expected;
    bool maximized;
  } cases[] = {
      {"-20  -20  300  150  0 ", {-20, -20, 280, 130}, false},
      {"-21  5    300  150  0 ", {10, 20, 210, 120}, false},  // too far left
      {"1024 5    300  150  0 ", {10, 20, 210, 120}, false},  // beyond the desktop
      {"50   60   300  150  2 ", {10, 20, 210, 120}, true},   // maximized, place kept
      {"50   60   abc  150    ", {50, 60, 250, 210}, false},  // width and state unreadable
  };
  for (const auto& c : cases) {
    Store("PosFWindow", c.stored);
    Window& window = NewWindow();
    window.Show();
    EXPECT_EQ(window.BoundsRect(), c.expected) << c.stored;
    EXPECT_EQ(window.WindowState() == platform::forms::TWindowState::wsMaximized, c.maximized);
    // Keeps the window from storing its bounds on its way out; the next case writes its own text
    // under the same name.
    window.SavePosition = false;
    platform::forms::Application().Free(window);
  }
}

TEST_F(KZFormTest, APositionOfTheWrongLengthIsDiscardedAndTheWindowCentred) {
  // One blank short: 21 characters instead of 22.
  Store("PosFWindow", "100  200  300  150  0");
  Window& window = NewWindow();
  EXPECT_EQ(window.StoredPosition, "");
  EXPECT_EQ(window.Position, platform::forms::TPosition::poScreenCenter);
  window.Show();
  EXPECT_EQ(window.Left(), (1024 - 200) / 2);
}

TEST_F(KZFormTest, DialogsKeepTheirSizeAndAShowHandlerMayAskForThePositionLate) {
  Store("PosWindowKey", "100  200  300  150  0 ");
  WithoutStoredPosition& window = NewWindow<WithoutStoredPosition>();
  window.PositionKey = "WindowKey";
  window.BorderStyle = platform::forms::TFormBorderStyle::bsDialog;
  // Without placement the text is only read: its length is not checked and Position stays as it
  // is.
  window.LoadPosition(false);
  window.restoreInShow = true;
  window.Show();  // applied after the handler
  // The dialog border keeps the size of 200 by 100, so only the place changes: 100 + 200 = 300 and
  // 200 + 100 = 300.
  EXPECT_EQ(window.BoundsRect(), (platform::forms::TRect{100, 200, 300, 300}));
}

TEST_F(KZFormTest, ModalLevelCountsAndNeverGoesBelowZero) {
  ModalLevel = 0;
  DecModalLevel();
  EXPECT_EQ(ModalLevel, 0);
  ModalLevel = -3;
  // From -3 the count restarts at 1 instead of rising to -2.
  IncModalLevel();
  EXPECT_EQ(ModalLevel, 1);
  IncModalLevel();
  EXPECT_EQ(ModalLevel, 2);
  // The modal test expects to see exactly 1 during its show, which needs a count of 0 beforehand.
  ModalLevel = 0;
}

TEST_F(KZFormTest, AModalShowEnablesTheWindowAndCountsTheLevel) {
  platform::forms::VirtualClock clock;
  platform::forms::MainLoop loop(clock);
  platform::forms::MainLoopScope scope(loop);
  DontSavePositions = true;
  Window& window = NewWindow();
  window.SetEnabled(false);
  platform::forms::TButton ok(&window);
  ok.Default = true;
  ok.ModalResult = platform::forms::mrOk;
  EXPECT_EQ(window.ShowModal(), platform::forms::mrOk);
  // The level was already raised when the show handler ran, and is back at 0 once ShowModal has
  // returned.
  EXPECT_EQ(window.levelSeen, 1);
  EXPECT_EQ(ModalLevel, 0);
  EXPECT_TRUE(window.Enabled());
}

TEST_F(KZFormTest, TheApplicationObjectFollowsTheServiceMode) {
  Window& timerWindow = NewWindow();
  EXPECT_TRUE(platform::forms::Application().Owns(timerWindow));
  base::RunningAsService = true;
  Window* serviceWindow = nullptr;
  CreateAppForm<Window>(serviceWindow);
  EXPECT_TRUE(platform::forms::ServiceApplication().Owns(*serviceWindow));
  EXPECT_FALSE(platform::forms::Application().Owns(*serviceWindow));
  // The service flag is still set here, but FreeAppForm does not depend on it: it tries the
  // service application first and then the window application.
  FreeAppForm(serviceWindow);
  EXPECT_EQ(serviceWindow, nullptr);
  EXPECT_EQ(platform::forms::ServiceApplication().ComponentCount(), 0u);
}

TEST_F(KZFormTest, IsMinimizedFollowsTheWindowState) {
  Window& window = NewWindow();
  EXPECT_FALSE(window.IsMinimized());
  window.SetWindowState(platform::forms::TWindowState::wsMinimized);
  EXPECT_TRUE(window.IsMinimized());
}

}  // namespace
}  // namespace ui
