// The controls' state changes and the events they raise.
#include "platform/forms/Controls.h"

#include <algorithm>

#include "platform/forms/Forms.h"

namespace platform::forms {

// Keeps the state of the controls and raises their events when that state really changes. The
// setters of TControl compare first, store the new value and then call PropertyChanged, which a
// label uses to size itself again. Selection controls report a change through Click instead,
// whether a person or the program made it. Parent and child links are plain pointers that
// SetParent keeps in step on both sides, without owning anything.
WideString WithoutAccelerators(std::u16string_view text) {
  WideString shown;
  for (size_t i = 0; i < text.size(); ++i) {
    // The mark is skipped and the next character is taken unseen, so "A&&B" gives "A&B"; a mark at
    // the very end has nothing to skip to and stays.
    if (text[i] == u'&' && i + 1 < text.size()) ++i;
    shown += text[i];
  }
  return shown;
}

TControl::TControl(TWinControl* parent) {
  SetParent(parent);
}

TControl::~TControl() {
  SetParent(nullptr);
}

void TControl::SetParent(TWinControl* parent) {
  if (parent_ == parent) return;
  if (parent_) std::erase(parent_->controls_, this);
  parent_ = parent;
  if (parent_) parent_->controls_.push_back(this);
}

TForm* TControl::ParentForm() const {
  const TControl* control = this;
  while (control->parent_) control = control->parent_;
  // The topmost ancestor counts only if it is a form; a control tree without one gives nullptr.
  return const_cast<TForm*>(dynamic_cast<const TForm*>(control));
}

void TControl::SetBounds(int left, int top, int width, int height) {
  const TRect bounds{left, top, left + width, top + height};
  if (bounds == bounds_) return;
  bounds_ = bounds;
  PropertyChanged(TControlChange::Bounds);
}

void TControl::SetVisible(bool visible) {
  Assign(visible_, visible, TControlChange::Visible);
}

void TControl::SetEnabled(bool enabled) {
  Assign(enabled_, enabled, TControlChange::Enabled);
}

void TControl::SetCaption(const WideString& caption) {
  Assign(caption_, caption, TControlChange::Caption);
}

void TControl::SetFont(const TFont& font) {
  Assign(font_, font, TControlChange::Font);
}

void TControl::SetColor(TColor color) {
  Assign(color_, color, TControlChange::Color);
}

void TControl::SetShowHint(bool show) {
  Assign(showHint_, show, TControlChange::ShowHint);
}

void TControl::Click() {
  if (OnClick) OnClick();
}

bool TControl::CanFocus() const {
  return false;
}

TWinControl::~TWinControl() {
  // Walks a copy, because SetParent erases each child from controls_ during the loop. The children
  // are detached, not deleted.
  for (TControl* control : std::vector<TControl*>(controls_)) control->SetParent(nullptr);
}

bool TWinControl::CanFocus() const {
  // One hidden or disabled ancestor is enough to refuse the focus, the form itself included.
  for (const TControl* control = this; control; control = control->Parent()) {
    if (!control->Visible() || !control->Enabled()) return false;
  }
  return true;
}

void TWinControl::SetFocus() {
  if (TForm* form = ParentForm()) form->FocusControl(this);
}

void TLabel::SetAutoSize(bool autoSize) {
  if (autoSize_ == autoSize) return;
  autoSize_ = autoSize;
  AdjustBounds();
}

void TLabel::SetWordWrap(bool wordWrap) {
  if (wordWrap_ == wordWrap) return;
  wordWrap_ = wordWrap;
  AdjustBounds();
}

void TLabel::SetAlignment(TAlignment alignment) {
  alignment_ = alignment;
}

void TLabel::AdjustBounds() {
  if (!autoSize_) return;
  WideString text = LabelText();
  // An empty text, or a lone accelerator mark, keeps the height of one line.
  if (text.empty() || (ShowAccelChar && text == u"&")) text += u' ';
  // A lone "&" is "& " by now and shrinks to one space, so it measures as a blank line.
  if (ShowAccelChar) text = WithoutAccelerators(text);
  const TSize size = TextBlockExtent(Font(), text, wordWrap_ ? Width() : 0);
  // Right-aligned at left 100 and width 50, a text 30 wide moves left to 120, and the right edge
  // stays at 150.
  const int left = alignment_ == TAlignment::taRightJustify ? Left() + Width() - size.cx : Left();
  SetBounds(left, Top(), size.cx, size.cy);
}

void TLabel::PropertyChanged(TControlChange change) {
  // Bounds changes are left out, so the SetBounds call in AdjustBounds does not start another
  // round.
  if (change == TControlChange::Caption || change == TControlChange::Font) AdjustBounds();
}

void TButton::Click() {
  // The result is set before the event, so an OnClick handler can still replace it.
  if (TForm* form = ParentForm()) form->SetModalResult(ModalResult);
  TWinControl::Click();
}

void TCheckBox::SetChecked(bool checked) {
  if (checked_ == checked) return;
  checked_ = checked;
  Click();
}

void TRadioButton::SetChecked(bool checked) {
  if (checked_ == checked) return;
  checked_ = checked;
  // Siblings lose their check, and raise their clicks, before this button's own click. Unchecking
  // skips this block, which ends the recursion. Handlers run during the walk over the parent's
  // list, so they must not add or remove its children.
  if (checked && Parent() != nullptr) {
    for (TControl* sibling : Parent()->Controls()) {
      auto* other = dynamic_cast<TRadioButton*>(sibling);
      if (other != nullptr && other != this) other->SetChecked(false);
    }
  }
  Click();
}

void TItemsControl::SetItemIndex(int index) {
  if (index < 0 || index >= int(Items.size())) index = -1;
  if (itemIndex_ == index) return;
  itemIndex_ = index;
  Click();
}

void TComboBox::SelectItem(int index) {
  SetItemIndex(index);
  // The index is read back because SetItemIndex may have turned it into -1, which leaves the text
  // alone. OnClick has already run by now and saw the old text.
  if (ItemIndex() >= 0) SetText(Items[size_t(ItemIndex())]);
}

void TProgressBar::SetRange(int min, int max) {
  min_ = min;
  // A maximum below the minimum is raised to it, since std::clamp needs ordered limits:
  // SetRange(50, 20) gives 50..50 and moves the position to 50.
  max_ = std::max(min, max);
  SetPosition(position_);
}

void TProgressBar::SetPosition(int position) {
  position_ = std::clamp(position, min_, max_);
}

}  // namespace platform::forms
