// The digest's slots, its importance, and the daily summary's sorting of jobs.
#include "email/Digest.h"

#include <gtest/gtest.h>

#include <cmath>

namespace email {
namespace {

// Checks the digest functions against fixed times, so no result depends on the clock. At builds a
// time on one chosen day, and Text joins returned lines so that a search can run across line
// borders. The slot test packs option words by hand, the digest test looks at both the lines and
// the queue that BuildDigest changes, and the summary test places each job by its age and report
// text.
constexpr TDateTime kDay = 46373;  // a Thursday
constexpr TDateTime kMinute = 1.0 / 1440;

std::string Text(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// A TDateTime counts days, so a minute is 1/1440 of one: At(6, 0) is kDay + 0.25.
TDateTime At(int hour, int minute) {
  return kDay + (hour * 60 + minute) * kMinute;
}

TEST(DigestTest, NextSlotCountsFromTheStartTime) {
  const struct {
    int interval;  // index
    int startMinute;
    TDateTime now;
    TDateTime due;
  } cases[] = {
      {8, 360, At(14, 24), At(15, 0)},        // hourly from 06:00
      {8, 360, At(15, 0), At(16, 0)},         // exactly on a slot: the next one
      {8, 360, At(5, 30), At(6, 0)},          // before the start: the start today
      {1, 0, At(10, 2), At(10, 5)},           // every 5 minutes
      {24, 1380, At(23, 30), At(23, 0) + 1},  // slots run past midnight
      {0, 360, At(14, 24), At(14, 24)},       // no digest: now
  };
  for (const auto& c : cases) {
    TEmailOptions options;
    // The interval index starts at bit 17 and the start minute at bit 23, where TEmailOptions
    // reads them. Index 8 stands for 60 minutes and index 24 for 1440.
    options.Word = (Int64(c.interval) << 17) | (Int64(c.startMinute) << 23);
    // Sums of day fractions are not exact in binary; 1e-9 of a day is below a tenth of a
    // millisecond.
    EXPECT_NEAR(NextDigestTime(options, c.now), c.due, 1e-9) << c.interval << " " << c.now;
  }
}

TEST(DigestTest, ImportanceFollowsTheLatestReportOfEachProfile) {
  const auto report = [](const char16_t* profile, bool important) {
    TQueuedReport r;
    r.ProfileName = profile;
    r.Important = important;
    return r;
  };
  EXPECT_FALSE(DigestImportant({report(u"A", true), report(u"A", false)}));
  EXPECT_TRUE(DigestImportant({report(u"A", false), report(u"A", true)}));
  EXPECT_TRUE(DigestImportant({report(u"A", true), report(u"B", false)}));
  EXPECT_FALSE(DigestImportant({}));
}

TEST(DigestTest, DigestListsEveryReportAndConvertsPlainOnesForHtml) {
  TDigestQueue queue;
  queue.Html = true;
  // One report is HTML already and the other plain, so a single queue takes both paths.
  queue.Reports = {{"<font>one</font>\r\n", "Docs: 1 copied", u"Docs", true, false, At(10, 0)},
                   {"two  words\r\n", "Mail: <x>", u"Mail", false, false, At(10, 1)}};
  const std::vector<std::string> lines = BuildDigest(queue, "Vorelda v4.0.0", "");
  const std::string body = Text(lines);
  EXPECT_NE(body.find("<hr><a name=\"ov\">DIGEST OVERVIEW:<br></a>\n<table border=\"0\">\n"
                      "<tr><td>1 &nbsp;</td><td>&nbsp; <a href=\"#de0\">"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("<font color=\"#800000\">2</font>"), std::string::npos) << body;
  EXPECT_NE(body.find("<font color=\"#800000\">Mail: &lt;x&gt;</font></td></tr>"),
            std::string::npos);
  EXPECT_NE(body.find("two&nbsp;&nbsp;words<BR><BR>"), std::string::npos) << body;
  EXPECT_TRUE(queue.Reports[1].Html);
  EXPECT_EQ(lines.back(), "</body></html>");
}

TEST(DigestTest, DailySummarySortsTheJobs) {
  const TDateTime now = At(8, 0);
  // Ages are in days: 0.1 is 2.4 hours, while 30 * 60 minutes is 30 hours, past the one day
  // allowed to a scheduled job.
  const std::vector<TSummaryJob> jobs = {
      {u"Fine", now - 0.1, true, u"1 copied"},
      {u"Broken", now - 0.1, true, u"ERROR copying"},
      {u"Stale", now - 30 * 60 * kMinute, true, u"1 copied"},
      {u"Manual", now - 5, false, u"1 copied"},
  };
  const std::vector<std::string> lines = BuildDailySummary(jobs, now, false, "Vorelda v4.0.0", "");
  const std::string body = Text(lines);
  EXPECT_NE(body.find("Jobs Run Fine: 1\nJobs Run With Errors: 1\nScheduled Jobs Not Run: 1\n"
                      "Unscheduled Jobs: 1\n"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find(" / Stale / "), std::string::npos);
  // Unscheduled jobs are counted, never listed.
  EXPECT_EQ(body.find(" / Manual / "), std::string::npos);
  EXPECT_EQ(lines.back(), "");
  EXPECT_EQ(lines[lines.size() - 2], "End of Summary");
}

}  // namespace
}  // namespace email
