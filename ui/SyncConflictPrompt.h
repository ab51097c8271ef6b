// The prompt for files changed on both sides: copy them one way, the other way, or not
// now; left alone it goes on without copying after two minutes.
#pragma once

#include <cstdint>

#include "platform/forms/Controls.h"
#include "platform/forms/MainLoop.h"
#include "ui/KZButton.h"
#include "ui/KZForm.h"

namespace ui {

class TFConflictPrompt : public tKZForm {
 public:
  TFConflictPrompt();

  platform::forms::TLabel lbDeletionHeading{this};
  platform::forms::TLabel Label2{this};
  platform::forms::TLabel lbFiles{this};
  platform::forms::TMemo memFiles{this};
  TKZButton btCopyL2R{this};
  TKZButton btCopyR2L{this};
  TKZButton btIgnore{this};
  platform::forms::TLabel lbSeconds{this};
  platform::forms::TTimer Timer1;

  std::int32_t Ticks = 0;
  bool CopyLeftToRight = false;
  bool CopyRightToLeft = false;

  // The count-down answers when nobody does.
  bool ClosesByItself() const override { return true; }

 protected:
  void FormShow() override;
  void Timer1Timer();
};

}  // namespace ui
