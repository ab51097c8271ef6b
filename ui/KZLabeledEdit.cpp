// The labelled edit passes its state on to its label.
#include "ui/KZLabeledEdit.h"

namespace ui {

using platform::forms::TControlChange;

void tKZLabeledEdit::PropertyChanged(TControlChange change) {
  TEdit::PropertyChanged(change);
  AL_Label* label = AutoLabel.Label();
  if (change == TControlChange::Bounds) AutoLabel.LayOut();
  if (!label) return;
  if (change == TControlChange::Enabled) label->SetEnabled(Enabled());
  if (change == TControlChange::Visible) label->SetVisible(Visible());
}

}  // namespace ui
