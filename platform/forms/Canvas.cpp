// The recording canvas.
#include "platform/forms/Canvas.h"

#include "platform/win/Text.h"

namespace platform::forms {

// Turns drawing requests into entries of an ordered list instead of painting. The drawing methods
// pass their arguments through Record, which adds the font and brush colours of that moment, so
// recolouring the canvas later leaves earlier entries as they were.
void TCanvas::Record(TCanvasCall::Kind kind, const TRect& rect, int x, int y,
                     std::string_view text) {
  calls_.push_back({kind, rect, x, y, std::string(text), Font.Color, BrushColor});
}

void TCanvas::FillRect(const TRect& rect) {
  Record(TCanvasCall::Kind::FillRect, rect, 0, 0, {});
}

void TCanvas::TextRect(const TRect& rect, int x, int y, std::string_view text) {
  Record(TCanvasCall::Kind::TextRect, rect, x, y, text);
}

void TCanvas::TextOut(int x, int y, std::string_view text) {
  Record(TCanvasCall::Kind::TextOut, {}, x, y, text);
}

int TCanvas::TextWidth(std::string_view text) const {
  // Measuring adds no entry; the UTF-8 text is widened first because TextExtent takes wide text.
  return TextExtent(Font, platform::win::Utf8ToWide(text)).cx;
}

void TCanvas::DrawEdge(const TRect& rect) {
  Record(TCanvasCall::Kind::Edge, rect, 0, 0, {});
}

void TCanvas::DrawFocusRect(const TRect& rect) {
  Record(TCanvasCall::Kind::FocusRect, rect, 0, 0, {});
}

}  // namespace platform::forms
