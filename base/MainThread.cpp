// The main-thread flag, set by start-up before any other unit runs.
#include "base/MainThread.h"

namespace base {
namespace {

thread_local bool tIsMainThread = false;

struct MarkOnStartUp {
  MarkOnStartUp() { MarkMainThread(); }
} gMarkOnStartUp;

}  // namespace

bool IsMainThread() {
  return tIsMainThread;
}

void MarkMainThread() {
  tIsMainThread = true;
}

}  // namespace base
