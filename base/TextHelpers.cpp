// Text and number helpers of the base library.
#include "base/TextHelpers.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>

#include "platform/win/CommandLine.h"
#include "platform/win/Convert.h"
#include "platform/win/DateTime.h"
#include "platform/win/FormatSettings.h"
#include "platform/win/Locale.h"
#include "platform/win/Text.h"

namespace base {

using platform::win::AnsiToWide;
using platform::win::CharUpperW;

namespace {

// Side results of the last search, array copy and token cut. Being thread_local, they can be read
// back only on the thread that made the call, until the next such call there overwrites them.
thread_local int tLastFoundPosition = 0;
thread_local bool tWideToCharArrayTruncated = false;
thread_local AnsiString tCutTokenLastToken;
thread_local char tCutTokenLastDelimiter = '\0';

// Turns a 0-based index into a 1-based position, with 0 for not found: index 4 becomes 5. Storing
// and returning here keeps the result and LastFoundPosition in agreement.
int StoreFound(size_t index) {
  tLastFoundPosition = index == std::string::npos ? 0 : int(index) + 1;
  return tLastFoundPosition;
}

// A negative width counts as 0. Cast directly, -1 would become the largest size_t and ask for a
// huge string.
size_t Width(int width) {
  return width > 0 ? size_t(width) : 0;
}

// Puts blanks in front and never cuts: "42" at width 5 gets three, while "12345" at width 3 stays
// whole.
template <typename Char>
std::basic_string<Char> PadLeftOf(std::basic_string_view<Char> text, int width) {
  // The comparison guards the subtraction, because sizes are unsigned and 3 - 5 would wrap round.
  std::basic_string<Char> result(Width(width) > text.size() ? Width(width) - text.size() : 0,
                                 Char(' '));
  return result.append(text);
}

template <typename Char>
std::basic_string<Char> PadRightOf(std::basic_string_view<Char> text, int width) {
  std::basic_string<Char> result(text);
  if (result.size() < Width(width)) result.resize(Width(width), Char(' '));
  return result;
}

// Cuts and pads at the end, so the result has exactly the width: at 4, "abcdef" gives "abcd" and
// "ab" gets two blanks. A width of 0 or less gives an empty text.
template <typename Char>
std::basic_string<Char> FitToWidthOf(std::basic_string_view<Char> text, int width) {
  return PadRightOf(text.substr(0, Width(width)), width);
}

// Inner and trailing blanks change as well as leading ones: " 7" becomes "07" and "1 2" becomes
// "102".
template <typename Char>
std::basic_string<Char> BlanksToZerosOf(std::basic_string_view<Char> text) {
  std::basic_string<Char> result(text);
  std::replace(result.begin(), result.end(), Char(' '), Char('0'));
  return result;
}

template <typename Char>
std::basic_string<Char> RemoveBlanksOf(std::basic_string_view<Char> text) {
  std::basic_string<Char> result(text);
  std::erase(result, Char(' '));
  return result;
}

// Flips the case bit of every byte from first to last, eight bytes a step:
// a byte's high bit in the masks tells whether it lies in the range.
template <char first, char last>
void FlipAsciiRange(std::string& text) {
  constexpr std::uint64_t ones = 0x0101010101010101ull;
  constexpr std::uint64_t highBits = 0x8080808080808080ull;
  const auto flip = [](std::uint64_t word) {
    // For A to Z the largest sum is 0x7F + 0x3F = 0xBE, so no carry reaches the next byte. With
    // the high bits left in, one byte could disturb its neighbour.
    const std::uint64_t low7 = word & ~highBits;
    // For A to Z the addends are 0x25 and 0x3F. G (0x47) gives 0x6C and 0x86: only the second has
    // its high bit, so G is in range. The bracket [ (0x5B) gives 0x80 and 0x9A: both have it, so
    // it lies above Z.
    const std::uint64_t aboveLast = low7 + ones * std::uint64_t(0x7F - last);
    const std::uint64_t fromFirst = low7 + ones * std::uint64_t(0x80 - first);
    // Taking out the high bits of word drops bytes from 0x80 up, whose low seven bits could look
    // like a letter.
    const std::uint64_t inRange = (fromFirst ^ aboveLast) & ~word & highBits;
    return word ^ (inRange >> 2);  // 0x80 >> 2 is the case bit 0x20
  };
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t word;
    // Copying the word in and out works at any address; the text need not be aligned for
    // eight-byte access.
    std::memcpy(&word, text.data() + i, 8);
    word = flip(word);
    std::memcpy(text.data() + i, &word, 8);
  }
  for (; i < text.size(); ++i)
    if (text[i] >= first && text[i] <= last) text[i] ^= 0x20;
}

}  // namespace

