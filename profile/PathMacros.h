// Pieces of the profile's path macros and base-folder items that stand alone.
#pragma once

#include <string_view>
#include <vector>

#include "platform/win/Types.h"

namespace profile {

using platform::win::WideString;

// The path as "$LEFTPATH" or "$RIGHTPATH" inserts it into the text: in the text's separator
// style ("/" when the text holds one, else "\"), without ":" and without separators at
// either end. So C:\Data\ in D:\Backup\$LEFTPATH gives D:\Backup\C\Data.
void MacroPathText(std::u16string_view path, std::u16string_view text, WideString& result);

// Makes the item relative to the base: false when the base is empty or "\", or the item
// does not lie below it (ignoring case); else the base is cut off the front and the rest
// keeps or gets a leading "\".
bool MakeItemRelative(std::u16string_view base, WideString& item);

}  // namespace profile
