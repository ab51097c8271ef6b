// The console the program was started on: whether its standard output is a terminal, which
// then takes a line rewritten in place, and how wide that terminal is.
#pragma once

namespace platform::win {

// True when standard output is a terminal (not a file or a pipe).
bool StandardOutputIsTerminal();

// The terminal's width in columns; 0 when standard output is no terminal or does not say.
int StandardOutputColumns();

}  // namespace platform::win
