// The per-thread run log.
#include "base/ThreadRunLog.h"

#include "base/SecretParameters.h"
#include "platform/win/Text.h"

namespace base {

TThreadRunLog& ThreadRunLog() {
  // Built on a thread's first call and destroyed when that thread ends, so no lock is needed.
  thread_local TThreadRunLog log;
  return log;
}

void RunLogLine(std::string_view line) {
  auto& log = ThreadRunLog();
  if (log.Open) log.File.WriteLn(MaskSecretsInText(line));
}

void FlushRunLog() {
  auto& log = ThreadRunLog();
  if (log.Open) log.File.Flush();
}

void RunLogLineW(std::u16string_view line) {
  // Asks first, so that the text is converted only when a log takes it.
  if (RunLogOpen()) RunLogLine(platform::win::WideToDisplayText(line));
}

}  // namespace base
