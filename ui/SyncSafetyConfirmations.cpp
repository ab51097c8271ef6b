// The safety confirmations dialog and its count-down towards running without deletions.
#include "ui/SyncSafetyConfirmations.h"

#include "base/LocalisableTexts.h"
#include "base/TextHelpers.h"
#include "platform/forms/Application.h"

namespace ui {

namespace {

constexpr int kTickMs = 1000;
// Timer1Timer tests the count before raising it, so with one-second ticks the dialog comes to the
// front on ticks 1, 31, 61 and 91.
constexpr int kTicksBetweenRaises = 30;

}  // namespace

TFSafetyConfirmations::TFSafetyConfirmations() : tKZForm(u"FSafetyConfirmations") {
  SetCaption(u"Safety Confirmations Required");
  SetClientWidth(616);
  SetClientHeight(454);
  // Centred on the main window each time; no stored place.
  RestorePosition = SavePosition = RestoreSize = false;
  lbProfileName.SetCaption(u"Profile:  Profile Name");
  lbExplanation.SetCaption(
      u"This profile cannot continue without user confirmation because of the number of files "
      u"and/or folders to be deleted.");
  lbConfiguration.SetCaption(
      u"These safety checks can be configured or turned off in the Specials category of the "
      u"profile.");
  lbLeftSide.SetCaption(u"Left Side");
  lbRightSide.SetCaption(u"Right Side");
  for (platform::forms::TLabel* label : {&lbLeftFolders, &lbRightFolders})
    label->SetCaption(u"Folders with a large percentage of file deletions:");
  for (platform::forms::TMemo* memo :
       {&memLeftFiles, &memRightFiles, &memLeftFolders, &memRightFolders})
    memo->ReadOnly = true;
  // The three ModalResult values are the dialog's whole answer. mrIgnore is also what the
  // count-down sets, so a time-out and a click on this button look the same to the caller.
  btConfirm.SetCaption(u"CONFIRM DELETIONS");
  btConfirm.ModalResult = platform::forms::mrOk;
  btNoDeletions.SetCaption(u"Continue Without Deletions");
  btNoDeletions.ModalResult = platform::forms::mrIgnore;
  // Nobody to choose: the safe choice.
  btNoDeletions.Default = true;
  btCancel.SetCaption(u"Do Not Continue");
  btCancel.ModalResult = platform::forms::mrCancel;
  btCancel.Cancel = true;
  Timer1.SetInterval(kTickMs);
  Timer1.SetOnTimer([this] { Timer1Timer(); });
  Timer1.SetEnabled(true);
}

// Restarts the count, so ticks that passed between construction and showing don't shorten the
// wait. The count-down label stays hidden until the first tick has written a number into it.
void TFSafetyConfirmations::FormShow() {
  CentreOn(platform::forms::ApplicationMainForm());
  lbSeconds.SetVisible(false);
  Ticks = 0;
  for (platform::forms::TMemo* memo :
       {&memLeftFiles, &memRightFiles, &memLeftFolders, &memRightFolders}) {
    // A hidden list is skipped. With the left files hidden and the right files shown, the focus
    // goes to memRightFiles; with all four hidden it is left alone.
    if (!memo->Visible()) continue;
    memo->SetFocus();
    break;
  }
}

void TFSafetyConfirmations::Timer1Timer() {
  if (Ticks % kTicksBetweenRaises == 0 && Visible()) BringToFront();
  ++Ticks;
  // Ticks has already been raised here: tick 1 shows 119 seconds, tick 119 shows 1, and tick 120
  // hides the label and falls through to the end of the wait.
  lbSeconds.SetVisible(Ticks < kSecondsToWait);
  if (Ticks < kSecondsToWait) {
    lbSeconds.SetCaption(base::txtHINWEISin() + base::IntToStrWidth(kSecondsToWait - Ticks, 0) +
                         u" seconds, the profile will continue without deletions.");
    return;
  }
  Timer1.SetEnabled(false);
  // Only a modal run has a caller waiting for a result, so a dialog shown any other way just stops
  // counting.
  if (Modal()) SetModalResult(platform::forms::mrIgnore);
}

}  // namespace ui
