// The temporary folder as GetTempPathW gives it.
#pragma once

#include "platform/win/Types.h"

namespace platform::win {

// The TEMP variable (a Windows-form or Linux path), else this user's private
// folder (PrivateTempFolder), in Windows form with a final "\". Empty, with
// the last error set, when neither is there.
WideString GetTempPathW();

}  // namespace platform::win
