// The page's files, built into the program from platform/web/page/.
#pragma once

#include <string_view>

namespace platform::web {

struct PageFile {
  std::string_view Name;
  std::string_view Type;  // the Content-Type it is served with
  std::string_view Content;
};

// The file of that name, or nullptr.
const PageFile* FindPageFile(std::string_view name);

}  // namespace platform::web
