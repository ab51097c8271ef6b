// Tests of the helpers shared around file pairs.
#include "base/SyncFileHelpers.h"

#include <gtest/gtest.h>

#include "base/ShellServices.h"
#include "platform/forms/MainLoop.h"
#include "platform/win/DateTime.h"
#include "platform/win/Errors.h"
#include "platform/win/FormatSettings.h"
#include "platform/win/Text.h"
#include "testing/Environment.h"

namespace base {
namespace {

namespace pw = platform::win;

// The tests compare each helper's result with a fixed text, number or date, so a changed blank,
// separator or rounding rule shows up at once. Results that depend on number and date formats use
// a fixture that installs default format settings, and those that also depend on the present
// moment add a virtual clock and a main loop on top of it. Tests of local time set a zone of their
// own, and the remaining helpers are called without any preparation. The case tables stream the
// input into the failure message, which tells the failing row apart.
constexpr const char* kCentralEurope = "CET-1CEST,M3.5.0,M10.5.0/3";

TDateTime At(int year, int month, int day, int hour, int minute, int second, int ms = 0) {
  return pw::CombineDateTime(pw::EncodeDate(year, month, day),
                             pw::EncodeTime(hour, minute, second, ms));
}

// Holds the default format settings for as long as a test's fixture lives, so the separators and
// day names of the machine running the tests cannot reach the expected texts.
class FixedFormats : public ::testing::Test {
 protected:
  pw::ScopedFormatSettings formats_{pw::TFormatSettings{}};
};

// A fixed "now" (2010-06-28 12:00, a Monday) on the main loop's clock.
class FixedNow : public FixedFormats {
 protected:
  // Date values count days from 1899-12-30, with the time of day as the fraction: 40'357 is
  // 2010-06-28 and .5 is noon.
  static constexpr double kNoon = 40'357.5;
  // The order of these members matters: the loop takes the clock and the scope takes the loop, so
  // each must be built before its user. Destruction runs in reverse and ends the scope first.
  platform::forms::VirtualClock clock_{kNoon};
  platform::forms::MainLoop loop_{clock_};
  platform::forms::MainLoopScope scope_{loop_};
};

using PathMacroTest = FixedNow;

TEST_F(PathMacroTest, DateMacrosOfAMonday) {
  const TDateTime monday = At(2010, 6, 28, 9, 0, 0);
  // The 28th falls in the fourth block of seven days, which gives both "4" for $MONTHWEEKNUM and
  // "Week 4" for $DWMQ. The last row shows that the case of a macro name does not matter.
  const struct {
    const char16_t* macro;
    const char16_t* value;
  } cases[] = {
      {u"$2WEEKSDAYS", u"B Monday"}, {u"$WEEKDAY", u"Monday"}, {u"$WEEKDAYNUM", u"1"},
      {u"$MONTHWEEKNUM", u"4"},      {u"$WEEKOFYEAR", u"26"},  {u"$MONTH", u"June"},
      {u"$MONTHNUM", u"06"},         {u"$MONTHDAY", u"28"},    {u"$DAYOFMONTH", u"28"},
      {u"$YEAR", u"2010"},           {u"$DWMQ", u"Week 4"},    {u"$DATE", u"2010-06-28"},
      {u"$year", u"2010"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ExpandPathMacrosOf(u"D:\\B\\" + WideString(c.macro) + u"\\x", monday),
              u"D:\\B\\" + WideString(c.value) + u"\\x")
        << pw::WideToUtf8(c.macro);
}

TEST_F(PathMacroTest, AMacroThatBeginsAnotherStopsNeither) {
  const TDateTime monday = At(2010, 6, 28, 9, 0, 0);
  // $WEEKDAY is also the beginning of $WEEKDAYNUM, and $MONTH that of $MONTHNUM and $MONTHDAY.
  // Both orders are tried, since a plain text search for the short name would hit the long one and
  // leave "MondayNUM" behind.
  EXPECT_EQ(ExpandPathMacrosOf(u"A\\$WEEKDAYNUM\\$WEEKDAY", monday), u"A\\1\\Monday");
  EXPECT_EQ(ExpandPathMacrosOf(u"A\\$WEEKDAY\\$WEEKDAYNUM", monday), u"A\\Monday\\1");
  EXPECT_EQ(ExpandPathMacrosOf(u"A\\$MONTHNUM\\$MONTH", monday), u"A\\06\\June");
  EXPECT_EQ(ExpandPathMacrosOf(u"A\\$MONTHDAY-$MONTH-$MONTHNUM", monday), u"A\\28-June-06");
  // Only the first occurrence of each macro is replaced.
  EXPECT_EQ(ExpandPathMacrosOf(u"$YEAR\\$YEAR", monday), u"2010\\$YEAR");
  // A name that only begins like a macro is no macro.
  EXPECT_EQ(ExpandPathMacrosOf(u"A\\$YEARLY", monday), u"A\\$YEARLY");
}

TEST_F(PathMacroTest, DriveRotation) {
  const TDateTime march1 = At(2010, 3, 1, 9, 0, 0);  // a Monday in a quarter's third month
  // The list has two effects: the chosen drive replaces the one at the start of the path, and the
  // brackets disappear from the text. Month 3 takes the third entry, so E: becomes G:.
  EXPECT_EQ(ExpandPathMacrosOf(u"E:\\Backup\\$DWMQ[E:,F:,G:]", march1), u"G:\\Backup\\Month 3");
  // The commas may be left out, and the drive keeps the case it has in the list.
  EXPECT_EQ(ExpandPathMacrosOf(u"E:\\Backup\\$DWMQ[e:f:g:]\\x", march1), u"g:\\Backup\\Month 3\\x");
  const TDateTime tuesday = At(2010, 6, 15, 9, 0, 0);
  // A Tuesday takes the second of the three drives.
  EXPECT_EQ(ExpandPathMacrosOf(u"E:\\$DWMQ[E:,F:,G:]", tuesday), u"F:\\Tuesday");
  // Brackets of another form stay, and the drive with them.
  EXPECT_EQ(ExpandPathMacrosOf(u"E:\\$DWMQ[E,F]", tuesday), u"E:\\Tuesday[E,F]");
  // An empty list and one without its closing bracket are no lists either: $DWMQ itself is still
  // replaced, while the rest stays as plain text.
  EXPECT_EQ(ExpandPathMacrosOf(u"E:\\$DWMQ[]", tuesday), u"E:\\Tuesday[]");
  EXPECT_EQ(ExpandPathMacrosOf(u"E:\\$DWMQ[E:,F:", tuesday), u"E:\\Tuesday[E:,F:");
}

TEST_F(PathMacroTest, UserFoldersAndNames) {
  // Setting the names here keeps them from being read from the real environment. The two user
  // names differ on purpose: $MAINUSERNAME must give "ann", while the notebook path is built with
  // the process's user, "bob".
  SetStartUserNames({"/home/ann", "ann", "bob"});
  SetNotebookDocumentsHost(u"laptop");
  test_support::ScopedEnvironment appData("APPDATA", "C:\\Users\\ann\\AppData");
  test_support::ScopedEnvironment variable("PENDREL_MACRO_TEST", "Sub");
  test_support::ScopedEnvironment allUsers("ALLUSERSPROFILE", "C:\\ProgramData");
  EXPECT_EQ(ExpandPathMacrosOf(u"$MAINUSERPROFILE\\$MAINUSERNAME"), u"/home/ann\\ann");
  EXPECT_EQ(ExpandPathMacrosOf(u"$MYNOTEBOOKDOCUMENTS\\x"),
            u"\\\\laptop\\C\\Documents and Settings\\bob\\bob's Documents\\x");
  // One text holds both kinds of reference, so this also checks that a %NAME% after a macro is
  // still expanded.
  EXPECT_EQ(ExpandPathMacrosOf(u"$APPDATA\\%PENDREL_MACRO_TEST%"), u"C:\\Users\\ann\\AppData\\Sub");
  EXPECT_EQ(ExpandPathMacrosOf(u"$MYDOCUMENTS\\x"), GetMyDocumentsFolder() + u"\\x");
  EXPECT_EQ(ExpandPathMacrosOf(u"$PROGDRIVE\\x"), u"C:\\x");
  EXPECT_EQ(ExpandPathMacrosOf(u"$COMMONAPPDATA\\$ALLUSERSPROFILE"),
            u"C:\\ProgramData\\C:\\ProgramData");
}

TEST_F(PathMacroTest, NoDateMeansNowAndTimeIsAlwaysNow) {
  EXPECT_EQ(ExpandPathMacrosOf(u"$DATE"), u"2010-06-28");
  // The given date is 08:00 in 2001, yet the result is the clock's noon. Dots separate the parts
  // because a colon cannot stand in a Windows file name.
  EXPECT_EQ(ExpandPathMacrosOf(u"$TIME", At(2001, 1, 1, 8, 0, 0)), u"12.00.00");
}

using NextRunTextTest = FixedNow;

TEST_F(NextRunTextTest, WaitingCodes) {
  EXPECT_EQ(NextRunText(false, false, false, kNextRunWaitingForAvailability),
            u"Waiting For Availability");
  // With the scheduler off, the availability and monitoring codes lose their own text, but waiting
  // for log-on keeps it.
  EXPECT_EQ(NextRunText(true, false, false, kNextRunWaitingForAvailability), u"Scheduler OFF");
  EXPECT_EQ(NextRunText(false, true, false, kNextRunMonitoringFolders), u"Monitoring Folders");
  EXPECT_EQ(NextRunText(true, false, false, kNextRunMonitoringFolders), u"Scheduler OFF");
  EXPECT_EQ(NextRunText(true, false, false, kNextRunWaitingForLogOn), u"Waiting For Log-On");
  EXPECT_EQ(NextRunText(false, false, false, kNextRunWaitingForLogOff), u"Waiting For Log-Off");
}

TEST_F(NextRunTextTest, DatesRelativeToToday) {
  // All rows are relative to noon on 2010-06-28. A second of 59 is rounded before the text is
  // made, so 10:14:59 reads 10:15. With the scheduler off, the seconds are left out even when
  // asked for, and 11:00, already past at noon, leaves only "Scheduler OFF". The value 34'999.5
  // lies in October 1995 and gives no text, just as 0 does.
  const struct {
    bool schedulerOff, html, withSeconds;
    TDateTime value;
    const char16_t* text;
  } cases[] = {
      {false, false, false, At(2010, 6, 28, 15, 30, 20), u"Today, 15:30"},
      {false, false, true, At(2010, 6, 28, 15, 30, 20), u"Today, 15:30:20"},
      {false, false, false, At(2010, 6, 28, 10, 14, 59), u"Today, 10:15"},
      {false, false, false, At(2010, 6, 29, 9, 0, 0), u"Tomorrow, 09:00"},
      {false, false, false, At(2010, 6, 27, 9, 0, 0), u"Yesterday, 09:00"},
      {false, false, false, At(2010, 7, 5, 9, 0, 0), u"2010-07-05, 09:00"},
      {false, true, false, At(2010, 6, 28, 15, 30, 0),
       u"<html>Today, <font color=\"#AA5500\">15:30"},
      {true, false, true, At(2010, 6, 28, 15, 30, 20), u"Scheduler OFF (15:30)"},
      {true, false, false, At(2010, 6, 29, 9, 0, 0), u"Scheduler OFF (2010-06-29 09:00)"},
      {true, true, false, At(2010, 6, 28, 15, 30, 0),
       u"<html>Scheduler OFF (<font color=\"#AA5500\">15:30</font>)"},
      {true, true, false, At(2010, 6, 28, 11, 0, 0), u"Scheduler OFF"},
      {false, false, false, 0, u""},
      {false, false, false, 34'999.5, u""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(NextRunText(c.schedulerOff, c.html, c.withSeconds, c.value), c.text) << c.value;
}

using SizeTextTest = FixedFormats;

TEST_F(SizeTextTest, AutomaticUnitsFollowTheThresholds) {
  // Numbers are padded to five characters. Bytes give way to kB at 1,000,000, and kB to MB at
  // 1,000,000 kB, which is 1,024,000,000 bytes. MB give way sooner: 12,288 MB already read as 12
  // GB.
  const struct {
    Int64 size;
    const char* text;
  } cases[] = {
      {0, "    0   "},
      {999'999, "999,999   "},
      {1'000'000, "  977 kB"},
      {1'000'000'000, "976,563 kB"},
      {1'024'000'000, "  977 MB"},
      {Int64(12) << 30, "   12 GB"},
      {Int64(5) << 40, "5,120 GB"},
      {-1, " unknown "},
  };
  for (const auto& c : cases)
    EXPECT_EQ(SizeToText(false, kSizeUnitAutomatic, c.size), c.text) << c.size;
}

TEST_F(SizeTextTest, AGivenUnitAndTheBytesWord) {
  EXPECT_EQ(SizeToText(true, kSizeUnitAutomatic, 512), "  512 Bytes");
  EXPECT_EQ(SizeToText(true, kSizeUnitBytes, 73'566'056'448), "73,566,056,448 Bytes");
  // Halves round up, so 512 bytes, exactly 0.5 kB, give 1. It is no general rounding up: 2,000,000
  // bytes are 1953.125 kB and read 1,953 below.
  EXPECT_EQ(SizeToText(false, kSizeUnitKB, 512), "    1 kB");
  EXPECT_EQ(SizeToText(false, kSizeUnitMB, 3 << 20), "    3 MB");
  EXPECT_EQ(SizeToText(false, kSizeUnitGB, Int64(3) << 30), "    3 GB");
  EXPECT_EQ(SizeToTextWithBytes(512), "512 Bytes");
  EXPECT_EQ(SizeToTextWithBytes(2'000'000), "1,953 kB");
}

TEST_F(SizeTextTest, TheThousandsSeparatorComesFromTheFormats) {
  pw::TFormatSettings german;
  german.ThousandSeparator = u'.';
  german.DecimalSeparator = u',';
  // This inner scope overrides the fixture's settings, so both separators must be looked up at the
  // time of the call.
  pw::ScopedFormatSettings scope(german);
  EXPECT_EQ(SizeToText(false, kSizeUnitAutomatic, 999'999), "999.999   ");
  EXPECT_EQ(SizeToShortText(" ", 1536), "1,5 kB");
}

TEST_F(SizeTextTest, ShortTextsPickTheLargestUnitReached) {
  EXPECT_EQ(SizeToShortText(" ", 1536), "1.5 kB");
  // A negative size is written in kB without the given separator.
  EXPECT_EQ(SizeToShortText(" ", -1536), "-1.5kB");
  // There is no bytes form here: 100 bytes are 0.098 kB and round to 0.1.
  EXPECT_EQ(SizeToShortText("", 100), "0.1kB");
  EXPECT_EQ(SizeToShortText(" ", 5 << 20), "5.0 MB");
  EXPECT_EQ(SizeToShortText(" ", (Int64(3) << 30) / 2), "1.5 GB");
  EXPECT_EQ(SizeToShortText(" ", Int64(2) << 40), "2.0 TB");
  EXPECT_EQ(SizeToShortTextRounded(" ", 1536), "2 kB");
  EXPECT_EQ(SizeToShortTextRounded(" ", Int64(7) << 30), "7 GB");
}

TEST(UtcTimeStampTest, WritesTheValueAsItIs) {
  EXPECT_EQ(FormatUtcTimeStamp(At(2010, 6, 25, 14, 3, 7)), u"2010-06-25T14-03-07Z");
  // A year below 1000 is padded to four digits, which keeps the stamp's length fixed.
  EXPECT_EQ(FormatUtcTimeStamp(At(987, 1, 2, 3, 4, 5)), u"0987-01-02T03-04-05Z");
}

TEST(UtcTimeStampTest, ReadsWithTheOffsetOfItsOwnDate) {
  test_support::ScopedTimeZone zone(kCentralEurope);
  // Summer and winter give different offsets whatever today is.
  EXPECT_EQ(ParseUtcTimeStamp("2010-06-25T14:03:07Z"), At(2010, 6, 25, 16, 3, 7));
  // Winter adds one hour where summer adds two, and hyphens are accepted between the time parts as
  // well as colons.
  EXPECT_EQ(ParseUtcTimeStamp("2010-01-25T14-03-07Z"), At(2010, 1, 25, 15, 3, 7));
  // The added hour carries into the next day, month and year, and the fraction of a second is
  // dropped.
  EXPECT_EQ(ParseUtcTimeStamp("2010-12-31T23:30:00.5Z"), At(2011, 1, 1, 0, 30, 0));
  EXPECT_EQ(ParseUtcTimeStamp("2010-06-25T14:03:07.123Z"), At(2010, 6, 25, 16, 3, 7));
}

TEST(UtcTimeStampTest, OtherShapesAndInvalidDatesGiveZero) {
  test_support::ScopedTimeZone zone(kCentralEurope);
  // Each text breaks one rule: a point without digits, a blank for the "T", no "Z", year 0, month
  // 0, 30 February, hour 25, a letter in the year, and no text at all.
  for (const char* text : {"2010-06-25T14:03:07.Z", "2010-06-25 14:03:07Z", "2010-06-25T14:03:07",
                           "0000-06-25T14:03:07Z", "2010-00-25T14:03:07Z", "2010-02-30T14:03:07Z",
                           "2010-06-25T25:03:07Z", "20x0-06-25T14:03:07Z", ""})
    EXPECT_EQ(ParseUtcTimeStamp(text), 0) << text;
}

TEST(RoundRunTimeTest, SnapsTheSlackSecondsOfATimer) {
  // Only the seconds 59 and 1 snap to a minute, so 30 stays. Dropping 400 ms alone still counts as
  // a change, and 23:59:59 must carry into the next date.
  const struct {
    TDateTime in, out;
    bool changed;
  } cases[] = {
      {At(2010, 6, 28, 10, 14, 59), At(2010, 6, 28, 10, 15, 0), true},
      {At(2010, 6, 28, 10, 15, 1), At(2010, 6, 28, 10, 15, 0), true},
      {At(2010, 6, 28, 10, 15, 30), At(2010, 6, 28, 10, 15, 30), false},
      {At(2010, 6, 28, 10, 15, 30, 400), At(2010, 6, 28, 10, 15, 30), true},
      {At(2010, 6, 28, 23, 59, 59), At(2010, 6, 29, 0, 0, 0), true},
  };
  for (const auto& c : cases) {
    TDateTime value = c.in;
    EXPECT_EQ(RoundRunTimeToMinute(value), c.changed) << c.in;
    // Times are binary fractions of a day, so the comparison allows a tiny rounding difference.
    EXPECT_DOUBLE_EQ(value, c.out) << c.in;
  }
}

TEST(NextRunCodeTest, WaitingAndEventTriggeredCodes) {
  for (TDateTime code : {kNextRunWaitingForAvailability, kNextRunMonitoringFolders,
                         kNextRunWaitingForLogOn, kNextRunWaitingForLogOff})
    EXPECT_TRUE(IsWaitingNextRun(code));
  // The codes run from 500000 to 500003, so 500004 is the first value past them. As dates they lie
  // more than a thousand years ahead, out of reach of a real run.
  EXPECT_FALSE(IsWaitingNextRun(500004));
  EXPECT_FALSE(IsWaitingNextRun(At(2010, 6, 28, 10, 0, 0)));
  EXPECT_TRUE(IsEventTriggeredNextRun(kNextRunMonitoringFolders));
  EXPECT_FALSE(IsEventTriggeredNextRun(kNextRunWaitingForLogOn));
}

TEST(PositionHelperTest, FirstAndLastOccurrenceAreRemembered) {
  EXPECT_EQ(PosW(u"b", u"abcb"), 2);
  EXPECT_EQ(LastPosFound(), 2);
  EXPECT_EQ(LastPosW(u"b", u"abcb"), 4);
  EXPECT_EQ(LastPosFound(), 4);
  EXPECT_EQ(PosW(u"", u"abc"), 1);
  // Even the backward search gives 1 for an empty text, not the end.
  EXPECT_EQ(LastPosW(u"", u"abc"), 1);
  EXPECT_EQ(LastPosW(u"x", u"abc"), 0);
  // A search without a result sets the remembered position to 0 instead of leaving the previous 4.
  EXPECT_EQ(LastPosFound(), 0);
  EXPECT_EQ(PosCharA(':', "ftp:x"), 4);

  // The protocol a caller uses: change the character found until none is left.
  WideString text = u"a/b/c";
  while (PosW(u"/", text) > 0) text[LastPosFound() - 1] = u'\\';
  // The loop finds positions 2 and 4, then 0. Positions are 1-based, hence the minus one, and
  // changing the found character is what makes the loop end.
  EXPECT_EQ(text, u"a\\b\\c");
}

TEST(SlashOrColonTest, SplitsAtTheLastSlashOrColon) {
  // Whichever delimiter comes last decides, here the colon after "sub". The two parts put together
  // give the input again.
  EXPECT_EQ(ExtractAfterSlashOrColonA("dir/sub:name"), "name");
  EXPECT_EQ(ExtractUpToSlashOrColonA("dir/sub:name"), "dir/sub:");
  EXPECT_EQ(ExtractAfterSlashOrColonA("name"), "name");
  EXPECT_EQ(ExtractUpToSlashOrColonA("name"), "");
  EXPECT_EQ(ExtractAfterSlashOrColonA("dir/"), "");
}

TEST(FindDataSizeTest, JoinsTheHalvesUnlessUnknown) {
  pw::WIN32_FIND_DATAW data;
  data.nFileSizeHigh = 2;
  data.nFileSizeLow = 5;
  EXPECT_EQ(FindDataSize(data), (Int64(2) << 32) + 5);
  // The low half still holds 5, so the high half alone decides that the size is unknown.
  data.nFileSizeHigh = 0xFFFFFFFFu;
  EXPECT_EQ(FindDataSize(data), -1);
}

TEST(SystemMessageTextTest, NoErrorAndKnownCodes) {
  EXPECT_EQ(SystemMessageText(0, true), "No Error");
  // Comparing with the unstripped system text also shows that the text of code 2 has no line break
  // to lose on this platform.
  EXPECT_EQ(SystemMessageText(2, true), pw::SystemErrorText(2));
  EXPECT_EQ(SystemMessageText(2, true).find("\r\n"), AnsiString::npos);
}

}  // namespace
}  // namespace base
