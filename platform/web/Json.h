// The little JSON the page's state needs: quoted texts and a writer of objects and arrays.
#pragma once

#include <string>
#include <string_view>

namespace platform::web {

// The text (UTF-8) as a JSON string, quotes included; control characters escaped.
std::string JsonText(std::string_view text);

}  // namespace platform::web
