// CL_CustomLabel: a label with letter-case conversion, a suffix and a dot leader.
#pragma once

#include <functional>

#include "platform/forms/Controls.h"
#include "platform/win/Types.h"

namespace ui {

using platform::win::AnsiString;
using platform::win::WideString;

enum CL_CharCase { ccNormal, ccUpperCase, ccLowerCase, ccProperCase };

// The text in the letter case asked for. Proper case: lower case, with the first character
// and every character after one of " -,.;/()!@#$%^&*+=\"'" in upper case.
WideString ApplyCharCase(CL_CharCase charCase, std::u16string_view text);

// What the label draws in its rectangle: the text aligned as the label is, and the leader
// (dots, and the suffix after them) on the other side: right-aligned for a left-aligned
// label, left-aligned for a right-aligned one. A disabled label is drawn embossed.
struct CL_LabelDrawing {
  WideString Text;
  WideString Leader;
  platform::forms::TFont Font;
  bool Embossed = false;
};

class CL_CustomLabel : public platform::forms::TLabel {
 public:
  using GetLabelEvent = std::function<void(const CL_CustomLabel& sender, WideString& text,
                                           platform::forms::TFont& font)>;

  using TLabel::TLabel;

  CL_CharCase CharCase() const { return charCase_; }
  void SetCharCase(CL_CharCase charCase);
  bool DotLeader() const { return dotLeader_; }
  void SetDotLeader(bool dotLeader);
  const AnsiString& Suffix() const { return suffix_; }
  void SetSuffix(const AnsiString& suffix);
  bool SuffixBeforeDots() const { return suffixBeforeDots_; }
  void SetSuffixBeforeDots(bool before);
  GetLabelEvent OnGetLabel;

  // The hook that may change the text and font before drawing.
  virtual void GetLabel(WideString& text, platform::forms::TFont& font) const;
  // Colour, font and position changes; a label that others copy tells them.
  virtual void Changed() {}

  CL_LabelDrawing Drawing() const;
  WideString LabelText() const override;
  // Without a click handler, a click focuses the focus control when it can take the focus.
  void Click() override;

 protected:
  void PropertyChanged(platform::forms::TControlChange change) override;

 private:
  // The text after the hook and the letter case, and the font to draw it in.
  CL_LabelDrawing CasedText() const;
  bool DrawsLeader() const;
  void AddLeader(CL_LabelDrawing& drawing) const;

  CL_CharCase charCase_ = ccNormal;
  bool dotLeader_ = false;
  AnsiString suffix_;
  bool suffixBeforeDots_ = false;
};

}  // namespace ui
