// The run report mail's subject and body, in HTML or plain text, from the parts of a run.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "engine/ProfileRunInfo.h"
#include "platform/win/Types.h"

namespace engine {
class tSyncProfileRun;
}

namespace email {

using platform::win::AnsiString;
using platform::win::TDateTime;
using platform::win::WideString;

// What the report needs beyond the run's parts.
struct TReportContext {
  bool Html = true;
  // Queued for the digest: no head lines and no title, a font line that alternates by the
  // number of reports already queued.
  bool Queued = false;
  int QueuedBefore = 0;
  // Keeps the anchors of several reports in one digest apart.
  int ReportNumber = 0;
  std::string ProductTitle;  // product name + " v" + version
  std::string Branding;      // the additional text of a branded product; empty: none
  bool ScheduledRun = false;
  // A scheduled run of a profile that is no longer scheduled, in a process the scheduler did
  // not start: the report warns.
  bool NoLongerScheduled = false;
  bool SchedulerRunner = false;
  bool AttachLog = false;
  bool ListFilteredItems = false;
  // The last error message of the run's result collector; empty: none.
  WideString LastError;
  // The scheduler's status lines; sets the flag when it makes the report important.
  std::function<std::string(bool& important)> SchedulerStatus;
  TDateTime Now = 0;
};

struct TRunReport {
  std::string Subject;
  std::vector<std::string> Lines;
  bool Important = false;
};

// The report of the run whose last part is `current`. Texts from the run (names, results,
// paths, error messages) are escaped in an HTML report, so that a file name never becomes
// markup. `run` gives the current part's result text its package count; may be null.
TRunReport BuildRunReport(const engine::tProfileRunInfo& current,
                          const engine::tProfileSummaryInfo& summary,
                          const engine::tSyncProfileRun* run, const TReportContext& context);

// Whether the report is important before its details are built: errors, deletions turned
// off by the safety settings, inaccessible paths, or a profile no longer scheduled.
bool ReportImportantAtStart(const engine::tProfileSummaryInfo& summary, bool noLongerScheduled);

// Text for an HTML body: "&", "<", ">" and quotes as entities.
std::string HtmlEscape(std::string_view text);

// The lines of an HTML body from `first` up to the last but one, outside tables, as the mail
// shows them: line breaks as "<BR>", pairs of blanks as "&nbsp;&nbsp;", "<BR>" at the end.
void ConvertBodyLinesToHtml(std::vector<std::string>& lines, std::size_t first);

}  // namespace email
