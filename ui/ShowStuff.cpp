// The text viewer.
#include "ui/ShowStuff.h"

#include "base/LocalisableTexts.h"
#include "platform/forms/Graphics.h"
#include "platform/win/Text.h"

namespace ui {

namespace {

// Space that FormResize keeps between btOK and the lower edge of the window.
constexpr int kButtonGap = 6;

}  // namespace

TFShowStuff::TFShowStuff() : tKZForm(u"FShowStuff") {
  // The size comes before the controls so that their anchors keep distances from a 500 by 340
  // area: the memo leaves 22 on the right and 50 below.
  SetClientWidth(500);
  SetClientHeight(340);
  Memo1.SetBounds(0, 0, 478, 290);
  Memo1.ReadOnly = true;
  Memo1.ScrollBars = platform::forms::TScrollStyle::ssBoth;
  platform::forms::TFont font;
  font.Name = u"Courier New";
  font.Size = 10;
  font.Color = platform::forms::clBlack;
  Memo1.SetFont(font);
  Memo1.SetColor(platform::forms::clInfoBk);
  Memo1.Anchors = platform::forms::akLeft | platform::forms::akTop | platform::forms::akRight |
                  platform::forms::akBottom;
  // The buttons land at 10, 95, 180 and 265.
  int left = 10;
  for (TKZButton* button : {&btOne, &btTwo, &btOK, &btCancel}) {
    button->SetBounds(left, 300, 75, 25);
    button->Anchors = platform::forms::akLeft | platform::forms::akBottom;
    left += 85;
  }
  // btOne, btTwo and btOK all end with mrOk, so a caller tells them apart by ButtonChosen. OK and
  // Cancel share the value 0 and differ only in the modal result.
  btOne.ModalResult = platform::forms::mrOk;
  btOne.OnClick = [this] { ButtonChosen = 1; };
  btTwo.ModalResult = platform::forms::mrOk;
  btTwo.OnClick = [this] { ButtonChosen = 2; };
  btOK.SetCaption(u"OK");
  btOK.Default = true;
  btOK.ModalResult = platform::forms::mrOk;
  btOK.OnClick = [this] { ButtonChosen = 0; };
  btCancel.SetCaption(base::txtCancel());
  btCancel.Cancel = true;
  btCancel.ModalResult = platform::forms::mrCancel;
  btCancel.OnClick = [this] { ButtonChosen = 0; };
}

void TFShowStuff::FormShow() {
  if (WindowState() != platform::forms::TWindowState::wsMaximized) {
    // A btOK at top 300 and 25 high gives 363. A maximised window keeps its size.
    SetClientHeight(btOK.Top() + btOK.Height() + 38);
    SetClientWidth(Memo1.Width() + 22);
  }
  SetEnabled(true);
  if (btOK.Visible()) {
    btOK.SetFocus();
  } else if (btTwo.Visible() && btTwo.Default) {
    btTwo.SetFocus();
  } else if (btOne.Visible()) {
    btOne.SetFocus();
  }
  btOK.SetLeft((ClientWidth() - btOK.Width()) / 2);
  // Without a Cancel button, Escape closes the viewer through OK.
  btOK.Cancel = !btCancel.Visible();
}

void TFShowStuff::FormResize() {
  btOK.SetTop(ClientHeight() - btOK.Height() - kButtonGap);
  // A width of 500 and a button of 75 give 212, as the division drops the half.
  btOK.SetLeft((ClientWidth() - btOK.Width()) / 2);
}

TFShowStuff& CreateShowStuff(const AnsiString& caption, bool showOK, bool showCancel) {
  TFShowStuff* viewer = nullptr;
  CreateAppForm<TFShowStuff>(viewer);
  viewer->SetCaption(platform::win::AnsiToWide(caption));
  // These two have no captions yet, so a caller that wants them sets the text and shows them
  // itself.
  viewer->btOne.SetVisible(false);
  viewer->btTwo.SetVisible(false);
  viewer->btOK.SetVisible(showOK);
  viewer->btCancel.SetVisible(showCancel);
  return *viewer;
}

}  // namespace ui
