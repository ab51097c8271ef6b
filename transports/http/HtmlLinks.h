// The text helpers of the HTTP transport's link harvesting: URL paths cleaned of "." and ".."
// steps, keywords of HTML found regardless of case and spacing, and the sizes and dates that
// directory-index pages show beside their links.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/win/Types.h"

namespace transports {

using AnsiString = std::string;
using platform::win::TDateTime;

// Every "/./" becomes "/", trailing "/." and leading "./" go, and each "/../" goes with the
// folder before it; a "/../" right after the host leaves that host for the one that follows.
AnsiString CleanUrlPath(std::string_view url);

// The position just behind the first keyword found from `from` on, and behind the white
// space after it; npos when none is found. Case is ignored; white space of the text may
// stand before a keyword's "=" and for its leading blank.
// `start`, when given, receives where the keyword begins (npos when none is found).
std::size_t FindKeyword(std::string_view text, std::size_t from,
                        std::initializer_list<std::string_view> keywords,
                        std::size_t* start = nullptr);

// A size as index pages show it: a whole number is exact; a number with K, M, G or T
// (powers of 1024, "." or "," as decimal point) is approximate and truncated to whole
// bytes. -1 for a text that is no size.
std::int64_t ParseSizeText(std::string_view text, bool& approximate);

// A date beside a link of an index page, as UTC; 0 when it cannot be read. Internet dates
// and the "15-Jan-2024 10:20" and "2024-01-15 10:20" forms of nginx and Apache are read.
TDateTime IndexPageDate(std::string_view text);

}  // namespace transports
