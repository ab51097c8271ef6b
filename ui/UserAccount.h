// The log-on dialog: a user name and password for a remote server. It can close itself after
// two minutes, so that a run nobody watches does not wait for an answer forever.
#pragma once

#include "platform/forms/Controls.h"
#include "platform/forms/MainLoop.h"
#include "ui/KZButton.h"
#include "ui/KZForm.h"

namespace ui {

class TFUserAccount : public tKZForm {
 public:
  TFUserAccount();

  // Seconds an auto-closing dialog waits before it gives up (answer Ignore).
  static constexpr int kSecondsToWait = 120;

  platform::forms::TLabel Label3{this};  // the question
  platform::forms::TLabel lbUser{this};
  platform::forms::TEdit edUser{this};
  platform::forms::TLabel lbDomain{this};
  platform::forms::TEdit edDomain{this};
  platform::forms::TLabel lbDomainHint{this};
  platform::forms::TLabel lbPassword{this};
  platform::forms::TEdit edPassword{this};
  platform::forms::TCheckBox cbSavePassword{this};
  platform::forms::TLabel lbSeconds{this};
  TKZButton btOK{this};
  TKZButton btCancel{this};
  platform::forms::TTimer Timer1;
  // Seconds since the dialog was shown.
  int Ticks = 0;
  // Only then the dialog closes itself.
  bool AutoClose = false;

  bool ClosesByItself() const override { return AutoClose; }

 protected:
  void FormShow() override;
  void Timer1Timer();
};

// Asks for a user name and password, offering the given ones. True when the dialog ended with
// OK: the user name comes back trimmed, the password as typed, and the state of the "Save
// User Name And Password" box into *saveFlag (the box is shown only when saveFlag is given,
// ticked as saveChecked says). A non-empty question replaces the dialog's explanation.
// Main thread only.
bool ShowLogOnDialog(WideString& user, WideString& password, const WideString& question,
                     bool autoClose, bool saveChecked, bool* saveFlag = nullptr);

}  // namespace ui
