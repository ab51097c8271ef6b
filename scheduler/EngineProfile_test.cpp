// The profile the scheduler runs, as the host of a real run in this process: its copying
// status window follows the run and the window's Cancel stops it.
#include "scheduler/EngineProfile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/ProgramSwitches.h"
#include "base/SettingsStore.h"
#include "platform/forms/Clock.h"
#include "platform/forms/Presenter.h"
#include "platform/win/HostPath.h"
#include "platform/win/Text.h"
#include "profile/ProgramLogs.h"
#include "scheduler/ProfileRunDriver.h"
#include "scheduler/SyncMainCommon.h"
#include "scheduler/SyncScheduler.h"
#include "testing/Environment.h"
#include "windows/CopyingStatus.h"

namespace scheduler {
namespace {

namespace win = platform::win;
using platform::forms::PresentedWindow;

// Someone watching, who hands the test the copying status window when it is shown.
class WatchingPresenter : public platform::forms::ScriptedPresenter {
 public:
  std::function<void(windows::TFCopyingStatus&)> OnStatusWindow;
  void WindowShown(PresentedWindow& window) override {
    ScriptedPresenter::WindowShown(window);
    if (auto* status = dynamic_cast<windows::TFCopyingStatus*>(&window); status && OnStatusWindow)
      OnStatusWindow(*status);
  }
};

TEST(EngineProfileTest, TheCopyingStatusWindowFollowsARunAndItsCancelStopsIt) {
  test_support::ScratchRegistry scratch;
  test_support::ScopedEnvironment appData("APPDATA", scratch.Folder() / "appdata");
  constexpr int kFiles = 6;
  for (int i = 0; i < kFiles; ++i)
    scratch.Folder().WriteFile("left/f" + std::to_string(i), std::string(1000, 'a' + i));
  scratch.Folder().MakeFolder("right");
  platform::forms::VirtualClock clock;
  platform::forms::MainLoop loop(clock);
  platform::forms::MainLoopScope scope(loop);
  WatchingPresenter presenter;
  platform::forms::PresenterScope presenterScope(presenter);

  std::vector<WideString> fileNumbers;
  std::vector<WideString> times;
  int bars = 0;
  presenter.OnStatusWindow = [&](windows::TFCopyingStatus& window) {
    bars = window.pbFileNumber.Max();
    window.OnChange = [&] {
      const WideString& number = window.lbFileNumber.Caption();
      if (!number.empty() && (fileNumbers.empty() || fileNumbers.back() != number))
        fileNumbers.push_back(number);
      if (!window.lbTime.Caption().empty()) times.push_back(window.lbTime.Caption());
      // A person clicks Skip while the third file is copied; the run sees it at its next pump.
      if (window.lbFileNumber.Caption() == u"File #3 of 6" && window.CancelRequested() == 0) {
        loop.Post([&window] {
          window.btCancel.SetCaption(u"Skip");
          window.btCancel.Click();
        });
      }
    };
  };
  {
    TFSyncMainCommon form(loop);
    form.CommonFormCreate({u"/INI=" + win::WindowsPathOf(scratch.Folder().Host("settings.ini")),
                           u"/LOGPATH=" + win::WindowsPathOf(scratch.Folder().Host("logs"))},
                          u"C:\\", {});
    ASSERT_TRUE(form.CommonFormShow());
    profile::tSyncProfileBase stored(u"Docs");
    stored.LeftPath = win::WindowsPathOf(scratch.Folder().Host("left"));
    stored.RightPath = win::WindowsPathOf(scratch.Folder().Host("right"));
    stored.CopyLeftToRight = true;
    stored.SaveToReg();

    SetProfileRunDriver(std::make_unique<TEngineRunDriver>(form));
    std::unique_ptr<profile::tSyncProfileBase> run;
    ASSERT_TRUE(form.Scheduler().CreateAndReadProfile("Docs", run));
    TProfileRunRequest request;
    request.Scheduled = false;
    const TProfileRunOutcome outcome = ProfileRunDriver().Run(*run, request);
    run.reset();
    SetProfileRunDriver(nullptr);

    EXPECT_TRUE(outcome.Cancelled) << win::WideToUtf8(outcome.ResultText);
    EXPECT_EQ(windows::FCopyingStatus(), nullptr) << "the window goes with the copy phase";
  }
  EXPECT_EQ(bars, kFiles);
  ASSERT_GE(fileNumbers.size(), 3u);
  EXPECT_EQ(std::vector<WideString>(fileNumbers.begin(), fileNumbers.begin() + 3),
            (std::vector<WideString>{u"File #1 of 6", u"File #2 of 6", u"File #3 of 6"}));
  EXPECT_LE(fileNumbers.size(), 4u) << "the run stopped after the third file";
  ASSERT_FALSE(times.empty());
  EXPECT_EQ(times.front().rfind(u"Elapsed: ", 0), 0u);
  EXPECT_FALSE(scratch.Folder().ReadFile("right/f5").has_value());
  base::KZUseIni.store(nullptr);
  base::KZUseIniRead.store(nullptr);
}

}  // namespace
}  // namespace scheduler
