// The run's copy-phase display: the file number, the copier grid with the run's bytes, the
// remaining time and the network advice, handed to the host.
#include <string>

#include "base/MainThread.h"
#include "base/SettingsStore.h"
#include "base/ThreadRunLog.h"
#include "engine/CopyProgress.h"
#include "engine/SyncProfileRun.h"
#include "platform/forms/Presenter.h"
#include "platform/win/Text.h"
#include "ui/UserIO.h"

namespace engine {

namespace pw = platform::win;

namespace {

// Files this small are done before their bytes could be watched.
constexpr Int64 kBytesShownFrom = 1048576;
// Under a speed limit even a small file takes long enough to watch, so the bytes are shown from a
// much lower size.
constexpr Int64 kBytesShownUnderSpeedLimitFrom = 32769;

const char* kNetworkAdviceQuestion =
    "A network error has occurred. More information is available on the Microsoft support web "
    "site.\r\nWould you like to see the information from Microsoft now?";
const char* kNetworkAdviceLog =
    "A network error has occurred.\r\nPlease see the following support page from Microsoft:";
// The article on errors of network resources that are no longer available; the setting
// "NetworkErrorArticle" of "Main" names another.
const char* kDefaultNetworkArticle =
    "https://learn.microsoft.com/en-us/troubleshoot/windows-server/networking/"
    "troubleshoot-network-connectivity";

}  // namespace

// The counter gets one less than the number shown. With offset and ProcessedCount both 0 it would
// get -1, so that call is skipped while the number 0 is still shown.
void tSyncProfileRun::ShowFileNumbers(std::int32_t offset) {
  const std::int32_t number = offset + ProcessedCount;
  if (number - 1 >= 0) SetFileCounter(number - 1);
  ShowFileNumber(number);
}

// With several copiers the grid rows are refreshed on each call. A lone copier has no row and is
// shown only together with the totals. Either way inProgress collects the bytes of the current
// files, which are added to the results' BytesCopied.
void tSyncProfileRun::UpdateCopierGrid(bool withTotals) {
  SetCheckpoint("SPCS1");
  Int64 inProgress = 0;
  if (ParallelCopyCount() != 1 || Copiers.size() != 1) {
    for (std::size_t row = 0; row < Copiers.size(); ++row) {
      if (Copiers[row]) inProgress += ShowCopierRow(int(row), *Copiers[row]);
    }
  } else if (withTotals && Copiers.front()) {
    inProgress = ShowSingleCopier(*Copiers.front());
  }
  if (withTotals) {
    tSyncResults* results = ResultsOf(*this);
    const Int64 total = (results ? results->BytesCopied() : 0) + inProgress;
    ShowByteTotals(results, total);
    UpdateEta(total);
  }
  SetCheckpoint("SPCSX");
}

// Fills one row and returns the bytes this copier adds to the run's total. States other than busy
// and done add 0.
Int64 tSyncProfileRun::ShowCopierRow(int row, TPoolCopier& place) {
  const int state = place.State();
  const TFileCopyClass* copier = place.FileCopier();
  const int activity = copier ? int(copier->CopyActivity.load()) : caNone;
  SetCopierGridCell(row, 2, CopierStateText(state, activity));
  // States below busy clear only the percentage; the folder and name of the last file stay in the
  // row.
  if (state < csBusy) {
    SetCopierGridCell(row, 3, u"");
    return 0;
  }
  if (!copier || (state != csBusy && state != csDone)) return 0;
  SetCopierGridCell(row, 0, copier->Request.RelFolder);
  SetCopierGridCell(row, 1, copier->Request.FileName);
  if (state == csDone) {
    SetCopierGridCell(row, 3, u"100%");
    return copier->TotalBytes;
  }
  const double fraction = CopierFileFraction(copier->BytesDone, copier->TotalBytes,
                                             copier->StepNumber, copier->StepCount);
  SetCopierGridCell(row, 3, pw::AnsiToWide(std::to_string(Int64(fraction * 100)) + "%"));
  // TotalBytes belongs to the current step and may be the size of an encrypted copy, so the
  // fraction is applied to the size at the start. Half-way through step 2 of 2 for a 1000-byte
  // file gives 0.75 and 750 bytes.
  return Int64(fraction * double(copier->SizeAtStart));
}

// Shows the only copier through the status line instead of the grid. Its bytes count towards the
// total in the last step only; earlier steps, such as an encryption, return 0.
Int64 tSyncProfileRun::ShowSingleCopier(TPoolCopier& place) {
  TFileCopyClass* copier = place.FileCopier();
  if (!copier) return 0;
  const Int64 total = copier->TotalBytes;
  const bool lastStep = copier->StepNumber == copier->StepCount;
  // With a remote side the bytes are shown whatever the file's size.
  const bool bytesShown =
      (ObeySpeedLimitNow() ? total >= kBytesShownUnderSpeedLimitFrom : total >= kBytesShownFrom) ||
      LeftIsRemote || RightIsRemote;
  const WideString activity = copier->GetActivityText(false);
  if (bytesShown) {
    if (lastStep) ShowFileBytes(copier->BytesDone, total);
    ShowStatus(activity, /*hideCounter=*/false, /*hideBytes=*/false, /*toForeground=*/true,
               /*toMultiCom=*/copier->StepNumber < copier->StepCount);
  } else {
    ShowStatus(activity, /*hideCounter=*/false, /*hideBytes=*/true, /*toForeground=*/true,
               /*toMultiCom=*/true);
  }
  return lastStep ? Int64(copier->BytesDone) : 0;
}

void tSyncProfileRun::UpdateEta(Int64 runBytes) {
  SetCheckpoint("ETA 1");
  if (!CopierHost) return;  // no copy phase
  // A reference, so that the time set below is kept in CopierHost for the following calls.
  TDateTime& start = CopierHost->CopyPhaseStart;
  const TDateTime now = RunClockNow();
  // The first call only starts the clock. This comes before the EtaShown check, so the elapsed
  // time is right even if the estimate is switched on later.
  if (start == 0) {
    start = now;
    return;
  }
  if (!EtaShown()) return;
  TEtaProgress progress;
  progress.RunBytes = runBytes;
  if (const tSyncResults* results = ResultsOf(*this)) {
    progress.FilesCopied = results->CopiedToRight + results->CopiedToLeft;
    progress.FilesExpected = results->ExpectedToRight + results->ExpectedToLeft;
    progress.BytesDoneBefore = results->BytesDone;
    progress.BytesToCopy = results->BytesToCopy;
  }
  const AnsiString line = EtaTexts.Line(now - start, CompletionRatio(progress));
  SetCheckpoint("ETA 5");
  ShowEta(line);
  SetCheckpoint("ETA X");
}

// Can be called for every error: codes that are not network errors are ignored and leave the flag
// untouched, so the first real one still brings the advice.
void tSyncProfileRun::AdviseOnNetworkError(Int64 code) {
  if (NetworkAdviceShown || !IsNetworkErrorForAdvice(code)) return;
  // Set before the question, so a further error does not ask again, whatever the answer.
  NetworkAdviceShown = true;
  AnsiString article = base::ReadSetting("NetworkErrorArticle", "Main", false);
  if (article.empty()) article = kDefaultNetworkArticle;
  // An unattended run is never asked. The link opens only on the main thread, but the log block
  // below is written in either case.
  if (!Unattended && ui::UserDecision(kNetworkAdviceQuestion, false, false, false, 0) &&
      base::IsMainThread()) {
    platform::forms::CurrentPresenter().OpenLink(pw::AnsiToWide(article));
  }
  if (!base::RunLogOpen()) return;
  const AnsiString stars(72, '*');
  // The empty strings at both ends set the block off with blank lines.
  for (const AnsiString& line :
       {AnsiString(), stars, AnsiString(kNetworkAdviceLog), article, stars, AnsiString()}) {
    base::RunLogLine(line);
  }
}

}  // namespace engine
