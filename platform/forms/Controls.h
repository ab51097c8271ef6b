// Controls as plain state: labels, buttons, check boxes, radio groups, list boxes, edits,
// combo boxes, memos and progress bars. Their events are methods a test or a presenter calls.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/forms/Graphics.h"

namespace platform::forms {

class TObject {
 public:
  virtual ~TObject() = default;
};

class TComponent;

// A reference to a component that reads nullptr once the component is destroyed, in place
// of the toolkit's free notifications.
template <class T>
class TComponentRef {
 public:
  TComponentRef() = default;
  TComponentRef(T* component);  // NOLINT: converts as a plain pointer does
  T* get() const { return token_ && *token_ ? static_cast<T*>(*token_) : nullptr; }
  T* operator->() const { return get(); }
  explicit operator bool() const { return get() != nullptr; }

 private:
  std::shared_ptr<TComponent*> token_;
};

class TComponent : public TObject {
 public:
  TComponent() = default;
  ~TComponent() override { *alive_ = nullptr; }
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  // Runs once the whole object is built (a form's creation handlers); the owner calls it.
  virtual void AfterConstruction() {}

  WideString Name;

 private:
  template <class T>
  friend class TComponentRef;
  std::shared_ptr<TComponent*> alive_ = std::make_shared<TComponent*>(this);
};

template <class T>
TComponentRef<T>::TComponentRef(T* component)
    : token_(component ? static_cast<const TComponent*>(component)->alive_ : nullptr) {}

class TWinControl;
class TForm;

enum TAnchorKind : std::uint8_t { akLeft = 1, akTop = 2, akRight = 4, akBottom = 8 };
enum class TAlignment { taLeftJustify, taRightJustify, taCenter };
enum class TTextLayout { tlTop, tlCenter, tlBottom };
enum class TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };

// A caption as it is shown: "&x" shows x (the accelerator mark goes), "&&" shows "&".
WideString WithoutAccelerators(std::u16string_view text);

// What changed, for the controls that follow a property.
enum class TControlChange { Bounds, Visible, Enabled, Caption, Font, Color, ShowHint };

class TControl : public TComponent {
 public:
  explicit TControl(TWinControl* parent = nullptr);
  ~TControl() override;

  TWinControl* Parent() const { return parent_; }
  void SetParent(TWinControl* parent);
  // The form the control sits on, or nullptr.
  TForm* ParentForm() const;

  int Left() const { return bounds_.Left; }
  int Top() const { return bounds_.Top; }
  int Width() const { return bounds_.Width(); }
  int Height() const { return bounds_.Height(); }
  TRect BoundsRect() const { return bounds_; }
  void SetLeft(int left) { SetBounds(left, Top(), Width(), Height()); }
  void SetTop(int top) { SetBounds(Left(), top, Width(), Height()); }
  void SetWidth(int width) { SetBounds(Left(), Top(), width, Height()); }
  void SetHeight(int height) { SetBounds(Left(), Top(), Width(), height); }
  virtual void SetBounds(int left, int top, int width, int height);

  bool Visible() const { return visible_; }
  void SetVisible(bool visible);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  const WideString& Caption() const { return caption_; }
  void SetCaption(const WideString& caption);
  const TFont& Font() const { return font_; }
  void SetFont(const TFont& font);
  TColor Color() const { return color_; }
  void SetColor(TColor color);
  bool ShowHint() const { return showHint_; }
  void SetShowHint(bool show);

  WideString Hint;
  std::uint8_t Anchors = akLeft | akTop;
  std::function<void()> OnClick;

  // A click as a person gives it: the click event.
  virtual void Click();
  virtual void MouseEnter() {}
  virtual void MouseLeave() {}
  virtual bool CanFocus() const;

 protected:
  virtual void PropertyChanged(TControlChange) {}
  // Sets the start state without raising Changed (forms start hidden).
  void InitVisible(bool visible) { visible_ = visible; }

 private:
  // Sets a property and tells the control when it changed.
  template <class T>
  void Assign(T& field, const T& value, TControlChange change) {
    if (field == value) return;
    field = value;
    PropertyChanged(change);
  }

  TWinControl* parent_ = nullptr;
  TRect bounds_;
  bool visible_ = true;
  bool enabled_ = true;
  WideString caption_;
  TFont font_;
  TColor color_ = clBtnFace;
  bool showHint_ = false;
};

// A control that holds others.
class TWinControl : public TControl {
 public:
  using TControl::TControl;
  ~TWinControl() override;

