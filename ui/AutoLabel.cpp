// Layout of the label attached to an edit.
#include "ui/AutoLabel.h"

#include <algorithm>
#include <cstdlib>

#include "platform/forms/Screen.h"
#include "ui/KZLabeledEdit.h"

namespace ui {

using platform::forms::TAlignment;
using platform::forms::TLabel;
using platform::forms::TTextLayout;

namespace {

// Relative positions pass through here; margin_ and the gap of 3 pixels in Place are used as they
// stand.
int Scaled(int value) {
  return platform::forms::Screen().Scaled(value);
}

}  // namespace

void AL_Label::Changed() {
  // Walks a copy of the list, because LayOut can reach UseModel, which adds to or erases from
  // users_ and would invalidate the iteration.
  for (AL_AutoLabel* user : std::vector<AL_AutoLabel*>(users_)) user->LayOut();
}

AL_AutoLabel::~AL_AutoLabel() {
  // Takes this object out of the model label's users_, which holds plain pointers and would
  // otherwise call LayOut on a destroyed object.
  UseModel(nullptr);
}

void AL_AutoLabel::SetKind(AL_AutoLabelKind kind) {
  kind_ = kind;
  LayOut();
}

void AL_AutoLabel::SetSuffix(const AnsiString& suffix) {
  suffix_ = suffix;
  LayOut();
}

void AL_AutoLabel::SetCaption(const WideString& caption) {
  caption_ = caption;
  LayOut();
}

void AL_AutoLabel::SetRelativePosition(int position) {
  relativePosition_ = position;
  LayOut();
}

void AL_AutoLabel::SetMargin(int margin) {
  margin_ = margin;
  LayOut();
}

void AL_AutoLabel::SetModel(platform::forms::TControl* model) {
  // Registration with the model's label is not changed here but by UseModel during LayOut.
  model_ = model;
  LayOut();
}

void AL_AutoLabel::SetOptions(std::uint8_t options) {
  options_ = options;
  LayOut();
}

// The order matters: own settings first, so that the model's look can override them; placing next,
// because it uses the size measured with the final font and caption; then the model's alignment
// and position, which correct what Place chose; the width last, once the left edge is final.
void AL_AutoLabel::LayOut() {
  if (layingOut_) return;
  layingOut_ = true;
  // Clears the flag on each way out, including the early return for albNone and an exception; a
  // flag left set would turn later LayOut calls into no-ops.
  struct EndLayOut {
    bool& flag;
    ~EndLayOut() { flag = false; }
  } endLayOut{layingOut_};
  if (kind_ == albNone) {
    HideOrFreeLabel();
    return;
  }
  AL_Label& label = EnsureLabel();
  TakeOwnSettings(label);
  TLabel* model = ModelLabel();
  UseModel(model);
  if (model) CopyModelLook(label, *model);
  Place(label);
  label.FocusControl = &edit_;
  label.SetEnabled(edit_.Enabled());
  label.SetVisible(edit_.Visible());
  label.SetAutoSize(false);
  if (model) FollowModel(label, *model);
  FillWidth(label);
}

// A label that other auto labels copy stays, hidden.
void AL_AutoLabel::HideOrFreeLabel() {
  if (!label_) return;
  label_->SetVisible(false);
  // Once freed, the label is made anew by EnsureLabel when a kind is set again; a label kept for
  // its users is reused.
  if (label_->ModelUsers().empty()) label_.reset();
}

AL_Label& AL_AutoLabel::EnsureLabel() {
  if (!label_) {
    label_ = std::make_unique<AL_Label>(this);
    label_->Transparent = true;
  }
  return *label_;
}

// The label measures its caption first; it stops sizing itself once it is placed.
void AL_AutoLabel::TakeOwnSettings(AL_Label& label) const {
  // Set at each layout, so the label follows an edit that was given another parent.
  label.SetParent(edit_.Parent());
  label.Layout = TTextLayout::tlTop;
  label.SetAutoSize(true);
  label.SetCaption(caption_);
  label.SetSuffix(suffix_);
  // With both case options set, the first-character option wins over lower case.
  label.SetCharCase((options_ & albOnlyFirstCharUpper) ? ccProperCase
                    : (options_ & albLowerCase)        ? ccLowerCase
                                                       : ccNormal);
  label.SetDotLeader((options_ & albDotLeader) != 0);
  // The suffix option counts only together with the dot leader: 32 alone gives false, 16 + 32 = 48
  // gives true.
  label.SetSuffixBeforeDots((options_ & albDotLeader) && (options_ & albSuffixBeforeDots));
}

// A labelled edit without a created label yields nullptr, and the layout then goes on as if no
// model were set.
TLabel* AL_AutoLabel::ModelLabel() const {
  platform::forms::TControl* model = model_.get();
  if (auto* label = dynamic_cast<TLabel*>(model)) return label;
  if (auto* edit = dynamic_cast<tKZLabeledEdit*>(model)) return edit->AutoLabel.Label();
  return nullptr;
}

void AL_AutoLabel::UseModel(TLabel* model) {
  // A plain TLabel becomes nullptr here: its look is still copied, but it has no user list to
  // register with, so its changes do not trigger a layout.
  auto* modelLabel = dynamic_cast<AL_Label*>(model);
  // Returning on an unchanged model keeps this object from being listed twice.
  if (registeredModel_.get() == modelLabel) return;
  if (AL_Label* previous = registeredModel_.get()) std::erase(previous->users_, this);
  registeredModel_ = modelLabel;
  if (modelLabel) modelLabel->users_.push_back(this);
}

void AL_AutoLabel::CopyModelLook(AL_Label& label, const TLabel& model) const {
  label.SetFont(model.Font());
  label.ShowAccelChar = model.ShowAccelChar;
  label.SetWordWrap(model.WordWrap());
  // These four properties replace the values from TakeOwnSettings; with a plain TLabel as model
  // the own values stay.
  if (auto* custom = dynamic_cast<const CL_CustomLabel*>(&model)) {
    label.SetDotLeader(custom->DotLeader());
    label.SetSuffixBeforeDots(custom->SuffixBeforeDots());
    label.SetSuffix(custom->Suffix());
    label.SetCharCase(custom->CharCase());
  }
  if (kind_ == albTop) {
    // Must precede Place, which subtracts the label's height from the edit's top to find its
    // position.
    label.SetHeight(model.Height());
    label.Layout = model.Layout;
  }
}

void AL_AutoLabel::Place(AL_Label& label) const {
  const int offset = Scaled(relativePosition_);
  if (kind_ == albLeft) {
    if (relativePosition_ != 0) {
      // A negative position gives both the start and the width. At 96 pixels per inch, -100 with
      // the edit at 150 makes the label run from 50 to 150. A positive one only shifts the start
      // and keeps the measured width.
      const int width = relativePosition_ < 0 ? Scaled(-relativePosition_) : label.Width();
      label.SetBounds(edit_.Left() + offset, label.Top(), width, label.Height());
      if (relativePosition_ < 0) label.SetAlignment(TAlignment::taLeftJustify);
    } else {
      label.SetAlignment(TAlignment::taRightJustify);
      // Ends 3 pixels before the edit: with the edit at 150 and a width of 40 the label starts at
      // 107.
      label.SetLeft(edit_.Left() - 3 - label.Width());
    }
    // The margin lowers the top and shortens the height alike, so the bottoms line up: an edit at
    // top 20, height 21, margin 3 gives top 23, height 18, both ending at 41.
    label.SetBounds(label.Left(), edit_.Top() + margin_, label.Width(), edit_.Height() - margin_);
    return;
  }
  // Without a relative position the label sits directly on the edit: top 50 and a label height of
  // 13 give 37.
  const int top = relativePosition_ != 0 ? edit_.Top() + offset : edit_.Top() - label.Height();
  label.SetBounds(edit_.Left() + margin_, top, label.Width(), label.Height());
  label.SetAlignment(TAlignment::taLeftJustify);
}

void AL_AutoLabel::FollowModel(AL_Label& label, const TLabel& model) const {
  label.SetAlignment(model.Alignment());
  label.SetColor(model.Color());
  label.SetShowHint(model.ShowHint());
  label.Transparent = model.Transparent;
  // Positions are compared only under a common parent, since they are relative to it.
  if (!(options_ & albAlignToModel) || model.Parent() != label.Parent()) return;
  const bool modelAboveOrBelow = std::abs(model.Top() - label.Top()) > model.Height();
  const bool modelBeside = std::abs(model.Left() - label.Left()) > model.Width();
  const platform::forms::TWinControl* modelFocus = model.FocusControl.get();
  if (modelAboveOrBelow && model.Left() < edit_.Left() && kind_ == albLeft) {
    // The label starts in the model's column and reaches up to the edit: model at 10 and edit at
    // 150 give a width of 140.
    label.SetBounds(model.Left(), label.Top(), edit_.Left() - model.Left(), label.Height());
  } else if (modelBeside && kind_ == albTop && modelFocus && modelFocus->Top() == edit_.Top()) {
    // Applies when the model's own edit stands in the same row as this one, so that both labels
    // share a top even if their heights differ.
    label.SetTop(model.Top());
  }
}

void AL_AutoLabel::FillWidth(AL_Label& label) const {
  if (label.Width() != 0) return;
  // Only for a label that measured no width. On the left with no relative position it starts at
  // the edit's left minus 3, so it becomes 3 wide.
  label.SetWidth(kind_ == albTop ? edit_.Width() : edit_.Left() - label.Left());
}

}  // namespace ui
