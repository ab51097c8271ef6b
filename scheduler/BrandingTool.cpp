// pendrelsync-branding: the branding editor of the command line.
#include <iostream>

#include "platform/win/CommandLine.h"
#include "windows/BrandingEditor.h"

// Answers help requests itself and passes other arguments to the branding editor, whose result
// becomes the exit code.
int main(int argc, char** argv) {
  platform::win::SetCommandLine(argc, argv);
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.empty() || arguments[0] == "--help" || arguments[0] == "-h") {
    std::cout << windows::kBrandingEditorUsage;
    // Missing arguments count as a usage error, asked-for help as success.
    return arguments.empty() ? 2 : 0;
  }
  return windows::RunBrandingEditor(arguments, std::cin, std::cout, std::cerr);
}
