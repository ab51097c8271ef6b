// FTP listing dialects, their detection per connection, and ParseListing.
#include "transports/FtpListing.h"

#include <algorithm>
#include <array>
#include <optional>

#include "base/BasicUtils.h"
#include "base/FileTimeCompare.h"
#include "base/Paths.h"
#include "base/TextHelpers.h"
#include "platform/win/DateTime.h"
#include "platform/win/TextFile.h"

namespace transports {

using platform::win::DecodeDateTime;
using platform::win::TryEncodeDate;
using platform::win::TryEncodeTime;

namespace {

// --- Tokens -------------------------------------------------------------------

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// Compares with ASCII directly. std::isdigit would be undefined for the negative char values that
// bytes from 0x80 on can have.
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// An empty line counts as blank too, since all_of holds for no characters.
bool IsBlankLine(std::string_view line) {
  return std::all_of(line.begin(), line.end(), IsBlank);
}

// A half-open range of positions in the line, not a copy of the text, so that a caller can go on
// from a field's end to the file name behind it.
struct Token {
  std::size_t begin;
  std::size_t end;
};

// The first blank-separated fields of the line; never more than the caller
// needs, so a hostile line costs one pass.
std::vector<Token> LeadingTokens(std::string_view line, std::size_t most) {
  std::vector<Token> tokens;
  std::size_t pos = 0;
  while (tokens.size() < most) {
    while (pos < line.size() && IsBlank(line[pos])) ++pos;
    // Blanks at the end of the line do not produce an empty field.
    if (pos == line.size()) break;
    std::size_t begin = pos;
    while (pos < line.size() && !IsBlank(line[pos])) ++pos;
    tokens.push_back({begin, pos});
  }
  return tokens;
}

std::string_view Text(std::string_view line, Token token) {
  return line.substr(token.begin, token.end - token.begin);
}

std::string_view SkipBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  return text;
}

// The test for empty text is needed because all_of alone would accept it.
bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), IsDigit);
}

