// Text and number helpers for byte texts (names ending in A) and wide texts:
// finding, padding, number texts, yes/no fields, replacing, comparing.
// Positions count from 1; 0 means absent.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/BasicUtils.h"
#include "platform/win/Types.h"

namespace base {

using platform::win::TDateTime;

// --- Finding -----------------------------------------------------------------

// The calling thread's position found by the last finding operation below.
int LastFoundPosition();

// Position of the substring (case-sensitive), 0 when absent, 1 for an empty one.
int PosLastA(std::string_view substring, std::string_view text);
int PosLastW(std::u16string_view substring, std::u16string_view text);
int CharPosA(char c, std::string_view text);

// Position of the last character of the text that is one of the delimiters;
// the trail byte of a double-byte character does not count.
int FindLastOfA(std::string_view delimiters, std::string_view text);

// --- Filling -----------------------------------------------------------------

AnsiString StringOfCharA(char c, int count);
AnsiString BlanksA(int count);
// Every blank becomes "0", turning blank-padded numbers into zero-padded ones.
AnsiString BlanksToZerosA(std::string_view text);
WideString BlanksToZeros(std::u16string_view text);
// Blanks appended up to the width, or the text cut to it.
AnsiString FitToWidthA(std::string_view text, int width);
WideString FitToWidth(std::u16string_view text, int width);
// Blanks appended (PadRight) or put in front (PadLeft) up to the width; a
// longer text comes back whole.
AnsiString PadRightA(std::string_view text, int width);
AnsiString PadLeftA(std::string_view text, int width);
WideString PadLeft(std::u16string_view text, int width);
AnsiString RemoveBlanksA(std::string_view text);
WideString RemoveBlanks(std::u16string_view text);
char FirstCharOrBlankA(std::string_view text);

// Fills the array with the fill character and copies as much of the text to
// its start as fits; a text as long as the array leaves no terminating zero.
void WideToCharArray(std::u16string_view text, std::span<char16_t> array, char16_t fill);
// Whether the calling thread's last WideToCharArray had to cut the text.
bool WideToCharArrayTruncated();
// The characters up to the first U+0000.
WideString PWideCharToWide(const char16_t* buffer);

// Trims the text, cuts the first token at the earliest of the delimiters D1 to
// D6 (a delimiter in the first place does not count) and trims the rest. The
// delimiter is removed with the token, except D4, which stays in front.
AnsiString CutTokenA(AnsiString& text, char d1, char d2, char d3, char d4, char d5, char d6);
// The calling thread's last token and delimiter of CutTokenA ('\0' for none).
AnsiString CutTokenLastToken();
char CutTokenLastDelimiter();

// --- Number texts --------------------------------------------------------------

AnsiString IntToAnsiStr(int value);
// Decimal, right-aligned with blanks in a field of at least the width.
AnsiString IntToStrWidthA(int value, int width);
WideString IntToStrWidth(int value, int width);
AnsiString WordToStrWidthA(platform::win::WORD value, int width);
WideString WordToStrWidth(platform::win::WORD value, int width);
AnsiString Int64ToStrWidthA(Int64 value, int width);
inline AnsiString FormatIntWidthA(int value, int width) {
  return IntToStrWidthA(value, width);
}
inline AnsiString FormatInt64WidthA(Int64 value, int width) {
  return Int64ToStrWidthA(value, width);
}

// Fixed notation with the given decimals, right-aligned in at least the width,
// "." as the decimal point (halves round away from zero).
AnsiString RealToStrFixedA(double value, int width, int decimals);
// The same with the locale's decimal separator.
AnsiString FloatToStrFixedA(double value, int width, int decimals);
inline AnsiString RealToStrLocaleA(double value, int width, int decimals) {
  return FloatToStrFixedA(value, width, decimals);
}
// A count given in thousands, every group of three digits marked with the locale's
// thousands separator (73566056.448 -> "73,566,056,448"); values below 1 as the plain count.
AnsiString ThousandsTextA(double value, int width, int decimals);

// "yyyymmdd" and "hhnnss" of a date-time, rounded to the millisecond first.
WideString DateToDigits(TDateTime value);
WideString TimeToDigits(TDateTime value);
// The current time in the locale's long time format, "." and the milliseconds.
AnsiString NowTimeWithMs();
// The same for a given time (for trace lines and tests).
AnsiString TimeWithMs(TDateTime value);

// Accepts "." or "," as the decimal point and the other as thousands
// separator; throws platform::win::EConvertError for a text that is no number.
double StrToFloatAnySeparatorA(std::string_view text);

// --- Yes/no fields ("J" and "N") ------------------------------------------------

AnsiString BoolToJNA(bool value);
inline AnsiString BoolToJNStrA(bool value) {
  return BoolToJNA(value);
}
WideString BoolToJN(bool value);
// Yes for a first character of "1", "J", "Y", "j" or "y"; anything else is no.
bool JNToBool(std::string_view text);

// --- Replacing -------------------------------------------------------------------

// Replaces the search text ignoring case; each inserted replacement takes the
// case of the first letter it replaces. With wholeWord, a match must be
// followed by a separator (or a change between digit and non-digit); the first
// match that is not ends the operation. True when something was replaced.
bool ReplaceText(WideString& text, std::u16string_view search, std::u16string_view replacement,
                 bool wholeWord, bool onlyOnce);
bool ReplaceTextA(AnsiString& text, std::string_view search, std::string_view replacement,
                  bool wholeWord, bool onlyOnce);
WideString ReplaceTextCopy(std::u16string_view text, std::u16string_view search,
                           std::u16string_view replacement);
AnsiString ReplaceTextCopyA(std::string_view text, std::string_view search,
                            std::string_view replacement);

// Case-sensitive; a replacement that holds the search text is applied once.
bool ReplaceAllExactA(AnsiString& text, std::string_view search, std::string_view replacement);
bool ReplaceAllExact(WideString& text, std::u16string_view search, std::u16string_view replacement);

// Replaces every occurrence not directly followed by one of the non-empty
// follow texts, scanning forward and never into inserted text.
bool ReplaceUnlessFollowedA(AnsiString& text, std::string_view search, std::string_view replacement,
                            std::string_view follow1 = {}, std::string_view follow2 = {},
                            std::string_view follow3 = {});
bool ReplaceUnlessFollowed(WideString& text, std::u16string_view search,
                           std::u16string_view replacement, std::u16string_view follow1 = {},
                           std::u16string_view follow2 = {}, std::u16string_view follow3 = {});

// Every "," becomes CR LF.
AnsiString CommasToLinesA(std::string_view text);

// --- Comparing and testing ----------------------------------------------------------

// Equal up to their terminating zeros; the second ignores case.
bool SameWideBuffers(const char16_t* a, const char16_t* b);
bool SameWideBuffersText(const char16_t* a, const char16_t* b);
bool StartsWith(std::u16string_view text, std::u16string_view prefix);
// Whether a non-empty item occurs in the text, ignoring ASCII case.
bool ContainsAnyTextA(std::string_view text, const std::vector<AnsiString>& items);
// Whether one of the words occurs in the text as it is written (case counts).
bool ContainsAnyOf(std::u16string_view text, std::initializer_list<std::u16string_view> words);
// The lines of a text with CR LF, LF or CR line ends, as views into it.
std::vector<std::string_view> SplitLineViews(std::string_view text);

// Character by character in the locale's order, then the shorter first:
// -1, 0 or 1. The Text forms ignore case.
int CompareTextLocale(std::u16string_view a, std::u16string_view b);
int CompareStrLocale(std::u16string_view a, std::u16string_view b);
// The same over zero-terminated texts.
int CompareTextLocaleP(const char16_t* a, const char16_t* b);
int CompareStrLocaleP(const char16_t* a, const char16_t* b);
// The locale's order of byte texts; texts it finds equal are ordered by their
// bytes (of the upper-cased forms when ignoring case).
int CompareTextLocaleA(std::string_view a, std::string_view b);
int CompareStrLocaleA(std::string_view a, std::string_view b);
// The locale's order of two zero-terminated wide texts.
int WideCompareStrPW(const char16_t* a, const char16_t* b);
int WideCompareTextPW(const char16_t* a, const char16_t* b);
int WideCompareTextW(std::u16string_view a, std::u16string_view b);
bool WideSameTextW(std::u16string_view a, std::u16string_view b);
// The text begins with the prefix, upper case and lower case alike.
bool StartsWithIgnoringCase(std::u16string_view text, std::u16string_view prefix);

bool CharInSetA(char c, const TByteSet& set);
// False for every character from U+0100 up.
bool CharInSetW(char16_t c, const TByteSet& set);

// --- Case and sums -------------------------------------------------------------------

// Only the ASCII letters change; fast enough for file names in tight loops.
AnsiString UpperCaseAscii(std::string_view text);
AnsiString LowerCaseAscii(std::string_view text);
AnsiString UpperCaseUmlautA(std::string_view text);
int SumOfBytes(std::string_view text);
// The checksum stored with the change-tracking database's keys.
int ComputeTextChecksum(std::string_view text);

// The value of a "NAME=value" command-line parameter (name in any case), else
// of the environment variable; empty when neither is there.
AnsiString GetParamOrEnv(std::string_view name);

}  // namespace base
