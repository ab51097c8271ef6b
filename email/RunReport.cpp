// Building the run report: head, overview, details of the parts not yet reported, tail.
#include "email/RunReport.h"

#include <algorithm>

#include "engine/SyncProfileRun.h"
#include "platform/win/DateTime.h"
#include "platform/win/Text.h"

namespace email {
namespace {

namespace pw = platform::win;

// Times after this day number are real dates (a start time of 0 means none).
constexpr TDateTime kRealDate = 30000;
// Applies to the error list and the message list separately, so one part can show up to 200 such
// lines; paths, actions and filtered names are not cut.
constexpr std::size_t kMostListedItems = 100;
// Width to which Overview() pads its labels on the left: "Attempt 2" has 9 characters and so gets
// 26 blanks in front.
constexpr std::size_t kAttemptColumn = 35;
// Compared with a part's whole result text; SyncEmail.cpp holds the same text for the same test,
// so the two must change together.
constexpr const char* kNothingToBeDone = "Nothing to be done";

// The pieces that differ between the two formats. In plain text all but the separator are empty,
// so the same concatenations serve both. LayoutFor() fills the fields by position: keep the order.
struct TLayout {
  std::string separator, rowStart, rowEnd, cell, rightAligned, anchorEnd;
};

TLayout LayoutFor(bool html) {
  if (html) return {"<hr>", "<tr><td>", "</td></tr>", "</td><td>", "<p align=\"right\">", "</a>"};
  return {std::string(78, '-') + "\r\n", "", "", "", "", ""};
}

std::string Utf8(const WideString& text) {
  return pw::WideToUtf8(text);
}

std::string TimeText(TDateTime time) {
  return Utf8(pw::DateTimeToStr(time));
}

std::string Dashes(std::size_t count) {
  return std::string(count, '-');
}

// Separates "Attempt" from "PART" in labels: part 2 with attempt number 2 is an attempt, while
// part 2 with attempt number 1 and no reset is a further part of the same run.
bool IsRetryAttempt(const engine::tProfileRunInfo& part) {
  return part.AttemptNumber > 1 || part.WasResetForRetry;
}

// Builds one report and is then used up. It holds references to the part, the summary and the
// context, so these must outlive it.
class TReportBuilder {
 public:
  TReportBuilder(const engine::tProfileRunInfo& current, const engine::tProfileSummaryInfo& summary,
                 const engine::tSyncProfileRun* run, const TReportContext& context)
      : current_(current),
        summary_(summary),
        run_(run),
        context_(context),
        layout_(LayoutFor(context.Html)) {}

  // The order counts: Important is set first because later steps only raise it, the subject must
  // exist before Overview() and Details() append to it, and Finish() converts the lines once all
  // are there.
  TRunReport Build() {
    report_.Important = ReportImportantAtStart(summary_, context_.NoLongerScheduled);
    report_.Subject = SubjectLine();
    Head();
    Overview();
    // Parts that an earlier report covered are left out here, but Overview() still lists them.
    for (std::size_t i = 0; i < summary_.Parts.size(); ++i)
      if (!summary_.Parts[i]->MailHandled) Details(i);
    Tail();
    Finish();
    return std::move(report_);
  }

 private:
  // A text from the run, as the body holds it.
  std::string Text(const std::string& utf8) const {
    // Only texts from outside pass through here. Markup built in this class goes straight to
    // Line(), as escaping would make it visible text.
    return context_.Html ? HtmlEscape(utf8) : utf8;
  }
  std::string Text(const WideString& text) const { return Text(Utf8(text)); }
  void Line(std::string line) { report_.Lines.push_back(std::move(line)); }
  bool MultiPart() const { return summary_.Parts.size() > 1; }
  // The part's index counts from 0, so the third part of report 7 is "7_2". The underscore keeps
  // report 1, part 12 apart from report 11, part 2.
  std::string ReportTag(std::size_t part) const {
    return std::to_string(context_.ReportNumber) + "_" + std::to_string(part);
  }