// Up to 18 digits, so the value always fits.
std::optional<std::int64_t> Number(std::string_view text) {
  if (!AllDigits(text) || text.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  for (char c : text) value = value * 10 + (c - '0');
  return value;
}

// Fewer digits than maxDigits are fine, so "8" and "08" both give 8. Callers pass at most 4, which
// keeps the cast to int exact.
std::optional<int> SmallNumber(std::string_view text, std::size_t maxDigits) {
  if (text.size() > maxDigits) return std::nullopt;
  auto value = Number(text);
  if (!value) return std::nullopt;
  return static_cast<int>(*value);
}

// ASCII only and free of the locale: bytes outside a to z come back unchanged.
char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool SameLetters(std::string_view a, std::string_view b) {
  // Comparing the sizes first also keeps std::equal from reading past the end of b.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Upper(x) == Upper(y); });
}

bool StartsWithLetters(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameLetters(text.substr(0, prefix.size()), prefix);
}

// 1 to 12 for an English month abbreviation.
std::optional<int> MonthNumber(std::string_view text) {
  static constexpr std::array<std::string_view, 12> kMonths = {
      "JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (SameLetters(text, kMonths[i])) return static_cast<int>(i) + 1;
  }
  return std::nullopt;
}

// --- Times --------------------------------------------------------------------

struct ClockTime {
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// "HH:MM" or "HH:MM:SS", a fraction of the second dropped.
std::optional<ClockTime> ParseClockTime(std::string_view text) {
  // Without a point find gives npos and substr keeps the whole text. "10:11:12.34" becomes
  // "10:11:12".
  text = text.substr(0, text.find('.'));
  ClockTime time;
  std::size_t firstColon = text.find(':');
  if (firstColon == std::string_view::npos) return std::nullopt;
  auto hour = SmallNumber(text.substr(0, firstColon), 2);
  std::string_view rest = text.substr(firstColon + 1);
  std::size_t secondColon = rest.find(':');
  auto minute = SmallNumber(rest.substr(0, secondColon), 2);
  // Starts at 0 and not empty, so that "HH:MM" passes the check below. Once there is a second
  // colon, the digits after it have to be valid.
  std::optional<int> second = 0;
  if (secondColon != std::string_view::npos) second = SmallNumber(rest.substr(secondColon + 1), 2);
  // Only the digits are checked here, so "25:99" gets through. The ranges are left to
  // TryEncodeTime, which the callers apply to the result.
  if (!hour || !minute || !second) return std::nullopt;
  return ClockTime{*hour, *minute, *second};
}

std::optional<TDateTime> DateAndTime(int year, int month, int day, ClockTime time) {
  TDateTime date = 0;
  TDateTime timeOfDay = 0;
  if (!TryEncodeDate(year, month, day, date) ||
      !TryEncodeTime(time.hour, time.minute, time.second, 0, timeOfDay)) {
    return std::nullopt;
  }
  // A TDateTime counts days, with the time of day as the fraction, so the sum is the moment
  // itself.
  return date + timeOfDay;
}

// For dates listed without a clock time. They all get the same time of day, the one
// DateOnlyTimeOfDay gives.
std::optional<TDateTime> DateOnly(int year, int month, int day) {
  TDateTime date = 0;
  if (!TryEncodeDate(year, month, day, date)) return std::nullopt;
  return date + DateOnlyTimeOfDay();
}

// Servers leave out the year of the last half year's dates: the latest such
// date not after now (a day's grace for clocks and zones apart). Stepping back
// a few years finds the last 29 February.
std::optional<TDateTime> YearlessDate(int month, int day, ClockTime time, TDateTime now) {
  const int thisYear = DecodeDateTime(now).year;
  // On 10 January 2024 "Dec 30" is still ahead in 2024 and so becomes 2023. In January 2023 "Feb
  // 29" fails to encode for 2023, 2022 and 2021 and is found in 2020.
  for (int year = thisYear; year > thisYear - 8; --year) {
    auto value = DateAndTime(year, month, day, time);
    if (value && *value <= now + 1) return value;
  }
  return std::nullopt;
}

// --- Unix "ls -l" -----------------------------------------------------------

std::optional<TIdDirItemType> UnixItemType(std::string_view permissions) {
  // One type letter and nine mode letters, with room for a single mark behind them.
  if (permissions.size() < 10 || permissions.size() > 11) return std::nullopt;
  // A letter is accepted in any of the nine places. The aim is to recognise the field, not to
  // interpret the permissions.
  constexpr std::string_view kModeLetters = "rwxsStTlL-";
  for (char c : permissions.substr(1, 9)) {
    if (kModeLetters.find(c) == std::string_view::npos) return std::nullopt;
  }
  // ACLs, extended attributes and security contexts add one mark.
  if (permissions.size() == 11 &&
      std::string_view("+@.").find(permissions[10]) == std::string_view::npos) {
    return std::nullopt;
  }
  switch (permissions[0]) {
    case '-':
      return TIdDirItemType::ditFile;
    case 'd':
      return TIdDirItemType::ditDirectory;
    case 'l':
      return TIdDirItemType::ditSymbolicLink;
    case 'b':
      return TIdDirItemType::ditBlockDev;
    case 'c':
      return TIdDirItemType::ditCharDev;
    case 'p':
      return TIdDirItemType::ditFIFO;
    case 's':
      return TIdDirItemType::ditSocket;
    // An unknown type letter means that this is no Unix entry. UnixParser then gives up the whole
    // listing, unless the line reads as a folder heading.
    default:
      return std::nullopt;
  }
}

std::optional<TDateTime> UnixDate(std::string_view monthText, std::string_view dayText,
                                  std::string_view yearOrTime, TDateTime now) {
  auto month = MonthNumber(monthText);
  auto day = SmallNumber(dayText, 2);
  if (!month || !day) return std::nullopt;
  // The colon decides between the two forms: "Mar 12 10:11" lacks the year and "Mar 12 2019" lacks
  // the time.
  if (yearOrTime.find(':') != std::string_view::npos) {
    auto time = ParseClockTime(yearOrTime);
    if (!time) return std::nullopt;
    return YearlessDate(*month, *day, *time, now);
  }
  auto year = SmallNumber(yearOrTime, 4);
  // SmallNumber sets only an upper limit, so the length is tested as well. Otherwise "19" would
  // pass as the year 19.
  if (!year || yearOrTime.size() != 4) return std::nullopt;
  return DateOnly(*year, *month, *day);
}

// Looks at the shape only, with the same split by colon as UnixDate, which checks the values
// afterwards.
bool LooksLikeYearOrTime(std::string_view text) {
  return (text.size() == 4 && AllDigits(text)) || text.find(':') != std::string_view::npos;
}

// The month field follows the size; there may be no group column, and
// devices show "major, minor" in place of the size.
std::optional<std::size_t> UnixMonthField(std::string_view line, const std::vector<Token>& tokens) {
  // The shortest form has permissions, owner and size in front of the month, hence the start at 3.
  // In "-rw-r--r-- 1 joe users 512 Mar 12 10:11 a.txt" it is field 5. Requiring numbers on both
  // sides keeps an owner or group called "may" from being taken for the month.
  for (std::size_t k = 3; k + 2 < tokens.size(); ++k) {
    if (MonthNumber(Text(line, tokens[k])) && AllDigits(Text(line, tokens[k - 1])) &&
        AllDigits(Text(line, tokens[k + 1])) && LooksLikeYearOrTime(Text(line, tokens[k + 2]))) {
      return k;
    }
  }
  return std::nullopt;
}

std::optional<TIdFTPListItem> UnixEntry(std::string_view line, TDateTime now) {
  // Nine fields reach the time in the longest form: permissions, links, owner, group, "major,",
  // minor, month, day and time. The name is cut from the line itself, so its blanks survive.
  std::vector<Token> tokens = LeadingTokens(line, 9);
  if (tokens.empty()) return std::nullopt;
  auto type = UnixItemType(Text(line, tokens[0]));
  auto month = UnixMonthField(line, tokens);
  if (!type || !month) return std::nullopt;
  const Token timeField = tokens[*month + 2];
  auto modified = UnixDate(Text(line, tokens[*month]), Text(line, tokens[*month + 1]),
                           Text(line, timeField), now);
  // One blank separates the time from the name, which may itself start with blanks.
  if (!modified || timeField.end + 1 >= line.size()) return std::nullopt;
  std::string_view name = line.substr(timeField.end + 1);
  // A link is listed as "name -> target" and only the name is kept: "current -> v2" gives
  // "current". Without an arrow the name stays whole.
  if (*type == TIdDirItemType::ditSymbolicLink) name = name.substr(0, name.find(" -> "));
  if (name.empty()) return std::nullopt;

  const bool isDevice = *type == TIdDirItemType::ditBlockDev || *type == TIdDirItemType::ditCharDev;
  // For a device the field before the month is the minor number, which must not be taken for a
  // size.
  auto size = isDevice ? 0 : Number(Text(line, tokens[*month - 1]));
  if (!size) return std::nullopt;

  TIdFTPListItem item;
  item.FileName = AnsiString(name);
  item.ItemType = *type;
  item.ModifiedDate = *modified;
  item.Size = *size;
  return item;
}

bool IsUnixTotalLine(std::string_view line) {
  // Asks for three fields though two are expected, so that a longer line starting with "total 48"
  // is not skipped as a total.
  std::vector<Token> tokens = LeadingTokens(line, 3);
  return tokens.size() == 2 && SameLetters(Text(line, tokens[0]), "total") &&
         AllDigits(Text(line, tokens[1]));
}

// "ls -lR" heads the listing of each sub-folder with "folder:"; its entries get
// the folder in front, so that the caller can tell where they lie.
std::optional<AnsiString> UnixSectionPrefix(std::string_view line) {
  // "./a/b:" gives the prefix "a/b/", and ".:" gives an empty one because it heads the top folder.
  // A lone ":" is no heading.
  if (line.size() < 2 || line.back() != ':') return std::nullopt;
  std::string_view folder = line.substr(0, line.size() - 1);
  if (folder.starts_with("./")) folder.remove_prefix(2);
  if (folder == ".") return AnsiString();
  AnsiString prefix(folder);
  if (prefix.back() != '/') prefix += '/';
  return prefix;
}

// The one parser here that carries something from line to line: the folder of the last "folder:"
// heading goes in front of each entry until the next heading. Entries before the first heading
// keep their bare names.
class UnixParser final : public TListingParser {
 public:
  const char* Name() const override { return "Unix"; }
  bool LooksLikeEntry(std::string_view line) const override {
    // Weaker than Parse on purpose: dates and sizes are not looked at. DetectAndParse uses this to
    // tell an entry with a bad value from a line in a foreign format.
    const std::vector<Token> tokens = LeadingTokens(line, 8);
    return tokens.size() == 8 && UnixItemType(Text(line, tokens[0]));
  }
  bool Parse(const std::vector<std::string_view>& lines, TDateTime now, TIdFTPListItems& items,
             std::size_t& failedLine) const override {
    AnsiString sectionPrefix;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::string_view line = lines[i];
      if (IsBlankLine(line) || IsUnixTotalLine(line)) continue;
      // Tried before the heading, because the name of a file may end in a colon too.
      if (auto item = UnixEntry(line, now)) {
        item->FileName.insert(0, sectionPrefix);
        items.push_back(std::move(*item));
      } else if (auto prefix = UnixSectionPrefix(line)) {
        sectionPrefix = std::move(*prefix);
      } else {
        // The entries read so far stay in items, so a caller has to discard them when false comes
        // back.
        failedLine = i;
        return false;
      }
    }
    return true;
  }
};

// --- DOS / IIS ------------------------------------------------------------------

// "MM-DD-YY" or "MM-DD-YYYY"; two-digit years from 70 on are 19xx.
std::optional<TDateTime> DosDate(std::string_view text) {
  // The two lengths allow for a year of two or four digits, and the check comes first because
  // positions 2 and 5 are read next.
  if (text.size() != 8 && text.size() != 10) return std::nullopt;
  if (text[2] != '-' || text[5] != '-') return std::nullopt;
  auto month = SmallNumber(text.substr(0, 2), 2);
  auto day = SmallNumber(text.substr(3, 2), 2);
  auto year = SmallNumber(text.substr(6), 4);
  if (!month || !day || !year) return std::nullopt;
  // "69" gives 2069 and "70" gives 1970. A year written with four digits is used as it stands.
  if (text.size() == 8) *year += *year < 70 ? 2000 : 1900;
  TDateTime date = 0;
  if (!TryEncodeDate(*year, *month, *day, date)) return std::nullopt;
  return date;
}

// "HH:MMAM", "HH:MMPM" or 24-hour "HH:MM".
std::optional<TDateTime> DosTime(std::string_view text) {
  // Stays empty for 24-hour times, which then skip both the 1 to 12 check and the shift.
  std::optional<int> hourShift;
  if (text.size() > 2 && (SameLetters(text.substr(text.size() - 2), "AM") ||
                          SameLetters(text.substr(text.size() - 2), "PM"))) {
    hourShift = Upper(text[text.size() - 2]) == 'P' ? 12 : 0;
    text.remove_suffix(2);
  }
  auto time = ParseClockTime(text);
  if (!time) return std::nullopt;
  if (hourShift) {
    if (time->hour < 1 || time->hour > 12) return std::nullopt;
    // 12 counts as 0 before the shift: "12:05AM" is 0:05, "12:05PM" is 12:05 and "01:30PM" is
    // 13:30.
    time->hour = time->hour % 12 + *hourShift;
  }
  TDateTime value = 0;
  if (!TryEncodeTime(time->hour, time->minute, time->second, 0, value)) return std::nullopt;
  return value;
}

std::optional<TIdFTPListItem> DosEntry(std::string_view line) {
  std::vector<Token> tokens = LeadingTokens(line, 3);
  if (tokens.size() < 3) return std::nullopt;
  auto date = DosDate(Text(line, tokens[0]));
  auto time = DosTime(Text(line, tokens[1]));
  if (!date || !time) return std::nullopt;
  std::string_view sizeOrDir = Text(line, tokens[2]);
  // Everything behind the third field is the name, so blanks inside it are kept. Those in front
  // are column padding and are dropped, unlike in the Unix format.
  std::string_view name = SkipBlanks(line.substr(tokens[2].end));
  if (name.empty()) return std::nullopt;

  TIdFTPListItem item;
  item.FileName = AnsiString(name);
  item.ModifiedDate = *date + *time;
  if (SameLetters(sizeOrDir, "<DIR>")) {
    item.ItemType = TIdDirItemType::ditDirectory;
    return item;
  }
  auto size = Number(sizeOrDir);
  // Any word other than <DIR> in this column fails the line, and with it the DOS reading of the
  // whole listing.
  if (!size) return std::nullopt;
  item.Size = *size;
  return item;
}

class DosParser final : public TListingParser {
 public:
  const char* Name() const override { return "MS-DOS"; }
  bool LooksLikeEntry(std::string_view line) const override {
    const std::vector<Token> tokens = LeadingTokens(line, 3);
    if (tokens.size() < 3) return false;
    const std::string_view date = Text(line, tokens[0]);
    // All characters but the two dashes must be digits. A date such as "13-45-20" passes here and
    // fails in DosDate, which leads to the error about an impossible date.
    return (date.size() == 8 || date.size() == 10) && date[2] == '-' && date[5] == '-' &&
           std::count_if(date.begin(), date.end(), IsDigit) == int(date.size()) - 2;
  }
  bool Parse(const std::vector<std::string_view>& lines, TDateTime, TIdFTPListItems& items,
             std::size_t& failedLine) const override {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (IsBlankLine(lines[i])) continue;
      auto item = DosEntry(lines[i]);
      if (!item) {
        failedLine = i;
        return false;
      }
      items.push_back(std::move(*item));
    }
    return true;
  }
};