// --- Finding -----------------------------------------------------------------

int LastFoundPosition() {
  return tLastFoundPosition;
}

// Searches from the front, so "ab" in "xabab" is at 2, the first place. An empty substring is
// found at 1.
int PosLastA(std::string_view substring, std::string_view text) {
  return StoreFound(text.find(substring));
}

int PosLastW(std::u16string_view substring, std::u16string_view text) {
  return StoreFound(text.find(substring));
}

int CharPosA(char c, std::string_view text) {
  return StoreFound(text.find(c));
}

// Walks forward although it wants the last delimiter: in a double-byte code page a trail byte can
// equal a delimiter, and only a walk from the start tells them apart. The result is 1-based, 0 for
// none, and LastFoundPosition is left alone.
int FindLastOfA(std::string_view delimiters, std::string_view text) {
  int found = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (delimiters.find(text[i]) != std::string_view::npos) found = int(i) + 1;
    if (platform::win::IsDBCSLeadByte(platform::win::BYTE(text[i]))) ++i;  // skip its trail byte
  }
  return found;
}

// --- Filling -----------------------------------------------------------------

AnsiString StringOfCharA(char c, int count) {
  return AnsiString(Width(count), c);
}

AnsiString BlanksA(int count) {
  return StringOfCharA(' ', count);
}

AnsiString BlanksToZerosA(std::string_view text) {
  return BlanksToZerosOf(text);
}
WideString BlanksToZeros(std::u16string_view text) {
  return BlanksToZerosOf(text);
}

AnsiString FitToWidthA(std::string_view text, int width) {
  return FitToWidthOf(text, width);
}
WideString FitToWidth(std::u16string_view text, int width) {
  return FitToWidthOf(text, width);
}

AnsiString PadRightA(std::string_view text, int width) {
  return PadRightOf(text, width);
}
AnsiString PadLeftA(std::string_view text, int width) {
  return PadLeftOf(text, width);
}
WideString PadLeft(std::u16string_view text, int width) {
  return PadLeftOf(text, width);
}

AnsiString RemoveBlanksA(std::string_view text) {
  return RemoveBlanksOf(text);
}
WideString RemoveBlanks(std::u16string_view text) {
  return RemoveBlanksOf(text);
}

char FirstCharOrBlankA(std::string_view text) {
  return text.empty() ? ' ' : text.front();
}

void WideToCharArray(std::u16string_view text, std::span<char16_t> array, char16_t fill) {
  // Filling the whole array first leaves nothing of its former content behind a short text. A text
  // as long as the array leaves no fill character: with four places, "abcd" counts as not
  // truncated but has no closing zero.
  std::fill(array.begin(), array.end(), fill);
  const size_t copied = std::min(text.size(), array.size());
  std::copy_n(text.begin(), copied, array.begin());
  tWideToCharArrayTruncated = text.size() > array.size();
}

bool WideToCharArrayTruncated() {
  return tWideToCharArrayTruncated;
}

// Reads up to the first zero, which the buffer must therefore hold; a null pointer gives an empty
// text.
WideString PWideCharToWide(const char16_t* buffer) {
  return buffer ? WideString(buffer) : u"";
}

