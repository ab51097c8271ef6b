// The text input dialog, its layout rules and its answer history.
#include "ui/GetInput.h"

#include <algorithm>
#include <vector>

#include "base/CommaText.h"
#include "base/Crt.h"
#include "base/IniSafeText.h"
#include "base/LocalisableTexts.h"
#include "base/SettingsStore.h"
#include "platform/forms/Screen.h"

namespace ui {

TfGetInput* FGetInput = nullptr;

namespace {

using platform::forms::TControl;
using platform::win::AnsiString;

// Key codes of the Up and Down arrows, as edEditKeyDown receives them.
constexpr int kKeyUp = 38;
constexpr int kKeyDown = 40;
constexpr int kWideDialog = 656;
constexpr const char* kHistorySection = "History";
constexpr const char* kAnswersName = "InputHistory1";
constexpr const char* kPromptLengthsName = "What1";

// Earlier answers, each with the length of the prompt it answered (same index).
struct InputHistory {
  // Set by the first load, so the settings are read once until ForgetInputHistory resets it.
  bool loaded = false;
  std::vector<WideString> answers;
  std::vector<WideString> promptLengths;
};

InputHistory& History() {
  static InputHistory history;
  return history;
}

// Reads one stored list and takes off the X that WriteHistoryList puts at each end: "X5,13X"
// becomes "5,13" and then two entries. Text without that frame is parsed as it stands.
std::vector<WideString> ReadHistoryList(const char* name) {
  AnsiString stored = base::ReadSetting(name, kHistorySection, true);
  if (stored.size() >= 3 && stored.front() == 'X' && stored.back() == 'X') {
    stored = stored.substr(1, stored.size() - 2);
  }
  return base::CommaTextToList(base::IniStringToWide(stored));
}

void WriteHistoryList(const char* name, const std::vector<WideString>& list) {
  base::WriteSetting(name, "X" + base::WideToIniString(base::ListToCommaText(list), 0) + "X",
                     kHistorySection);
}

// The two lists belong together by index. When their sizes differ, say three answers and two
// lengths, no pairing can be relied on and both are dropped from memory; the stored lists stay
// until Remember next writes.
InputHistory& LoadedHistory() {
  InputHistory& history = History();
  if (history.loaded) return history;
  history.loaded = true;
  history.answers = ReadHistoryList(kAnswersName);
  history.promptLengths = ReadHistoryList(kPromptLengthsName);
  if (history.answers.size() != history.promptLengths.size()) {
    history.answers.clear();
    history.promptLengths.clear();
  }
  return history;
}

// The digits are plain ASCII, so widening them one by one gives the right text.
WideString LengthText(std::size_t length) {
  const std::string digits = std::to_string(length);
  return WideString(digits.begin(), digits.end());
}

// Adds the pair of answer and prompt length unless it is already there. The same answer under
// another length is a new pair. Both lists grow and are written together, which keeps their sizes
// equal for the next load.
void Remember(const WideString& answer, std::size_t promptLength) {
  InputHistory& history = LoadedHistory();
  const WideString length = LengthText(promptLength);
  for (std::size_t i = 0; i < history.answers.size(); ++i) {
    if (history.answers[i] == answer && history.promptLengths[i] == length) return;
  }
  history.answers.push_back(answer);
  history.promptLengths.push_back(length);
  WriteHistoryList(kAnswersName, history.answers);
  WriteHistoryList(kPromptLengthsName, history.promptLengths);
}

int Right(const TControl& control) {
  return control.Left() + control.Width();
}

int Bottom(const TControl& control) {
  return control.Top() + control.Height();
}

// Only ever makes the dialog taller. A box at top 84 and 17 high needs 84 + 17 + 8 = 109, which
// the initial height of 112 already covers.
void GrowToShow(TfGetInput& dialog, const TControl& control) {
  dialog.SetClientHeight(std::max(dialog.ClientHeight(), Bottom(control) + 8));
}

// The option's control of the chosen kind shows its caption and state; the other kind at the
// same place is hidden.
TControl& ShowOption(platform::forms::TCheckBox& box, platform::forms::TRadioButton& radio,
                     const TInputOption& option, bool useRadioButtons) {
  // The starting state is read through Result, so the caller must have set that bool. The control
  // returned is the visible one, which the layout steps then measure.
  if (useRadioButtons) {
    radio.SetCaption(option.Caption);
    radio.SetChecked(*option.Result);
    box.SetVisible(false);
    return radio;
  }
  box.SetCaption(option.Caption);
  box.SetChecked(*option.Result);
  radio.SetVisible(false);
  return box;
}

// The buttons stack at the right, Cancel at the height of the first option and OK above it;
// the edits end short of them.
void StackButtons(TfGetInput& dialog, const TControl& firstOption) {
  dialog.OK.SetLeft(dialog.Abbrechen.Left());
  dialog.OK.SetWidth(dialog.Abbrechen.Width());
  // Cancel must move first, since OK is placed from its top. With the first option at 62 and
  // buttons 27 high, OK lands at 62 - 9 - 27 = 26, and edits starting at 8 get a width of 332 - 12
  // - 8 = 312.
  dialog.Abbrechen.SetTop(firstOption.Top());
  dialog.OK.SetTop(dialog.Abbrechen.Top() - 9 - dialog.OK.Height());
  for (TControl* edit : std::initializer_list<TControl*>{&dialog.edEdit, &dialog.edStdEdit}) {
    edit->SetWidth(dialog.OK.Left() - 12 - edit->Left());
  }
}

// Fills the form before it is shown. Beware of the parameter order: second comes before first, and
// as both have one type, the compiler accepts them swapped.
void Prepare(TfGetInput& dialog, const WideString& prompt, int maxLength, bool useRadioButtons,
             const TInputOption& second, const TInputOption& first, const WideString& note,
             const WideString& initialText) {
  dialog.edEdit.MaxLength = maxLength;
  dialog.edEdit.SetText(initialText);
  // A prompt of several lines needs a label that grows with its text; FormShow later compares its
  // bottom with the edit.
  if (prompt.find(u'\r') != WideString::npos) dialog.lbLabel.SetAutoSize(true);
  dialog.lbLabel.SetCaption(prompt);
  // The wide form starts at a maxLength of 200 and a screen 1024 pixels wide.
  if (maxLength > 199 && platform::forms::Screen().Width > 1023) dialog.SetWidth(kWideDialog);
  dialog.Label1.SetCaption(note);
  if (!note.empty()) {
    dialog.SetClientWidth(std::max(dialog.ClientWidth(), Right(dialog.Label1) + 5));
  }
  if (first.Result != nullptr) {
    StackButtons(dialog, ShowOption(dialog.cbOne, dialog.rbOne, first, useRadioButtons));
  } else {
    dialog.cbOne.SetVisible(false);
    dialog.rbOne.SetVisible(false);
  }
  // The second option lies lower than the first, so making room for it covers both; the first is
  // measured only when it stands alone.
  if (second.Result != nullptr) {
    GrowToShow(dialog, ShowOption(dialog.cbTwo, dialog.rbTwo, second, useRadioButtons));
  } else {
    dialog.cbTwo.SetVisible(false);
    dialog.rbTwo.SetVisible(false);
    if (first.Result != nullptr)
      GrowToShow(dialog, useRadioButtons ? static_cast<TControl&>(dialog.rbOne) : dialog.cbOne);
  }
}

bool OptionChecked(const TfGetInput& dialog, bool useRadioButtons, bool isFirst) {
  if (useRadioButtons) return (isFirst ? dialog.rbOne : dialog.rbTwo).Checked();
  return (isFirst ? dialog.cbOne : dialog.cbTwo).Checked();
}

// Clears FGetInput when the dialog closes, however it closes.
struct ShownDialog {
  ~ShownDialog() { FGetInput = nullptr; }
};

}  // namespace

// Sets the layout for a one-line prompt; Prepare and FormShow adjust it to the actual texts and
// options.
TfGetInput::TfGetInput() : tKZForm(u"fGetInput") {
  SetCaption(base::DefaultInputCaption());
  BorderStyle = platform::forms::TFormBorderStyle::bsDialog;
  Position = platform::forms::TPosition::poScreenCenter;
  RestorePosition = false;
  SetClientWidth(420);
  SetClientHeight(112);
  lbLabel.SetAutoSize(false);
  lbLabel.SetBounds(8, 8, 300, 13);
  edEdit.SetBounds(8, 28, 310, 21);
  edStdEdit.SetBounds(8, 28, 310, 21);
  edStdEdit.SetVisible(false);
  OK.SetCaption(u"&OK");
  OK.SetBounds(332, 26, 77, 27);
  OK.Default = true;
  OK.ModalResult = platform::forms::mrOk;
  Abbrechen.SetCaption(base::txtButtonCancel());
  Abbrechen.SetBounds(332, 58, 77, 27);
  Abbrechen.Cancel = true;
  Abbrechen.ModalResult = platform::forms::mrCancel;
  Label1.SetBounds(8, 56, 0, 13);
  for (TControl* place : std::initializer_list<TControl*>{&cbOne, &rbOne}) {
    place->SetBounds(8, 62, 310, 17);
  }
  for (TControl* place : std::initializer_list<TControl*>{&cbTwo, &rbTwo}) {
    place->SetBounds(8, 84, 310, 17);
  }
}

// Handles just the two wrapping moves and leaves other keys to the caller. With three entries, Up
// at index 0 selects 2 and Down at 2 selects 0, while Down at 0 returns false.
bool TfGetInput::edEditKeyDown(int key) {
  const int last = int(edEdit.Items.size()) - 1;
  // In an empty list last is -1, which would equal the index of no selection, and Down would then
  // select an entry that does not exist.
  if (last < 0) return false;
  const int index = edEdit.ItemIndex();
  if (key == kKeyUp && index <= 0) {
    edEdit.SelectItem(last);
    return true;
  }
  if (key == kKeyDown && index == last) {
    edEdit.SelectItem(0);
    return true;
  }
  return false;
}

void TfGetInput::FormShow() {
  FGetInput = this;
  edEdit.SetFocus();
  const InputHistory& history = LoadedHistory();
  // The caption is the prompt as Prepare set it, so its size matches the prompt.size() that
  // Remember stores. Changing one without the other would lose the history.
  const WideString length = LengthText(lbLabel.Caption().size());
  for (std::size_t i = 0; i < history.answers.size(); ++i) {
    if (history.promptLengths[i] == length) edEdit.Items.push_back(history.answers[i]);
  }
  // The edit should start 7 pixels below the prompt. For one line this gives 8 + 13 + 7 - 28 = 0,
  // so nothing changes.
  const int overlap = Bottom(lbLabel) + 7 - edEdit.Top();
  if (overlap > 0) {
    SetClientHeight(ClientHeight() + overlap);
    for (TControl* control : Controls()) {
      if (control != &lbLabel && control->Top() >= lbLabel.Top() + lbLabel.Height()) {
        control->SetTop(control->Top() + overlap);
      }
    }
  }
  SetClientWidth(std::max(ClientWidth(), Right(lbLabel) + 10));
}

void ShowGetInput(const WideString& prompt, int maxLength, bool& cancelled, WideString& answer,
                  bool useRadioButtons, TInputOption second, TInputOption first,
                  const WideString& note, const WideString& initialText) {
  // Set beforehand and left alone after OK; the cancel branch replaces it with 27.
  base::LastKey = 13;
  TAppFormScope<TfGetInput> dialog;
  Prepare(*dialog, prompt, maxLength, useRadioButtons, second, first, note, initialText);
  // Declared after the dialog, so it is destroyed first and FGetInput is cleared while the dialog
  // scope still exists.
  ShownDialog shown;
  // Anything but mrOk counts as Cancel. The option results are then not written and nothing is
  // remembered.
  if (dialog->ShowModal() != platform::forms::mrOk) {
    base::LastKey = 27;
    answer.clear();
    cancelled = true;
    return;
  }
  answer = dialog->edStdEdit.Visible() ? dialog->edStdEdit.Text() : dialog->edEdit.Text();
  if (first.Result != nullptr) *first.Result = OptionChecked(*dialog, useRadioButtons, true);
  if (second.Result != nullptr) *second.Result = OptionChecked(*dialog, useRadioButtons, false);
  cancelled = false;
  Remember(answer, prompt.size());
}

void ForgetInputHistory() {
  // Also resets loaded, so the next use reads the settings again; what is stored there stays.
  History() = {};
}

}  // namespace ui
