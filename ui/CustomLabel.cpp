// Letter case, suffix and dot leader of CL_CustomLabel.
#include "ui/CustomLabel.h"

#include "platform/win/Locale.h"
#include "platform/win/Text.h"

namespace ui {

using platform::forms::TAlignment;
using platform::forms::TControlChange;
using platform::forms::TextExtent;

namespace {

// A letter after an apostrophe or hyphen is raised, so "o'neil-smith" becomes "O'Neil-Smith".
// Underscore, colon and digits are not in the set: "a_b" becomes "A_b".
constexpr std::u16string_view kProperCaseBreaks = u" -,.;/()!@#$%^&*+=\"'";

WideString ProperCase(std::u16string_view text) {
  WideString result = platform::win::CharLowerW(text);
  for (size_t i = 0; i < result.size(); ++i) {
    // The test for i == 0 must come first, as it keeps result[i - 1] from reading before the
    // string.
    if (i == 0 || kProperCaseBreaks.find(result[i - 1]) != kProperCaseBreaks.npos) {
      result[i] = platform::win::CharUpperW(result[i]);
    }
  }
  return result;
}

}  // namespace

WideString ApplyCharCase(CL_CharCase charCase, std::u16string_view text) {
  switch (charCase) {
    case ccUpperCase:
      return platform::win::CharUpperW(text);
    case ccLowerCase:
      return platform::win::CharLowerW(text);
    case ccProperCase:
      return ProperCase(text);
    // Covers ccNormal and values outside the enum: the text stays as it is.
    default:
      return WideString(text);
  }
}

void CL_CustomLabel::SetCharCase(CL_CharCase charCase) {
  charCase_ = charCase;
  AdjustBounds();
}

void CL_CustomLabel::SetDotLeader(bool dotLeader) {
  dotLeader_ = dotLeader;
  AdjustBounds();
}

void CL_CustomLabel::SetSuffix(const AnsiString& suffix) {
  suffix_ = suffix;
  AdjustBounds();
}

void CL_CustomLabel::SetSuffixBeforeDots(bool before) {
  suffixBeforeDots_ = before;
  AdjustBounds();
}

void CL_CustomLabel::GetLabel(WideString& text, platform::forms::TFont& font) const {
  if (OnGetLabel) OnGetLabel(*this, text, font);
}

CL_LabelDrawing CL_CustomLabel::CasedText() const {
  CL_LabelDrawing drawing;
  drawing.Text = Caption();
  drawing.Font = Font();
  // The hook runs before the case conversion, so text put in by a handler is converted too. The
  // suffix is added later and keeps its own case.
  GetLabel(drawing.Text, drawing.Font);
  drawing.Text = ApplyCharCase(charCase_, drawing.Text);
  drawing.Embossed = !Enabled();
  return drawing;
}

bool CL_CustomLabel::DrawsLeader() const {
  // Dots need one line of fixed width with a single free side. Otherwise Drawing() joins the
  // suffix to the text and leaves Leader empty.
  return dotLeader_ && !AutoSize() && !WordWrap() && Alignment() != TAlignment::taCenter;
}

CL_LabelDrawing CL_CustomLabel::Drawing() const {
  CL_LabelDrawing drawing = CasedText();
  if (DrawsLeader()) {
    AddLeader(drawing);
    return drawing;
  }
  const WideString suffix = platform::win::AnsiToWide(suffix_);
  drawing.Text = suffixBeforeDots_ ? suffix + drawing.Text : drawing.Text + suffix;
  return drawing;
}

// Dots fill the room between the text and the leader's side while any is left.
void CL_CustomLabel::AddLeader(CL_LabelDrawing& drawing) const {
  const bool rightAligned = Alignment() == TAlignment::taRightJustify;
  const WideString suffix = platform::win::AnsiToWide(suffix_);
  if (suffixBeforeDots_) {
    // The suffix goes on the side of the text that faces the dots, which is the front for a
    // right-aligned label.
    drawing.Text = rightAligned ? suffix + drawing.Text : drawing.Text + suffix;
  } else {
    drawing.Leader = suffix;
  }
  const WideString dots = rightAligned ? u" ." : u". ";
  const int dotsWidth = TextExtent(drawing.Font, dots).cx;
  int freeWidth = Width() - TextExtent(drawing.Font, drawing.Text).cx -
                  TextExtent(drawing.Font, drawing.Leader).cx;
  // Each pair must leave at least 1 px free. With 40 px free and pairs of 8 px, four are added and
  // 8 px remain. Text that is too wide gets no dots, and the test for a positive dotsWidth
  // prevents an endless loop.
  while (dotsWidth > 0 && (freeWidth -= dotsWidth) > 0) {
    drawing.Leader = rightAligned ? drawing.Leader + dots : dots + drawing.Leader;
  }
}

WideString CL_CustomLabel::LabelText() const {
  return Drawing().Text;
}

void CL_CustomLabel::Click() {
  if (OnClick) {
    OnClick();
    return;
  }
  if (FocusControl && FocusControl->CanFocus()) FocusControl->SetFocus();
}

void CL_CustomLabel::PropertyChanged(TControlChange change) {
  // The base class handles the change first, so Changed() runs on a label that is already up to
  // date.
  TLabel::PropertyChanged(change);
  if (change == TControlChange::Color || change == TControlChange::Font ||
      change == TControlChange::Bounds) {
    Changed();
  }
}

}  // namespace ui