// Takes the token before the earliest delimiter off the front of text. Repeated calls walk through
// a list: "a, b" with a comma gives "a" and leaves "b"; the next call finds no delimiter, returns
// "b" and empties text.
AnsiString CutTokenA(AnsiString& text, char d1, char d2, char d3, char d4, char d5, char d6) {
  text = TrimBlanks(text);
  size_t cut = AnsiString::npos;
  for (char delimiter : {d1, d2, d3, d4, d5, d6}) {
    const size_t p = text.find(delimiter);
    // A delimiter at the very front does not cut, as the token would be empty. So a d4 left there
    // by the call before becomes the start of the next token.
    if (p != AnsiString::npos && p > 0) cut = std::min(cut, p);
  }
  AnsiString token;
  if (cut == AnsiString::npos) {
    token = std::move(text);
    // A moved-from string has no guaranteed content, so it is emptied explicitly.
    text.clear();
    tCutTokenLastDelimiter = '\0';
  } else {
    token = text.substr(0, cut);
    tCutTokenLastDelimiter = text[cut];
    // d4 stays at the front of the rest while the other delimiters are dropped: cutting "a-b" at
    // the hyphen leaves "-b" if that is d4, else "b".
    text = TrimBlanks(std::string_view(text).substr(text[cut] == d4 ? cut : cut + 1));
  }
  tCutTokenLastToken = token;
  return token;
}

AnsiString CutTokenLastToken() {
  return tCutTokenLastToken;
}

char CutTokenLastDelimiter() {
  return tCutTokenLastDelimiter;
}

// --- Number texts --------------------------------------------------------------

AnsiString IntToAnsiStr(int value) {
  return std::to_string(value);
}

AnsiString IntToStrWidthA(int value, int width) {
  return PadLeftA(std::to_string(value), width);
}

WideString IntToStrWidth(int value, int width) {
  return AnsiToWide(IntToStrWidthA(value, width));
}

AnsiString WordToStrWidthA(platform::win::WORD value, int width) {
  return IntToStrWidthA(value, width);
}

WideString WordToStrWidth(platform::win::WORD value, int width) {
  return IntToStrWidth(value, width);
}

AnsiString Int64ToStrWidthA(Int64 value, int width) {
  return PadLeftA(std::to_string(value), width);
}

