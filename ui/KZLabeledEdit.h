// tKZLabeledEdit: an edit that owns an attached label.
#pragma once

#include "platform/forms/Controls.h"
#include "ui/AutoLabel.h"

namespace ui {

// Enabling and showing the edit enables and shows its label; moving or resizing it lays the
// label out again.
class tKZLabeledEdit : public platform::forms::TEdit {
 public:
  using TEdit::TEdit;

  AL_AutoLabel AutoLabel{*this};

 protected:
  void PropertyChanged(platform::forms::TControlChange change) override;
};

}  // namespace ui