// --- VMS ------------------------------------------------------------------------

constexpr std::int64_t kVmsBlockSize = 512;

bool IsVmsFileName(std::string_view name) {
  // The last semicolon starts the version, and there must be a name before it. "A.TXT;12" and
  // "A.TXT;" both qualify, "A.TXT" and ";12" do not.
  std::size_t semicolon = name.rfind(';');
  if (semicolon == std::string_view::npos || semicolon == 0) return false;
  std::string_view version = name.substr(semicolon + 1);
  return version.empty() || AllDigits(version);
}

bool IsVmsSummaryLine(std::string_view line) {
  line = SkipBlanks(line);
  return StartsWithLetters(line, "Directory ") || StartsWithLetters(line, "Total of ") ||
         StartsWithLetters(line, "Grand total of ");
}

// "12-MAR-2019" and "10:11:12.34".
std::optional<TDateTime> VmsDate(std::string_view dateText, std::string_view timeText) {
  std::size_t firstDash = dateText.find('-');
  std::size_t secondDash = dateText.rfind('-');
  // Both searches find the same dash when there is only one, and then there is no month between
  // them. In "12-MAR-2019" they find positions 2 and 6.
  if (firstDash == std::string_view::npos || secondDash == firstDash) return std::nullopt;
  auto day = SmallNumber(dateText.substr(0, firstDash), 2);
  auto month = MonthNumber(dateText.substr(firstDash + 1, secondDash - firstDash - 1));
  auto year = SmallNumber(dateText.substr(secondDash + 1), 4);
  auto time = ParseClockTime(timeText);
  if (!day || !month || !year || !time) return std::nullopt;
  return DateAndTime(*year, *month, *day, *time);
}