namespace {

// printf rounds exact binary halves to even; the system rounds them away from
// zero, so a value that lies exactly halfway is nudged outwards first.
bool IsExactHalfway(double value, int decimals) {
  // value = m * 2^e with m odd: value * 10^decimals = m * 5^decimals * 2^e lies halfway
  // between two integers exactly when 2^e is 1/2^(decimals + 1).
  if (value == 0 || !std::isfinite(value)) return false;
  int exponent = 0;
  // The fraction lies from 0.5 up to 1; times 2^53 it is a whole number, since a double has 53
  // significant bits.
  const double fraction = std::frexp(std::fabs(value), &exponent);
  const auto mantissa = static_cast<std::uint64_t>(std::ldexp(fraction, 53));
  // The power of two of the lowest set bit. For 0.125 the exponent is -2 and the mantissa 2^52, so
  // -2 - 53 + 52 = -3, which equals -(2 + 1): halfway at two decimals.
  const int lowestBit = exponent - 53 + std::countr_zero(mantissa);
  return lowestBit == -(decimals + 1);
}

AnsiString FixedText(double value, int decimals) {
  // The limit keeps the longest text, with a sign, 309 digits, a point and 60 decimals, at 371
  // characters and so within the buffer.
  decimals = std::clamp(decimals, 0, 60);
  // At two decimals 0.125 moves up to the next double and becomes 0.13 instead of 0.12; -0.125
  // moves down and becomes -0.13.
  if (std::isfinite(value) && IsExactHalfway(value, decimals))
    value = std::nextafter(value, value < 0 ? -INFINITY : INFINITY);
  // As printf's "%.*f" writes it, without its cost.
  char text[400];
  const auto written =
      std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  if (written.ec == std::errc()) return AnsiString(text, written.ptr);
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

char LocaleDecimalSeparator() {
  return platform::win::WideCharToAnsi(platform::win::FormatSettings().DecimalSeparator);
}

char LocaleThousandSeparator() {
  return platform::win::WideCharToAnsi(platform::win::FormatSettings().ThousandSeparator);
}

}  // namespace

// The decimal sign is a point whatever the locale; FloatToStrFixedA and ThousandsTextA rely on
// that when they look for it.
AnsiString RealToStrFixedA(double value, int width, int decimals) {
  return PadLeftA(FixedText(value, decimals), width);
}

AnsiString FloatToStrFixedA(double value, int width, int decimals) {
  AnsiString text = RealToStrFixedA(value, width, decimals);
  const size_t point = text.find('.');
  if (point != AnsiString::npos) text[point] = LocaleDecimalSeparator();
  return text;
}

AnsiString ThousandsTextA(double value, int width, int decimals) {
  if (value < 1.0) return RealToStrFixedA(value * 1000, width, std::max(decimals - 3, 0));
  AnsiString text = RealToStrFixedA(value, width, decimals);
  const char separator = LocaleThousandSeparator();
  size_t mark = text.find('.');
  if (mark == AnsiString::npos) return text;
  text[mark] = separator;
  // Every further group of three digits gets its mark too; blanks of a wide field stay unmarked.
  const auto digitAt = [&](size_t i) { return text[i] >= '0' && text[i] <= '9'; };
  // mark is the index of the leftmost separator. In "1234,567" it is 4 and a digit stands at 0, so
  // a separator goes in at 1 and mark becomes 1, which ends the loop. Each insertion lengthens the
  // text by one.
  for (; mark >= 4 && digitAt(mark - 4); mark -= 3) text.insert(mark - 3, 1, separator);
  return text;
}

namespace {

TDateTime LocalNow() {
  // One reading serves both seconds and milliseconds; two readings could fall on either side of a
  // full second.
  const auto now = std::chrono::system_clock::now();
  const auto sinceEpoch = now.time_since_epoch();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  const double ms =
      double(std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count() % 1000);
  const double localSeconds = double(seconds) + double(local.tm_gmtoff);
  // A TDateTime counts days from 30 December 1899, so 1 January 1970 is 25569 and six hours are
  // 0.25. The offset from UTC is already in localSeconds.
  return 25'569.0 + (localSeconds + ms / 1000.0) / 86'400.0;
}

}  // namespace

WideString DateToDigits(TDateTime value) {
  const auto f = platform::win::DecodeDateTime(value);
  // Fixed field widths make these texts sort by date: 7 March 2024 is 20240307.
  return platform::win::ZeroPadded(f.year, 4) + platform::win::TwoDigits(f.month) +
         platform::win::TwoDigits(f.day);
}

WideString TimeToDigits(TDateTime value) {
  const auto f = platform::win::DecodeDateTime(value);
  return platform::win::TwoDigits(f.hour) + platform::win::TwoDigits(f.minute) +
         platform::win::TwoDigits(f.second);
}

AnsiString TimeWithMs(TDateTime value) {
  const auto& settings = platform::win::FormatSettings();
  return platform::win::WideToAnsi(
      platform::win::FormatDateTime(settings.LongTimeFormat + u".z", value, settings));
}

AnsiString NowTimeWithMs() {
  return TimeWithMs(LocalNow());
}

double StrToFloatAnySeparatorA(std::string_view text) {
  AnsiString number(text);
  // While both signs occur, the earlier one is taken for a grouping mark and removed: "1.234,56"
  // loses its point and "1,234,567.89" both commas. What remains is the decimal sign.
  for (;;) {
    const size_t point = number.find('.'), comma = number.find(',');
    if (point == AnsiString::npos || comma == AnsiString::npos) break;
    number.erase(std::min(point, comma), 1);
  }
  // A sign standing alone is read as decimal, so "1,234" means 1.234 and not a thousand.
  size_t decimal = number.find('.');
  if (decimal == AnsiString::npos) decimal = number.find(',');
  WideString wide = AnsiToWide(number);
  if (decimal != AnsiString::npos) wide[decimal] = platform::win::FormatSettings().DecimalSeparator;
  return platform::win::StrToFloat(wide);
}

// --- Yes/no fields ------------------------------------------------------------------

AnsiString BoolToJNA(bool value) {
  return value ? "J" : "N";
}

WideString BoolToJN(bool value) {
  return value ? u"J" : u"N";
}

bool JNToBool(std::string_view text) {
  // Only the first character decides: "Yes" is true, while an empty text or a leading blank is
  // false.
  const char c = FirstCharOrBlankA(text);
  return c == '1' || c == 'J' || c == 'Y' || c == 'j' || c == 'y';
}

// --- Replacing ------------------------------------------------------------------------

namespace {

bool IsDigitByte(unsigned c) {
  return c >= '0' && c <= '9';
}

bool IsWordSeparatorByte(unsigned c) {
  // Period, colon and underscore are not in the list, so they do not end a word.
  return std::string_view(" !\"$%&'()+,-/;=[\\]{}").find(char(c)) != std::string_view::npos;
}

// What the wide and the byte forms of ReplaceText do differently.
struct WideReplaceRules {
  using String = WideString;
  using View = std::u16string_view;
  static String MatchCase(View text) { return CharUpperW(text); }
  static String FoldedCase(View text) { return CharUpperW(text); }
  static char16_t Upper(char16_t c) { return CharUpperW(c); }
  static char16_t Lower(char16_t c) { return platform::win::CharLowerW(c); }
  // Control separators and the digit rule apply only here.
  static bool MatchCounts(char16_t following, char16_t lastOfSearch) {
    const unsigned low = following & 0xFF;
    if (low == '\t' || low == '\n' || low == '\f' || low == '\r' || IsWordSeparatorByte(low))
      return true;
    // A change between digit and non-digit ends a word too: "part" counts before "2" and "v1"
    // before "a", but not "v1" in "v12".
    return IsDigitByte(low) != IsDigitByte(lastOfSearch & 0xFF);
  }
};

struct AnsiReplaceRules {
  using String = AnsiString;
  using View = std::string_view;
  // The search itself folds ASCII letters only, so an umlaut matches just in the same case; the
  // check for repeating folds umlauts as well.
  static String MatchCase(View text) { return UpperCaseAscii(text); }
  static String FoldedCase(View text) { return UpperCaseUmlautA(text); }
  static char Upper(char c) { return UpperCaseUmlautChar(c); }
  static char Lower(char c) { return LowerCaseUmlautChar(c); }
  static bool MatchCounts(char following, char) {
    return IsWordSeparatorByte(static_cast<unsigned char>(following));
  }
};

template <typename Rules>
typename Rules::String WithFirst(typename Rules::View text, auto change) {
  typename Rules::String result(text);
  if (!result.empty()) result[0] = change(result[0]);
  return result;
}

// Replaces matches regardless of case and fits the first letter of the new text to the one it
// replaces. Rules supplies how letters fold and what may follow a whole word; the result tells
// whether anything was replaced.
template <typename Rules>
bool ReplaceTextWith(typename Rules::String& text, typename Rules::View search,
                     typename Rules::View replacement, bool wholeWord, bool onlyOnce) {
  if (search.empty()) return false;
  const auto upperSearch = Rules::MatchCase(search);
  // A replacement that holds the search text, such as "ab" for "a", would be found again in each
  // round, so it is made once only.
  const bool repeatable =
      Rules::FoldedCase(replacement).find(Rules::FoldedCase(search)) == Rules::String::npos;
  const auto upperFirst = WithFirst<Rules>(replacement, Rules::Upper);
  const auto lowerFirst = WithFirst<Rules>(replacement, Rules::Lower);
  bool replaced = false;
  for (;;) {
    // Each round searches the whole text again, so matches formed by a replacement count too:
    // removing "ab" from "aabb" leaves "ab", then nothing. The index from the folded copy is used
    // on text itself, which requires folding that keeps the length.
    const size_t p = Rules::MatchCase(text).find(upperSearch);
    if (p == Rules::String::npos) break;
    const auto first = text[p];
    const size_t end = p + search.size();
    // The end of the text also ends a word. What stands before the match is not looked at, and a
    // match refused here ends the search.
    if (wholeWord && end < text.size() && !Rules::MatchCounts(text[end], search.back())) break;
    const bool capital = first >= 'A' && first <= 'Z';
    const bool small = first >= 'a' && first <= 'z';
    // With "dog" for "cat", both "Cat" and "CAT" give "Dog", and "cat" gives "dog". If the match
    // does not begin with an ASCII letter, the replacement goes in as given.
    text.replace(p, search.size(), capital ? upperFirst : small ? lowerFirst : replacement);
    replaced = true;
    if (onlyOnce || !repeatable) break;
  }
  return replaced;
}

template <typename Char>
bool ReplaceAllExactOf(std::basic_string<Char>& text, std::basic_string_view<Char> search,
                       std::basic_string_view<Char> replacement) {
  if (search.empty()) return false;
  const bool fixed = replacement.find(search) != std::basic_string_view<Char>::npos;
  bool replaced = false;
  // Starting at the front each time collapses runs: "," for ",," turns "a,,,b" into "a,,b" and
  // then "a,b".
  for (size_t p = text.find(search); p != std::basic_string<Char>::npos; p = text.find(search)) {
    text.replace(p, search.size(), replacement);
    replaced = true;
    if (fixed) break;
  }
  return replaced;
}

template <typename Char>
bool ReplaceUnlessFollowedOf(std::basic_string<Char>& text, std::basic_string_view<Char> search,
                             std::basic_string_view<Char> replacement,
                             std::initializer_list<std::basic_string_view<Char>> follows) {
  using View = std::basic_string_view<Char>;
  if (search.empty()) return false;
  const size_t window = 10 * text.size();
  bool replaced = false;
  for (size_t from = 0; from <= text.size();) {
    const size_t p = View(text).substr(from, window).find(search);
    if (p == View::npos) break;
    const size_t q = from + p;
    const View after = View(text).substr(q + search.size());
    // Empty follow texts are skipped: every text starts with an empty one, so nothing would be
    // replaced.
    const bool followed = std::any_of(follows.begin(), follows.end(), [&](View follow) {
      return !follow.empty() && after.starts_with(follow);
    });
    if (!followed) {
      // The search then goes on behind the inserted text, so a replacement may contain the search
      // text without being found again.
      text.replace(q, search.size(), replacement);
      replaced = true;
    }
    from = q + replacement.size();
  }
  return replaced;
}

}  // namespace

bool ReplaceText(WideString& text, std::u16string_view search, std::u16string_view replacement,
                 bool wholeWord, bool onlyOnce) {
  return ReplaceTextWith<WideReplaceRules>(text, search, replacement, wholeWord, onlyOnce);
}

bool ReplaceTextA(AnsiString& text, std::string_view search, std::string_view replacement,
                  bool wholeWord, bool onlyOnce) {
  return ReplaceTextWith<AnsiReplaceRules>(text, search, replacement, wholeWord, onlyOnce);
}

WideString ReplaceTextCopy(std::u16string_view text, std::u16string_view search,
                           std::u16string_view replacement) {
  WideString copy(text);
  ReplaceText(copy, search, replacement, false, false);
  return copy;
}

AnsiString ReplaceTextCopyA(std::string_view text, std::string_view search,
                            std::string_view replacement) {
  AnsiString copy(text);
  ReplaceTextA(copy, search, replacement, false, false);
  return copy;
}

bool ReplaceAllExactA(AnsiString& text, std::string_view search, std::string_view replacement) {
  return ReplaceAllExactOf(text, search, replacement);
}

bool ReplaceAllExact(WideString& text, std::u16string_view search,
                     std::u16string_view replacement) {
  return ReplaceAllExactOf(text, search, replacement);
}

bool ReplaceUnlessFollowedA(AnsiString& text, std::string_view search, std::string_view replacement,
                            std::string_view follow1, std::string_view follow2,
                            std::string_view follow3) {
  return ReplaceUnlessFollowedOf(text, search, replacement, {follow1, follow2, follow3});
}

bool ReplaceUnlessFollowed(WideString& text, std::u16string_view search,
                           std::u16string_view replacement, std::u16string_view follow1,
                           std::u16string_view follow2, std::u16string_view follow3) {
  return ReplaceUnlessFollowedOf(text, search, replacement, {follow1, follow2, follow3});
}

AnsiString CommasToLinesA(std::string_view text) {
  AnsiString lines(text);
  ReplaceUnlessFollowedA(lines, ",", "\r\n");
  return lines;
}

// --- Comparing and testing ----------------------------------------------------------

namespace {

int Sign(int value) {
  return (value > 0) - (value < 0);
}

template <typename Same>
bool SameBuffers(const char16_t* a, const char16_t* b, Same same) {
  for (; *a && *b; ++a, ++b)
    if (!same(*a, *b)) return false;
  // The loop ends when a buffer reaches its closing zero, so equality here means both have: "ab"
  // and "abc" differ.
  return *a == *b;
}

int LocaleOrder(platform::win::DWORD flags, std::u16string_view a, std::u16string_view b) {
  // CompareStringW answers 1, 2 or 3 for less, equal and greater; subtracting CSTR_EQUAL gives -1,
  // 0 or 1.
  return platform::win::CompareStringW(flags, a, b) - platform::win::CSTR_EQUAL;
}

// Character by character; characters that differ in code are put in the
// locale's order unless one of them is a control character.
int CompareCharsLocale(char16_t a, char16_t b, platform::win::DWORD flags) {
  const int byCode = Sign(int(a) - int(b));
  if (byCode == 0 || a < 0x20 || b < 0x20) return byCode;
  // Names are mostly ASCII, where the locale's order is the small letter's code,
  // then small before capital: the same answer without the general comparison.
  if (a < 0x80 && b < 0x80) {
    const auto small = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 0x20) : c; };
    if (const int order = Sign(int(small(a)) - int(small(b)))) return order;
    if (flags & platform::win::NORM_IGNORECASE) return 0;
    // Equal codes have returned above, so this is one letter in two cases: 'a' against 'A' gives
    // -1.
    return a >= u'a' ? -1 : 1;
  }
  return LocaleOrder(flags, std::u16string_view(&a, 1), std::u16string_view(&b, 1));
}

