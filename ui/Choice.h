// The choice dialog: one of several texts, from the main thread or handed over by a
// worker thread, with the default taken at once when nobody is watching.
#pragma once

#include <vector>

#include "platform/forms/Controls.h"
#include "ui/KZButton.h"
#include "ui/KZForm.h"

namespace ui {

class TFChoice : public tKZForm {
 public:
  TFChoice();

  platform::forms::TLabel lbMessage{this};
  platform::forms::TRadioGroup rgChoice{this};
  platform::forms::TListBox lbChoice{this};
  TKZButton btOK{this};
  TKZButton btCancel{this};
  // More than five choices: the list box stands in for the radio group.
  bool UseList = false;

  // The 1-based choice, 0 when cancelled. Without cancel the dialog comes back until a
  // choice is made. A TKZThread worker asks through the main thread; any other worker,
  // and every caller while nobody watches, gets the default at once.
  int Choose(const WideString& message, const std::vector<WideString>& choices, int defaultChoice,
             bool cancelAllowed);

 protected:
  void FormCreate() override;
  void FormShow() override;

 private:
  int ChooseOnMainThread(const WideString& message, const std::vector<WideString>& choices,
                         int defaultChoice, bool cancelAllowed);
  void Prepare(const WideString& message, const std::vector<WideString>& choices,
               int defaultChoice);
  platform::forms::TItemsControl& ChoiceControl();
};

// The one window of class T of the process, created on first use.
template <class T>
T& FormOnFirstUse(platform::forms::TComponentRef<T>& form) {
  if (!form) {
    T* created = nullptr;
    CreateAppForm<T>(created);
    form = created;
  }
  return *form.get();
}

// The one choice dialog of the process, created on first use.
TFChoice& FChoice();

// Widens the window when the widest choice (+ 40 px) does not fit the choice control.
void FitChoicesWidth(platform::forms::TForm& form, platform::forms::TItemsControl& control);

// Whether a question may be put to a person now; otherwise its default answers it.
bool ChoiceCanBeShown();

}  // namespace ui
