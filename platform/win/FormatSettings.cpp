// The process-wide format settings.
#include "platform/win/FormatSettings.h"

namespace platform::win {

TFormatSettings& FormatSettings() {
  static TFormatSettings settings;
  return settings;
}

}  // namespace platform::win