// The first pair that differs under the flags decides; without one the shorter text comes first,
// so "ab" is before "abc".
int CompareLocale(std::u16string_view a, std::u16string_view b, platform::win::DWORD flags) {
  const size_t shorter = std::min(a.size(), b.size());
  for (size_t i = 0; i < shorter; ++i)
    if (const int order = CompareCharsLocale(a[i], b[i], flags)) return order;
  return Sign(int(a.size() > b.size()) - int(a.size() < b.size()));
}

int CompareLocaleP(const char16_t* a, const char16_t* b, platform::win::DWORD flags) {
  for (; *a && *b; ++a, ++b)
    if (const int order = CompareCharsLocale(*a, *b, flags)) return order;
  // At least one side is at its closing zero, the smallest code, so the shorter text comes first
  // and two finished ones are equal.
  return Sign(int(*a) - int(*b));
}

int CompareBytes(std::string_view a, std::string_view b) {
  return Sign(a.compare(b));
}

AnsiString AnsiUpper(std::string_view text) {
  return platform::win::WideToAnsi(CharUpperW(AnsiToWide(text)));
}

int CompareAnsiLocale(std::string_view a, std::string_view b, platform::win::DWORD flags) {
  return platform::win::CompareStringA(flags, a, b) - platform::win::CSTR_EQUAL;
}

}  // namespace

