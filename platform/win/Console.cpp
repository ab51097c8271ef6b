// The console's terminal test and width, over isatty and TIOCGWINSZ.
#include "platform/win/Console.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace platform::win {

bool StandardOutputIsTerminal() {
  return ::isatty(STDOUT_FILENO) == 1;
}

int StandardOutputColumns() {
  winsize size{};
  if (::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

}  // namespace platform::win
