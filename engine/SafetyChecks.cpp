// The special safety checks before a run's actions and the deletion confirmation.
#include "engine/SafetyChecks.h"

#include <algorithm>

#include "base/Paths.h"
#include "base/RemoteUrls.h"
#include "base/TextHelpers.h"
#include "platform/win/Text.h"
#include "ui/UserIO.h"

namespace engine {

using platform::win::AnsiString;
using platform::win::AnsiToWide;
using platform::win::WideString;
using scan::cmDelete;

namespace {

constexpr char kUnattendedAdvice[] =
    "If you want to allow your profile to delete files in unattended mode, please edit the "
    "profile in\r\nAdvanced Mode, go to the tab sheet Safety->Unattended and make sure the top "
    "four checkboxes are\r\nchecked and the last one is unchecked.";
constexpr char kNeverDeletesAll[] =
    "ERROR: this program never deletes all files from one side of the sync (for safety reasons).";
constexpr char kUserAborted[] =
    "User-aborted due to too many file deletions (see Safety settings).";
constexpr int kListedPaths = 1000;

}  // namespace

void TSafetyChecks::LogWarning(std::string_view warning) {
  profile_.LogLine(warning);
  profile_.LogLine("");
}

// An empty side yields 0 instead of a division by zero, so it cannot reach any limit. Multiplying
// by 100.0 first keeps the calculation in floating point: 19 deletions of 20 files give 95.0,
// where integer division would give 0.
double TSafetyChecks::Percentage(std::int32_t deletions, std::int32_t files) const {
  return files > 0 ? deletions * 100.0 / files : 0;
}

// Entries stay in the list and only their action changes, so copies planned for the same run still
// happen. A second call finds nothing left to change and does no harm.
void TSafetyChecks::CancelDeletions() {
  for (auto& e : profile_.FileList)
    if (scan::IsDeletion(e->Action)) e->Action = scan::cmNot;
  DeletionsDisabled = true;
  // The counters have to fall together with the actions: the percentages and the delete-all test
  // are computed from them, not from the list.
  profile_.LeftDeleteCount = profile_.RightDeleteCount = 0;
  std::fill(std::begin(profile_.SafetyCounts), std::end(profile_.SafetyCounts), 0);
}

// A false result means that the caller goes on with its percentage and folder checks. That
// includes the case where the user typed YES, so a confirmed delete-all can still lead to the
// safety dialog.
bool TSafetyChecks::DeleteAllHandled(bool fromPreview, bool& showPreviewAgain) {
  scan::tSyncProfilePrep& p = profile_;
  // With 5 files, 5 deletions and no copy to the side, the side would end up empty. One copy to it
  // is enough to leave this case to the percentage checks. The test for more than zero deletions
  // keeps a side without files, where 0 equals 0, from matching.
  const bool allRight =
      p.RightDeleteCount > 0 && p.RightFileCount == p.RightDeleteCount && p.CopyToRightCount == 0;
  const bool allLeft =
      p.LeftDeleteCount > 0 && p.LeftFileCount == p.LeftDeleteCount && p.CopyToLeftCount == 0;
  if (!allRight && !allLeft) return false;
  if (p.Unattended) {
    // The permission lifts this check alone; the unattended percentage limit in CheckSafety still
    // applies afterwards.
    if (run_.UnattendedDeleteAllAllowed()) return false;
  } else {
    AnsiString typed;
    ui::UserInputText(
        "ALL shown files will be deleted from one side or both sides!\r\n\r\nPlease confirm that "
        "you want to delete all shown files from one side\r\nor both sides as shown in the Sync "
        "Preview by entering YES:",
        3, false, typed);
    // Any other entry, an empty one included, does not stop the run yet but leads to the question
    // about running without deletions.
    if (typed == "YES") return false;
  }
  // The order of the operands matters: an unattended run never reaches the question and takes the
  // path without deletions. The stop below is therefore left to attended runs whose user declined
  // both offers.
  if (p.Unattended ||
      ui::UserDecision("Would you like to run the profile without the deletions?",
                       /*defaultAnswer=*/true, /*allowCancel=*/false, /*unused=*/false, 0)) {
    LogWarning(
        "WARNING: the profile is executed without deletions because this program\r\nnever "
        "deletes all files from one side of the sync (for safety reasons).\r\n");
    CancelDeletions();
    return true;
  }
  // A caller from the preview gets its flag and no recorded result, as the user returns to the
  // preview. Otherwise the reason and the result are filled in before the report line is written.
  if (fromPreview) {
    showPreviewAgain = true;
  } else {
    p.RunStopped = true;
    p.StopReason = "Aborted, won't delete all files from one side.";
    p.LastResult = platform::win::Utf8ToWide(p.StopReason);
    run_.WriteReportLine();
  }
  throw ESpecialSafety(kNeverDeletesAll);
}

void TSafetyChecks::CheckSafety(bool fromPreview, bool& showPreviewAgain, bool& firstQuestion) {
  // Stays true on every return before the dialog, so the caller can tell whether the safety dialog
  // was put to the user.
  firstQuestion = true;
  scan::tSyncProfilePrep& p = profile_;
  if (p.ChangeListRun) return;
  const bool deletionsPossible = p.AllowDeletions || p.MoveDeletedFiles || p.KeepBackupVersions;
  if (p.Unattended && !deletionsPossible) return;
  // No folder memos are passed here because the dialog may never be needed. Once it is, the same
  // calculation is repeated with its two memos.
  p.CalcDeletionStatistics(nullptr, nullptr);
  // An unattended run asks only if the profile wants it to. The delete-all check and the
  // unattended limit do not depend on this value.
  const bool mayPrompt = !p.Unattended || p.SafetyPromptUnattended;
  if (DeleteAllHandled(fromPreview, showPreviewAgain)) return;

  // The worse side decides: 10 of 100 on the left and 3 of 4 on the right give 75, although the
  // share over both sides is far lower.
  const double most = std::max(Percentage(p.LeftDeleteCount, p.LeftFileCount),
                               Percentage(p.RightDeleteCount, p.RightFileCount));
  const int unattendedLimit = p.UnattendedDeletionLimit();
  // A limit of 100 or more switches this check off. The comparison is strict: with a limit of 90,
  // a share of 95 loses its deletions while exactly 90 goes on to the next checks.
  if (p.Unattended && unattendedLimit < 100 && unattendedLimit < most) {
    LogWarning(
        "WARNING: the profile is executed without deletions because the percentage\r\nof "
        "deletions is higher than specified in the Safety settings.");
    CancelDeletions();
    return;
  }
  bool triggered = p.DeletionShareAsks(most) && mayPrompt;
  // Small folders can vanish without moving the overall share much, so one folder count above zero
  // is enough to trigger the prompt.
  if (p.FolderDeletionChecked() && mayPrompt)
    for (std::int32_t count : p.SafetyCounts) triggered = triggered || count > 0;
  if (!triggered) return;
  // When nobody can be asked, the deletions are given up rather than carried out unconfirmed; the
  // copies still run.
  if (!run_.SafetyDialogPossible()) {
    CancelDeletions();
    LogWarning(
        "WARNING: the profile was run with deletions disabled because the Special Safety prompt "
        "cannot be displayed in service or thread mode.");
    LogWarning(kUnattendedAdvice);
    return;
  }
  if (p.LeftDeleteCount <= 0 && p.RightDeleteCount <= 0) return;
  ui::TFSafetyConfirmations dialog;
  dialog.memLeftFiles.Lines.clear();
  dialog.memRightFiles.Lines.clear();
  p.CalcDeletionStatistics(&dialog.memLeftFolders, &dialog.memRightFolders);
  // Set before the dialog is shown, because a cancelled dialog leaves by exception and the
  // caller's variable must already be right by then.
  firstQuestion = false;
  FillSafetyDialog(dialog, fromPreview, showPreviewAgain);
}

// Fills the dialog, shows it and also carries out the answer. The folder memos and the counts must
// be ready beforehand. Confirming and dropping the deletions both return normally; cancelling
// raises ESpecialSafety.
void TSafetyChecks::FillSafetyDialog(ui::TFSafetyConfirmations& dialog, bool fromPreview,
                                     bool& showPreviewAgain) {
  scan::tSyncProfilePrep& p = profile_;
  dialog.lbProfileName.SetCaption(u"Profile: " + p.ProfileName);
  dialog.lbLeftSide.SetCaption(u"LEFT SIDE : " + base::DisplayPathOfW(p.LeftPathExpanded));
  dialog.lbRightSide.SetCaption(u"RIGHT SIDE: " + base::DisplayPathOfW(p.RightPathExpanded));
  const auto filesText = [&](std::int32_t deletions, std::int32_t files) {
    return u"Files to be deleted: " + base::IntToStrWidth(deletions, 0) + u" of " +
           base::IntToStrWidth(files, 0) + u" (" +
           AnsiToWide(base::FloatToStrFixedA(Percentage(deletions, files), 0, 2)) + u"%)";
  };
  dialog.lbLeftFiles.SetCaption(filesText(p.LeftDeleteCount, p.LeftFileCount));
  dialog.lbRightFiles.SetCaption(filesText(p.RightDeleteCount, p.RightFileCount));
  // Even slots of the folder counts belong to the left side, odd ones to the right.
  const int leftFolders = p.SafetyCounts[0] + p.SafetyCounts[2];
  const int rightFolders = p.SafetyCounts[1] + p.SafetyCounts[3];
  dialog.lbLeftFolders.SetCaption(u"Folders with a large percentage of deletions: " +
                                  base::IntToStrWidth(leftFolders, 0));
  dialog.lbRightFolders.SetCaption(u"Folders with a large percentage of deletions: " +
                                   base::IntToStrWidth(rightFolders, 0));

  // The paths to be deleted, at most a thousand per side.
  std::vector<WideString>* lists[2] = {&dialog.memLeftFiles.Lines, &dialog.memRightFiles.Lines};
  // A side with more deletions ends its list with "[...]".
  const auto wantedOf = [](std::int32_t deletions) {
    // The number of lines a memo will hold: 4 deletions need 4 lines, 1005 need 1001, the last
    // being the marker.
    return deletions > kListedPaths ? kListedPaths + 1 : int(deletions);
  };
  const int wanted[2] = {wantedOf(p.LeftDeleteCount), wantedOf(p.RightDeleteCount)};
  for (const auto& e : p.FileList) {
    // Ends the walk once both memos are complete, which spares a long file list from being read to
    // its end.
    if (int(lists[0]->size()) >= wanted[0] && int(lists[1]->size()) >= wanted[1]) break;
    if (e->LeftIsFolder || e->Action != cmDelete) continue;
    // An entry that exists on both sides is listed in both memos.
    const bool sides[2] = {e->LeftExists, e->RightExists};
    for (int side = 0; side < 2; ++side) {
      if (!sides[side]) continue;
      std::vector<WideString>& list = *lists[side];
      // The length of the list serves as the state: below 1000 a path is added, at exactly 1000
      // the marker, and at 1001 nothing more. This is still needed when one side is full while the
      // other is being filled.
      if (int(list.size()) < kListedPaths)
        list.push_back(e->GetRelativePath(true));
      else if (int(list.size()) == kListedPaths)
        list.push_back(u"[...]");
    }
  }

  // A side without file deletions stays visible if one of its folders was counted, as the folder
  // memo then has something to show.
  const bool leftShows = p.LeftDeleteCount > 0 || leftFolders > 0;
  const bool rightShows = p.RightDeleteCount > 0 || rightFolders > 0;
  const auto showSide = [](bool show, std::initializer_list<platform::forms::TControl*> controls) {
    for (platform::forms::TControl* control : controls) control->SetVisible(show);
  };
  showSide(leftShows, {&dialog.lbLeftSide, &dialog.lbLeftFiles, &dialog.memLeftFiles,
                       &dialog.lbLeftFolders, &dialog.memLeftFolders});
  showSide(rightShows, {&dialog.lbRightSide, &dialog.lbRightFiles, &dialog.memRightFiles,
                        &dialog.lbRightFolders, &dialog.memRightFolders});

  switch (dialog.ShowModal()) {
    case platform::forms::mrOk:
      return;
    case platform::forms::mrCancel:
      // Needs no break, since the call does not return and so cannot run into the default branch.
      RaiseSafetyStop(fromPreview, showPreviewAgain);
    default:
      // Continue without deletions, also when nobody chose.
      CancelDeletions();
      LogWarning(
          "WARNING: the profile was run with deletions disabled due to Special Safety "
          "settings.");
      LogWarning(kUnattendedAdvice);
  }
}

// The deletions stay in the file list, so a preview shown again still has them. The share is
// computed a second time to word the message: the counts are unchanged since CheckSafety, so it
// gives the same answer as there.
void TSafetyChecks::RaiseSafetyStop(bool fromPreview, bool& showPreviewAgain) {
  scan::tSyncProfilePrep& p = profile_;
  const double most = std::max(Percentage(p.LeftDeleteCount, p.LeftFileCount),
                               Percentage(p.RightDeleteCount, p.RightFileCount));
  const bool overall = p.DeletionShareAsks(most);
  p.LastResult = u"Special safety check failed - see Safety settings";
  run_.WriteReportLine();
  // Assigned in both cases, so a stop outside the preview also clears a flag left over from an
  // earlier call.
  showPreviewAgain = fromPreview;
  // Here the folder counts alone led to the prompt, and the text remains the plain one.
  if (!overall) throw ESpecialSafety(kUserAborted);
  std::string message = std::string(kUserAborted) + "\r\n";
  if (p.Unattended)
    message +=
        "To disable these Special Safety Checks for unattended mode,\r\nremove the checkmark "
        "from the Safety settings.";
  throw ESpecialSafety(message);
}

}  // namespace engine