bool SameWideBuffers(const char16_t* a, const char16_t* b) {
  return SameBuffers(a, b, [](char16_t x, char16_t y) { return x == y; });
}

bool SameWideBuffersText(const char16_t* a, const char16_t* b) {
  return SameBuffers(a, b, [](char16_t x, char16_t y) { return CharUpperW(x) == CharUpperW(y); });
}

bool StartsWith(std::u16string_view text, std::u16string_view prefix) {
  return text.starts_with(prefix);
}

bool ContainsAnyTextA(std::string_view text, const std::vector<AnsiString>& items) {
  const AnsiString upperText = UpperCaseAscii(text);
  return std::any_of(items.begin(), items.end(), [&](const AnsiString& item) {
    // An empty item is passed over, since it would be found in every text; ContainsAnyOf makes no
    // such exception.
    return !item.empty() && upperText.find(UpperCaseAscii(item)) != AnsiString::npos;
  });
}

bool ContainsAnyOf(std::u16string_view text, std::initializer_list<std::u16string_view> words) {
  return std::any_of(words.begin(), words.end(), [&](std::u16string_view word) {
    return text.find(word) != std::u16string_view::npos;
  });
}

int CompareTextLocale(std::u16string_view a, std::u16string_view b) {
  return CompareLocale(a, b, platform::win::NORM_IGNORECASE);
}

