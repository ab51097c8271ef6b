// The verification report: its text, and the run's compare-only list building that it reports.
#include "engine/VerificationReport.h"

#include <memory>

#include "base/BasicUtils.h"
#include "base/MainThread.h"
#include "base/RemoteUrls.h"
#include "base/TextHelpers.h"
#include "base/ThreadRunLog.h"
#include "base/WideFiles.h"
#include "engine/SyncProfileRun.h"
#include "platform/win/Text.h"
#include "platform/win/TextFile.h"
#include "scan/SyncActions.h"
#include "ui/Progress.h"
#include "ui/ShowStuff.h"
#include "ui/UserIO.h"

namespace engine {

namespace pw = platform::win;

namespace {

// Stops are looked for once per this many entries of a list's walk.
constexpr std::size_t kEntriesBetweenStopTests = 100;
constexpr int kLabelWidth = 45;
constexpr int kLogRuleWidth = 66;
// Keeps the low byte and bit 28 of the name flags. SkipReasonText compares what is left as one
// whole value, so any other flag has to be cleared first or no case would match.
constexpr DWORD kSkipReasonMask = 0x100000FF;

const char* const kSideRule = "-----------------  |  -----------------";

AnsiString Count(Int64 value, int width) {
  return base::FormatInt64WidthA(value, width);
}

// The label is fitted to a fixed width before the number is added, so the counts of successive
// lines start in the same column.
AnsiString Labelled(const char* label, Int64 value) {
  return base::FitToWidthA(label, kLabelWidth) + std::to_string(value);
}

// Ties a list's heading and its filter to the total that decides whether the list is shown. The
// total is a pointer to member, so one constant table serves whatever totals object is passed in.
struct TListKind {
  const char* heading;
  bool left;  // found on the left only, else on the right only
  bool folders;
  std::int32_t TVerificationTotals::*count;
};

// The order here is the order of the lists in the report, and it matches the order of the four
// "found only" counts in the head.
const TListKind kLists[] = {
    {"Folders found only on left-hand side", true, true, &TVerificationTotals::LeftOnlyFolders},
    {"Folders found only on right-hand side", false, true, &TVerificationTotals::RightOnlyFolders},
    {"Files found only on left-hand side", true, false, &TVerificationTotals::LeftOnlyFiles},
    {"Files found only on right-hand side", false, false, &TVerificationTotals::RightOnlyFiles},
};

// An entry present on both sides, or on neither, belongs to no list. A folder flag on either side
// makes the entry a folder: with LeftExists and LeftIsFolder set and RightExists clear, it falls
// into the first list only.
bool Belongs(const base::TFileListEntry& entry, const TListKind& kind) {
  const bool onLeft = entry.LeftExists && !entry.RightExists;
  const bool onRight = entry.RightExists && !entry.LeftExists;
  const bool folder = entry.LeftIsFolder || entry.RightIsFolder;
  return (kind.left ? onLeft : onRight) && folder == kind.folders;
}

// One list; false when a stop ended its walk.
bool AppendList(std::vector<WideString>& lines, const scan::TFileList& list, const TListKind& kind,
                std::int32_t count, const std::function<bool()>& stopped) {
  // The number in the heading is the total handed in, not a count of the lines below it, so it
  // stays the full figure when the list is cut short.
  lines.push_back(pw::AnsiToWide(AnsiString(kind.heading) + " (" + std::to_string(count) + ")"));
  std::size_t listed = 0;
  bool complete = true;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // The index counts walked entries, matching or not, and 0 passes the test too: a stop is asked
    // for at entries 0, 100, 200 and so on, which keeps long stretches without a match responsive.
    if (i % kEntriesBetweenStopTests == 0 && stopped()) {
      complete = false;
      break;
    }
    const base::TFileListEntry& entry = *list[i];
    if (!Belongs(entry, kind)) continue;
    lines.push_back(entry.GetFolder() + u"\\" + entry.GetName(false) + u" " +
                    pw::AnsiToWide(SkipReasonText(entry)));
    // Reaching the limit ends this list only. The result stays true, so the caller goes on with
    // the next list, unlike after a stop.
    if (++listed == kVerificationListLimit) {
      lines.push_back(kind.folders ? u"** too many folders, rest is being skipped **"
                                   : u"** too many files, rest is being skipped **");
      break;
    }
  }
  lines.emplace_back();
  return complete;
}

// The run's summary has closed its log by the time the report is made: the log is opened
// again for appending while the report is built and written, and closed after it.
class TRunLogReopened {
 public:
  // Takes hold only if the log is closed and its file already exists; an open log is left to
  // whoever opened it, and no new file is created.
  explicit TRunLogReopened(const WideString& fileName) {
    base::TThreadRunLog& log = base::ThreadRunLog();
    if (log.Open || fileName.empty() || !base::WideFileExists(fileName)) return;
    log.File.Assign(fileName);
    log.File.Append();
    if (pw::IOResult() != 0) return;
    // Set only once appending has worked. The destructor relies on reopened_ to close the log only
    // if this object opened it.
    log.Open = reopened_ = true;
  }
  ~TRunLogReopened() {
    if (!reopened_) return;
    base::TThreadRunLog& log = base::ThreadRunLog();
    // Marked closed before the file is closed, so the flag is right even if Close throws. The
    // exception is caught because one leaving a destructor would end the program.
    log.Open = false;
    try {
      log.File.Close();
    } catch (const std::exception&) {
      // The report stays as far as it was written.
    }
  }
  // A copy would carry reopened_ along and close the log a second time.
  TRunLogReopened(const TRunLogReopened&) = delete;
  TRunLogReopened& operator=(const TRunLogReopened&) = delete;

