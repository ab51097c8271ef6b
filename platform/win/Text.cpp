// Text conversions: Windows-1252, UTF-8, UTF-16LE and reversible host names.
#include "platform/win/Text.h"

#include <algorithm>
#include <array>
#include <utility>

namespace platform::win {
namespace {

// Windows-1252 bytes 0x80..0x9F; the five undefined ones map to the C1 control
// of the same number, as the system's own conversion does.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

constexpr char16_t kReplacement = 0xFFFD;
constexpr char16_t kEscapedByteBase = 0xDC00;    // U+DC80..U+DCFF hold bytes 0x80..0xFF
constexpr char16_t kForbiddenCharBase = 0xF000;  // U+F001..U+F07F hold forbidden ASCII

bool IsHighSurrogate(char32_t c) {
  return c >= 0xD800 && c <= 0xDBFF;
}
bool IsLowSurrogate(char32_t c) {
  return c >= 0xDC00 && c <= 0xDFFF;
}

// NUL and '/' are not counted as forbidden here, so the host name conversions pass them through
// unescaped.
bool IsForbiddenInWindowsName(unsigned char c) {
  if (c < 0x20) return c != 0;
  switch (c) {
    case '\\':
    case ':':
    case '*':
    case '?':
    case '"':
    case '<':
    case '>':
    case '|':
      return true;
    default:
      return false;
  }
}

// The caller must replace surrogates first, since they would be encoded here unchecked. U+20AC
// takes the three-byte branch and becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

void AppendUtf16(WideString& out, char32_t c) {
  if (c < 0x10000) {
    out += char16_t(c);
  } else {
    // Taking off 0x10000 leaves 20 bits, ten for each half: U+1F600 gives 0xF600, which splits
    // into 0x3D and 0x200, so the pair is D83D DE00.
    c -= 0x10000;
    out += char16_t(0xD800 + (c >> 10));
    out += char16_t(0xDC00 + (c & 0x3FF));
  }
}

// Decodes one well-formed UTF-8 sequence at text[pos]; returns its length, or 0
// when the bytes there are not one (overlong forms and surrogates included).
size_t DecodeUtf8(std::string_view text, size_t pos, char32_t& code) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  const unsigned char lead = byte(0);
  size_t length;
  char32_t minimum;
  if (lead < 0x80) {
    code = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    length = 2, minimum = 0x80, code = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, minimum = 0x800, code = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, minimum = 0x10000, code = lead & 0x07;
  } else {
    // A continuation byte (0x80..0xBF) or 0xF8 and above cannot start a sequence.
    return 0;
  }
  // This must come before the loop, which would otherwise read past the end of a sequence that is
  // cut short.
  if (pos + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = (code << 6) | (byte(i) & 0x3F);
  }
  // The minimum catches overlong forms: C0 AF decodes to 0x2F, which is below 0x80 and so is
  // refused.
  if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return length;
}

// Reads one code point from UTF-16 at text[pos]; unpaired surrogates come back
// as themselves with length 1.
size_t DecodeUtf16(std::u16string_view text, size_t pos, char32_t& code) {
  code = text[pos];
  // A high surrogate at the very end, or one followed by anything but a low surrogate, falls
  // through and is returned alone.
  if (IsHighSurrogate(code) && pos + 1 < text.size() && IsLowSurrogate(text[pos + 1])) {
    code = 0x10000 + ((code - 0xD800) << 10) + (text[pos + 1] - 0xDC00);
    return 2;
  }
  return 1;
}

}  // namespace

char16_t AnsiCharToWide(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte >= 0x80 && byte <= 0x9F) ? kCp1252High[byte - 0x80] : char16_t(byte);
}

char WideCharToAnsi(char16_t c) {
  // Outside 0x80..0x9F, Windows-1252 has the same numbers as Unicode, so these need no table.
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return char(c);
  for (size_t i = 0; i < kCp1252High.size(); ++i) {
    // The position in the table gives the byte: U+20AC stands at index 0 and becomes 0x80. U+0080
    // is not in the table and ends as '?'.
    if (kCp1252High[i] == c) return char(0x80 + i);
  }
  return '?';
}

WideString AnsiToWide(std::string_view ansi) {
  WideString out;
  out.reserve(ansi.size());
  for (char c : ansi) out += AnsiCharToWide(c);
  return out;
}

AnsiString WideToAnsi(std::u16string_view wide) {
  AnsiString out;
  out.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    char32_t code;
    // The loop adds one more itself, hence the - 1. A surrogate pair is thus consumed whole and
    // gives a single '?', not two.
    i += DecodeUtf16(wide, i, code) - 1;
    out += code > 0xFFFF ? '?' : WideCharToAnsi(char16_t(code));
  }
  return out;
}

