// The text input dialog: one line of text, optionally two check boxes or radio buttons and a
// note. Earlier answers to prompts of the same length are offered in its drop-down list.
#pragma once

#include "platform/forms/Controls.h"
#include "ui/KZButton.h"
#include "ui/KZForm.h"

namespace ui {

class TfGetInput : public tKZForm {
 public:
  TfGetInput();

  platform::forms::TLabel lbLabel{this};  // the prompt
  platform::forms::TComboBox edEdit{this};
  platform::forms::TEdit edStdEdit{this};  // kept hidden
  TKZButton OK{this};
  TKZButton Abbrechen{this};
  platform::forms::TLabel Label1{this};  // the note under the edit
  platform::forms::TCheckBox cbOne{this};
  platform::forms::TCheckBox cbTwo{this};
  platform::forms::TRadioButton rbOne{this};
  platform::forms::TRadioButton rbTwo{this};

  // A key pressed in the edit: Up on the first entry (or with none selected) goes to the
  // last, Down on the last to the first. True when the key was taken.
  bool edEditKeyDown(int key);

 protected:
  void FormShow() override;
};

// The dialog while it is shown, else nullptr; windows that come to the front keep it before
// them.
extern TfGetInput* FGetInput;

// One optional box of the dialog: its caption, and where its state goes (and comes from).
struct TInputOption {
  WideString Caption;
  bool* Result = nullptr;
};

// Asks for one line of text (main thread only). Cancel gives an empty answer and cancelled
// true; OK the text typed and each option's state. With useRadioButtons the options are
// radio buttons, else check boxes. The Crt last key becomes 13 after OK, 27 after Cancel.
void ShowGetInput(const WideString& prompt, int maxLength, bool& cancelled, WideString& answer,
                  bool useRadioButtons = false, TInputOption second = {}, TInputOption first = {},
                  const WideString& note = {}, const WideString& initialText = {});

// The remembered answers, loaded from the settings at first use (for tests: forget them so
// that the next dialog loads them again).
void ForgetInputHistory();

}  // namespace ui