// The name without its version; a folder is "NAME.DIR".
void SetVmsName(std::string_view name, TIdFTPListItem& item) {
  std::size_t semicolon = name.rfind(';');
  // "A.TXT;12" becomes "A.TXT". With an empty version the semicolon stays on, and FixVmsName later
  // recognises the folder's own entry by it.
  if (semicolon + 1 < name.size()) name = name.substr(0, semicolon);
  constexpr std::string_view kFolderSuffix = ".DIR";
  // Strictly longer, so that a file called just ".DIR" does not end up as a folder without a name.
  if (name.size() > kFolderSuffix.size() &&
      SameLetters(name.substr(name.size() - kFolderSuffix.size()), kFolderSuffix)) {
    name.remove_suffix(kFolderSuffix.size());
    item.ItemType = TIdDirItemType::ditDirectory;
  }
  item.FileName = AnsiString(name);
}

// Name, "used/allocated" blocks, date and time; the owner and protection that
// follow are not needed.
std::optional<TIdFTPListItem> VmsEntry(std::string_view nameLine, std::string_view detailLine) {
  std::vector<Token> nameTokens = LeadingTokens(nameLine, 1);
  std::vector<Token> details = LeadingTokens(detailLine, 3);
  if (nameTokens.empty() || details.size() < 3) return std::nullopt;
  std::string_view name = Text(nameLine, nameTokens[0]);
  if (!IsVmsFileName(name)) return std::nullopt;
  std::string_view blocks = Text(detailLine, details[0]);
  // "3/6" means 3 blocks used of 6 allocated, and only the first number counts. Without a slash
  // the whole field is read.
  auto usedBlocks = Number(blocks.substr(0, blocks.find('/')));
  auto modified = VmsDate(Text(detailLine, details[1]), Text(detailLine, details[2]));
  if (!usedBlocks || !modified) return std::nullopt;

  TIdFTPListItem item;
  SetVmsName(name, item);
  // A multiple of the block size and not an exact byte count: 3 used blocks give 1536.
  item.Size = *usedBlocks * kVmsBlockSize;
  item.ModifiedDate = *modified;
  return item;
}

