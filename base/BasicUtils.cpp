// Protocol logs per thread, byte conversions, umlauts, tokens and trimming.
#include "base/BasicUtils.h"

#include <atomic>

#include "base/MainThread.h"
#include "base/ProgramSwitches.h"
#include "base/SecretParameters.h"
#include "platform/win/Locale.h"
#include "platform/win/ProcessInfo.h"
#include "platform/win/Text.h"

namespace base {

using platform::win::IOResult;
using platform::win::TextFile;

namespace {

// Shared by all threads, hence atomic; the log state below exists once per thread and needs no
// lock.
std::atomic<int> gOpenedThreadLogs{0};

struct ThreadLog {
  TextFile file;  // closed when the thread ends
  bool open = false;
  bool tried = false;
};

thread_local ThreadLog tThreadLog;

// Without force, a thread gets one attempt, and only while ProtocolLogging is on. Force overrides
// both conditions, but not the exclusion of the main thread or of a log that is already open.
bool ShouldOpenThreadLog(bool force) {
  return (force || ProtocolLogging) && !IsMainThread() && !tThreadLog.open &&
         (force || !tThreadLog.tried);
}

void CreateThreadLog(TextFile* echo) {
  // Counts attempts: the increment comes before the outcome is known, so a failed open is
  // included.
  ++gOpenedThreadLogs;
  const AnsiString name = ProtocolLogBaseName + ".thread" +
                          std::to_string(platform::win::GetCurrentThreadId()) + ".log";
  tThreadLog.file.Assign(platform::win::AnsiToWide(name));
  tThreadLog.file.Rewrite();
  tThreadLog.file.WriteLn("FTP Log for separate thread");
  // One query covers Assign, Rewrite and WriteLn together, so a header line that cannot be written
  // also leaves the log marked as not open.
  const int code = IOResult();
  tThreadLog.open = code == 0;
  if (echo) echo->WriteLn("IndyLogging to " + name + ", IOresult=" + std::to_string(code));
  tThreadLog.tried = true;
}

}  // namespace

bool OpenThreadLog(bool force, TextFile* echo) {
  if (ShouldOpenThreadLog(force)) CreateThreadLog(echo);
  // CreateThreadLog has already fetched its own result, so this picks up an error still pending
  // from elsewhere. Such an error makes the function return false even when the log is open.
  const int code = IOResult();
  if (code != 0 && echo) echo->WriteLn("IndyLogging? IOresult=" + std::to_string(code));
  return tThreadLog.open && code == 0;
}

// The reference belongs to the calling thread's log and must not be used after that thread ends.
TextFile& ThreadProtocolLog() {
  return tThreadLog.file;
}

bool ThreadProtocolLogOpen() {
  return tThreadLog.open;
}

// Without an open log the line is dropped silently. Masking happens here, so text written directly
// through ThreadProtocolLog does not pass through it.
void ProtocolLogLine(std::string_view text) {
  if (tThreadLog.open) tThreadLog.file.WriteLn(MaskSecretsInText(text));
}

int OpenedThreadLogCount() {
  return gOpenedThreadLogs;
}

bool OpenSchedulerProtocolLog(const WideString& fileName, std::string_view firstLine) {
  // Discards an older pending error, so that the check below judges just the three file calls.
  IOResult();
  tThreadLog.file.Assign(fileName);
  tThreadLog.file.Rewrite();
  tThreadLog.file.WriteLn(firstLine);
  tThreadLog.open = IOResult() == 0;
  tThreadLog.tried = true;
  // Logs that other threads open later derive their names from this one: "x.log" leads to
  // "x.log.thread12.log" for thread 12.
  ProtocolLogBaseName = platform::win::WideToAnsi(fileName);
  // A failed open also turns ProtocolLogging off, which stops unforced attempts in
  // ShouldOpenThreadLog.
  ProtocolLogging = tThreadLog.open;
  return tThreadLog.open;
}

void DebugLogLine(std::string_view, int) {
  ClearPendingIOResult();
}

void ClearPendingIOResult() {
  // Fetching the result is what clears it. Without a debugger it stays pending for the next caller
  // of IOResult.
  if (platform::win::IsDebuggerPresent()) IOResult();
}

// Works per UTF-16 unit, so a character stored as a surrogate pair becomes two question marks.
AnsiString WideToLatin1(std::u16string_view text) {
  AnsiString result(text.size(), '?');
  for (size_t i = 0; i < text.size(); ++i)
    if (text[i] <= 0xFF) result[i] = char(text[i]);
  return result;
}

WideString Latin1ToWide(std::string_view text) {
  WideString result(text.size(), u'\0');
  for (size_t i = 0; i < text.size(); ++i)
    result[i] = char16_t(static_cast<unsigned char>(text[i]));
  return result;
}

// Keeps the low byte where WideToLatin1 writes '?': U+20AC becomes 0xAC.
AnsiString WideToAnsiLowBytes(std::u16string_view text) {
  AnsiString result(text.size(), '\0');
  for (size_t i = 0; i < text.size(); ++i) result[i] = char(text[i] & 0xFF);
  return result;
}

AnsiString WideToShortLowBytes(std::u16string_view text) {
  return WideToAnsiLowBytes(text.substr(0, 255));
}

namespace {

// The two tables are paired by index, so their order must stay the same.
constexpr unsigned char kSmallUmlauts[] = {0xE4, 0xF6, 0xFC};    // ä ö ü
constexpr unsigned char kCapitalUmlauts[] = {0xC4, 0xD6, 0xDC};  // Ä Ö Ü

}  // namespace

// Other accented letters, and ß, which is in neither table, come back unchanged.
char UpperCaseUmlautChar(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 'a' && byte <= 'z') return char(byte - 0x20);
  for (int i = 0; i < 3; ++i)
    if (byte == kSmallUmlauts[i]) return char(kCapitalUmlauts[i]);
  return c;
}

