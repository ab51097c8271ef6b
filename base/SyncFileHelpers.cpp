// Helpers shared around file pairs: path macros, next runs, size texts, UTC stamps.
#include "base/SyncFileHelpers.h"

#include <cmath>
#include <cstdlib>
#include <mutex>

#include <functional>
#include <optional>

#include "base/DateTexts.h"
#include "base/LocalisableTexts.h"
#include "base/Paths.h"
#include "base/SettingsStore.h"
#include "base/ShellServices.h"
#include "base/TextHelpers.h"
#include "base/WideFiles.h"
#include "base/WidePathParts.h"
#include "platform/forms/MainLoop.h"
#include "platform/win/DateTime.h"
#include "platform/win/Errors.h"
#include "platform/win/FileTime.h"
#include "platform/win/HostPath.h"
#include "platform/win/Locale.h"
#include "platform/win/StackText.h"
#include "platform/win/Text.h"

namespace base {

namespace pw = platform::win;

// --- User names found at start-up ------------------------------------------------------

namespace {

// Guards the three variables below. It is not recursive, so code that runs while holding it must
// not call the accessors here.
std::mutex gStartStateLock;
bool gStartUserNamesRead = false;
TStartUserNames gStartUserNames;
WideString gNotebookDocumentsHost;

}  // namespace

// The environment is read on the first call only, and later calls return the stored copy. Names
// set through SetStartUserNames before that suppress the read altogether. The result is a copy, so
// callers use it without the lock.
TStartUserNames StartUserNames() {
  std::lock_guard guard(gStartStateLock);
  if (!gStartUserNamesRead) {
    gStartUserNames = {GetParamOrEnv("USERPROFILE"), GetParamOrEnv("USERNAME"),
                       GetParamOrEnv("USERNAME")};
    gStartUserNamesRead = true;
  }
  return gStartUserNames;
}

void SetStartUserNames(const TStartUserNames& names) {
  std::lock_guard guard(gStartStateLock);
  gStartUserNames = names;
  gStartUserNamesRead = true;
}

WideString NotebookDocumentsHost() {
  std::lock_guard guard(gStartStateLock);
  return gNotebookDocumentsHost;
}

void SetNotebookDocumentsHost(const WideString& host) {
  std::lock_guard guard(gStartStateLock);
  gNotebookDocumentsHost = host;
}

namespace {

// The clock of the process's main loop: a test's virtual clock where one is installed.
TDateTime Now() {
  return platform::forms::TheMainLoop().GetClock().Now();
}

}  // namespace

// --- Path macros -------------------------------------------------------------------------

namespace {

// A macro's value, worked out only when the macro occurs.
struct TPathMacro {
  std::u16string_view Name;
  std::function<WideString()> Value;
};

WideString ParamOrEnv(std::string_view name) {
  return pw::AnsiToWide(GetParamOrEnv(name));
}

// With host "PC" and user "Ann" this gives "\\PC\C\Documents and Settings\Ann\Ann's Documents".
// The two accessors take the lock one after the other, never nested.
WideString NotebookDocumentsFolder() {
  const WideString user = pw::AnsiToWide(StartUserNames().StartUserName);
  return u"\\\\" + NotebookDocumentsHost() + u"\\C\\Documents and Settings\\" + user + u"\\" +
         user + u"'s Documents";
}

WideString ProgramDrive() {
  return WideExtractFileDrive(pw::WindowsPathOf(pw::ExecutablePath()));
}

WideString TimeNowForFileName() {
  const WideString time = pw::FormatDateTime(pw::FormatSettings().LongTimeFormat, Now());
  return MakeFileNameSafeFlat(MakeFileNameSafeFlat(time));
}

// In their fixed order of replacement; the whole-word rule keeps "$MONTH" from
// "$MONTHNUM" whatever the order.
std::vector<TPathMacro> PathMacros(TDateTime date) {
  // Binds the date to a text function now but calls it only if the macro occurs. The date is
  // captured by value, because the returned list outlives this call.
  const auto ofDate = [date](WideString (*text)(TDateTime)) {
    return [date, text] { return text(date); };
  };
  // Takes a member pointer so that the start names are fetched at expansion time, not while the
  // list is built.
  const auto user = [](AnsiString TStartUserNames::*name) {
    return [name] { return pw::AnsiToWide(StartUserNames().*name); };
  };
  return {
      {u"$MYNOTEBOOKDOCUMENTS", NotebookDocumentsFolder},
      {u"$MYDOCUMENTS", GetMyDocumentsFolder},
      {u"$ALLUSERSPROFILE", [] { return ParamOrEnv("ALLUSERSPROFILE"); }},
      {u"$USERPROFILE", [] { return ParamOrEnv("USERPROFILE"); }},
      {u"$APPDATA", [] { return ParamOrEnv("APPDATA"); }},
      {u"$COMMONAPPDATA", [] { return RemoveTrailingBackslash(CommonIniFolder(u"")); }},
      {u"$PROGRAMFILES", [] { return ParamOrEnv("PROGRAMFILES"); }},
      {u"$MAINUSERPROFILE", user(&TStartUserNames::MainUserProfile)},
      {u"$MAINUSERNAME", user(&TStartUserNames::MainUserName)},
      {u"$2WEEKSDAYS", ofDate(TwoWeekDayLabel)},
      {u"$WEEKDAY", ofDate(WeekdayName)},
      {u"$WEEKDAYNUM", ofDate(WeekdayNumberText)},
      {u"$MONTHWEEKNUM", ofDate(MonthWeekNumberText)},
      {u"$WEEKOFYEAR", ofDate(WeekOfYearText)},
      {u"$MONTH", ofDate(MonthName)},
      {u"$MONTHNUM", ofDate(MonthNumberText)},
      {u"$MONTHDAY", ofDate(DayOfMonthText)},
      {u"$DAYOFMONTH", ofDate(DayOfMonthText)},
      {u"$YEAR", ofDate(YearText)},
      {u"$DWMQ", ofDate(RotationLabel)},
      {u"$PROGDRIVE", ProgramDrive},
      {u"$DATE", [date] { return MakeFileNameSafeFlat(pw::AnsiToWide(DateToIsoTextA(date))); }},
      {u"$TIME", TimeNowForFileName},
  };
}

// Whether the occurrence at the position ends as a word, by ReplaceText's rule asked of
// this occurrence alone.
bool EndsAsWord(const WideString& text, size_t position, std::u16string_view macro) {
  // Takes one character beyond the macro, so that the whole-word rule can see what follows it. At
  // the end of the text substr simply returns less, and the macro ends there.
  WideString occurrence = text.substr(position, macro.size() + 1);
  return ReplaceText(occurrence, macro, u"", true, true);
}

// The first occurrence (ignoring case) that is a whole word. An occurrence that only
// begins a longer name ("$MONTH" in "$MONTHNUM") is passed over, not an end.
std::optional<size_t> FindMacro(const WideString& text, std::u16string_view macro) {
  // Positions found in the upper-case copy are used on the original text. This holds because
  // CharUpperW maps character by character and keeps the length.
  const WideString upperText = pw::CharUpperW(text);
  const WideString upperMacro = pw::CharUpperW(macro);
  for (size_t p = upperText.find(upperMacro); p != WideString::npos;
       p = upperText.find(upperMacro, p + 1)) {
    if (EndsAsWord(text, p, macro)) return p;
  }
  return std::nullopt;
}

// The drive letters of a "[E:,F:,G:]" at the position and the position after its "]";
// nothing when the text there has any other form.
std::optional<std::pair<WideString, size_t>> DriveChoiceAt(const WideString& text, size_t p) {
  // For "[E:,F:]" at position 0 the loop collects "EF" and the result is that text with position
  // 7. The comma is optional to the loop, but at least one letter and the closing bracket are
  // required.
  if (p >= text.size() || text[p] != u'[') return std::nullopt;
  WideString letters;
  for (++p; p + 1 < text.size() && platform::win::IsAsciiLetter(text[p]) && text[p + 1] == u':';) {
    letters += text[p];
    p += 2;
    if (p < text.size() && text[p] == u',') ++p;
  }
  if (letters.empty() || p >= text.size() || text[p] != u']') return std::nullopt;
  return std::pair{letters, p + 1};
}

// "$DWMQ[E:,F:]": the bracket goes and the path's drive letter rotates with the date.
void ApplyDriveChoice(WideString& text, size_t macroEnd, TDateTime date) {
  const auto choice = DriveChoiceAt(text, macroEnd);
  if (!choice) return;
  // Only text from macroEnd on is removed and the first character is swapped in place, so the
  // caller's position of the macro stays valid. "D:\Bak$DWMQ[E:,F:]" becomes "E:\Bak$DWMQ" or
  // "F:\Bak$DWMQ", and the caller then replaces the macro.
  text.erase(macroEnd, choice->second - macroEnd);
  text[0] = RotationCharFromList(choice->first, date);
}

}  // namespace

// Each macro is replaced at most once, at its first whole-word occurrence. The list is worked
// through in order on the changing text, so a value inserted early may itself contain a macro that
// a later entry expands. A date of 0 means the present moment; $TIME uses the present moment
// whatever date is given.
void ExpandPathMacros(WideString& text, TDateTime date) {
  if (date == 0) date = Now();
  for (const TPathMacro& macro : PathMacros(date)) {
    const std::optional<size_t> p = FindMacro(text, macro.Name);
    if (!p) continue;
    // The bracket must be handled while the macro is still in place, since its position is
    // measured from the macro's end. At position 0 the first character is the macro's own "$" and
    // there is no drive letter to change.
    if (macro.Name == u"$DWMQ" && *p > 0) ApplyDriveChoice(text, *p + macro.Name.size(), date);
    text.replace(*p, macro.Name.size(), macro.Value());
  }
  // Runs last, so environment variables inside inserted macro values are expanded too.
  ExpandEnvVarsInPlace(text);
}

WideString ExpandPathMacrosOf(std::u16string_view text, TDateTime date) {
  WideString copy(text);
  ExpandPathMacros(copy, date);
  return copy;
}

// --- Next runs -------------------------------------------------------------------------

bool IsWaitingNextRun(TDateTime value) {
  // The codes are compared exactly, so a value that has been through date arithmetic or rounding
  // may no longer be recognised.
  return value == kNextRunWaitingForAvailability || value == kNextRunMonitoringFolders ||
         value == kNextRunWaitingForLogOn || value == kNextRunWaitingForLogOff;
}

bool IsEventTriggeredNextRun(TDateTime value) {
  return value == kNextRunWaitingForAvailability || value == kNextRunMonitoringFolders;
}

namespace {

// Expects a code that IsWaitingNextRun accepts; whatever is not matched earlier comes out as the
// log-off text. A switched-off scheduler changes only the two event-triggered texts, not the
// log-on and log-off ones.
WideString WaitingNextRunText(bool schedulerOff, TDateTime code) {
  if (code == kNextRunWaitingForAvailability)
    return schedulerOff ? u"Scheduler OFF" : u"Waiting For Availability";
  if (code == kNextRunMonitoringFolders)
    return schedulerOff ? u"Scheduler OFF" : u"Monitoring Folders";
  return code == kNextRunWaitingForLogOn ? u"Waiting For Log-On" : u"Waiting For Log-Off";
}

WideString ShortDate(TDateTime value) {
  return pw::FormatDateTime(u"ddddd", value);
}

WideString DayText(TDateTime value, TDateTime now) {
  // Compares whole days, not elapsed hours: at 23:59 a run two minutes later is already
  // "Tomorrow".
  const double day = std::trunc(value) - std::trunc(now);
  if (day == 0) return u"Today";
  if (day == 1) return u"Tomorrow";
  if (day == -1) return u"Yesterday";
  return ShortDate(value);
}

}  // namespace

WideString NextRunText(bool schedulerOff, bool html, bool withSeconds, TDateTime value) {
  // The codes must be sorted out before the rounding below, which treats the value as a real date
  // and could alter them.
  if (IsWaitingNextRun(value)) return WaitingNextRunText(schedulerOff, value);
  RoundRunTimeToMinute(value);
  // Days up to 34,999 count as no next run, and so does an unset value of 0; the text is then
  // empty.
  if (std::trunc(value) <= 34'999) return {};
  const TDateTime now = Now();
  // With the scheduler off, a time already past is not worth showing, so only the state remains. A
  // future time follows in brackets, with its date only when it falls on a later day.
  if (schedulerOff && value <= now) return u"Scheduler OFF";
  WideString text = html ? u"<html>" : u"";
  if (schedulerOff) {
    text += u"Scheduler OFF (";
    if (std::trunc(value) > std::trunc(now)) text += ShortDate(value) + u" ";
  } else {
    text += DayText(value, now) + u", ";
  }
  if (html) text += u"<font color=\"#AA5500\">";
  // Seconds appear only while the scheduler is on, even if the caller asks for them.
  text += TimeToTextOptionalSeconds(withSeconds && !schedulerOff, value);
  if (schedulerOff) text += html ? u"</font>)" : u")";
  return text;
}

// Moves only values one second off a full minute: 14:29:59 and 14:30:01 both become 14:30:00,
// while 14:30:20 keeps its seconds. Fractions of a second are dropped. Returns whether the value
// changed; one that cannot be decoded is left alone and gives false.
bool RoundRunTimeToMinute(TDateTime& value) {
  pw::DateTimeParts parts;
  try {
    parts = pw::DecodeDateTime(value);
  } catch (const pw::EConvertError&) {
    return false;
  }
  int seconds = parts.hour * 3600 + parts.minute * 60;
  if (parts.second == 59) {
    seconds += 60;
  } else if (parts.second != 1) {
    seconds += parts.second;
  }
  TDateTime date = pw::EncodeDate(parts.year, parts.month, parts.day);
  // 23:59:59 adds up to 86,400 seconds, which is no valid time of day, so it becomes midnight of
  // the next day.
  if (seconds == 86'400) {
    date += 1;
    seconds = 0;
  }
  const TDateTime rebuilt = pw::CombineDateTime(date, seconds / 86'400.0);
  const bool changed = rebuilt != value;
  value = rebuilt;
  return changed;
}

// --- Size texts ----------------------------------------------------------------------------

namespace {

constexpr double kKiB = 1024.0;
constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

// The number (in thousands of the unit) and the unit's suffix.
struct TSizeInUnit {
  double Thousands;
  const char* Suffix;
};

// Expects a size of 0 or more. Automatic choice keeps bytes up to 999,999, then kB, MB from
// 1,024,000,000 bytes, and GB from 9.99 GB. The result is divided by 1000 because the caller
// formats thousands with three decimals: 2,147,483,648 bytes are 2 GB, returned as 2.048 with "
// MB".
TSizeInUnit SizeInUnit(bool withBytesWord, int unit, Int64 size) {
  const bool automatic = unit == kSizeUnitAutomatic;
  const auto high = std::uint64_t(size) >> 32;
  const auto low = std::uint64_t(size) & 0xFFFFFFFFu;
  if (unit == kSizeUnitMB || unit == kSizeUnitGB ||
      (automatic && (high != 0 || low >= 1'024'000'000))) {
    // The upper 32 bits count blocks of 4 GB, hence the factor 4.
    const double gib = double(high) * 4 + double(low) / kGiB;
    if (unit == kSizeUnitGB || (automatic && gib >= 9.99)) return {gib / 1000, " GB"};
    return {gib * 1024 / 1000, " MB"};
  }
  if (unit == kSizeUnitKB || (automatic && size > 999'999))
    return {double(size) / kKiB / 1000, " kB"};
  return {double(size) / 1000, withBytesWord ? " Bytes" : "   "};
}

// Leading zeros go while more than one character of the trimmed text remains.
void DropLeadingZeros(AnsiString& text) {
  // The number arrives in thousands, so "0.005   " is really 5: the "0." goes first, then the loop
  // turns "005   " into "5   ".
  if (text.starts_with("0.")) text.erase(0, 2);
  while (text.starts_with('0') && TrimBlanks(text).size() > 1) text.erase(0, 1);
}

struct TShortUnit {
  double Divisor;
  const char* Name;
};

// There is no unit below kB, so smaller sizes become fractions: 512 bytes divide to 0.5 kB.
TShortUnit ShortUnitOf(double size) {
  if (size >= kGiB * kKiB) return {kGiB * kKiB, "TB"};
  if (size >= kGiB) return {kGiB, "GB"};
  if (size >= kKiB * kKiB) return {kKiB * kKiB, "MB"};
  return {kKiB, "kB"};
}

AnsiString ShortSizeText(std::string_view separator, double size, int decimals) {
  const TShortUnit unit = ShortUnitOf(size);
  return RealToStrLocaleA(size / unit.Divisor, 0, decimals) + AnsiString(separator) + unit.Name;
}

}  // namespace

AnsiString SizeToText(bool withBytesWord, int unit, Int64 size) {
  // A negative size stands for one that is not known, such as the -1 from FindDataSize.
  if (size < 0) return " " + pw::WideToAnsi(txtUnknown()) + " ";
  const TSizeInUnit inUnit = SizeInUnit(withBytesWord, unit, size);
  AnsiString text = ThousandsTextA(inUnit.Thousands, 5, 3) + inUnit.Suffix;
  DropLeadingZeros(text);
  return text;
}

AnsiString SizeToTextWithBytes(Int64 size) {
  AnsiString text = TrimBlanks(SizeToText(false, kSizeUnitAutomatic, size));
  // Automatic texts in kB, MB or GB contain a "B", while plain bytes end in blanks that the
  // trimming removed. A missing "B" therefore shows that the unit still has to be added.
  if (text.find('B') == AnsiString::npos) text += " Bytes";
  return text;
}

AnsiString SizeToShortText(std::string_view separator, Int64 size) {
  // Converts to double before negating, because the smallest Int64 has no positive counterpart.
  // Negative sizes are written without the separator.
  if (size < 0) return "-" + ShortSizeText("", -double(size), 1);
  return ShortSizeText(separator, double(size), 1);
}

AnsiString SizeToShortTextRounded(std::string_view separator, Int64 size) {
  return ShortSizeText(separator, double(size), 0);
}

// --- UTC stamps --------------------------------------------------------------------------

namespace {

// The decimal number of a field of digits; -1 when any character is no digit.
int DigitsValue(std::string_view digits) {
  int value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// Length 20 is "YYYY-MM-DDTHH-MM-SSZ"; 22 to 24 leave room for a point and one to three decimals.
// Only the "T" and the "Z" are checked, so the time may be written with hyphens or colons. The
// length test must come first, as it makes index 10 valid.
bool IsUtcStampShape(std::string_view text) {
  const size_t n = text.size();
  return (n == 20 || n == 22 || n == 23 || n == 24) && text[10] == 'T' && text.back() == 'Z';
}

// UTC calendar fields to the local date-time with the offset in force at that instant.
TDateTime UtcFieldsToLocal(const pw::SYSTEMTIME& utc) {
  pw::FILETIME time;
  // Fields that form no real date, such as month 13, fail the conversion and give 0.
  return pw::SystemTimeToFileTime(utc, time) ? FileTimeToDateTime(time) : 0;
}

}  // namespace

// Writes the fields as they are, without any time zone conversion, so the value must already be in
// UTC. Hyphens stand in the time because Windows file names cannot contain colons. A value that
// cannot be decoded gives an empty text.
WideString FormatUtcTimeStamp(TDateTime value) {
  pw::DateTimeParts parts;
  try {
    parts = pw::DecodeDateTime(value);
  } catch (const pw::EConvertError&) {
    return {};
  }
  using platform::win::TwoDigits;
  // TwoDigits covers half a year number at a time: 2010 is written as "20" and "10".
  WideString year = TwoDigits(parts.year / 100) + TwoDigits(parts.year % 100);
  return year + u"-" + TwoDigits(parts.month) + u"-" + TwoDigits(parts.day) + u"T" +
         TwoDigits(parts.hour) + u"-" + TwoDigits(parts.minute) + u"-" + TwoDigits(parts.second) +
         u"Z";
}

// Returns local time, so it does not simply undo FormatUtcTimeStamp, which converts nothing. Any
// failure gives 0, and decimals of a second are ignored.
TDateTime ParseUtcTimeStamp(std::string_view text) {
  if (!IsUtcStampShape(text)) return 0;
  const int year = DigitsValue(text.substr(0, 4));
  const int month = DigitsValue(text.substr(5, 2));
  const int day = DigitsValue(text.substr(8, 2));
  const int hour = DigitsValue(text.substr(11, 2));
  const int minute = DigitsValue(text.substr(14, 2));
  const int second = DigitsValue(text.substr(17, 2));
  // Zero is valid for the time fields but not for year, month or day, hence the two kinds of
  // comparison.
  if (year <= 0 || month <= 0 || day <= 0 || hour < 0 || minute < 0 || second < 0) return 0;
  pw::SYSTEMTIME utc;
  utc.wYear = pw::WORD(year);
  utc.wMonth = pw::WORD(month);
  utc.wDay = pw::WORD(day);
  utc.wHour = pw::WORD(hour);
  utc.wMinute = pw::WORD(minute);
  utc.wSecond = pw::WORD(second);
  return UtcFieldsToLocal(utc);
}

// --- Small helpers -------------------------------------------------------------------------

AnsiString SystemMessageText(pw::DWORD code, bool removeLineBreaks) {
  if (code == 0) return "No Error";
  AnsiString text = pw::SystemErrorText(code);
  if (removeLineBreaks) ReplaceAllExactA(text, "\r\n", "");
  return text;
}

Int64 FindDataSize(const pw::WIN32_FIND_DATAW& data) {
  // A high half with all bits set marks an unknown size, reported as -1.
  if (data.nFileSizeHigh == 0xFFFFFFFFu) return -1;
  return Int64((std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

bool FolderExists(std::u16string_view path) {
  return WideDirectoryExists(path);
}

// Counterpart of ExtractUpToSlashOrColonA: "a/b:c" splits into "a/b:" and "c", and the two parts
// joined give the text again. Without a separator this one returns everything and the other
// nothing. A backslash does not count as a separator.
AnsiString ExtractAfterSlashOrColonA(std::string_view text) {
  const size_t last = text.find_last_of("/:");
  return AnsiString(last == std::string_view::npos ? text : text.substr(last + 1));
}

AnsiString ExtractUpToSlashOrColonA(std::string_view text) {
  const size_t last = text.find_last_of("/:");
  return last == std::string_view::npos ? AnsiString() : AnsiString(text.substr(0, last + 1));
}

namespace {

thread_local int tLastPosFound = 0;

// Turns a zero-based index into a position counted from 1, with 0 for not found, and remembers it
// for LastPosFound. The memory is per thread, so searches on other threads do not disturb it.
int StorePosition(size_t index) {
  tLastPosFound = index == std::string_view::npos ? 0 : int(index) + 1;
  return tLastPosFound;
}

}  // namespace

int PosW(std::u16string_view search, std::u16string_view text) {
  return StorePosition(text.find(search));
}

int LastPosW(std::u16string_view search, std::u16string_view text) {
  // rfind would place an empty search text at the end; this gives position 1 instead, the same as
  // PosW.
  return StorePosition(search.empty() ? 0 : text.rfind(search));
}

int PosCharA(char c, std::string_view text) {
  return StorePosition(text.find(c));
}

// Holds the result of the latest search on this thread by whichever of the three functions above
// ran last, so it must be read before the next search.
int LastPosFound() {
  return tLastPosFound;
}

}  // namespace base
