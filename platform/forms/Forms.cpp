// Showing, hiding, closing and the modal loop of forms.
#include "platform/forms/Forms.h"

#include "platform/forms/Application.h"
#include "platform/forms/MainLoop.h"
#include "platform/forms/Screen.h"

namespace platform::forms {
namespace {

// Restores a flag when the scope ends, also through an exception.
class FlagScope {
 public:
  // The old value is saved before the body overwrites the flag, so nested scopes on one flag each
  // put back what they found.
  FlagScope(bool& flag, bool value) : flag_(flag), previous_(flag) { flag = value; }
  ~FlagScope() { flag_ = previous_; }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

 private:
  bool& flag_;
  bool previous_;
};

// The first visible, enabled button of the form that the predicate accepts.
template <class Predicate>
TButton* FindButton(const TWinControl& parent, Predicate accept) {
  for (TControl* control : parent.Controls()) {
    if (auto* button = dynamic_cast<TButton*>(control);
        button && button->Visible() && button->Enabled() && accept(*button)) {
      return button;
    }
    // The search goes depth first: a container's contents come before its next sibling.
    if (auto* container = dynamic_cast<TWinControl*>(control)) {
      if (TButton* found = FindButton(*container, accept)) return found;
    }
  }
  return nullptr;
}

}  // namespace

TForm::TForm(WideString name) {
  Name = std::move(name);
  // Set without PropertyChanged, so construction runs no hide handler and tells the presenter
  // nothing.
  InitVisible(false);
  Screen().Add(*this);
}

TForm::~TForm() {
  // The presenter is told directly; going through Hide would call DoHide when the derived part of
  // the form is already gone.
  if (Visible()) CurrentPresenter().WindowHidden(*this);
  Screen().Remove(*this);
}

void TForm::CloseWithDefault() {
  TButton* button = FindButton(*this, [](const TButton& b) { return b.Default; });
  if (!button) button = FindButton(*this, [](const TButton& b) { return b.Cancel; });
  if (button) button->Click();
  // A form that nobody can answer must not keep its modal loop waiting.
  if (modal_ && modalResult_ == 0) modalResult_ = mrCancel;
}

// Frame and title space taken off the outer size: a sizeable form 400 wide has a client width of
// 392.
TSize TForm::NonClientSize() const {
  switch (BorderStyle) {
    case TFormBorderStyle::bsNone:
      return {0, 0};
    case TFormBorderStyle::bsSizeable:
      return {8, 27};
    default:
      return {6, 25};
  }
}

int TForm::ClientWidth() const {
  return Width() - NonClientSize().cx;
}

int TForm::ClientHeight() const {
  return Height() - NonClientSize().cy;
}

void TForm::SetClientWidth(int width) {
  SetWidth(width + NonClientSize().cx);
}

void TForm::SetClientHeight(int height) {
  SetHeight(height + NonClientSize().cy);
}

void TForm::SetBounds(int left, int top, int width, int height) {
  // Compared before the base call overwrites the old size; a mere move raises no FormResize.
  const bool resized = width != Width() || height != Height();
  TWinControl::SetBounds(left, top, width, height);
  if (resized) FormResize();
}

void TForm::FocusControl(TWinControl* control) {
  activeControl_ = control;
}

void TForm::Show() {
  SetVisible(true);
  BringToFront();
}

void TForm::Hide() {
  SetVisible(false);
}

void TForm::PropertyChanged(TControlChange change) {
  if (change != TControlChange::Visible) return;
  if (Visible()) {
    // The form is placed before its show handler runs, so the handler can still move it. The
    // presenter hears of it last, once Showing() is false again.
    ApplyPosition();
    {
      FlagScope showing(showing_, true);
      DoShow();
    }
    CurrentPresenter().WindowShown(*this);
  } else {
    DoHide();
    Screen().Deactivate(*this);
    CurrentPresenter().WindowHidden(*this);
  }
}

void TForm::ApplyPosition() {
  if (Position == TPosition::poScreenCenter) CentreOn(nullptr);
  if (Position == TPosition::poMainFormCenter) CentreOn(ApplicationMainForm());
}

void TForm::CentreOn(const TForm* other) {
  // A missing or hidden other form, or the form itself, falls back to the work area.
  const TRect area =
      other && other != this && other->Visible() ? other->BoundsRect() : Screen().WorkArea;
  // In an area 1024 wide starting at 0, a form 400 wide lands at left 312.
  SetBounds(area.Left + (area.Width() - Width()) / 2, area.Top + (area.Height() - Height()) / 2,
            Width(), Height());
}

void TForm::BringToFront() {
  if (Visible()) Screen().Activate(*this);
}

bool TForm::CloseQuery() {
  bool canClose = true;
  FormCloseQuery(canClose);
  return canClose;
}

void TForm::Close() {
  if (modal_) {
    // Only the answer is noted here; the running modal loop picks it up and asks the close query
    // through CloseModal.
    modalResult_ = mrCancel;
    return;
  }
  if (!CloseQuery()) return;
  // Hiding is the default; a close handler that sets caNone keeps the form open.
  TCloseAction action = TCloseAction::caHide;
  DoClose(action);
  if (action == TCloseAction::caHide) Hide();
  if (action == TCloseAction::caMinimize) SetWindowState(TWindowState::wsMinimized);
}

void TForm::CloseModal() {
  TCloseAction action = TCloseAction::caNone;
  if (CloseQuery()) {
    action = TCloseAction::caHide;
    DoClose(action);
  }
  // Reached with caNone when the query refuses or the handler vetoes; clearing the result keeps
  // the modal loop running.
  if (action == TCloseAction::caNone) modalResult_ = 0;
}

int TForm::ShowModal() {
  if (Visible() || !Enabled() || modal_) {
    throw EInvalidOperation("Cannot make a visible window modal");
  }
  // Drops the answer of an earlier show, which would otherwise end the new loop at once.
  modalResult_ = 0;
  {
    FlagScope modal(modal_, true);
    // Declared after the flag scope and so destroyed before it: the form hides while Modal() still
    // reads true, also when the loop throws.
    struct HideAtEnd {
      TForm& form;
      ~HideAtEnd() { form.Hide(); }
    } hideAtEnd{*this};
    Show();
    CurrentPresenter().ModalStarted(*this);
    RunModalLoop();
  }
  return modalResult_;
}

void TForm::RunModalLoop() {
  MainLoop& loop = TheMainLoop();
  for (;;) {
    // Checked before waiting for a message, because the show handler or the presenter may have
    // answered already.
    if (modalResult_ != 0) {
      CloseModal();
      if (modalResult_ != 0) return;
    }
    // Also reached after a refused close, so a refusal cannot outlast the application's end; this
    // way out asks no close query.
    if (loop.Terminated()) {
      modalResult_ = mrCancel;
      return;
    }
    loop.HandleMessage();
  }
}

}  // namespace platform::forms
