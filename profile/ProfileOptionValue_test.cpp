/*
 * Pins the byte layout that EncodeOptions writes and Decode reads. The usual path is to set fields
 * on one profile, encode it, look at the bytes in known columns, then decode into a second profile
 * and compare. Other tests edit an encoded value by hand, so that it looks older or damaged,
 * before decoding it. Columns are 1-based as in the header and string indexes 0-based, so column
 * 1168 is index 1167. The fixture fixes the clock, because an unreadable next run falls back on a
 * date near the current one.
 */
#include "profile/ProfileOptionValue.h"

#include <gtest/gtest.h>

#include <functional>

#include "base/TextHelpers.h"
#include "platform/forms/MainLoop.h"
#include "platform/win/DateTime.h"
#include "profile/SyncProfileBase.h"

namespace profile {
namespace {

using platform::forms::MainLoop;
using platform::forms::MainLoopScope;
using platform::forms::VirtualClock;
using platform::win::EncodeDate;
using platform::win::EncodeTime;
using P = tSyncProfileBase;

// Every stored field away from its default, within the range its column keeps.
void SetEveryField(P& p) {
  // The round-trip test finds a lost field only if its value here differs from what a new profile
  // holds. A field added to the layout therefore needs a line here with a non-default value that
  // fits its column, since a clamped value would not read back.
  p.LeftPath = u"C:\\Data\\Left";
  p.RightPath = u"sftp://backup.example/archive";
  p.LeftNet = {true, u"\\\\nas\\share", u"ann", u"net-secret", true, true, false, {}};
  p.RightNet.SharePath = u"\\\\nas\\right";
  p.RightNet.ConnectOptionA = p.RightNet.ConnectOptionB = true;
  // Both FTP records and the SFTP record are filled by position, so the values follow the
  // declaration order of the members. A member inserted in the middle moves the later values to
  // other fields, often without a compile error, because neighbouring members share types.
  p.LeftFtp = {false, true, true, true, 4, 3, 3, 7, 5,  2121, 0,
               1080,  {},   {},   {},   2, 3, 4, 5, {}, {}};
  p.RightFtp = {false,           true,    true,    true, 6, 3, 2, 6,        300,     2222, 2, 8080,
                "proxy.example", "puser", "ppass", 1,    2, 3, 7, "mycert", "phrase"};
  p.Sftp = {7, true, true, 1234567, 9, 200, 5000, 16384, 65536, 262144, 64};
  p.EngineOption709 = p.EngineOption710 = p.EngineOption711 = p.EngineOption713 = true;
  p.EngineOption714 = p.PartialFileUpdating = true;
  p.RunAsUserEnabled = true;
  p.SecurityAccountMapping = u"Map";
  p.RestoreTargetDate = EncodeDate(2023, 3, 4) + EncodeTime(5, 6, 7, 0);
  // Negative on purpose: the column stores one character with 132 added, so -5 becomes 127 and
  // still fits in a byte.
  p.EngineValue985 = -5;
  p.EngineOption986 = false;
  p.EngineValue987 = 77;
  p.TimeToleranceSeconds = 9;
  p.LaunchMissedRuns = false;
  p.ScheduleTime = EncodeDate(2024, 6, 1) + EncodeTime(8, 15, 0, 0);
  p.RandomDelayMinutes = 12;
  p.Monthly = true;
  p.MaxAgeDays = 30;
  p.MinAgeDays = 2;
  // The column holds whole seconds, not hours: -2 is written as -7200, which fits the six
  // characters with its sign.
  p.AgeLimitHours = -2;
  p.UseTimeTolerance = p.IgnoreHourOffsets = false;
  p.IntervalSeconds = 45;
  p.TimerOn = p.EngineOption1025 = true;
  p.NextRun = EncodeDate(2024, 6, 2) + EncodeTime(9, 30, 0, 0);
  p.EngineValue1033 = 987654321;
  p.IntervalDays = 3;
  p.IntervalHours = 4;
  p.IntervalMinutes = 5;
  p.EngineOption1058 = true;
  p.EngineOption1059Bit0 = p.EngineOption1059Bit1 = p.EngineOption1059Bit6 = true;
  p.TimeWindow.WindowWorkdaysOnly = p.UseRestoreTargetDate = p.HasDatabaseBasePaths = true;
  p.EngineOption1060 = true;
  p.EngineOption1061Bit0 = p.EngineOption1061Bit1 = p.EngineOption1061Bit2 = true;
  p.EngineOption1061Bit3 = p.EngineOption1061Bit4 = p.IntervalFromRunEnd = true;
  p.EngineValue1062 = 17;
  p.EngineOption1066 = p.EngineOption1067 = p.CopyRightToLeft = p.CopyLeftToRight = true;
  p.DetectMoves = true;
  p.DetectRenames = false;
  p.EngineOption1070Bit2 = p.EngineOption1070Bit3 = p.EngineOption1070Bit4 = true;
  p.EngineOption1070Bit6 = true;
  p.UseSubfolderSelection = p.ExactMirror = p.EngineOption1072F = true;
  p.EngineOption1073 = p.AllowOverwriteReadOnly = p.AllowOverwriteLarger = false;
  p.EngineOption1076 = p.AllowDeletions = true;
  // Needs more than one digit of the three-character base-224 form, lowest digit first: 4000 = 17
  // * 224 + 192, so the digits are 192, 17 and 0, each stored with 32 added.
  p.EngineValue1078 = 4000;
  p.EngineValue1081 = 42;
  p.EngineOption1082 = true;
  p.EngineValue1083 = 200;
  // 13 is the code of a carriage return, which must not appear in a stored value. It goes out as
  // 0x8D, with the high bit set, and must come back as 13.
  p.EngineValue1084 = 13;
  p.EngineOption1085 = p.RestrictLeftToRight = p.RestrictRightToLeft = true;
  p.EngineValue1086 = 1;
  p.EngineOption1086Bit6 = true;
  p.EngineOption1087Bit0 = p.EngineOption1087Bit1 = p.EngineOption1087Bit2 = true;
  p.UseDeviatingDatabaseName = p.EngineOption1087Bit6 = true;
  p.LastRun = EncodeDate(2024, 5, 31) + EncodeTime(23, 59, 58, 0);
  p.EngineOption1108 = p.EngineOption1109 = true;
  p.EngineOption1110 = p.EngineOption1111 = false;
  p.KeepBackupVersions = true;
  p.EngineValue1113 = 6;
  p.EngineOption1117 = p.EngineOption1118 = true;
  p.EngineText1119 = u"Grüße";
  // The window runs past midnight, from 22:00 to 06:30, so the start is the larger number. Both
  // ends have to survive as they are, without being put in order.
  p.TimeWindow.WindowStart = EncodeTime(22, 0, 0, 0);
  p.TimeWindow.WindowEnd = EncodeTime(6, 30, 0, 0);
  p.EngineOption1175Bit0 = p.TimeWindow.WindowOn = p.TimeWindow.StopOutsideWindow = true;
  p.EngineOption1175Bit3 = p.EngineOption1175Bit5 = p.EngineOption1175Bit6 = true;
  p.EngineValue1176 = 55;
  p.EngineValue1177 = 66;
  // Bit 32 is the marker of this column and reads back as part of the value: a stored 2 returns as
  // 34. Setting it here makes the field equal before and after the trip. SecurityOptions below
  // includes its own marker, 64, in the same way.
  p.SecurityOptions2 = 32 | 2 | 8;
  p.EngineOption1179Bit0 = p.EngineOption1179Bit1 = false;
  p.EngineOption1179Bit3 = true;
  p.EngineValue1180 = 777;
  p.EngineValue1184A = 3;
  p.EngineValue1184B = 2;
  p.EngineOption1184Bit6 = true;
  p.EngineValue1185 = 3;
  p.AdditionalTimes = {{{EncodeTime(1, 0, 0, 0), true},
                        {EncodeTime(2, 30, 0, 0), true},
                        {EncodeTime(12, 0, 0, 0), false},
                        {EncodeTime(18, 45, 0, 0), true}}};
  p.EngineValue1209 = 20;
  p.EngineValue1210 = 300;
  p.RightVolumeName = u"Backup";
  p.RunStateTime = EncodeDate(2024, 5, 31) + EncodeTime(23, 0, 0, 0);
  p.EngineOption1254 = p.EngineOption1255 = true;
  p.MonitorFolders = p.MonitorAvailability = true;
  p.EngineOption1256Bit2 = p.EngineOption1256Bit3 = p.EngineOption1256Bit4 = true;
  p.EngineOption1256Bit6 = true;
  p.EngineValue1257 = 100;
  p.EngineValue1258 = 200;
  p.EngineValue1259 = 33;
  p.EngineOption1260 = p.EngineOption1261 = true;
  // Bit 1 is the marker here. Without it the column is written blank and the other bits are lost,
  // as the row that stores 2 and reads 0 shows.
  p.ShareOptions = 1 | 2 | 4 | 32;
  p.EngineOption1270 = false;
  p.EngineOption1271Bit0 = p.EngineOption1271Bit1 = p.EngineOption1271Bit2 = true;
  p.EngineOption1271Bit3 = p.EngineOption1271Bit6 = true;
  p.EngineValue1272 = 45;
  p.ObeySpeedLimit = true;
  p.SpeedLimit = 2.5;
  p.EngineOption1286 = true;
  p.EngineValue1287 = 1234567890123;
  p.EngineValue1300 = 42;
  p.UseFileAgeFilter = p.UseFolderMasks = p.BinaryComparison = true;
  p.EngineOption1325Bit3 = p.EngineOption1325Bit4 = p.EngineOption1325Bit5 = true;
  p.EngineOption1326 = p.IgnoreTwoSidedFiles = p.IgnoreOneSidedFiles = true;
  p.EngineOption1327Bit1 = p.EngineOption1327Bit3 = p.EngineOption1327Bit6 = true;
  p.EngineOption1328 = p.EngineOption1329Bit0 = p.EngineOption1329Bit1 = true;
  p.EngineOption1329Bit2 = p.AlternateDataStreams = p.EngineOption1329Bit5 = true;
  p.EngineOption1329Bit3 = false;
  p.EngineOption1330 = p.EngineOption1331 = p.FlatRightSide = true;
  p.EngineOption1332Bit1 = p.EngineOption1332Bit2 = p.UseVssWriters = true;
  p.UseRemoteServiceOptions = p.CreateNewFolderEachTime = true;
  p.EngineOption1332Bit3 = false;
  p.EngineOption1334 = p.EngineOption1335 = p.EngineOption1336 = p.EngineOption1337 = false;
  p.EngineValue1338 = 3;
  p.AlignToSchedule = false;
  p.EngineValue1340 = 12;
  p.MoveFilesMode = 4;
  p.EngineOption1359 = p.RunUponLogOff = p.RunUponShutdown = p.EngineOption1360Bit6 = true;
  p.EngineValue1360 = 5;
  p.EngineOption1362 = true;
  p.EngineValue1363 = 0;
  p.EngineOption1364 = p.EngineOption1365 = p.EngineOption1366 = true;
  p.EngineOption1367 = p.EngineOption1368 = p.EngineOption1369 = true;
  p.EngineValue1370 = 7;
  p.EngineOption1371 = p.UseQuellin = true;
  p.EngineOption1372Bit1 = p.EngineOption1372Bit2 = p.EngineOption1372Bit3 = true;
  p.EngineOption1372Bit4 = p.EngineOption1373 = true;
  p.EngineValue1374 = 3;
  p.EngineOption1374Bit3 = p.EngineOption1374Bit5 = p.EngineOption1374Bit6 = true;
  p.EngineOption1374Bit4 = false;
  p.EngineOption1375 = true;
  p.QuellinMode = 3;
  p.EngineOption1377 = true;
  p.EngineValue1378 = EncodeTime(3, 0, 0, 0);
  p.EngineValue1383 = 1.5;
  p.EngineOption1388Bit0 = false;
  p.EngineOption1388Bit1 = p.EngineOption1388Bit2 = p.EngineOption1388Bit3 = true;
  p.NextFullRun = EncodeDate(2024, 6, 9) + EncodeTime(3, 0, 0, 0);
  p.TimeWindow.EngineFlag = p.EngineOption1400Bit1 = p.EngineOption1400Bit2 = true;
  p.EngineOption1400Bit3 = p.EngineOption1400Bit4 = true;
  p.EngineText1401 = "engine text 1401";
  p.EngineOption1654 = true;
  p.EngineValue1655 = 9;
  p.TimeWindow.Weekdays = 0x1F;
  p.EngineValue1664 = 4;
  p.EngineOption1665 = p.EngineOption1666 = p.EngineOption1667 = p.EngineOption1698 = true;
  p.EngineOption1699 = p.EngineOption1700 = p.EngineOption1701 = false;
  p.CopierCount = 5;
  p.MachineName = "HOST-7";
  // Above the largest signed 32-bit number, 2147483647, so a reader that went through a signed
  // 32-bit integer would not return it.
  p.VolumeSerial = 4000000000u;
  p.EngineOption1735 = p.EngineOption1736 = true;
  p.ModifiedStamp = EncodeDate(2024, 5, 1) + EncodeTime(10, 0, 0, 0);
  p.EngineOption1753 = false;
  p.EngineOption1754 = true;
  p.SecurityOptions = 64 | 5;
  p.UseZipPackages = p.ZipPackagesK = true;
  p.EngineValue1768 = 300;
  p.EngineValue1773 = 7777777;
  p.MaxHourOffset = 2;
  p.EngineOption1790Bit0 = p.EngineOption1790Bit1 = true;
  p.FilenameMangling = p.ZipCompression = true;
  p.EncryptionMode = 5;
  p.EncryptionPassword = u"zip-secret";
  p.EngineOption1858 = false;
  p.MoveDeletedFiles = p.EngineOption2044 = p.EngineOption2045 = p.EngineOption2046 = true;
}

// Gives the tests a main loop on a virtual clock standing at noon on 1 June 2024. Dates derived
// from the current time are then the same on every run, and the last test counts on this when it
// expects 2 June for an unreadable next run.
class OptionValueTest : public ::testing::Test {
 protected:
  // The order of these three members matters. The loop is built on the clock and the scope on the
  // loop, and C++ destroys them in reverse, so nothing outlives what it refers to.
  VirtualClock clock_{EncodeDate(2024, 6, 1) + EncodeTime(12, 0, 0, 0)};
  MainLoop loop_{clock_};
  MainLoopScope scope_{loop_};
};

// Compares whole encoded values instead of listing every field: if encode, decode and encode again
// give the same bytes, no stored column was lost on the way. This works only because encoding the
// same profile twice gives identical bytes, which is checked first, scrambled columns included.
TEST_F(OptionValueTest, EveryFieldSurvivesARoundTrip) {
  P original;
  SetEveryField(original);
  const AnsiString value = original.EncodeOptions(true);
  ASSERT_EQ(value.size(), kOptionValueLength);
  EXPECT_EQ(value[kFormatColumn - 1], 'G');
  EXPECT_EQ(original.EncodeOptions(true), value) << "encoding is not deterministic";
  // The search runs over the whole value, not just the column of each secret, so a copy left in
  // any other column would also be found.
  for (const char* secret : {"net-secret", "ppass", "puser", "zip-secret", "phrase"}) {
    EXPECT_EQ(value.find(secret), AnsiString::npos) << secret << " stored in the clear";
  }

  // Decoding goes into a new profile, so a field that Decode fails to set shows its default and
  // not the value from the original.
  P read;
  ASSERT_TRUE(read.Decode(value));
  EXPECT_EQ(read.EncodeOptions(true), value);
  // Fields whose columns the re-encoding could hide.
  EXPECT_EQ(read.LeftNet.UserName, u"ann");
  EXPECT_EQ(read.LeftNet.Password, u"net-secret");
  EXPECT_EQ(read.RightFtp.ProxyUser, "puser");
  EXPECT_EQ(read.RightFtp.ProxyPassword, "ppass");
  EXPECT_FALSE(read.RightNet.Use) << "a remote side with a proxy logs on through the proxy";
  EXPECT_EQ(read.EncryptionPassword, u"zip-secret");
  EXPECT_EQ(read.EngineText1119, u"Grüße");
  EXPECT_EQ(read.Sftp, original.Sftp);
  EXPECT_EQ(read.EngineValue1083, 200);
  EXPECT_EQ(read.EngineValue1084, 13);
  EXPECT_EQ(read.NextRun, original.NextRun);
  // SetEveryField does not touch PreviousLastRun, so the equality shows that Decode fills it from
  // the same stored run as LastRun.
  EXPECT_EQ(read.PreviousLastRun, read.LastRun);
  EXPECT_DOUBLE_EQ(read.AgeLimitHours, -2);
}

// A new profile does not come back byte for byte: some columns are written as zero or blank and
// then read as a default. The test masks exactly those columns, requires the rest to match, and
// checks the replaced SFTP values separately.
TEST_F(OptionValueTest, ADefaultProfileReadsBackAsItWasWithTheSftpDefaults) {
  P original;
  const AnsiString value = original.EncodeOptions(true);
  ASSERT_EQ(value.size(), kOptionValueLength);
  EXPECT_EQ(value[kFormatColumn - 1], 'G');

  P read;
  ASSERT_TRUE(read.Decode(value));
  // Apart from the columns whose zero means "not set yet" (SFTP tuning, ports, the copier
  // count), the value reads back as it was.
  const auto withoutUnsetColumns = [](AnsiString v) {
    // Each pair is a first and last column, both included, so {953, 964} covers 964 - 953 + 1 = 12
    // characters starting at index 952. Adding a column whose unset form reads as a default means
    // adding it here too, but every range added is also a range this comparison no longer checks.
    for (const auto& [first, last] : std::vector<std::pair<std::size_t, std::size_t>>{
             {953, 964}, {1198, 1208}, {1314, 1323}, {1702, 1702}, {1896, 1900}, {1988, 1992}}) {
      // As many dots go in as characters come out, so the length and the later positions stay put
      // for the next pair.
      v.replace(first - 1, last - first + 1, last - first + 1, '.');
    }
    return v;
  };
  EXPECT_EQ(withoutUnsetColumns(read.EncodeOptions(true)), withoutUnsetColumns(value));
  EXPECT_EQ(read.EngineValue1083, 0) << "a 0 byte must not come back as a blank";
  EXPECT_EQ(read.SecurityOptions2, 0);
  EXPECT_EQ(read.ShareOptions, 0);
  // The new profile's SFTP record was never filled: its blank columns mean the defaults.
  P defaults;
  // The expected figures come from SetAdvancedDefaults on a separate profile, not from numbers
  // written here, so this test follows a changed default. The "below 9" row of the older layouts
  // does hold fixed numbers and would have to be changed by hand.
  defaults.SetAdvancedDefaults();
  EXPECT_EQ(read.Sftp.DownloadBlockSize, defaults.Sftp.DownloadBlockSize);
  EXPECT_EQ(read.Sftp.UploadBlockSize, defaults.Sftp.UploadBlockSize);
  EXPECT_EQ(read.Sftp.BufferSize, defaults.Sftp.BufferSize);
  EXPECT_EQ(read.Sftp.PipelineLength, defaults.Sftp.PipelineLength);
  EXPECT_EQ(read.Sftp.AlgorithmsA, defaults.Sftp.AlgorithmsA);
  EXPECT_EQ(read.Sftp.AlgorithmsC, defaults.Sftp.AlgorithmsC);
  EXPECT_EQ(read.Sftp.AlgorithmsD, defaults.Sftp.AlgorithmsD);
}

// One column of the layout: a field set to an example, the bytes it gives at its column,
// and the value it reads back as.
struct Column {
  // 1-based, as in the header; the loop subtracts one before cutting the bytes out of the value.
  std::size_t column;
  int width;
  // A label for the failure message only. Nothing interprets it, so a wrong label does not change
  // what is checked.
  const char* format;
  const char* field;
  // Set on an otherwise new profile, so the expected bytes also contain whatever the defaults put
  // into the same column.
  std::function<void(P&)> set;
  std::function<bool(const P&)> readsBack;
  std::string bytes;  // empty: not checked (scrambled and packed forms)
};
// Builds one row for a field that reads back as something other than what was set, such as 150
// returning as 100. The lambdas capture nothing, so the value and readValue arguments must be
// constants. The comparison is exact even for floating-point fields; the rows use numbers such as
// 45000.5 and 40000.25 that binary and the column's decimals both hold exactly.
#define COLUMN_AS(col, width, format, field, value, readValue, bytes)       \
  Column {                                                                  \
    col, width, format, #field, [](P& p) { p.field = value; },              \
        [](const P& p) { return p.field == readValue; }, std::string(bytes) \
  }
#define COLUMN(col, width, format, field, value, bytes) \
  COLUMN_AS(col, width, format, field, value, value, bytes)
// For scrambled columns. The empty last member turns off the byte comparison, so such a row proves
// only that the column is not blank and that the text comes back.
#define SECRET(col, width, field, value)                      \
  Column {                                                    \
    col, width, "scr", #field, [](P& p) { p.field = value; }, \
        [](const P& p) { return p.field == value; }, ""       \
  }

// The round trip alone would still pass if writer and reader moved a column together. Fixing the
// bytes at their column catches that, since values already stored would no longer be readable.
TEST_F(OptionValueTest, EachColumnHoldsItsFieldAtItsPlace) {
  // In the "bits" rows the number is a base to which the bits are added: "$" is 36 = 32 + 4. Some
  // bits are stored inverted: EngineOption1061Bit2 set gives a blank, while IntervalFromRunEnd
  // alone gives "d", 100 = 32 + 64 + 4. Defaults count too: EngineValue1374 at 3 gives "C", 67 =
  // 48 + 16 + 3, as EngineOption1374Bit4 starts on. In "two nibbles" the left side is the low
  // half, so 2 on the right gives "@", 32 + 2 * 16. In "b224 3", 225 gives the digits 1, 1, 0 and
  // so "!! ".
  const std::vector<Column> columns = {
      COLUMN(1, 255, "ini", LeftPath, u"C:\\Data", "C:\\Data" + std::string(248, ' ')),
      COLUMN(256, 255, "ini", RightPath, u"D:\\Copy", "D:\\Copy" + std::string(248, ' ')),
      SECRET(511, 49, LeftFtp.ProxyUser, "proxyuser"),
      COLUMN(709, 1, "flag", EngineOption709, true, "J"),
      COLUMN(712, 1, "flag", PartialFileUpdating, true, "J"),
      COLUMN(715, 100, "ini", LeftNet.SharePath, u"\\\\nas\\a",
             "\\\\nas\\a" + std::string(93, ' ')),
      COLUMN(815, 100, "ini", RightNet.SharePath, u"\\\\nas\\b",
             "\\\\nas\\b" + std::string(93, ' ')),
      COLUMN(916, 32, "ini", SecurityAccountMapping, u"map", "map" + std::string(29, ' ')),
      COLUMN(965, 20, "text", RightFtp.Certificate, "cert", "cert" + std::string(16, ' ')),
      COLUMN(985, 1, "char+132", EngineValue985, -5, "\x7F"),
      COLUMN(987, 1, "char+132", EngineValue987, 20, "\x98"),
      COLUMN(988, 5, "dec", TimeToleranceSeconds, 7, "    7"),
      COLUMN(993, 1, "flag", LaunchMissedRuns, false, "N"),
      COLUMN(999, 5, "dec", RandomDelayMinutes, 15, "   15"),
      COLUMN(1006, 1, "char+32", LeftFtp.SftpAuthTypes, 3, "#"),
      COLUMN(1007, 1, "char+32", RightFtp.SftpAuthTypes, 5, "%"),
      COLUMN(1008, 1, "char+128", LeftFtp.TransportMethod, 3, "\x83"),
      COLUMN(1009, 1, "char+128", RightFtp.TransportMethod, 7, "\x87"),
      COLUMN(1010, 1, "char+48", LeftFtp.ExtraMode, 4, "4"),
      COLUMN(1012, 1, "flag", Monthly, true, "J"),
      COLUMN(1014, 1, "flag", RightFtp.ExtraFlag, true, "J"),
      COLUMN(1015, 6, "dec seconds", AgeLimitHours, 1.5, "  5400"),
      COLUMN(1023, 1, "char+32", IntervalSeconds, 5, "%"),
      COLUMN_AS(1023, 1, "char+32", IntervalSeconds, 60, 0, " "),
      COLUMN(1024, 1, "flag", TimerOn, true, "J"),
      COLUMN(1031, 1, "char+124", LeftFtp.ExtraValue, 3, "\x7F"),
      COLUMN(1033, 13, "int64", EngineValue1033, 123456789, "123456789    "),
      COLUMN(1046, 4, "dec", IntervalDays, 7, "   7"),
      COLUMN(1050, 4, "dec", IntervalHours, 12, "  12"),
      COLUMN(1054, 4, "dec", IntervalMinutes, 30, "  30"),
      COLUMN(1059, 1, "bits 32", TimeWindow.WindowWorkdaysOnly, true, "$"),
      COLUMN(1059, 1, "bits 32", UseRestoreTargetDate, true, "("),
      COLUMN(1061, 1, "bits 32", EngineOption1061Bit2, true, " "),
      COLUMN(1061, 1, "bits 32", IntervalFromRunEnd, true, "d"),
      COLUMN(1069, 1, "flag", CopyLeftToRight, true, "J"),
      COLUMN(1070, 1, "bits 32", DetectMoves, true, "c"),
      COLUMN(1072, 1, "letter", ExactMirror, true, "D"),
      COLUMN(1072, 1, "letter", EngineOption1072F, true, "F"),
      COLUMN(1078, 3, "b224 3", EngineValue1078, 5, "%  "),
      COLUMN(1081, 1, "char+32", EngineValue1081, 42, "J"),
      COLUMN(1083, 1, "byte", EngineValue1083, 200, "\xC8"),
      COLUMN(1083, 1, "byte", EngineValue1083, 0, "\x80"),
      COLUMN(1084, 1, "byte", EngineValue1084, 10, "\x8A"),
      COLUMN(1084, 1, "byte", EngineValue1084, 13, "\x8D"),
      COLUMN(1084, 1, "byte", EngineValue1084, 32, " "),
      COLUMN(1086, 1, "bits 48", EngineValue1086, 0, "8"),
      COLUMN(1086, 1, "bits 48", RestrictLeftToRight, true, "1"),
      COLUMN(1087, 1, "bits 48", UseDeviatingDatabaseName, true, "8"),
      COLUMN(1088, 20, "real 20.10", LastRun, 45000.5, "    45000.5000000000"),
      COLUMN(1112, 1, "flag", KeepBackupVersions, true, "J"),
      COLUMN(1113, 4, "dec", EngineValue1113, 3, "   3"),
      COLUMN(1119, 49, "utf8", EngineText1119, u"Grüße",
             "Gr\xC3\xBC\xC3\x9F"
             "e" +
                 std::string(42, ' ')),
      COLUMN(1175, 1, "bits 65", TimeWindow.WindowOn, true, "C"),
      COLUMN(1176, 1, "char+32", EngineValue1176, 50, "R"),
      COLUMN_AS(1177, 1, "char+32", EngineValue1177, 150, 100, "\x84"),
      COLUMN_AS(1178, 1, "marker 32", SecurityOptions2, 2, 34, "\""),
      COLUMN(1179, 1, "bits 65", EngineOption1179Bit3, true, "\xC0"),
      COLUMN(1183, 1, "two nibbles", LeftFtp.ListingMode, 3, "#"),
      COLUMN(1183, 1, "two nibbles", RightFtp.ListingMode, 2, "@"),
      COLUMN(1185, 1, "char+48", EngineValue1185, 3, "3"),
      COLUMN(1198, 1, "char+32", Sftp.AlgorithmsB, 7, "'"),
      COLUMN(1209, 1, "char+32", EngineValue1209, 10, "*"),
      COLUMN(1213, 1, "flag", LeftNet.ConnectOptionA, true, "J"),
      COLUMN(1216, 1, "flag", RightNet.ConnectOptionB, true, "J"),
      COLUMN(1219, 30, "text", RightVolumeName, u"Backup", "Backup" + std::string(24, ' ')),
      COLUMN(1256, 1, "bits 32", MonitorFolders, true, "!"),
      COLUMN(1259, 1, "char+97", EngineValue1259, 50, "\x93"),
      COLUMN(1262, 1, "char+48", LeftFtp.TlsMode, 2, "2"),
      COLUMN(1263, 1, "char+48", LeftFtp.SslMethod, 3, "3"),
      COLUMN(1267, 1, "char+48", RightFtp.AuthCommand, 4, "4"),
      COLUMN(1268, 1, "marker 1", ShareOptions, 7, "\x07"),
      COLUMN_AS(1268, 1, "marker 1", ShareOptions, 2, 0, " "),
      COLUMN(1268, 1, "marker 1", ShareOptions, 13, "\x8D"),
      COLUMN(1271, 1, "bits 48", EngineOption1271Bit2, true, "4"),
      COLUMN(1272, 5, "dec", EngineValue1272, 45, "   45"),
      COLUMN(1278, 8, "real 8.3", SpeedLimit, 2.5, "   2.500"),
      COLUMN(1287, 13, "int64", EngineValue1287, 42, "42           "),
      COLUMN(1314, 5, "dec", LeftFtp.Port, 2121, " 2121"),
      COLUMN(1319, 5, "dec", RightFtp.Port, 22, "   22"),
      COLUMN(1324, 1, "flag", UseFolderMasks, true, "J"),
      COLUMN(1325, 1, "bits 65", BinaryComparison, true, "B"),
      COLUMN(1327, 1, "bits 48", IgnoreOneSidedFiles, true, "4"),
      COLUMN(1329, 1, "bits 65", AlternateDataStreams, true, "Y"),
      COLUMN(1332, 1, "bits 32", UseVssWriters, true, "0"),
      COLUMN(1338, 1, "char+48", EngineValue1338, 3, "3"),
      COLUMN(1340, 2, "dec", EngineValue1340, 12, "12"),
      COLUMN(1342, 8, "dec", MaxAgeDays, 30, "      30"),
      COLUMN(1350, 8, "dec", MinAgeDays, 2, "       2"),
      COLUMN(1358, 1, "char+48", MoveFilesMode, 4, "4"),
      COLUMN(1360, 1, "bits 32", RunUponShutdown, true, "\""),
      COLUMN(1360, 1, "bits 32", EngineValue1360, 5, "4"),
      COLUMN(1363, 1, "char+65", EngineValue1363, 0, "A"),
      COLUMN(1370, 1, "char+48", EngineValue1370, 7, "7"),
      COLUMN(1372, 1, "bits 32", UseQuellin, true, "!"),
      COLUMN(1374, 1, "char+48", EngineValue1374, 3, "C"),
      COLUMN(1376, 1, "char+48", QuellinMode, 3, "3"),
      COLUMN(1388, 1, "bits 32", EngineOption1388Bit3, true, ")"),
      COLUMN(1394, 3, "b224 3", LeftFtp.OptionBits, 225, "!! "),
      COLUMN(1397, 3, "b224 3", RightFtp.OptionBits, 2, "\"  "),
      COLUMN(1400, 1, "bits 32", EngineOption1400Bit2, true, "$"),
      COLUMN(1401, 253, "text", EngineText1401, "engine", "engine" + std::string(247, ' ')),
      COLUMN(1655, 8, "dec", EngineValue1655, 9, "       9"),
      COLUMN(1663, 1, "small value", TimeWindow.Weekdays, 0x1F, "?"),
      COLUMN(1664, 1, "char+48", EngineValue1664, 4, "4"),
      COLUMN(1668, 15, "real 15.7", FileDateFrom, 40000.25, "  40000.2500000"),
      COLUMN(1683, 15, "real 15.7", FileDateTo, 50000.0, "  50000.0000000"),
      COLUMN(1702, 1, "char+48", CopierCount, 5, "5"),
      COLUMN(1703, 16, "text", MachineName, "HOST", "HOST" + std::string(12, ' ')),
      COLUMN(1719, 16, "int64", VolumeSerial, 4000000000u, "4000000000      "),
      COLUMN(1737, 16, "real 16.6", ModifiedStamp, 45001.5, "    45001.500000"),
      COLUMN(1753, 1, "flag", EngineOption1753, false, "N"),
      COLUMN(1755, 1, "bits 64", LeftFtp.AsciiTransfer, true, "G"),
      COLUMN_AS(1756, 1, "marker 64", SecurityOptions, 5, 69, "E"),
      COLUMN(1767, 1, "letter", UseZipPackages, true, "J"),
      COLUMN(1768, 5, "dec", EngineValue1768, 300, "  300"),
      COLUMN(1773, 13, "int64", EngineValue1773, 5000, "5000         "),
      COLUMN(1786, 4, "dec", MaxHourOffset, 2, "   2"),
      COLUMN(1790, 1, "char+48", EngineOption1790Bit1, true, "2"),
      COLUMN(1791, 1, "flag", FilenameMangling, true, "J"),
      COLUMN(1793, 1, "dec", EncryptionMode, 3, "3"),
      SECRET(1794, 64, EncryptionPassword, u"zip-secret"),
      COLUMN(1858, 1, "flag", EngineOption1858, false, "N"),
      COLUMN(1859, 1, "dec", LeftFtp.ProxyType, 2, "2"),
      SECRET(1860, 36, LeftFtp.ProxyHost, "proxy.example"),
      COLUMN(1896, 5, "dec", LeftFtp.ProxyPort, 8080, " 8080"),
      SECRET(1901, 25, RightFtp.CertificatePassPhrase, "phrase"),
      SECRET(1926, 25, LeftFtp.ProxyPassword, "pass"),
      COLUMN(1951, 1, "dec", RightFtp.ProxyType, 1, "1"),
      SECRET(1952, 36, RightFtp.ProxyHost, "rproxy"),
      COLUMN(1988, 5, "dec", RightFtp.ProxyPort, 3128, " 3128"),
      SECRET(2018, 25, RightFtp.ProxyPassword, "rpass"),
      COLUMN(2043, 1, "flag", MoveDeletedFiles, true, "J"),
      COLUMN(2046, 1, "flag", EngineOption2046, true, "J"),
  };
  for (const Column& c : columns) {
    // Names the row in a failure message; all rows share the assertions below, so their line alone
    // would not tell which one failed.
    SCOPED_TRACE(testing::Message()
                 << "column " << c.column << " (" << c.format << ") " << c.field);
    P original;
    c.set(original);
    const AnsiString value = original.EncodeOptions(true);
    ASSERT_EQ(value.size(), kOptionValueLength);
    const AnsiString stored = value.substr(c.column - 1, std::size_t(c.width));
    // A scrambled column cannot be compared with a literal here, so it is enough that something
    // other than blanks was written; the decode below proves the content.
    if (c.bytes.empty()) {
      EXPECT_NE(stored, AnsiString(std::size_t(c.width), ' '));
    } else {
      EXPECT_EQ(stored, c.bytes);
    }
    P read;
    ASSERT_TRUE(read.Decode(value));
    EXPECT_TRUE(c.readsBack(read)) << "does not read back";
  }
}

// In a fixed-column value one extra character would shift everything after it. Each oversized
// number is therefore checked together with its neighbours: IntervalHours in columns 1050 to 1053,
// IntervalMinutes in 1054 to 1057, and EngineOption1058 right after them.
TEST_F(OptionValueTest, ANumberTooLargeForItsColumnIsClampedAndLeavesTheNextColumnsInPlace) {
  P p;
  p.IntervalMinutes = 123456;     // dec 4
  p.EngineOption1058 = true;      // the column after it
  p.RandomDelayMinutes = -99999;  // dec 5
  p.AgeLimitHours = -48;          // -172800 seconds in dec 6
  p.EngineValue1340 = 1000;       // dec 2
  // 2 to the power of 62 has 19 digits for a column of 13. This number, the speed limit and the
  // last run are not compared with an exact text; for them the total length and the format
  // character show that nothing was pushed along.
  p.EngineValue1287 = Int64(1) << 62;
  p.SpeedLimit = 123456789.0;
  p.LastRun = 1e12;
  p.LeftPath = std::u16string(400, u'x');
  p.IntervalHours = 5;
  const AnsiString value = p.EncodeOptions(true);
  ASSERT_EQ(value.size(), kOptionValueLength);
  // The largest number that fits is written, and a minus sign uses up one of the places: five
  // characters hold -9999 and six hold -99999.
  EXPECT_EQ(value.substr(1053, 4), "9999");
  EXPECT_EQ(value.substr(998, 5), "-9999");
  EXPECT_EQ(value.substr(1014, 6), "-99999");
  EXPECT_EQ(value.substr(1339, 2), "99");
  EXPECT_EQ(value[kFormatColumn - 1], 'G');

  P read;
  ASSERT_TRUE(read.Decode(value));
  EXPECT_EQ(read.IntervalHours, 5);
  EXPECT_EQ(read.IntervalMinutes, 9999);
  EXPECT_TRUE(read.EngineOption1058);
  EXPECT_EQ(read.EngineValue1340, 99);
  // MaxAgeDays starts at column 1342, directly after the two characters of EngineValue1340. A
  // third or fourth digit of 1000 would land in it, so its unset value shows that nothing spilled
  // over.
  EXPECT_EQ(read.MaxAgeDays, kNoMaxAgeDays);
  // A path too long for its column is cut, never spilled into the next one.
  EXPECT_EQ(read.LeftPath.find_first_not_of(u'x'), WideString::npos);
  EXPECT_GT(read.LeftPath.size(), 250u);
  // This is what an unset right path reads as. Its column starts at 256, where the rest of the 400
  // characters would have gone.
  EXPECT_EQ(read.RightPath, u"Not specified");
}

TEST_F(OptionValueTest, NulBytesAndLineBreaksNeverReachTheValue) {
  P p;
  // The explicit length is needed: built from the literal alone, the string would end at the NUL
  // and hold only "a".
  p.EngineText1401 = std::string("a\0b", 3);
  p.MachineName = std::string("\0", 1);
  // These three values are the codes of NUL, line feed and carriage return. In their one-byte
  // columns they are stored with the high bit set, as 0x80, 0x8A and 0x8D.
  p.EngineValue1083 = 0;
  p.EngineValue1084 = 10;
  p.ShareOptions = 13;
  const AnsiString value = p.EncodeOptions(true);
  EXPECT_EQ(value.find('\0'), AnsiString::npos);
  EXPECT_EQ(value.find('\n'), AnsiString::npos);
  EXPECT_EQ(value.find('\r'), AnsiString::npos);
  // A NUL inside text becomes a blank and is not dropped, so the characters after it keep their
  // place.
  EXPECT_EQ(value.substr(1400, 3), "a b");
}

// Stored values of older layouts: the current value of a profile, cut and changed as an
// older writer left it.
struct OldLayout {
  const char* name;
  // The encoded value is cut to this many bytes, which removes the columns that the older writer
  // did not have yet.
  std::size_t length;
  // Goes into the format column, and only if the cut value still reaches column 1168; for the row
  // of 1067 bytes it has no effect.
  char format;
  // Written over the value after the cut. Each entry must lie inside the remaining length: a
  // replace that starts past the end throws, and one that runs over the end makes the value
  // longer.
  std::vector<std::pair<std::size_t, std::string>> bytes;  // column, bytes
  std::function<bool(const P&)> holds;
};

TEST_F(OptionValueTest, OlderLayoutsReadAsTheyWereMeant) {
  // Format characters are ordered by their code, and a "below X" row uses the character just
  // before X: '8' for 9, '@' for A, '%' for &. This tests the edge of each rule, where an
  // off-by-one comparison would show. In the "below 4" row, 0x84 is 132, which is 0 after
  // subtracting 132, and a limit of 0 from that time has to read as -10.
  const std::vector<OldLayout> layouts = {
      {"1067 bytes: padded",
       1067,
       'G',
       {},
       [](const P& p) {
         // The format column lies past the end of this value, so all of these results come from
         // the padding. Port 21 and the empty password are telling because the profile that was
         // encoded had 990 and "x".
         return p.EngineOption1334 && p.EngineOption1337 && p.EngineOption1699 &&
                p.EngineOption1701 && p.EngineOption1858 && p.LeftFtp.Port == 21 &&
                p.RightFtp.ProxyPort == 21 && p.LeftFtp.Passive && p.EncryptionPassword.empty() &&
                p.TimeWindow.Weekdays == kAllWeekdays;
       }},
      {"2045 bytes, packages on",
       2045,
       'G',
       {{1767, "J"}},
       [](const P& p) { return p.UseZipPackages && p.EngineOption2046; }},
      {"2045 bytes, packages off",
       2045,
       'G',
       {{1767, "N"}},
       [](const P& p) { return !p.UseZipPackages && !p.EngineOption2046; }},
      {"below 9: SFTP defaults",
       2046,
       '8',
       {{953, " "}},
       [](const P& p) { return p.Sftp.CompressionLevel == 9 && p.Sftp.BufferSize == 131072; }},
      {"below &: deletion limits",
       2046,
       '%',
       {{985, "\x90"}},
       [](const P& p) {
         // In the current coding 0x90 is 144 - 132 = 12. The expected 10 shows that the stored
         // character is not taken over as it is for this format.
         return p.EngineValue985 == 10 && p.EngineOption986 && p.EngineValue987 == 40;
       }},
      {"below 4: a zero limit is off",
       2046,
       '3',
       {{985, "\x84"}},
       [](const P& p) { return p.EngineValue985 == -10; }},
      {"below A: detect moves as a flag",
       2046,
       '@',
       {{1070, "J"}},
       [](const P& p) { return p.DetectMoves && !p.DetectRenames && p.EngineOption1070Bit6; }},
      {"below >: no mirror with versions and mangled names",
       2046,
       '=',
       {{1072, "D"}, {1112, "J"}, {1791, "J"}},
       [](const P& p) { return !p.ExactMirror; }},
      {"below F: 1175 bit 4 for 1388",
       2046,
       'E',
       {{1175, "Q"}},
       [](const P& p) {
         // "Q" is 81 = 65 + 16, so only bit 4 of column 1175 is set. In this format that one bit
         // has to switch on two of the options in column 1388 and leave the third off.
         return p.EngineOption1388Bit1 && p.EngineOption1388Bit2 && !p.EngineOption1388Bit3;
       }},
      {"below ,: an old 1374 character",
       2046,
       '+',
       {{1374, "9"}},
       [](const P& p) { return p.EngineValue1374 == 5 && p.EngineOption1374Bit4; }},
      {"below B: option bits in 1004",
       2046,
       'A',
       {{1004, "%"}},
       [](const P& p) { return p.LeftFtp.OptionBits == 5; }},
      {"below G: the text in 609",
       2046,
       'F',
       {{609, "old text"}},
       [](const P& p) { return p.EngineText1401 == "old text"; }},
      {"below #: no network log-on",
       2046,
       '"',
       {{1217, "J"}},
       [](const P& p) {
         // The character of a set flag is in column 1217, yet for this format the log-on fields
         // must still come out off and empty.
         return !p.LeftNet.Use && p.LeftNet.SharePath.empty() && !p.RunAsUserEnabled;
       }},
      {"remote block below @: old defaults",
       2046,
       'G',
       {{1755, " "}},
       [](const P& p) {
         // The main format character is the current 'G' here, so the old defaults depend on column
         // 1755 alone: the remote block carries its own format mark.
         return p.LeftFtp.TransportMethod == 2 && p.LeftFtp.SftpAuthTypes == 4 && p.LeftFtp.Passive;
       }},
      {"1856 bytes: no remote block",
       1856,
       'G',
       {{1314, "  990"}},
       [](const P& p) { return p.LeftFtp.Port == 21 && p.LeftFtp.ProxyType == 0; }},
      {"an interval of 401 days is none",
       2046,
       'G',
       {{1025, "J"}, {1046, " 401"}},
       [](const P& p) { return p.IntervalDays == 0 && !p.EngineOption1025; }},
  };
  for (const OldLayout& layout : layouts) {
    SCOPED_TRACE(layout.name);
    P current;
    // Values that differ from the 21, 0 and empty text expected by the shortened layouts. With the
    // defaults here, those rows would pass even if Decode had wrongly kept the stored columns.
    current.LeftFtp.Port = 990;
    current.LeftFtp.ProxyType = 3;
    current.EncryptionPassword = u"x";
    AnsiString value = current.EncodeOptions(true).substr(0, layout.length);
    // Without this check a value of 1067 bytes would be written past its end.
    if (value.size() >= kFormatColumn) value[kFormatColumn - 1] = layout.format;
    for (const auto& [column, bytes] : layout.bytes) value.replace(column - 1, bytes.size(), bytes);
    P read;
    ASSERT_TRUE(read.Decode(value));
    EXPECT_TRUE(layout.holds(read));
  }
}

// Tests both sides of the length limit: 1066 bytes are refused, one more is accepted.
TEST_F(OptionValueTest, AValueOf1066BytesIsNoProfileAndChangesNothing) {
  P p;
  p.ProfileName = u"kept";
  p.EngineValue1113 = 77;
  EXPECT_FALSE(p.Decode(AnsiString(1066, 'J')));
  // Column 1113 lies beyond the 1066 bytes given. If Decode padded the value and set the fields
  // before refusing it, 77 would be gone.
  EXPECT_EQ(p.EngineValue1113, 77);
  EXPECT_TRUE(p.Decode(AnsiString(1067, 'J')));
}

// A stored port reads as the port, 21 where none is kept; one no server can have makes the
// value damaged, in the server's and in the proxy's column.
TEST_F(OptionValueTest, AStoredPortNoServerCanHaveMakesTheValueDamaged) {
  const struct {
    // Either 1319, the right server's port, or 1988, its proxy's port. The choice of field below
    // treats anything but 1319 as the proxy, so a case for another column needs a change there as
    // well.
    std::size_t column;
    // Has to be exactly five characters. It replaces five, and any other length would shift all
    // later columns, so Decode could fail or pass for the wrong reason.
    const char* stored;
    bool usable;
    // Compared only when the value is usable, so the 0 in the damaged cases is a filler. 99999 and
    // 70000 are above the highest port, 65535, and "  21x" is refused although it starts with a
    // valid number.
    int port;
  } cases[] = {
      {1319, "65535", true, 65535}, {1319, "    1", true, 1},  {1319, "    0", true, 21},
      {1319, "     ", true, 21},    {1319, "99999", false, 0}, {1319, "abcde", false, 0},
      {1319, "  21x", false, 0},    {1988, "70000", false, 0}, {1988, " 3128", true, 3128},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + " in column " + std::to_string(c.column));
    P p;
    AnsiString value = p.EncodeOptions(true);
    value.replace(c.column - 1, 5, c.stored);
    P read;
    // Everything else in the value comes from an untouched profile, so the five replaced
    // characters alone decide the result.
    EXPECT_EQ(read.Decode(value), c.usable);
    const int port = c.column == 1319 ? read.RightFtp.Port : read.RightFtp.ProxyPort;
    if (c.usable) {
      EXPECT_EQ(port, c.port);
    }
  }
}

TEST_F(OptionValueTest, TheOldestLayoutsStoreTheNextRunAsText) {
  P p;
  AnsiString value = p.EncodeOptions(true);
  // 0x1F is one below the blank, and therefore below every printable format character.
  value[kFormatColumn - 1] = char(0x1F);
  // Index 1025 is column 1026, and the text fills columns 1026 to 1045. In the current layout the
  // last 13 of these belong to EngineValue1033, so the format character must be changed before
  // this text can be read as a date. The trailing blank brings the 19 characters to 20.
  value.replace(1025, 20, "2024-06-03 07:15:00 ");
  EXPECT_DOUBLE_EQ(NextRunOfOptionValue(value), EncodeDate(2024, 6, 3) + EncodeTime(7, 15, 0, 0));
  value.replace(1025, 20, "garbage   garbage   ");
  // Text that is no date gives midnight of the day after the fixture's clock, 2 June, and not zero
  // or an error.
  EXPECT_DOUBLE_EQ(NextRunOfOptionValue(value), EncodeDate(2024, 6, 2));
}

}  // namespace
}  // namespace profile
