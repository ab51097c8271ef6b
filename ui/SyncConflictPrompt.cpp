// The conflict prompt and its two-minute count-down.
#include "ui/SyncConflictPrompt.h"

#include <string>

#include "base/LocalisableTexts.h"
#include "platform/forms/Graphics.h"
#include "platform/win/Text.h"

namespace ui {

namespace {

constexpr int kTickMs = 1000;
// At one tick a second this is two minutes.
constexpr std::int32_t kTicksUntilIgnore = 120;
constexpr std::int32_t kTicksBetweenRaises = 30;

}  // namespace

TFConflictPrompt::TFConflictPrompt() : tKZForm(u"FConflictPrompt") {
  SetCaption(u"Synchronization Prompt");
  SetClientWidth(480);
  SetClientHeight(330);
  lbDeletionHeading.SetBounds(10, 10, 460, 16);
  lbDeletionHeading.SetCaption(u"Files have been changed on both sides.");
  platform::forms::TFont bold = lbDeletionHeading.Font();
  bold.Style |= platform::forms::fsBold;
  lbDeletionHeading.SetFont(bold);
  Label2.SetBounds(10, 30, 460, 13);
  Label2.SetCaption(u"In which direction should these files be copied?");
  lbFiles.SetBounds(10, 50, 460, 13);
  platform::forms::TFont red = lbFiles.Font();
  red.Color = platform::forms::clRed;
  lbFiles.SetFont(red);
  memFiles.SetBounds(10, 68, 460, 170);
  memFiles.ReadOnly = true;
  memFiles.ScrollBars = platform::forms::TScrollStyle::ssBoth;
  // The buttons stack at 246, 272 and 298, so the last ends at 320, inside the height of 330.
  int top = 246;
  for (TKZButton* button : {&btCopyL2R, &btCopyR2L, &btIgnore}) {
    button->SetBounds(10, top, 300, 22);
    top += 26;
  }
  btCopyL2R.SetCaption(u"Copy from Left to Right");
  // Both copy buttons close with mrOk; only the two flags tell the caller which direction was
  // chosen. btIgnore sets neither.
  btCopyL2R.ModalResult = platform::forms::mrOk;
  btCopyL2R.OnClick = [this] { CopyLeftToRight = true; };
  btCopyR2L.SetCaption(u"Copy from Right to Left");
  btCopyR2L.ModalResult = platform::forms::mrOk;
  btCopyR2L.OnClick = [this] { CopyRightToLeft = true; };
  btIgnore.SetCaption(u"Don't Copy For Now - Prompt Again Later");
  btIgnore.ModalResult = platform::forms::mrIgnore;
  lbSeconds.SetBounds(320, 250, 150, 40);
  lbSeconds.SetWordWrap(true);
  // The count-down must not run before the prompt is on screen, so FormShow starts the timer.
  Timer1.SetEnabled(false);
  Timer1.SetInterval(kTickMs);
  Timer1.SetOnTimer([this] { Timer1Timer(); });
}

void TFConflictPrompt::FormShow() {
  // Each showing gets the full two minutes.
  Ticks = 0;
  memFiles.SetVisible(true);
  memFiles.SetFocus();
  Timer1.SetEnabled(true);
}

void TFConflictPrompt::Timer1Timer() {
  // Ticks that arrive while the prompt is hidden do not use up its time.
  if (!Visible()) return;
  // Tested before the increment, so the first tick raises the window at once, and later ones do at
  // counts 30, 60 and 90.
  if (Ticks % kTicksBetweenRaises == 0) BringToFront();
  ++Ticks;
  // The first tick shows 119 and the 119th shows 1. The 120th falls through and ends the prompt.
  if (Ticks < kTicksUntilIgnore) {
    lbSeconds.SetCaption(base::txtHINWEISin() +
                         platform::win::AnsiToWide(std::to_string(kTicksUntilIgnore - Ticks)) +
                         u" seconds, the profile will continue without copying these files.");
    lbSeconds.SetVisible(true);
    return;
  }
  lbSeconds.SetVisible(false);
  Timer1.SetEnabled(false);
  // The same result as btIgnore, so the caller needs no separate case for a prompt nobody
  // answered.
  SetModalResult(platform::forms::mrIgnore);
}

}  // namespace ui