  std::string SubjectLine() const {
    std::string subject = Utf8(summary_.ProfileName + u": " + current_.PartResultText);
    // The subject becomes one mail header, which a line break would end. Breaks are removed, not
    // replaced: "a\r\nb" gives "ab". The subject is not HTML, so it isn't escaped either.
    subject.erase(std::remove_if(subject.begin(), subject.end(),
                                 [](char c) { return c == '\r' || c == '\n'; }),
                  subject.end());
    return subject;
  }

  void Head() {
    if (context_.Html && context_.Queued) {
      // An odd number of reports already waiting gives the coloured font, so neighbours in a
      // digest differ.
      Line(context_.QueuedBefore % 2 == 1 ? "<font color=\"#800000\" face=\"Courier New,Courier\">"
                                          : "<font face=\"Courier New,Courier\">");
    }
    if (context_.Html && !context_.Queued) {
      // These five lines are the ones Finish() skips in the conversion; adding or removing one
      // means changing the 5 there.
      for (const char* line : {"<html>", "<head>",
                               "<meta http-equiv=\"Content-Type\" content=\"text/html; "
                               "charset=utf-8\">",
                               "</head>", "<body><font face=\"Courier New,Courier\">"})
        Line(line);
    }
    if (!context_.Queued) {
      Line(Text(context_.ProductTitle + " Report") + "\r\n");
      if (!context_.Branding.empty()) Line(Text(context_.Branding) + "\r\n");
    }
    Line("Profile   : " + Text(summary_.ProfileName));
    if (summary_.RunStartTime > kRealDate) Line("Start time: " + TimeText(summary_.RunStartTime));
    // A part end that is unset or not after the run's start is replaced by the context's time.
    const TDateTime end =
        current_.PartEnd > summary_.RunStartTime ? current_.PartEnd : context_.Now;
    Line("Completed : " + TimeText(end));
    if (context_.NoLongerScheduled) {
      Line("");
      Line("WARNING: This profile is no longer scheduled!");
      Line("         This can have several causes. Please check the");
      Line("         scheduling settings for this profile.");
      Line("");
    }
  }

  // Opens a link to the anchor that DetailHeading() sets for the same index; the caller closes it
  // with anchorEnd. Both are empty in plain text.
  std::string LinkStart(std::size_t part) const {
    return context_.Html ? "<a href=\"#de" + ReportTag(part) + "\">" : "";
  }

  void Overview() {
    if (!MultiPart()) return;
    Line("");
    if (context_.Html) {
      Line(layout_.separator + "<a name=\"ov" + std::to_string(context_.ReportNumber) +
           "\">Overview</a>:");
      // ConvertBodyLinesToHtml() recognizes the table by exactly this text, and its end by
      // "</table>"; a changed attribute here would put "<BR>" into the rows.
      Line("<table border=\"0\">");
    } else {
      Line(layout_.separator + "Overview:");
    }
    bool attempts = false;
    bool parts = false;
    for (std::size_t i = 0; i < summary_.Parts.size(); ++i) {
      const engine::tProfileRunInfo& part = *summary_.Parts[i];
      const std::string result = layout_.cell + Text(part.PartResultText) + layout_.rowEnd;
      if (part.PartNumber == 1 && !IsRetryAttempt(part)) {
        Line(layout_.rowStart + LinkStart(i) + "Run Number " + std::to_string(part.AttemptNumber) +
             " at " + TimeText(part.PartStart) + layout_.anchorEnd + ": " + result);
        continue;
      }
      const bool attempt = IsRetryAttempt(part);
      (attempt ? attempts : parts) = true;
      std::string label = (attempt ? "Attempt " : "PART ") + std::to_string(part.PartNumber);
      // The size is compared before subtracting because the unsigned difference would wrap for a
      // label longer than the column; such a label gets no padding.
      label.insert(0, kAttemptColumn > label.size() ? kAttemptColumn - label.size() : 0, ' ');
      Line(layout_.rowStart + layout_.rightAligned + LinkStart(i) + label + layout_.anchorEnd +
           ": " + result);
    }
    if (context_.Html) Line("</table>");
    Line(layout_.separator);
    // Counts all parts, also those reported before. A single retry is enough for "Attempts", even
    // beside ordinary parts; "Runs" remains when each part has number 1 and none is a retry.
    report_.Subject += " (" + std::to_string(summary_.Parts.size()) + " " +
                       (attempts ? "Attempts"
                        : parts  ? "Parts"
                                 : "Runs") +
                       ")";
  }

