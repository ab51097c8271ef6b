// Colours, fonts, sizes and rectangles of the form model, and the measuring of texts through
// an injected text-width function.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/win/Types.h"

namespace platform::forms {

using platform::win::WideString;

// 0x00BBGGRR, or a system colour (the high byte set).
using TColor = std::int32_t;

inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clBlue = 0xFF0000;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clWindow = TColor(0xFF000005);
inline constexpr TColor clWindowText = TColor(0xFF000008);
inline constexpr TColor clHighlight = TColor(0xFF00000D);
inline constexpr TColor clHighlightText = TColor(0xFF00000E);
inline constexpr TColor clBtnFace = TColor(0xFF00000F);
inline constexpr TColor clBtnShadow = TColor(0xFF000010);
inline constexpr TColor clBtnHighlight = TColor(0xFF000014);
inline constexpr TColor clInfoBk = TColor(0xFF000018);

enum TFontStyle : std::uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

struct TFont {
  WideString Name = u"Tahoma";
  int Size = 8;  // points
  TColor Color = clWindowText;
  std::uint8_t Style = 0;  // TFontStyle bits

  bool Has(TFontStyle style) const { return (Style & style) != 0; }
  friend bool operator==(const TFont&, const TFont&) = default;
};

struct TSize {
  int cx = 0;
  int cy = 0;
  friend bool operator==(const TSize&, const TSize&) = default;
};

struct TRect {
  int Left = 0;
  int Top = 0;
  int Right = 0;
  int Bottom = 0;

  int Width() const { return Right - Left; }
  int Height() const { return Bottom - Top; }
  friend bool operator==(const TRect&, const TRect&) = default;
};

// value * numerator / denominator, rounded half away from zero, as the system's MulDiv.
int MulDiv(int value, int numerator, int denominator);

// The width and height in pixels of one line of text in a font.
using TextMeasureFunction = std::function<TSize(const TFont& font, std::u16string_view line)>;

// The size of one line through the installed measure. Without a person watching nothing is
// drawn, so the default measure estimates from the font's size: an average character width
// of a little over half the pixel height, and a line height of 1.2 times it.
TSize TextExtent(const TFont& font, std::u16string_view line);

// The size of a text as a label draws it: lines end at CR LF or LF; with a wrap width above
// 0, lines are also broken between words so that they fit it where they can.
TSize TextBlockExtent(const TFont& font, std::u16string_view text, int wrapWidth);

// Installs a measure for a scope (a drawing presenter, tests) and restores the previous one.
class TextMeasureScope {
 public:
  explicit TextMeasureScope(TextMeasureFunction measure);
  ~TextMeasureScope();
  TextMeasureScope(const TextMeasureScope&) = delete;
  TextMeasureScope& operator=(const TextMeasureScope&) = delete;

 private:
  TextMeasureFunction previous_;
};

}  // namespace platform::forms