// An entry can take up one line or two, so the index moves on by what was consumed. There is no
// LooksLikeEntry of its own here; the one inherited from TListingParser applies.
class VmsParser final : public TListingParser {
 public:
  const char* Name() const override { return "VMS"; }
  bool Parse(const std::vector<std::string_view>& lines, TDateTime, TIdFTPListItems& items,
             std::size_t& failedLine) const override {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      std::string_view line = lines[i];
      if (IsBlankLine(line) || IsVmsSummaryLine(line)) continue;
      // Two fields are enough to see whether the name stands alone. Blank lines were skipped
      // above, so tokens[0] exists.
      std::vector<Token> tokens = LeadingTokens(line, 2);
      // A long name stands alone; its details follow on the next line.
      const bool wrapped = tokens.size() == 1 && i + 1 < lines.size();
      std::string_view details = wrapped ? lines[i + 1] : line.substr(tokens[0].end);
      auto item = VmsEntry(line, details);
      if (!item) {
        // For a wrapped entry this is the line with the name, even when the details below it are
        // at fault.
        failedLine = i;
        return false;
      }
      items.push_back(std::move(*item));
      if (wrapped) ++i;
    }
    return true;
  }
};

// --- Detection ----------------------------------------------------------------

std::string PrintableExcerpt(std::string_view line) {
  constexpr std::size_t kMostShown = 80;
  std::string excerpt(line.substr(0, kMostShown));
  for (char& c : excerpt) {
    // The cast keeps bytes from 0x80 on as they are: where char is signed they would be negative
    // and count as control characters.
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  }
  return excerpt;
}