int CompareStrLocale(std::u16string_view a, std::u16string_view b) {
  return CompareLocale(a, b, 0);
}

int CompareTextLocaleP(const char16_t* a, const char16_t* b) {
  return CompareLocaleP(a, b, platform::win::NORM_IGNORECASE);
}

int CompareStrLocaleP(const char16_t* a, const char16_t* b) {
  return CompareLocaleP(a, b, 0);
}

int CompareTextLocaleA(std::string_view a, std::string_view b) {
  const int order = CompareAnsiLocale(a, b, platform::win::NORM_IGNORECASE);
  // Texts the locale holds equal are separated by the bytes of their capital forms, so 0 means
  // that those are identical.
  return order != 0 ? order : CompareBytes(AnsiUpper(a), AnsiUpper(b));
}

int CompareStrLocaleA(std::string_view a, std::string_view b) {
  const int order = CompareAnsiLocale(a, b, 0);
  return order != 0 ? order : CompareBytes(a, b);
}

int WideCompareStrPW(const char16_t* a, const char16_t* b) {
  // The whole text goes to the locale at once, whereas CompareStrLocaleP decides at the first
  // differing character. The length comes from the closing zero, so neither pointer may be null.
  return LocaleOrder(0, a, b);
}

int WideCompareTextPW(const char16_t* a, const char16_t* b) {
  return LocaleOrder(platform::win::NORM_IGNORECASE, a, b);
}

