// A text viewer with up to four buttons, which the caller fills, shows and frees.
#pragma once

#include <cstdint>

#include "platform/forms/Controls.h"
#include "ui/KZButton.h"
#include "ui/KZForm.h"

namespace ui {

class TFShowStuff : public tKZForm {
 public:
  TFShowStuff();

  platform::forms::TMemo Memo1{this};
  TKZButton btOne{this};
  TKZButton btTwo{this};
  TKZButton btOK{this};
  TKZButton btCancel{this};
  // 1 for btOne, 2 for btTwo, 0 for OK or Cancel.
  std::int32_t ButtonChosen = 0;

 protected:
  void FormShow() override;
  void FormResize() override;
};

// A new viewer (not yet shown) with the caption and the OK and Cancel buttons as asked.
TFShowStuff& CreateShowStuff(const AnsiString& caption, bool showOK, bool showCancel);

}  // namespace ui
