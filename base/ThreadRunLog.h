// The run log of the calling thread: a run thread may open one, and the base
// library's detailed listings go to it while it is open.
#pragma once

#include <string_view>

#include "platform/win/TextFile.h"
#include "platform/win/Types.h"

namespace base {

struct TThreadRunLog {
  bool Open = false;
  platform::win::TextFile File;
};

// The calling thread's run log.
TThreadRunLog& ThreadRunLog();

inline bool RunLogOpen() {
  return ThreadRunLog().Open;
}
// Writes one line (CR LF added), its secrets masked, while the calling thread's run log is
// open.
void RunLogLine(std::string_view line);
// The same for a wide text, written as UTF-8 with names as a person reads them.
void RunLogLineW(std::u16string_view line);
// Writes out what the calling thread's run log holds back, so that the file tells what the
// run did even if the process dies in the next step.
void FlushRunLog();

}  // namespace base
