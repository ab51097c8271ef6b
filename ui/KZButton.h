// TKZButton: the button of every dialog. Its position and size describe the visible face,
// which lies one pixel inside the control on every side.
#pragma once

#include "platform/forms/Controls.h"

namespace ui {

class TKZButton : public platform::forms::TButton {
 public:
  using TButton::TButton;

  int Left() const { return TButton::Left() + 1; }
  int Top() const { return TButton::Top() + 1; }
  int Width() const { return TButton::Width() - 2; }
  int Height() const { return TButton::Height() - 2; }
  void SetLeft(int left) { TButton::SetLeft(left - 1); }
  void SetTop(int top) { TButton::SetTop(top - 1); }
  void SetWidth(int width) { TButton::SetWidth(width + 2); }
  void SetHeight(int height) { TButton::SetHeight(height + 2); }
};

}  // namespace ui
