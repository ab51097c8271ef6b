// Shrinking the font and cutting the middle of a caption until it fits its label.
#include "ui/FittingCaption.h"

#include <algorithm>
#include <tuple>

namespace ui {

using platform::forms::TFont;
using platform::forms::TLabel;
using platform::forms::TRect;
using platform::win::WideString;

namespace {

constexpr char16_t kEllipsis = u'\u2026';

bool TooWide(const TLabel& label, const TRect& room) {
  return label.Width() > room.Width();
}

bool TooTall(const TLabel& label, const TRect& room) {
  return label.Height() > room.Height();
}

bool StillTooLarge(const TLabel& label, const TRect& room) {
  return TooWide(label, room) || (label.WordWrap() && TooTall(label, room));
}

// At most six points smaller, down to 7 point, where the small font takes over.
void ShrinkFont(TLabel& label, const TRect& room) {
  bool changed = false;
  for (int step = 0;
       step < 6 && label.Font().Size > 7 && (TooWide(label, room) || TooTall(label, room));
       ++step) {
    TFont font = label.Font();
    --font.Size;
    if (font.Size == 7) font.Name = u"Small Fonts";
    label.SetFont(font);
    changed = true;
  }
  if (changed && label.Layout == platform::forms::TTextLayout::tlTop) {
    label.Layout = platform::forms::TTextLayout::tlCenter;
  }
}

// The 1-based position of the character between the two positions (either order), or 0.
int FindBetween(const WideString& text, char16_t c, int from, int to) {
  const int step = from <= to ? 1 : -1;
  for (int position = from;; position += step) {
    if (position >= 1 && position <= int(text.size()) && text[size_t(position - 1)] == c) {
      return position;
    }
    if (position == to) return 0;
  }
}

// A backslash, else a blank, just below the middle; then just above it; else the middle.
int CutPosition(const WideString& text) {
  const int n = int(text.size());
  for (const auto& [c, from, to] :
       {std::tuple{u'\\', n / 2, n / 4}, std::tuple{u' ', n / 2, n / 4},
        std::tuple{u'\\', n / 2 + 1, 2 * n / 3}, std::tuple{u' ', n / 2 + 1, 2 * n / 3}}) {
    if (const int position = FindBetween(text, c, from, to)) return position;
  }
  return std::max(n / 2, 1);
}

WideString WithEllipsis(WideString text) {
  const size_t cut = size_t(CutPosition(text) - 1);
  while (cut + 1 < text.size() && text[cut] == u' ') text.erase(cut, 1);
  text.insert(cut, 1, kEllipsis);
  return text;
}

// Takes characters next to the ellipsis away until the text fits: those before it while it
// stands beyond the first third, then those after it.
void CutMiddle(TLabel& label, WideString text, const TRect& room) {
  text = WithEllipsis(std::move(text));
  const size_t attempts = text.size();
  for (size_t attempt = 0; attempt < attempts; ++attempt) {
    label.SetCaption(text);
    if (!StillTooLarge(label, room)) return;
    const size_t ellipsis = text.find(kEllipsis);
    if (ellipsis + 1 > text.size() / 3 && ellipsis > 0) {
      text.erase(ellipsis - 1, 1);
    } else if (ellipsis + 1 < text.size()) {
      text.erase(ellipsis + 1, 1);
    } else {
      return;
    }
  }
}

}  // namespace

void SetFittingCaption(TLabel& label, const WideString& text, int /*size*/) {
  if (label.Caption() == text) return;
  if (label.Width() < 20) {
    const int parentWidth = label.Parent() ? label.Parent()->ClientWidth() : 0;
    label.SetWidth(parentWidth - label.Left() - 5);
  }
  const TRect room = label.BoundsRect();
  if (text.find(u"\r\n") != text.npos) label.SetWordWrap(false);
  TFont font = label.Font();
  font.Name = u"Tahoma";
  font.Size = 8;
  label.SetFont(font);
  label.SetAutoSize(true);
  label.SetCaption(text);
  ShrinkFont(label, room);
  if (StillTooLarge(label, room)) CutMiddle(label, text, room);
  label.SetAutoSize(false);
  label.SetBounds(room.Left, room.Top, room.Width(), room.Height());
}

}  // namespace ui