WideString Utf8ToWide(std::string_view utf8) {
  WideString out;
  out.reserve(utf8.size());
  for (size_t pos = 0; pos < utf8.size();) {
    char32_t code;
    const size_t length = DecodeUtf8(utf8, pos, code);
    if (length == 0) {
      out += kReplacement;
      // Moving on by a single byte lets decoding pick up again at the next good lead byte. A
      // cut-off E2 82 therefore gives two replacement characters.
      ++pos;
    } else {
      AppendUtf16(out, code);
      pos += length;
    }
  }
  return out;
}

UTF8String WideToUtf8(std::u16string_view wide) {
  UTF8String out;
  out.reserve(wide.size());
  for (size_t pos = 0; pos < wide.size();) {
    char32_t code;
    pos += DecodeUtf16(wide, pos, code);
    // UTF-8 cannot carry surrogates, so an unpaired one becomes U+FFFD and the original value is
    // lost.
    AppendUtf8(out, (code >= 0xD800 && code <= 0xDFFF) ? kReplacement : code);
  }
  return out;
}

WideString Utf16LEToWide(std::string_view bytes) {
  WideString out;
  out.reserve(bytes.size() / 2);
  // An odd last byte is dropped: 41 00 42 gives just "A".
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // Without the unsigned casts, a byte of 0x80 or more could be sign-extended and overwrite the
    // other half of the unit.
    out += char16_t(static_cast<unsigned char>(bytes[i]) |
                    (static_cast<unsigned char>(bytes[i + 1]) << 8));
  }
  return out;
}

RawByteString WideToUtf16LE(std::u16string_view wide) {
  RawByteString out;
  out.reserve(wide.size() * 2);
  for (char16_t c : wide) {
    out += char(c & 0xFF);
    out += char(c >> 8);
  }
  return out;
}

namespace {

// A character that WideToHostName would turn into a forbidden one.
bool IsForbiddenCharEscape(char32_t code) {
  // The offset must name a character that is really forbidden, so U+F03A (':') counts while U+F041
  // ('A') is an ordinary character.
  return code > kForbiddenCharBase && code < kForbiddenCharBase + 0x80 &&
         IsForbiddenInWindowsName(static_cast<unsigned char>(code - kForbiddenCharBase));
}

// With escapeForbidden, "a:b" becomes 'a', U+F03A, 'b'; without it the colon stays. Bytes that are
// not UTF-8 are escaped in both cases, so AppendHostName can restore them.
WideString HostBytesToWide(std::string_view hostName, bool escapeForbidden) {
  WideString out;
  out.reserve(hostName.size());
  for (size_t pos = 0; pos < hostName.size();) {
    char32_t code;
    const size_t length = DecodeUtf8(hostName, pos, code);
    // Bytes that are no UTF-8 are escaped one by one; so is a character that
    // would come back as a forbidden one, else it would name another file.
    if (length == 0 || IsForbiddenCharEscape(code)) {
      // A failed decode has length 0 but still uses up one byte. A host name holding a real U+F03A
      // (EF 80 BA) has all three bytes escaped, as U+DCEF U+DC80 U+DCBA, and so does not come back
      // as ':'.
      const size_t escaped = std::max<size_t>(length, 1);
      for (size_t i = 0; i < escaped; ++i)
        out += char16_t(kEscapedByteBase + static_cast<unsigned char>(hostName[pos + i]));
      pos += escaped;
      continue;
    }
    if (escapeForbidden && code < 0x80 &&
        IsForbiddenInWindowsName(static_cast<unsigned char>(code))) {
      out += char16_t(kForbiddenCharBase + code);
    } else {
      AppendUtf16(out, code);
    }
    pos += length;
  }
  return out;
}

}  // namespace

WideString HostNameToWide(std::string_view hostName) {
  return HostBytesToWide(hostName, true);
}

// Colons, backslashes and the like keep their plain form here, unlike in HostNameToWide.
WideString HostTextToWide(std::string_view hostText) {
  return HostBytesToWide(hostText, false);
}

std::string WideToHostName(std::u16string_view wideName) {
  std::string out;
  out.reserve(wideName.size());
  AppendHostName(out, wideName);
  return out;
}

