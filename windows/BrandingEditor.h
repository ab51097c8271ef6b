// The branding editor of the command line (pendrelsync-branding): shows the values of a
// branding file, or changes them and saves the file, plain or encrypted.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace windows {

extern const char* const kBrandingEditorUsage;

// Runs the editor on the arguments after the program name; `input` gives the pass phrase
// of "ENCRYPT -". The exit code: 0 done, 1 the file could not be read or written, 2 the
// arguments are wrong.
int RunBrandingEditor(const std::vector<std::string>& arguments, std::istream& input,
                      std::ostream& output, std::ostream& errors);

}  // namespace windows
