// Escapes of "=" in INI value names and of bytes in remote listing files.
#include "base/ByteEscapes.h"

#include "platform/win/Text.h"

namespace base {
namespace {

constexpr char kEscape = '\xFF';

// Copies the bytes, handing each escape byte and the byte after it to
// appendPair; an escape byte at the very end stays as it is.
template <typename AppendPair>
RawByteString UndoFFEscapes(std::string_view bytes, AppendPair appendPair) {
  RawByteString out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == kEscape && i + 1 < bytes.size()) {
      appendPair(static_cast<unsigned char>(bytes[++i]), out);
    } else {
      out += bytes[i];
    }
  }
  return out;
}

}  // namespace

AnsiString EncodeIniValueName(std::u16string_view name, bool* hadEquals) {
  const AnsiString ansi = platform::win::WideToAnsi(name);
  if (hadEquals) *hadEquals = ansi.find('=') != AnsiString::npos;
  AnsiString encoded;
  encoded.reserve(ansi.size());
  for (char c : ansi) {
    if (c == kEscape) {
      encoded += "\xFF\xFF";
    } else if (c == '=') {
      encoded += "\xFF\xFE";
    } else {
      encoded += c;
    }
  }
  return encoded;
}

WideString DecodeIniValueName(std::string_view encoded) {
  const AnsiString ansi = UndoFFEscapes(encoded, [](unsigned char next, RawByteString& out) {
    if (next == 0xFF) {
      out += kEscape;
    } else {
      out += '=';
      if (next != 0xFE) out += char(next);
    }
  });
  return platform::win::AnsiToWide(ansi);
}

RawByteString DecodeFFEscapes(std::string_view bytes) {
  return UndoFFEscapes(bytes, [](unsigned char next, RawByteString& out) {
    out += next == 0xFF ? kEscape : char(static_cast<unsigned char>(next - 32));
  });
}

}  // namespace base
