// The digest's slots and the digest and daily summary bodies.
#include "email/Digest.h"

#include <cmath>

#include "base/LocalisableTexts.h"
#include "email/RunReport.h"
#include "platform/win/DateTime.h"
#include "platform/win/Text.h"

namespace email {
namespace {

namespace pw = platform::win;

// Works out when the next digest is due and turns queued reports, or a list of jobs, into the
// lines of a mail in plain text or HTML. LayoutFor picks the fragments for one of the two forms,
// and the builders put their rows together from them, with Opening and Closing as the common
// frame. BuildDigest goes over the queue twice, first for an overview and then for the full
// reports. BuildDailySummary first sorts the jobs into classes with Classify, then writes the
// counts and after them the rows of the scheduled classes.
constexpr double kMinutesPerDay = 1440.0;
// Leaves the body and font elements open. The builders close the font after their tables, and
// Closing ends the body.
constexpr const char* kHead[] = {
    "<html>", "<head>", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\">",
    "</head>", "<body><font face=\"Courier New,Courier\">"};
constexpr const char* kMaroon = "<font color=\"#800000\">";

// LayoutFor fills this by position, so the order of the members has to match its two lists of
// values.
struct TLayout {
  bool html;
  std::string rowStart, rowEnd, cell, lineBreak, separator;
};

TLayout LayoutFor(bool html) {
  if (html) return {true, "<tr><td>", "</td></tr>", " &nbsp;</td><td>&nbsp; ", "<br>", "<hr>"};
  // The plain separator brings its own line end, so a heading appended to it starts on the next
  // line. The plain line break is empty because each element of the result is already a line;
  // pushed alone, it gives a blank one.
  return {false, "", "", " / ", "", std::string(78, '-') + "\r\n"};
}

std::string TimeText(TDateTime time) {
  return pw::WideToUtf8(pw::DateTimeToStr(time));
}

// Escapes for HTML only; a plain mail gets the text unchanged.
std::string Text(const TLayout& layout, std::string_view utf8) {
  return layout.html ? HtmlEscape(utf8) : std::string(utf8);
}

std::string Text(const TLayout& layout, const WideString& text) {
  return Text(layout, pw::WideToUtf8(text));
}

// Colours every second row. The flag may be true only in an HTML mail, as the tags are added
// without looking at the layout.
std::string Maroon(bool odd, const std::string& text) {
  return odd ? kMaroon + text + "</font>" : text;
}

// The opening lines both mails share: head, title, branding.
void Opening(std::vector<std::string>& lines, const TLayout& layout, const std::string& title,
             const std::string& branding) {
  if (layout.html) lines.insert(lines.end(), std::begin(kHead), std::end(kHead));
  lines.push_back(Text(layout, title) + layout.lineBreak);
  lines.push_back(layout.lineBreak);
  if (!branding.empty()) lines.push_back(Text(layout, branding) + layout.lineBreak);
  lines.push_back(layout.lineBreak);
}

// The words go in without escaping, so callers have to pass text that is already fit for HTML.
void Closing(std::vector<std::string>& lines, const TLayout& layout, const std::string& words) {
  lines.push_back(layout.html ? "<font face=\"Courier New,Courier\">" + words + "</font>" : words);
  lines.push_back(layout.lineBreak);
  if (layout.html) lines.push_back("</body></html>");
}

// The converter works on a list of lines and an index, so the body is placed at index 1 between
// two empty lines and read back from there.
std::string PlainBodyAsHtml(const std::string& body) {
  std::vector<std::string> lines{"", body, ""};
  ConvertBodyLinesToHtml(lines, 1);
  return lines[1];
}

// Pads to three characters: 7 gets two spaces in front, and 1000 stays as it is. The size is
// compared first because the unsigned subtraction would wrap for longer numbers.
std::string PaddedNumber(std::size_t number) {
  std::string text = std::to_string(number);
  return std::string(text.size() < 3 ? 3 - text.size() : 0, ' ') + text;
}

// The order is used: kClassTitles follows it, and kUnscheduled has to stay last of the real
// classes because the detail loop of the summary stops before it.
enum TJobClass { kFine, kErrors, kNotRun, kUnscheduled, kClassCount };
constexpr const char* kClassTitles[kClassCount] = {"Jobs Run Fine", "Jobs Run With Errors",
                                                   "Scheduled Jobs Not Run", "Unscheduled Jobs"};

// Unscheduled jobs are set apart first, whatever their last run or result. Times are in days, so
// 1.0 is 24 hours, and a job last run exactly 24 hours before the reference counts as not run.
// Whether a run failed is read from its report text.
TJobClass Classify(const TSummaryJob& job, TDateTime reference) {
  if (!job.Scheduled) return kUnscheduled;
  if (reference - job.LastRun >= 1.0) return kNotRun;
  return base::IsFailureText(pw::WideToUtf8(job.ReportText)) ? kErrors : kFine;
}

}  // namespace

void TDigestQueue::Clear() {
  Reports.clear();
  Recipients.clear();
  Html = false;
}

// The slots of a day begin at the start minute and repeat at the interval. With a start at 8:00
// and an interval of 60 minutes, 7:30 gives 8:00 and 10:15 gives 11:00.
TDateTime NextDigestTime(const TEmailOptions& options, TDateTime now) {
  const int interval = options.DigestIntervalMinutes();
  // Without an interval the digest is due at once; this also keeps the division below from
  // dividing by zero.
  if (options.DigestIntervalIndex() == 0 || interval == 0) return now;
  const double today = std::floor(now);
  const double start = options.DigestStartMinute() / kMinutesPerDay;
  const double timeOfDay = now - today;
  if (timeOfDay < start) return today + start;
  // Whole minutes, rounded so that a time read as exactly a slot counts as that minute.
  const auto minutes =
      static_cast<long long>(std::floor((timeOfDay - start) * kMinutesPerDay + 1e-6));
  // The integer division drops the part of the interval already begun: 135 minutes after the start
  // gives 195 / 60 * 60 = 180. A time exactly on a slot moves to the next one, 120 to 180.
  return today + start + double((minutes + interval) / interval * interval) / kMinutesPerDay;
}

// A digest is important if some important report has no later unimportant one of the same profile.
// A failure followed by a calm run of that profile no longer counts, while a calm run followed by
// a failure does. This depends on the order of the reports; an empty list gives false.
bool DigestImportant(const std::vector<TQueuedReport>& reports) {
  for (std::size_t i = 0; i < reports.size(); ++i) {
    if (!reports[i].Important) continue;
    bool laterCalm = false;
    for (std::size_t j = i + 1; j < reports.size(); ++j)
      if (reports[j].ProfileName == reports[i].ProfileName && !reports[j].Important)
        laterCalm = true;
    if (!laterCalm) return true;
  }
  return false;
}

// Changes the queue: in an HTML digest, plain bodies are converted in place and marked as HTML, so
// building again from the same queue does not convert them twice.
std::vector<std::string> BuildDigest(TDigestQueue& queue, const std::string& productTitle,
                                     const std::string& branding) {
  const TLayout layout = LayoutFor(queue.Html);
  std::vector<std::string> lines;
  Opening(lines, layout, productTitle + " Digest", branding);
  if (layout.html) {
    lines.push_back(layout.separator + "<a name=\"ov\">DIGEST OVERVIEW:<br></a>");
    lines.push_back("<table border=\"0\">");
  } else {
    lines.push_back(layout.separator + "DIGEST OVERVIEW:");
  }
  for (std::size_t i = 0; i < queue.Reports.size(); ++i) {
    const TQueuedReport& report = queue.Reports[i];
    // False throughout a plain digest, so Maroon adds no tags there.
    const bool odd = layout.html && i % 2 == 1;
    const std::string time = TimeText(report.QueuedAt);
    // The visible number starts at 1 but the link target at 0: row 1 points to #de0, which the
    // report's heading below carries as its id and which links back to the overview.
    lines.push_back(
        layout.rowStart + Maroon(odd, std::to_string(i + 1)) + layout.cell +
        (layout.html ? "<a href=\"#de" + std::to_string(i) + "\">" + time + "</a>" : time) +
        layout.cell + Maroon(odd, Text(layout, report.Subject)) + layout.rowEnd);
  }
  // Also closes the font opened by the head; each report heading below opens its own.
  if (layout.html) lines.push_back("</table></font>");
  for (std::size_t i = 0; i < queue.Reports.size(); ++i) {
    TQueuedReport& report = queue.Reports[i];
    lines.push_back(layout.separator);
    // One separator stands before the first report and two between reports.
    if (i > 0) lines.push_back(layout.separator);
    const std::string time = TimeText(report.QueuedAt);
    const std::string subject = Text(layout, report.Subject);
    if (layout.html) {
      lines.push_back(std::string("<br><font ") + (i % 2 == 1 ? "color=\"#800000\" " : "") +
                      "face=\"Courier New,Courier\"><b>" + std::to_string(i + 1) +
                      " &nbsp; &nbsp; <a id=\"de" + std::to_string(i) + "\" href=\"#ov\">" + time +
                      "</a> &nbsp; &nbsp; " + subject + "</b></font><br><br>");
      if (!report.Html) {
        report.Body = PlainBodyAsHtml(report.Body);
        report.Html = true;
      }
    } else {
      lines.push_back(PaddedNumber(i + 1) + "     " + time + "     " + subject);
    }
    lines.push_back(report.Body);
  }
  lines.push_back(layout.lineBreak);
  lines.push_back(layout.separator);
  Closing(lines, layout, "End of digest.");
  return lines;
}

std::vector<std::string> BuildDailySummary(const std::vector<TSummaryJob>& jobs,
                                           TDateTime reference, bool html,
                                           const std::string& productTitle,
                                           const std::string& branding) {
  const TLayout layout = LayoutFor(html);
  std::vector<std::string> sorted[kClassCount];
  for (const TSummaryJob& job : jobs) {
    // Each row is joined once here and used for both forms; the list index is the job's class.
    sorted[Classify(job, reference)].push_back(TimeText(job.LastRun) + layout.cell +
                                               Text(layout, job.Name) + layout.cell +
                                               Text(layout, job.ReportText));
  }
  std::vector<std::string> lines;
  Opening(lines, layout, productTitle + " Daily Summary", branding);
  lines.push_back("Statistics On Last 24 Hours:" + layout.lineBreak);
  if (html) lines.push_back("<table border=\"0\">");
  // The counts cover all four classes, including those with no jobs.
  for (int c = 0; c < kClassCount; ++c) {
    const std::string count = std::to_string(sorted[c].size());
    lines.push_back(html ? layout.rowStart + kClassTitles[c] + ": " + layout.cell + count +
                               layout.rowEnd
                         : std::string(kClassTitles[c]) + ": " + count);
  }
  if (html) lines.push_back("</table>");
  lines.push_back(layout.lineBreak);
  // Unscheduled jobs appear only in the counts above, not as rows.
  for (int c = 0; c < kUnscheduled; ++c) {
    if (sorted[c].empty()) continue;
    const std::string heading =
        std::string(kClassTitles[c]) + ": " + std::to_string(sorted[c].size());
    if (!html) {
      lines.push_back(layout.separator + heading);
      lines.insert(lines.end(), sorted[c].begin(), sorted[c].end());
      continue;
    }
    lines.push_back(layout.separator + "<a name=\"ov\">" + heading + "<br></a>");
    lines.push_back("<table border=\"0\">");
    for (std::size_t i = 0; i < sorted[c].size(); ++i)
      lines.push_back(Maroon(i % 2 == 1, layout.rowStart + sorted[c][i] + layout.rowEnd));
    lines.push_back("</table>");
  }
  if (html) lines.push_back("</font>");
  lines.push_back(layout.separator);
  lines.push_back(layout.lineBreak);
  Closing(lines, layout, "End of Summary");
  return lines;
}

}  // namespace email