  void DetailHeading(std::size_t i, const engine::tProfileRunInfo& part) {
    std::string heading = part.PartNumber == 1 && !IsRetryAttempt(part)
                              ? "Run Number " + std::to_string(part.AttemptNumber)
                          : IsRetryAttempt(part) ? "Attempt " + std::to_string(part.PartNumber)
                                                 : "PART " + std::to_string(part.PartNumber);
    Line("");
    if (context_.Html) {
      // Link target and way back in one: the id is what LinkStart() points to, the href leads to
      // the overview's name.
      heading = "<a id=\"de" + ReportTag(i) + "\" href=\"#ov" +
                std::to_string(context_.ReportNumber) + "\">" + heading + layout_.anchorEnd;
    }
    Line(heading);
    if (part.PartNumber == 1) {
      if (part.PartStart > kRealDate) Line("Start time: " + TimeText(part.PartStart));
      if (part.PartEnd > part.PartStart) Line("Completed : " + TimeText(part.PartEnd));
    }
  }

  void ListLines(const engine::TWideList* list) {
    if (!list) return;
    for (std::size_t i = 0; i < list->size() && i < kMostListedItems; ++i) Line(Text((*list)[i]));
  }

  void Details(std::size_t i) {
    const engine::tProfileRunInfo& part = *summary_.Parts[i];
    // Compared by address, so the caller must pass the very object that the summary holds; an
    // equal copy would not count as the current part.
    const bool isCurrent = &part == &current_;
    if (MultiPart()) DetailHeading(i, part);
    // Only the last part can still be waiting for a retry. Overview() has run by now, so the text
    // follows the count: "(2 Attempts) - is being run again".
    if (i + 1 == summary_.Parts.size() && part.WasRetryWait)
      report_.Subject += " - is being run again";
    Line("");
    Line("Short Results: " + Text(part.PartResultText));
    if (!part.ErrorDetail.empty()) Line(Text(part.ErrorDetail));
    if (part.ZipCopyFailedFlag) {
      Line("Not all files could be copied to the media.");
      Line("");
      // This comes after the choice between digest and sending at once, which is why QueueReport()
      // looks at Important again.
      report_.Important = true;
    }
    if (part.InaccessiblePaths && !part.InaccessiblePaths->empty()) {
      Line("Access to these paths was not possible:");
      for (const WideString& path : *part.InaccessiblePaths) Line(Text(path));
      Line("");
    }
    if (part.PartDeletionsDisabled) {
      Line("");
      Line("WARNING: the profile was run with deletions disabled due to Special Safety settings.");
    }
    Line("");
    Line("Detailed Results");
    Line(Dashes(23));
    Line(Text(part.GetResultText(isCurrent ? run_ : nullptr)));
    if (isCurrent && run_ && !run_->ExceptionReport.empty())
      Line(Text(pw::WideToUtf8(pw::AnsiToWide(run_->ExceptionReport))));
    if (!context_.LastError.empty()) {
      Line(Text(context_.LastError));
      Line("");
    }
    // A missing list counts as 0; one heading serves both lists and is left out when both are
    // empty.
    const std::size_t failed = (part.PartErrorList ? part.PartErrorList->size() : 0) +
                               (part.PartMessageList ? part.PartMessageList->size() : 0);
    if (failed > 0) {
      Line("Errors / Access problems with :");
      ListLines(part.PartErrorList.get());
      ListLines(part.PartMessageList.get());
    }
    if (summary_.HasChangeListing && part.PartChangeList && !part.PartChangeList->empty()) {
      Line("");
      Line("Actions Performed");
      Line(Dashes(23));
      for (const WideString& action : *part.PartChangeList) Line(Text(action));
    }
    if (LogAttached(part)) Line("Log File Attached.");
    if (MultiPart()) {
      Line("");
      Line(layout_.separator);
    }
  }

