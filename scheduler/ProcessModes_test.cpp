// The start-up mode test: case-sensitive switches, the run prefixes and the first 255
// arguments only.
#include "scheduler/ProcessModes.h"

#include <gtest/gtest.h>

namespace scheduler {
namespace {

// Checks the flags that DecideProcessMode returns for hand-written command lines. The table covers
// single switches and the combinations in which one decides over another, such as "/P" over
// "/INSTALL"; the second test covers the limit on the number of arguments.
TEST(ProcessModes, TheModeFollowsTheCaseSensitiveSwitches) {
  struct Case {
    std::vector<WideString> arguments;
    WideString alwaysShow;
    bool timer, show, install, uninstall;
  } const cases[] = {
      {{}, u"", false, false, false, false},
      {{u"/TIMERASAPP"}, u"", true, false, false, false},
      {{u"/STARTUP", u"/SHOW"}, u"", true, true, false, false},
      {{u"/P"}, u"0", true, true, false, false},
      {{u"/RUNX=Docs"}, u"", true, false, false, false},
      {{u"/RUN=Docs"}, u"", true, false, false, false},
      {{u"/run=Docs"}, u"", false, false, false, false},  // lower case: the service
      {{u"/INSTALL", u"/P"}, u"", true, false, false, false},
      {{u"/INSTALL", u"/SHOW"}, u"1", false, false, true, false},
      {{u"/UNINSTALL"}, u"", false, false, false, true},
  };
  for (const auto& c : cases) {
    const auto mode = DecideProcessMode(c.arguments, c.alwaysShow);
    // Names the failing case by its first argument only, so cases that begin alike share a label.
    // Copying character by character is enough because the switches are plain ASCII.
    const auto label = c.arguments.empty()
                           ? std::string("none")
                           : std::string(c.arguments[0].begin(), c.arguments[0].end());
    EXPECT_EQ(mode.TimerMode, c.timer) << label;
    EXPECT_EQ(mode.ShowWindow, c.show) << label;
    EXPECT_EQ(mode.Install, c.install) << label;
    EXPECT_EQ(mode.Uninstall, c.uninstall) << label;
  }
}

TEST(ProcessModes, OnlyTheFirst255ArgumentsAreExamined) {
  std::vector<WideString> arguments(254, u"x");
  arguments.push_back(u"/TIMERASAPP");
  EXPECT_TRUE(DecideProcessMode(arguments, u"").TimerMode);
  // Moves the switch from place 255, the last one examined, to place 256, where it no longer
  // counts.
  arguments.insert(arguments.begin(), u"y");
  EXPECT_FALSE(DecideProcessMode(arguments, u"").TimerMode);
}

}  // namespace
}  // namespace scheduler
