// The scheduler's two program-wide logs: the timer log, a diagnostic trail of what the
// unattended process decides and when, and the deletions log, one line per deleted file.
// Both are optional (settings "TimerLogFile" and "DeletionsLogFile" of "Main"), written
// from any thread, one whole line per write by one exclusive writer at a time, and created
// private to the user (0600) without following links, as their lines carry paths and
// account names.
#pragma once

#include <string_view>

#include "platform/win/Types.h"

namespace profile {

using platform::win::AnsiString;
using platform::win::WideString;

// Reads both settings and builds the identity of deletion lines; once at start-up.
void OpenProgramLogs();
// Turns both logs off and forgets the Main-section options (program end).
void CloseProgramLogs();

// Whether a timer log is named; callers test it before building costly log texts.
bool TimerLogging();
// Whether a deletions log is named; the scan tests it.
bool DeletionsLogging();

// What the process currently is ("THRDRUNNR", "MULTISERV", "CLIE", "FORW.CLIE",
// "YIELDED"); the timer log writes it at the start of its lines.
AnsiString ProcessRoleLabel();
void SetProcessRoleLabel(const AnsiString& label);

// Appends one line: "S " (service) or "B ", the role label, the thread id and the main
// thread id (each right-aligned in 6), the time of the line, the message. A message that
// begins with CR LF gets an empty line before it. The first line of the process is
// preceded by the header. A line that cannot be written after two attempts is kept,
// marked "S*", and written before the same thread's next line.
void TimerLog(std::string_view message);
// The message in the system code page.
void TimerLogW(std::u16string_view message);
// The header: the moment and the label, then the command line with its secrets masked
// (also to the checkpoint trace). Written once; TimerLog writes it with "TimerLog".
void TimerLogHeader(std::string_view label);

}  // namespace profile
