// The parts of a run and their summary.
#include "engine/ProfileRunInfo.h"

#include <string>

#include "platform/win/Text.h"

namespace engine {

// Turns the outcome of a run's parts into report text and totals. AddPart links each part to its
// summary, because GetResultText takes the ZIP settings from there; without an owner the ZIP and
// unzip lines are left out. Recalculate folds the parts into the summary and may be called again
// after parts have changed.
AnsiString ZipErrorLine(bool createFailed, bool copyFailed) {
  if (createFailed && copyFailed)
    return "Error creating ZIP package(s) and copying to destination. Operation may be "
           "incomplete!";
  if (copyFailed) return "Error copying ZIP package(s) to destination. Operation incomplete!";
  if (createFailed) return "Error creating ZIP package(s). Operation may be incomplete!";
  return {};
}

WideString tProfileRunInfo::GetResultText(const TPendingPackages* run) const {
  WideString text = tSyncResults::ReportText(PartResults.get());
  // The comparison is with the exact wording of ReportText, so a change of that text must be made
  // here too.
  if (text == u"Nothing to be done") text = PartResultText;
  if (Owner && Owner->UsesZipPackages) {
    const AnsiString zipError = ZipErrorLine(ZipCreateFailedFlag, ZipCopyFailedFlag);
    if (!zipError.empty()) text += platform::win::AnsiToWide(zipError) + u"\r\n";
    if (PackagesCopied > 0) {
      text += platform::win::AnsiToWide("Number of ZIP packages copied to destination: " +
                                        std::to_string(PackagesCopied) + "\r\n");
    }
  }
  if (run && Owner && Owner->UnzipOnDestination && PackagesCopied > 0) {
    // An unknown count of -1 fits none of the branches below, so nothing is said about unzipping.
    const int pending = run->CountPendingPackages();
    if (pending == 0) {
      text += u"Unzipping on destination machine has completed.";
    } else if (pending == 1) {
      text += u"At this time, one package hasn't been unzipped yet on the destination machine.";
    } else if (pending > 1) {
      text += platform::win::AnsiToWide(
          "At this time, " + std::to_string(pending) +
          " packages haven't been unzipped yet on the destination machine.");
    }
  }
  return text;
}

tProfileSummaryInfo::tProfileSummaryInfo() : TotalResults(std::make_unique<tSyncResults>()) {}

// Parts holds pointers, so the returned reference stays valid when more parts are added.
tProfileRunInfo& tProfileSummaryInfo::AddPart() {
  Parts.push_back(std::make_unique<tProfileRunInfo>());
  Parts.back()->Owner = this;
  return *Parts.back();
}

void tProfileSummaryInfo::Recalculate() {
  // Everything starts afresh, otherwise a second call would add the same parts twice.
  TotalResults->Reset(0, 0, 0);
  AnyErrors = AnyDeletionsDisabled = AnyZipCopyFailed = AnyZipCreateFailed = false;
  AnyInaccessiblePaths = AnyDiskSpaceStop = false;
  TotalPackagesCopied = 0;
  for (const auto& part : Parts) {
    AnyZipCopyFailed = AnyZipCopyFailed || part->ZipCopyFailedFlag;
    AnyZipCreateFailed = AnyZipCreateFailed || part->ZipCreateFailedFlag;
    TotalPackagesCopied += part->PackagesCopied;
    AnyDiskSpaceStop = AnyDiskSpaceStop || part->StoppedForDiskSpace;
    AnyErrors = AnyErrors || part->PartHadErrors;
    AnyDeletionsDisabled = AnyDeletionsDisabled || part->PartDeletionsDisabled;
    if (part->InaccessiblePaths && !part->InaccessiblePaths->empty()) AnyInaccessiblePaths = true;
    // Attempt numbers 0 and 1 merge as a first attempt, higher ones as a retry. A part without
    // results has still added its flags and packages above.
    if (part->PartResults) TotalResults->Merge(*part->PartResults, part->AttemptNumber > 1);
  }
}

}  // namespace engine