// --- ParseListing steps ---------------------------------------------------------

void DropLeadingDotLines(std::vector<std::string_view>& lines) {
  // Stops at the first other line, so dots and empty lines further down stay. A text of nothing
  // else leaves no lines, which ParseListing treats as an empty folder.
  auto firstKept = std::find_if(lines.begin(), lines.end(), [](std::string_view line) {
    return !line.empty() && line != "." && line != "..";
  });
  lines.erase(lines.begin(), firstKept);
}

bool HasPathSeparator(std::string_view name) {
  return name.find_first_of("/\\") != std::string_view::npos;
}

bool IsPathSeparator(char c) {
  return c == '/' || c == '\\';
}

std::string_view WithoutLeadingSeparator(std::string_view path) {
  if (!path.empty() && IsPathSeparator(path.front())) path.remove_prefix(1);
  return path;
}

// Servers list sub-folders as "/pub/b/c" or "pub/b/c": the part below the
// current folder is what the traverser wants, whichever form came.
void CutCurrentFolder(AnsiString& name, std::string_view currentFolder) {
  // Both sides lose one leading separator before they are compared, so a current folder "/pub"
  // turns "pub/b/c" as well as "/pub/b/c" into "b/c".
  std::string_view path = WithoutLeadingSeparator(name);
  std::string_view folder = WithoutLeadingSeparator(currentFolder);
  if (!base::IsPathInFolder(base::Latin1ToWide(path), base::Latin1ToWide(folder), false)) return;
  // substr throws for a start behind the end, hence the smaller of the two lengths. The folder
  // itself ends up with an empty name.
  std::string_view rest =
      WithoutLeadingSeparator(path.substr(std::min(folder.size(), path.size())));
  // rest points into name, so the new string is built completely before name is replaced.
  name = AnsiString(rest);
}

