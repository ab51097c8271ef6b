// Product texts; the name may be replaced by a setting while other threads read it.
#include "base/ProductTexts.h"

#include <mutex>

namespace base {
namespace {

std::mutex gLock;
AnsiString gProductName = "Vorelda";

AnsiString ProfilesQuestion(const char* occasion) {
  return ProductName() + " would like to run some profiles\r\nwhich are configured to run upon " +
         occasion + ".\r\n\r\nStart these now?";
}

}  // namespace

AnsiString ProductName() {
  std::lock_guard guard(gLock);
  return gProductName;
}

void SetProductName(const AnsiString& name) {
  std::lock_guard guard(gLock);
  gProductName = name;
}

AnsiString SchedulerProductName() {
  return "Vorelda Background Scheduler";
}

AnsiString VersionInfoAddress() {
  return {};
}

AnsiString PreviewCaption() {
  return "Synchronization Preview";
}

AnsiString ShutdownProfilesQuestion() {
  return ProfilesQuestion("shutdown");
}

AnsiString LogOffProfilesQuestion() {
  return ProfilesQuestion("log off");
}

}  // namespace base
