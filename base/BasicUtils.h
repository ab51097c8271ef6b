// The lowest utility layer: per-thread protocol logs, string conversions that
// keep or drop the high byte, umlaut mapping, tokens and small value helpers.
#pragma once

#include <bitset>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/TextFile.h"
#include "platform/win/Types.h"

namespace base {

using platform::win::AnsiString;
using platform::win::Int64;
using platform::win::WideString;

// A set of byte values.
using TByteSet = std::bitset<256>;

// --- Protocol log ---------------------------------------------------------

// Opens the calling worker thread's protocol log (the base name + ".thread" +
// thread id + ".log") when logging is on or force is set, once per thread
// unless forced. The echo file, when given, hears how that went. True when the
// thread's log is open and no file error is pending.
bool OpenThreadLog(bool force, platform::win::TextFile* echo = nullptr);
// The calling thread's protocol log. Lines go in through ProtocolLogLine, which keeps
// passwords out of it.
platform::win::TextFile& ThreadProtocolLog();
bool ThreadProtocolLogOpen();
// Writes the text (CR LF added) with its secrets masked while the thread's log is open.
void ProtocolLogLine(std::string_view text);
// How many thread logs were opened in this process.
int OpenedThreadLogCount();
// The scheduler's own protocol log: the file is created (rewritten) as the calling
// thread's log and headed with the line; whether that worked turns ProtocolLogging on or
// off, and the name becomes the base of the worker threads' logs. File errors are
// cleared, never raised. The caller makes the folder.
bool OpenSchedulerProtocolLog(const WideString& fileName, std::string_view firstLine);

// Debug hook; writes nothing anywhere.
void DebugLogLine(std::string_view text, int level);
// Under a debugger, drops a pending error code of the classic file layer.
void ClearPendingIOResult();

// --- Conversions (Latin-1: one character per byte with the byte's code) ----

AnsiString WideToLatin1(std::u16string_view text);  // above U+00FF: "?"
WideString Latin1ToWide(std::string_view text);
inline WideString ShortLatin1ToWide(std::string_view text) {
  return Latin1ToWide(text);
}
AnsiString WideToAnsiLowBytes(std::u16string_view text);
// The same, keeping at most 255 characters.
AnsiString WideToShortLowBytes(std::u16string_view text);

// --- German umlauts (Windows-1252 bytes) -----------------------------------

char UpperCaseUmlautChar(char c);
char LowerCaseUmlautChar(char c);
// The console (code page 437/850) code of a German letter.
char UmlautToOem(char c);

// --- Tokens and lists --------------------------------------------------------

// The text before the delimiter (all of it when absent); with remove set, the
// text keeps only what follows the delimiter (nothing when absent).
AnsiString CutAtDelimiter(AnsiString& text, std::string_view delimiter, bool remove,
                          bool caseSensitive);
// Index of the first item equal to the text, or -1.
int IndexOfTextIn(std::string_view text, const std::vector<AnsiString>& list, bool caseSensitive);
// Equal by the locale's comparison, ignoring case.
bool SameTextLocaleA(std::string_view a, std::string_view b);

// --- Values ------------------------------------------------------------------

inline int IntMin(int a, int b) {
  return a < b ? a : b;
}
inline int IntMax(int a, int b) {
  return a > b ? a : b;
}
inline Int64 Int64Min(Int64 a, Int64 b) {
  return a < b ? a : b;
}
inline double FloatMax(double a, double b) {
  return a > b ? a : b;
}
inline int CompareInt64(Int64 a, Int64 b) {
  return a < b ? -1 : (a > b ? 1 : 0);
}

inline int IifInt(bool condition, int a, int b) {
  return condition ? a : b;
}
inline Int64 IifInt64(bool condition, Int64 a, Int64 b) {
  return condition ? a : b;
}
inline platform::win::BYTE IifByte(bool condition, platform::win::BYTE a, platform::win::BYTE b) {
  return condition ? a : b;
}
inline AnsiString IifStr(bool condition, const AnsiString& a, const AnsiString& b) {
  return condition ? a : b;
}
inline WideString IifWide(bool condition, const WideString& a, const WideString& b) {
  return condition ? a : b;
}
template <typename T>
T* IifPointer(bool condition, T* a, T* b) {
  return condition ? a : b;
}
inline platform::win::FILETIME IifFileTime(bool condition, platform::win::FILETIME a,
                                           platform::win::FILETIME b) {
  return condition ? a : b;
}

// False for values outside 0-255.
bool ByteInSet(const TByteSet& set, Int64 value);

// Removes blanks, U+0000, CR, LF and TAB in front, and only blanks and U+0000
// at the end (a trailing line break stays).
AnsiString TrimBlanks(std::string_view text);
WideString TrimBlanksWide(std::u16string_view text);

}  // namespace base
