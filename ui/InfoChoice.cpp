// The file-pair choice dialog.
#include "ui/InfoChoice.h"

#include "base/KZCheckpoints.h"
#include "base/LocalisableTexts.h"
#include "platform/win/Text.h"
#include "ui/Choice.h"
#include "ui/FittingCaption.h"

namespace ui {

namespace {

// Reads nullptr once the application has freed the dialog.
platform::forms::TComponentRef<TFInfoChoice> gInfoChoice;

// Adds bold to the style flags, so the font's other styles stay.
void MakeBold(platform::forms::TLabel& label) {
  platform::forms::TFont font = label.Font();
  font.Style |= platform::forms::fsBold;
  label.SetFont(font);
}

void Trace(const WideString& text) {
  base::TraceCheckpoint(platform::win::WideToUtf8(text));
}

}  // namespace

TFInfoChoice::TFInfoChoice() : tKZForm(u"FInfoChoice") {
  BorderStyle = platform::forms::TFormBorderStyle::bsDialog;
  BorderIcons = platform::forms::biSystemMenu;
  Position = platform::forms::TPosition::poMainFormCenter;
  SetClientWidth(420);
  SetClientHeight(300);
  lbMessage.SetBounds(10, 10, 400, 30);
  lbMessage.SetWordWrap(true);
  MakeBold(lbMessage);
  lbSourceFile.SetBounds(10, 46, 400, 13);
  MakeBold(lbSourceFile);
  lbSourceFilename.SetBounds(10, 62, 400, 13);
  // File names may contain an ampersand, which would otherwise be taken as the mark of an
  // accelerator key.
  lbSourceFilename.ShowAccelChar = false;
  lbSourceSize.SetBounds(10, 78, 190, 13);
  lbSourceDate.SetBounds(210, 78, 200, 13);
  lbDestFile.SetBounds(10, 98, 400, 13);
  MakeBold(lbDestFile);
  lbDestFilename.SetBounds(10, 114, 400, 13);
  lbDestFilename.ShowAccelChar = false;
  lbDestSize.SetBounds(10, 130, 190, 13);
  lbDestDate.SetBounds(210, 130, 200, 13);
  rgChoice.SetBounds(10, 150, 400, 90);
  cbSkipFuture.SetBounds(10, 244, 400, 17);
  btOK.SetBounds(120, 268, 75, 25);
  btOK.Default = true;
  btOK.ModalResult = platform::forms::mrOk;
  btCancel.SetBounds(225, 268, 75, 25);
  btCancel.Cancel = true;
  btCancel.ModalResult = platform::forms::mrCancel;
  // The handlers hold a plain this, which is valid because both controls are members of the form.
  rgChoice.OnClick = [this] { ChoiceClicked(); };
  cbSkipFuture.OnClick = [this] { SkipFutureClicked(); };
}

void TFInfoChoice::FormCreate() {
  RestorePosition = false;
  RestoreSize = false;
}

// Runs within ShowModal, after Choose has filled in the choices. The form is used again for later
// questions, so the tick of the previous one has to be removed here.
void TFInfoChoice::FormShow() {
  Trace(u"TFInfoChoice.FormShow");
  SetCaption(base::txtChoices());
  btOK.SetCaption(base::txtOK());
  btCancel.SetCaption(base::txtCancel());
  cbSkipFuture.SetChecked(false);
  cbSkipFuture.SetCaption(base::txtTurnOffWarning());
  Trace(u"TFInfoChoice.FormShow done");
}

// The box stands for the last choice: ticking it selects that choice, and any other
// choice unticks it.
void TFInfoChoice::SkipFutureClicked() {
  if (cbSkipFuture.Checked()) rgChoice.SetItemIndex(int(rgChoice.Items.size()) - 1);
}

void TFInfoChoice::ChoiceClicked() {
  // With four choices, index 3 keeps the tick and any other index removes it. When
  // SkipFutureClicked selects the last choice, this test therefore leaves the new tick in place.
  if (rgChoice.ItemIndex() != int(rgChoice.Items.size()) - 1) cbSkipFuture.SetChecked(false);
}

// Overwrites the entries left from the previous question and adds those still lacking. A longer
// old list is cleared first: going from three entries to two rebuilds both, so no stale third one
// remains.
void TFInfoChoice::SetChoices(const std::vector<AnsiString>& choices) {
  if (rgChoice.Items.size() > choices.size()) rgChoice.Items.clear();
  for (size_t i = 0; i < choices.size(); ++i) {
    const WideString text = platform::win::AnsiToWide(choices[i]);
    if (i < rgChoice.Items.size()) {
      rgChoice.Items[i] = text;
    } else {
      rgChoice.Items.push_back(text);
    }
  }
  // Comes last, because the fitting has to see the new texts.
  FitChoicesWidth(*this, rgChoice);
}

// Fills the four labels of one file. An empty name means there is no such file, so size, date and
// heading are blanked as well, whatever was passed for them.
void TFInfoChoice::ShowSide(const WideString& name, const WideString& size, const WideString& date,
                            const WideString& heading, platform::forms::TLabel& headingLabel,
                            platform::forms::TLabel& nameLabel, platform::forms::TLabel& sizeLabel,
                            platform::forms::TLabel& dateLabel) {
  const bool shown = !name.empty();
  if (shown) {
    SetFittingCaption(nameLabel, name, 11);
  } else {
    nameLabel.SetCaption({});
  }
  sizeLabel.SetCaption(shown ? size : WideString());
  dateLabel.SetCaption(shown ? date : WideString());
  headingLabel.SetCaption(shown ? heading : WideString());
}

// Returns 0 for Cancel, the 1-based number of the choice after OK, or one more than the number of
// choices when the box is ticked. With three choices, OK on the second gives 2, and OK with the
// box ticked gives 4 instead of 3.
int TFInfoChoice::Choose(const WideString& message, const std::vector<AnsiString>& choices,
                         const WideString& sourceName, const WideString& destName,
                         const WideString& sourceSize, const WideString& destSize,
                         const WideString& sourceDate, const WideString& destDate,
                         int defaultChoice) {
  Trace(u"TFInfoChoice.Choose(" + message + u"," + sourceName + u"," + destName + u"," +
        sourceSize + u"," + destSize + u"," + sourceDate + u"," + destDate + u")");
  // When no dialog can be shown, the default is returned as if it had been chosen.
  if (!ChoiceCanBeShown()) return defaultChoice;
  Trace(u"C1");
  SetChoices(choices);
  Trace(u"C2");
  lbMessage.SetCaption(message);
  // defaultChoice counts from 1 and the radio group from 0, so a default of 0 gives index -1, no
  // selection.
  rgChoice.SetItemIndex(defaultChoice - 1);
  SetEnabled(true);
  Trace(u"C3");
  ShowSide(sourceName, sourceSize, sourceDate, base::txtSourceFile(), lbSourceFile,
           lbSourceFilename, lbSourceSize, lbSourceDate);
  Trace(u"C4");
  ShowSide(destName, destSize, destDate,
           sourceName.empty() ? base::txtTargetFile() : base::txtDestinationFile(), lbDestFile,
           lbDestFilename, lbDestSize, lbDestDate);
  Trace(u"C5");
  const bool ok = ShowModal() == platform::forms::mrOk;
  Trace(u"C6");
  int result = 0;
  // OK without a selection gives -1 + 1 = 0, which the caller cannot tell from Cancel.
  if (ok) result = cbSkipFuture.Checked() ? int(choices.size()) + 1 : rgChoice.ItemIndex() + 1;
  Trace(u"C7");
  if (Visible()) Hide();
  Trace(u"C8");
  return result;
}

TFInfoChoice& FInfoChoice() {
  return FormOnFirstUse(gInfoChoice);
}

}  // namespace ui