char LowerCaseUmlautChar(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte >= 'A' && byte <= 'Z') return char(byte + 0x20);
  for (int i = 0; i < 3; ++i)
    if (byte == kCapitalUmlauts[i]) return char(kSmallUmlauts[i]);
  return c;
}

// Maps Latin-1 codes to those that the OEM code pages 437 and 850 share for these letters.
char UmlautToOem(char c) {
  switch (static_cast<unsigned char>(c)) {
    case 0xC4:
      return char(142);  // Ä
    case 0xD6:
      return char(153);  // Ö
    case 0xDC:
      return char(154);  // Ü
    case 0xDF:
      return char(225);  // ß
    case 0xE4:
      return char(132);  // ä
    case 0xF6:
      return char(148);  // ö
    case 0xFC:
      return char(129);  // ü
    default:
      return c;
  }
}

// With remove set, "a;b;c" cut at ";" returns "a" and leaves "b;c". Text without the delimiter is
// returned whole and cleared, so "a" and "a;" give the same result.
AnsiString CutAtDelimiter(AnsiString& text, std::string_view delimiter, bool remove,
                          bool caseSensitive) {
  // An empty delimiter counts as not found; find() would report position 0, and a loop that
  // removes tokens would make no progress. Upper-casing ASCII keeps the length, so a position in
  // the copy also fits the original.
  const size_t p = delimiter.empty() ? AnsiString::npos
                   : caseSensitive
                       ? text.find(delimiter)
                       : platform::win::AsciiUpper(text).find(platform::win::AsciiUpper(delimiter));
  if (p == AnsiString::npos) {
    AnsiString token = text;
    if (remove) text.clear();
    return token;
  }
  AnsiString token = text.substr(0, p);
  if (remove) text.erase(0, p + delimiter.size());
  return token;
}

int IndexOfTextIn(std::string_view text, const std::vector<AnsiString>& list, bool caseSensitive) {
  for (size_t i = 0; i < list.size(); ++i) {
    if (caseSensitive ? text == list[i] : SameTextLocaleA(text, list[i])) return int(i);
  }
  return -1;
}

// CompareStringA reports equality as CSTR_EQUAL, not as 0 like strcmp.
bool SameTextLocaleA(std::string_view a, std::string_view b) {
  return platform::win::CompareStringA(platform::win::NORM_IGNORECASE, a, b) ==
         platform::win::CSTR_EQUAL;
}

bool ByteInSet(const TByteSet& set, Int64 value) {
  // The range check comes first because the cast would turn a negative value into a huge index.
  return value >= 0 && value <= 255 && set.test(size_t(value));
}

namespace {

template <typename Char>
std::basic_string<Char> TrimBlanksOf(std::basic_string_view<Char> text) {
  const auto leading = [](Char c) {
    return c == Char(' ') || c == Char(0) || c == Char('\r') || c == Char('\n') || c == Char('\t');
  };
  // Narrower than the leading set: line ends and tabs at the end survive, so "\r\n a\r\n" becomes
  // "a\r\n". Text made up entirely of leading blanks still becomes empty, because the first loop
  // consumes it.
  const auto trailing = [](Char c) { return c == Char(' ') || c == Char(0); };
  size_t first = 0, last = text.size();
  while (first < last && leading(text[first])) ++first;
  while (last > first && trailing(text[last - 1])) --last;
  return std::basic_string<Char>(text.substr(first, last - first));
}

}  // namespace

AnsiString TrimBlanks(std::string_view text) {
  return TrimBlanksOf(text);
}

WideString TrimBlanksWide(std::u16string_view text) {
  return TrimBlanksOf(text);
}

}  // namespace base
