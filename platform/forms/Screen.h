// The screen: its metrics, the forms that exist, and which of them is active.
#pragma once

#include <vector>

#include "platform/forms/Graphics.h"

namespace platform::forms {

class TForm;

enum TCursor : int { crDefault = 0, crHourGlass = -11 };

// Main thread only. Nothing is drawn, so the metrics are what a presenter (or a test) says;
// they start as a 1024 x 768 desktop at 96 pixels per inch.
class TScreen {
 public:
  int PixelsPerInch = 96;
  int Width = 1024;
  int Height = 768;
  TRect WorkArea{0, 0, 1024, 768};
  TCursor Cursor = crDefault;

  // A value designed at 96 pixels per inch, scaled to the screen.
  int Scaled(int value) const;

  // The form that was activated last and is still visible, or nullptr.
  TForm* ActiveForm() const;
  const std::vector<TForm*>& Forms() const { return forms_; }

 private:
  friend class TForm;
  void Add(TForm& form);
  void Remove(TForm& form);
  void Activate(TForm& form);
  void Deactivate(TForm& form);

  std::vector<TForm*> forms_;
  std::vector<TForm*> activation_;  // the last activated at the back
};

TScreen& Screen();

}  // namespace platform::forms
