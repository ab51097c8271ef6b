// AL_Label and AL_AutoLabel: a label attached to an edit that follows it, copying the look
// of a model label.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ui/CustomLabel.h"

namespace ui {

class AL_AutoLabel;

class AL_Label : public CL_CustomLabel {
 public:
  explicit AL_Label(AL_AutoLabel* owner = nullptr) : owner_(owner) {}

  AL_AutoLabel* AutoLabelOwner() const { return owner_; }
  // The auto labels that copy this label.
  const std::vector<AL_AutoLabel*>& ModelUsers() const { return users_; }
  // A change of look is passed on to the labels that copy it.
  void Changed() override;

 private:
  friend class AL_AutoLabel;
  AL_AutoLabel* owner_;
  std::vector<AL_AutoLabel*> users_;
};

enum AL_AutoLabelKind { albNone, albLeft, albTop };
enum AL_AutoLabelOption : std::uint8_t {
  albAlignToModel = 1,
  albLowerCase = 2,
  albOnlyFirstCharUpper = 4,
  albBoldIfRequired = 8,  // has no effect
  albDotLeader = 16,
  albSuffixBeforeDots = 32,
};

// The label description of one edit. Every change of a property lays the label out again,
// as do moves and resizes of the edit and changes of the model label.
class AL_AutoLabel : public platform::forms::TObject {
 public:
  explicit AL_AutoLabel(platform::forms::TWinControl& edit) : edit_(edit) {}
  ~AL_AutoLabel() override;
  AL_AutoLabel(const AL_AutoLabel&) = delete;
  AL_AutoLabel& operator=(const AL_AutoLabel&) = delete;

  AL_AutoLabelKind Kind() const { return kind_; }
  void SetKind(AL_AutoLabelKind kind);
  const AnsiString& Suffix() const { return suffix_; }
  void SetSuffix(const AnsiString& suffix);
  const WideString& Caption() const { return caption_; }
  void SetCaption(const WideString& caption);
  // Pixels at 96 pixels per inch.
  int RelativePosition() const { return relativePosition_; }
  void SetRelativePosition(int position);
  int Margin() const { return margin_; }
  void SetMargin(int margin);
  platform::forms::TControl* Model() const { return model_.get(); }
  void SetModel(platform::forms::TControl* model);
  std::uint8_t Options() const { return options_; }
  void SetOptions(std::uint8_t options);

  // The created label, or nullptr.
  AL_Label* Label() const { return label_.get(); }
  platform::forms::TWinControl& Edit() const { return edit_; }

  void LayOut();

 private:
  void HideOrFreeLabel();
  AL_Label& EnsureLabel();
  void TakeOwnSettings(AL_Label& label) const;
  // The model's label: the model itself, or the label of a labelled edit.
  platform::forms::TLabel* ModelLabel() const;
  void CopyModelLook(AL_Label& label, const platform::forms::TLabel& model) const;
  void Place(AL_Label& label) const;
  void FollowModel(AL_Label& label, const platform::forms::TLabel& model) const;
  void FillWidth(AL_Label& label) const;
  void UseModel(platform::forms::TLabel* model);

  platform::forms::TWinControl& edit_;
  std::unique_ptr<AL_Label> label_;
  AL_AutoLabelKind kind_ = albNone;
  AnsiString suffix_;
  WideString caption_;
  int relativePosition_ = 0;
  int margin_ = 3;
  platform::forms::TComponentRef<platform::forms::TControl> model_;
  std::uint8_t options_ = 0;
  // Labels that copy each other must not lay each other out without end.
  bool layingOut_ = false;
  // The model label this auto label is registered with.
  platform::forms::TComponentRef<AL_Label> registeredModel_;
};

}  // namespace ui
