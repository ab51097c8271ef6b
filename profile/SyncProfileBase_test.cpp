/*
 * Checks the synchronisation profile record and its time window against fixed inputs. Profiles are
 * built directly, fields are set by hand, and queries or conversions then run on them, with clock
 * values passed in as arguments so that results don't depend on the real time. Launch decisions
 * are tested through a fixture that holds a profile and a reference time, and window rules through
 * free functions. A few rules also read global switches, which the tests set and put back before
 * they end.
 */
#include "profile/SyncProfileBase.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/FileSecurity.h"
#include "platform/win/DateTime.h"
#include "platform/win/Exception.h"

namespace profile {
namespace {

using platform::win::EncodeDate;
using platform::win::EncodeTime;

// Pairs a member's name with a check on it. The std::function hides the member's type, so strings,
// numbers and flags fit in one table.
struct FieldDefault {
  const char* field;
  std::function<bool(const tSyncProfileBase&)> holds;
};
// The member expression is used twice, as text for the failure message and as the access itself,
// so nested forms such as AdditionalTimes[3].On work too. The lambda captures nothing, so a value
// can't refer to a local variable, and one with commas inside braces would be split into extra
// macro arguments.
#define DEFAULT(field, value)                                            \
  FieldDefault {                                                         \
#field, [](const tSyncProfileBase& p) { return p.field == (value); } \
  }

TEST(ProfileRecordTest, ANewProfileHoldsEveryDefault) {
  const std::vector<FieldDefault> defaults = {
      DEFAULT(ProfileName, u""),
      DEFAULT(DotUnderscorePrefix, u"._"),
      DEFAULT(MaxAgeDays, 365000),
      DEFAULT(MinAgeDays, 0),
      DEFAULT(AgeLimitHours, 0.0),
      DEFAULT(FileDateFrom, 0.0),
      DEFAULT(FileDateTo, 0.0),
      DEFAULT(UseTimeTolerance, true),
      DEFAULT(TimeToleranceSeconds, 2),
      DEFAULT(IgnoreHourOffsets, true),
      DEFAULT(MaxHourOffset, 1),
      DEFAULT(DetectMoves, false),
      DEFAULT(DetectRenames, true),
      DEFAULT(CopierCount, 0),
      DEFAULT(MoveFilesMode, 0),
      DEFAULT(TimerOn, false),
      DEFAULT(LaunchMissedRuns, true),
      DEFAULT(AlignToSchedule, true),
      DEFAULT(Monthly, false),
      DEFAULT(TimeWindow.Weekdays, 127),
      DEFAULT(TimeWindow.WindowOn, false),
      DEFAULT(AdditionalTimes[3].On, false),
      DEFAULT(CopyLeftToRight, false),
      DEFAULT(CopyRightToLeft, false),
      DEFAULT(ExactMirror, false),
      DEFAULT(LeftFtp.Passive, true),
      DEFAULT(RightFtp.Passive, true),
      DEFAULT(LeftFtp.TransportMethod, 0),
      DEFAULT(RightFtp.Port, 0),
      DEFAULT(RightFtp.Certificate, ""),
      DEFAULT(LeftNet.Use, false),
      DEFAULT(Sftp, ProfileSftpSettings{}),
      DEFAULT(SecurityOptions, 0),
      DEFAULT(EncryptionMode, 0),
      DEFAULT(MachineName, ""),
      DEFAULT(VolumeSerial, 0u),
      DEFAULT(EngineOption986, true),
      DEFAULT(EngineOption1073, true),
      DEFAULT(AllowOverwriteReadOnly, true),
      DEFAULT(AllowOverwriteLarger, true),
      DEFAULT(EngineOption1110, true),
      DEFAULT(EngineOption1111, true),
      DEFAULT(EngineOption1179Bit0, true),
      DEFAULT(EngineOption1179Bit1, true),
      DEFAULT(EngineOption1179Bit2, true),
      DEFAULT(EngineOption1179Bit3, false),
      DEFAULT(EngineOption1179Bit4, true),
      DEFAULT(EngineOption1179Bit5, true),
      DEFAULT(EngineOption1179Bit6, true),
      DEFAULT(EngineOption1270, true),
      DEFAULT(EngineOption1329Bit3, true),
      DEFAULT(EngineOption1332Bit3, true),
      DEFAULT(EngineOption1334, true),
      DEFAULT(EngineOption1335, true),
      DEFAULT(EngineOption1336, true),
      DEFAULT(EngineOption1337, true),
      DEFAULT(EngineOption1374Bit4, true),
      DEFAULT(EngineOption1388Bit0, true),
      DEFAULT(EngineOption1699, true),
      DEFAULT(EngineOption1700, true),
      DEFAULT(EngineOption1701, true),
      DEFAULT(EngineOption1753, true),
      DEFAULT(EngineOption1858, true),
      DEFAULT(EngineOption1066, false),
      DEFAULT(EngineValue985, 10),
      DEFAULT(EngineValue987, 40),
      DEFAULT(EngineValue1081, 1),
      DEFAULT(EngineValue1086, 2),
      DEFAULT(EngineValue1180, 1000),
      DEFAULT(EngineValue1259, 90),
      DEFAULT(EngineValue1338, 1),
      DEFAULT(EngineValue1340, 1),
      DEFAULT(EngineValue1363, 2),
      DEFAULT(EngineValue1370, 1),
      DEFAULT(EngineValue1374, 5),
      DEFAULT(EngineValue1655, 3),
      DEFAULT(EngineValue1664, 2),
      DEFAULT(EngineValue1768, 25000),
      DEFAULT(EngineValue1033, 1099511627776LL),
      DEFAULT(EngineValue1773, 1099511627776LL),
      DEFAULT(EngineValue1378, 14.0),
      DEFAULT(EngineValue1383, 14.0),
      DEFAULT(EngineValue1113, 0),
      DEFAULT(EngineValue1300, 0LL),
      DEFAULT(EngineText1401, ""),
  };
  const tSyncProfileBase profile;
  for (const FieldDefault& entry : defaults) EXPECT_TRUE(entry.holds(profile)) << entry.field;
  EXPECT_TRUE(profile.LeftBaseItems.empty());
  // The mask list starts as a null pointer, not as an empty list, so code that reads it must test
  // the pointer first.
  EXPECT_FALSE(profile.IncludeMaskList);
  EXPECT_EQ(tSyncProfileBase(u"Nightly").ProfileName, u"Nightly");
}

TEST(ProfileRecordTest, AdvancedDefaultsFillTheSftpRecord) {
  tSyncProfileBase profile;
  profile.SetAdvancedDefaults();
  // The numbers are positional, so inserting or moving a member in ProfileSftpSettings changes
  // what they are compared with. The extra parentheses keep the commas inside the braces from
  // splitting the macro's arguments.
  EXPECT_EQ(profile.Sftp, (ProfileSftpSettings{9, true, true, 0x77FFEFFF, 7, 255, 16383, 8192,
                                               32768, 131072, 32}));
}

TEST(ProfileRecordTest, FreeListsEmptiesWhatTheProfileOwns) {
  tSyncProfileBase profile;
  profile.LeftBaseItems = {u"a"};
  profile.ExcludeItems = {u"b"};
  profile.IncludeMaskList = std::make_unique<base::TMaskObjectList>();
  profile.IncludeMaskList->emplace_back(u"*.txt");
  profile.FreeLists();
  EXPECT_TRUE(profile.LeftBaseItems.empty());
  EXPECT_TRUE(profile.ExcludeItems.empty());
  // The mask list must be gone, not just emptied, which brings the pointer back to the state a new
  // profile has.
  EXPECT_FALSE(profile.IncludeMaskList);
}

// The three cases of turning relative age limits into date filters, with a fixed now.
TEST(ProfileRecordTest, AgeLimitsBecomeDateFilters) {
  // A TDateTime counts days, with the time of day as the fraction. Noon minus 12 hours is
  // therefore now - 0.5, midnight at the start of the same day.
  const TDateTime now = EncodeDate(2024, 5, 10) + EncodeTime(12, 0, 0, 0);
  // Positive hours set the upper date and negative hours the lower one, added to the day limit on
  // that side: 2 days and 6 hours give an upper date of now - 2.25, while 30 days and -6 hours
  // give a lower date of now - 30.25 and drop the minimum age. A maximum of 365000 adds nothing to
  // the hours, yet with a minimum in days alone it is still subtracted from now.
  struct Case {
    int maxDays, minDays;
    double hours;
    TDateTime from, to;
  } cases[] = {
      {365000, 0, 0, 3.0, 4.0},  // no relative limit: the absolute dates stay
      {365000, 0, 12, 0, now - 0.5},
      {365000, 0, -12, now - 0.5, kNoUpperFileDate},
      {30, 0, 0, now - 30, kNoUpperFileDate},
      {365000, 2, 0, now - 365000, now - 2},
      {30, 2, 0, now - 30, now - 2},
      {0, 0, 0, 0, kNoUpperFileDate},
      {365000, 2, 6, 0, now - 2 - 0.25},
      {30, 2, -6, now - 30 - 0.25, kNoUpperFileDate},
  };
  for (const Case& c : cases) {
    tSyncProfileBase profile;
    profile.MaxAgeDays = c.maxDays;
    profile.MinAgeDays = c.minDays;
    profile.AgeLimitHours = c.hours;
    // Recognisable absolute dates: they must survive in the first case and be replaced in the
    // others.
    profile.FileDateFrom = 3.0;
    profile.FileDateTo = 4.0;
    profile.AgeLimitsToDateFilters(now);
    EXPECT_DOUBLE_EQ(profile.FileDateFrom, c.from)
        << c.maxDays << "/" << c.minDays << "/" << c.hours;
    EXPECT_DOUBLE_EQ(profile.FileDateTo, c.to) << c.maxDays << "/" << c.minDays << "/" << c.hours;
  }
}

TEST(ProfileRecordTest, SecurityQueriesNeedFileSecurityAndTheirBits) {
  tSyncProfileBase profile;
  profile.CopyLeftToRight = profile.CopyRightToLeft = true;  // two ways
  profile.SecurityOptions = 0x01 | 0x02;
  EXPECT_TRUE(profile.CopyOwner());
  // With copying in both directions, the owner is compared only when the argument is true. Once
  // one direction is switched off below, CompareSecurity answers true even for false.
  EXPECT_FALSE(profile.CompareOwner(false));
  EXPECT_TRUE(profile.CompareOwner(true));
  EXPECT_FALSE(profile.CompareSecurity(false));
  EXPECT_FALSE(profile.CompareGroup(true));
  profile.CopyRightToLeft = false;
  EXPECT_TRUE(profile.CompareSecurity(false));
  // The value sits above the two lowest bits: 0x02 | (5 << 2) is 22, and shifting it right by two
  // gives back 5, while bit 0x02 answers MapSecurityAccounts on its own.
  profile.SecurityOptions2 = 0x02 | (5 << 2);
  EXPECT_TRUE(profile.MapSecurityAccounts());
  EXPECT_EQ(profile.SecurityOptionValue(), 5);
  profile.ShareOptions = 0x01 | 0x02 | 0x10;
  EXPECT_TRUE(profile.SyncFileShares());
  EXPECT_TRUE(profile.ShareSelectedFoldersOnly());
  EXPECT_FALSE(profile.FileSharesOption08());

  // This global switch overrides the option bits, which stay set here. It is restored at the end
  // because later tests in the same process read it too.
  base::FileSecurityAvailable = false;
  EXPECT_FALSE(profile.SyncFileShares());
  EXPECT_FALSE(profile.CompareOwner(true));
  EXPECT_FALSE(profile.CopySecurity());
  base::FileSecurityAvailable = true;
}

TEST(ProfileRecordTest, EncryptionAndDatabaseQueries) {
  tSyncProfileBase profile;
  // Indexed by encryption mode. Mode 3 is a zip mode whose method is 0, so a method of 0 doesn't
  // prove that zip encryption is off.
  const int methods[] = {0, 0, 0, 0, 1, 2, 3, 0};
  for (int mode = 0; mode < 8; ++mode) {
    profile.EncryptionMode = mode;
    EXPECT_EQ(profile.UsesFileEncryption(), mode == 1 || mode == 2) << mode;
    EXPECT_EQ(profile.IsZipEncryption(), mode >= 3 && mode <= 6) << mode;
    EXPECT_EQ(ZipEncryptionMethod(profile), methods[mode]) << mode;
  }
  EXPECT_FALSE(profile.UsesDatabase());
  EXPECT_FALSE(profile.DatabaseOptionFlag());
  profile.UseQuellin = true;
  profile.QuellinMode = 4;
  EXPECT_TRUE(profile.DatabaseOptionFlag());  // EngineOption1270 is on by default
  profile.EngineOption1072F = true;
  profile.EngineOption1076 = true;
  EXPECT_TRUE(profile.UsesDatabase());
  EXPECT_FALSE(profile.DatabaseCheckNeeded(false));
  EXPECT_TRUE(profile.DatabaseCheckNeeded(true));
}

TEST(ProfileRecordTest, AgeLimitSecondsRoundsHalvesAwayFromZeroAndRejectsOverflow) {
  tSyncProfileBase profile;
  // Half a second is the deciding case: 0.5 / 3600 hours must give 1 and its negative -1, where
  // rounding halves to even would give 0 for both.
  const std::pair<double, int> cases[] = {{1.5, 5400}, {-0.5 / 3600, -1}, {0.5 / 3600, 1}, {0, 0}};
  for (auto [hours, seconds] : cases) {
    profile.AgeLimitHours = hours;
    EXPECT_EQ(profile.AgeLimitSeconds(), seconds) << hours;
  }
  // A million hours is 3.6 billion seconds, more than a 32-bit int can hold, so the call must
  // throw and not wrap round.
  profile.AgeLimitHours = 1e6;
  EXPECT_THROW(profile.AgeLimitSeconds(), platform::win::ERangeError);
}

// Fixes the reference at 10:00 and expresses a second as a fraction of a day. GoogleTest builds a
// new fixture for each test, so a TooFarAhead flag set in one can't reach another.
class ShouldLaunchTest : public ::testing::Test {
 protected:
  static constexpr double kSecond = 1.0 / 86400;
  const TDateTime reference_ = EncodeDate(2024, 5, 10) + EncodeTime(10, 0, 0, 0);
  tSyncProfileBase profile_;
};

TEST_F(ShouldLaunchTest, ARealTimeProfileLaunchesWhenItsTimeIsMoreThanTenSecondsAhead) {
  profile_.MonitorFolders = true;
  EXPECT_FALSE(profile_.ShouldLaunch(false, reference_ + 9 * kSecond, reference_));
  EXPECT_TRUE(profile_.ShouldLaunch(false, reference_ + 11 * kSecond, reference_));
  // A stored time of 0 means none is set. For a profile that monitors folders this alone is no
  // reason to launch; the first argument has to be true.
  EXPECT_FALSE(profile_.ShouldLaunch(false, 0, reference_));
  EXPECT_TRUE(profile_.ShouldLaunch(true, 0, reference_));
}

TEST_F(ShouldLaunchTest, MissingOrPassedTimesAreRecomputed) {
  EXPECT_TRUE(profile_.ShouldLaunch(false, 0, reference_));
  profile_.IntervalHours = 1;  // not a daily profile
  EXPECT_TRUE(profile_.ShouldLaunch(false, reference_ - 60 * kSecond, reference_));
  // A time within one interval ahead stays.
  EXPECT_FALSE(profile_.ShouldLaunch(false, reference_ + 0.5 / 24, reference_));
  EXPECT_FALSE(profile_.TooFarAhead);
}

TEST_F(ShouldLaunchTest, ATimeMoreThanOneIntervalAheadIsTooFar) {
  profile_.IntervalHours = 1;
  // Two hours ahead is beyond the one-hour interval. The call also records the reason in the
  // profile's TooFarAhead field, so it isn't a pure query.
  EXPECT_TRUE(profile_.ShouldLaunch(false, reference_ + 2.0 / 24, reference_));
  EXPECT_TRUE(profile_.TooFarAhead);
  // A separate profile keeps the flag set above out of this half. Without alignment to the
  // schedule, the same distance is accepted.
  tSyncProfileBase unaligned;
  unaligned.IntervalHours = 1;
  unaligned.AlignToSchedule = false;
  EXPECT_FALSE(unaligned.ShouldLaunch(false, reference_ + 2.0 / 24, reference_));
  EXPECT_FALSE(unaligned.TooFarAhead);
}

TEST_F(ShouldLaunchTest, ATimeOutsideTheWindowIsRecomputed) {
  profile_.IntervalHours = 1;
  const TDateTime stored = reference_ + 0.5 / 24;
  profile_.TimeWindow.WindowOn = true;
  profile_.TimeWindow.WindowStart = EncodeTime(11, 0, 0, 0);
  profile_.TimeWindow.WindowEnd = EncodeTime(17, 0, 0, 0);
  EXPECT_TRUE(profile_.ShouldLaunch(false, stored, reference_));  // 10:30 is before 11:00
  profile_.TimeWindow.WindowStart = EncodeTime(10, 0, 0, 0);
  EXPECT_FALSE(profile_.ShouldLaunch(false, stored, reference_));
}

TEST_F(ShouldLaunchTest, ADailyProfileKeepsAPassedTimeUnlessARunWasMissedOrCameAfterIt) {
  profile_.IntervalDays = 1;
  // The stored time is 08:00, two hours past. The hourly profile above relaunches for a time one
  // minute past, but a daily one keeps it.
  const TDateTime stored = reference_ - 2.0 / 24;
  EXPECT_FALSE(profile_.ShouldLaunch(false, stored, reference_));
  profile_.LastRun = reference_ - 1.0 / 24;  // a run after the stored time
  EXPECT_TRUE(profile_.ShouldLaunch(false, stored, reference_));
  // Missed: last run three days ago, modified long before.
  profile_.ModifiedStamp = reference_ - 30;
  profile_.LastRun = reference_ - 3;
  // The stored time is only half a day ahead, within the one-day interval, so the true result
  // comes from the missed run; the flag check below confirms that distance wasn't the cause.
  EXPECT_TRUE(profile_.ShouldLaunch(false, reference_ + 0.5, reference_));
  EXPECT_FALSE(profile_.TooFarAhead);
}

TEST(TimeWindowTest, WindowsAndWeekdaysGiveTheirFixes) {
  const TDateTime wednesday = EncodeDate(2024, 5, 8);
  // Wednesday being 2 makes Monday 0, the numbering that the weekday mask below relies on, so the
  // test stops here if it doesn't hold.
  ASSERT_EQ(WeekdayIndex(wednesday), 2);
  // The start is later than the end, so the window runs across midnight: 23:30 and 05:59 are both
  // inside.
  ProfileTimeWindow night;
  night.WindowOn = true;
  night.WindowStart = EncodeTime(22, 0, 0, 0);
  night.WindowEnd = EncodeTime(6, 0, 0, 0);
  ProfileTimeWindow office = night;
  office.WindowStart = EncodeTime(8, 0, 0, 0);
  office.WindowEnd = EncodeTime(17, 0, 0, 0);
  // The fix is the next opening of the window: 07:00 moves to 08:00 the same day, 18:00 to 08:00
  // the next. Inside the window it stays 0. A time 20 seconds before the start, 21:59:40, already
  // counts as inside.
  struct Case {
    const ProfileTimeWindow& window;
    TDateTime time;
    bool inside;
    TDateTime fix;
  } cases[] = {
      {night, wednesday + EncodeTime(23, 30, 0, 0), true, 0},
      {night, wednesday + EncodeTime(5, 59, 0, 0), true, 0},
      {night, wednesday + EncodeTime(21, 59, 40, 0), true, 0},
      {night, wednesday + EncodeTime(12, 0, 0, 0), false, wednesday + EncodeTime(22, 0, 0, 0)},
      {office, wednesday + EncodeTime(18, 0, 0, 0), false, wednesday + 1 + EncodeTime(8, 0, 0, 0)},
      {office, wednesday + EncodeTime(7, 0, 0, 0), false, wednesday + EncodeTime(8, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    TDateTime fix = 0;
    EXPECT_EQ(InTimeWindow(c.window, fix, true, c.time), c.inside) << c.time;
    EXPECT_NEAR(fix, c.fix, 1e-9) << c.time;
  }

  ProfileTimeWindow mondays = office;
  // Bit 0 is Monday, so Wednesday at 09:00 fails on the day although the hour fits, and the fix
  // lands five days later at 08:00.
  mondays.Weekdays = 1;
  TDateTime fix = 0;
  EXPECT_FALSE(InTimeWindow(mondays, fix, true, wednesday + EncodeTime(9, 0, 0, 0)));
  EXPECT_NEAR(fix, wednesday + 5 + EncodeTime(8, 0, 0, 0), 1e-9);
  // With this global on, the weekday mask no longer excludes Wednesday. It is switched off again
  // for the code that follows.
  ProgramWeekdaySwitch = true;
  EXPECT_TRUE(InTimeWindow(mondays, fix, true, wednesday + EncodeTime(9, 0, 0, 0)));
  ProgramWeekdaySwitch = false;

  ProfileTimeWindow workdays = office;
  workdays.WindowWorkdaysOnly = true;
  // Three days after Wednesday is Saturday. The hours bind on workdays only, so 20:00 is accepted
  // although the window closes at 17:00.
  EXPECT_TRUE(InTimeWindow(workdays, fix, true, wednesday + 3 + EncodeTime(20, 0, 0, 0)));
}

}  // namespace
}  // namespace profile
