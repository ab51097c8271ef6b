// The copying result collector: one per process, none for a thread runner, and what it
// keeps for the run report.
#include "windows/CopyingResult.h"

#include <gtest/gtest.h>

#include "base/ProgramSwitches.h"

namespace windows {
namespace {

TEST(CopyingResult, OneCollectorKeepsTheFailedFilesAndTheLastMessage) {
  TFCopyingResult* collector = FCopyingResult();
  ASSERT_NE(collector, nullptr);
  // A second call must return the same object, or results would be spread over several collectors.
  EXPECT_EQ(FCopyingResult(), collector);
  EXPECT_EQ(collector->Caption(), u"Copying Results");
  EXPECT_EQ(collector->LastErrorText(), u"");

  collector->AddFailedFile(u"C:\\data\\a.txt", u"Access is denied.");
  collector->AddFailedFile(u"C:\\data\\b.txt");
  collector->SetLastError(u"Access is denied.");
  EXPECT_EQ(collector->Memo.Lines,
            (std::vector<WideString>{u"C:\\data\\a.txt", u"  Last message: Access is denied.",
                                     u"C:\\data\\b.txt"}));
  EXPECT_EQ(collector->LastErrorText(), u"Last message: Access is denied.");
  // Puts the design-time caption back, which must read as no message.
  collector->lbLastError.SetCaption(u"last error msg");
  EXPECT_EQ(collector->LastErrorText(), u"");

  // The next call must make an empty collector. Addresses are not compared, since the new object
  // may get the old one's memory.
  FreeCopyingResult();
  TFCopyingResult* fresh = FCopyingResult();
  ASSERT_NE(fresh, nullptr);
  EXPECT_TRUE(fresh->Memo.Lines.empty());
  // Leaves no collector behind for later tests.
  FreeCopyingResult();
}

TEST(CopyingResult, AThreadRunnerHasNone) {
  base::ThreadRunnerMode = true;
  // EXPECT rather than ASSERT, so that the process-wide switch is reset below even when this check
  // fails.
  EXPECT_EQ(FCopyingResult(), nullptr);
  base::ThreadRunnerMode = false;
}

}  // namespace
}  // namespace windows