  const std::vector<TControl*>& Controls() const { return controls_; }
  virtual int ClientWidth() const { return Width(); }
  virtual int ClientHeight() const { return Height(); }
  virtual void SetClientWidth(int width) { SetWidth(width); }
  virtual void SetClientHeight(int height) { SetHeight(height); }

  bool CanFocus() const override;
  // Gives the control the input focus on its form.
  void SetFocus();

 private:
  friend class TControl;
  std::vector<TControl*> controls_;
};

class TLabel : public TControl {
 public:
  using TControl::TControl;

  bool AutoSize() const { return autoSize_; }
  void SetAutoSize(bool autoSize);
  bool WordWrap() const { return wordWrap_; }
  void SetWordWrap(bool wordWrap);
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment alignment);
  TTextLayout Layout = TTextLayout::tlTop;
  bool Transparent = false;
  bool ShowAccelChar = true;
  TComponentRef<TWinControl> FocusControl;

  // The text as the label shows it; descendants change it (letter case, suffixes).
  virtual WideString LabelText() const { return Caption(); }
  // Sizes the label to its text while AutoSize is on: the right edge stays for a
  // right-aligned label; with word wrap, lines break at the current width.
  virtual void AdjustBounds();

 protected:
  void PropertyChanged(TControlChange change) override;

 private:
  bool autoSize_ = true;
  bool wordWrap_ = false;
  TAlignment alignment_ = TAlignment::taLeftJustify;
};

class TButton : public TWinControl {
 public:
  using TWinControl::TWinControl;

  int ModalResult = 0;
  bool Default = false;
  // Answers the Escape key.
  bool Cancel = false;

  // Hands the button's modal result to its form, then the click event.
  void Click() override;
};

class TCheckBox : public TWinControl {
 public:
  using TWinControl::TWinControl;

  bool Checked() const { return checked_; }
  // A change of state is a click.
  void SetChecked(bool checked);
  // A person's click: the state turns over.
  void Toggle() { SetChecked(!checked_); }

 private:
  bool checked_ = false;
};

// Checking a radio button unchecks the other radio buttons of its parent.
class TRadioButton : public TWinControl {
 public:
  using TWinControl::TWinControl;

  bool Checked() const { return checked_; }
  void SetChecked(bool checked);

 private:
  bool checked_ = false;
};

// A list of texts with one selected (-1: none); radio groups, list boxes.
class TItemsControl : public TWinControl {
 public:
  using TWinControl::TWinControl;

  std::vector<WideString> Items;

  int ItemIndex() const { return itemIndex_; }
  // An index outside the items selects nothing. A change is a click.
  void SetItemIndex(int index);

 private:
  int itemIndex_ = -1;
};

class TRadioGroup : public TItemsControl {
 public:
  using TItemsControl::TItemsControl;
  int Columns = 1;
};

class TListBox : public TItemsControl {
 public:
  using TItemsControl::TItemsControl;
};

// An edit's text is its caption.
class TEdit : public TWinControl {
 public:
  using TWinControl::TWinControl;

  const WideString& Text() const { return Caption(); }
  void SetText(const WideString& text) { SetCaption(text); }
  int MaxLength = 0;  // 0: no limit
  bool ReadOnly = false;
  char16_t PasswordChar = 0;
};

// An edit with a drop-down list; choosing an item puts it into the text.
class TComboBox : public TItemsControl {
 public:
  using TItemsControl::TItemsControl;

  const WideString& Text() const { return Caption(); }
  void SetText(const WideString& text) { SetCaption(text); }
  void SelectItem(int index);
  int MaxLength = 0;
};

class TMemo : public TWinControl {
 public:
  using TWinControl::TWinControl;

  std::vector<WideString> Lines;
  bool ReadOnly = false;
  TScrollStyle ScrollBars = TScrollStyle::ssNone;
};

// The position always lies within Min..Max, as the window system keeps it.
class TProgressBar : public TWinControl {
 public:
  using TWinControl::TWinControl;

  int Min() const { return min_; }
  int Max() const { return max_; }
  int Position() const { return position_; }
  void SetMin(int min) { SetRange(min, max_); }
  void SetMax(int max) { SetRange(min_, max); }
  void SetRange(int min, int max);
  void SetPosition(int position);
  bool Smooth = false;

 private:
  int min_ = 0;
  int max_ = 100;
  int position_ = 0;
};

}  // namespace platform::forms
