// The profile option value: the table of its columns, which tSyncProfileBase::EncodeOptions
// and tSyncProfileBase::Decode both walk, with the readings of the older layouts that are
// still met.
#include "profile/ProfileOptionValue.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <type_traits>
#include <variant>

#include "base/Base224Text.h"
#include "base/BasicUtils.h"
#include "base/DateTexts.h"
#include "base/IniSafeText.h"
#include "base/PasswordScrambler.h"
#include "base/Paths.h"
#include "base/SettingsStore.h"
#include "base/SyncFileHelpers.h"
#include "base/TextHelpers.h"
#include "platform/forms/MainLoop.h"
#include "platform/win/Exception.h"
#include "platform/win/Text.h"
#include "profile/OptionColumns.h"
#include "profile/ProfileUnit.h"
#include "profile/SyncProfileBase.h"
#include "profile/UrlCredentials.h"

namespace profile {
namespace {

using platform::win::AnsiToWide;
using platform::win::WideToAnsi;

// Stands for no upper age limit in MaxAgeDays: a blank column 1342 reads as this number, and
// EncodeOptions compares with it to see whether a relative age limit is set.
constexpr int kNoFileAgeDays = kNoMaxAgeDays;
constexpr int kPortWidth = 5;
constexpr int kDefaultPort = 21;
constexpr int kHighestPort = 65535;
constexpr TDateTime kDefaultLaunchOffset = 14.0;  // columns 1378 and 1383 of older layouts

// The current time for this code comes from the main loop's clock: the fallback of ReadNextRun and
// both calls of AgeLimitsToDateFilters depend on it.
TDateTime Now() {
  return platform::forms::TheMainLoop().GetClock().Now();
}

bool Bit(int code, int bit) {
  return ((code >> bit) & 1) != 0;
}

int BitIf(bool on, int bit) {
  return on ? 1 << bit : 0;
}

// The largest and smallest numbers whose decimal text fits the width.
Int64 LargestFitting(int width) {
  // Multiplies up to the first number that is one digit too long, then steps back: width 4 gives
  // 10000 and so 9999.
  Int64 limit = 1;
  for (int i = 0; i < width; ++i) limit *= 10;
  return limit - 1;
}
Int64 SmallestFitting(int width) {
  // The minus sign takes one column, so width 4 reaches down to -999, and width 1 has no room for
  // a negative number at all.
  return width <= 1 ? 0 : -LargestFitting(width - 1);
}

// A trimmed decimal text with an optional sign; nothing when it is not a whole number.
std::optional<Int64> ParseInteger(std::string_view text) {
  const AnsiString trimmed = base::TrimBlanks(text);
  std::string_view digits = trimmed;
  // std::from_chars accepts a minus sign but no plus sign, so the plus is taken off by hand.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  Int64 value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The number has to use up the whole text: 12a gives nothing, as does a text without digits or a
  // number too large for Int64. Callers then put in their own default.
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return value;
}

// Blank and unreadable texts both come back as nothing, so a caller can tell them from a stored 0
// and try an older form of the column.
std::optional<double> ParseReal(std::string_view text) {
  const AnsiString trimmed = base::TrimBlanks(text);
  if (trimmed.empty()) return std::nullopt;
  try {
    return base::StrToFloatAnySeparatorA(trimmed);
  } catch (const platform::win::Exception&) {
    return std::nullopt;
  }
}

// A date, time or date-time text of an older layout; nothing when it cannot be read.
std::optional<TDateTime> ParseDateText(TDateTime (*reader)(std::u16string_view),
                                       std::string_view text) {
  // The reader reports a bad text by throwing; turning that into an empty result lets ReadNextRun
  // and the date filters try one form after another.
  try {
    return reader(AnsiToWide(base::TrimBlanks(text)));
  } catch (const platform::win::Exception&) {
    return std::nullopt;
  }
}
std::optional<TDateTime> ParseDateTimeText(std::string_view text) {
  return ParseDateText(base::StrToDateTimeLenient, text);
}

// The text cut at a character boundary so that its UTF-8 form fits the width.
AnsiString Utf8CutTo(std::u16string_view text, std::size_t width) {
  AnsiString utf8 = platform::win::WideToUtf8(text);
  if (utf8.size() > width) {
    // Bytes of the form 10xxxxxx continue a character. If a two-byte character sits at indexes 48
    // and 49 and the width is 49, index 49 is such a byte, so the cut moves back to 48 and drops
    // the character whole.
    std::size_t end = width;
    while (end > 0 && (BYTE(utf8[end]) & 0xC0) == 0x80) --end;
    utf8.resize(end);
  }
  return utf8;
}

// The byte columns whose every value is meaningful cannot hold 0 (the value turns NULs
// into blanks) or 10 and 13 (the settings store turns line breaks into blanks). These
// three are written as 0x80 + value instead; a stored 0x80, 0x8A or 0x8D therefore reads
// as 0, 10 or 13, which gives up the values 128, 138 and 141 in these columns.
constexpr int kByteEscape = 0x80;
// The one list of escaped values. Writing and reading both ask it, so a change here alters both
// directions together.
bool NeedsByteEscape(int value) {
  return value == 0 || value == 10 || value == 13;
}
int EscapedByte(int value) {
  return NeedsByteEscape(value) ? kByteEscape + value : value;
}
int UnescapedByte(int code) {
  // A high byte is turned back only when its lower part is one of the three: 0x8A gives 10, while
  // 0x81 would give 1, which needs no escape, and so stays 129.
  return code >= kByteEscape && NeedsByteEscape(code - kByteEscape) ? code - kByteEscape : code;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Writing: each piece names its column, so that the layout checks itself as it is built.

class OptionWriter {
 public:
  explicit OptionWriter(bool wrapCredentials) : wrapCredentials_(wrapCredentials) {
    value_.reserve(kOptionValueLength);
  }

  // Whether remote URLs get their log-on wrapped (see EncodeUrlCredentials).
  bool WrapsCredentials() const { return wrapCredentials_; }

  // Columns count from 1, so the next free one is the size plus 1. A gap or an overlap throws
  // here. The width of a piece is not checked by itself: one that is too long or short shows up at
  // the next column, or in Finish for the last.
  void Piece(std::size_t column, std::string_view piece) {
    if (column != value_.size() + 1) {
      throw platform::win::Exception("option value piece at column " + std::to_string(column) +
                                     " written at " + std::to_string(value_.size() + 1));
    }
    value_ += piece;
  }
  void Fitted(std::size_t column, std::string_view text, int width) {
    Piece(column, base::FitToWidthA(text, width));
  }
  // One byte of the code, which is kept within a byte.
  void Code(std::size_t column, int code) { Piece(column, AnsiString(1, char(BYTE(code)))); }
  // Clamps before adding, so the byte cannot wrap round. With offset 132 the value 200 is held to
  // 123 and written as byte 255.
  void CharPlus(std::size_t column, int value, int offset) {
    Code(column, std::clamp(value, -offset, 255 - offset) + offset);
  }
  void Flag(std::size_t column, bool on) { Piece(column, on ? "J" : "N"); }
  void Blank(std::size_t column, int width) { Piece(column, AnsiString(std::size_t(width), ' ')); }
  // A number that does not fit its width is clamped to the nearest one that does, so that a
  // value never pushes the later columns aside.
  void Dec(std::size_t column, int width, Int64 value) {
    // For width 4 the number 12345 is written as 9999 and -5000 as -999. The padding is harmless
    // on reading, because ParseInteger trims the column.
    value = std::clamp(value, SmallestFitting(width), LargestFitting(width));
    Piece(column, base::PadLeftA(std::to_string(value), width));
  }
  void Int64Field(std::size_t column, int width, Int64 value) {
    value = std::clamp(value, SmallestFitting(width), LargestFitting(width));
    Fitted(column, std::to_string(value), width);
  }
  void Real(std::size_t column, int width, int decimals, double value) {
    Piece(column, RealText(width, decimals, value));
  }
  void B224(std::size_t column, int digits, std::int32_t value) {
    Piece(column, base::EncodeIntN(value, digits));
  }
  void Int3(std::size_t column, std::int32_t value) { Piece(column, base::EncodeInt3(value)); }
  void Stamp5(std::size_t column, TDateTime time) { Piece(column, base::EncodeTimestamp5(time)); }
  void Time3(std::size_t column, bool present, TDateTime time) {
    Piece(column, base::EncodeTimeOfDay3(present, time));
  }
  void Ini(std::size_t column, int width, std::u16string_view text) {
    Fitted(column, base::WideToIniString(text, width), width);
  }
  void Scrambled(std::size_t column, int width, std::string_view text) {
    // The plain text is fitted to one byte less than the column before it is scrambled.
    // OptionReader::Scrambled asks UnscrambleText for the same width less one, so the two have to
    // change together.
    Fitted(column, base::ScrambleText(base::FitToWidthA(text, width - 1), false), width);
  }
  // A wide text made INI-safe within one byte less than the column, then scrambled.
  void ScrambledWide(std::size_t column, int width, std::u16string_view text) {
    Scrambled(column, width, base::WideToIniString(text, width - 1));
  }

  // The joined value with every NUL byte turned into a blank.
  AnsiString Finish() {
    // Piece checks where each piece begins, so this is the check on the end of the last one.
    // Columns missing at the end of the table would also be caught here.
    if (value_.size() != kOptionValueLength) {
      throw platform::win::Exception("option value of " + std::to_string(value_.size()) + " bytes");
    }
    // Each pass finds one NUL and overwrites it at the place the search left in
    // ProfileLastFoundPosition, so the search and that call belong together and the loop runs out
    // of hits.
    for (int at; (at = ProfilePosLastA(std::string_view("\0", 1), value_)) > 0;) {
      value_[std::size_t(ProfileLastFoundPosition() - 1)] = ' ';
      (void)at;
    }
    // Moves the text out, so a writer can be finished once.
    return std::move(value_);
  }

  static AnsiString RealText(int width, int decimals, double value) {
    // Infinity and NaN have no fixed decimal text, so they are written as 0. std::clamp would pass
    // a NaN through unchanged.
    if (!std::isfinite(value)) value = 0;
    // The point and the decimals are taken off the width, and for negative numbers the sign too.
    // Width 8 with 3 decimals leaves four digits or a sign and three, so values are kept between
    // -999 and 9999.
    const double largest = double(LargestFitting(width - decimals - 1));
    const double smallest = -double(LargestFitting(width - decimals - 2));
    return base::RealToStrFixedA(std::clamp(value, smallest, largest), width, decimals);
  }

 private:
  AnsiString value_;
  bool wrapCredentials_;
};

// ---------------------------------------------------------------------------------------------
// Reading: the value padded to the current length, its format character and original length.

class OptionReader {
 public:
  // The original length is taken from the argument, before Pad lengthens the copy. Several readers
  // tell the layouts apart by it.
  explicit OptionReader(std::string_view value) : value_(value), orig_(value.size()) {
    // The padding has to come before the format byte is read, since a short value may end before
    // that column. It then reads as a blank, the same answer OptionFormatChar gives.
    Pad();
    format_ = BYTE(value_[kFormatColumn - 1]);
  }

  // The byte value orders the layouts: a reader asks for at least the character of the layout that
  // brought a change. In that order blank comes first, then signs such as # and -, the digits, and
  // the capitals.
  unsigned char F() const { return format_; }
  std::size_t Orig() const { return orig_; }
  // The remote blocks of both sides were written by a layout that has them.
  bool HasRemoteBlocks() const { return orig_ >= 1857 && orig_ != 2047; }

  int Code(std::size_t column) const { return BYTE(value_[column - 1]); }
  char Char(std::size_t column) const { return value_[column - 1]; }
  std::string_view Text(std::size_t column, int width) const {
    return std::string_view(value_).substr(column - 1, std::size_t(width));
  }
  bool Flag(std::size_t column) const { return base::JNToBool(Text(column, 1)); }
  bool IsJOrN(std::size_t column) const { return Char(column) == 'J' || Char(column) == 'N'; }
  bool IsDigit(std::size_t column, char last = '9') const {
    return Char(column) >= '0' && Char(column) <= last;
  }
  int Digit(std::size_t column) const { return Code(column) - '0'; }
  // Blank, padded and unreadable columns all give the default, so a number column that a short
  // value lacks needs no case of its own.
  Int64 Dec(std::size_t column, int width, Int64 defaultValue) const {
    return ParseInteger(Text(column, width)).value_or(defaultValue);
  }
  // A server's port: 21 for a blank column or a number below 1. A port no server can have
  // (no number, or above 65535) marks the value damaged: reaching the server on another
  // port, or trying for minutes to reach it on none, would do what nobody asked.
  int Port(std::size_t column) const {
    const AnsiString text = base::TrimBlanks(Text(column, kPortWidth));
    if (text.empty()) return kDefaultPort;
    const std::optional<Int64> port = ParseInteger(text);
    if (!port || *port > kHighestPort) {
      damaged_ = true;
      return kDefaultPort;
    }
    return *port < 1 ? kDefaultPort : int(*port);
  }
  // A column held what no writer puts there: the value cannot be used.
  bool Damaged() const { return damaged_; }
  std::optional<double> Real(std::size_t column, int width) const {
    return ParseReal(Text(column, width));
  }
  std::int64_t B224(std::size_t column, int digits, std::int64_t defaultValue, std::int64_t maximum,
                    std::int64_t minimum) const {
    // The bounds and the default change places here: this method takes default, maximum, minimum,
    // while DecodeIntN takes minimum, maximum, default.
    return base::DecodeIntN(Text(column, digits), digits, minimum, maximum, defaultValue);
  }
  // The SFTP tuning columns: a blank field was written from a record that never had its
  // defaults, so it stands for the default, never for a size or mask of 0.
  std::int64_t SftpB224(std::size_t column, int digits, std::int64_t defaultValue,
                        std::int64_t maximum, std::int64_t minimum) const {
    if (base::TrimBlanks(Text(column, digits)).empty()) return defaultValue;
    return B224(column, digits, defaultValue, maximum, minimum);
  }
  std::int32_t Int3(std::size_t column) const { return base::DecodeInt3(Text(column, 3)); }
  TDateTime Stamp5(std::size_t column, bool tenths = false) const {
    return base::DecodeTimestamp5(Text(column, 5), tenths);
  }
  base::TimeOfDay Time3(std::size_t column) const {
    return base::DecodeTimeOfDay3(Text(column, 3));
  }
  WideString Ini(std::size_t column, int width) const {
    return base::IniStringToWide(base::TrimBlanks(Text(column, width)));
  }
  AnsiString Trimmed(std::size_t column, int width) const {
    return base::TrimBlanks(Text(column, width));
  }
  AnsiString Scrambled(std::size_t column, int width) const {
    // Unscrambling comes before trimming, because the writer padded the text to its width before
    // it scrambled it.
    return base::TrimBlanks(base::UnscrambleText(Text(column, width), width - 1));
  }
  WideString ScrambledWide(std::size_t column, int width) const {
    return base::IniStringToWide(Scrambled(column, width));
  }

  // Column 2046 of a value that ended after column 2045.
  void CompleteLastColumn(bool zipPackages) {
    if (orig_ == kOptionValueLength - 1) value_.back() = zipPackages ? 'J' : 'N';
  }

 private:
  // Gives the columns a short value lacks the readings the current layout expects of them.
  void Pad() {
    // Appends when the value is shorter than the given length and otherwise does nothing, so a
    // long value is neither cut nor overwritten.
    const auto padTo = [this](std::size_t length, char c) {
      if (value_.size() < length) value_.append(length - value_.size(), c);
    };
    // The steps have to run in rising order. A value of 1500 bytes passes the first two unchanged,
    // gets blanks up to 1662, byte 0x80 in column 1663, blanks again up to 1698, J in 1699 to
    // 1701, and so on. The J stretches make the flags of those columns read as on.
    padTo(1333, ' ');
    padTo(1337, 'J');
    padTo(1662, ' ');
    padTo(1663, char(0x80));
    padTo(1698, ' ');
    padTo(1701, 'J');
    padTo(1857, ' ');
    padTo(1858, 'J');
    padTo(2045, ' ');
    padTo(kOptionValueLength, ' ');  // column 2046 is completed when it is read
  }

  AnsiString value_;
  std::size_t orig_;
  unsigned char format_ = 0;
  // Mutable because the const method Port sets it. Decode asks for it after both passes, so one
  // bad port does not stop the other columns from being read.
  mutable bool damaged_ = false;
};

namespace {

constexpr std::size_t kNextRunColumn = 1026;
constexpr std::size_t kLastRunColumn = 1088;

// The next-run reading: a stamp, or in the oldest layouts a date text and a time text.
TDateTime ReadNextRun(const OptionReader& r) {
  // A date text of ten columns starts at 1026 and a time text of ten at 1036 in layouts below the
  // blank. The current layout uses the columns after 1030 for other settings.
  if (r.F() >= ' ') return r.Stamp5(kNextRunColumn);
  const auto date = ParseDateText(base::StrToDateLenient, r.Text(kNextRunColumn, 10));
  std::optional<TDateTime> clock = ParseDateText(base::StrToTimeLenient, r.Text(1036, 10));
  if (!clock) {
    AnsiString text(r.Text(1036, 10));
    const auto at = [&text](std::size_t i) { return i < text.size() ? text[i] : '\0'; };
    // Ten columns cut off the end of a 12-hour time, which is put back here. 12:30:00 AM was
    // stored as 12:30:00 A and gets its M; 1:30:00 a.m. was stored as 1:30:00 a. and gets m. and a
    // final point; 12:30:00 a gets .m. added.
    if (at(9) == 'A' || at(9) == 'P') {
      text += "M";
    } else if ((at(8) == 'a' || at(8) == 'p') && at(9) == '.') {
      text += "m.";
    } else if (at(9) == 'a' || at(9) == 'p') {
      text += ".m.";
    }
    clock = ParseDateText(base::StrToTimeLenient, text);
  }
  // Both parts are needed. The date gives the whole days and the time is added to them; if either
  // cannot be read, the next run becomes the coming midnight.
  if (date && clock) return std::trunc(*date) + *clock;
  return std::trunc(Now()) + 1;
}

TDateTime ReadLastRun(const OptionReader& r) {
  // A number is tried first, as the current writer stores one. A date text is the older form, and
  // 0 stands for neither.
  if (const auto real = r.Real(kLastRunColumn, 20)) return *real;
  return ParseDateTimeText(r.Text(kLastRunColumn, 20)).value_or(0);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

unsigned char OptionFormatChar(std::string_view value) {
  // A value too short to have the column counts as a blank, as it does after the padding in
  // OptionReader.
  return value.size() >= kFormatColumn ? BYTE(value[kFormatColumn - 1]) : ' ';
}

std::string_view OptionColumnsOf(std::string_view value, OptionColumns columns) {
  // The last column counts as part of the range. A start past the end gives an empty view, because
  // substr would throw there; an end past the value is simply cut.
  if (columns.first > value.size()) return {};
  return value.substr(columns.first - 1, columns.last - columns.first + 1);
}

TDateTime NextRunOfOptionValue(std::string_view value) {
  // Goes through a whole OptionReader, so short and old values are padded and read just as Decode
  // reads them.
  return ReadNextRun(OptionReader(value));
}

TDateTime LastRunOfOptionValue(std::string_view value) {
  return ReadLastRun(OptionReader(value));
}

std::optional<double> ModifiedStampOfOptionValue(std::string_view value) {
  // The place is looked up by field name once and kept. The value is not padded here, so one that
  // ends before the stamp gives an empty text and thereby no stamp.
  static const OptionColumn& stamp = ColumnOfField(*FindOptionField("ModifiedStamp"));
  return ParseReal(OptionColumnsOf(value, {stamp.column, stamp.column + stamp.width - 1}));
}

// ---------------------------------------------------------------------------------------------
// The column table.

namespace {

using P = tSyncProfileBase;

template <class T>
T& Get(const OptionField& field, P& p) {
  // The type asked for has to be the member's own; std::get throws on any other. A column helper
  // that names a type therefore fits fields of that type alone.
  return std::get<FieldAccess<T>>(field.ref)(p);
}

Int64 NumberOf(const OptionField& field, P& p) {
  return std::visit(
      [&p](auto reach) -> Int64 {
        using T = std::remove_reference_t<decltype(reach(p))>;
        // A flag counts as a number here, 1 for on and 0 for off, and a real loses its fraction.
        // Texts and additional times throw.
        if constexpr (std::is_arithmetic_v<T>) {
          return Int64(reach(p));
        } else {
          throw platform::win::Exception("option field is no number");
        }
      },
      field.ref);
}

// Sets a number field; a text field takes the empty text for 0.
void SetNumber(const OptionField& field, P& p, Int64 value) {
  // ReadColumn uses this for columns that a layout lacks, so one number has to suit each kind of
  // field. With 0 a flag goes off, a text becomes empty, and an additional time takes its default
  // value.
  std::visit(
      [&p, value](auto reach) {
        using T = std::remove_reference_t<decltype(reach(p))>;
        if constexpr (std::is_arithmetic_v<T>) {
          reach(p) = T(value);
        } else if constexpr (std::is_same_v<T, WideString> || std::is_same_v<T, AnsiString>) {
          reach(p).clear();
        } else {
          reach(p) = T{};
        }
      },
      field.ref);
}

OptionKind KindOf(const FieldRef& ref) {
  return std::visit(
      [](auto reach) {
        using T = std::remove_reference_t<decltype(reach(std::declval<P&>()))>;
        // bool and double are arithmetic types too, so they have to be tested before the general
        // number case.
        if constexpr (std::is_same_v<T, bool>) {
          return OptionKind::Flag;
        } else if constexpr (std::is_same_v<T, double>) {
          return OptionKind::Real;
        } else if constexpr (std::is_arithmetic_v<T>) {
          return OptionKind::Number;
        } else if constexpr (std::is_same_v<T, TAdditionalTime>) {
          return OptionKind::AdditionalTime;
        } else {
          return OptionKind::Text;
        }
      },
      ref);
}

OptionField Field(const char* name, FieldRef ref) {
  return OptionField{name, ref, KindOf(ref)};
}

// A field by its member name; a column's writer and reader as function bodies.
// clang-format off
#define FIELD(member) Field(#member, +[](P& p) -> auto& { return p.member; })
// The plus turns the lambda into a plain function pointer, which is what a column holds. It
// therefore cannot capture anything, and a body that needs a default, an offset or a side takes it
// from c.param or c.param2.
#define WRITE(...)                                                              \
  +[]([[maybe_unused]] OptionWriter& w, [[maybe_unused]] const OptionColumn& c, \
      [[maybe_unused]] P& p) { __VA_ARGS__; }
#define READ(...)                                                                     \
  +[]([[maybe_unused]] const OptionReader& r, [[maybe_unused]] const OptionColumn& c, \
      [[maybe_unused]] P& p) { __VA_ARGS__; }
// clang-format on

OptionField Ranged(OptionField field, Int64 low, Int64 high) {
  field.low = low;
  field.high = high;
  return field;
}
// The range the codec keeps, for a field that was not given a narrower one.
OptionField DefaultRange(OptionField field, Int64 low, Int64 high) {
  // A range of 0 to 0 counts as not given. A field that should have a narrower range therefore
  // needs Ranged before it is handed to the column helper.
  return field.low == 0 && field.high == 0 ? Ranged(field, low, high) : field;
}
OptionField As(OptionKind kind, OptionField field) {
  field.kind = kind;
  return field;
}
OptionField AtBit(int bit, OptionField field, bool inverted = false) {
  // An inverted field is stored as the opposite bit: a set bit means the field is off.
  field.bit = bit;
  field.inverted = inverted;
  return field;
}

// A field listed under a name that tells its meaning; the record's name is still taken.
OptionField Renamed(const char* name, OptionField field) {
  field.formerName = field.name;
  field.name = name;
  return field;
}

// Storing the profile sets the field from other settings.
OptionField Derived(OptionField field) {
  field.derived = true;
  return field;
}

// Needs a column with at least one field. Blank and constant columns have none, so their writers
// do not call it.
const OptionField& The(const OptionColumn& c) {
  return c.fields.front();
}

// ---- Codecs: the common ones write and read the column's one field.

OptionColumn Flag(std::size_t column, OptionField field) {
  return {column,
          1,
          {field},
          WRITE(w.Flag(c.column, Get<bool>(The(c), p))),
          READ(Get<bool>(The(c), p) = r.Flag(c.column))};
}

// A flag whose column holds a flag in the current layouts only; any other byte reads as on.
OptionColumn FlagOrOn(std::size_t column, OptionField field) {
  OptionColumn c = Flag(column, field);
  c.read = READ(Get<bool>(The(c), p) = r.IsJOrN(c.column) ? r.Flag(c.column) : true);
  return c;
}

OptionColumn Dec(std::size_t column, int width, OptionField field, Int64 defaultValue) {
  return {column,
          width,
          {DefaultRange(field, SmallestFitting(width), LargestFitting(width))},
          WRITE(w.Dec(c.column, c.width, NumberOf(The(c), p))),
          READ(SetNumber(The(c), p, r.Dec(c.column, c.width, c.param))),
          defaultValue};
}

OptionColumn Int64Column(std::size_t column, int width, OptionField field, Int64 defaultValue) {
  // Starts from Dec and changes the writer alone, so the range, the default and the reading stay
  // those of Dec.
  OptionColumn c = Dec(column, width, field, defaultValue);
  c.write = WRITE(w.Int64Field(c.column, c.width, NumberOf(The(c), p)));
  return c;
}

// A byte of the value plus the offset, read back as the byte minus the offset. The value
// keeps to the bytes from the blank up: the value turns a NUL into a blank and the settings
// store line breaks.
OptionColumn CharPlus(std::size_t column, OptionField field, int offset) {
  // The lowest value is the one written as a blank. With offset 132 the range is -100 to 123, and
  // -100 becomes byte 32.
  return {column,
          1,
          {DefaultRange(field, 32 - offset, 255 - offset)},
          WRITE(w.CharPlus(c.column, int(NumberOf(The(c), p)), int(c.param))),
          READ(SetNumber(The(c), p, r.Code(c.column) - c.param)),
          offset};
}

// A digit "0" up to `highest`; any other byte reads as `otherwise`.
OptionColumn Digit(std::size_t column, OptionField field, char highest, int otherwise) {
  // Built on CharPlus with offset 48, so 0 is written as the digit 0. The reader takes its highest
  // digit from the field's range, because its function cannot capture the argument. Column 1338
  // takes 0 to 3, and a J there reads as 1.
  OptionColumn c = CharPlus(column, Ranged(field, 0, highest - '0'), 48);
  c.param2 = otherwise;
  c.read = READ(SetNumber(
      The(c), p, r.IsDigit(c.column, char('0' + The(c).high)) ? r.Digit(c.column) : c.param2));
  return c;
}

// A number with decimals; 0 when unreadable.
OptionColumn Real(std::size_t column, int width, int decimals, OptionField field) {
  return {column,
          width,
          {field},
          WRITE(w.Real(c.column, c.width, int(c.param), Get<double>(The(c), p))),
          READ(Get<double>(The(c), p) = r.Real(c.column, c.width).value_or(0)),
          decimals};
}

OptionColumn Stamp5(std::size_t column, OptionField field, bool tenths = false) {
  return {column,
          5,
          {As(OptionKind::DateTime, field)},
          WRITE(w.Stamp5(c.column, Get<double>(The(c), p))),
          READ(Get<double>(The(c), p) = r.Stamp5(c.column, c.param != 0)),
          tenths};
}

// Three base-224 digits hold 224 * 224 * 224 values, so the highest number is 11239423.
OptionColumn Int3(std::size_t column, OptionField field) {
  return {column,
          3,
          {DefaultRange(field, 0, 224 * 224 * 224 - 1)},
          WRITE(w.Int3(c.column, std::int32_t(NumberOf(The(c), p)))),
          READ(SetNumber(The(c), p, r.Int3(c.column)))};
}

// The SFTP tuning numbers in base-224 digits, read since the layouts that have them.
OptionColumn SftpNumber(std::size_t column, int digits, OptionField field, Int64 defaultValue,
                        Int64 maximum, Int64 minimum) {
  // The field's upper bound is the smaller of the given maximum and what the digits can hold. Two
  // digits reach 50175, so 16383 stays; three reach 11239423, which replaces a maximum of
  // 1073741823.
  Int64 largest = 1;
  for (int i = 0; i < digits; ++i) largest *= 224;
  OptionColumn c{
      column,
      digits,
      {Ranged(field, minimum, std::min(maximum, largest - 1))},
      WRITE(w.B224(c.column, c.width, std::int32_t(NumberOf(The(c), p)))),
      READ(SetNumber(The(c), p, r.SftpB224(c.column, c.width, c.param, c.param2, The(c).low))),
      defaultValue,
      maximum};
  // No older value is set, so layouts below 9 leave these fields alone. Column 953 comes first in
  // the table and has already called SetAdvancedDefaults for them.
  c.since = '9';
  return c;
}

OptionColumn Ini(std::size_t column, int width, OptionField field) {
  return {column,
          width,
          {field},
          WRITE(w.Ini(c.column, c.width, Get<WideString>(The(c), p))),
          READ(Get<WideString>(The(c), p) = r.Ini(c.column, c.width))};
}

OptionColumn Text(std::size_t column, int width, OptionField field) {
  return {column,
          width,
          {field},
          WRITE(w.Fitted(c.column, Get<AnsiString>(The(c), p), c.width)),
          READ(Get<AnsiString>(The(c), p) = r.Trimmed(c.column, c.width))};
}

OptionColumn Scrambled(std::size_t column, int width, OptionField field) {
  return {column,
          width,
          {field},
          WRITE(w.Scrambled(c.column, c.width, Get<AnsiString>(The(c), p))),
          READ(Get<AnsiString>(The(c), p) = r.Scrambled(c.column, c.width))};
}

OptionColumn Blank(std::size_t column, int width, OptionRead older = nullptr) {
  // Without a reader the column is passed over. A reader is given where an older layout kept
  // something in these columns.
  return {column, width, {}, WRITE(w.Blank(c.column, c.width)), older};
}

OptionColumn Constant(std::size_t column, const char* bytes) {
  OptionColumn c{column, 1, {}, WRITE(w.Piece(c.column, c.constant)), nullptr};
  // The column keeps the pointer, not a copy, so the bytes have to live as long as the table:
  // string literals or a static array. No reader is set, so the stored byte is ignored by Decode.
  c.constant = bytes;
  return c;
}

// Flags in the bits of one byte: the base plus bit n for each field that is on (or off, for
// an inverted one). Read from the byte itself (raw) or from the byte minus the base.
int BitsCode(const OptionColumn& c, P& p) {
  // Base 32 with bits 0 and 2 on gives 32 + 1 + 4 = 37. The sum stays readable by bit as long as
  // two fields do not share a bit number.
  int code = int(c.param);
  for (const OptionField& field : c.fields) {
    if (Get<bool>(field, p) != field.inverted) code += 1 << field.bit;
  }
  return code;
}
void WriteBits(OptionWriter& w, const OptionColumn& c, P& p) {
  w.Code(c.column, BitsCode(c, p));
}
void SetBits(const OptionColumn& c, P& p, int bits) {
  // Undoes BitsCode with the same comparison, so an inverted field becomes true when its bit is
  // clear.
  for (const OptionField& field : c.fields)
    Get<bool>(field, p) = Bit(bits, field.bit) != field.inverted;
}
void ReadBits(const OptionReader& r, const OptionColumn& c, P& p) {
  // Subtracting is needed for base 65, which itself fills bits 0 and 6. Bases 32 and 48 fill bits
  // that their columns leave unused, so the byte can be tested as it is.
  SetBits(c, p, c.param2 != 0 ? r.Code(c.column) : r.Code(c.column) - int(c.param));
}
// Older layouts kept a flag where the bits are now: it is bit 0, and every other bit is clear.
void ReadFlagAsBits(const OptionReader& r, const OptionColumn& c, P& p) {
  // A clear bit turns an inverted field on: reading an older J or N in column 1070 sets
  // EngineOption1070Bit6 to true.
  SetBits(c, p, r.Flag(c.column) ? 1 : 0);
}
// Raw fits a base whose own bits no field of the column uses: base 32 keeps bit 5 for itself, base
// 48 bits 4 and 5. A new field must avoid those bits, or the column has to switch to MinusBase
// together with its reader.
enum class BitsRead { Raw, MinusBase };
OptionColumn Bits(std::size_t column, int base, BitsRead reading, std::vector<OptionField> fields,
                  OptionRead read = ReadBits) {
  return {column, 1, std::move(fields), WriteBits, read, base, reading == BitsRead::Raw};
}

OptionColumn Custom(std::size_t column, int width, std::vector<OptionField> fields,
                    OptionWrite write, OptionRead read) {
  return {column, width, std::move(fields), write, read};
}

// Layouts below `since` did not have the column: its fields take `older`, or stay unchanged.
OptionColumn Since(unsigned char since, std::optional<Int64> older, OptionColumn c) {
  c.since = since;
  c.older = older;
  return c;
}
OptionColumn Late(OptionColumn c) {
  // Puts off the reading to the second pass of Decode, for a reader that looks at fields from
  // columns further on. Writing still follows the table order.
  c.late = true;
  return c;
}
OptionColumn RunState(OptionColumn c) {
  // RunStateColumns collects the columns marked here; reading and writing take no notice of the
  // mark.
  c.runState = true;
  return c;
}
OptionColumn Reading(OptionRead read, OptionColumn c) {
  c.read = read;
  return c;
}
// Written from the field; read together with another column.
OptionColumn ReadElsewhere(OptionColumn c) {
  // ReadColumn passes over a column without a reader. Its bytes are fetched by the reader of the
  // other column through a column constant or kSides.
  c.read = nullptr;
  return c;
}

// ---- Both remote sides.

TNetworkConnection& NetOf(P& p, Int64 side) {
  return side == 0 ? p.LeftNet : p.RightNet;
}

// The remote settings of one side, read from its block or set to what layouts without it meant.
struct SideColumns {
  // Columns of one side, counted from 1.
  std::size_t sftpAuth, transport, extraMode, extraFlag, port;
  // Bit numbers within the byte at kRemoteFlagsColumn. In the older form two bits starting at
  // oldMethodShift hold the transport method, and they overlap the newer flags: bit 2 is the left
  // ASCII flag now and was the low bit of the left method.
  int passiveBit, asciiBit, renameBit, oldMethodShift;
};
// Left side first, then right. The two rows have to keep different bits, since both sides share
// one flags byte.
constexpr SideColumns kSides[] = {{1006, 1008, 1010, 1013, 1314, 0, 2, 4, 2},
                                  {1007, 1009, 1011, 1014, 1319, 1, 3, 5, 4}};
// The remote block's flags of both sides; read with each side's settings.
constexpr std::size_t kRemoteFlagsColumn = 1755;

void ReadRemoteSide(const OptionReader& r, const SideColumns& c, TFTPSettings& ftp) {
  // Used in both cases without usable remote flags. It does not touch the transport method or
  // RenameSupported, so the first case leaves those two as they were.
  const auto defaults = [&ftp] {
    ftp.Passive = true;
    ftp.AsciiTransfer = false;
    ftp.ExtraFlag = false;
    ftp.ExtraMode = 0;
    ftp.SftpAuthTypes = 4;
    ftp.OptionBits = 0;
  };
  // Such a value has no proxy columns, so the proxy texts are emptied here. The readers of
  // ProxyHost and the proxy's Port rely on that and do nothing in the same case.
  if (!r.HasRemoteBlocks()) {
    ftp.ProxyHost.clear();
    ftp.ProxyUser.clear();
    ftp.ProxyPassword.clear();
    ftp.ProxyPort = 21;
    ftp.Port = 21;
    defaults();
    return;
  }
  const int remote = r.Code(kRemoteFlagsColumn);
  // The writer adds the flags to 64, so a smaller byte, such as the blank from padding, holds no
  // flags. The transport method becomes 2, and the port is still read below.
  if (remote < '@') {
    defaults();
    ftp.TransportMethod = 2;
  } else {
    // A stored byte 69 leaves 5, which is bits 0 and 2: the left side is passive with ASCII
    // transfer, and the right side has neither.
    const int bits = remote - 64;
    ftp.Passive = Bit(bits, c.passiveBit);
    ftp.SftpAuthTypes = r.Code(c.sftpAuth) - 32;
    ftp.ExtraFlag = r.Flag(c.extraFlag);
    const int method = r.Code(c.transport);
    // The current writer stores the method as 128 plus 0 to 7, so a byte in this range also says
    // that the flag bits have their newer meaning.
    if (method >= 128 && method <= 135) {
      ftp.TransportMethod = method - 128;
      ftp.AsciiTransfer = Bit(bits, c.asciiBit);
      ftp.RenameSupported = Bit(bits, c.renameBit);
    } else {
      // Here two bits of the flags byte are the method. Flags of 9 give (9 >> 2) & 3 = 2 for the
      // left side and (9 >> 4) & 3 = 0 for the right. The ASCII bit means nothing in this form, so
      // it is set off.
      ftp.TransportMethod = (bits >> c.oldMethodShift) & 3;
      ftp.AsciiTransfer = false;
    }
    if (r.F() < '0' && ftp.TransportMethod == 6) ftp.AsciiTransfer = false;
    // From layout 5 on the column holds a digit. Before that it was a J or N flag, which becomes 1
    // or 0.
    ftp.ExtraMode = r.F() >= '5' ? r.Code(c.extraMode) - 48 : (r.Flag(c.extraMode) ? 1 : 0);
  }
  ftp.Port = r.Port(c.port);
}

// The log-on columns of a side carry the network log-on (the first field) while it is used,
// else the proxy's (the second).
void WriteLogOn(OptionWriter& w, const OptionColumn& c, P& p) {
  // One pair of columns serves two log-ons, so the one not in use is not stored here.
  // EncodeOptions turns Use off for a remote path with a proxy, which makes the proxy's log-on the
  // one written.
  if (NetOf(p, c.param).Use) {
    w.ScrambledWide(c.column, c.width, Get<WideString>(c.fields[0], p));
  } else {
    w.Scrambled(c.column, c.width, Get<AnsiString>(c.fields[1], p));
  }
}
void ReadLogOn(const OptionReader& r, const OptionColumn& c, P& p) {
  // Use has to be decoded before this runs. It stands in columns 1217 and 1218, after the user
  // names at 511 and 560 but before the passwords at 1926 and 2018.
  if (NetOf(p, c.param).Use) {
    Get<WideString>(c.fields[0], p) = r.ScrambledWide(c.column, c.width);
  } else {
    Get<AnsiString>(c.fields[1], p) = r.Scrambled(c.column, c.width);
  }
}

OptionColumn LogOnUser(std::size_t column, Int64 side, OptionField netUser, OptionField proxyUser) {
  OptionColumn c = Custom(column, 49, {netUser, proxyUser}, WriteLogOn, READ({
                            // Layouts before the masks had sections of their own kept them here.
                            WideString& masks = c.param == 0 ? p.FileMasks : p.ExcludeMasks;
                            if (r.Orig() < 2045 && masks.empty()) {
                              // Values shorter than 2045 had 255 columns of masks from 511 for the
                              // left and from 766 for the right. Masks that are already filled are
                              // kept. The same columns hold a user name in the current layout,
                              // which is why the log-on is read under a separate condition.
                              masks = AnsiToWide(r.Trimmed(c.param == 0 ? 511 : 766, 255));
                            }
                            if (r.HasRemoteBlocks() && r.F() >= 34) ReadLogOn(r, c, p);
                          }));
  c.param = side;
  // Late, because ReadLogOn asks for the Use flag that a later column sets.
  return Late(c);
}

OptionColumn LogOnPassword(std::size_t column, Int64 side, OptionField netPassword,
                           OptionField proxyPassword) {
  // No second pass is needed, as the password columns come after the Use flags in the table.
  // Without remote blocks the fields stay as they are, and ReadRemoteSide has already emptied the
  // proxy password.
  OptionColumn c = Custom(
      column, 25, {As(OptionKind::Secret, netPassword), As(OptionKind::Secret, proxyPassword)},
      WriteLogOn, READ(if (r.HasRemoteBlocks()) ReadLogOn(r, c, p)));
  c.param = side;
  return c;
}

// One decimal digit; any other byte reads as 0.
OptionColumn OneDigit(std::size_t column, OptionField field) {
  // The last decimal digit without its sign is written: 13 gives 3 and -7 gives 7, so the piece
  // stays one byte wide.
  return Custom(column, 1, {Ranged(field, 0, 9)},
                WRITE(w.Dec(c.column, 1, std::abs(NumberOf(The(c), p) % 10))),
                READ(SetNumber(The(c), p, r.IsDigit(c.column) ? r.Digit(c.column) : 0)));
}
OptionColumn ProxyType(std::size_t column, OptionField field) {
  // Layouts without remote blocks had no proxy, so the type has to be set to 0 and not left at an
  // earlier value.
  return Reading(READ(if (!r.HasRemoteBlocks()) SetNumber(The(c), p, 0);
                      else SetNumber(The(c), p, r.IsDigit(c.column) ? r.Digit(c.column) : 0)),
                 OneDigit(column, field));
}
OptionColumn ProxyHost(std::size_t column, OptionField field) {
  OptionColumn c = Scrambled(column, 36, field);
  c.read = READ(if (r.HasRemoteBlocks()) Get<AnsiString>(The(c), p) = r.Scrambled(c.column, 36));
  return c;
}
// A port: written modulo 100000; read as OptionReader::Port.
OptionColumn Port(std::size_t column, OptionField field, bool inRemoteBlock) {
  OptionColumn c = Custom(column, kPortWidth, {Ranged(field, 1, kHighestPort)},
                          WRITE(w.Dec(c.column, kPortWidth, NumberOf(The(c), p) % 100000)), READ({
                            if (!r.HasRemoteBlocks()) return;
                            SetNumber(The(c), p, r.Port(c.column));
                          }));
  // The two server ports are read by ReadRemoteSide together with the rest of their side; the two
  // proxy ports read themselves.
  return inRemoteBlock ? c : ReadElsewhere(c);
}

// ---- Columns read with others, and the columns the older layouts reuse.

constexpr std::size_t kRunAsDomainColumn = 1993;
constexpr std::size_t kWindowFlagsColumn = 1175;
constexpr std::size_t kEngineValue1081Column = 1081;
constexpr std::size_t kEngineOption1329Column = 1329;
constexpr std::size_t kEngineOption1330Column = 1330;
constexpr std::size_t kLeftPortColumn = kSides[0].port;
constexpr std::size_t kUseFolderMasksColumn = 1324;

WideString ReadPath(const OptionReader& r, std::size_t column) {
  // From layout ! on the path is stored as INI-safe text. Before that it was plain ANSI text,
  // which must not be run through the INI decoding.
  const WideString stored =
      r.F() >= '!' ? r.Ini(column, 255) : base::TrimBlanksWide(AnsiToWide(r.Text(column, 255)));
  WideString path;
  DecodeUrlCredentials(stored, path);
  if (path.size() == 2 && path[1] == u':') path += u'\\';
  return path;
}

OptionColumn Path(std::size_t column, OptionField field) {
  return Custom(column, 255, {As(OptionKind::Path, field)}, WRITE({
                  WideString wrapped;
                  EncodeUrlCredentials(Get<WideString>(The(c), p), w.WrapsCredentials(), wrapped);
                  w.Ini(c.column, c.width, wrapped);
                }),
                READ(Get<WideString>(The(c), p) = ReadPath(r, c.column)));
}

// Deletion percentages: off while negative; layouts below "4" stored "off" as 0.
OptionColumn DeletionLimit(std::size_t column, OptionField field, int olderLimit) {
  // Offset 132 puts the limits -100 to 100 into the bytes 32 to 232, so even the lowest is a blank
  // and not a control character.
  OptionColumn c = CharPlus(column, field, 132);
  c.param2 = olderLimit;
  c.read = READ({
    int limit = int(c.param2);
    if (r.F() >= '&') {
      limit = r.Code(c.column) - 132;
      // In these layouts 0 meant off. It becomes the negative of the older default, so column 985
      // gets -10 and column 987 gets -40, which is off but keeps a percentage.
      if (r.F() < '4' && limit == 0) limit = -int(c.param2);
    }
    SetNumber(The(c), p, limit);
  });
  return c;
}

// A byte whose every value is meaningful, written escaped (see EscapedByte).
OptionColumn EscapedByteColumn(std::size_t column, OptionField field) {
  return Custom(column, 1, {Ranged(field, 0, 255)},
                WRITE(w.Code(c.column, EscapedByte(int(NumberOf(The(c), p))))),
                READ(SetNumber(The(c), p, BYTE(UnescapedByte(r.Code(c.column))))));
}

// A byte of option bits with a marker bit, or a blank for none.
OptionColumn MarkedBits(std::size_t column, OptionField field, int marker) {
  // A byte of the marker alone, or a blank, means no option. With marker 32 the value 3 is written
  // as 35, and a value of 0 or less as a blank. The reader is left out here because the two
  // columns that use this treat old bytes differently.
  field.requiredBits = marker;
  OptionColumn c = Custom(column, 1, {Ranged(field, 0, 255)}, WRITE({
                            const int value = int(NumberOf(The(c), p));
                            w.Code(c.column, value > 0 ? (value | int(c.param)) : ' ');
                          }),
                          nullptr);
  c.param = marker;
  return c;
}

OptionColumn TimeOfDay(std::size_t column, OptionField field) {
  return Since(31, 0,
               Custom(column, 3, {As(OptionKind::TimeOfDay, field)},
                      WRITE(w.Time3(c.column, true, Get<double>(The(c), p))),
                      READ(Get<double>(The(c), p) = r.Time3(c.column).time)));
}

OptionColumn AdditionalTime(std::size_t column, OptionField field) {
  // The three bytes carry the on flag as well as the time, so TimeOfDay, which has no such flag,
  // writes its columns as present.
  return Custom(column, 3, {field}, WRITE({
                  const TAdditionalTime& time = Get<TAdditionalTime>(The(c), p);
                  w.Time3(c.column, time.On, time.Time);
                }),
                READ({
                  const base::TimeOfDay time = r.Time3(c.column);
                  Get<TAdditionalTime>(The(c), p) = TAdditionalTime{time.time, time.present};
                }));
}

std::vector<OptionColumn> BuildOptionColumns() {
  // The order of the entries is the layout. They have to follow one another without a gap, or
  // OptionWriter::Piece throws when a profile is encoded. The order also matters on reading:
  // within a pass a reader may use fields from columns above it, while one that needs a later
  // column is marked Late. Layout checks compare r.F() with the character of the layout that
  // brought the change.
  std::vector<OptionColumn> t;
  const auto add = [&t](OptionColumn c) { t.push_back(std::move(c)); };
  const auto addRunState = [&t](OptionColumn c) { t.push_back(RunState(std::move(c))); };
  add(Path(1, FIELD(LeftPath)));
  add(Path(256, FIELD(RightPath)));
  add(LogOnUser(511, 0, FIELD(LeftNet.UserName), FIELD(LeftFtp.ProxyUser)));
  add(LogOnUser(560, 1, FIELD(RightNet.UserName), FIELD(RightFtp.ProxyUser)));
  add(Blank(609, 100, READ(if (r.F() < 'G') p.EngineText1401 = r.Trimmed(c.column, c.width))));
  add(Flag(709, FIELD(EngineOption709)));
  add(Flag(710, FIELD(EngineOption710)));
  add(Flag(711, FIELD(EngineOption711)));
  add(Flag(712, FIELD(PartialFileUpdating)));
  add(Flag(713, FIELD(EngineOption713)));
  add(Flag(714, FIELD(EngineOption714)));
  add(Since('#', 0, Ini(715, 100, FIELD(LeftNet.SharePath))));
  add(Since('#', 0, Ini(815, 100, FIELD(RightNet.SharePath))));
  add(Reading(READ({
                const unsigned char F = r.F();
                if (F >= '1') {
                  p.RunAsUserEnabled = r.Flag(c.column);
                } else if (F >= '#') {
                  // These layouts kept the run-as log-on here.
                  p.RunAsUserEnabled = r.Trimmed(c.column, 25).size() > 1;
                  // Here the 50 columns from 915 held the scrambled user and password, and the
                  // domain stood at 1993. A user name that decodes to nothing turns the log-on off
                  // again.
                  if (p.RunAsUserEnabled) {
                    p.RunAsUser = r.ScrambledWide(c.column, 25);
                    p.RunAsPassword = AnsiToWide(r.Scrambled(c.column + 25, 25));
                    p.RunAsDomain = r.ScrambledWide(kRunAsDomainColumn, 25);
                    p.RunAsUserEnabled = !p.RunAsUser.empty();
                  }
                } else {
                  // Older layouts had no such log-on, so what the object held before is cleared.
                  p.RunAsUserEnabled = false;
                  p.RunAsUser.clear();
                  p.RunAsPassword.clear();
                  p.RunAsDomain.clear();
                }
              }),
              Flag(915, Derived(FIELD(RunAsUserEnabled)))));
  add(Since('3', 0, Ini(916, 32, FIELD(SecurityAccountMapping))));
  add(Since('6', 0, Stamp5(948, FIELD(RestoreTargetDate))));
  // Packs a level and two flags above the blank: level 6 with both flags gives 32 + 6 + 16 + 64 =
  // 118. Reading takes the low four bits for the level and bits 4 and 6 for the flags; bit 5 is
  // the blank's own. The level is capped at 9 to stay within its bits.
  add(Custom(
      953, 1,
      {Ranged(FIELD(Sftp.CompressionLevel), 0, 9), FIELD(Sftp.AutoAdjustCiphers),
       FIELD(Sftp.AutoAdjustTransferBlock)},
      WRITE(w.CharPlus(c.column,
                       std::min<int>(p.Sftp.CompressionLevel, 9) + 16 * p.Sftp.AutoAdjustCiphers +
                           64 * p.Sftp.AutoAdjustTransferBlock,
                       32)),
      READ({
        if (r.F() < '9') {
          // This also fills the other Sftp fields: the columns up to 1208 that have them are
          // passed over in these layouts.
          p.SetAdvancedDefaults();
          return;
        }
        const int tuning = r.Code(c.column);
        p.Sftp.CompressionLevel = BYTE(tuning & 15);
        p.Sftp.AutoAdjustCiphers = Bit(tuning, 4);
        p.Sftp.AutoAdjustTransferBlock = Bit(tuning, 6);
      })));
  add(SftpNumber(954, 5, Renamed("Sftp.EncryptionAlgorithms", FIELD(Sftp.AlgorithmsA)), 2013261823,
                 2147483647, 1));
  // The last three numbers are default, maximum and minimum, in that order.
  add(SftpNumber(959, 3, FIELD(Sftp.DownloadBlockSize), 8192, 1073741823, 512));
  add(SftpNumber(962, 3, FIELD(Sftp.UploadBlockSize), 32768, 1073741823, 512));
  add(Reading(READ({
                p.RightFtp.Certificate = r.F() >= '$' ? r.Trimmed(c.column, c.width) : "";
                if (p.RightFtp.Certificate.empty()) p.RightFtp.Certificate = "none";
              }),
              Text(965, 20, FIELD(RightFtp.Certificate))));
  add(DeletionLimit(
      985, Ranged(Renamed("OverallDeletePercentLimit", FIELD(EngineValue985)), -100, 100), 10));
  add(Since('&', 1, Flag(986, Renamed("FolderChecksOn", FIELD(EngineOption986)))));
  add(DeletionLimit(
      987, Ranged(Renamed("FolderDeletePercentLimit", FIELD(EngineValue987)), -100, 100), 40));
  add(Dec(988, 5, FIELD(TimeToleranceSeconds), 2));
  add(Flag(993, FIELD(LaunchMissedRuns)));
  // A run state that needs the second pass: a blank column takes NextRun, which stands further on
  // in column 1026.
  addRunState(Late(Reading(READ({
                             if (r.F() < ' ') return;
                             p.ScheduleTime =
                                 r.Trimmed(c.column, 5).empty() ? p.NextRun : r.Stamp5(c.column);
                           }),
                           Stamp5(994, FIELD(ScheduleTime)))));
  add(Dec(999, 5, FIELD(RandomDelayMinutes), 0));
  // Layouts below "B" kept the option bits of each side here.
  add(Blank(1004, 1, READ(if (r.F() < 'B') p.LeftFtp.OptionBits = r.Code(c.column) - 32)));
  // Written as a blank now that columns 1394 and 1397 hold the bits. The reading comes before
  // ReadRemoteSide, which sets the bits back to 0 for a side without remote settings.
  add(Blank(1005, 1, READ(if (r.F() < 'B') p.RightFtp.OptionBits = r.Code(c.column) - 32)));
  // Each side's authentication column reads all of that side's remote settings.
  add(Reading(READ({
                ReadRemoteSide(r, kSides[0], p.LeftFtp);
                if (p.LeftFtp.TransportMethod == 3 && p.LeftFtp.SftpAuthTypes == 0)
                  p.LeftFtp.SftpAuthTypes = 4;
              }),
              CharPlus(kSides[0].sftpAuth, FIELD(LeftFtp.SftpAuthTypes), 32)));
  add(Reading(READ(ReadRemoteSide(r, kSides[1], p.RightFtp)),
              CharPlus(kSides[1].sftpAuth, FIELD(RightFtp.SftpAuthTypes), 32)));
  // Offset 128 gives the bytes 128 to 135, by which ReadRemoteSide knows the current form. Another
  // offset would make it take the older branch.
  add(ReadElsewhere(
      CharPlus(kSides[0].transport, Ranged(FIELD(LeftFtp.TransportMethod), 0, 7), 128)));
  add(ReadElsewhere(
      CharPlus(kSides[1].transport, Ranged(FIELD(RightFtp.TransportMethod), 0, 7), 128)));
  add(ReadElsewhere(
      CharPlus(kSides[0].extraMode,
               Ranged(Renamed("LeftFtp.TimeSettingMode", FIELD(LeftFtp.ExtraMode)), 0, 9), 48)));
  add(ReadElsewhere(
      CharPlus(kSides[1].extraMode,
               Ranged(Renamed("RightFtp.TimeSettingMode", FIELD(RightFtp.ExtraMode)), 0, 9), 48)));
  add(Flag(1012, FIELD(Monthly)));
  add(ReadElsewhere(
      Flag(kSides[0].extraFlag, Renamed("LeftFtp.LeadingSlash", FIELD(LeftFtp.ExtraFlag)))));
  add(ReadElsewhere(
      Flag(kSides[1].extraFlag, Renamed("RightFtp.LeadingSlash", FIELD(RightFtp.ExtraFlag)))));
  // Stored as whole seconds in six columns: 1.5 hours become 5400. The largest number that fits is
  // 999999 seconds, a little under 278 hours, and longer limits are clamped to it.
  add(Custom(1015, 6, {FIELD(AgeLimitHours)},
             WRITE(w.Dec(c.column, c.width, Int64(std::round(p.AgeLimitHours * 3600)))),
             READ(p.AgeLimitHours = double(r.Dec(c.column, c.width, 0)) / 3600)));
  add(Flag(1021, FIELD(UseTimeTolerance)));
  add(Flag(1022, FIELD(IgnoreHourOffsets)));
  // A number outside 0 to 59 is written as 0. On reading, bytes up to the blank give 0 and bytes
  // beyond the range are held to 59.
  add(Custom(
      1023, 1, {Ranged(FIELD(IntervalSeconds), 0, 59)},
      WRITE(w.CharPlus(
          c.column, p.IntervalSeconds >= 0 && p.IntervalSeconds <= 59 ? p.IntervalSeconds : 0, 32)),
      READ(p.IntervalSeconds = r.Code(c.column) < 33 ? 0 : std::min(r.Code(c.column) - 32, 59))));
  add(Flag(1024, FIELD(TimerOn)));
  add(Flag(1025, FIELD(EngineOption1025)));
  addRunState(Reading(READ(p.NextRun = ReadNextRun(r)), Stamp5(kNextRunColumn, FIELD(NextRun))));
  // Offset 124 turns the lowest value, -24, into byte 100. Smaller bytes cannot come from this
  // writer and read as 0, as do layouts below the blank.
  const auto extraValue = READ(
      SetNumber(The(c), p, r.F() >= ' ' && r.Code(c.column) > 99 ? r.Code(c.column) - 124 : 0));
  add(Reading(
      extraValue,
      CharPlus(1031,
               Ranged(Renamed("LeftFtp.TimeOffsetHours", FIELD(LeftFtp.ExtraValue)), -24, 131),
               124)));
  add(Reading(
      extraValue,
      CharPlus(1032,
               Ranged(Renamed("RightFtp.TimeOffsetHours", FIELD(RightFtp.ExtraValue)), -24, 131),
               124)));
  // Two replacements apply: a blank or unreadable column gives 5242880, while a readable number
  // below 4096, such as 0, gives 524288000.
  add(Reading(READ({
                p.EngineValue1033 = r.Dec(c.column, c.width, 5242880);
                if (p.EngineValue1033 < 4096) p.EngineValue1033 = 524288000;
              }),
              Int64Column(1033, 13, Ranged(FIELD(EngineValue1033), 4096, 9999999999999), 5242880)));
  // Late, because the check needs IntervalHours from the next column. An interval beyond either
  // bound is dropped as a whole, with the option from column 1025.
  add(Late(Reading(READ({
                     p.IntervalDays = int(r.Dec(c.column, c.width, 0));
                     if (p.IntervalDays > 400 || p.IntervalHours > 1200) {
                       p.IntervalDays = 0;
                       p.IntervalHours = 0;
                       p.EngineOption1025 = false;
                     }
                   }),
                   Dec(1046, 4, Ranged(FIELD(IntervalDays), 0, 400), 0))));
  add(Dec(1050, 4, Ranged(FIELD(IntervalHours), 0, 1200), 0));
  add(Dec(1054, 4, FIELD(IntervalMinutes), 0));
  add(Since(')', 1, Flag(1058, FIELD(EngineOption1058))));
  // From layout 2 on the byte holds bits. Before that it was a flag for bit 0, which counts from
  // layout + on, and the two others are set off. The restore date is then decided for all layouts,
  // since its bit has a meaning from layout 6 on.
  add(Bits(1059, 32, BitsRead::Raw,
           {AtBit(0, FIELD(EngineOption1059Bit0)), AtBit(1, FIELD(EngineOption1059Bit1)),
            AtBit(2, FIELD(TimeWindow.WindowWorkdaysOnly)), AtBit(3, FIELD(UseRestoreTargetDate)),
            AtBit(4, Derived(FIELD(HasDatabaseBasePaths))), AtBit(6, FIELD(EngineOption1059Bit6))},
           READ({
             const unsigned char F = r.F();
             if (F >= '2') {
               ReadBits(r, c, p);
             } else {
               p.EngineOption1059Bit0 = F >= '+' && r.Flag(c.column);
               p.EngineOption1059Bit1 = false;
               p.TimeWindow.WindowWorkdaysOnly = false;
             }
             p.UseRestoreTargetDate = F >= '6' && Bit(r.Code(c.column), 3);
           })));
  add(Flag(1060, FIELD(EngineOption1060)));
  // The byte is read as bits first, and bits that a layout did not know yet are then switched off:
  // bit 0 before layout @, and bits 3, 4 and 6 before layout 7. Bit 2 is inverted, so a clear bit
  // means on.
  add(Bits(1061, 32, BitsRead::Raw,
           {AtBit(0, FIELD(EngineOption1061Bit0)), AtBit(1, FIELD(EngineOption1061Bit1)),
            AtBit(2, FIELD(EngineOption1061Bit2), true), AtBit(3, FIELD(EngineOption1061Bit3)),
            AtBit(4, FIELD(EngineOption1061Bit4)), AtBit(6, FIELD(IntervalFromRunEnd))},
           READ({
             ReadBits(r, c, p);
             p.EngineOption1061Bit0 = p.EngineOption1061Bit0 && r.F() >= '@';
             for (bool* bit :
                  {&p.EngineOption1061Bit3, &p.EngineOption1061Bit4, &p.IntervalFromRunEnd}) {
               *bit = *bit && r.F() >= '7';
             }
           })));
  add(Dec(1062, 4, FIELD(EngineValue1062), 0));
  add(Flag(1066, Renamed("RecursiveListingsAllowed", FIELD(EngineOption1066))));
  add(Flag(1067, Renamed("UnattendedMode", FIELD(EngineOption1067))));
  add(Flag(1068, FIELD(CopyRightToLeft)));
  add(Flag(1069, FIELD(CopyLeftToRight)));
  add(Bits(1070, 32, BitsRead::Raw,
           {AtBit(0, FIELD(DetectMoves)), AtBit(1, FIELD(DetectRenames)),
            AtBit(2, FIELD(EngineOption1070Bit2)), AtBit(3, FIELD(EngineOption1070Bit3)),
            AtBit(4, FIELD(EngineOption1070Bit4)), AtBit(6, FIELD(EngineOption1070Bit6), true)},
           READ(r.F() >= 'A' ? ReadBits(r, c, p) : ReadFlagAsBits(r, c, p))));
  add(Flag(1071, FIELD(UseSubfolderSelection)));
  // One letter holds two flags: J for both, D for the mirror alone, F for the other alone, N for
  // neither. It is read late because older layouts drop the mirror when backup versions and name
  // mangling are both on, and those stand in columns 1112 and 1791.
  add(Late(Custom(1072, 1, {FIELD(ExactMirror), Renamed("SourceWins", FIELD(EngineOption1072F))},
                  WRITE(w.Piece(c.column, p.ExactMirror ? (p.EngineOption1072F ? "J" : "D")
                                                        : (p.EngineOption1072F ? "F" : "N"))),
                  READ({
                    const char mirror = r.Char(c.column);
                    p.ExactMirror = mirror == 'D' || mirror == 'J';
                    p.EngineOption1072F = mirror == 'F' || mirror == 'J';
                    if (r.F() < '>' && p.KeepBackupVersions && p.FilenameMangling) {
                      p.ExactMirror = false;
                    }
                  }))));
  add(Flag(1073, FIELD(EngineOption1073)));
  add(Flag(1074, FIELD(AllowOverwriteReadOnly)));
  add(Flag(1075, FIELD(AllowOverwriteLarger)));
  add(Flag(1076, Renamed("AllowOverwriteNewer", FIELD(EngineOption1076))));
  add(Flag(1077, FIELD(AllowDeletions)));
  add(Since('*', 0, Int3(1078, FIELD(EngineValue1078))));
  // Has no reader of its own: column 1374 reads this byte, because whether it counts depends on
  // the layout handled there.
  add(Custom(kEngineValue1081Column, 1, {Ranged(FIELD(EngineValue1081), 0, 100)},
             WRITE(w.CharPlus(c.column, p.EngineValue1081 % 200, 32)), nullptr));
  add(Since('-', 0, Flag(1082, FIELD(EngineOption1082))));
  add(EscapedByteColumn(1083, FIELD(EngineValue1083)));
  add(EscapedByteColumn(1084, FIELD(EngineValue1084)));
  add(Flag(1085, FIELD(EngineOption1085)));
  // Base 48 fills bits 4 and 5. Bits 0, 1 and 6 are flags, and bits 2 and 3 hold 2 minus the
  // value. A left-to-right restriction with value 0 gives 48 + 1 + 8 = 57, and (57 >> 2) & 3 = 2
  // reads back as 0.
  add(Custom(1086, 1,
             {FIELD(RestrictLeftToRight), FIELD(RestrictRightToLeft),
              Ranged(FIELD(EngineValue1086), 0, 2), FIELD(EngineOption1086Bit6)},
             WRITE(w.Code(c.column, 48 + BitIf(p.RestrictLeftToRight, 0) +
                                        BitIf(p.RestrictRightToLeft, 1) +
                                        (2 - std::clamp(p.EngineValue1086, 0, 2)) * 4 +
                                        BitIf(p.EngineOption1086Bit6, 6))),
             READ({
               const int code = r.Code(c.column);
               p.RestrictLeftToRight = Bit(code, 0);
               p.RestrictRightToLeft = Bit(code, 1);
               p.EngineValue1086 = 2 - ((code >> 2) & 3);
               p.EngineOption1086Bit6 = Bit(code, 6);
             })));
  // Layouts below - had none of these bits, so the 0 switches off all five fields, the derived one
  // included.
  add(Since('-', 0,
            Bits(1087, 48, BitsRead::Raw,
                 {AtBit(0, FIELD(EngineOption1087Bit0)), AtBit(1, FIELD(EngineOption1087Bit1)),
                  AtBit(2, FIELD(EngineOption1087Bit2)),
                  AtBit(3, Derived(FIELD(UseDeviatingDatabaseName))),
                  AtBit(6, FIELD(EngineOption1087Bit6))})));
  // Both times start out equal after a load; the earlier one has no column of its own.
  addRunState(Reading(READ({
                        p.LastRun = ReadLastRun(r);
                        p.PreviousLastRun = p.LastRun;
                      }),
                      Real(kLastRunColumn, 20, 10, As(OptionKind::DateTime, FIELD(LastRun)))));
  add(Flag(1108, FIELD(EngineOption1108)));
  add(Flag(1109, FIELD(EngineOption1109)));
  add(Flag(1110, FIELD(EngineOption1110)));
  add(Flag(1111, FIELD(EngineOption1111)));
  add(Flag(1112, FIELD(KeepBackupVersions)));
  add(Dec(1113, 4, FIELD(EngineValue1113), 2));
  add(Flag(1117, FIELD(EngineOption1117)));
  add(Flag(1118, FIELD(EngineOption1118)));
  // The width counts bytes, so Utf8CutTo shortens the text without splitting a character. Layouts
  // below D stored ANSI text, where the UTF-8 reading would spoil accented letters.
  add(Custom(1119, 49, {FIELD(EngineText1119)},
             WRITE(w.Fitted(c.column, Utf8CutTo(p.EngineText1119, 49), 49)), READ({
               const AnsiString text = r.Trimmed(c.column, c.width);
               p.EngineText1119 = r.F() >= 'D' ? platform::win::Utf8ToWide(text) : AnsiToWide(text);
             })));
  // Static, because the column keeps a pointer to it; the NUL is there since the constant is used
  // as a C string.
  static constexpr char kFormat[] = {kCurrentFormat, '\0'};
  add(Constant(kFormatColumn, kFormat));
  add(TimeOfDay(1169, FIELD(TimeWindow.WindowStart)));
  add(TimeOfDay(1172, FIELD(TimeWindow.WindowEnd)));
  // Bit 4 is left out on purpose: in layouts below F it held a setting that column 1388 still
  // reads from here. Base 65 covers bits 0 and 6, so it has to be subtracted before testing.
  add(Bits(kWindowFlagsColumn, 65, BitsRead::MinusBase,
           {AtBit(0, FIELD(EngineOption1175Bit0)), AtBit(1, FIELD(TimeWindow.WindowOn)),
            AtBit(2, FIELD(TimeWindow.StopOutsideWindow)), AtBit(3, FIELD(EngineOption1175Bit3)),
            AtBit(5, FIELD(EngineOption1175Bit5)), AtBit(6, FIELD(EngineOption1175Bit6))},
           READ({
             if (r.F() >= 31) {
               ReadBits(r, c, p);
             } else {
               p.TimeWindow.WindowOn = p.TimeWindow.StopOutsideWindow = false;
             }
           })));
  // Shared by the next two columns. Percentages are held to 0 to 100, which gives the bytes 32 to
  // 132.
  const auto percentWrite =
      WRITE(w.CharPlus(c.column, std::clamp(int(NumberOf(The(c), p)), 0, 100), 32));
  add(Since('-', 0,
            Custom(1176, 1, {Ranged(FIELD(EngineValue1176), 0, 100)}, percentWrite,
                   READ(p.EngineValue1176 = r.Code(c.column) - 32))));
  add(Since('-', 0,
            Custom(1177, 1, {Ranged(FIELD(EngineValue1177), 0, 100)}, percentWrite,
                   READ(p.EngineValue1177 = r.Code(c.column) - 32))));
  add(Reading(READ({
                // A blank is the marker alone: no option.
                p.SecurityOptions2 = r.F() >= '-' && r.Char(c.column) != ' ' ? r.Code(c.column) : 0;
              }),
              MarkedBits(1178, FIELD(SecurityOptions2), 32)));
  // Layouts below the point had none of these options and stood for a fixed set: all on except bit
  // 3.
  add(Bits(1179, 65, BitsRead::MinusBase,
           {AtBit(0, FIELD(EngineOption1179Bit0)), AtBit(1, FIELD(EngineOption1179Bit1)),
            AtBit(2, FIELD(EngineOption1179Bit2)), AtBit(3, FIELD(EngineOption1179Bit3)),
            AtBit(4, FIELD(EngineOption1179Bit4)), AtBit(5, FIELD(EngineOption1179Bit5)),
            AtBit(6, FIELD(EngineOption1179Bit6))},
           READ({
             if (r.F() >= '.') {
               ReadBits(r, c, p);
               return;
             }
             p.EngineOption1179Bit0 = p.EngineOption1179Bit1 = p.EngineOption1179Bit2 = true;
             p.EngineOption1179Bit4 = p.EngineOption1179Bit5 = p.EngineOption1179Bit6 = true;
             p.EngineOption1179Bit3 = false;
           })));
  add(Since('.', 1000, Int3(1180, FIELD(EngineValue1180))));
  // Two numbers of four bits share the byte. Left 5 and right 2 give 32 + 5 + 32 = 69; 69 & 15 is
  // 5, and (69 - 32) >> 4 is 2. The 32 does not touch the low four bits, so the left one needs no
  // subtraction.
  add(Custom(
      1183, 1,
      {Ranged(FIELD(LeftFtp.ListingMode), 0, 15), Ranged(FIELD(RightFtp.ListingMode), 0, 15)},
      WRITE(w.Code(c.column, 32 + p.LeftFtp.ListingMode % 16 + 16 * (p.RightFtp.ListingMode % 16))),
      READ({
        if (r.F() >= '/') {
          p.LeftFtp.ListingMode = r.Code(c.column) & 15;
          p.RightFtp.ListingMode = BYTE(r.Code(c.column) - 32) >> 4;
        } else {
          // Before layout / there was one program-wide setting instead: when it is empty both
          // sides get mode 0, otherwise 5. The check of transport method 6 below can follow,
          // because columns 1006 and 1007 have set the method by now.
          const int mode = base::ReadSetting("FTPCommand", "Main", false).empty() ? 0 : 5;
          p.LeftFtp.ListingMode = p.RightFtp.ListingMode = mode;
        }
        if (r.F() < '7') {
          if (p.LeftFtp.TransportMethod == 6) p.LeftFtp.ListingMode = 2;
          if (p.RightFtp.TransportMethod == 6) p.RightFtp.ListingMode = 2;
        }
      })));
  // Bits 0 and 1 hold the first number, 2 and 3 the second, and bit 6 the flag. With 2, 1 and the
  // flag on, 32 + 2 + 4 + 64 gives 102.
  add(Custom(1184, 1,
             {Ranged(FIELD(EngineValue1184A), 0, 3), Ranged(FIELD(EngineValue1184B), 0, 3),
              FIELD(EngineOption1184Bit6)},
             WRITE(w.CharPlus(c.column,
                              (p.EngineValue1184A & 3) + 4 * (p.EngineValue1184B & 3) +
                                  64 * p.EngineOption1184Bit6,
                              32)),
             READ({
               if (r.F() < '.') {
                 p.EngineValue1184A = p.EngineValue1184B = 0;
                 return;
               }
               const int code = r.Code(c.column);
               p.EngineValue1184A = (code - 32) & 3;
               p.EngineValue1184B = ((code - 32) >> 2) & 3;
               p.EngineOption1184Bit6 = Bit(code, 6);
             })));
  // Writing takes the size of the number without its sign, up to 9, while reading accepts 0 to 3
  // and gives 2 for the rest.
  OptionColumn column1185 = Digit(1185, FIELD(EngineValue1185), '3', 2);
  column1185.write = WRITE(w.CharPlus(c.column, std::min(std::abs(p.EngineValue1185), 9), 48));
  add(column1185);
  add(AdditionalTime(1186, FIELD(AdditionalTimes[0])));
  add(AdditionalTime(1189, FIELD(AdditionalTimes[1])));
  add(AdditionalTime(1192, FIELD(AdditionalTimes[2])));
  add(AdditionalTime(1195, FIELD(AdditionalTimes[3])));
  // A stored number outside 1 to 63 becomes 7, so no list is ever empty. Layouts below 9 keep what
  // SetAdvancedDefaults set at column 953.
  add(Since(
      '9', std::nullopt,
      Reading(
          READ({
            const int algorithms = r.Code(c.column) - 32;
            p.Sftp.AlgorithmsB = BYTE(algorithms <= 0 || algorithms > 63 ? 7 : algorithms);
          }),
          CharPlus(1198,
                   Ranged(Renamed("Sftp.KeyExchangeAlgorithms", FIELD(Sftp.AlgorithmsB)), 1, 63),
                   32))));
  add(SftpNumber(1199, 2, Renamed("Sftp.PublicKeyAlgorithms", FIELD(Sftp.AlgorithmsC)), 255, 255,
                 1));
  add(SftpNumber(1201, 2, Renamed("Sftp.MacAlgorithms", FIELD(Sftp.AlgorithmsD)), 16383, 16383, 1));
  add(SftpNumber(1203, 4, FIELD(Sftp.BufferSize), 131072, 1073741823, 1024));
  add(SftpNumber(1207, 2, FIELD(Sftp.PipelineLength), 32, 16383, 1));
  add(Since('<', 10, CharPlus(1209, FIELD(EngineValue1209), 32)));
  add(Since('=', 1, Int3(1210, FIELD(EngineValue1210))));
  add(Flag(1213, FIELD(LeftNet.ConnectOptionA)));
  add(Flag(1214, FIELD(RightNet.ConnectOptionA)));
  add(Flag(1215, FIELD(LeftNet.ConnectOptionB)));
  add(Flag(1216, FIELD(RightNet.ConnectOptionB)));
  add(Since('#', 0, Flag(1217, FIELD(LeftNet.Use))));
  add(Since('#', 0, Flag(1218, FIELD(RightNet.Use))));
  add(Custom(1219, 30, {FIELD(RightVolumeName)},
             WRITE(w.Fitted(c.column, WideToAnsi(p.RightVolumeName), c.width)),
             READ(p.RightVolumeName = AnsiToWide(r.Trimmed(c.column, c.width)))));
  addRunState(Stamp5(1249, FIELD(RunStateTime)));
  add(Flag(1254, FIELD(EngineOption1254)));
  add(Flag(1255, FIELD(EngineOption1255)));
  // Three forms: below ; a single flag, below ? bits that count just beside a timer, and from ? on
  // the bits as they stand. Bit 5 is the base itself and therefore unused.
  add(Bits(1256, 32, BitsRead::Raw,
           {AtBit(0, FIELD(MonitorFolders)), AtBit(1, FIELD(MonitorAvailability)),
            AtBit(2, Renamed("StartWithCompleteRun", FIELD(EngineOption1256Bit2))),
            AtBit(3, FIELD(EngineOption1256Bit3)), AtBit(4, FIELD(EngineOption1256Bit4)),
            AtBit(6, FIELD(EngineOption1256Bit6))},
           READ({
             if (r.F() < ';') {
               p.MonitorFolders = r.Flag(c.column);
               return;
             }
             ReadBits(r, c, p);
             if (r.F() < '?') {
               // These layouts kept real-time modes only beside a timer; this system is
               // always recent enough for them.
               p.MonitorFolders = p.MonitorFolders && p.TimerOn;
               // Both modes have to be combined with TimerOn before the next line clears it.
               p.MonitorAvailability = p.MonitorAvailability && p.TimerOn;
               p.TimerOn = false;
             }
           })));
  // Keeps the remainder by 224, since 223 + 32 = 255 is the highest byte. The number 230 is
  // written as 6 + 32 = 38 and so reads back as 6. Larger numbers wrap round here, where CharPlus
  // alone would clamp them.
  const auto modulo224 = WRITE(w.CharPlus(c.column, int(NumberOf(The(c), p) % 224), int(c.param)));
  OptionColumn column1257 = CharPlus(1257, FIELD(EngineValue1257), 32);
  column1257.write = modulo224;
  add(column1257);
  OptionColumn column1258 = CharPlus(1258, FIELD(EngineValue1258), 32);
  column1258.write = modulo224;
  add(column1258);
  // The percentages 0 to 100 are the bytes 97 to 197. Any other byte gives 90; a blank, for
  // example, is 32 - 97 = -65.
  add(Reading(
      READ({
        p.EngineValue1259 = r.Code(c.column) - 97;
        if (p.EngineValue1259 < 0 || p.EngineValue1259 > 100) p.EngineValue1259 = 90;
      }),
      CharPlus(1259, Ranged(Renamed("DeletePercentLimit", FIELD(EngineValue1259)), 0, 100), 97)));
  add(Flag(1260, FIELD(EngineOption1260)));
  add(Flag(1261, FIELD(EngineOption1261)));
  // The digits 0 to 3 count in all layouts. From layout - on, a higher byte counts as well, by its
  // distance from the digit 0; otherwise the method is 0.
  const auto sslMethod = READ({
    const bool anyDigit = r.F() >= '-' && r.Code(c.column) >= '0';
    SetNumber(The(c), p, r.IsDigit(c.column, '3') || anyDigit ? r.Digit(c.column) : 0);
  });
  add(Digit(1262, FIELD(LeftFtp.TlsMode), '2', 0));
  add(Reading(sslMethod, Digit(1263, FIELD(LeftFtp.SslMethod), '3', 0)));
  add(Digit(1264, FIELD(LeftFtp.AuthCommand), '4', 0));
  add(Digit(1265, FIELD(RightFtp.TlsMode), '2', 0));
  add(Reading(sslMethod, Digit(1266, FIELD(RightFtp.SslMethod), '3', 0)));
  add(Digit(1267, FIELD(RightFtp.AuthCommand), '4', 0));
  // Bit 0 marks a real entry: 12 is written as 13, which is escaped to 0x8D and comes back as 13.
  // Numbers below 3 become a blank, whose bit 0 is clear, so they read as 0.
  add(Custom(1268, 1, {Ranged(FIELD(ShareOptions), 0, 63)},
             WRITE(w.Code(c.column, p.ShareOptions >= 3 ? EscapedByte(p.ShareOptions | 1) : ' ')),
             READ({
               const int shares = UnescapedByte(r.Code(c.column));
               p.ShareOptions = Bit(shares, 0) && shares <= 63 ? shares : 0;
             })));
  add(Constant(1269, "N"));
  add(Since('&', 1, Flag(1270, FIELD(EngineOption1270))));
  // Before the layout named in the reader the column was a letter or digit: N and 0 meant off, and
  // a 2 switched on bit 2 as well as bit 0.
  add(Bits(1271, 48, BitsRead::Raw,
           {AtBit(0, FIELD(EngineOption1271Bit0)), AtBit(1, FIELD(EngineOption1271Bit1)),
            AtBit(2, FIELD(EngineOption1271Bit2)), AtBit(3, FIELD(EngineOption1271Bit3)),
            AtBit(6, FIELD(EngineOption1271Bit6))},
           READ({
             if (r.F() >= '\'') {
               ReadBits(r, c, p);
               return;
             }
             p.EngineOption1271Bit0 = r.Char(c.column) != 'N' && r.Char(c.column) != '0';
             p.EngineOption1271Bit2 = r.Char(c.column) == '2';
             p.EngineOption1271Bit1 = p.EngineOption1271Bit3 = false;
           })));
  add(Dec(1272, 5, FIELD(EngineValue1272), 30));
  add(Flag(1277, FIELD(ObeySpeedLimit)));
  // Eight columns with three decimals hold at most 9999.000. A blank or unreadable limit reads as
  // 1 and not as 0.
  add(Custom(1278, 8, {FIELD(SpeedLimit)},
             WRITE(w.Piece(c.column, OptionWriter::RealText(8, 3, p.SpeedLimit).substr(0, 8))),
             READ(p.SpeedLimit = r.Real(c.column, c.width).value_or(1.0))));
  add(Flag(1286, FIELD(EngineOption1286)));
  add(Int64Column(1287, 13, FIELD(EngineValue1287), 0));
  add(Int64Column(1300, 13, FIELD(EngineValue1300), Int64(1) << 36));
  add(Flag(1313, FIELD(UseFileAgeFilter)));
  add(Port(kSides[0].port, FIELD(LeftFtp.Port), false));
  add(Port(kSides[1].port, FIELD(RightFtp.Port), false));
  add(Flag(kUseFolderMasksColumn, FIELD(UseFolderMasks)));
  // The check is needed because a byte below the base gives a negative difference, in which bits
  // appear as set: a blank gives -33, whose bit 0 is on.
  add(Bits(1325, 65, BitsRead::MinusBase,
           {AtBit(0, FIELD(BinaryComparison)), AtBit(3, FIELD(EngineOption1325Bit3)),
            AtBit(4, FIELD(EngineOption1325Bit4)), AtBit(5, FIELD(EngineOption1325Bit5))},
           READ({
             if (r.Code(c.column) < 65) {
               p.BinaryComparison = false;
             } else {
               ReadBits(r, c, p);
             }
           })));
  add(Flag(1326, FIELD(EngineOption1326)));
  // The older J and N can be told from bits: base 48 sets bit 5 in each byte written here, and in
  // both letters that bit is clear.
  add(Bits(1327, 48, BitsRead::Raw,
           {AtBit(0, FIELD(IgnoreTwoSidedFiles)), AtBit(1, FIELD(EngineOption1327Bit1)),
            AtBit(2, FIELD(IgnoreOneSidedFiles)), AtBit(3, FIELD(EngineOption1327Bit3)),
            AtBit(6, FIELD(EngineOption1327Bit6))},
           READ({
             if (!r.IsJOrN(c.column)) {
               ReadBits(r, c, p);
               return;
             }
             p.IgnoreTwoSidedFiles = r.Flag(c.column);
             p.IgnoreOneSidedFiles = p.EngineOption1327Bit3 = p.EngineOption1327Bit6 = false;
           })));
  add(Flag(1328, FIELD(EngineOption1328)));
  // ReadBits would overwrite bit 5, so its former value is put back; column 1374 decides on it
  // afterwards. Bit 2 counts just while the file age filter is on, which column 1313 has already
  // set.
  add(Bits(kEngineOption1329Column, 65, BitsRead::MinusBase,
           {AtBit(0, FIELD(EngineOption1329Bit0)), AtBit(1, FIELD(EngineOption1329Bit1)),
            AtBit(2, FIELD(EngineOption1329Bit2)), AtBit(3, FIELD(EngineOption1329Bit3)),
            AtBit(4, FIELD(AlternateDataStreams)), AtBit(5, FIELD(EngineOption1329Bit5))},
           READ({
             // Bit 5 is read with column 1374.
             const bool bit5 = p.EngineOption1329Bit5;
             ReadBits(r, c, p);
             p.EngineOption1329Bit5 = bit5;
             p.EngineOption1329Bit2 = p.EngineOption1329Bit2 && p.UseFileAgeFilter;
           })));
  add(Flag(kEngineOption1330Column, FIELD(EngineOption1330)));
  add(Flag(1331, FIELD(EngineOption1331)));
  // A J or N in a layout below A is the older flag and sets bit 0 alone. The inverted bit 3 then
  // comes out as on. Other bytes are bits, whatever the layout.
  add(Bits(1332, 32, BitsRead::Raw,
           {AtBit(0, FIELD(FlatRightSide)), AtBit(1, FIELD(EngineOption1332Bit1)),
            AtBit(2, FIELD(EngineOption1332Bit2)), AtBit(3, FIELD(EngineOption1332Bit3), true),
            AtBit(4, FIELD(UseVssWriters)), AtBit(6, FIELD(UseRemoteServiceOptions))},
           READ(r.F() < 'A' && r.IsJOrN(c.column) ? ReadFlagAsBits(r, c, p) : ReadBits(r, c, p))));
  add(Flag(1333, FIELD(CreateNewFolderEachTime)));
  add(Flag(1334, FIELD(EngineOption1334)));
  add(Flag(1335, FIELD(EngineOption1335)));
  add(Flag(1336, FIELD(EngineOption1336)));
  add(Flag(1337, FIELD(EngineOption1337)));
  add(Since('%', 1, Digit(1338, FIELD(EngineValue1338), '3', 1)));
  add(Flag(1339, FIELD(AlignToSchedule)));
  add(Dec(1340, 2, FIELD(EngineValue1340), 1));
  // A blank upper limit means no limit, and a blank lower limit in the next column means 0 days,
  // so files of any age pass when neither is stored.
  add(Dec(1342, 8, Ranged(FIELD(MaxAgeDays), 0, kNoFileAgeDays), kNoFileAgeDays));
  add(Dec(1350, 8, Ranged(FIELD(MinAgeDays), 0, kNoFileAgeDays), 0));
  // Older layouts had a flag here: J becomes mode 1, and N, like any other byte that is not a
  // digit up to 4, becomes 0.
  add(Reading(READ({
                if (r.IsDigit(c.column, '4')) {
                  p.MoveFilesMode = r.Digit(c.column);
                } else {
                  p.MoveFilesMode = r.Char(c.column) == 'J' ? 1 : 0;
                }
              }),
              Digit(1358, FIELD(MoveFilesMode), '4', 0)));
  add(Flag(1359, FIELD(EngineOption1359)));
  // Bits 2 to 4 hold a number from 0 to 7 and bits 0, 1 and 6 are flags. The number 5 with the
  // log-off flag gives 32 + 1 + 20 = 53, and (53 >> 2) & 7 is 5 again. An older J or N is known by
  // its clear bit 5 and sets the log-off flag alone.
  add(Custom(
      1360, 1,
      {FIELD(RunUponLogOff), FIELD(RunUponShutdown), Ranged(FIELD(EngineValue1360), 0, 7),
       FIELD(EngineOption1360Bit6)},
      WRITE(w.Code(c.column, 32 + BitIf(p.RunUponLogOff, 0) + BitIf(p.RunUponShutdown, 1) +
                                 (p.EngineValue1360 & 7) * 4 + BitIf(p.EngineOption1360Bit6, 6))),
      READ({
        const int code = r.Code(c.column);
        if (r.IsJOrN(c.column)) {
          p.RunUponLogOff = r.Flag(c.column);
          p.RunUponShutdown = p.EngineOption1360Bit6 = false;
          p.EngineValue1360 = 0;
        } else {
          p.RunUponLogOff = Bit(code, 0);
          p.RunUponShutdown = Bit(code, 1);
          p.EngineValue1360 = (code >> 2) & 7;
          p.EngineOption1360Bit6 = Bit(code, 6);
        }
      })));
  add(Constant(1361, "N"));
  add(Flag(1362, FIELD(EngineOption1362)));
  // The letters A to D stand for 0 to 3; any other byte, the blank from padding among them, gives
  // 2.
  add(Reading(
      READ(p.EngineValue1363 =
               r.Char(c.column) >= 'A' && r.Char(c.column) <= 'D' ? r.Code(c.column) - 65 : 2),
      CharPlus(1363, Ranged(FIELD(EngineValue1363), 0, 3), 65)));
  add(Flag(1364, FIELD(EngineOption1364)));
  add(Flag(1365, FIELD(EngineOption1365)));
  add(Flag(1366, FIELD(EngineOption1366)));
  add(Flag(1367, FIELD(EngineOption1367)));
  add(Flag(1368, FIELD(EngineOption1368)));
  add(Flag(1369, FIELD(EngineOption1369)));
  add(Digit(1370, FIELD(EngineValue1370), '9', 1));
  add(Flag(1371, FIELD(EngineOption1371)));
  // An older J or N sets the first field and leaves the others as they were. Bytes written as bits
  // have bit 5 set, so the two forms do not meet.
  add(Bits(1372, 32, BitsRead::Raw,
           {AtBit(0, FIELD(UseQuellin)), AtBit(1, FIELD(EngineOption1372Bit1)),
            AtBit(2, FIELD(EngineOption1372Bit2)), AtBit(3, FIELD(EngineOption1372Bit3)),
            AtBit(4, FIELD(EngineOption1372Bit4))},
           READ({
             if (r.IsJOrN(c.column)) {
               p.UseQuellin = r.Flag(c.column);
             } else {
               ReadBits(r, c, p);
             }
           })));
  add(Flag(1373, FIELD(EngineOption1373)));
  // This reader finishes two other columns as well: bit 5 of column 1329 and the number in column
  // 1081. It must stay after column 1329, whose reader keeps that bit as it was.
  add(Custom(
      1374, 1,
      {Ranged(FIELD(EngineValue1374), 0, 7), FIELD(EngineOption1374Bit3),
       FIELD(EngineOption1374Bit4), FIELD(EngineOption1374Bit5), FIELD(EngineOption1374Bit6)},
      WRITE(w.Code(c.column, 48 + (p.EngineValue1374 & 7) + 8 * p.EngineOption1374Bit3 +
                                 16 * p.EngineOption1374Bit4 + 32 * p.EngineOption1374Bit5 +
                                 64 * p.EngineOption1374Bit6)),
      READ({
        const int d1374 = r.Code(c.column) - 48;
        if ((d1374 < 0 || d1374 > 5) && r.F() < ',') {
          // An unusable byte in a layout below the comma gives fixed values and ends the reading,
          // so the two other columns are left untouched.
          p.EngineValue1374 = 5;
          p.EngineOption1374Bit4 = true;
          return;
        }
        p.EngineValue1374 = d1374 & 7;
        p.EngineOption1374Bit3 = Bit(d1374, 3);
        p.EngineOption1374Bit4 = Bit(d1374, 4);
        p.EngineOption1374Bit5 = Bit(d1374, 5);
        p.EngineOption1374Bit6 = Bit(d1374, 6);
        p.EngineOption1329Bit5 = Bit(r.Code(kEngineOption1329Column) - 65, 5);
        p.EngineValue1081 = 1;
        if (r.F() < ',') {
          p.EngineOption1374Bit4 = true;
        } else {
          // From the comma layout on the number comes from its own column, and one outside 0 to
          // 100 falls back to the 1 set above.
          p.EngineValue1081 = r.Code(kEngineValue1081Column) - 32;
          if (p.EngineValue1081 < 0 || p.EngineValue1081 > 100) p.EngineValue1081 = 1;
        }
      })));
  add(Flag(1375, FIELD(EngineOption1375)));
  // Digits 0 to 3 count in all layouts and higher ones from layout : on. Mode 2 is read as 1.
  add(Reading(READ({
                const int quellin = r.Code(c.column) - 48;
                p.QuellinMode =
                    (quellin >= 0 && quellin <= 3) || (r.F() >= ':' && quellin >= 4) ? quellin : 0;
                if (p.QuellinMode == 2) p.QuellinMode = 1;
              }),
              CharPlus(1376, Ranged(FIELD(QuellinMode), 0, 9), 48)));
  add(Flag(1377, FIELD(EngineOption1377)));
  add(Since('>', 14, Stamp5(1378, FIELD(EngineValue1378), true)));
  add(Since('>', 14, Stamp5(1383, FIELD(EngineValue1383), true)));
  // Bits 1 and 2 were one setting before layout F, bit 4 of column 1175, so both take that bit's
  // value there. Bit 0 reads as on before layout >, and bit 3 as off before layout G.
  add(Bits(1388, 32, BitsRead::Raw,
           {AtBit(0, FIELD(EngineOption1388Bit0)), AtBit(1, FIELD(EngineOption1388Bit1)),
            AtBit(2, FIELD(EngineOption1388Bit2)), AtBit(3, FIELD(EngineOption1388Bit3))},
           READ({
             const unsigned char F = r.F();
             const int code = r.Code(c.column);
             p.EngineOption1388Bit0 = F >= '>' ? Bit(code, 0) : true;
             const bool old1175Bit4 = Bit(r.Code(kWindowFlagsColumn) - 65, 4);
             p.EngineOption1388Bit1 = F >= 'F' ? Bit(code, 1) : old1175Bit4;
             p.EngineOption1388Bit2 = F >= 'F' ? Bit(code, 2) : old1175Bit4;
             p.EngineOption1388Bit3 = F >= 'G' && Bit(code, 3);
           })));
  addRunState(Since('@', 0, Stamp5(1389, FIELD(NextFullRun))));
  // With no older value given, layouts below B keep the bits that columns 1004 and 1005 delivered,
  // or the 0 that ReadRemoteSide put in their place.
  add(Since('B', std::nullopt, Int3(1394, FIELD(LeftFtp.OptionBits))));
  add(Since('B', std::nullopt, Int3(1397, FIELD(RightFtp.OptionBits))));
  // Before layout C the first flag was not stored. It is worked out from the time window, bit 5 of
  // column 1175 and whether a path is remote, all of which come from columns above. Bits 2 to 4
  // stay as they were.
  add(Bits(1400, 32, BitsRead::Raw,
           {AtBit(0, FIELD(TimeWindow.EngineFlag)), AtBit(1, FIELD(EngineOption1400Bit1)),
            AtBit(2, FIELD(EngineOption1400Bit2)), AtBit(3, FIELD(EngineOption1400Bit3)),
            AtBit(4, FIELD(EngineOption1400Bit4))},
           READ({
             if (r.F() >= 'C') {
               ReadBits(r, c, p);
               return;
             }
             p.TimeWindow.EngineFlag =
                 p.TimeWindow.WindowOn && p.TimeWindow.StopOutsideWindow &&
                 p.EngineOption1175Bit5 &&
                 (base::IsRemoteUrl(p.LeftPath) || base::IsRemoteUrl(p.RightPath));
             p.EngineOption1400Bit1 = false;
           })));
  // Older layouts: see column 609.
  add(Since('G', std::nullopt, Text(1401, 253, FIELD(EngineText1401))));
  add(Flag(1654, FIELD(EngineOption1654)));
  // Blank and 0 both mean 3.
  add(Reading(READ({
                p.EngineValue1655 = int(r.Dec(c.column, c.width, 3));
                if (p.EngineValue1655 == 0) p.EngineValue1655 = 3;
              }),
              Dec(1655, 8, FIELD(EngineValue1655), 3)));
  // A mask without any weekday would leave no day to run on, so it is read as all days. That also
  // covers an unreadable byte of the layouts below (, whose exception becomes 0.
  add(Custom(1663, 1, {Ranged(FIELD(TimeWindow.Weekdays), 1, kAllWeekdays)},
             WRITE(w.Piece(c.column, base::EncodeSmallValueChar(BYTE(p.TimeWindow.Weekdays)))),
             READ({
               int& weekdays = p.TimeWindow.Weekdays;
               if (r.F() >= '(') {
                 weekdays = base::DecodeSmallValueChar(r.Text(c.column, 1));
               } else {
                 try {
                   weekdays = base::DecodeCountCharA(r.Text(c.column, 1));
                 } catch (const platform::win::Exception&) {
                   weekdays = 0;
                 }
               }
               if ((weekdays & kAllWeekdays) == 0) weekdays = kAllWeekdays;
             })));
  // A blank in column 1330 shows that the value ended before this column. The number then follows
  // from the copy directions: 0 when files are copied from left to right alone, otherwise 1. In a
  // longer value a byte outside 0 to 4 gives 2.
  add(Reading(READ({
                if (r.Char(kEngineOption1330Column) == ' ') {
                  // Padded from a short layout.
                  p.EngineValue1664 =
                      !p.CopyLeftToRight || (p.CopyLeftToRight && p.CopyRightToLeft) ? 1 : 0;
                } else {
                  p.EngineValue1664 = r.IsDigit(c.column, '4') ? r.Digit(c.column) : 2;
                }
              }),
              Digit(1664, FIELD(EngineValue1664), '4', 2)));
  add(Flag(1665, FIELD(EngineOption1665)));
  add(Flag(1666, FIELD(EngineOption1666)));
  add(Flag(1667, FIELD(EngineOption1667)));
  // The oldest layouts kept the date filters as date texts in other columns.
  add(Reading(READ({
                if (const auto from = r.Real(c.column, c.width)) {
                  p.FileDateFrom = *from;
                } else if (const auto date = ParseDateTimeText(r.Text(kLeftPortColumn, 10))) {
                  // The two old date texts of ten columns stood next to each other, from 1314 and
                  // from 1324, where the ports and the folder mask flag are now. The time of day
                  // is cut off, so the filter begins with the day.
                  p.FileDateFrom = std::trunc(*date);
                } else {
                  p.FileDateFrom = 2.0;
                }
              }),
              Real(1668, 15, 7, As(OptionKind::DateTime, FIELD(FileDateFrom)))));
  add(Reading(READ({
                if (const auto to = r.Real(c.column, c.width)) {
                  p.FileDateTo = *to;
                } else if (const auto date = ParseDateTimeText(r.Text(kUseFolderMasksColumn, 10))) {
                  // The upper date includes its whole day, so almost one day is added to midnight.
                  p.FileDateTo = std::trunc(*date) + 0.9999999;
                } else {
                  p.FileDateTo = kNoUpperFileDate;
                }
                p.AgeLimitsToDateFilters(Now());
              }),
              Real(1683, 15, 7, As(OptionKind::DateTime, FIELD(FileDateTo)))));
  add(Flag(1698, FIELD(EngineOption1698)));
  add(Flag(1699, FIELD(EngineOption1699)));
  add(Flag(1700, FIELD(EngineOption1700)));
  add(Flag(1701, FIELD(EngineOption1701)));
  // Counts from 1 to 100 are the bytes 49 to 148. Layouts below 8, and smaller bytes, give one
  // copier, so the count cannot come out as 0.
  addRunState(Custom(
      1702, 1, {Ranged(FIELD(CopierCount), 1, 100)},
      WRITE(w.CharPlus(c.column, std::min(p.CopierCount, 100), 48)),
      READ(p.CopierCount = r.F() >= '8' && r.Code(c.column) >= 49 ? r.Code(c.column) - 48 : 1)));
  addRunState(Text(1703, 16, FIELD(MachineName)));
  // A volume serial is an unsigned 32-bit number. Anything outside that range is dropped to 0 and
  // not cut to its low bits, which would name another volume.
  addRunState(Reading(READ({
                        const Int64 serial = r.Dec(c.column, c.width, 0);
                        p.VolumeSerial = serial >= 0 && serial <= 4294967295LL ? DWORD(serial) : 0;
                      }),
                      Int64Column(1719, 16, Ranged(FIELD(VolumeSerial), 0, 4294967295LL), 0)));
  addRunState(Flag(1735, FIELD(EngineOption1735)));
  add(Flag(1736, FIELD(EngineOption1736)));
  // ModifiedStampOfOptionValue finds this column by the field's name, so renaming the member or
  // leaving the column out breaks that lookup.
  addRunState(Real(1737, 16, 6, As(OptionKind::DateTime, FIELD(ModifiedStamp))));
  add(FlagOrOn(1753, FIELD(EngineOption1753)));
  add(Flag(1754, FIELD(EngineOption1754)));
  // Base 64 makes the byte at least the character @, which is how ReadRemoteSide recognises that
  // flags were written. Six bits are used, three for each side.
  add(ReadElsewhere(Bits(kRemoteFlagsColumn, 64, BitsRead::MinusBase,
                         {AtBit(kSides[0].passiveBit, FIELD(LeftFtp.Passive)),
                          AtBit(kSides[1].passiveBit, FIELD(RightFtp.Passive)),
                          AtBit(kSides[0].asciiBit, FIELD(LeftFtp.AsciiTransfer)),
                          AtBit(kSides[1].asciiBit, FIELD(RightFtp.AsciiTransfer)),
                          AtBit(kSides[0].renameBit, FIELD(LeftFtp.RenameSupported)),
                          AtBit(kSides[1].renameBit, FIELD(RightFtp.RenameSupported))})));
  // Written bytes carry the marker 64. A blank or a digit is below that and means no option.
  add(Reading(READ({
                const char security = r.Char(c.column);
                p.SecurityOptions = security == ' ' || r.IsDigit(c.column) ? 0 : r.Code(c.column);
              }),
              MarkedBits(1756, FIELD(SecurityOptions), 64)));
  addRunState(Blank(1757, 8));
  addRunState(Constant(1765, "N"));
  addRunState(Constant(1766, "N"));
  // K means packages with the second flag on. While packages are off an N is written, so the
  // second flag does not survive on its own.
  add(Custom(1767, 1, {FIELD(UseZipPackages), FIELD(ZipPackagesK)},
             WRITE(w.Piece(c.column, p.UseZipPackages ? (p.ZipPackagesK ? "K" : "J") : "N")), READ({
               p.UseZipPackages = r.Char(c.column) == 'J' || r.Char(c.column) == 'K';
               p.ZipPackagesK = r.Char(c.column) == 'K';
             })));
  // Numbers below 1 give the default of 250, while large ones are held to the bound: 40000 becomes
  // 32767.
  add(Reading(READ({
                const Int64 value = r.Dec(c.column, c.width, 250);
                p.EngineValue1768 = value < 1 ? 250 : int(std::min<Int64>(value, 32767));
              }),
              Dec(1768, 5, Ranged(FIELD(EngineValue1768), 1, 32767), 250)));
  // Numbers below 100 are replaced by the default and not raised to 100.
  add(Reading(READ({
                p.EngineValue1773 = r.Dec(c.column, c.width, 5242880);
                if (p.EngineValue1773 < 100) p.EngineValue1773 = 5242880;
              }),
              Int64Column(1773, 13, Ranged(FIELD(EngineValue1773), 100, 9999999999999), 5242880)));
  add(Dec(1786, 4, FIELD(MaxHourOffset), 1));
  // The codes are the digits 0 to 3. An older J or N sets the first flag and leaves the second
  // unchanged.
  add(Custom(
      1790, 1, {FIELD(EngineOption1790Bit0), FIELD(EngineOption1790Bit1)},
      WRITE(w.CharPlus(c.column,
                       BitIf(p.EngineOption1790Bit0, 0) + BitIf(p.EngineOption1790Bit1, 1), 48)),
      READ({
        if (r.IsJOrN(c.column)) {
          p.EngineOption1790Bit0 = r.Flag(c.column);
        } else {
          p.EngineOption1790Bit0 = Bit(r.Code(c.column), 0);
          p.EngineOption1790Bit1 = Bit(r.Code(c.column), 1);
        }
      })));
  add(Flag(1791, FIELD(FilenameMangling)));
  add(Flag(1792, FIELD(ZipCompression)));
  add(OneDigit(1793, FIELD(EncryptionMode)));
  // Values shorter than 1857 had no password here, so one left in the object is cleared. From
  // layout E on the text is INI-safe wide text; before that it was plain ANSI text and must not be
  // decoded as INI.
  add(Custom(1794, 64, {As(OptionKind::Secret, FIELD(EncryptionPassword))},
             WRITE(w.ScrambledWide(c.column, c.width, p.EncryptionPassword)), READ({
               if (r.Orig() < 1857) {
                 p.EncryptionPassword.clear();
               } else if (r.F() >= 'E') {
                 p.EncryptionPassword = r.ScrambledWide(c.column, c.width);
               } else {
                 p.EncryptionPassword = AnsiToWide(r.Scrambled(c.column, c.width));
               }
             })));
  add(Flag(1858, FIELD(EngineOption1858)));
  add(ProxyType(1859, FIELD(LeftFtp.ProxyType)));
  add(ProxyHost(1860, FIELD(LeftFtp.ProxyHost)));
  add(Port(1896, FIELD(LeftFtp.ProxyPort), true));
  add(Reading(READ({
                const unsigned char F = r.F();
                if (F >= '$') {
                  const AnsiString phrase = r.Scrambled(c.column, c.width);
                  // Layouts below E stored the phrase as INI-safe wide text, so it is decoded and
                  // turned into ANSI; later ones hold the ANSI text itself.
                  p.RightFtp.CertificatePassPhrase =
                      F >= 'E' ? phrase : WideToAnsi(base::IniStringToWide(phrase));
                }
                // The oldest layouts kept the left proxy user here.
                if (F < 34 && r.HasRemoteBlocks()) {
                  p.LeftFtp.ProxyUser = r.Scrambled(c.column, c.width);
                }
              }),
              Scrambled(1901, 25, As(OptionKind::Secret, FIELD(RightFtp.CertificatePassPhrase)))));
  // Comes after the Use flag of its side, which decides whether the network or the proxy password
  // is taken from this column.
  add(LogOnPassword(1926, 0, FIELD(LeftNet.Password), FIELD(LeftFtp.ProxyPassword)));
  add(ProxyType(1951, FIELD(RightFtp.ProxyType)));
  add(ProxyHost(1952, FIELD(RightFtp.ProxyHost)));
  add(Port(1988, FIELD(RightFtp.ProxyPort), true));
  // Later layouts keep the domain in a list section; see column 915 for the older ones.
  add(Custom(kRunAsDomainColumn, 25, {}, WRITE(w.ScrambledWide(c.column, c.width, p.RunAsDomain)),
             READ({
               // The oldest layouts kept the right proxy user here.
               if (r.F() < 34 && r.HasRemoteBlocks()) {
                 p.RightFtp.ProxyUser = r.Scrambled(c.column, c.width);
               }
             })));
  add(LogOnPassword(2018, 1, FIELD(RightNet.Password), FIELD(RightFtp.ProxyPassword)));
  add(Flag(2043, FIELD(MoveDeletedFiles)));
  add(Flag(2044, FIELD(EngineOption2044)));
  add(Flag(2045, FIELD(EngineOption2045)));
  // A value that ended after column 2045 wrote its packages flag here.
  add(Reading(READ(p.EngineOption2046 =
                       r.Orig() == kOptionValueLength - 1 ? p.UseZipPackages : r.Flag(c.column)),
              Flag(2046, FIELD(EngineOption2046))));
  return t;
}

#undef FIELD
#undef WRITE
#undef READ

void ReadColumn(const OptionReader& r, const OptionColumn& c, P& p) {
  // A layout too old for the column does not reach the reader. Its fields all take the older value
  // if there is one and stay unchanged otherwise. In newer layouts a column without a reader is
  // passed over.
  if (r.F() < c.since) {
    if (c.older) {
      for (const OptionField& field : c.fields) SetNumber(field, p, *c.older);
    }
  } else if (c.read) {
    c.read(r, c, p);
  }
}

}  // namespace

const std::vector<OptionColumn>& OptionColumnTable() {
  // Built at the first call and kept until the program ends, so references to its columns and
  // fields stay valid.
  static const std::vector<OptionColumn> table = BuildOptionColumns();
  return table;
}

const std::vector<OptionColumns>& RunStateColumns() {
  // Joins neighbours into ranges: columns 1702, 1703 to 1718, 1719 to 1734 and 1735 become 1702 to
  // 1735. Column 1736 is no run state, so 1737 to 1752 form a range of their own.
  static const std::vector<OptionColumns> ranges = [] {
    std::vector<OptionColumns> found;
    for (const OptionColumn& c : OptionColumnTable()) {
      if (!c.runState) continue;
      const std::size_t last = c.column + std::size_t(c.width) - 1;
      if (!found.empty() && found.back().last + 1 == c.column) {
        found.back().last = last;
      } else {
        found.push_back({c.column, last});
      }
    }
    // The highest range comes first. Taken out of a value in this order, the ranges still to come
    // keep their column numbers.
    std::reverse(found.begin(), found.end());
    return found;
  }();
  return ranges;
}

// ---------------------------------------------------------------------------------------------

AnsiString tSyncProfileBase::EncodeOptions(bool wrapCredentials) {
  // What the value cannot hold as it stands is made storable on the object itself.
  if (base::TrimBlanksWide(LeftPath).empty()) LeftPath = u"Not specified";
  if (base::TrimBlanksWide(RightPath).empty()) RightPath = u"Not specified";
  // Network and proxy log-on share their columns, and Use decides which is written. For a remote
  // path with a proxy it has to be off, or the proxy's log-on would be lost.
  if (base::IsRemoteUrl(LeftPath) && LeftFtp.ProxyType > 0) LeftNet.Use = false;
  if (base::IsRemoteUrl(RightPath) && RightFtp.ProxyType > 0) RightNet.Use = false;
  // Each of the three age settings counts. Age limits move on with the calendar, so the dates
  // worked out from them hold for the moment alone.
  const bool relativeAgeLimit =
      MaxAgeDays != kNoFileAgeDays || MinAgeDays != 0 || AgeLimitHours != 0;
  if (relativeAgeLimit) {
    // Open dates are written in place of the worked-out ones, so the value does not change from
    // day to day. The call after the writing fills the filters again.
    FileDateFrom = 0;
    FileDateTo = kNoUpperFileDate;
  }
  if (RightFtp.Certificate.empty()) RightFtp.Certificate = "none";
  for (TDateTime* time : {&NextRun, &NextFullRun, &ScheduleTime, &TimeWindow.WindowStart,
                          &TimeWindow.WindowEnd, &EngineValue1378, &EngineValue1383}) {
    // Works on the members themselves, so after encoding the object holds the same rounded times
    // as the value.
    base::RoundRunTimeToMinute(*time);
  }

  OptionWriter w(wrapCredentials);
  // Runs through the table in column order. A gap or overlap makes Piece throw, and the settings
  // changed above then stay changed.
  for (const OptionColumn& c : OptionColumnTable()) c.write(w, c, *this);
  AnsiString value = w.Finish();

  // Brings back the filters that were opened for writing, counted from the current time, so the
  // profile can go on being used.
  AgeLimitsToDateFilters(Now());
  return value;
}

bool tSyncProfileBase::Decode(const AnsiString& value) {
  // Text this short is no profile, and false is returned before any field is touched.
  if (value.size() <= kLongestNonProfileValue) return false;
  const OptionReader r(value);
  const auto& table = OptionColumnTable();
  for (const OptionColumn& c : table) {
    // First pass, in column order. Readers that need fields from further on wait until these are
    // all set.
    if (!c.late) ReadColumn(r, c, *this);
  }
  for (const OptionColumn& c : table) {
    // Second pass: the log-on user names, the schedule time, the day interval and the mirror mode,
    // which depend on columns behind their own.
    if (c.late) ReadColumn(r, c, *this);
  }
  // A damaged port makes the answer false, but the fields have been filled by then. A caller that
  // gets false must not rely on the object's earlier settings.
  return !r.Damaged();
}

}  // namespace profile
