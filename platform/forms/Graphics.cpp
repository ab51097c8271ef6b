// Rounding of scaled values and the measuring of texts.
#include "platform/forms/Graphics.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "platform/forms/Screen.h"

namespace platform::forms {
namespace {

TSize EstimatedExtent(const TFont& font, std::u16string_view line) {
  const double pixelHeight = font.Size * double(Screen().PixelsPerInch) / 72.0;
  const int charWidth = std::max(1, int(std::lround(pixelHeight * 0.5)));
  return {charWidth * int(line.size()), int(std::lround(pixelHeight * 1.2))};
}

// Returned by reference so that TextMeasureScope can swap the function in place.
TextMeasureFunction& InstalledMeasure() {
  static TextMeasureFunction measure = EstimatedExtent;
  return measure;
}

// The views point into the given text, which must outlive them. Empty text gives one empty line,
// and a final line feed adds another.
std::vector<std::u16string_view> SplitLines(std::u16string_view text) {
  std::vector<std::u16string_view> lines;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(u'\n', start);
    std::u16string_view line = text.substr(start, end == text.npos ? text.npos : end - start);
    if (!line.empty() && line.back() == u'\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == text.npos) return lines;
    start = end + 1;
  }
}

// Breaks a line between words so that each piece fits the width where a word allows it.
std::vector<std::u16string_view> WrapLine(const TFont& font, std::u16string_view line,
                                          int wrapWidth) {
  std::vector<std::u16string_view> pieces;
  while (TextExtent(font, line).cx > wrapWidth) {
    size_t cut = line.npos;
    for (size_t blank = line.find(u' '); blank != line.npos; blank = line.find(u' ', blank + 1)) {
      // Remembers the last blank whose left part fits. The first blank is taken even when its word
      // is too wide, so an overlong word gets a piece of its own.
      if (TextExtent(font, line.substr(0, blank)).cx > wrapWidth && cut != line.npos) break;
      cut = blank;
    }
    if (cut == line.npos) break;
    pieces.push_back(line.substr(0, cut));
    // The blank at the break is dropped. Each round removes at least that character, so the loop
    // ends.
    line.remove_prefix(cut + 1);
  }
  pieces.push_back(line);
  return pieces;
}

}  // namespace

int MulDiv(int value, int numerator, int denominator) {
  if (denominator == 0) return -1;
  // The product is formed in 64 bits because it can exceed an int. Half the denominator is added
  // to the magnitude before dividing: 5 * 3 / 2 becomes (15 + 1) / 2 = 8.
  const std::int64_t product = std::int64_t(value) * numerator;
  const std::int64_t half = std::abs(std::int64_t(denominator)) / 2;
  const bool negative = (product < 0) != (denominator < 0);
  const std::int64_t magnitude = (std::abs(product) + half) / std::abs(std::int64_t(denominator));
  return int(negative ? -magnitude : magnitude);
}

TSize TextExtent(const TFont& font, std::u16string_view line) {
  return InstalledMeasure()(font, line);
}

TSize TextBlockExtent(const TFont& font, std::u16string_view text, int wrapWidth) {
  TSize block;
  for (std::u16string_view line : SplitLines(text)) {
    const auto pieces =
        wrapWidth > 0 ? WrapLine(font, line, wrapWidth) : std::vector<std::u16string_view>{line};
    for (std::u16string_view piece : pieces) {
      const TSize size = TextExtent(font, piece);
      block.cx = std::max(block.cx, size.cx);
      block.cy += size.cy;
    }
  }
  return block;
}

// Scopes may nest, provided they end in reverse order, since each puts back what it found.
TextMeasureScope::TextMeasureScope(TextMeasureFunction measure)
    : previous_(std::exchange(InstalledMeasure(), std::move(measure))) {}

TextMeasureScope::~TextMeasureScope() {
  InstalledMeasure() = std::move(previous_);
}

}  // namespace platform::forms
