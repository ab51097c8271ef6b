// File operations that may ask or warn: whether a file opens, setting file times, pruning
// the oldest files of a folder, the standard report of an unexpected exception, and
// opening an INI file with retries.
#pragma once

#include <exception>
#include <functional>
#include <memory>

#include "base/IniFiles.h"
#include "platform/win/Types.h"

namespace ui {

using platform::win::AnsiString;
using platform::win::FILETIME;
using platform::win::TDateTime;
using platform::win::WideString;

// Whether the existing file opens for reading; the calling thread's run log stays quiet
// meanwhile.
bool CanOpenFile(const WideString& path);

// Writes the three times of a file or folder in one call; false when it cannot be opened
// or the times cannot be written.
bool SetFileTimes(const WideString& path, const FILETIME& lastWrite, const FILETIME& creation,
                  const FILETIME& lastAccess);
// All three times set to the local date-time.
bool SetFileDateTime(const WideString& path, TDateTime local);

// Deletes the oldest files matching the mask until `keep` are left (a negative keep
// deletes that many); with a question prefix each deletion is asked first and a No ends
// the pruning. Deletion failures are ignored. Returns the number of files left. `belongs`,
// when given, narrows what the mask found: only those files are counted and deleted.
int DeleteOldestFiles(int keep, const WideString& mask, const AnsiString& questionPrefix,
                      int timeoutSeconds,
                      const std::function<bool(std::u16string_view name)>& belongs = nullptr);

// Reports an unexpected exception to the user and offers its details.
void ReportException(const std::exception& error, const void* address);

// Opens a fresh in-memory INI object on the file, retrying while it cannot be opened.
// Returns the new object (freeing `current`), or `current` when the file stays unopenable:
// the user declined another pass, nobody could be asked, or the unattended passes ran out.
std::unique_ptr<base::TKZMemIniFile> OpenIniFileWithRetry(
    const WideString& fileName, std::unique_ptr<base::TKZMemIniFile> current, bool ask);

// Passes made without a person to answer before OpenIniFileWithRetry gives up.
inline constexpr int kUnattendedIniPasses = 3;

}  // namespace ui