 private:
  bool reopened_ = false;
};

}  // namespace

AnsiString SkipReasonText(const base::TFileListEntry& entry) {
  switch (entry.NameFlags & kSkipReasonMask) {
    case scan::kSkipped:
      return "(skipped)";
    case scan::kSkippedEmptyZip:
      return "(empty ZIP file)";
    case scan::kSkippedByMask:
      return "(filtered by mask)";
    case scan::kSkippedDeselected:
      return "(deselected)";
    case scan::kSkippedOther:
      return "(skipped/other)";
    case scan::kSkippedOlderVersion:
      return "(older version file)";
    case scan::kSkippedEmptyOrphaned:
      return "(empty, orphaned)";
    // No reason at all, and any combination of the masked bits that has no case of its own, give
    // an empty text.
    default:
      return {};
  }
}

std::vector<WideString> VerificationHead(const WideString& profileName, const WideString& leftBase,
                                         const WideString& rightBase,
                                         const TVerificationTotals& t) {
  // Plain counts are 9 wide, signed ones 8 plus the sign, which keeps both columns aligned. The
  // "synced" rows are derived here: 10 folders with 2 skipped and 3 empty show as 5. The
  // subtraction takes the skipped and empty counts as separate groups, so a folder counted in both
  // would be taken off twice.
  std::vector<AnsiString> head = {
      "",
      "  TOTALS: Left                  Right",
      kSideRule,
      Count(t.LeftFiles, 9) + " Files    |  " + Count(t.RightFiles, 9) + " Files",
      "-" + Count(t.LeftSkippedFiles, 8) + " skipped  |  -" + Count(t.RightSkippedFiles, 8) +
          " skipped",
      "=" + Count(t.LeftFiles - t.LeftSkippedFiles, 8) +
          " synced   |  =" + Count(t.RightFiles - t.RightSkippedFiles, 8) + " synced",
      kSideRule,
      Count(t.LeftFolders, 9) + " Folders  |  " + Count(t.RightFolders, 9) + " Folders",
      "-" + Count(t.LeftSkippedFolders, 8) + " skipped  |  -" + Count(t.RightSkippedFolders, 8) +
          " skipped",
      "-" + Count(t.LeftEmptyFolders, 8) + " orph/empt|  -" + Count(t.RightEmptyFolders, 8) +
          " orph/empt",
      "=" + Count(t.LeftFolders - t.LeftSkippedFolders - t.LeftEmptyFolders, 8) + " synced   |  =" +
          Count(t.RightFolders - t.RightSkippedFolders - t.RightEmptyFolders, 8) + " synced",
      kSideRule,
      "",
      "orph/empt = folder contains no files or only files that are skipped/filtered",
      "",
      Labelled("Folders found only on left-hand side:", t.LeftOnlyFolders),
      Labelled("Folders found only on right-hand side:", t.RightOnlyFolders),
      Labelled("Files found only on left-hand side:", t.LeftOnlyFiles),
      Labelled("Files found only on right-hand side:", t.RightOnlyFiles),
      "",
      Labelled("Differing files (not identical):", t.DifferingFiles),
  };
  if (t.BinaryCompareMode)
    head.push_back(Labelled("Binary Comparison Failures:", t.ComparisonFailures));
  head.emplace_back();
  // These three lines are built as wide text from the start, since profile and folder names may
  // hold characters that the narrow strings of the other lines cannot.
  std::vector<WideString> lines = {u"Verification Results for Profile " + profileName,
                                   u"Left Base Folder  : " + leftBase,
                                   u"Right Base Folder : " + rightBase};
  for (const AnsiString& line : head) lines.push_back(pw::AnsiToWide(line));
  return lines;
}

void AppendVerificationLists(std::vector<WideString>& lines, const scan::TFileList& list,
                             const TVerificationTotals& totals,
                             const std::function<bool()>& stopped) {
  bool first = true;
  for (const TListKind& kind : kLists) {
    const std::int32_t count = totals.*kind.count;
    if (count <= 0) continue;
    // Asked before a further list so that a stop leaves no heading behind. The first list is
    // exempt: with a stop already pending, the report still gets that one heading and a blank
    // line, then ends.
    if (!first && stopped()) return;
    first = false;
    if (!AppendList(lines, list, kind, count, stopped)) return;
  }
}

