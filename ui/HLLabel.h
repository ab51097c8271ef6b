// THotLinkLabel: a label that opens a link when clicked.
#pragma once

#include "platform/forms/Controls.h"
#include "platform/win/Types.h"

namespace ui {

using platform::win::AnsiString;
using platform::win::WideString;

enum TUrlType {
  utCustom,
  utFile,
  utFtp,
  utGopher,
  utHttp,
  utHttps,
  utMail,
  utNews,
  utTelnet,
  utWais
};

class THotLinkLabel : public platform::forms::TLabel {
 public:
  using TLabel::TLabel;

  platform::forms::TColor HotLinkColor = platform::forms::clBlue;
  bool Hover = true;
  bool LinkUnderlined = true;
  // With it on, the caption follows the link.
  bool Synchronize = false;

  const AnsiString& URL() const { return url_; }
  void SetURL(const AnsiString& url);
  TUrlType URLType() const { return urlType_; }
  void SetURLType(TUrlType type);
  const AnsiString& CustomURLType() const { return customUrlType_; }
  void SetCustomURLType(const AnsiString& prefix);
  const AnsiString& MailSubject() const { return mailSubject_; }
  void SetMailSubject(const AnsiString& subject);
  const AnsiString& MailBody() const { return mailBody_; }
  void SetMailBody(const AnsiString& body);

  // The link the label opens: the type's prefix and the URL; for mail the subject and body.
  AnsiString LinkText() const;

  void MouseEnter() override;
  void MouseLeave() override;
  // With Hover on and a URL, opens the link; then the click event.
  void Click() override;

 protected:
  void PropertyChanged(platform::forms::TControlChange change) override;

 private:
  void LinkChanged(bool mailPart);

  AnsiString url_;
  TUrlType urlType_ = utHttp;
  AnsiString customUrlType_;
  AnsiString mailSubject_;
  AnsiString mailBody_;
  platform::forms::TColor colourBeforeHover_ = platform::forms::clWindowText;
  bool hovering_ = false;
};

}  // namespace ui
