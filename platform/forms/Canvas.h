// A drawing surface that records what a control draws, in order: a presenter replays the
// calls, and tests read them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/forms/Graphics.h"

namespace platform::forms {

struct TCanvasCall {
  enum class Kind { FillRect, TextRect, TextOut, Edge, FocusRect };
  Kind kind = Kind::FillRect;
  TRect rect;  // the rectangle filled, clipped to or framed
  int x = 0;   // where a text starts
  int y = 0;
  std::string text;  // UTF-8
  TColor fontColor = clWindowText;
  TColor brushColor = clWindow;
};

class TCanvas {
 public:
  TFont Font;
  TColor BrushColor = clWindow;

  void FillRect(const TRect& rect);
  // The text at (x, y), clipped to the rectangle, whose background is filled first.
  void TextRect(const TRect& rect, int x, int y, std::string_view text);
  // The text at (x, y), neither clipped nor on a filled background.
  void TextOut(int x, int y, std::string_view text);
  int TextWidth(std::string_view text) const;
  // The raised edge of a fixed grid cell, and the dotted frame of the focused cell.
  void DrawEdge(const TRect& rect);
  void DrawFocusRect(const TRect& rect);

  const std::vector<TCanvasCall>& Calls() const { return calls_; }
  void ClearCalls() { calls_.clear(); }

 private:
  void Record(TCanvasCall::Kind kind, const TRect& rect, int x, int y, std::string_view text);

  std::vector<TCanvasCall> calls_;
};

}  // namespace platform::forms
