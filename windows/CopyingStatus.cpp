// The copying status window and its buttons.
#include "windows/CopyingStatus.h"

#include <algorithm>
#include <climits>
#include <cstdio>

#include "base/LocalisableTexts.h"
#include "base/MainThread.h"
#include "base/RetryPause.h"
#include "base/SyncFileHelpers.h"
#include "platform/forms/MainLoop.h"
#include "platform/forms/Screen.h"
#include "platform/win/Text.h"
#include "ui/Decision.h"
#include "ui/Progress.h"
#include "ui/UserIO.h"

namespace windows {

namespace pw = platform::win;

namespace {

// The constructor sets this and the destructor clears it, so FCopyingStatus() gives null before
// the first window exists and after the last registered one is gone.
TFCopyingStatus* gCopyingStatus = nullptr;
// A cancel question is open (any copying window's).
bool gCancelQuestionOpen = false;

constexpr int kCancelQuestionSeconds = 30;
// Wait between two message pumps while Pause holds, so a click made during the wait is handled at
// the next pump.
constexpr int kPauseStepMs = 100;

// "1,234 kB of 5,678 kB ( 21.73%)", or the bytes alone without a total.
WideString BytesOfText(Int64 done, Int64 total) {
  AnsiString text = base::SizeToTextWithBytes(done);
  // Without a total there is nothing to divide by, so the text ends after the bytes done.
  if (total > 0) {
    char percent[16];
    // The width of 6 pads short figures, so 21.73 becomes " 21.73" while 100.00 fills the field.
    std::snprintf(percent, sizeof percent, "%6.2f", double(done) / double(total) * 100.0);
    text += " of " + base::SizeToTextWithBytes(total) + " (" + percent + "%)";
  }
  return pw::AnsiToWide(text);
}

// Bar positions are int but sizes are 64-bit, so bars count in steps of 1000 bytes: 5,678,000
// bytes give 5678 steps, 999 bytes give 0, and anything too large stops at INT_MAX.
int BarSteps(Int64 amount) {
  return amount / 1000 > INT_MAX ? INT_MAX : int(amount / 1000);
}

}  // namespace

TFCopyingStatus::TFCopyingStatus() : tKZForm(u"FCopyingStatus") {
  SetCaption(u"Synchronization Progress");
  SetClientWidth(484);
  SetClientHeight(488);
  PlaceControls();
  lbCopying.SetCaption(u"Copying");
  lbTime.SetCaption({});
  lbErrors.SetCaption(u"Errors with X files. Last message=");
  lbErrors.SetVisible(false);
  Label2.SetCaption(u"from");
  Label3.SetCaption(u"to");
  lbCopyingZIPPackage.SetCaption(u"Copying ZIP package");
  lbCopyingZIPPackage.SetVisible(false);
  pbCopyingZIPPackage.SetVisible(false);
  btCancel.SetCaption(u"Cancel");
  btCancel.OnClick = [this] { btCancelClick(); };
  btPause.SetCaption(u"Pause");
  btPause.OnClick = [this] { btPauseClick(); };
  btDatabaseModeOff.SetCaption(u"Turn Off Database-Safe Mode");
  btDatabaseModeOff.SetVisible(false);
  btDatabaseModeOff.OnClick = [this] { btDatabaseModeOffClick(); };
  GroupBox1.SetCaption(u" No (Exclusive) Access To: ");
  GroupBox1.SetVisible(false);
  Memo1.ReadOnly = true;
  gCopyingStatus = this;
}

TFCopyingStatus::~TFCopyingStatus() {
  // A window built later may have registered itself in the meantime; its pointer must survive this
  // one's end.
  if (gCopyingStatus == this) gCopyingStatus = nullptr;
}

// One line per item, top to bottom, as the window has always shown them.
void TFCopyingStatus::PlaceControls() {
  constexpr int kWidth = 468;
  constexpr int kLine = 17;
  constexpr int kBar = 18;
  Panel1.SetBounds(8, 8, kWidth, 376);
  lbCopying.SetBounds(0, 0, kWidth, kLine);
  lbFileNumber.SetBounds(0, 24, kWidth, kLine);
  pbFileNumber.SetBounds(0, 44, kWidth, kBar);
  lbTotalBytes.SetBounds(0, 70, kWidth, kLine);
  pbTotalBytes.SetBounds(0, 90, kWidth, kBar);
  Label2.SetBounds(0, 118, 40, kLine);
  lbFromDir.SetBounds(44, 118, kWidth - 44, kLine);
  Label3.SetBounds(0, 140, 40, kLine);
  lbToDir.SetBounds(44, 140, kWidth - 44, kLine);
  lbBytes.SetBounds(0, 166, kWidth, kLine);
  pbBytes.SetBounds(0, 186, kWidth, kBar);
  lbTime.SetBounds(0, 212, kWidth, kLine);
  lbErrors.SetBounds(0, 234, kWidth, 2 * kLine);
  cbSpeedLimit.SetBounds(0, 274, 320, 20);
  lbCopyingZIPPackage.SetBounds(0, 298, kWidth, kLine);
  pbCopyingZIPPackage.SetBounds(0, 318, kWidth, kBar);
  btCancel.SetBounds(0, 346, 90, 26);
  btPause.SetBounds(100, 346, 90, 26);
  btDatabaseModeOff.SetBounds(200, 346, 220, 26);
  GroupBox1.SetBounds(8, 392, kWidth, 88);
  Memo1.SetBounds(8, 18, kWidth - 16, 62);
}

void TFCopyingStatus::Changed() {
  if (OnChange) OnChange();
}

void TFCopyingStatus::FormShow() {
  btCancel.SetEnabled(true);
  // The margin is 8 pixels at 96 DPI and grows with the screen, for example 8 * 144 / 96 = 12 at
  // 144 DPI.
  const int margin = platform::forms::MulDiv(8, platform::forms::Screen().PixelsPerInch, 96);
  Panel1.SetBounds(margin, margin, Panel1.Width(), Panel1.Height());
  Changed();
}

void TFCopyingStatus::FormClose(platform::forms::TCloseAction&) {
  // Closing counts as cancelling, but a run that Cancel has already stopped is not reported to the
  // profile a second time.
  if (cancelRequested_ == 0) {
    cancelRequested_ = -1;
    if (Profile) Profile->CancelFromWindow();
  }
  Changed();
}

void TFCopyingStatus::Prepare(bool obeySpeedLimit, double speedLimit, std::int32_t filesToProcess,
                              Int64 bytesPlanned) {
  char limit[32];
  std::snprintf(limit, sizeof limit, "%.2f", speedLimit);
  cbSpeedLimit.SetCaption(u"Obey Speed Limit (" + pw::AnsiToWide(limit) + u" MB/sec)");
  cbSpeedLimit.SetChecked(obeySpeedLimit);
  btDatabaseModeOff.SetVisible(false);
  lbBytes.SetVisible(false);
  pbBytes.SetVisible(false);
  filesToProcess_ = filesToProcess;
  pbFileNumber.SetRange(0, filesToProcess);
  pbFileNumber.SetPosition(0);
  pbTotalBytes.SetRange(0, 1000);
  // A negative plan becomes 0, which BytesOfText takes as "no total".
  bytesPlanned_ = std::max<Int64>(bytesPlanned, 0);
  // 2,000,000 planned bytes give 2000 bytes per step. Below 1000 bytes the quotient would be 0,
  // and ShowTotalBytes divides by it, hence the minimum of 1.
  totalBarScale_ = std::max<Int64>(bytesPlanned_ / 1000, 1);
  pbTotalBytes.SetVisible(bytesPlanned > 0);
  lbTotalBytes.SetVisible(bytesPlanned > 0);
  Memo1.Lines.clear();
  Memo1.SetVisible(false);
  Changed();
}

void TFCopyingStatus::ShowStatusText(const WideString& text, bool hideTimeAndNumber,
                                     bool hideBytes) {
  lbCopying.SetCaption(text);
  // The two switches only hide. ShowTime, ShowFileNumber and ShowFileBytes bring their controls
  // back with the next figure.
  if (hideTimeAndNumber) {
    lbTime.SetVisible(false);
    lbFileNumber.SetVisible(false);
  }
  if (hideBytes) {
    lbBytes.SetVisible(false);
    pbBytes.SetVisible(false);
  }
  Changed();
}

void TFCopyingStatus::ShowFileNumber(std::int32_t number) {
  lbFileNumber.SetCaption(u"File #" + pw::AnsiToWide(std::to_string(number)) + u" of " +
                          pw::AnsiToWide(std::to_string(filesToProcess_)));
  lbFileNumber.SetVisible(true);
  Changed();
}

void TFCopyingStatus::SetFileNumberBar(std::int32_t filesDone) {
  // A count outside the range set by Prepare leaves the bar where it was, though it is still made
  // visible.
  if (filesDone >= pbFileNumber.Min() && filesDone <= pbFileNumber.Max())
    pbFileNumber.SetPosition(filesDone);
  pbFileNumber.SetVisible(true);
  Changed();
}

void TFCopyingStatus::ShowTotalBytes(Int64 done) {
  // Prepare hides this label when no bytes are planned, so its visibility also tells whether a
  // total exists. In that case OnChange is not called either.
  if (!lbTotalBytes.Visible()) return;
  lbTotalBytes.SetCaption(BytesOfText(done, bytesPlanned_));
  const Int64 steps = done / totalBarScale_;
  // Rounding the scale down can yield more than 1000 steps: 1,999 planned bytes have scale 1 and
  // so up to 1,999 steps. Positions past the end are skipped.
  if (steps <= pbTotalBytes.Max()) pbTotalBytes.SetPosition(int(steps));
  Changed();
}

void TFCopyingStatus::ShowFileBytes(Int64 done, Int64 size) {
  lbBytes.SetVisible(true);
  lbBytes.SetCaption(BytesOfText(done, size));
  if (size > 0) {
    // The new maximum has to be in place before the position, because the check below compares
    // against this file's size and not the previous one's.
    pbBytes.SetMax(BarSteps(size));
    pbBytes.SetVisible(true);
    if (done / 1000 <= pbBytes.Max()) pbBytes.SetPosition(BarSteps(done));
  }
  Changed();
}

void TFCopyingStatus::ShowTime(const WideString& text) {
  lbTime.SetCaption(text);
  lbTime.SetVisible(true);
  Changed();
}

void TFCopyingStatus::ShowFolders(const WideString& from, const WideString& to) {
  lbFromDir.SetCaption(from);
  lbToDir.SetCaption(to);
  Label2.SetVisible(true);
  // Without a target folder the word "to" would stand alone, so it is hidden.
  Label3.SetVisible(!to.empty());
  Changed();
}

void TFCopyingStatus::btCancelClick() {
  // The question below must reach the user, whatever answers the other questions.
  ui::AutoAnswerScope ask(false);
  // When the window runs modally, the button merely ends the modal loop; neither the cancel flag
  // nor the profile is touched.
  if (Modal()) {
    SetModalResult(platform::forms::mrCancel);
    return;
  }
  // The caption is part of the logic: a button reading "Skip" cancels without asking, so changing
  // that text changes the behaviour.
  const bool cancel = btCancel.Caption() == u"Skip" || AskCancel();
  // The question lets further clicks through while it is open. If one of them has already set the
  // flag, the answer to this older question must not reset it to 0.
  if (cancelRequested_ == 0) cancelRequested_ = cancel ? -1 : 0;
  if (cancel && Profile) Profile->CancelFromWindow();
  Changed();
}

bool TFCopyingStatus::AskCancel() {
  // The question can be put only from the main thread; elsewhere the answer is no.
  if (!base::IsMainThread()) return false;
  if (gCancelQuestionOpen) return true;
  // Set before the dialog opens, since a second click arrives from inside DecisionBoxW. It is
  // reset after the catch, because a flag left set would turn each later click into a yes without
  // a question.
  gCancelQuestionOpen = true;
  bool yes = false;
  try {
    yes = ui::DecisionBoxW(base::qAbort(), false, false, "", kCancelQuestionSeconds, 0, 0) == 1;
  } catch (const pw::Exception&) {
    yes = false;  // a question that fails is no
  }
  gCancelQuestionOpen = false;
  return yes;
}

void TFCopyingStatus::btPauseClick() {
  // This handler is re-entered: the first press stays in the loop below, and the second press,
  // delivered by ProcessMessages, lands here, clears paused_ and thereby lets the outer call
  // return.
  if (paused_ != 0) {
    paused_ = 0;
    btPause.SetCaption(base::txtPause());
    Changed();
    return;
  }
  btPause.SetCaption(base::txtContinue());
  // Must be set before the loop, which would otherwise end at its first test.
  paused_ = -1;
  Changed();
  // The run stands still at its next message pump, which has brought it here.
  platform::forms::MainLoop& loop = platform::forms::TheMainLoop();
  // Besides a second press, a cancel, the closing of the program or a terminated main loop ends
  // the hold, so a paused run cannot block any of them.
  while (paused_ != 0 && cancelRequested_ == 0 && !ui::ProgramClosing && !loop.Terminated()) {
    loop.ProcessMessages();
    base::RetryPause(kPauseStepMs);
  }
}

void TFCopyingStatus::btDatabaseModeOffClick() {
  if (!Profile) return;
  Profile->TurnOffDatabaseSafeMode();
  // Disabled after use so that another click does not repeat the request.
  btDatabaseModeOff.SetEnabled(false);
  Changed();
}

TFCopyingStatus* FCopyingStatus() {
  return gCopyingStatus;
}

}  // namespace windows
