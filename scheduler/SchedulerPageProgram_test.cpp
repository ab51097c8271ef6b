// The scheduler's page in a headless browser, as a person uses it.
#include "scheduler/ProgramTesting.h"

namespace scheduler {
namespace {

using namespace program_testing;

// The scheduler's page in headless Chromium, as a person uses it (testing/browser/
// SchedulerPage.cjs): addresses without the token are refused; the grid shows both profiles
// and their next runs; "Preview" shows a profile's planned copy and the preview's "Start" runs
// it to its end; "Start" runs a profile; a run cancelled from the page asks
// whether to stop the scheduler, and the page's "Yes" stops it. The copy cancelled in the
// middle leaves no half-written file. Screenshots go to the test's folder.
TEST_F(ProgramTest, TheSchedulersPageDrawsTheGridStartsARunAndAnswersTheRunsQuestion) {
  const std::string big(400 * 1024, 'x');  // 8 s at the slow profile's limit
  scratch_.Folder().WriteFile("slow/big.bin", big);
  const TDateTime inAnHour = platform::forms::RealClock().Now() + 1.0 / 24;
  const auto timed = [&](profile::tSyncProfileBase& p) {
    p.TimerOn = true;
    p.IntervalMinutes = 60;
    p.NextRun = inAnHour;
  };
  StoreProfile("Quick", timed);
  StoreProfile("Slow", [&](profile::tSyncProfileBase& p) {
    timed(p);
    p.LeftPath = win::WindowsPathOf(Host("slow"));
    p.RightPath = win::WindowsPathOf(Host("slow-copy"));
    p.ObeySpeedLimit = true;
    p.SpeedLimit = 0.05;
  });
  ProgramProcess program({"/TIMERASAPP", kIdleStartAtOnce, "/INI=" + Settings()},
                         Host("timer.out"));
  const std::string addressFile = Host("run/pendrelsync-page.url");
  ASSERT_TRUE(FileShows(addressFile, "http://127.0.0.1:")) << ReadText(Host("timer.out"));
  EXPECT_EQ(std::filesystem::status(addressFile).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  std::string address = ReadText(addressFile);
  address.erase(address.find('\n'));

  ProgramProcess status({"--control", "status"}, Host("status.out"));
  EXPECT_EQ(status.WaitForExit(20s), kExitSuccess);
  EXPECT_NE(ReadText(Host("status.out")).find("\nPage: " + address + "\n"), std::string::npos)
      << ReadText(Host("status.out"));

  std::filesystem::create_directory(Host("screenshots"));
  // The browser keeps its own files in the test's folder too.
  const test_support::ScopedEnvironment config{"XDG_CONFIG_HOME", Host("browser/config")};
  const test_support::ScopedEnvironment cache{"XDG_CACHE_HOME", Host("browser/cache")};
  test_support::ChildProcess browser(
      {"/usr/bin/node", PENDRELSYNC_PAGE_TEST, address, Host("screenshots"), "Quick", "Slow"},
      Host("browser.out"));
  EXPECT_EQ(browser.WaitForExit(90s), 0) << ReadText(Host("browser.out"));
  EXPECT_EQ(ReadText(Host("right/a.txt")), "alpha");
  const std::string copy = Host("slow-copy/big.bin");
  if (std::filesystem::exists(copy)) {
    EXPECT_EQ(ReadText(copy), big);
  }
  program.Signal(SIGTERM);
  EXPECT_EQ(program.WaitForExit(60s), kExitSuccess) << ReadText(Host("timer.out"));
  EXPECT_FALSE(std::filesystem::exists(addressFile));
}

}  // namespace
}  // namespace scheduler