int WideCompareTextW(std::u16string_view a, std::u16string_view b) {
  return LocaleOrder(platform::win::NORM_IGNORECASE, a, b);
}

bool WideSameTextW(std::u16string_view a, std::u16string_view b) {
  return WideCompareTextW(a, b) == 0;
}

bool CharInSetA(char c, const TByteSet& set) {
  // Where char is signed, a byte from 0x80 up is negative and without the cast would give a wrong
  // index.
  return set.test(static_cast<unsigned char>(c));
}

bool CharInSetW(char16_t c, const TByteSet& set) {
  return c <= 0xFF && set.test(c);
}

// --- Case and sums -------------------------------------------------------------------

AnsiString UpperCaseAscii(std::string_view text) {
  return platform::win::AsciiUpper(text);
}

AnsiString LowerCaseAscii(std::string_view text) {
  AnsiString result(text);
  FlipAsciiRange<'A', 'Z'>(result);
  return result;
}

AnsiString UpperCaseUmlautA(std::string_view text) {
  AnsiString result(text);
  for (auto& c : result) c = UpperCaseUmlautChar(c);
  return result;
}

int SumOfBytes(std::string_view text) {
  std::uint32_t sum = 0;
  for (unsigned char b : text) sum += b;
  return int(sum);
}

// Adds the bytes in groups of four, shifted by 8, 16, 24 and 0 bits. "ABCD" gives 0x43424144, or
// 1128415556, which is below 2^31 and so passes the final remainder unchanged.
int ComputeTextChecksum(std::string_view text) {
  std::int64_t sum = 0;
  for (size_t i = 1; i <= text.size(); ++i) {
    const std::uint32_t b = static_cast<unsigned char>(text[i - 1]);
    switch (i % 4) {
      case 1:
        sum += b << 8;
        break;
      case 2:
        sum += b << 16;
        break;
      case 3:
        sum += std::int32_t(b << 24);
        break;  // negative from 0x80 up
      default:
        sum += b;
        break;
    }
  }
  // The remainder lies between -2147483647 and 2147483647 and so fits an int.
  return int(sum % 2'147'483'648LL);  // truncates toward zero
}

AnsiString GetParamOrEnv(std::string_view name) {
  const AnsiString wanted = UpperCaseAscii(name) + "=";
  // Starts at 1, since ParamStr(0) is the program. The first match wins even with nothing after
  // the equals sign; the variable is then not asked.
  for (int i = 1; i <= platform::win::ParamCount(); ++i) {
    const AnsiString parameter = platform::win::WideToAnsi(platform::win::ParamStr(i));
    // "temp=/x" answers the name TEMP with "/x". A parameter shorter than the wanted text yields a
    // shorter piece and cannot match; a value is cut to 255 characters.
    if (UpperCaseAscii(std::string_view(parameter).substr(0, wanted.size())) == wanted)
      return parameter.substr(wanted.size(), 255);
  }
  return platform::win::WideToAnsi(platform::win::GetEnvironmentVariable(AnsiToWide(name)));
}

bool StartsWithIgnoringCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && platform::win::CharUpperW(text.substr(0, prefix.size())) ==
                                             platform::win::CharUpperW(prefix);
}

// The lines are views into text, which must outlive them. "a\r\n\nb" gives "a", an empty line and
// "b"; an empty text gives no lines.
std::vector<std::string_view> SplitLineViews(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    lines.push_back(text.substr(start, i - start));
    // CR and LF together are one line end; without the extra step the LF would add an empty line.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  // A line end that closes the text adds no empty line after it.
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

}  // namespace base
