// Formatting of the current local time for traces and reports.
#include "base/NowText.h"

#include "platform/forms/Clock.h"
#include "platform/win/DateTime.h"
#include "platform/win/Text.h"

namespace base {

platform::win::AnsiString NowText(std::u16string_view picture) {
  // The system's own time, not the main loop's: traces come from every thread.
  const platform::win::TDateTime now = platform::forms::RealClock().Now();
  return platform::win::WideToAnsi(platform::win::FormatDateTime(picture, now));
}

}  // namespace base
