// Packed wide texts and the plain code-page conversions.
#include "base/PackedWideText.h"

#include <algorithm>
#include <optional>

#include "base/BasicUtils.h"

namespace base {
namespace {

constexpr char kUtf16Marker[] = {'\0', '\0'};
constexpr char kUtf8Marker[] = {'\0', '\1'};

unsigned char ByteAt(std::string_view bytes, size_t index) {
  return static_cast<unsigned char>(bytes[index]);
}

// Each code unit on its own, surrogates included: stored texts were written so.
void AppendCodeUnitUtf8(char16_t unit, RawByteString& out) {
  if (unit < 0x80) {
    out += char(unit);
  } else if (unit < 0x800) {
    out += char(0xC0 | (unit >> 6));
    out += char(0x80 | (unit & 0x3F));
  } else {
    out += char(0xE0 | (unit >> 12));
    out += char(0x80 | ((unit >> 6) & 0x3F));
    out += char(0x80 | (unit & 0x3F));
  }
}

RawByteString CodeUnitsUtf8(std::u16string_view text) {
  RawByteString out;
  out.reserve(text.size());
  for (char16_t unit : text) AppendCodeUnitUtf8(unit, out);
  return out;
}

// How many bytes follow a lead byte, or nothing when it cannot start a sequence.
std::optional<size_t> FollowerCount(unsigned char lead) {
  if (lead < 0x80) return 0;
  if (lead >= 0xC0 && lead < 0xE0) return 1;
  if (lead >= 0xE0 && lead < 0xF0) return 2;
  return std::nullopt;
}

// Sequences of one to three bytes, one code unit each; nothing for malformed input.
std::optional<WideString> DecodeCodeUnitsUtf8(std::string_view bytes) {
  WideString out;
  out.reserve(bytes.size());
  for (size_t pos = 0; pos < bytes.size();) {
    const unsigned char lead = ByteAt(bytes, pos);
    const auto followers = FollowerCount(lead);
    if (!followers || pos + *followers >= bytes.size()) return std::nullopt;
    constexpr unsigned char kPayloadBits[] = {0x7F, 0x1F, 0x0F};
    char16_t unit = lead & kPayloadBits[*followers];
    for (size_t i = 1; i <= *followers; ++i) {
      const unsigned char next = ByteAt(bytes, pos + i);
      if ((next & 0xC0) != 0x80) return std::nullopt;
      unit = char16_t((unit << 6) | (next & 0x3F));
    }
    out += unit;
    pos += *followers + 1;
  }
  return out;
}

WideString DecodeCodeUnitsUtf8OrEmpty(std::string_view bytes) {
  return DecodeCodeUnitsUtf8(bytes).value_or(WideString());
}

// The code units of a packed text that is no UTF-8 form.
WideString PackedUtf16Units(std::string_view bytes) {
  const bool marked = ByteAt(bytes, 1) == 0x00;
  return platform::win::Utf16LEToWide(marked ? bytes.substr(2) : bytes);
}

bool IsUtf8Form(std::string_view bytes) {
  return ByteAt(bytes, 1) == 0x01;
}

// A plain text of two or more characters that starts with U+0000 would read as a marked form.
bool PlainFormIsAmbiguous(std::u16string_view text) {
  return text.size() >= 2 && text.front() == u'\0';
}

}  // namespace

RawByteString PackWideString(std::u16string_view text, std::int32_t mode) {
  if (mode == 2) return PackWideUtf8(text);
  if (!HasNonLatin1Chars(text) && !PlainFormIsAmbiguous(text)) return PackWideLatin1(text);
  RawByteString packed = PackWideUtf16(text);
  if (mode > 0 && packed.size() > size_t(mode)) return PackWideUtf8(text);
  return packed;
}

void PackWideStringTo(std::u16string_view text, std::int32_t mode, RawByteString& result) {
  result = PackWideString(text, mode);
}

RawByteString PackWideUtf8(std::u16string_view text) {
  return RawByteString(kUtf8Marker, 2) + CodeUnitsUtf8(text);
}

// Always marked: without the marker a text starting with U+0000 would lose that character
// (read as the marker) or be read as a whole as code units.
RawByteString PackWideUtf16(std::u16string_view text) {
  if (text.empty()) return RawByteString();
  return RawByteString(kUtf16Marker, 2) + platform::win::WideToUtf16LE(text);
}

RawByteString PackWideLatin1(std::u16string_view text) {
  return WideToLatin1(text);
}

WideString UnpackLatin1(std::string_view bytes) {
  return Latin1ToWide(bytes);
}

WideString UnpackWideString(std::string_view bytes) {
  if (!IsPackedWide(bytes)) return UnpackLatin1(bytes);
  if (IsUtf8Form(bytes)) return DecodeCodeUnitsUtf8OrEmpty(bytes.substr(2));
  return PackedUtf16Units(bytes);
}

void UnpackWideStringInto(std::string_view bytes, WideString& out) {
  if (IsPackedWide(bytes)) {
    out = UnpackWideString(bytes);
    return;
  }
  out.resize(bytes.size());
  std::transform(bytes.begin(), bytes.end(), out.begin(),
                 [](char c) { return char16_t(static_cast<unsigned char>(c)); });
}

AnsiString UnpackToAnsi(std::string_view bytes) {
  if (!IsPackedWide(bytes)) return AnsiString(bytes);
  if (IsUtf8Form(bytes)) return WideToAnsi(DecodeCodeUnitsUtf8OrEmpty(bytes.substr(2)));
  return PackWideLatin1(PackedUtf16Units(bytes));
}

bool IsPackedWide(std::string_view bytes) {
  return bytes.size() >= 2 && bytes[0] == '\0';
}

bool HasNonLatin1Chars(std::u16string_view text) {
  return std::any_of(text.begin(), text.end(), [](char16_t c) { return c > 0xFF; });
}

RawByteString AnsiToUtf8(std::string_view ansi) {
  return CodeUnitsUtf8(AnsiToWide(ansi));
}

}  // namespace base
