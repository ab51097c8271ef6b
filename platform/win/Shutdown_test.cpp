/*
 * Checks which request each flag of ExitWindowsEx leads to, with a recording control installed for
 * the test so that no real session or machine is ended.
 */
#include "platform/win/Shutdown.h"

#include <gtest/gtest.h>

#include <vector>
#include "testing/SessionControl.h"

namespace platform::win {
namespace {

using test_support::RecordingSessionControl;

TEST(ExitWindowsEx, MapsEachRequestToTheSessionControl) {
  RecordingSessionControl control;
  SessionControlScope scope(control);
  EXPECT_TRUE(ExitWindowsEx(EWX_LOGOFF, SHTDN_REASON_MAJOR_APPLICATION));
  EXPECT_TRUE(ExitWindowsEx(EWX_SHUTDOWN, SHTDN_REASON_MAJOR_APPLICATION));
  EXPECT_TRUE(ExitWindowsEx(EWX_POWEROFF, SHTDN_REASON_MAJOR_APPLICATION));
  EXPECT_FALSE(ExitWindowsEx(4, SHTDN_REASON_MAJOR_APPLICATION));
  control.answer = false;
  EXPECT_FALSE(ExitWindowsEx(EWX_POWEROFF, SHTDN_REASON_MAJOR_APPLICATION));
  // Four entries for five calls: flag 4 never reaches the control, while the refused power off is
  // recorded all the same.
  EXPECT_EQ(control.requests,
            (std::vector<std::string>{"log off", "power off", "power off", "power off"}));
}

}  // namespace
}  // namespace platform::win
