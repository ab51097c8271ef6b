/*
 * Checks the label classes, the button face and the fitting of captions by exact pixels and texts.
 * A replaced measuring function makes text widths a simple product of length and font size, so
 * expected bounds can be worked out by hand. The fixture installs it together with a form for the
 * controls, and a derived fixture adds an edit with an attached label. Link labels run against a
 * scripted presenter, which records what a click opens.
 */
#include <gtest/gtest.h>

#include "platform/forms/Forms.h"
#include "platform/forms/Screen.h"
#include "ui/CustomLabel.h"
#include "ui/FittingCaption.h"
#include "ui/HLLabel.h"
#include "ui/KZButton.h"
#include "ui/KZLabeledEdit.h"

namespace ui {
namespace {

using platform::forms::TAlignment;
using platform::forms::TextMeasureScope;
using platform::forms::TFont;
using platform::forms::TSize;

// Every character is (font size - 2) pixels wide and a line is font size + 5 high, so that
// a smaller font makes a text narrower.
TSize SizeDependentMeasure(const TFont& font, std::u16string_view line) {
  return {int(line.size()) * (font.Size - 2), font.Size + 5};
}

class LabelsTest : public ::testing::Test {
 protected:
  // The screen object outlives the test, so a changed resolution would scale the layouts of later
  // tests.
  void TearDown() override { platform::forms::Screen().PixelsPerInch = 96; }

  TextMeasureScope measure_{SizeDependentMeasure};
  platform::forms::TForm form_{u"Form"};
};

TEST(CharCase, ProperCaseCapitalisesAfterEachSeparator) {
  // Proper case also lowers the letters inside a word, as in "O'BRIEN", and handles accented
  // letters. The sharp s stays a single character in upper case.
  struct Case {
    CL_CharCase charCase;
    std::u16string_view text;
    std::u16string_view expected;
  } cases[] = {
      {ccProperCase, u"my-file name", u"My-File Name"},
      {ccProperCase, u"O'BRIEN (SENIOR)/x.y", u"O'Brien (Senior)/X.Y"},
      {ccProperCase, u"\u00e9T\u00c9", u"\u00c9t\u00e9"},
      {ccUpperCase, u"stra\u00dfe", u"STRA\u00dfE"},
      {ccLowerCase, u"MIXed", u"mixed"},
      {ccNormal, u"MIXed", u"MIXed"},
  };
  for (const auto& c : cases) EXPECT_EQ(ApplyCharCase(c.charCase, c.text), c.expected);
}

TEST_F(LabelsTest, TheDotLeaderFillsTheRoomBetweenTextAndSuffix) {
  struct Case {
    TAlignment alignment;
    bool suffixBeforeDots;
    std::u16string_view text;
    std::u16string_view leader;
  } cases[] = {
      // 100 px, 6 px a character: "Name" 24, ":" 6, each ". " 12 while room is left.
      {TAlignment::taLeftJustify, false, u"Name", u". . . . . :"},
      {TAlignment::taLeftJustify, true, u"Name:", u". . . . . "},
      {TAlignment::taRightJustify, true, u":Name", u" . . . . ."},
      {TAlignment::taRightJustify, false, u"Name", u": . . . . ."},
  };
  // After text and suffix 100 - 24 - 6 = 70 pixels are left. Five pairs take 60 and a sixth would
  // need 72, so each case shows five dots.
  for (const auto& c : cases) {
    CL_CustomLabel label(&form_);
    // The width must stay at 100: a label that sizes itself gets no leader.
    label.SetAutoSize(false);
    label.SetBounds(0, 0, 100, 13);
    label.SetAlignment(c.alignment);
    // Given in lower case, so the expected "Name" also shows that the character case reaches the
    // drawing.
    label.SetCaption(u"name");
    label.SetCharCase(ccProperCase);
    label.SetSuffix(":");
    label.SetSuffixBeforeDots(c.suffixBeforeDots);
    label.SetDotLeader(true);
    const CL_LabelDrawing drawing = label.Drawing();
    EXPECT_EQ(drawing.Text, c.text);
    EXPECT_EQ(drawing.Leader, c.leader);
  }
}

TEST_F(LabelsTest, WithoutRoomForALeaderTheSuffixJoinsTheTextAndTheHookMayChangeIt) {
  CL_CustomLabel label(&form_);
  label.SetCaption(u"Size");
  label.SetSuffix(":");
  label.SetDotLeader(true);  // but the label sizes itself: no leader
  EXPECT_EQ(label.Drawing().Text, u"Size:");
  // The label's own size includes the joined suffix: five characters of 6 pixels.
  EXPECT_EQ(label.Width(), 5 * 6);
  label.SetSuffixBeforeDots(true);
  EXPECT_EQ(label.Drawing().Text, u":Size");
  // The hook gets the text with the suffix already joined, so its addition ends up behind "Size".
  // Its font change shows in the drawing.
  label.OnGetLabel = [](const CL_CustomLabel&, WideString& text, TFont& font) {
    text += u" (MB)";
    font.Style = platform::forms::fsBold;
  };
  label.SetEnabled(false);
  const CL_LabelDrawing drawing = label.Drawing();
  EXPECT_EQ(drawing.Text, u":Size (MB)");
  EXPECT_TRUE(drawing.Font.Has(platform::forms::fsBold));
  EXPECT_TRUE(drawing.Embossed);
}

TEST_F(LabelsTest, ALabelWithoutClickHandlerFocusesItsEdit) {
  CL_CustomLabel label(&form_);
  platform::forms::TEdit edit(&form_);
  label.FocusControl = &edit;
  label.Click();  // a hidden form's edit cannot take the focus
  EXPECT_EQ(form_.ActiveControl(), nullptr);
  form_.Show();
  label.Click();
  EXPECT_EQ(form_.ActiveControl(), &edit);
}

TEST(KZButton, PositionAndSizeDescribeTheFace) {
  TKZButton button;
  button.SetLeft(10);
  button.SetTop(20);
  button.SetWidth(80);
  button.SetHeight(25);
  // Through the base class the control's real bounds are visible: the face at 10, 20 with 80 by 25
  // becomes 9, 19 with 82 by 27, which ends at 91 and 46.
  const platform::forms::TControl& control = button;
  EXPECT_EQ(control.BoundsRect(), (platform::forms::TRect{9, 19, 91, 46}));
  EXPECT_EQ(button.Left(), 10);
  EXPECT_EQ(button.Width(), 80);
}

class AutoLabelTest : public LabelsTest {
 protected:
  AutoLabelTest() {
    edit_.SetBounds(200, 50, 120, 21);
    edit_.AutoLabel.SetCaption(u"Host");
  }
  // Needs a kind that has a label: with albNone Label() returns null and must not be dereferenced.
  AL_Label& Label() { return *edit_.AutoLabel.Label(); }

