// The safety confirmations dialog: a run that would delete more than the profile's safety
// limits allow asks here; nobody answering means the safe choice, no deletions.
#pragma once

#include "platform/forms/Controls.h"
#include "platform/forms/MainLoop.h"
#include "ui/KZButton.h"
#include "ui/KZForm.h"

namespace ui {

class TFSafetyConfirmations : public tKZForm {
 public:
  TFSafetyConfirmations();

  // Seconds the dialog waits for a choice before it continues without deletions.
  static constexpr int kSecondsToWait = 120;

  platform::forms::TLabel lbProfileName{this};
  platform::forms::TLabel lbExplanation{this};
  platform::forms::TLabel lbConfiguration{this};
  platform::forms::TLabel lbLeftSide{this};
  platform::forms::TLabel lbRightSide{this};
  platform::forms::TLabel lbLeftFiles{this};
  platform::forms::TLabel lbRightFiles{this};
  platform::forms::TMemo memLeftFiles{this};
  platform::forms::TMemo memRightFiles{this};
  platform::forms::TLabel lbLeftFolders{this};
  platform::forms::TLabel lbRightFolders{this};
  platform::forms::TMemo memLeftFolders{this};
  platform::forms::TMemo memRightFolders{this};
  platform::forms::TLabel lbSeconds{this};
  TKZButton btConfirm{this};      // OK: carry the deletions out
  TKZButton btNoDeletions{this};  // Ignore: run on without them
  TKZButton btCancel{this};       // Cancel: stop the run
  platform::forms::TTimer Timer1;
  int Ticks = 0;

 protected:
  void FormShow() override;
  void Timer1Timer();
};

}  // namespace ui