// Undoes HostNameToWide and adds to what out already holds.
void AppendHostName(std::string& out, std::u16string_view wideName) {
  for (size_t pos = 0; pos < wideName.size();) {
    char32_t code;
    pos += DecodeUtf16(wideName, pos, code);
    // DecodeUtf16 has already joined proper pairs, so a low surrogate seen here stands alone and
    // can be read as an escaped byte: U+DCE9 gives back the byte E9. Other lone surrogates become
    // U+FFFD below.
    if (code >= kEscapedByteBase + 0x80 && code <= kEscapedByteBase + 0xFF) {
      out += char(code - kEscapedByteBase);
    } else if (IsForbiddenCharEscape(code)) {
      out += char(code - kForbiddenCharBase);
    } else {
      AppendUtf8(out, (code >= 0xD800 && code <= 0xDFFF) ? kReplacement : code);
    }
  }
}

namespace {

void AppendByteEscape(UTF8String& out, unsigned char byte) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0xF];
}

}  // namespace

UTF8String HostTextForDisplay(std::string_view hostText) {
  UTF8String out;
  out.reserve(hostText.size());
  for (size_t pos = 0; pos < hostText.size();) {
    char32_t code = 0;
    const size_t length = DecodeUtf8(hostText, pos, code);
    // A backslash is escaped too, so that "\xNN" in a shown name always stands for one byte.
    if (length == 0 || code < 0x20 || code == 0x7F || code == '\\') {
      // The control characters and the backslash are one byte long, and a failed decode gives up
      // one byte too, so a single step is right in each case. A lone byte E9 is shown as \xe9.
      AppendByteEscape(out, static_cast<unsigned char>(hostText[pos]));
      ++pos;
      continue;
    }
    out.append(hostText.substr(pos, length));
    pos += length;
  }
  return out;
}

UTF8String WideToDisplayText(std::u16string_view wide) {
  UTF8String out;
  out.reserve(wide.size());
  // Escaped bytes are shown together: a run of them may be a character after all.
  std::string bytes;
  // The exchange empties the run as it is shown, so no byte appears twice, and an empty run adds
  // nothing. Escapes for C3 and A9 side by side are shown as one "é".
  const auto flushBytes = [&] { out += HostTextForDisplay(std::exchange(bytes, {})); };
  for (size_t pos = 0; pos < wide.size();) {
    char32_t code;
    pos += DecodeUtf16(wide, pos, code);
    if (code >= kEscapedByteBase + 0x80 && code <= kEscapedByteBase + 0xFF) {
      bytes += char(code - kEscapedByteBase);
      continue;
    }
    // The collected bytes must go out before this character to keep the order of the text.
    flushBytes();
    if (IsForbiddenCharEscape(code)) {
      // Going through HostTextForDisplay keeps the escaping rule: U+F05C, a backslash, is shown as
      // \x5c, while U+F03A is shown as a plain colon.
      out += HostTextForDisplay(std::string(1, char(code - kForbiddenCharBase)));
    } else {
      AppendUtf8(out, (code >= 0xD800 && code <= 0xDFFF) ? kReplacement : code);
    }
  }
  // A run of bytes at the very end has no later character to flush it.
  flushBytes();
  return out;
}

WideString AsciiUpper(std::u16string_view text) {
  WideString out(text);
  for (auto& c : out) {
    // Upper and lower case ASCII letters lie 32 apart; other characters, accented letters
    // included, stay as they are, so the result does not depend on the locale.
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
  }
  return out;
}

std::string AsciiUpper(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  }
  return out;
}

bool IsAsciiLetter(char16_t c) {
  return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

namespace {

template <typename Char>
bool StartsWithAsciiFolded(std::basic_string_view<Char> text, std::basic_string_view<Char> prefix) {
  const auto upper = [](Char c) { return c >= Char('a') && c <= Char('z') ? Char(c - 32) : c; };
  // The size test must come first, because std::equal reads as many characters from text as prefix
  // has. An empty prefix matches any text.
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(),
                    [&](Char p, Char c) { return upper(p) == upper(c); });
}

}  // namespace

bool StartsWithAsciiIgnoringCase(std::u16string_view text, std::u16string_view prefix) {
  return StartsWithAsciiFolded(text, prefix);
}

bool StartsWithAsciiIgnoringCase(std::string_view text, std::string_view prefix) {
  return StartsWithAsciiFolded(text, prefix);
}

WideString ZeroPadded(Int64 value, size_t width) {
  const std::string digits = std::to_string(value);
  WideString text(digits.begin(), digits.end());
  // The test also keeps the unsigned subtraction from wrapping. 7 with width 3 gives "007", while
  // 1234 with width 3 stays whole.
  if (text.size() < width) text.insert(0, width - text.size(), u'0');
  return text;
}

}  // namespace platform::win