  tKZLabeledEdit edit_{&form_};
};

// The label starts 80 pixels left of the edit, 200 - 80 = 120, and reaches up to it. At 120 pixels
// per inch the width becomes 80 * 120 / 96 = 100, so it starts at 100.
TEST_F(AutoLabelTest, LeftLabelsWithANegativePositionTakeThatWidthScaledByTheScreen) {
  edit_.AutoLabel.SetRelativePosition(-80);
  edit_.AutoLabel.SetKind(albLeft);
  EXPECT_EQ(Label().BoundsRect(), (platform::forms::TRect{120, 53, 200, 71}));
  EXPECT_EQ(Label().Alignment(), TAlignment::taLeftJustify);

  platform::forms::Screen().PixelsPerInch = 120;
  // The layout is requested explicitly, since neither the edit nor the label was touched after the
  // resolution changed.
  edit_.AutoLabel.LayOut();
  EXPECT_EQ(Label().Left(), 100);
  EXPECT_EQ(Label().Width(), 100);
}

TEST_F(AutoLabelTest, LabelsEndBeforeOrSitAboveTheEditAndFollowIt) {
  edit_.AutoLabel.SetKind(albLeft);
  EXPECT_EQ(Label().Alignment(), TAlignment::taRightJustify);
  // Without a negative position the label ends 3 pixels before the edit, whatever its text width.
  EXPECT_EQ(Label().Left() + Label().Width(), 200 - 3);
  // The label sits on the edit's parent, not inside the edit, so its coordinates compare directly
  // with those of the edit.
  EXPECT_EQ(Label().Parent(), &form_);
  EXPECT_EQ(Label().FocusControl.get(), &edit_);

  edit_.AutoLabel.SetKind(albTop);
  EXPECT_EQ(Label().Top(), 50 - Label().Height());
  EXPECT_EQ(Label().Left(), 203);
  // Moving the edit is enough: its PropertyChanged lays the label out again. Enabled and visible
  // states travel the same way.
  edit_.SetLeft(300);
  EXPECT_EQ(Label().Left(), 303);
  edit_.SetEnabled(false);
  edit_.SetVisible(false);
  EXPECT_FALSE(Label().Enabled());
  EXPECT_FALSE(Label().Visible());

  edit_.AutoLabel.SetKind(albNone);
  EXPECT_EQ(edit_.AutoLabel.Label(), nullptr);
}

TEST_F(AutoLabelTest, ALabelCopiesItsModelAndAlignsWithIt) {
  tKZLabeledEdit modelEdit(&form_);
  modelEdit.SetBounds(200, 10, 120, 21);
  modelEdit.AutoLabel.SetCaption(u"Server address");
  // The dot leader is set on the model alone, so finding it on the other label proves that it was
  // copied.
  modelEdit.AutoLabel.SetOptions(albDotLeader);
  modelEdit.AutoLabel.SetKind(albLeft);
  AL_Label& model = *modelEdit.AutoLabel.Label();

  edit_.AutoLabel.SetModel(&modelEdit);
  edit_.AutoLabel.SetOptions(albAlignToModel);
  edit_.AutoLabel.SetKind(albLeft);
  EXPECT_TRUE(Label().DotLeader());
  // Aligning takes the left edge from the model, and the label then stretches to its own edit at
  // 200, leaving no gap of 3 pixels.
  EXPECT_EQ(Label().Left(), model.Left());
  EXPECT_EQ(Label().Left() + Label().Width(), 200);

  TFont bold = model.Font();
  bold.Style = platform::forms::fsBold;
  // Changed after the copy was made, so this checks a lasting connection and not just the first
  // copying.
  model.SetFont(bold);  // the copy follows its model
  EXPECT_TRUE(Label().Font().Has(platform::forms::fsBold));
}

// One URL is kept while the type changes, so only the prefix differs. Subject and body appear in
// the mail link alone, the first after "?" and the second after "&".
TEST(HotLinkLabel, BuildsTheLinkForEachType) {
  THotLinkLabel link;
  link.SetURL("ann@example.org");
  link.SetURLType(utMail);
  link.SetMailSubject("Report");
  EXPECT_EQ(link.LinkText(), "mailto:ann@example.org?Subject=Report");
  link.SetMailBody("Hello");
  EXPECT_EQ(link.LinkText(), "mailto:ann@example.org?Subject=Report&Body=Hello");
  link.SetURLType(utHttps);
  EXPECT_EQ(link.LinkText(), "https://ann@example.org");
  link.SetURLType(utNews);
  EXPECT_EQ(link.LinkText(), "news:ann@example.org");
  // The custom type is itself the prefix, including its separator.
  link.SetCustomURLType("sftp://");
  link.SetURLType(utCustom);
  EXPECT_EQ(link.LinkText(), "sftp://ann@example.org");
}

TEST(HotLinkLabel, CaptionAndHintFollowTheLinkAndAClickOpensIt) {
  platform::forms::ScriptedPresenter presenter;
  platform::forms::PresenterScope scope(presenter);
  THotLinkLabel link;
  link.Synchronize = true;
  link.SetShowHint(true);
  // No type was set, so the link gets the http prefix. With Synchronize on, the caption takes the
  // full link, and the hint does so while hints are shown.
  link.SetURL("www.example.org");
  EXPECT_EQ(link.Caption(), u"http://www.example.org");
  EXPECT_EQ(link.Hint, u"http://www.example.org");
  link.SetShowHint(false);
  EXPECT_EQ(link.Hint, u"");

  link.MouseEnter();
  EXPECT_EQ(link.Font().Color, platform::forms::clBlue);
  EXPECT_TRUE(link.Font().Has(platform::forms::fsUnderline));
  link.MouseLeave();
  EXPECT_EQ(link.Font().Color, platform::forms::clWindowText);
  EXPECT_FALSE(link.Font().Has(platform::forms::fsUnderline));

  int clicks = 0;
  link.OnClick = [&] { ++clicks; };
  link.Click();
  // A blank URL opens nothing, but the click handler still runs: two clicks are counted and one
  // event is recorded.
  link.SetURL("  ");
  link.Click();
  ASSERT_EQ(presenter.Events().size(), 1u);
  EXPECT_EQ(presenter.Events()[0].Text, u"http://www.example.org");
  EXPECT_EQ(clicks, 2);
}

TEST_F(LabelsTest, AFittingTextKeepsTahomaAtEightPoint) {
  platform::forms::TLabel label(&form_);
  label.SetAutoSize(false);
  label.SetBounds(10, 10, 5, 13);  // narrower than 20: widened to the form first
  form_.SetClientWidth(300);
  // The 17 characters need 17 * 6 = 102 pixels, too many for the first width of 5. After widening
  // the label ends 5 pixels before the form's edge, at 295, and the text fits uncut.
  SetFittingCaption(label, u"C:\\Data\\notes.txt", 11);
  EXPECT_EQ(label.Caption(), u"C:\\Data\\notes.txt");
  EXPECT_EQ(label.Font().Name, u"Tahoma");
  EXPECT_EQ(label.Font().Size, 8);
  EXPECT_EQ(label.BoundsRect(), (platform::forms::TRect{10, 10, 295, 23}));
  EXPECT_FALSE(label.AutoSize());
}

TEST_F(LabelsTest, ALongPathIsCutInTheMiddleAtABackslash) {
  platform::forms::TLabel label(&form_);
  label.SetAutoSize(false);
  label.SetBounds(0, 0, 120, 13);
  // 43 characters; at 7 point (5 px) 24 fit. The ellipsis goes in front of the backslash
  // nearest below the middle (the 17th character); then characters before it go while it
  // stands beyond the first third, and after it otherwise.
  SetFittingCaption(label, u"C:\\Data\\Projects\\Reports\\Annual\\summary.txt", 11);
  EXPECT_EQ(label.Font().Name, u"Small Fonts");
  EXPECT_EQ(label.Font().Size, 7);
  // Seven characters, the ellipsis and sixteen more make 24, which at 5 pixels each fill the 120
  // exactly.
  EXPECT_EQ(label.Caption(), u"C:\\Data\u2026nual\\summary.txt");
  EXPECT_EQ(label.BoundsRect(), (platform::forms::TRect{0, 0, 120, 13}));
}

}  // namespace
}  // namespace ui
