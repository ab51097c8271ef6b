// The profile option value: tSyncProfileBase::EncodeOptions and tSyncProfileBase::Decode,
// column by column, with the readings of the older layouts that are still met.
#include "profile/ProfileOptionValue.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <optional>
#include <stdexcept>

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
#include "platform/win/Text.h"
#include "profile/ProfileUnit.h"
#include "profile/SyncProfileBase.h"
#include "profile/UrlCredentials.h"

namespace profile {
namespace {

using platform::win::AnsiToWide;
using platform::win::WideToAnsi;

constexpr int kNoFileAgeDays = kNoMaxAgeDays;
constexpr TDateTime kDefaultLaunchOffset = 14.0;  // columns 1378 and 1383 of older layouts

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
  Int64 limit = 1;
  for (int i = 0; i < width; ++i) limit *= 10;
  return limit - 1;
}
Int64 SmallestFitting(int width) {
  return width <= 1 ? 0 : -LargestFitting(width - 1);
}

// A trimmed decimal text with an optional sign; nothing when it is not a whole number.
std::optional<Int64> ParseInteger(std::string_view text) {
  const AnsiString trimmed = base::TrimBlanks(text);
  std::string_view digits = trimmed;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  Int64 value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
    return std::nullopt;
  }
  return value;
}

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
bool NeedsByteEscape(int value) {
  return value == 0 || value == 10 || value == 13;
}
int EscapedByte(int value) {
  return NeedsByteEscape(value) ? kByteEscape + value : value;
}
int UnescapedByte(int code) {
  return code >= kByteEscape && NeedsByteEscape(code - kByteEscape) ? code - kByteEscape : code;
}

// ---------------------------------------------------------------------------------------------
// Writing: each piece names its column, so that the layout checks itself as it is built.

class OptionWriter {
 public:
  OptionWriter() { value_.reserve(kOptionValueLength); }

  void Piece(std::size_t column, std::string_view piece) {
    if (column != value_.size() + 1) {
      throw std::logic_error("option value piece at column " + std::to_string(column) +
                             " written at " + std::to_string(value_.size() + 1));
    }
    value_ += piece;
  }
  void Fitted(std::size_t column, std::string_view text, int width) {
    Piece(column, base::FitToWidthA(text, width));
  }
  // One byte of the code, which is kept within a byte.
  void Code(std::size_t column, int code) { Piece(column, AnsiString(1, char(BYTE(code)))); }
  void CharPlus(std::size_t column, int value, int offset) {
    Code(column, std::clamp(value, -offset, 255 - offset) + offset);
  }
  void Flag(std::size_t column, bool on) { Piece(column, on ? "J" : "N"); }
  void Blank(std::size_t column, int width) { Piece(column, AnsiString(std::size_t(width), ' ')); }
  // A number that does not fit its width is clamped to the nearest one that does, so that a
  // value never pushes the later columns aside.
  void Dec(std::size_t column, int width, Int64 value) {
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
    Fitted(column, base::ScrambleText(base::FitToWidthA(text, width - 1), false), width);
  }
  // A wide text made INI-safe within one byte less than the column, then scrambled.
  void ScrambledWide(std::size_t column, int width, std::u16string_view text) {
    Scrambled(column, width, base::WideToIniString(text, width - 1));
  }

  // The joined value with every NUL byte turned into a blank.
  AnsiString Finish() {
    if (value_.size() != kOptionValueLength) {
      throw std::logic_error("option value of " + std::to_string(value_.size()) + " bytes");
    }
    for (int at; (at = ProfilePosLastA(std::string_view("\0", 1), value_)) > 0;) {
      value_[std::size_t(ProfileLastFoundPosition() - 1)] = ' ';
      (void)at;
    }
    return std::move(value_);
  }

  static AnsiString RealText(int width, int decimals, double value) {
    if (!std::isfinite(value)) value = 0;
    const double largest = double(LargestFitting(width - decimals - 1));
    const double smallest = -double(LargestFitting(width - decimals - 2));
    return base::RealToStrFixedA(std::clamp(value, smallest, largest), width, decimals);
  }

 private:
  AnsiString value_;
};

// ---------------------------------------------------------------------------------------------
// Reading: the value padded to the current length, its format character and original length.

class OptionReader {
 public:
  explicit OptionReader(std::string_view value) : value_(value), orig_(value.size()) {
    Pad();
    format_ = BYTE(value_[kFormatColumn - 1]);
  }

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
  Int64 Dec(std::size_t column, int width, Int64 defaultValue) const {
    return ParseInteger(Text(column, width)).value_or(defaultValue);
  }
  std::optional<double> Real(std::size_t column, int width) const {
    return ParseReal(Text(column, width));
  }
  std::int64_t B224(std::size_t column, int digits, std::int64_t defaultValue, std::int64_t maximum,
                    std::int64_t minimum) const {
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
    const auto padTo = [this](std::size_t length, char c) {
      if (value_.size() < length) value_.append(length - value_.size(), c);
    };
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
};

// The next-run reading: a stamp, or in the oldest layouts a date text and a time text.
TDateTime ReadNextRun(const OptionReader& r) {
  if (r.F() >= ' ') return r.Stamp5(1026);
  const auto date = ParseDateText(base::StrToDateLenient, r.Text(1026, 10));
  std::optional<TDateTime> clock = ParseDateText(base::StrToTimeLenient, r.Text(1036, 10));
  if (!clock) {
    AnsiString text(r.Text(1036, 10));
    const auto at = [&text](std::size_t i) { return i < text.size() ? text[i] : '\0'; };
    if (at(9) == 'A' || at(9) == 'P') {
      text += "M";
    } else if ((at(8) == 'a' || at(8) == 'p') && at(9) == '.') {
      text += "m.";
    } else if (at(9) == 'a' || at(9) == 'p') {
      text += ".m.";
    }
    clock = ParseDateText(base::StrToTimeLenient, text);
  }
  if (date && clock) return std::trunc(*date) + *clock;
  return std::trunc(Now()) + 1;
}

TDateTime ReadLastRun(const OptionReader& r) {
  if (const auto real = r.Real(1088, 20)) return *real;
  return ParseDateTimeText(r.Text(1088, 20)).value_or(0);
}

}  // namespace

// ---------------------------------------------------------------------------------------------

unsigned char OptionFormatChar(std::string_view value) {
  return value.size() >= kFormatColumn ? BYTE(value[kFormatColumn - 1]) : ' ';
}

std::string_view OptionColumnsOf(std::string_view value, OptionColumns columns) {
  if (columns.first > value.size()) return {};
  return value.substr(columns.first - 1, columns.last - columns.first + 1);
}

TDateTime NextRunOfOptionValue(std::string_view value) {
  return ReadNextRun(OptionReader(value));
}

TDateTime LastRunOfOptionValue(std::string_view value) {
  return ReadLastRun(OptionReader(value));
}

std::optional<double> ModifiedStampOfOptionValue(std::string_view value) {
  return ParseReal(OptionColumnsOf(value, kModifiedStampColumns));
}

// ---------------------------------------------------------------------------------------------

