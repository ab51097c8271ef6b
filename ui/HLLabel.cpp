// Link text, hint, hover colours and the click of THotLinkLabel.
#include "ui/HLLabel.h"

#include <array>
#include <string_view>

#include "base/BasicUtils.h"
#include "platform/forms/Presenter.h"
#include "platform/win/Text.h"

namespace ui {

using platform::forms::TControlChange;

namespace {

// Indexed by TUrlType; mail and custom links are built apart.
constexpr std::array<std::string_view, 10> kLinkPrefixes = {
    "",         "file://", "ftp://", "gopher://", "http://",
    "https://", "mailto:", "news:",  "telnet:",   "wais:"};

}  // namespace

// Custom links return before the prefix table is used. For mail, a subject "Hi" and body "Yo" add
// "?Subject=Hi&Body=Yo" after the URL.
AnsiString THotLinkLabel::LinkText() const {
  if (urlType_ == utCustom) return customUrlType_ + url_;
  AnsiString link = AnsiString(kLinkPrefixes[urlType_]) + url_;
  if (urlType_ != utMail) return link;
  if (!mailSubject_.empty()) link += "?Subject=" + mailSubject_;
  if (!mailBody_.empty()) link += "&Body=" + mailBody_;
  return link;
}

void THotLinkLabel::SetURL(const AnsiString& url) {
  url_ = url;
  LinkChanged(false);
}

void THotLinkLabel::SetURLType(TUrlType type) {
  urlType_ = type;
  LinkChanged(false);
}

void THotLinkLabel::SetCustomURLType(const AnsiString& prefix) {
  customUrlType_ = prefix;
  LinkChanged(false);
}

void THotLinkLabel::SetMailSubject(const AnsiString& subject) {
  mailSubject_ = subject;
  LinkChanged(true);
}

void THotLinkLabel::SetMailBody(const AnsiString& body) {
  mailBody_ = body;
  LinkChanged(true);
}

// Setters call this after storing their value, since the link is built from the fields. A change
// of subject or body reaches the hint but leaves the caption alone.
void THotLinkLabel::LinkChanged(bool mailPart) {
  const WideString link = platform::win::AnsiToWide(LinkText());
  if (ShowHint()) Hint = link;
  if (Synchronize && !mailPart) SetCaption(link);
}

void THotLinkLabel::PropertyChanged(TControlChange change) {
  TLabel::PropertyChanged(change);
  // Clears the hint only while it still equals the link, so a text set by other code survives.
  if (change == TControlChange::ShowHint && !ShowHint() &&
      Hint == platform::win::AnsiToWide(LinkText())) {
    Hint.clear();
  }
}

void THotLinkLabel::MouseEnter() {
  // A second enter without a leave would save the hot colour as the one to restore.
  if (!Enabled() || hovering_) return;
  hovering_ = true;
  platform::forms::TFont font = Font();
  colourBeforeHover_ = font.Color;
  font.Color = HotLinkColor;
  if (LinkUnderlined) font.Style |= platform::forms::fsUnderline;
  SetFont(font);
}

void THotLinkLabel::MouseLeave() {
  // Enabled is not asked here: a label disabled while hovered must still get its colour back.
  if (!hovering_) return;
  hovering_ = false;
  platform::forms::TFont font = Font();
  font.Color = colourBeforeHover_;
  font.Style &= std::uint8_t(~platform::forms::fsUnderline);
  SetFont(font);
}

void THotLinkLabel::Click() {
  // A blank URL opens nothing, even when a custom prefix is set.
  if (Hover && !base::TrimBlanks(url_).empty()) {
    platform::forms::CurrentPresenter().OpenLink(platform::win::AnsiToWide(LinkText()));
  }
  TLabel::Click();
}

}  // namespace ui
