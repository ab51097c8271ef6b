// Text helpers of the web transports.
#include "transports/XmlText.h"

#include <array>
#include <optional>
#include <utility>

namespace transports {
namespace {

// Writes text as URL-escaped bytes and takes entities and percent escapes out of received text.
// The two decoders share one entity table but scan differently: DecodeHtmlText applies the table
// row by row to the whole text, so a replacement can form an entity that is decoded too, while
// DecodeEntities moves a view forward and never rescans its own output. The first trims web blanks
// after replacing entities, the second before. Nothing is kept between calls.
struct NamedEntity {
  std::string_view name;
  char character;
};

// In the order DecodeHtmlText replaces them: "&quot;" before "&amp;", so that "&amp;quot;"
// becomes "&quot;" and stays.
constexpr std::array<NamedEntity, 6> kNamedEntities{{{"&quot;", '"'},
                                                     {"&amp;", '&'},
                                                     {"&lt;", '<'},
                                                     {"&gt;", '>'},
                                                     {"&apos;", '\''},
                                                     {"&nbsp;", ' '}}};

std::optional<int> HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

bool MustEncode(unsigned char byte) {
  return byte < 32 || byte >= 128 ||
         std::string_view(" #%&*+<>").find(char(byte)) != std::string_view::npos;
}

void ReplaceAllRepeatedly(std::string& text, std::string_view from, char to) {
  // Each search starts at the front again, because a replacement can complete a new match:
  // "&amp;amp;" becomes "&amp;" and then "&". Each step shortens the text, so the loop ends.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from)) {
    text.replace(at, from.size(), 1, to);
  }
}

// The number of a character reference's body ("65" or "x41"); 32 when it is none.
char CharacterOfReference(std::string_view body) {
  const bool hex = !body.empty() && (body[0] == 'x' || body[0] == 'X');
  if (hex) body.remove_prefix(1);
  if (body.empty()) return ' ';
  unsigned value = 0;
  for (char c : body) {
    const std::optional<int> digit = hex                      ? HexDigit(c)
                                     : (c >= '0' && c <= '9') ? std::optional<int>(c - '0')
                                                              : std::nullopt;
    if (!digit) return ' ';
    // The mask holds the running value to 24 bits however many digits follow, and leaves the low 8
    // bits right: "321" ends as 0x141, which is returned as 0x41, "A".
    value = (value * (hex ? 16 : 10) + unsigned(*digit)) & 0xFFFFFFu;
  }
  return char(value & 0xFF);
}

// The entity at the start of `rest` (which begins with "&"): its character and length.
std::optional<std::pair<char, std::size_t>> EntityAt(std::string_view rest) {
  if (rest.size() > 1 && rest[1] == '#') {
    const std::size_t end = rest.find_first_of("; ", 2);
    // A reference ends at ";" or a blank, or else with the text. Only the ";" counts into the
    // length, so "&#65 b" gives "A" with length 4 and the blank is still copied.
    const std::size_t bodyEnd = end == std::string_view::npos ? rest.size() : end;
    const std::size_t length =
        end != std::string_view::npos && rest[end] == ';' ? end + 1 : bodyEnd;
    return std::pair{CharacterOfReference(rest.substr(2, bodyEnd - 2)), length};
  }
  for (const NamedEntity& entity : kNamedEntities) {
    if (rest.starts_with(entity.name)) return std::pair{entity.character, entity.name.size()};
  }
  return std::nullopt;
}

}  // namespace

std::string TrimChars(std::string_view text, std::string_view set) {
  const std::size_t first = text.find_first_not_of(set);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(set);
  return std::string(text.substr(first, last - first + 1));
}

std::string EncodeUrlBytes(std::string_view text, char stopChar) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string result;
  result.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    if (stopChar != 0 && text[i] == stopChar) {
      result.append(text.substr(i));
      break;
    }
    if (MustEncode(byte)) {
      result += '%';
      result += kHex[byte >> 4];
      result += kHex[byte & 15];
    } else {
      result += char(byte);
    }
  }
  return result;
}

std::string DecodeHtmlText(std::string_view text, char stopChar) {
  std::string named(text);
  for (const NamedEntity& entity : kNamedEntities) {
    ReplaceAllRepeatedly(named, entity.name, entity.character);
  }
  const std::string trimmed = TrimChars(named, kWebBlanks);
  // Looked up after the entities and outer blanks are gone, so the position fits the trimmed text
  // and a stop character that came from an entity counts too. When there is none, npos lets the
  // whole text be decoded.
  const std::size_t stop = stopChar != 0 ? trimmed.find(stopChar) : std::string::npos;
  std::string result;
  result.reserve(trimmed.size());
  for (std::size_t i = 0; i < trimmed.size(); ++i) {
    // An escape needs both digits inside the text: in "tail%4" the "%" is at 4, and 4 + 2 reaches
    // the size 6, so it is copied as it is.
    if (trimmed[i] != '%' || i >= stop || i + 2 >= trimmed.size()) {
      result += trimmed[i];
      continue;
    }
    const std::optional<int> high = HexDigit(trimmed[i + 1]);
    const std::optional<int> low = HexDigit(trimmed[i + 2]);
    const int value = high && low ? *high * 16 + *low : 32;
    // Only the "%" is written here; the next two rounds copy the zeros as plain characters.
    if (value == 0) {
      result += trimmed[i];
      continue;
    }
    result += char(value);
    i += 2;
  }
  return result;
}

std::string DecodeEntities(std::string_view text) {
  const std::string trimmed = TrimChars(text, kWebBlanks);
  std::string result;
  result.reserve(trimmed.size());
  std::string_view rest = trimmed;
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    result.append(rest.substr(0, amp));
    if (amp == std::string_view::npos) break;
    rest.remove_prefix(amp);
    if (const auto entity = EntityAt(rest)) {
      result += entity->first;
      rest.remove_prefix(entity->second);
    } else {
      // Stepping over just the "&" keeps the loop moving and leaves what follows to be scanned:
      // "&&lt;" gives "&<".
      result += '&';
      rest.remove_prefix(1);
    }
  }
  return result;
}

}  // namespace transports
