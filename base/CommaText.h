// Lists written as one comma text: items separated by commas or blanks, an item with
// blanks, commas or quotes in double quotes (a quote inside doubled).
#pragma once

#include <string_view>
#include <vector>

#include "platform/win/Types.h"

namespace base {

// The items of the text in order; empty items between two commas are kept, and a final
// comma gives a last empty item.
std::vector<platform::win::WideString> CommaTextToList(std::u16string_view text);

// The items as one comma text that CommaTextToList reads back as they are: an empty item,
// or one holding blanks, control characters, commas or quotes, goes in double quotes.
platform::win::WideString ListToCommaText(const std::vector<platform::win::WideString>& items);

}  // namespace base
