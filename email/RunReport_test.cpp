// The run report's subject and body: head lines, overview of parts and attempts, details
// of the parts not yet reported, texts from the run escaped in HTML.
#include "email/RunReport.h"

#include <gtest/gtest.h>

#include "platform/win/Text.h"

namespace email {
namespace {

namespace pw = platform::win;

// Adds a part as a finished run leaves it, not yet reported. Tests change further fields through
// the returned reference, which is also what they pass as the current part.
engine::tProfileRunInfo& AddPart(engine::tProfileSummaryInfo& summary, int partNumber, int attempt,
                                 const std::u16string& result) {
  engine::tProfileRunInfo& part = summary.AddPart();
  part.PartNumber = partNumber;
  part.AttemptNumber = attempt;
  part.PartResultText = result;
  part.PartResults = std::make_unique<engine::tSyncResults>();
  return part;
}

// HTML and not queued, by the defaults. Report number 7 shows up in the anchors as "ov7" and
// "de7_2", and the fixed time keeps the clock out of the tests.
TReportContext Context() {
  TReportContext context;
  context.ProductTitle = "Vorelda v4.0.0";
  context.ReportNumber = 7;
  context.Now = 46373.5;
  return context;
}

// Ends each line with a bare "\n", so a search text that ends in "\n" also checks that nothing
// follows on that line.
std::string Body(const TRunReport& report) {
  std::string text;
  for (const std::string& line : report.Lines) text += line + "\n";
  return text;
}

TEST(RunReportTest, OnePartSentAtOnceInHtml) {
  engine::tProfileSummaryInfo summary;
  summary.ProfileName = u"Docs";
  AddPart(summary, 1, 1, u"1 copied");
  const TRunReport report = BuildRunReport(*summary.Parts[0], summary, nullptr, Context());
  EXPECT_EQ(report.Subject, "Docs: 1 copied");
  ASSERT_GT(report.Lines.size(), 7u);
  const std::vector<std::string> head(report.Lines.begin(), report.Lines.begin() + 7);
  // The first five lines are outside the conversion and stay as written. The title has its own
  // line break and gets one more at the line's end, hence two "<BR>"; of the three blanks after
  // "Profile" one stays plain.
  EXPECT_EQ(head, (std::vector<std::string>{
                      "<html>", "<head>",
                      "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">",
                      "</head>", "<body><font face=\"Courier New,Courier\">",
                      "Vorelda v4.0.0 Report<BR><BR>", "Profile&nbsp;&nbsp; : Docs<BR>"}));
  EXPECT_EQ(report.Lines.back(), "</font></body></html>");
  // A single part needs no overview, and the subject above has no count for the same reason.
  EXPECT_EQ(Body(report).find("Overview"), std::string::npos);
  EXPECT_FALSE(report.Important);
}

TEST(RunReportTest, TextsFromTheRunCannotBecomeMarkupOrHeaders) {
  engine::tProfileSummaryInfo summary;
  summary.ProfileName = u"<b>Docs</b>";
  // The result text carries both kinds of trouble: markup for the body, and line breaks that would
  // start a new header in the subject.
  engine::tProfileRunInfo& part = AddPart(summary, 1, 1, u"failed: <a href=\"x\">\r\nBcc: x@y\nz");
  part.InaccessiblePaths =
      std::make_unique<engine::TWideList>(engine::TWideList{u"/srv/<img src=x onerror=alert(1)>"});
  for (const bool html : {true, false}) {
    TReportContext context = Context();
    context.Html = html;
    const TRunReport report = BuildRunReport(part, summary, nullptr, context);
    // The same in both formats: line breaks are gone, so "x@y\nz" ends as "x@yz", but the markup
    // stays because a subject isn't HTML.
    EXPECT_EQ(report.Subject, "<b>Docs</b>: failed: <a href=\"x\">Bcc: x@yz");
    const std::string body = Body(report);
    if (html) {
      // Searches the whole body, so it covers the profile name in the head as well as the result
      // text.
      EXPECT_EQ(body.find("<b>"), std::string::npos) << body;
      EXPECT_EQ(body.find("<img"), std::string::npos) << body;
      EXPECT_NE(body.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos) << body;
    } else {
      // Plain text shows the path exactly as the run gave it.
      EXPECT_NE(body.find("/srv/<img src=x onerror=alert(1)>"), std::string::npos) << body;
    }
  }
}

TEST(RunReportTest, AttemptsHaveAnOverviewAndOnlyNewPartsHaveDetails) {
  engine::tProfileSummaryInfo summary;
  summary.ProfileName = u"Docs";
  AddPart(summary, 1, 1, u"ERROR first");
  AddPart(summary, 2, 2, u"ERROR second");
  engine::tProfileRunInfo& last = AddPart(summary, 3, 3, u"2 copied");
  // Stands for an earlier mail that covered the first attempt: it must stay in the overview and in
  // the count of 3, but lose its details.
  summary.Parts[0]->MailHandled = true;
  TReportContext context = Context();
  context.Html = false;
  TRunReport report = BuildRunReport(last, summary, nullptr, context);
  EXPECT_EQ(report.Subject, "Docs: 2 copied (3 Attempts)");
  const std::string plain = Body(report);
  EXPECT_NE(plain.find("Run Number 1 at "), std::string::npos) << plain;
  // 26 blanks and the 9 characters of "Attempt 2" fill the column of 35.
  EXPECT_NE(plain.find(std::string(26, ' ') + "Attempt 2: ERROR second\n"), std::string::npos)
      << plain;
  EXPECT_NE(plain.find(std::string(26, ' ') + "Attempt 3: 2 copied\n"), std::string::npos) << plain;
  // Details of the parts not yet reported only.
  EXPECT_EQ(plain.find("Short Results: ERROR first"), std::string::npos) << plain;
  EXPECT_NE(plain.find("Short Results: ERROR second"), std::string::npos) << plain;

  context.Html = true;
  report = BuildRunReport(last, summary, nullptr, context);
  const std::string html = Body(report);
  EXPECT_NE(html.find("<a name=\"ov7\">Overview</a>:"), std::string::npos) << html;
  // The third part has index 2. The link in the overview and the id in the next check must agree,
  // or the jump leads nowhere.
  EXPECT_NE(html.find("<a href=\"#de7_2\">"), std::string::npos) << html;
  EXPECT_NE(html.find("<a id=\"de7_2\" href=\"#ov7\">Attempt 3</a>"), std::string::npos) << html;
}

TEST(RunReportTest, ALastPartThatWillBeRetriedSaysSoInTheSubject) {
  // Covers a single part, which gets no count, and two parts with the retry flag on the last or
  // only on the earlier one. The count comes before the retry text.
  const struct {
    int parts;
    bool lastRetried;
    bool earlierRetried;
    const char* subject;
  } cases[] = {
      {1, true, false, "Docs: ERROR now - is being run again"},
      {2, true, true, "Docs: ERROR now (2 Attempts) - is being run again"},
      // A part retried earlier is not the last one: the run is not waiting any more.
      {2, false, true, "Docs: ERROR now (2 Attempts)"},
  };
  for (const auto& c : cases) {
    engine::tProfileSummaryInfo summary;
    summary.ProfileName = u"Docs";
    // Part and attempt number rise together, so the second part counts as a retry and the subject
    // says "Attempts".
    for (int number = 1; number <= c.parts; ++number) {
      engine::tProfileRunInfo& part = AddPart(summary, number, number, u"ERROR now");
      part.WasRetryWait = number == c.parts ? c.lastRetried : c.earlierRetried;
    }
    const TRunReport report = BuildRunReport(*summary.Parts.back(), summary, nullptr, Context());
    EXPECT_EQ(report.Subject, c.subject);
  }
}

TEST(RunReportTest, QueuedReportsAlternateTheirColourAndAttachNothing) {
  engine::tProfileSummaryInfo summary;
  summary.ProfileName = u"Docs";
  engine::tProfileRunInfo& part = AddPart(summary, 1, 1, u"1 copied");
  // Only the name matters here; building the report doesn't look for the file.
  part.PartLogFile = u"C:\\logs\\Docs.log";
  TReportContext context = Context();
  context.Queued = true;
  context.AttachLog = true;
  // One report already waiting is an odd number, which selects the coloured font line.
  context.QueuedBefore = 1;
  TRunReport report = BuildRunReport(part, summary, nullptr, context);
  EXPECT_EQ(report.Lines.front(), "<font color=\"#800000\" face=\"Courier New,Courier\">");
  EXPECT_EQ(report.Lines.back(), "</font>");
  EXPECT_EQ(Body(report).find("Log File Attached."), std::string::npos);
  // Nothing else changes between the two reports, so the line that now appears shows that queueing
  // alone held it back.
  context.Queued = false;
  report = BuildRunReport(part, summary, nullptr, context);
  EXPECT_NE(Body(report).find("Log File Attached."), std::string::npos);
}

}  // namespace
}  // namespace email