AnsiString tSyncProfileBase::EncodeOptions(bool wrapCredentials) {
  // What the value cannot hold as it stands is made storable on the object itself.
  if (base::TrimBlanksWide(LeftPath).empty()) LeftPath = u"Not specified";
  if (base::TrimBlanksWide(RightPath).empty()) RightPath = u"Not specified";
  if (base::IsRemoteUrl(LeftPath) && LeftFtp.ProxyType > 0) LeftNet.Use = false;
  if (base::IsRemoteUrl(RightPath) && RightFtp.ProxyType > 0) RightNet.Use = false;
  const bool relativeAgeLimit =
      MaxAgeDays != kNoFileAgeDays || MinAgeDays != 0 || AgeLimitHours != 0;
  if (relativeAgeLimit) {
    FileDateFrom = 0;
    FileDateTo = kNoUpperFileDate;
  }
  if (RightFtp.Certificate.empty()) RightFtp.Certificate = "none";
  for (TDateTime* time : {&NextRun, &NextFullRun, &ScheduleTime, &TimeWindow.WindowStart,
                          &TimeWindow.WindowEnd, &EngineValue1378, &EngineValue1383}) {
    base::RoundRunTimeToMinute(*time);
  }

  OptionWriter w;
  const auto path = [&](std::size_t column, const WideString& text) {
    WideString wrapped;
    EncodeUrlCredentials(text, wrapCredentials, wrapped);
    w.Ini(column, 255, wrapped);
  };
  path(1, LeftPath);
  path(256, RightPath);
  const auto logOnUser = [&](std::size_t column, const TNetworkConnection& net,
                             const TFTPSettings& ftp) {
    if (net.Use) {
      w.ScrambledWide(column, 49, net.UserName);
    } else {
      w.Scrambled(column, 49, ftp.ProxyUser);
    }
  };
  logOnUser(511, LeftNet, LeftFtp);
  logOnUser(560, RightNet, RightFtp);
  w.Blank(609, 100);
  w.Flag(709, EngineOption709);
  w.Flag(710, EngineOption710);
  w.Flag(711, EngineOption711);
  w.Flag(712, PartialFileUpdating);
  w.Flag(713, EngineOption713);
  w.Flag(714, EngineOption714);
  w.Ini(715, 100, LeftNet.SharePath);
  w.Ini(815, 100, RightNet.SharePath);
  w.Flag(915, RunAsUserEnabled);
  w.Ini(916, 32, SecurityAccountMapping);
  w.Stamp5(948, RestoreTargetDate);
  w.CharPlus(953,
             std::min<int>(Sftp.CompressionLevel, 9) + 16 * Sftp.AutoAdjustCiphers +
                 64 * Sftp.AutoAdjustTransferBlock,
             32);
  w.B224(954, 5, Sftp.AlgorithmsA);
  w.B224(959, 3, Sftp.DownloadBlockSize);
  w.B224(962, 3, Sftp.UploadBlockSize);
  w.Fitted(965, RightFtp.Certificate, 20);
  w.CharPlus(985, EngineValue985, 132);
  w.Flag(986, EngineOption986);
  w.CharPlus(987, EngineValue987, 132);
  w.Dec(988, 5, TimeToleranceSeconds);
  w.Flag(993, LaunchMissedRuns);
  w.Stamp5(994, ScheduleTime);
  w.Dec(999, 5, RandomDelayMinutes);
  w.Blank(1004, 1);
  w.Blank(1005, 1);
  w.CharPlus(1006, LeftFtp.SftpAuthTypes, 32);
  w.CharPlus(1007, RightFtp.SftpAuthTypes, 32);
  w.CharPlus(1008, LeftFtp.TransportMethod, 128);
  w.CharPlus(1009, RightFtp.TransportMethod, 128);
  w.CharPlus(1010, LeftFtp.ExtraMode, 48);
  w.CharPlus(1011, RightFtp.ExtraMode, 48);
  w.Flag(1012, Monthly);
  w.Flag(1013, LeftFtp.ExtraFlag);
  w.Flag(1014, RightFtp.ExtraFlag);
  w.Dec(1015, 6, Int64(std::round(AgeLimitHours * 3600)));
  w.Flag(1021, UseTimeTolerance);
  w.Flag(1022, IgnoreHourOffsets);
  w.CharPlus(1023, IntervalSeconds >= 0 && IntervalSeconds <= 59 ? IntervalSeconds : 0, 32);
  w.Flag(1024, TimerOn);
  w.Flag(1025, EngineOption1025);
  w.Stamp5(1026, NextRun);
  w.CharPlus(1031, LeftFtp.ExtraValue, 124);
  w.CharPlus(1032, RightFtp.ExtraValue, 124);
  w.Int64Field(1033, 13, EngineValue1033);
  w.Dec(1046, 4, IntervalDays);
  w.Dec(1050, 4, IntervalHours);
  w.Dec(1054, 4, IntervalMinutes);
  w.Flag(1058, EngineOption1058);
  w.Code(1059, 32 + BitIf(EngineOption1059Bit0, 0) + BitIf(EngineOption1059Bit1, 1) +
                   BitIf(TimeWindow.WindowWorkdaysOnly, 2) + BitIf(UseRestoreTargetDate, 3) +
                   BitIf(HasDatabaseBasePaths, 4) + BitIf(EngineOption1059Bit6, 6));
  w.Flag(1060, EngineOption1060);
  w.Code(1061, 32 + BitIf(EngineOption1061Bit0, 0) + BitIf(EngineOption1061Bit1, 1) +
                   BitIf(!EngineOption1061Bit2, 2) + BitIf(EngineOption1061Bit3, 3) +
                   BitIf(EngineOption1061Bit4, 4) + BitIf(IntervalFromRunEnd, 6));
  w.Dec(1062, 4, EngineValue1062);
  w.Flag(1066, EngineOption1066);
  w.Flag(1067, EngineOption1067);
  w.Flag(1068, CopyRightToLeft);
  w.Flag(1069, CopyLeftToRight);
  w.Code(1070, 32 + BitIf(DetectMoves, 0) + BitIf(DetectRenames, 1) +
                   BitIf(EngineOption1070Bit2, 2) + BitIf(EngineOption1070Bit3, 3) +
                   BitIf(EngineOption1070Bit4, 4) + BitIf(!EngineOption1070Bit6, 6));
  w.Flag(1071, UseSubfolderSelection);
  w.Piece(1072, ExactMirror ? (EngineOption1072F ? "J" : "D") : (EngineOption1072F ? "F" : "N"));
  w.Flag(1073, EngineOption1073);
  w.Flag(1074, EngineOption1074);
  w.Flag(1075, EngineOption1075);
  w.Flag(1076, EngineOption1076);
  w.Flag(1077, EngineOption1077);
  w.Int3(1078, EngineValue1078);
  w.CharPlus(1081, EngineValue1081 % 200, 32);
  w.Flag(1082, EngineOption1082);
  w.Code(1083, EscapedByte(EngineValue1083));
  w.Code(1084, EscapedByte(EngineValue1084));
  w.Flag(1085, EngineOption1085);
  w.Code(1086, 48 + BitIf(RestrictLeftToRight, 0) + BitIf(RestrictRightToLeft, 1) +
                   (2 - std::clamp(EngineValue1086, 0, 2)) * 4 + BitIf(EngineOption1086Bit6, 6));
  w.Code(1087, 48 + BitIf(EngineOption1087Bit0, 0) + BitIf(EngineOption1087Bit1, 1) +
                   BitIf(EngineOption1087Bit2, 2) + BitIf(UseDeviatingDatabaseName, 3) +
                   BitIf(EngineOption1087Bit6, 6));
  w.Real(1088, 20, 10, LastRun);
  w.Flag(1108, EngineOption1108);
  w.Flag(1109, EngineOption1109);
  w.Flag(1110, EngineOption1110);
  w.Flag(1111, EngineOption1111);
  w.Flag(1112, KeepBackupVersions);
  w.Dec(1113, 4, EngineValue1113);
  w.Flag(1117, EngineOption1117);
  w.Flag(1118, EngineOption1118);
  w.Fitted(1119, Utf8CutTo(EngineText1119, 49), 49);
  w.Code(kFormatColumn, kCurrentFormat);
  w.Time3(1169, true, TimeWindow.WindowStart);
  w.Time3(1172, true, TimeWindow.WindowEnd);
  w.Code(1175, 65 + BitIf(EngineOption1175Bit0, 0) + BitIf(TimeWindow.WindowOn, 1) +
                   BitIf(TimeWindow.StopOutsideWindow, 2) + BitIf(EngineOption1175Bit3, 3) +
                   BitIf(EngineOption1175Bit5, 5) + BitIf(EngineOption1175Bit6, 6));
  w.CharPlus(1176, std::clamp(EngineValue1176, 0, 100), 32);
  w.CharPlus(1177, std::clamp(EngineValue1177, 0, 100), 32);
  w.Code(1178, SecurityOptions2 > 0 ? (SecurityOptions2 | 32) : ' ');
  w.Code(1179, 65 + BitIf(EngineOption1179Bit0, 0) + BitIf(EngineOption1179Bit1, 1) +
                   BitIf(EngineOption1179Bit2, 2) + BitIf(EngineOption1179Bit3, 3) +
                   BitIf(EngineOption1179Bit4, 4) + BitIf(EngineOption1179Bit5, 5) +
                   BitIf(EngineOption1179Bit6, 6));
  w.Int3(1180, EngineValue1180);
  w.Code(1183, 32 + LeftFtp.ListingMode % 16 + 16 * (RightFtp.ListingMode % 16));
  w.CharPlus(1184, (EngineValue1184A & 3) + 4 * (EngineValue1184B & 3) + 64 * EngineOption1184Bit6,
             32);
  w.CharPlus(1185, std::min(std::abs(EngineValue1185), 9), 48);
  for (std::size_t i = 0; i < AdditionalTimes.size(); ++i) {
    w.Time3(1186 + 3 * i, AdditionalTimes[i].On, AdditionalTimes[i].Time);
  }
  w.CharPlus(1198, Sftp.AlgorithmsB, 32);
  w.B224(1199, 2, Sftp.AlgorithmsC);
  w.B224(1201, 2, Sftp.AlgorithmsD);
  w.B224(1203, 4, Sftp.BufferSize);
  w.B224(1207, 2, Sftp.PipelineLength);
  w.CharPlus(1209, EngineValue1209, 32);
  w.Int3(1210, EngineValue1210);
  w.Flag(1213, LeftNet.ConnectOptionA);
  w.Flag(1214, RightNet.ConnectOptionA);
  w.Flag(1215, LeftNet.ConnectOptionB);
  w.Flag(1216, RightNet.ConnectOptionB);
  w.Flag(1217, LeftNet.Use);
  w.Flag(1218, RightNet.Use);
  w.Fitted(1219, WideToAnsi(RightVolumeName), 30);
  w.Stamp5(1249, RunStateTime);
  w.Flag(1254, EngineOption1254);
  w.Flag(1255, EngineOption1255);
  w.Code(1256, 32 + BitIf(MonitorFolders, 0) + BitIf(MonitorAvailability, 1) +
                   BitIf(EngineOption1256Bit2, 2) + BitIf(EngineOption1256Bit3, 3) +
                   BitIf(EngineOption1256Bit4, 4) + BitIf(EngineOption1256Bit6, 6));
  w.CharPlus(1257, EngineValue1257 % 224, 32);
  w.CharPlus(1258, EngineValue1258 % 224, 32);
  w.CharPlus(1259, EngineValue1259, 97);
  w.Flag(1260, EngineOption1260);
  w.Flag(1261, EngineOption1261);
  w.CharPlus(1262, LeftFtp.TlsMode, 48);
  w.CharPlus(1263, LeftFtp.SslMethod, 48);
  w.CharPlus(1264, LeftFtp.AuthCommand, 48);
  w.CharPlus(1265, RightFtp.TlsMode, 48);
  w.CharPlus(1266, RightFtp.SslMethod, 48);
  w.CharPlus(1267, RightFtp.AuthCommand, 48);
  w.Code(1268, ShareOptions >= 3 ? EscapedByte(ShareOptions | 1) : ' ');
  w.Piece(1269, "N");
  w.Flag(1270, EngineOption1270);
  w.Code(1271, 48 + BitIf(EngineOption1271Bit0, 0) + BitIf(EngineOption1271Bit1, 1) +
                   BitIf(EngineOption1271Bit2, 2) + BitIf(EngineOption1271Bit3, 3) +
                   BitIf(EngineOption1271Bit6, 6));
  w.Dec(1272, 5, EngineValue1272);
  w.Flag(1277, ObeySpeedLimit);
  w.Piece(1278, OptionWriter::RealText(8, 3, SpeedLimit).substr(0, 8));
  w.Flag(1286, EngineOption1286);
  w.Int64Field(1287, 13, EngineValue1287);
  w.Int64Field(1300, 13, EngineValue1300);
  w.Flag(1313, UseFileAgeFilter);
  w.Dec(1314, 5, LeftFtp.Port % 100000);
  w.Dec(1319, 5, RightFtp.Port % 100000);
  w.Flag(1324, UseFolderMasks);
  w.Code(1325, 65 + BitIf(BinaryComparison, 0) + BitIf(EngineOption1325Bit3, 3) +
                   BitIf(EngineOption1325Bit4, 4) + BitIf(EngineOption1325Bit5, 5));
  w.Flag(1326, EngineOption1326);
  w.Code(1327, 48 + BitIf(IgnoreTwoSidedFiles, 0) + BitIf(EngineOption1327Bit1, 1) +
                   BitIf(IgnoreOneSidedFiles, 2) + BitIf(EngineOption1327Bit3, 3) +
                   BitIf(EngineOption1327Bit6, 6));
  w.Flag(1328, EngineOption1328);
  w.Code(1329, 65 + BitIf(EngineOption1329Bit0, 0) + BitIf(EngineOption1329Bit1, 1) +
                   BitIf(EngineOption1329Bit2, 2) + BitIf(EngineOption1329Bit3, 3) +
                   BitIf(AlternateDataStreams, 4) + BitIf(EngineOption1329Bit5, 5));
  w.Flag(1330, EngineOption1330);
  w.Flag(1331, EngineOption1331);
  w.Code(1332, 32 + BitIf(FlatRightSide, 0) + BitIf(EngineOption1332Bit1, 1) +
                   BitIf(EngineOption1332Bit2, 2) + BitIf(!EngineOption1332Bit3, 3) +
                   BitIf(UseVssWriters, 4) + BitIf(UseRemoteServiceOptions, 6));
  w.Flag(1333, CreateNewFolderEachTime);
  w.Flag(1334, EngineOption1334);
  w.Flag(1335, EngineOption1335);
  w.Flag(1336, EngineOption1336);
  w.Flag(1337, EngineOption1337);
  w.CharPlus(1338, EngineValue1338, 48);
  w.Flag(1339, AlignToSchedule);
  w.Dec(1340, 2, EngineValue1340);
  w.Dec(1342, 8, MaxAgeDays);
  w.Dec(1350, 8, MinAgeDays);
  w.CharPlus(1358, MoveFilesMode, 48);
  w.Flag(1359, EngineOption1359);
  w.Code(1360, 32 + BitIf(RunUponLogOff, 0) + BitIf(RunUponShutdown, 1) +
                   (EngineValue1360 & 7) * 4 + BitIf(EngineOption1360Bit6, 6));
  w.Piece(1361, "N");
  w.Flag(1362, EngineOption1362);
  w.CharPlus(1363, EngineValue1363, 65);
  w.Flag(1364, EngineOption1364);
  w.Flag(1365, EngineOption1365);
  w.Flag(1366, EngineOption1366);
  w.Flag(1367, EngineOption1367);
  w.Flag(1368, EngineOption1368);
  w.Flag(1369, EngineOption1369);
  w.CharPlus(1370, EngineValue1370, 48);
  w.Flag(1371, EngineOption1371);
  w.Code(1372, 32 + BitIf(UseQuellin, 0) + BitIf(EngineOption1372Bit1, 1) +
                   BitIf(EngineOption1372Bit2, 2) + BitIf(EngineOption1372Bit3, 3) +
                   BitIf(EngineOption1372Bit4, 4));
  w.Flag(1373, EngineOption1373);
  w.Code(1374, 48 + (EngineValue1374 & 7) + 8 * EngineOption1374Bit3 + 16 * EngineOption1374Bit4 +
                   32 * EngineOption1374Bit5 + 64 * EngineOption1374Bit6);
  w.Flag(1375, EngineOption1375);
  w.CharPlus(1376, QuellinMode, 48);
  w.Flag(1377, EngineOption1377);
  w.Stamp5(1378, EngineValue1378);
  w.Stamp5(1383, EngineValue1383);
  w.Code(1388, 32 + BitIf(EngineOption1388Bit0, 0) + BitIf(EngineOption1388Bit1, 1) +
                   BitIf(EngineOption1388Bit2, 2) + BitIf(EngineOption1388Bit3, 3));
  w.Stamp5(1389, NextFullRun);
  w.Int3(1394, LeftFtp.OptionBits);
  w.Int3(1397, RightFtp.OptionBits);
  w.Code(1400, 32 + BitIf(TimeWindow.EngineFlag, 0) + BitIf(EngineOption1400Bit1, 1) +
                   BitIf(EngineOption1400Bit2, 2) + BitIf(EngineOption1400Bit3, 3) +
                   BitIf(EngineOption1400Bit4, 4));
  w.Fitted(1401, EngineText1401, 253);
  w.Flag(1654, EngineOption1654);
  w.Dec(1655, 8, EngineValue1655);
  w.Piece(1663, base::EncodeSmallValueChar(BYTE(TimeWindow.Weekdays)));
  w.CharPlus(1664, EngineValue1664, 48);
  w.Flag(1665, EngineOption1665);
  w.Flag(1666, EngineOption1666);
  w.Flag(1667, EngineOption1667);
  w.Real(1668, 15, 7, FileDateFrom);
  w.Real(1683, 15, 7, FileDateTo);
  w.Flag(1698, EngineOption1698);
  w.Flag(1699, EngineOption1699);
  w.Flag(1700, EngineOption1700);
  w.Flag(1701, EngineOption1701);
  w.CharPlus(1702, std::min(CopierCount, 100), 48);
  w.Fitted(1703, MachineName, 16);
  w.Int64Field(1719, 16, VolumeSerial);
  w.Flag(1735, EngineOption1735);
  w.Flag(1736, EngineOption1736);
  w.Real(1737, 16, 6, ModifiedStamp);
  w.Flag(1753, EngineOption1753);
  w.Flag(1754, EngineOption1754);
  w.Code(1755, 64 + BitIf(LeftFtp.Passive, 0) + BitIf(RightFtp.Passive, 1) +
                   BitIf(LeftFtp.AsciiTransfer, 2) + BitIf(RightFtp.AsciiTransfer, 3) +
                   BitIf(LeftFtp.RenameSupported, 4) + BitIf(RightFtp.RenameSupported, 5));
  w.Code(1756, SecurityOptions > 0 ? (SecurityOptions | 64) : ' ');
  w.Blank(1757, 8);
  w.Piece(1765, "N");
  w.Piece(1766, "N");
  w.Piece(1767, UseZipPackages ? (ZipPackagesK ? "K" : "J") : "N");
  w.Dec(1768, 5, EngineValue1768);
  w.Int64Field(1773, 13, EngineValue1773);
  w.Dec(1786, 4, MaxHourOffset);
  w.CharPlus(1790, BitIf(EngineOption1790Bit0, 0) + BitIf(EngineOption1790Bit1, 1), 48);
  w.Flag(1791, FilenameMangling);
  w.Flag(1792, ZipCompression);
  w.Dec(1793, 1, std::abs(EncryptionMode % 10));
  w.ScrambledWide(1794, 64, EncryptionPassword);
  w.Flag(1858, EngineOption1858);
  const auto proxy = [&](std::size_t column, const TFTPSettings& ftp) {
    w.Dec(column, 1, std::abs(ftp.ProxyType % 10));
    w.Scrambled(column + 1, 36, ftp.ProxyHost);
    w.Dec(column + 37, 5, ftp.ProxyPort % 100000);
  };
  const auto logOnPassword = [&](std::size_t column, const TNetworkConnection& net,
                                 const TFTPSettings& ftp) {
    if (net.Use) {
      w.ScrambledWide(column, 25, net.Password);
    } else {
      w.Scrambled(column, 25, ftp.ProxyPassword);
    }
  };
  proxy(1859, LeftFtp);
  w.Scrambled(1901, 25, RightFtp.CertificatePassPhrase);
  logOnPassword(1926, LeftNet, LeftFtp);
  proxy(1951, RightFtp);
  w.ScrambledWide(1993, 25, RunAsDomain);
  logOnPassword(2018, RightNet, RightFtp);
  w.Flag(2043, MoveDeletedFiles);
  w.Flag(2044, EngineOption2044);
  w.Flag(2045, EngineOption2045);
  w.Flag(2046, EngineOption2046);
  AnsiString value = w.Finish();

  AgeLimitsToDateFilters(Now());
  return value;
}

