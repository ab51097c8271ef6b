// Text helpers of the web transports: names encoded for URLs, and text taken from web
// pages and XML replies decoded. All work on byte strings.
#pragma once

#include <string>
#include <string_view>

namespace transports {

// Removes every leading and trailing character that is in `set`.
std::string TrimChars(std::string_view text, std::string_view set);

// Blanks, tabs, line feeds and carriage returns: what TrimChars takes off web text.
inline constexpr std::string_view kWebBlanks = " \t\n\r";

// Copies the text with each blank, "#", "%", "&", "*", "+", "<", ">", control byte and byte
// of 128 and above written as "%" and two upper-case hex digits. From `stopChar` on (when
// not 0) the rest is copied unchanged, so that a query stays as it is.
std::string EncodeUrlBytes(std::string_view text, char stopChar);

// Replaces the named entities of a web page ("&quot;" first, then "&amp;", "&lt;", "&gt;",
// "&apos;", "&nbsp;", each repeated until none is left), trims web blanks and then decodes
// "%" escapes before the first `stopChar` (when not 0): two hex digits give their byte,
// two characters that are no hex number a blank; "%00" stays as it is.
std::string DecodeHtmlText(std::string_view text, char stopChar);

// Trims web blanks and replaces entities in one pass from the left: "&#65;", "&#x41;"
// (the number's low 8 bits; a blank when it is no number) and the named ones of
// DecodeHtmlText; any other "&" sequence is kept.
std::string DecodeEntities(std::string_view text);

}  // namespace transports
