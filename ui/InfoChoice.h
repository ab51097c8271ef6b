// The file-pair choice dialog: what to do with a source and a destination file, shown
// with both names, sizes and dates, and a box that turns the warning off.
#pragma once

#include <vector>

#include "platform/forms/Controls.h"
#include "ui/KZButton.h"
#include "ui/KZForm.h"

namespace ui {

class TFInfoChoice : public tKZForm {
 public:
  TFInfoChoice();

  platform::forms::TLabel lbMessage{this};
  platform::forms::TLabel lbSourceFile{this};
  platform::forms::TLabel lbDestFile{this};
  platform::forms::TLabel lbSourceFilename{this};
  platform::forms::TLabel lbDestFilename{this};
  platform::forms::TLabel lbSourceSize{this};
  platform::forms::TLabel lbDestSize{this};
  platform::forms::TLabel lbSourceDate{this};
  platform::forms::TLabel lbDestDate{this};
  platform::forms::TRadioGroup rgChoice{this};
  platform::forms::TCheckBox cbSkipFuture{this};
  TKZButton btOK{this};
  TKZButton btCancel{this};

  // Main thread. The 1-based choice; the number of choices + 1 with "Turn this warning
  // off" ticked; 0 when cancelled. Nobody watching: the default at once.
  int Choose(const WideString& message, const std::vector<AnsiString>& choices,
             const WideString& sourceName, const WideString& destName, const WideString& sourceSize,
             const WideString& destSize, const WideString& sourceDate, const WideString& destDate,
             int defaultChoice);

 protected:
  void FormCreate() override;
  void FormShow() override;

 private:
  void SetChoices(const std::vector<AnsiString>& choices);
  void ShowSide(const WideString& name, const WideString& size, const WideString& date,
                const WideString& heading, platform::forms::TLabel& headingLabel,
                platform::forms::TLabel& nameLabel, platform::forms::TLabel& sizeLabel,
                platform::forms::TLabel& dateLabel);
  void ChoiceClicked();
  void SkipFutureClicked();
};

// The one file-pair choice dialog of the process, created on first use.
TFInfoChoice& FInfoChoice();

}  // namespace ui