// ---------------------------------------------------------------------------------------------

namespace {

// The remote settings of one side, read from its block or set to what layouts without it meant.
struct SideColumns {
  std::size_t sftpAuth, transport, extraMode, extraFlag, port;
  int passiveBit, asciiBit, renameBit, oldMethodShift;
};
constexpr SideColumns kLeftSide{1006, 1008, 1010, 1013, 1314, 0, 2, 4, 2};
constexpr SideColumns kRightSide{1007, 1009, 1011, 1014, 1319, 1, 3, 5, 4};

void ReadRemoteSide(const OptionReader& r, const SideColumns& c, TFTPSettings& ftp) {
  const auto defaults = [&ftp] {
    ftp.Passive = true;
    ftp.AsciiTransfer = false;
    ftp.ExtraFlag = false;
    ftp.ExtraMode = 0;
    ftp.SftpAuthTypes = 4;
    ftp.OptionBits = 0;
  };
  if (!r.HasRemoteBlocks()) {
    ftp.ProxyHost.clear();
    ftp.ProxyUser.clear();
    ftp.ProxyPassword.clear();
    ftp.ProxyPort = 21;
    ftp.Port = 21;
    defaults();
    return;
  }
  const int remote = r.Code(1755);
  if (remote < '@') {
    defaults();
    ftp.TransportMethod = 2;
  } else {
    const int bits = remote - 64;
    ftp.Passive = Bit(bits, c.passiveBit);
    ftp.SftpAuthTypes = r.Code(c.sftpAuth) - 32;
    ftp.ExtraFlag = r.Flag(c.extraFlag);
    const int method = r.Code(c.transport);
    if (method >= 128 && method <= 135) {
      ftp.TransportMethod = method - 128;
      ftp.AsciiTransfer = Bit(bits, c.asciiBit);
      ftp.RenameSupported = Bit(bits, c.renameBit);
    } else {
      ftp.TransportMethod = (bits >> c.oldMethodShift) & 3;
      ftp.AsciiTransfer = false;
    }
    if (r.F() < '0' && ftp.TransportMethod == 6) ftp.AsciiTransfer = false;
    ftp.ExtraMode = r.F() >= '5' ? r.Code(c.extraMode) - 48 : (r.Flag(c.extraMode) ? 1 : 0);
  }
  ftp.Port = int(r.Dec(c.port, 5, 21));
  if (ftp.Port < 1) ftp.Port = 21;
}

void ReadProxy(const OptionReader& r, std::size_t column, TFTPSettings& ftp) {
  if (!r.HasRemoteBlocks()) {
    ftp.ProxyType = 0;
    return;
  }
  ftp.ProxyType = r.IsDigit(column) ? r.Digit(column) : 0;
  ftp.ProxyHost = r.Scrambled(column + 1, 36);
  ftp.ProxyPort = int(r.Dec(column + 37, 5, 21));
  if (ftp.ProxyPort < 1) ftp.ProxyPort = 21;
}

// The log-on columns of a side carry the network log-on while it is used, else the proxy's.
void ReadLogOn(const OptionReader& r, std::size_t userColumn, std::size_t passwordColumn,
               TNetworkConnection& net, TFTPSettings& ftp) {
  if (!r.HasRemoteBlocks()) return;
  if (r.F() >= 34) {
    if (net.Use) {
      net.UserName = r.ScrambledWide(userColumn, 49);
    } else {
      ftp.ProxyUser = r.Scrambled(userColumn, 49);
    }
  }
  if (net.Use) {
    net.Password = r.ScrambledWide(passwordColumn, 25);
  } else {
    ftp.ProxyPassword = r.Scrambled(passwordColumn, 25);
  }
}

WideString ReadPath(const OptionReader& r, std::size_t column) {
  const WideString stored =
      r.F() >= '!' ? r.Ini(column, 255) : base::TrimBlanksWide(AnsiToWide(r.Text(column, 255)));
  WideString path;
  DecodeUrlCredentials(stored, path);
  if (path.size() == 2 && path[1] == u':') path += u'\\';
  return path;
}

}  // namespace

