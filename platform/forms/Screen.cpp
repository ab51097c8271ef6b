// The screen's list of forms and their order of activation.
#include "platform/forms/Screen.h"

#include <algorithm>

#include "platform/forms/Forms.h"

namespace platform::forms {

int TScreen::Scaled(int value) const {
  // Multiplies before dividing, so the fraction survives: 8 at 144 pixels per inch gives 8 * 144 /
  // 96 = 12.
  return MulDiv(value, PixelsPerInch, 96);
}

TForm* TScreen::ActiveForm() const {
  return activation_.empty() ? nullptr : activation_.back();
}

void TScreen::Add(TForm& form) {
  forms_.push_back(&form);
}

void TScreen::Remove(TForm& form) {
  std::erase(forms_, &form);
  std::erase(activation_, &form);
}

void TScreen::Activate(TForm& form) {
  // Erasing first keeps a form in the list at most once: with A, B, activating A gives B, A, and
  // deactivating A makes B active again.
  std::erase(activation_, &form);
  activation_.push_back(&form);
}

void TScreen::Deactivate(TForm& form) {
  std::erase(activation_, &form);
}

TScreen& Screen() {
  static TScreen screen;
  return screen;
}

}  // namespace platform::forms
