/*
 * Checks the texts built around the product name and the calls that reach the system: documents
 * folder, drive type and session end. A recording control stands in for the session, so no test
 * really logs off.
 */
#include "base/ShellServices.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/ProductTexts.h"
#include "testing/SessionControl.h"

namespace base {
namespace {

TEST(ProductTexts, QuestionsNameTheProduct) {
  EXPECT_EQ(ProductName(), "Vorelda");
  EXPECT_EQ(ShutdownProfilesQuestion(),
            "Vorelda would like to run some profiles\r\nwhich are configured to run upon "
            "shutdown.\r\n\r\nStart these now?");
  SetProductName("Acme Sync");
  EXPECT_EQ(LogOffProfilesQuestion(),
            "Acme Sync would like to run some profiles\r\nwhich are configured to run upon log "
            "off.\r\n\r\nStart these now?");
  // The name is process-wide, so it is put back for the checks below and for later tests.
  SetProductName("Vorelda");
  EXPECT_EQ(SchedulerProductName(), "Vorelda Background Scheduler");
  EXPECT_EQ(PreviewCaption(), "Synchronization Preview");
}

TEST(ShellServices, DocumentsFolderIsAWindowsPathWithoutFinalBackslash) {
  const WideString folder = GetMyDocumentsFolder();
  ASSERT_GT(folder.size(), 3u);
  EXPECT_EQ(folder.substr(0, 3), u"C:\\");
  EXPECT_NE(folder.back(), u'\\');
  EXPECT_EQ(GetMyDocumentsFolder(), folder);
}

TEST(ShellServices, DrivesWithoutALocalDiskAreUnknown) {
  // No drive Q: is expected in the drive table, which gives an empty host folder and so "Unknown".
  EXPECT_EQ(GetDriveInterfaceType("Q:"), "Unknown");
  EXPECT_FALSE(GetDriveInterfaceType("c:").empty());
}

TEST(ShellServices, SessionEndsGoToTheSessionControl) {
  test_support::RecordingSessionControl control;
  // A refusal must come back as false from each call. Shutting down is recorded as "power off"
  // too.
  control.answer = false;
  platform::win::SessionControlScope scope(control);
  EXPECT_FALSE(LogOffWindows());
  EXPECT_FALSE(ShutDownWindows());
  EXPECT_FALSE(PowerOffWindows());
  EXPECT_EQ(control.requests, (std::vector<std::string>{"log off", "power off", "power off"}));
}

}  // namespace
}  // namespace base