bool tSyncProfileBase::Decode(const AnsiString& value) {
  if (value.size() <= kLongestNonProfileValue) return false;
  OptionReader r(value);
  const unsigned char F = r.F();

  LeftPath = ReadPath(r, 1);
  RightPath = ReadPath(r, 256);
  // Layouts before the masks had sections of their own kept them here.
  if (r.Orig() < 2045) {
    if (FileMasks.empty()) FileMasks = AnsiToWide(r.Trimmed(511, 255));
    if (ExcludeMasks.empty()) ExcludeMasks = AnsiToWide(r.Trimmed(766, 255));
  }
  EngineOption709 = r.Flag(709);
  EngineOption710 = r.Flag(710);
  EngineOption711 = r.Flag(711);
  PartialFileUpdating = r.Flag(712);
  EngineOption713 = r.Flag(713);
  EngineOption714 = r.Flag(714);
  LeftNet.SharePath = F >= '#' ? r.Ini(715, 100) : WideString();
  RightNet.SharePath = F >= '#' ? r.Ini(815, 100) : WideString();
  if (F >= '1') {
    RunAsUserEnabled = r.Flag(915);
  } else if (F >= '#') {
    RunAsUserEnabled = r.Trimmed(915, 25).size() > 1;
    if (RunAsUserEnabled) {
      RunAsUser = r.ScrambledWide(915, 25);
      RunAsPassword = AnsiToWide(r.Scrambled(940, 25));
      RunAsDomain = r.ScrambledWide(1993, 25);
      RunAsUserEnabled = !RunAsUser.empty();
    }
  } else {
    RunAsUserEnabled = false;
    RunAsUser.clear();
    RunAsPassword.clear();
    RunAsDomain.clear();
  }
  SecurityAccountMapping = F >= '3' ? r.Ini(916, 32) : WideString();
  RestoreTargetDate = F >= '6' ? r.Stamp5(948) : 0;
  if (F >= '9') {
    const int tuning = r.Code(953);
    Sftp.CompressionLevel = BYTE(tuning & 15);
    Sftp.AutoAdjustCiphers = Bit(tuning, 4);
    Sftp.AutoAdjustTransferBlock = Bit(tuning, 6);
    Sftp.AlgorithmsA = std::int32_t(r.SftpB224(954, 5, 2013261823, 2147483647, 1));
    Sftp.DownloadBlockSize = int(r.SftpB224(959, 3, 8192, 1073741823, 512));
    Sftp.UploadBlockSize = int(r.SftpB224(962, 3, 32768, 1073741823, 512));
    const int algorithmsB = r.Code(1198) - 32;
    Sftp.AlgorithmsB = BYTE(algorithmsB <= 0 || algorithmsB > 63 ? 7 : algorithmsB);
    Sftp.AlgorithmsC = BYTE(r.SftpB224(1199, 2, 255, 255, 1));
    Sftp.AlgorithmsD = std::int32_t(r.SftpB224(1201, 2, 16383, 16383, 1));
    Sftp.BufferSize = int(r.SftpB224(1203, 4, 131072, 1073741823, 1024));
    Sftp.PipelineLength = int(r.SftpB224(1207, 2, 32, 16383, 1));
  } else {
    SetAdvancedDefaults();
  }
  if (F >= '$') {
    RightFtp.Certificate = r.Trimmed(965, 20);
  } else {
    RightFtp.Certificate.clear();
  }
  if (RightFtp.Certificate.empty()) RightFtp.Certificate = "none";
  if (F >= '&') {
    EngineValue985 = r.Code(985) - 132;
    if (F < '4' && EngineValue985 == 0) EngineValue985 = -10;
    EngineOption986 = r.Flag(986);
    EngineValue987 = r.Code(987) - 132;
    if (F < '4' && EngineValue987 == 0) EngineValue987 = -40;
  } else {
    EngineValue985 = 10;
    EngineOption986 = true;
    EngineValue987 = 40;
  }
  TimeToleranceSeconds = int(r.Dec(988, 5, 2));
  LaunchMissedRuns = r.Flag(993);
  RandomDelayMinutes = int(r.Dec(999, 5, 0));
  if (F < 'B') {
    LeftFtp.OptionBits = r.Code(1004) - 32;
    RightFtp.OptionBits = r.Code(1005) - 32;
  }
  LeftNet.Use = F >= '#' && r.Flag(1217);
  RightNet.Use = F >= '#' && r.Flag(1218);
  ReadRemoteSide(r, kLeftSide, LeftFtp);
  if (LeftFtp.TransportMethod == 3 && LeftFtp.SftpAuthTypes == 0) LeftFtp.SftpAuthTypes = 4;
  ReadRemoteSide(r, kRightSide, RightFtp);
  ReadLogOn(r, 511, 1926, LeftNet, LeftFtp);
  ReadLogOn(r, 560, 2018, RightNet, RightFtp);
  Monthly = r.Flag(1012);
  AgeLimitHours = double(r.Dec(1015, 6, 0)) / 3600;
  UseTimeTolerance = r.Flag(1021);
  IgnoreHourOffsets = r.Flag(1022);
  IntervalSeconds = r.Code(1023) < 33 ? 0 : std::min(r.Code(1023) - 32, 59);
  TimerOn = r.Flag(1024);
  EngineOption1025 = r.Flag(1025);
  NextRun = ReadNextRun(r);
  if (F >= ' ') ScheduleTime = r.Trimmed(994, 5).empty() ? NextRun : r.Stamp5(994);
  const auto extraValue = [&](std::size_t column) {
    return F >= ' ' && r.Code(column) > 99 ? r.Code(column) - 124 : 0;
  };
  LeftFtp.ExtraValue = extraValue(1031);
  RightFtp.ExtraValue = extraValue(1032);
  EngineValue1033 = r.Dec(1033, 13, 5242880);
  if (EngineValue1033 < 4096) EngineValue1033 = 524288000;
  IntervalDays = int(r.Dec(1046, 4, 0));
  IntervalHours = int(r.Dec(1050, 4, 0));
  IntervalMinutes = int(r.Dec(1054, 4, 0));
  if (IntervalDays > 400 || IntervalHours > 1200) {
    IntervalDays = 0;
    IntervalHours = 0;
    EngineOption1025 = false;
  }
  EngineOption1058 = F >= ')' ? r.Flag(1058) : true;
  const int c1059 = r.Code(1059);
  if (F >= '2') {
    EngineOption1059Bit0 = Bit(c1059, 0);
    EngineOption1059Bit1 = Bit(c1059, 1);
    TimeWindow.WindowWorkdaysOnly = Bit(c1059, 2);
    HasDatabaseBasePaths = Bit(c1059, 4);
    EngineOption1059Bit6 = Bit(c1059, 6);
  } else {
    EngineOption1059Bit0 = F >= '+' && r.Flag(1059);
    EngineOption1059Bit1 = false;
    TimeWindow.WindowWorkdaysOnly = false;
  }
  UseRestoreTargetDate = F >= '6' && Bit(c1059, 3);
  EngineOption1060 = r.Flag(1060);
  const int c1061 = r.Code(1061);
  EngineOption1061Bit0 = F >= '@' && Bit(c1061, 0);
  EngineOption1061Bit1 = Bit(c1061, 1);
  EngineOption1061Bit2 = !Bit(c1061, 2);
  EngineOption1061Bit3 = F >= '7' && Bit(c1061, 3);
  EngineOption1061Bit4 = F >= '7' && Bit(c1061, 4);
  IntervalFromRunEnd = F >= '7' && Bit(c1061, 6);
  EngineValue1062 = int(r.Dec(1062, 4, 0));
  EngineOption1066 = r.Flag(1066);
  EngineOption1067 = r.Flag(1067);
  CopyRightToLeft = r.Flag(1068);
  CopyLeftToRight = r.Flag(1069);
  const int c1070 = r.Code(1070);
  if (F >= 'A') {
    DetectMoves = Bit(c1070, 0);
    DetectRenames = Bit(c1070, 1);
    EngineOption1070Bit2 = Bit(c1070, 2);
    EngineOption1070Bit3 = Bit(c1070, 3);
    EngineOption1070Bit4 = Bit(c1070, 4);
    EngineOption1070Bit6 = !Bit(c1070, 6);
  } else {
    DetectMoves = r.Flag(1070);
    DetectRenames = EngineOption1070Bit2 = EngineOption1070Bit3 = EngineOption1070Bit4 = false;
    EngineOption1070Bit6 = true;
  }
  UseSubfolderSelection = r.Flag(1071);
  const char mirror = r.Char(1072);
  ExactMirror = mirror == 'D' || mirror == 'J';
  EngineOption1072F = mirror == 'F' || mirror == 'J';
  if (F < '>' && r.Flag(1112) && r.Flag(1791)) ExactMirror = false;
  EngineOption1073 = r.Flag(1073);
  EngineOption1074 = r.Flag(1074);
  EngineOption1075 = r.Flag(1075);
  EngineOption1076 = r.Flag(1076);
  EngineOption1077 = r.Flag(1077);
  EngineValue1078 = F >= '*' ? r.Int3(1078) : 0;
  EngineOption1082 = F >= '-' && r.Flag(1082);
  EngineValue1083 = BYTE(UnescapedByte(r.Code(1083)));
  EngineValue1084 = BYTE(UnescapedByte(r.Code(1084)));
  EngineOption1085 = r.Flag(1085);
  const int c1086 = r.Code(1086);
  RestrictLeftToRight = Bit(c1086, 0);
  RestrictRightToLeft = Bit(c1086, 1);
  EngineValue1086 = 2 - ((c1086 >> 2) & 3);
  EngineOption1086Bit6 = Bit(c1086, 6);
  const int c1087 = F >= '-' ? r.Code(1087) : 0;
  EngineOption1087Bit0 = Bit(c1087, 0);
  EngineOption1087Bit1 = Bit(c1087, 1);
  EngineOption1087Bit2 = Bit(c1087, 2);
  UseDeviatingDatabaseName = Bit(c1087, 3);
  EngineOption1087Bit6 = Bit(c1087, 6);
  LastRun = ReadLastRun(r);
  PreviousLastRun = LastRun;
  EngineOption1108 = r.Flag(1108);
  EngineOption1109 = r.Flag(1109);
  EngineOption1110 = r.Flag(1110);
  EngineOption1111 = r.Flag(1111);
  KeepBackupVersions = r.Flag(1112);
  EngineValue1113 = int(r.Dec(1113, 4, 2));
  EngineOption1117 = r.Flag(1117);
  EngineOption1118 = r.Flag(1118);
  const AnsiString text1119 = r.Trimmed(1119, 49);
  EngineText1119 = F >= 'D' ? platform::win::Utf8ToWide(text1119) : AnsiToWide(text1119);

  const int c1175 = r.Code(1175) - 65;
  if (F >= 31) {
    TimeWindow.WindowStart = r.Time3(1169).time;
    TimeWindow.WindowEnd = r.Time3(1172).time;
    EngineOption1175Bit0 = Bit(c1175, 0);
    TimeWindow.WindowOn = Bit(c1175, 1);
    TimeWindow.StopOutsideWindow = Bit(c1175, 2);
    EngineOption1175Bit3 = Bit(c1175, 3);
    EngineOption1175Bit5 = Bit(c1175, 5);
    EngineOption1175Bit6 = Bit(c1175, 6);
  } else {
    TimeWindow.WindowStart = TimeWindow.WindowEnd = 0;
    TimeWindow.WindowOn = TimeWindow.StopOutsideWindow = false;
  }
  EngineValue1176 = F >= '-' ? r.Code(1176) - 32 : 0;
  EngineValue1177 = F >= '-' ? r.Code(1177) - 32 : 0;
  // A blank is the marker alone: no option.
  SecurityOptions2 = F >= '-' && r.Char(1178) != ' ' ? r.Code(1178) : 0;
  if (F >= '.') {
    const int c1179 = r.Code(1179) - 65;
    EngineOption1179Bit0 = Bit(c1179, 0);
    EngineOption1179Bit1 = Bit(c1179, 1);
    EngineOption1179Bit2 = Bit(c1179, 2);
    EngineOption1179Bit3 = Bit(c1179, 3);
    EngineOption1179Bit4 = Bit(c1179, 4);
    EngineOption1179Bit5 = Bit(c1179, 5);
    EngineOption1179Bit6 = Bit(c1179, 6);
    EngineValue1180 = r.Int3(1180);
  } else {
    EngineOption1179Bit0 = EngineOption1179Bit1 = EngineOption1179Bit2 = true;
    EngineOption1179Bit4 = EngineOption1179Bit5 = EngineOption1179Bit6 = true;
    EngineOption1179Bit3 = false;
    EngineValue1180 = 1000;
  }
  if (F >= '/') {
    LeftFtp.ListingMode = r.Code(1183) & 15;
    RightFtp.ListingMode = BYTE(r.Code(1183) - 32) >> 4;
  } else {
    const int mode = base::ReadSetting("FTPCommand", "Main", false).empty() ? 0 : 5;
    LeftFtp.ListingMode = RightFtp.ListingMode = mode;
  }
  if (F < '7') {
    if (LeftFtp.TransportMethod == 6) LeftFtp.ListingMode = 2;
    if (RightFtp.TransportMethod == 6) RightFtp.ListingMode = 2;
  }
  if (F >= '.') {
    const int c1184 = r.Code(1184);
    EngineValue1184A = (c1184 - 32) & 3;
    EngineValue1184B = ((c1184 - 32) >> 2) & 3;
    EngineOption1184Bit6 = Bit(c1184, 6);
  } else {
    EngineValue1184A = EngineValue1184B = 0;
  }
  EngineValue1185 = r.IsDigit(1185, '3') ? r.Digit(1185) : 2;
  for (std::size_t i = 0; i < AdditionalTimes.size(); ++i) {
    const base::TimeOfDay time = r.Time3(1186 + 3 * i);
    AdditionalTimes[i] = TAdditionalTime{time.time, time.present};
  }
  EngineValue1209 = F >= '<' ? r.Code(1209) - 32 : 10;
  EngineValue1210 = F >= '=' ? r.Int3(1210) : 1;
  LeftNet.ConnectOptionA = r.Flag(1213);
  RightNet.ConnectOptionA = r.Flag(1214);
  LeftNet.ConnectOptionB = r.Flag(1215);
  RightNet.ConnectOptionB = r.Flag(1216);
  RightVolumeName = AnsiToWide(r.Trimmed(1219, 30));
  RunStateTime = r.Stamp5(1249);
  EngineOption1254 = r.Flag(1254);
  EngineOption1255 = r.Flag(1255);
  const int c1256 = r.Code(1256);
  if (F >= ';') {
    MonitorFolders = Bit(c1256, 0);
    MonitorAvailability = Bit(c1256, 1);
    EngineOption1256Bit2 = Bit(c1256, 2);
    EngineOption1256Bit3 = Bit(c1256, 3);
    EngineOption1256Bit4 = Bit(c1256, 4);
    EngineOption1256Bit6 = Bit(c1256, 6);
    if (F < '?') {
      // These layouts kept real-time modes only beside a timer; this system is always
      // recent enough for them.
      MonitorFolders = MonitorFolders && TimerOn;
      MonitorAvailability = MonitorAvailability && TimerOn;
      TimerOn = false;
    }
  } else {
    MonitorFolders = r.Flag(1256);
  }
  EngineValue1257 = r.Code(1257) - 32;
  EngineValue1258 = r.Code(1258) - 32;
  EngineValue1259 = r.Code(1259) - 97;
  if (EngineValue1259 < 0 || EngineValue1259 > 100) EngineValue1259 = 90;
  EngineOption1260 = r.Flag(1260);
  EngineOption1261 = r.Flag(1261);
  const auto tls = [&](std::size_t column, TFTPSettings& ftp) {
    ftp.TlsMode = r.IsDigit(column, '2') ? r.Digit(column) : 0;
    const bool anyDigit = F >= '-' && r.Code(column + 1) >= '0';
    ftp.SslMethod = r.IsDigit(column + 1, '3') || anyDigit ? r.Digit(column + 1) : 0;
    ftp.AuthCommand = r.IsDigit(column + 2, '4') ? r.Digit(column + 2) : 0;
  };
  tls(1262, LeftFtp);
  tls(1265, RightFtp);
  const int shares = UnescapedByte(r.Code(1268));
  ShareOptions = Bit(shares, 0) && shares <= 63 ? shares : 0;
  EngineOption1270 = F >= '&' ? r.Flag(1270) : true;
  const int c1271 = r.Code(1271);
  if (F >= '\'') {
    EngineOption1271Bit0 = Bit(c1271, 0);
    EngineOption1271Bit1 = Bit(c1271, 1);
    EngineOption1271Bit2 = Bit(c1271, 2);
    EngineOption1271Bit3 = Bit(c1271, 3);
    EngineOption1271Bit6 = Bit(c1271, 6);
  } else {
    EngineOption1271Bit0 = r.Char(1271) != 'N' && r.Char(1271) != '0';
    EngineOption1271Bit2 = r.Char(1271) == '2';
    EngineOption1271Bit1 = EngineOption1271Bit3 = false;
  }
  EngineValue1272 = int(r.Dec(1272, 5, 30));
  ObeySpeedLimit = r.Flag(1277);
  SpeedLimit = r.Real(1278, 8).value_or(1.0);
  EngineOption1286 = r.Flag(1286);
  EngineValue1287 = r.Dec(1287, 13, 0);
  EngineValue1300 = r.Dec(1300, 13, Int64(1) << 36);
  UseFileAgeFilter = r.Flag(1313);
  UseFolderMasks = r.Flag(1324);
  const int c1325 = r.Code(1325);
  if (c1325 < 65) {
    BinaryComparison = false;
  } else {
    BinaryComparison = Bit(c1325 - 65, 0);
    EngineOption1325Bit3 = Bit(c1325 - 65, 3);
    EngineOption1325Bit4 = Bit(c1325 - 65, 4);
    EngineOption1325Bit5 = Bit(c1325 - 65, 5);
  }
  EngineOption1326 = r.Flag(1326);
  const int c1327 = r.Code(1327);
  if (r.IsJOrN(1327)) {
    IgnoreTwoSidedFiles = r.Flag(1327);
    IgnoreOneSidedFiles = EngineOption1327Bit3 = EngineOption1327Bit6 = false;
  } else {
    IgnoreTwoSidedFiles = Bit(c1327, 0);
    EngineOption1327Bit1 = Bit(c1327, 1);
    IgnoreOneSidedFiles = Bit(c1327, 2);
    EngineOption1327Bit3 = Bit(c1327, 3);
    EngineOption1327Bit6 = Bit(c1327, 6);
  }
  EngineOption1328 = r.Flag(1328);
  const int c1329 = r.Code(1329) - 65;
  EngineOption1329Bit0 = Bit(c1329, 0);
  EngineOption1329Bit1 = Bit(c1329, 1);
  EngineOption1329Bit2 = UseFileAgeFilter && Bit(c1329, 2);
  EngineOption1329Bit3 = Bit(c1329, 3);
  AlternateDataStreams = Bit(c1329, 4);
  EngineOption1330 = r.Flag(1330);
  EngineOption1331 = r.Flag(1331);
  const int c1332 = r.Code(1332);
  if (F < 'A' && r.IsJOrN(1332)) {
    FlatRightSide = r.Flag(1332);
    EngineOption1332Bit1 = EngineOption1332Bit2 = UseVssWriters = UseRemoteServiceOptions = false;
    EngineOption1332Bit3 = true;
  } else {
    FlatRightSide = Bit(c1332, 0);
    EngineOption1332Bit1 = Bit(c1332, 1);
    EngineOption1332Bit2 = Bit(c1332, 2);
    EngineOption1332Bit3 = !Bit(c1332, 3);
    UseVssWriters = Bit(c1332, 4);
    UseRemoteServiceOptions = Bit(c1332, 6);
  }
  CreateNewFolderEachTime = r.Flag(1333);
  EngineOption1334 = r.Flag(1334);
  EngineOption1335 = r.Flag(1335);
  EngineOption1336 = r.Flag(1336);
  EngineOption1337 = r.Flag(1337);
  EngineValue1338 = F >= '%' && r.IsDigit(1338, '3') ? r.Digit(1338) : 1;
  AlignToSchedule = r.Flag(1339);
  EngineValue1340 = int(r.Dec(1340, 2, 1));
  MaxAgeDays = int(r.Dec(1342, 8, kNoFileAgeDays));
  MinAgeDays = int(r.Dec(1350, 8, 0));
  MoveFilesMode = r.IsDigit(1358, '4') ? r.Digit(1358) : (r.Char(1358) == 'J' ? 1 : 0);
  EngineOption1359 = r.Flag(1359);
  const int c1360 = r.Code(1360);
  if (r.IsJOrN(1360)) {
    RunUponLogOff = r.Flag(1360);
    RunUponShutdown = EngineOption1360Bit6 = false;
    EngineValue1360 = 0;
  } else {
    RunUponLogOff = Bit(c1360, 0);
    RunUponShutdown = Bit(c1360, 1);
    EngineValue1360 = (c1360 >> 2) & 7;
    EngineOption1360Bit6 = Bit(c1360, 6);
  }
  EngineOption1362 = r.Flag(1362);
  EngineValue1363 = r.Char(1363) >= 'A' && r.Char(1363) <= 'D' ? r.Code(1363) - 65 : 2;
  EngineOption1364 = r.Flag(1364);
  EngineOption1365 = r.Flag(1365);
  EngineOption1366 = r.Flag(1366);
  EngineOption1367 = r.Flag(1367);
  EngineOption1368 = r.Flag(1368);
  EngineOption1369 = r.Flag(1369);
  EngineValue1370 = r.IsDigit(1370) ? r.Digit(1370) : 1;
  EngineOption1371 = r.Flag(1371);
  const int c1372 = r.Code(1372);
  if (r.IsJOrN(1372)) {
    UseQuellin = r.Flag(1372);
  } else {
    UseQuellin = Bit(c1372, 0);
    EngineOption1372Bit1 = Bit(c1372, 1);
    EngineOption1372Bit2 = Bit(c1372, 2);
    EngineOption1372Bit3 = Bit(c1372, 3);
    EngineOption1372Bit4 = Bit(c1372, 4);
  }
  EngineOption1373 = r.Flag(1373);
  const int d1374 = r.Code(1374) - 48;
  if ((d1374 >= 0 && d1374 <= 5) || F >= ',') {
    EngineValue1374 = d1374 & 7;
    EngineOption1374Bit3 = Bit(d1374, 3);
    EngineOption1374Bit4 = Bit(d1374, 4);
    EngineOption1374Bit5 = Bit(d1374, 5);
    EngineOption1374Bit6 = Bit(d1374, 6);
    EngineOption1329Bit5 = Bit(c1329, 5);
    EngineValue1081 = 1;
    if (F < ',') {
      EngineOption1374Bit4 = true;
    } else {
      EngineValue1081 = r.Code(1081) - 32;
      if (EngineValue1081 < 0 || EngineValue1081 > 100) EngineValue1081 = 1;
    }
  } else {
    EngineValue1374 = 5;
    EngineOption1374Bit4 = true;
  }
  EngineOption1375 = r.Flag(1375);
  const int quellin = r.Code(1376) - 48;
  QuellinMode = (quellin >= 0 && quellin <= 3) || (F >= ':' && quellin >= 4) ? quellin : 0;
  if (QuellinMode == 2) QuellinMode = 1;
  EngineOption1377 = r.Flag(1377);
  EngineValue1378 = F >= '>' ? r.Stamp5(1378, true) : kDefaultLaunchOffset;
  EngineValue1383 = F >= '>' ? r.Stamp5(1383, true) : kDefaultLaunchOffset;
  const int c1388 = r.Code(1388);
  EngineOption1388Bit0 = F >= '>' ? Bit(c1388, 0) : true;
  const bool old1175Bit4 = Bit(c1175, 4);
  EngineOption1388Bit1 = F >= 'F' ? Bit(c1388, 1) : old1175Bit4;
  EngineOption1388Bit2 = F >= 'F' ? Bit(c1388, 2) : old1175Bit4;
  EngineOption1388Bit3 = F >= 'G' && Bit(c1388, 3);
  NextFullRun = F >= '@' ? r.Stamp5(1389) : 0;
  if (F >= 'B') {
    LeftFtp.OptionBits = r.Int3(1394);
    RightFtp.OptionBits = r.Int3(1397);
  }
  const int c1400 = r.Code(1400);
  if (F >= 'C') {
    TimeWindow.EngineFlag = Bit(c1400, 0);
    EngineOption1400Bit1 = Bit(c1400, 1);
    EngineOption1400Bit2 = Bit(c1400, 2);
    EngineOption1400Bit3 = Bit(c1400, 3);
    EngineOption1400Bit4 = Bit(c1400, 4);
  } else {
    TimeWindow.EngineFlag = TimeWindow.WindowOn && TimeWindow.StopOutsideWindow &&
                            EngineOption1175Bit5 &&
                            (base::IsRemoteUrl(LeftPath) || base::IsRemoteUrl(RightPath));
    EngineOption1400Bit1 = false;
  }
  EngineText1401 = F >= 'G' ? r.Trimmed(1401, 253) : r.Trimmed(609, 100);
  EngineOption1654 = r.Flag(1654);
  EngineValue1655 = int(r.Dec(1655, 8, 3));
  if (EngineValue1655 == 0) EngineValue1655 = 3;
  if (F >= '(') {
    TimeWindow.Weekdays = base::DecodeSmallValueChar(r.Text(1663, 1));
  } else {
    try {
      TimeWindow.Weekdays = base::DecodeCountCharA(r.Text(1663, 1));
    } catch (const platform::win::Exception&) {
      TimeWindow.Weekdays = 0;
    }
  }
  if ((TimeWindow.Weekdays & kAllWeekdays) == 0) TimeWindow.Weekdays = kAllWeekdays;
  if (r.Char(1330) == ' ') {
    EngineValue1664 = !CopyLeftToRight || (CopyLeftToRight && CopyRightToLeft) ? 1 : 0;
  } else {
    EngineValue1664 = r.IsDigit(1664, '4') ? r.Digit(1664) : 2;
  }
  EngineOption1665 = r.Flag(1665);
  EngineOption1666 = r.Flag(1666);
  EngineOption1667 = r.Flag(1667);
  const auto oldDays = [&](std::size_t column) -> std::optional<double> {
    const auto date = ParseDateTimeText(r.Text(column, 10));
    if (!date) return std::nullopt;
    return std::trunc(*date);
  };
  if (const auto from = r.Real(1668, 15)) {
    FileDateFrom = *from;
  } else {
    FileDateFrom = oldDays(1314).value_or(2.0);
  }
  if (const auto to = r.Real(1683, 15)) {
    FileDateTo = *to;
  } else if (const auto days = oldDays(1324)) {
    FileDateTo = *days + 0.9999999;
  } else {
    FileDateTo = kNoUpperFileDate;
  }
  AgeLimitsToDateFilters(Now());
  EngineOption1698 = r.Flag(1698);
  EngineOption1699 = r.Flag(1699);
  EngineOption1700 = r.Flag(1700);
  EngineOption1701 = r.Flag(1701);
  CopierCount = F >= '8' && r.Code(1702) >= 49 ? r.Code(1702) - 48 : 1;
  MachineName = r.Trimmed(1703, 16);
  const Int64 serial = r.Dec(1719, 16, 0);
  VolumeSerial = serial >= 0 && serial <= 4294967295LL ? DWORD(serial) : 0;
  EngineOption1735 = r.Flag(1735);
  EngineOption1736 = r.Flag(1736);
  ModifiedStamp = r.Real(1737, 16).value_or(0);
  EngineOption1753 = r.IsJOrN(1753) ? r.Flag(1753) : true;
  EngineOption1754 = r.Flag(1754);
  const char security = r.Char(1756);
  SecurityOptions = security == ' ' || r.IsDigit(1756) ? 0 : r.Code(1756);
  UseZipPackages = r.Char(1767) == 'J' || r.Char(1767) == 'K';
  ZipPackagesK = r.Char(1767) == 'K';
  const Int64 value1768 = r.Dec(1768, 5, 250);
  EngineValue1768 = value1768 < 1 ? 250 : int(std::min<Int64>(value1768, 32767));
  EngineValue1773 = r.Dec(1773, 13, 5242880);
  if (EngineValue1773 < 100) EngineValue1773 = 5242880;
  MaxHourOffset = int(r.Dec(1786, 4, 1));
  if (r.IsJOrN(1790)) {
    EngineOption1790Bit0 = r.Flag(1790);
  } else {
    EngineOption1790Bit0 = Bit(r.Code(1790), 0);
    EngineOption1790Bit1 = Bit(r.Code(1790), 1);
  }
  FilenameMangling = r.Flag(1791);
  ZipCompression = r.Flag(1792);
  EncryptionMode = r.IsDigit(1793) ? r.Digit(1793) : 0;
  if (r.Orig() >= 1857) {
    EncryptionPassword = F >= 'E' ? r.ScrambledWide(1794, 64) : AnsiToWide(r.Scrambled(1794, 64));
  } else {
    EncryptionPassword.clear();
  }
  EngineOption1858 = r.Flag(1858);
  ReadProxy(r, 1859, LeftFtp);
  if (F >= '$') {
    const AnsiString phrase = r.Scrambled(1901, 25);
    RightFtp.CertificatePassPhrase = F >= 'E' ? phrase : WideToAnsi(base::IniStringToWide(phrase));
  }
  ReadProxy(r, 1951, RightFtp);
  if (F < 34 && r.HasRemoteBlocks()) {
    LeftFtp.ProxyUser = r.Scrambled(1901, 25);
    RightFtp.ProxyUser = r.Scrambled(1993, 25);
  }
  MoveDeletedFiles = r.Flag(2043);
  EngineOption2044 = r.Flag(2044);
  EngineOption2045 = r.Flag(2045);
  r.CompleteLastColumn(UseZipPackages);
  EngineOption2046 = r.Flag(2046);
  return true;
}

}  // namespace profile
