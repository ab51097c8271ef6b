// The choice dialog and its hand-over from worker threads.
#include "ui/Choice.h"

#include <algorithm>
#include <mutex>

#include "base/KZThreads.h"
#include "base/LocalisableTexts.h"
#include "base/MainThread.h"
#include "platform/forms/Graphics.h"
#include "platform/forms/MainLoop.h"
#include "platform/forms/Presenter.h"
#include "ui/UserIO.h"

namespace ui {

namespace {

constexpr size_t kMostRadioChoices = 5;
constexpr int kChoicePadding = 40;

// Serialises worker threads that ask; held for the whole hand-over.
std::mutex ChoiceLock;
// Reads nullptr once the application has freed the dialog.
platform::forms::TComponentRef<TFChoice> gChoice;

}  // namespace

bool ChoiceCanBeShown() {
  // A single failing condition is enough to fall back to the default. ChooseOnMainThread asks
  // again after each showing, since the application can end while the dialog is open.
  return !AutoAnswer && platform::forms::PresenterAttended() &&
         !platform::forms::TheMainLoop().Terminated();
}

void FitChoicesWidth(platform::forms::TForm& form, platform::forms::TItemsControl& control) {
  int widest = 0;
  for (const auto& item : control.Items) {
    widest = std::max(widest, platform::forms::TextExtent(form.Font(), item).cx);
  }
  const int needed = widest + kChoicePadding;
  if (control.Width() < needed) {
    // Window and control grow by the same amount, which keeps the right margin: a widest text of
    // 300 needs 340, so a control of 280 and a client width of 300 become 340 and 360. Nothing is
    // narrowed again for a later question with shorter texts.
    const int growth = needed - control.Width();
    form.SetClientWidth(form.ClientWidth() + growth);
    control.SetWidth(needed);
  }
}

TFChoice::TFChoice() : tKZForm(u"FChoice") {
  BorderStyle = platform::forms::TFormBorderStyle::bsDialog;
  BorderIcons = platform::forms::biSystemMenu;
  Position = platform::forms::TPosition::poMainFormCenter;
  SetClientWidth(300);
  SetClientHeight(220);
  lbMessage.SetBounds(10, 10, 280, 40);
  lbMessage.SetWordWrap(true);
  lbMessage.Layout = platform::forms::TTextLayout::tlCenter;
  rgChoice.SetBounds(10, 56, 280, 120);
  // Same place as the radio group; Prepare makes just one of the two visible.
  lbChoice.SetBounds(10, 56, 280, 120);
  btOK.SetBounds(60, 186, 75, 25);
  btOK.Default = true;
  btOK.ModalResult = platform::forms::mrOk;
  btCancel.SetBounds(165, 186, 75, 25);
  btCancel.Cancel = true;
  btCancel.ModalResult = platform::forms::mrCancel;
}

void TFChoice::FormCreate() {
  RestorePosition = false;
  RestoreSize = false;
}

void TFChoice::FormShow() {
  SetCaption(base::txtChoices());
  btOK.SetCaption(base::txtOK());
  btCancel.SetCaption(base::txtCancel());
  // Relies on Prepare having set UseList before the show, so the focus goes to the visible
  // control.
  ChoiceControl().SetFocus();
}

platform::forms::TItemsControl& TFChoice::ChoiceControl() {
  if (UseList) return lbChoice;
  return rgChoice;
}

void TFChoice::Prepare(const WideString& message, const std::vector<WideString>& choices,
                       int defaultChoice) {
  // Set before the first ChoiceControl call below, which picks the control by it. The dialog is
  // reused between questions, so both controls are emptied, whichever was used last.
  UseList = choices.size() > kMostRadioChoices;
  rgChoice.SetVisible(!UseList);
  lbChoice.SetVisible(UseList);
  rgChoice.Items.clear();
  lbChoice.Items.clear();
  rgChoice.SetItemIndex(-1);
  lbChoice.SetItemIndex(-1);
  ChoiceControl().Items = choices;
  FitChoicesWidth(*this, ChoiceControl());
  lbMessage.SetCaption(message);
  // The default counts from 1: 3 selects index 2, and 0 gives -1, no selection. It is set after
  // the items it refers to.
  ChoiceControl().SetItemIndex(defaultChoice - 1);
  SetEnabled(true);
}

int TFChoice::ChooseOnMainThread(const WideString& message, const std::vector<WideString>& choices,
                                 int defaultChoice, bool cancelAllowed) {
  Prepare(message, choices, defaultChoice);
  btCancel.SetVisible(cancelAllowed);
  int result = 0;
  do {
    const bool ok = ShowModal() == platform::forms::mrOk;
    // OK with nothing selected gives -1 + 1 = 0, the same as a cancel, so without cancelAllowed
    // the dialog comes back for that too.
    result = ok ? ChoiceControl().ItemIndex() + 1 : 0;
    // A person who closes the window is asked again, unless nobody is there any more.
    if (!ChoiceCanBeShown() && result <= 0) return defaultChoice;
  } while (!cancelAllowed && result <= 0);
  return result;
}

int TFChoice::Choose(const WideString& message, const std::vector<WideString>& choices,
                     int defaultChoice, bool cancelAllowed) {
  if (!ChoiceCanBeShown()) return defaultChoice;
  if (base::IsMainThread()) {
    return ChooseOnMainThread(message, choices, defaultChoice, cancelAllowed);
  }
  base::TKZThread* worker = base::CurrentKZThread();
  if (!worker) return defaultChoice;
  // The main thread has returned above without taking this lock. If it waited here, the worker
  // holding the lock could be waiting for the main thread in Synchronize, and neither would go on.
  std::lock_guard guard(ChoiceLock);
  int result = defaultChoice;
  // The lambda refers to this function's locals and arguments, so it has to finish before
  // Synchronize returns.
  base::TKZThread::Synchronize(
      worker, [&] { result = ChooseOnMainThread(message, choices, defaultChoice, cancelAllowed); });
  return result;
}

TFChoice& FChoice() {
  // Makes a new dialog if the application has freed the former one, so a reference should not be
  // kept beyond that point.
  return FormOnFirstUse(gChoice);
}

}  // namespace ui