// --- The run's report --------------------------------------------------------------------------

void tSyncProfileRun::VerificationReport(bool unattended, bool show, TWideList* summaryLines) {
  ResolveRunBasePaths();
  SetCheckpoint("Verify1");
  Cancelled = 0;
  ui::ProgressWindowsOff = !IsWatched();
  Unattended = ResolveUnattended(UnattendedMode() || unattended);
  SetCheckpoint("Verify2");
  VerifyOnly = true;
  // Lives until the method returns, so a log reopened here stays open through the list building,
  // the writing and the viewer. With logging off the name is empty and nothing is opened.
  const TRunLogReopened runLog(Host.LogEnabled() ? LogFileName[0] : WideString());
  TBuildListRequest request;
  request.Recursive = IncludeSubfolders;
  // Masks count only if subfolder selection is on and the item list holds more than blanks.
  request.MasksActive = UseSubfolderSelection && !base::TrimBlanksWide(BaseFolderItems).empty();
  request.ForRun = false;
  request.Unattended = Unattended;
  BuildLists(request);
  SetCheckpoint("Verify3");
  SetCheckpoint("Verify4");
  // The totals are read from the run's counters, so this has to come after BuildLists.
  std::vector<WideString> lines =
      VerificationHead(ProfileName, base::DisplayPathOfW(LeftPathExpanded),
                       base::DisplayPathOfW(RightPathExpanded), VerificationTotals());
  SetCheckpoint("Verify5");
  // Remembers where the head ends: the summary receives the head alone, while the log and the
  // viewer get the detailed lists too.
  const std::size_t headLines = lines.size();
  // May be null, hence the test in the lambda. A stop can come from the run's own request or
  // through this shared flag.
  std::atomic<std::int32_t>* cancel = GetCancelFlag();
  AppendVerificationLists(lines, FileList, VerificationTotals(),
                          [&] { return CancelRequest != 0 || (cancel && *cancel != 0); });
  SetCheckpoint("Verify6");
  if (base::RunLogOpen()) {
    const AnsiString rule(kLogRuleWidth, '-');
    base::RunLogLine("");
    base::RunLogLine(rule);
    for (const WideString& line : lines) base::RunLogLineW(line);
    base::RunLogLine(rule);
    base::RunLogLine("");
  }
  SetCheckpoint("Verify7");
  if (summaryLines) {
    summaryLines->emplace_back();
    summaryLines->insert(summaryLines->end(), lines.begin(), lines.begin() + long(headLines));
    summaryLines->emplace_back();
  }
  // The viewer is modal, so it is opened on the main thread only, and an unattended run shows it
  // only if asked to. The steps below wait until it is closed.
  if (base::IsMainThread() && (!Unattended || show)) ShowVerificationResults(lines);
  SetCheckpoint("Verify8");
  VerificationDone = true;
  SetCheckpoint("VerifyX");
}

TVerificationTotals tSyncProfileRun::VerificationTotals() const {
  TVerificationTotals t;
  t.LeftFiles = LeftFileCount;
  t.RightFiles = RightFileCount;
  t.LeftSkippedFiles = LeftSkippedFiles;
  t.RightSkippedFiles = RightSkippedFiles;
  t.LeftFolders = LeftFolderCount;
  t.RightFolders = RightFolderCount;
  t.LeftSkippedFolders = LeftSkippedFolders;
  t.RightSkippedFolders = RightSkippedFolders;
  t.LeftEmptyFolders = LeftEmptyFolderCount;
  t.RightEmptyFolders = RightEmptyFolderCount;
  t.LeftOnlyFolders = LeftOnlyFolderCount;
  t.RightOnlyFolders = RightOnlyFolderCount;
  // In this report, files found on one side only are the ones counted as copies to the other side.
  t.LeftOnlyFiles = CopyToRightCount;
  t.RightOnlyFiles = CopyToLeftCount;
  t.DifferingFiles = BinaryCompareErrors;
  t.ComparisonFailures = BinaryCompareCount;
  t.BinaryCompareMode = BinaryComparison;
  return t;
}

// The form comes back as a reference. Wrapping its address with FreeAppForm as the deleter frees
// it even if ShowModal throws.
void tSyncProfileRun::ShowVerificationResults(const std::vector<WideString>& lines) {
  const auto free = [](ui::TFShowStuff* form) { ui::FreeAppForm(form); };
  const std::unique_ptr<ui::TFShowStuff, decltype(free)> viewer(
      &ui::CreateShowStuff("Verification Results", true, false), free);
  viewer->Memo1.Lines = lines;
  viewer->ShowModal();
}

}  // namespace engine
