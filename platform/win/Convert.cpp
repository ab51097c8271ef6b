// Locale-aware number conversions.
#include "platform/win/Convert.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>

#include "platform/win/Text.h"

namespace platform::win {
namespace {

bool IsDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

size_t SkipDigits(std::u16string_view text, size_t i) {
  while (i < text.size() && IsDigit(text[i])) ++i;
  return i;
}

// The number in the plain form from_chars reads, or empty when it is none.
std::string PlainNumber(std::u16string_view text, char16_t decimalSeparator) {
  while (!text.empty() && text.front() == u' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == u' ') text.remove_suffix(1);
  size_t i = 0;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) ++i;
  const size_t intStart = i;
  i = SkipDigits(text, i);
  size_t digits = i - intStart;
  if (i < text.size() && text[i] == decimalSeparator) {
    const size_t fracStart = ++i;
    i = SkipDigits(text, i);
    digits += i - fracStart;
  }
  if (digits == 0) return {};
  if (i < text.size() && (text[i] == u'e' || text[i] == u'E')) {
    size_t j = i + 1;
    if (j < text.size() && (text[j] == u'+' || text[j] == u'-')) ++j;
    const size_t expStart = j;
    j = SkipDigits(text, j);
    if (j == expStart) return {};
    i = j;
  }
  if (i != text.size()) return {};
  std::string plain;
  for (char16_t c : text) plain += c == decimalSeparator ? '.' : char(c);
  if (plain.front() == '+') plain.erase(0, 1);
  return plain;
}

}  // namespace

double StrToFloat(std::u16string_view text, const TFormatSettings& settings) {
  const std::string plain = PlainNumber(text, settings.DecimalSeparator);
  double value = 0;
  if (!plain.empty()) {
    const auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
    if (error == std::errc() && end == plain.data() + plain.size() && std::isfinite(value))
      return value;
  }
  throw EConvertError(u"'" + WideString(text) + u"' is not a valid floating point value");
}

WideString FloatToStr(double value, const TFormatSettings& settings) {
  if (std::isnan(value)) return u"NAN";
  if (std::isinf(value)) return value < 0 ? u"-INF" : u"INF";
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%.15G", value);
  const std::string printed = buffer;
  const auto e = printed.find('E');
  std::string text = printed.substr(0, e);
  if (e != std::string::npos) {
    const int exponent = std::stoi(printed.substr(e + 1));
    text += 'E';
    text += std::to_string(exponent);
  }
  WideString result;
  for (const char c : text) result += c == '.' ? settings.DecimalSeparator : char16_t(c);
  return result;
}

}  // namespace platform::win