  // LogAttachments() in SyncEmail.cpp picks the files by the same flag, result text and log name,
  // so a change to these tests belongs in both places. Queued reports carry no attachment.
  bool LogAttached(const engine::tProfileRunInfo& part) const {
    return context_.AttachLog && !context_.Queued && !summary_.NoLogAttachment &&
           part.PartResultText != pw::Utf8ToWide(kNothingToBeDone) && !part.PartLogFile.empty();
  }

  // The first case that fits wins. The scheduler is asked for its status only for a scheduled run
  // that none of the earlier cases covers.
  void HowItRan() {
    Line("");
    if (summary_.WasLogOnJob) return Line("The profile is running as a log-on job.");
    if (summary_.WasLogOffJob) return Line("The profile is running as a log-off job.");
    if (context_.SchedulerRunner)
      return Line("The profile is executed by the scheduler in a separate process.");
    if (!context_.ScheduledRun) return Line("Profile was started manually.");
    Line("Scheduler Status");
    Line(Dashes(23));
    // A separate flag, so that the status can raise the report's importance but never take it
    // back.
    bool important = false;
    if (context_.SchedulerStatus) Line(Text(context_.SchedulerStatus(important)));
    if (important) report_.Important = true;
    Line("");
  }

  void Tail() {
    Line("");
    Line("Profile Description");
    Line(Dashes(23));
    Line(Text(summary_.ProfileSummary));
    Line("");
    for (const WideString& line : summary_.VerificationLines) Line(Text(line));
    HowItRan();
    if (context_.ListFilteredItems && current_.PartSkippedNames &&
        !current_.PartSkippedNames->empty()) {
      Line("");
      Line("Filtered Items (skipped by a filter, not by a mask)");
      Line(Dashes(51));
      for (const WideString& name : *current_.PartSkippedNames) Line(Text(name));
    }
  }

  void Finish() {
    if (!context_.Html) return;
    // The closing tags must be the last line, since the conversion leaves that one as it is. It
    // starts after the font line of a queued report or after the five head lines of a complete
    // page.
    Line(context_.Queued ? "</font>" : "</font></body></html>");
    ConvertBodyLinesToHtml(report_.Lines, context_.Queued ? 1 : 5);
  }

  const engine::tProfileRunInfo& current_;
  const engine::tProfileSummaryInfo& summary_;
  const engine::tSyncProfileRun* run_;
  const TReportContext& context_;
  TLayout layout_;
  TRunReport report_;
};

// Goes on behind each replacement, so inserted text is not searched again. `from` must not be
// empty, or the loop would never end.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

bool ReportImportantAtStart(const engine::tProfileSummaryInfo& summary, bool noLongerScheduled) {
  return summary.AnyErrors || summary.AnyDeletionsDisabled || summary.AnyInaccessiblePaths ||
         noLongerScheduled;
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      // Bytes of multi-byte UTF-8 characters are all above the ASCII range and pass unchanged.
      // Each input character is looked at once, so the "&" of an entity added here isn't escaped
      // again.
      default:
        out += c;
    }
  }
  return out;
}

void ConvertBodyLinesToHtml(std::vector<std::string>& lines, std::size_t first) {
  bool inTable = false;
  // Written as i + 1 < size so that an empty vector gives no pass; size - 1 would wrap.
  for (std::size_t i = first; i + 1 < lines.size(); ++i) {
    std::string& line = lines[i];
    if (line == "<table border=\"0\">") {
      inTable = true;
    } else if (line == "</table>") {
      inTable = false;
    } else if (!inTable) {
      // The pair goes first; replacing "\n" first would leave a stray "\r" before each "<BR>".
      ReplaceAll(line, "\r\n", "<BR>");
      ReplaceAll(line, "\n", "<BR>");
      // An odd blank stays a plain one: three blanks become "&nbsp;&nbsp; ".
      ReplaceAll(line, "  ", "&nbsp;&nbsp;");
      line += "<BR>";
    }
  }
}

TRunReport BuildRunReport(const engine::tProfileRunInfo& current,
                          const engine::tProfileSummaryInfo& summary,
                          const engine::tSyncProfileRun* run, const TReportContext& context) {
  return TReportBuilder(current, summary, run, context).Build();
}

}  // namespace email
