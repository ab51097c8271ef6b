// The program-wide product texts and the questions built from them.
#pragma once

#include "platform/win/Types.h"

namespace base {

using platform::win::AnsiString;

// "Vorelda" until the global setting "ProductName" replaces it.
AnsiString ProductName();
void SetProductName(const AnsiString& name);
// "Vorelda Background Scheduler".
AnsiString SchedulerProductName();
// Where a version text would be fetched; empty: this build looks for no updates.
AnsiString VersionInfoAddress();
// "Synchronization Preview".
AnsiString PreviewCaption();

// The questions asked before profiles that run at shutdown or at log-off are started.
AnsiString ShutdownProfilesQuestion();
AnsiString LogOffProfilesQuestion();

}  // namespace base
