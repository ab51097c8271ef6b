// Helpers the scan, the run, the scheduler and the windows share around file pairs:
// program-wide path macros, next-run codes and texts, size texts, UTC stamps, small
// text and position helpers.
#pragma once

#include <string_view>

#include "base/BasicUtils.h"
#include "platform/win/Find.h"
#include "platform/win/Types.h"

namespace base {

using platform::win::BYTE;
using platform::win::TDateTime;

// --- User names found at start-up ------------------------------------------------------

struct TStartUserNames {
  AnsiString MainUserProfile;  // "USERPROFILE"
  AnsiString MainUserName;     // "USERNAME"
  AnsiString StartUserName;    // the user name of the process
};

// Read once with GetParamOrEnv on first use, unless the start-up code has set them.
TStartUserNames StartUserNames();
void SetStartUserNames(const TStartUserNames& names);

// The computer whose documents folder "$MYNOTEBOOKDOCUMENTS" stands for (a setting).
WideString NotebookDocumentsHost();
void SetNotebookDocumentsHost(const WideString& host);

// --- Path macros -------------------------------------------------------------------------

// Replaces the program-wide macros ("$YEAR", "$MONTH", "$DWMQ[E:,F:]", ...), each at its
// first whole-word occurrence, then "%NAME%" environment references. A date of 0 is now.
void ExpandPathMacros(WideString& text, TDateTime date = 0);
WideString ExpandPathMacrosOf(std::u16string_view text, TDateTime date = 0);

// --- Next runs -------------------------------------------------------------------------

// Stored in place of a date in a next-run value.
inline constexpr TDateTime kNextRunWaitingForAvailability = 500000;
inline constexpr TDateTime kNextRunMonitoringFolders = 500001;
inline constexpr TDateTime kNextRunWaitingForLogOn = 500002;
inline constexpr TDateTime kNextRunWaitingForLogOff = 500003;

bool IsWaitingNextRun(TDateTime value);
// Only availability and folder monitoring: an event, not a person, starts the run.
bool IsEventTriggeredNextRun(TDateTime value);

// "Today, 10:15", "Scheduler OFF (10:15)", "Monitoring Folders", ...; empty for no date.
WideString NextRunText(bool schedulerOff, bool html, bool withSeconds, TDateTime value);

// Drops fractions of a second, and a second of 59 or 1 that a timer's slack adds or
// takes (to the next or this minute). True when the value changed.
bool RoundRunTimeToMinute(TDateTime& value);

// --- Size texts ----------------------------------------------------------------------------

enum TSizeUnit : int {
  kSizeUnitAutomatic = -1,
  kSizeUnitBytes = 0,
  kSizeUnitKB = 1,
  kSizeUnitMB = 2,
  kSizeUnitGB = 3,
};

// The size as a whole number with a thousands separator and the unit (" kB", " MB",
// " GB", " Bytes" with the flag, else three blanks); " unknown " for a negative size.
AnsiString SizeToText(bool withBytesWord, int unit, Int64 size);
// The automatic form trimmed, " Bytes" appended where no unit stands.
AnsiString SizeToTextWithBytes(Int64 size);
// "1.5" + separator + "kB" / "MB" / "GB" / "TB", one decimal.
AnsiString SizeToShortText(std::string_view separator, Int64 size);
// The same without decimals.
AnsiString SizeToShortTextRounded(std::string_view separator, Int64 size);

// --- UTC stamps --------------------------------------------------------------------------

// "yyyy-mm-ddThh-nn-ssZ" of the value as it is (no zone conversion).
WideString FormatUtcTimeStamp(TDateTime value);
// Reads that form (a fraction may stand before the "Z") as UTC and gives the local time
// with the offset valid on that date; 0 for a text of any other form or an invalid date.
TDateTime ParseUtcTimeStamp(std::string_view text);

// --- Small helpers -------------------------------------------------------------------------

// The system's text for an error code, "No Error" for 0; CR LF removed with the flag.
AnsiString SystemMessageText(platform::win::DWORD code, bool removeLineBreaks);

// The 64-bit size of a directory entry, -1 when the high part says it is unknown.
Int64 FindDataSize(const platform::win::WIN32_FIND_DATAW& data);

bool FolderExists(std::u16string_view path);

// "/" for a remote side, else "\".
inline char16_t PathDelimiterFor(bool remote) {
  return remote ? u'/' : u'\\';
}

// The part after the last "/" or ":" (all of it when there is none), and the part up to
// and including it (empty when there is none).
AnsiString ExtractAfterSlashOrColonA(std::string_view text);
AnsiString ExtractUpToSlashOrColonA(std::string_view text);

inline BYTE IifByteW(bool condition, BYTE a, BYTE b) {
  return IifByte(condition, a, b);
}

// Finding with this unit's per-thread last position, read by LastPosFound right after
// the call; a caller may loop while the text occurs and change it at that position.
// 1-based; an empty search text gives 1, no occurrence 0.
int PosW(std::u16string_view search, std::u16string_view text);
int LastPosW(std::u16string_view search, std::u16string_view text);
int PosCharA(char c, std::string_view text);
int LastPosFound();

}  // namespace base
