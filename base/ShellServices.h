// Services close to the operating system: the documents folder, the disk interface type
// of a drive, the shutdown-block reason, and logging off or shutting down.
#pragma once

#include "platform/win/Types.h"

namespace base {

using platform::win::AnsiString;
using platform::win::WideString;

// The user's documents folder in Windows form, without a final "\"; found once.
WideString GetMyDocumentsFolder();

// The interface type of the disk behind a drive such as "C:" ("IDE", "SCSI", "USB", ...),
// or "Unknown".
AnsiString GetDriveInterfaceType(const AnsiString& drive);

// The text shown while the program blocks a shutdown. The platform has no such text, so
// both do nothing, as on systems that lack the functions.
void ShutdownBlockReasonCreate(const void* window, const WideString& reason);
void ShutdownBlockReasonDestroy(const void* window);

// True when the request was accepted.
bool LogOffWindows();
bool PowerOffWindows();
bool ShutDownWindows();

}  // namespace base