// One pass from the left, as a plain replace-all does: "///" keeps two.
void HalveDoubledSeparators(AnsiString& name, char separator) {
  AnsiString halved;
  for (std::size_t i = 0; i < name.size(); ++i) {
    halved.push_back(name[i]);
    if (name[i] == separator && i + 1 < name.size() && name[i + 1] == separator) ++i;
  }
  name = std::move(halved);
}

void TidyItemPath(TIdFTPListItem& item, TListingState& state) {
  // The first name with a separator in a recursive listing switches this on for itself and the
  // items after it. Earlier items of the same listing are not visited again.
  if (!state.ListingHasPaths && state.RecursiveListing && HasPathSeparator(item.FileName)) {
    state.ListingHasPaths = true;
  }
  // Separators are halved before the folder is cut, so that "/pub//b/c" is still found to lie in
  // "/pub/b".
  HalveDoubledSeparators(item.FileName, '/');
  HalveDoubledSeparators(item.FileName, '\\');
  if (state.ListingHasPaths && !state.CurrentFolder.empty()) {
    CutCurrentFolder(item.FileName, state.CurrentFolder);
  }
}

// VMS escapes a dot inside a name as "^."; a name without a version left is
// the folder's own entry.
void FixVmsName(AnsiString& name) {
  if (name.empty() || name.back() == ';') {
    name = ".";
    return;
  }
  AnsiString fixed;
  bool dotFollows = false;
  // Runs backwards because a "^" is only an escape when a dot follows it. For "A^.B" it collects
  // "B", "." and "A", and the result is reversed into "A.B".
  for (auto c = name.rbegin(); c != name.rend(); ++c) {
    // dotFollows is left as it is, so several "^" in front of one dot are all dropped.
    if (*c == '^' && dotFollows) continue;
    dotFollows = *c == '.';
    fixed.push_back(*c);
  }
  name.assign(fixed.rbegin(), fixed.rend());
}

void LogItems(const TIdFTPListItems& items) {
  for (const TIdFTPListItem& item : items) {
    base::ProtocolLogLine("Item found: " + item.FileName + ", type " +
                          std::to_string(static_cast<int>(item.ItemType)));
  }
}

}  // namespace

TDateTime DateOnlyTimeOfDay() {
  constexpr double kMillisecondsPerDay = 24.0 * 60 * 60 * 1000;
  return base::kDayOnlyListedMilliseconds / kMillisecondsPerDay;
}

// One instance serves the whole program, and its address identifies the dialect: TListingState
// keeps the pointer and ParseListing compares it. Sharing works because the parsers hold no data
// and Parse is const.
const TListingParser& UnixListingParser() {
  static const UnixParser parser;
  return parser;
}

