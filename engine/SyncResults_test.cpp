/*
 * Checks the result counters through their public methods and fields: the summary text, merging,
 * the statistics report, access through a profile and byte progress added by several threads. Most
 * tests set counters directly and compare the complete text, so a changed word, separator or line
 * order fails them. The tests run on a thread whose FTP retry count is shared by all result
 * objects, so a test that raises it has to clear it again.
 */
#include "engine/SyncResults.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "testing/SyncProfilePrepTesting.h"

namespace engine {
namespace {

TEST(SyncResultsTest, TheSummaryTellsWhatWasDoneAndWhatIsMissing) {
  struct Case {
    const char* what;
    // Lambdas without captures convert to plain function pointers, which keeps the table simple.
    void (*set)(tSyncResults&);
    std::u16string expected;
  };
  const Case cases[] = {
      {"fresh", [](tSyncResults&) {}, u"Nothing to be done"},
      {"incomplete", [](tSyncResults& r) { r.Reset(15, 5, 0), r.CopiedToRight = 12; },
       u"INCOMPLETE: 12 copied of 20"},
      {"limit", [](tSyncResults& r) { r.Reset(20, 0, 12), r.CopiedToRight = 12; },
       u"Only 12 copied of 20"},
      {"window",
       [](tSyncResults& r) { r.Reset(20, 0, 12), r.CopiedToLeft = 12, r.TimeWindowEnded = true; },
       u"Time Window Ended: 12 copied of 20"},
      {"paths",
       [](tSyncResults& r) { r.Reset(3, 0, 0), r.CopiedToRight = 3, r.PathsFailed = true; },
       u"FAILED PATHS, 3 copied"},
      {"one conflict", [](tSyncResults& r) { r.CopiedToRight = 1, r.Conflicts = 1; },
       u"1 copied, 1 conflict"},
      {"conflicts and more",
       [](tSyncResults& r) {
         // Sets one or both sides of several pairs, to show that sides are summed and that the
         // parts keep their fixed order.
         r.Conflicts = 2, r.MovedOnLeft = 1, r.MovedOnRight = 1, r.RenamedOnLeft = 3;
         r.FoldersMovedRight = 1, r.DeletedOnRight = 4, r.SecurityCopied = 5;
       },
       u"0 copied, 2 conflicts, 2 moved, 3 renamed, 1 folders moved, 4 deleted, 5 security "
       u"copied"},
      {"failed deletions only", [](tSyncResults& r) { r.FailedActions = 2; },
       u"0 copied, 2 failed"},
      {"failed beside copies", [](tSyncResults& r) { r.CopiedToRight = 3, r.FailedActions = 1; },
       u"3 copied, 1 failed"},
      {"folders", [](tSyncResults& r) { r.FoldersCreatedLeft = 1, r.FoldersCreatedRight = 1; },
       u"2 folders created"},
      {"folders and versions",
       [](tSyncResults& r) { r.FoldersRemovedRight = 1, r.OldVersionsRemoved = 3; },
       u"1 folders deleted, 3 older versions removed"},
      {"confirmations", [](tSyncResults& r) { r.ConfirmationsMissing = 1; },
       u"0 copied, confirmations missing"},
      {"zip",
       [](tSyncResults& r) { r.CopiedToRight = 2, r.ZipCreateFailed = true, r.Conflicts = 1; },
       u"Error creating ZIP package(s). Operation may be incomplete!, 1 conflict"},
      {"zip both", [](tSyncResults& r) { r.ZipCreateFailed = r.ZipCopyFailed = true; },
       u"Error creating ZIP package(s) and copying to destination. Operation may be incomplete!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new object for each case keeps counters of one row out of the next.
    tSyncResults results;
    c.set(results);
    EXPECT_EQ(results.SummaryText(), c.expected);
  }
}

TEST(SyncResultsTest, MergingARetryKeepsTheLargerPlanAndAddsTheRest) {
  tSyncResults total, first, retry;
  first.Reset(20, 4, 0);
  first.CopiedToRight = 5;
  first.FoldersRemovedLeft = 2;
  first.FastestCopyTime = 0.5;
  retry.Reset(15, 6, 0);
  retry.CopiedToRight = 15;
  retry.FoldersRemovedLeft = 1;
  retry.ZipCopyFailed = true;
  // The first part goes into an empty total by plain addition, which gives a plan of 20 and 4.
  total.Merge(first, false);
  // To the right this gives max(20, 15, 5 + 15) = 20, to the left max(4, 6, 0) = 6.
  total.Merge(retry, true);
  EXPECT_EQ(total.ExpectedToRight, 20);
  EXPECT_EQ(total.ExpectedToLeft, 6);
  EXPECT_EQ(total.CopiedToRight, 20);
  EXPECT_EQ(total.FoldersRemovedLeft, 3);
  EXPECT_TRUE(total.ZipCopyFailed);
  EXPECT_EQ(total.FastestCopyTime, kNoTimingYet);  // times are not merged

  tSyncResults added;
  added.Merge(first, false);
  added.Merge(retry, false);
  // Without keepMaximum the plans add up: 20 + 15 = 35.
  EXPECT_EQ(added.ExpectedToRight, 35);
}

TEST(SyncResultsTest, TheReportListsCountsAmountsTimesAndRates) {
  EXPECT_EQ(tSyncResults::ReportText(nullptr), u"");
  tSyncResults results;
  // With no statistics line to show, the report falls back to the summary.
  EXPECT_EQ(tSyncResults::ReportText(&results), u"Nothing to be done");

  results.CopiedToRight = 2;
  results.BytesCopiedToRight = 3072;
  results.PackageBytesToRight = 1536;
  results.DeletedOnLeft = 1;
  results.BytesDeletedLeft = 2048;
  results.FilesWithErrors = 1;
  results.Conflicts = 2;
  // Three seconds over two copies average 1.5 s, and the 3072 bytes timed below give 1024 bytes
  // per second, shown as 1.0 kB/sec.
  results.TotalCopyTime = 3;
  results.TimedCopies = 2;
  results.FastestCopyTime = 1;
  results.SlowestCopyTime = 2;
  results.TimedBytes = 3072;
  // SlowestRate keeps its initial value, so its line is missing from the expected text, yet the
  // note on the 1 kilobyte minimum still appears.
  results.FastestRate = 2048;
  // Must be set after the object is constructed, because the constructor zeroes the count.
  FtpRetryCount = 4;
  EXPECT_EQ(tSyncResults::ReportText(&results),
            u"Copied To Right Side: 2 (3.0 kB / 1.5 kB)\r\n"
            u"Deleted On Left Side: 1 (2.0 kB)\r\n"
            u"Errors with 1 File(s).\r\n"
            u"Conflicting files           : 2\r\n"
            u"\r\n"
            u"Average copying time per file  : 1.5 s\r\n"
            u"Copying time for fastest file  : 1.0 s\r\n"
            u"Copying time for slowest file  : 2.0 s\r\n"
            u"\r\n"
            u"Average transfer rate          : 1.0 kB/sec\r\n"
            u"Transfer rate for fastest file : 2.0 kB/sec\r\n"
            u"For the fastest/slowest rates, only files at least 1 kilobyte in size were "
            u"counted.\r\n"
            u"\r\nFTP retries                    : 4");
  // Also returns the thread's retry count to 0, so later reports on this thread do not show it.
  results.Reset(0, 0, 0);
  EXPECT_EQ(FtpRetryCount, 0);
}

TEST(SyncResultsTest, EveryProfileOwnsItsCounters) {
  scan::testing::RecordingHost host;
  scan::testing::TestProfile profile(host);
  // A non-null result shows that the factory was registered before main. ASSERT stops the test
  // here, as the lines below dereference the pointer.
  ASSERT_NE(ResultsOf(profile), nullptr);
  tSyncResults::EnterChanging(ResultsOf(profile));
  ResultsOf(profile)->CopiedToLeft = 1;
  tSyncResults::LeaveChanging(ResultsOf(profile));
  // A missing object must be accepted by both calls without touching a lock.
  tSyncResults::EnterChanging(nullptr);
  tSyncResults::LeaveChanging(nullptr);
}

// Four threads add 3 bytes 10000 times each, so the total must be 120000. Without the lock in
// AddBytesDone, simultaneous additions could overwrite each other.
TEST(SyncResultsTest, ByteProgressFromSeveralCopiersLosesNothing) {
  tSyncResults results;
  std::vector<std::thread> copiers;
  for (int i = 0; i < 4; ++i) {
    copiers.emplace_back([&results] {
      for (int block = 0; block < 10000; ++block) results.AddBytesDone(3);
    });
  }
  // Joining makes the unlocked read below valid, and destroying a thread that is still joinable
  // would end the program.
  for (auto& copier : copiers) copier.join();
  EXPECT_EQ(results.BytesDone, 4 * 10000 * 3);
}

}  // namespace
}  // namespace engine
