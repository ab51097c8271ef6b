// The log-on dialog and its count-down.
#include "ui/UserAccount.h"

#include <initializer_list>

#include "base/BasicUtils.h"
#include "base/LocalisableTexts.h"
#include "base/TextHelpers.h"

namespace ui {

namespace {

using platform::forms::TControl;

constexpr int kTickMs = 1000;
// The count is tested before it is raised, so the dialog is brought forward on ticks 1, 31, 61 and
// so on, with or without AutoClose.
constexpr int kTicksBetweenRaises = 30;

// Sets position and width but passes the control's present height back in, so the height is left
// as it was.
void Place(TControl& control, int left, int top, int width) {
  control.SetBounds(left, top, width, control.Height());
}

// The password row takes the place of the domain row, which this system never asks for.
void DropDomainRow(TFUserAccount& dialog) {
  // Copies the domain row's positions, so it relies on the constructor having placed both rows:
  // the label moves from 148 to 120 and the edit from 144 to 116. Left and width already match.
  dialog.lbPassword.SetTop(dialog.lbDomain.Top());
  dialog.edPassword.SetTop(dialog.edDomain.Top());
  const std::initializer_list<TControl*> domainRow = {&dialog.lbDomain, &dialog.edDomain,
                                                      &dialog.lbDomainHint};
  for (TControl* control : domainRow) control->SetVisible(false);
}

}  // namespace

TFUserAccount::TFUserAccount() : tKZForm(u"FUserAccount") {
  SetCaption(u"Log On Information");
  SetClientWidth(420);
  SetClientHeight(260);
  BorderStyle = platform::forms::TFormBorderStyle::bsDialog;
  RestorePosition = SavePosition = RestoreSize = false;
  Label3.SetWordWrap(true);
  Label3.SetCaption(u"    You can optionally specify the Log On Account for your profile here.");
  Place(Label3, 12, 8, 396);
  lbUser.SetCaption(u"User Name:");
  Place(lbUser, 12, 92, 90);
  Place(edUser, 110, 88, 200);
  lbDomain.SetCaption(u"Domain:");
  Place(lbDomain, 12, 120, 90);
  Place(edDomain, 110, 116, 200);
  lbDomainHint.SetCaption(u"(usually blank)");
  Place(lbDomainHint, 316, 120, 90);
  lbPassword.SetCaption(u"Password:");
  Place(lbPassword, 12, 148, 90);
  Place(edPassword, 110, 144, 200);
  edPassword.PasswordChar = u'*';
  cbSavePassword.SetCaption(u"Save User Name And Password");
  Place(cbSavePassword, 110, 176, 250);
  // FormShow blanks this text, so the X is not seen; the count-down writes the real number from
  // the first tick on.
  lbSeconds.SetCaption(u"Note: in X seconds, this dialog will close automatically.");
  Place(lbSeconds, 12, 204, 396);
  btOK.SetCaption(u"OK");
  btOK.ModalResult = platform::forms::mrOk;
  btCancel.SetCaption(u"Cancel");
  btCancel.ModalResult = platform::forms::mrCancel;
  // Nobody there to type an account: closing the dialog answers Cancel.
  btCancel.Cancel = true;
  Timer1.SetInterval(kTickMs);
  Timer1.SetOnTimer([this] { Timer1Timer(); });
  // The timer runs from construction, before the dialog is on screen. Timer1Timer drops those
  // early ticks and FormShow sets the count to zero.
  Timer1.SetEnabled(true);
}

void TFUserAccount::FormShow() {
  // With the name already filled in, only the password is left to type. This reads the edits, so
  // their texts must be set before the dialog is shown.
  if (!edUser.Text().empty() && edPassword.Text().empty()) edPassword.SetFocus();
  Ticks = 0;
  lbSeconds.SetCaption(u"");
}

void TFUserAccount::Timer1Timer() {
  if (!Visible()) return;
  if (Ticks % kTicksBetweenRaises == 0) BringToFront();
  ++Ticks;
  // Without AutoClose the tick ends here: the dialog has been raised and counted, but the label
  // stays empty and no result is set.
  if (!AutoClose) return;
  lbSeconds.SetVisible(Ticks < kSecondsToWait);
  // Tick 1 announces 119 seconds and tick 119 announces 1. Tick 120 has hidden the label above and
  // goes on to close the dialog.
  if (Ticks < kSecondsToWait) {
    lbSeconds.SetCaption(base::txtHINWEISin() + base::IntToStrWidth(kSecondsToWait - Ticks, 0) +
                         u" seconds, this dialog will close automatically.");
    return;
  }
  // ShowLogOnDialog accepts only mrOk, so to its caller a time-out is the same false as Cancel.
  if (Modal()) SetModalResult(platform::forms::mrIgnore);
}

// Fills the dialog completely before ShowModal, because FormShow picks the focus from the texts
// and the timer reads AutoClose. The arguments are written only after OK; on Cancel or a time-out
// user, password and *saveFlag keep their values.
bool ShowLogOnDialog(WideString& user, WideString& password, const WideString& question,
                     bool autoClose, bool saveChecked, bool* saveFlag) {
  TAppFormScope<TFUserAccount> dialog;
  dialog->edUser.SetText(user);
  dialog->edPassword.SetText(password);
  DropDomainRow(*dialog);
  dialog->cbSavePassword.SetVisible(saveFlag != nullptr);
  dialog->cbSavePassword.SetChecked(saveChecked);
  // An empty question leaves the explanation set by the constructor.
  if (!question.empty()) dialog->Label3.SetCaption(question);
  dialog->AutoClose = autoClose;
  if (dialog->ShowModal() != platform::forms::mrOk) return false;
  user = base::TrimBlanksWide(dialog->edUser.Text());
  password = dialog->edPassword.Text();
  if (saveFlag) *saveFlag = dialog->cbSavePassword.Checked();
  return true;
}

}  // namespace ui