const TListingParser& DosListingParser() {
  static const DosParser parser;
  return parser;
}

const TListingParser& VmsListingParser() {
  static const VmsParser parser;
  return parser;
}

// A parser wins by reading every line, so no single line has to give the format away. Text that
// several would accept, such as blank lines only, goes to the first candidate. lines may not be
// modified in between, since all candidates read the same views.
TIdFTPListItems DetectAndParse(const std::vector<std::string_view>& lines, TDateTime now,
                               AnsiString& listFormat, const TListingParser*& listParser) {
  std::vector<const TListingParser*> candidates = {&UnixListingParser(), &DosListingParser(),
                                                   &VmsListingParser()};
  if (listParser) {
    // Moves the parser that worked last time to the front without trying it twice. The others
    // remain as a fallback in case the server changes its format.
    std::erase(candidates, listParser);
    candidates.insert(candidates.begin(), listParser);
  }
  std::vector<std::size_t> failedLines;
  for (const TListingParser* parser : candidates) {
    // Fresh for each candidate, because a parser that fails leaves the entries it had already
    // read.
    TIdFTPListItems items;
    std::size_t failedLine = 0;
    if (parser->Parse(lines, now, items, failedLine)) {
      // The choice is stored only on success, so an unreadable listing does not change what is
      // known about the connection.
      listParser = parser;
      listFormat = parser->Name();
      return items;
    }
    failedLines.push_back(failedLine);
  }
  // The candidate that got furthest most likely has the right format, so its failing line is the
  // one worth showing. There is at least one entry here, since each failed candidate added its
  // own.
  const std::size_t furthest = *std::max_element(failedLines.begin(), failedLines.end());
  const std::string_view line = lines[furthest];
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    // Only candidates that stopped at this very line are asked. A line like "02-30-20 10:00AM 5
    // a.txt" has the DOS shape and is reported for its date, not as an unknown format.
    if (failedLines[i] == furthest && candidates[i]->LooksLikeEntry(line)) {
      throw EListingNotUnderstood("The server lists an entry with an impossible size or date: \"" +
                                  PrintableExcerpt(line) + "\"");
    }
  }
  throw EListingNotUnderstood("The server's listing has a line in no known format: \"" +
                              PrintableExcerpt(line) +
                              "\". Choose another listing command in the side's FTP settings.");
}

// Splits the text, finds a parser that reads it, brings the names into the form the traverser
// wants and stores the items in state. The parser found is kept in state and tried first for the
// next listing.
void ParseListing(std::string_view text, TListingState& state, TDateTime now,
                  const std::function<void(const AnsiString&)>& reportStatus) {
  const bool logging = base::ThreadProtocolLogOpen();
  if (logging) base::ProtocolLogLine("FTP directory received:\r\n" + AnsiString(text));
  if (state.RecursiveListing && reportStatus) reportStatus("Processing ");
  // An empty listing is in place before parsing starts, so neither an empty folder nor an
  // exception leaves the previous folder's items behind.
  state.Listing = std::make_unique<TIdFTPListItems>();
  state.ListingHasPaths = false;

  std::vector<std::string_view> lines = base::SplitLineViews(text);
  DropLeadingDotLines(lines);
  // Without lines there is nothing to detect from, so ListFormat and ListParser keep their values.
  if (lines.empty()) return;
  TIdFTPListItems items = DetectAndParse(lines, now, state.ListFormat, state.ListParser);
  for (TIdFTPListItem& item : items) TidyItemPath(item, state);
  // Logged after the paths are tidied but before FixVmsName, so VMS names still show their escapes
  // in the log.
  if (logging) LogItems(items);
  // Asked after DetectAndParse, which may just have changed the parser.
  if (state.ListParser == &VmsListingParser()) {
    for (TIdFTPListItem& item : items) FixVmsName(item.FileName);
  }
  *state.Listing = std::move(items);
}

}  // namespace transports
