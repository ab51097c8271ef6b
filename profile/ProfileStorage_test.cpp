/*
 * Saves profiles through tSyncProfileBase and looks at what the settings store then holds, once
 * with an INI file and once with the registry behind it. A check goes through a second profile
 * object of the same name, through base::ReadSetting, or through the free functions that take a
 * stored option value. The store is reached through process-wide pointers, so the fixture has to
 * install the INI file before the first save and remove it afterwards. Time comes from a virtual
 * clock, which lets modified stamps be compared with known values.
 */
#include "profile/ProfileStorage.h"

#include <gtest/gtest.h>

#include "base/ByteEscapes.h"
#include "base/IniFiles.h"
#include "base/ProductTexts.h"
#include "base/SettingsStore.h"
#include "base/ShellServices.h"
#include "platform/forms/MainLoop.h"
#include "platform/win/DateTime.h"
#include "platform/win/HostPath.h"
#include "profile/ProfileOptionValue.h"
#include "profile/SyncProfileBase.h"
#include "testing/Environment.h"
#include "testing/Processes.h"

namespace profile {
namespace {

namespace win = platform::win;
using platform::forms::MainLoop;
using platform::forms::MainLoopScope;
using platform::forms::VirtualClock;
using win::EncodeDate;
using win::EncodeTime;

// TDateTime counts days, so the fraction .5 is noon and adding 1.0 / 24 moves on by one hour.
constexpr TDateTime kStart = 45444.5;  // 2024-06-01 12:00

// Profiles stored in an INI file and in the registry behave the same.
class ProfileStorageTest : public ::testing::TestWithParam<bool> {
 protected:
  // With the parameter true, one INI object serves both pointers, so that reads see what was just
  // written. With false both stay null and the settings go to the registry.
  void SetUp() override {
    if (GetParam()) {
      const auto ini = std::make_shared<base::TKZIniFile>(
          win::WindowsPathOf(scratch_.Folder().Host("settings.ini")));
      base::KZUseIni.store(ini);
      base::KZUseIniRead.store(ini);
    }
  }
  // The pointers outlive the fixture. If they stayed set, a following registry run would still
  // work on this INI file.
  void TearDown() override {
    base::KZUseIni.store(nullptr);
    base::KZUseIniRead.store(nullptr);
  }

  // A profile with list sections of every kind and settings away from their defaults.
  static void Fill(tSyncProfileBase& p) {
    p.LeftPath = u"C:\\Data";
    p.RightPath = u"D:\\Backup";
    // What reading any stored profile gives for values that a new profile leaves unset.
    p.SetAdvancedDefaults();
    p.LeftFtp.Port = p.RightFtp.Port = p.LeftFtp.ProxyPort = p.RightFtp.ProxyPort = 21;
    p.CopierCount = 1;
    p.DetectUnchangedRight = p.KeepIncompleteFiles = true;
    p.FileMasks = u"*.doc;*.txt";
    // The trailing blank belongs to the value. The round trip compares it with the saved profile,
    // so a store that trims its values would be noticed; the blanks around VssWriters do the same.
    p.ExcludeMasks = u"*.tmp ";
    p.LastResult = u"Copied 3 files — ok";
    p.MoveDeletedFiles = true;
    p.MoveDeletedFilesInto = u"C:\\Deleted";
    p.MoveDeletedFilesIntoR = u"D:\\Deleted";
    p.ExecuteBefore = u"echo before";
    p.ExecuteAfter = u"echo after";
    p.IntermediateRightPath = u"E:\\Between";
    p.UseFolderMasks = true;
    p.FolderMasks = u"Projects\\*";
    p.UseVssWriters = true;
    p.VssWriters = " writer ";
    p.UseRemoteServiceOptions = true;
    p.RemoteServiceRfl = "rfl";
    p.RemoteServiceRfr = "rfr";
    p.RemoteServiceLfl = "lfl";
    p.RemoteServiceLfr = "lfr";
    p.RunAsUser = u"runner";
    p.RunAsDomain = u"DOMAIN";
    p.RunAsPassword = u"run-secret";
    p.RestrictLeftToRight = true;
    p.Restrictions = u"restricted";
    p.DeviatingDatabaseName = u"other.db";
    p.DatabaseLeftBasePath = u"C:\\DbLeft";
    p.DatabaseRightBasePath = u"D:\\DbRight";
    p.IntervalDays = 1;
    p.TimerOn = true;
    p.NextRun = EncodeDate(2024, 6, 2) + EncodeTime(3, 0, 0, 0);
    p.ScheduleTime = p.NextRun;  // an unset schedule time reads as the next run
    // Bytes that neither the value nor the store can carry as they are.
    p.EngineValue1083 = 13;
    p.EngineValue1084 = 0;
    p.ShareOptions = 13;
  }

  // The order of these members matters: the loop refers to the clock and the scope to the loop,
  // and destruction in reverse order takes down each user before what it uses.
  test_support::ScratchRegistry scratch_;
  VirtualClock clock_{kStart};
  MainLoop loop_{clock_};
  MainLoopScope scope_{loop_};
};

// Every TEST_P below runs twice, with the suffix Ini for true and Registry for false.
INSTANTIATE_TEST_SUITE_P(Media, ProfileStorageTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Ini" : "Registry"; });

// The option value is compared as a whole through EncodeOptions. The list sections are stored
// beside it, so their fields are then compared one by one.
TEST_P(ProfileStorageTest, AProfileReadsBackWithEveryListSection) {
  tSyncProfileBase saved(u"Daily = Documents");
  Fill(saved);
  saved.SaveToReg();
  // The key name keeps "=" out of value names.
  EXPECT_EQ(base::ReadSetting("opt_Daily = Documents", "Profiles", false), "");

  tSyncProfileBase read(u"Daily = Documents");
  ASSERT_TRUE(read.ReadFromReg(false));
  const AnsiString readValue = read.EncodeOptions(true), savedValue = saved.EncodeOptions(true);
  // On a difference the message gives the first differing column, counted from 1, which leads to
  // the field of the layout that was not carried over.
  EXPECT_EQ(readValue, savedValue)
      << "first difference at column "
      << std::mismatch(readValue.begin(), readValue.end(), savedValue.begin()).first -
             readValue.begin() + 1;
  EXPECT_EQ(read.FileMasks, saved.FileMasks);
  EXPECT_EQ(read.ExcludeMasks, saved.ExcludeMasks);
  EXPECT_EQ(read.LastResult, saved.LastResult);
  EXPECT_EQ(read.MoveDeletedFilesInto, saved.MoveDeletedFilesInto);
  EXPECT_EQ(read.MoveDeletedFilesIntoR, saved.MoveDeletedFilesIntoR);
  EXPECT_EQ(read.ExecuteBefore, saved.ExecuteBefore);
  EXPECT_EQ(read.ExecuteAfter, saved.ExecuteAfter);
  EXPECT_EQ(read.IntermediateRightPath, saved.IntermediateRightPath);
  EXPECT_EQ(read.FolderMasks, saved.FolderMasks);
  EXPECT_EQ(read.VssWriters, saved.VssWriters);
  // Literals instead of the fields of saved, here and for some fields below: a save that altered
  // its own profile would otherwise go unnoticed.
  EXPECT_EQ(read.RemoteServiceLfr, "lfr");
  EXPECT_EQ(read.RunAsUser, u"runner");
  EXPECT_EQ(read.RunAsDomain, u"DOMAIN");
  EXPECT_EQ(read.RunAsPassword, u"run-secret");
  EXPECT_EQ(read.Restrictions, saved.Restrictions);
  EXPECT_EQ(read.DeviatingDatabaseName, saved.DeviatingDatabaseName);
  EXPECT_EQ(read.DatabaseRightBasePath, saved.DatabaseRightBasePath);
  // Fill sets only LeftPath; the expanded path must be in place once ReadFromReg returns.
  EXPECT_EQ(read.LeftPathExpanded, u"C:\\Data");
  EXPECT_EQ(read.EngineValue1083, 13);
  EXPECT_EQ(read.EngineValue1084, 0);
  EXPECT_EQ(read.ShareOptions, 13);
  // One side true and the other false, so that swapped flags would show.
  EXPECT_TRUE(read.DetectUnchangedRight);
  EXPECT_FALSE(read.DetectUnchangedLeft);
  EXPECT_TRUE(read.KeepIncompleteFiles);
  EXPECT_EQ(base::ReadSetting("ProductName", "Main", false), base::ProductName());

  // Read, change, save, read again.
  read.FileMasks = u"*.pdf";
  read.IntervalDays = 2;
  read.SaveToReg();
  tSyncProfileBase again(u"Daily = Documents");
  ASSERT_TRUE(again.ReadFromReg(false));
  EXPECT_EQ(again.FileMasks, u"*.pdf");
  EXPECT_EQ(again.IntervalDays, 2);
}

// The option value and the masks are written by hand under the undoubled name. ReadFromReg has to
// find them there, although the name it encodes today has the byte twice.
TEST_P(ProfileStorageTest, AProfileStoredUnderItsPlainNameIsStillRead) {
  // Older programs did not double the byte 0xFF in key names.
  const WideString name = u"Old\u00FFStyle";
  tSyncProfileBase saved(name);
  Fill(saved);
  const AnsiString value = saved.EncodeOptions(true);
  // The hex escape ends after FF because S is no hex digit; a following letter from A to F would
  // be drawn into it.
  base::WriteSetting("opt_Old\xFFStyle", value, "Profiles");
  // Differs from the masks set by Fill, so reading "*.old" proves that the section under the plain
  // name was used.
  base::WriteSetting("msk_Old\xFFStyle", "*.old", "FileMasks");

  tSyncProfileBase read(name);
  ASSERT_TRUE(read.ReadFromReg(false));
  EXPECT_EQ(read.FileMasks, u"*.old");
  EXPECT_EQ(read.IntervalDays, 1);
  EXPECT_FALSE(tSyncProfileBase(u"Missing").ReadFromReg(false));
}

TEST_P(ProfileStorageTest, OnlyAChangedSettingMovesTheModifiedStamp) {
  tSyncProfileBase p(u"Stamped");
  Fill(p);
  p.SaveToReg();
  const TDateTime first = p.ModifiedStamp;
  EXPECT_NEAR(first, kStart, 1e-6);

  // From here on a stamp that moved would be off by 1/24 day, about 0.0417, far beyond the
  // tolerance of 1e-6 day, which is under a tenth of a second.
  clock_.Advance(std::chrono::hours(1));
  p.SaveToReg();
  EXPECT_EQ(p.ModifiedStamp, first) << "saved again without changes";

  // What runs and the scheduler move on is no change of the settings.
  p.LastRun = kStart + 0.01;
  p.NextRun += 1;
  p.NextFullRun = kStart + 7;
  p.ScheduleTime = kStart + 1;
  p.RunStateTime = kStart;
  p.SaveToReg();
  EXPECT_EQ(p.ModifiedStamp, first);
  // Nor is a command, although it is written.
  p.ExecuteBefore = u"echo changed";
  p.SaveToReg();
  EXPECT_EQ(p.ModifiedStamp, first);
  EXPECT_EQ(base::ReadSetting("xbf_Stamped", "ExecuteBefore", true), "echo changed");

  // A mask does count as a setting. The clock has advanced once, so the new stamp is kStart plus
  // one hour.
  p.FileMasks = u"*.xls";
  p.SaveToReg();
  EXPECT_NEAR(p.ModifiedStamp, kStart + 1.0 / 24, 1e-6);
}

TEST_P(ProfileStorageTest, TheRunStateSaveKeepsSettingsChangedByAnotherProgram) {
  tSyncProfileBase running(u"Shared");
  Fill(running);
  running.SaveToReg();
  const TDateTime stamp = running.ModifiedStamp;

  // Another program changes the settings while the run goes on.
  ASSERT_TRUE(test_support::RunInTwoProcesses([this](int process) {
    if (process == 0) return true;
    // Without this step the other save would carry the same stamp as the first, and the check that
    // the stamp has changed could not succeed.
    clock_.Advance(std::chrono::hours(1));
    tSyncProfileBase other(u"Shared");
    if (!other.ReadFromReg(false)) return false;
    other.IntervalDays = 5;
    other.SaveToReg();
    return true;
  }));
  // True means that the store differs: running still holds IntervalDays 1, while the store now has
  // 5.
  EXPECT_TRUE(running.CompareStoredProfile(running.EncodeOptions(true),
                                           base::EncodeIniValueName(u"Shared")));

  running.LastRun = kStart;
  running.NextRun = kStart + 1;
  running.EngineValue1177 = 50;
  // The outdated setting of the running profile. SaveRunState must leave it out, so 5 stays in the
  // store while LastRun, NextRun and EngineValue1177 are updated.
  running.IntervalDays = 1;
  ASSERT_TRUE(running.SaveRunState(true, true, true, true, true));

  tSyncProfileBase stored(u"Shared");
  ASSERT_TRUE(stored.ReadFromReg(false));
  EXPECT_EQ(stored.IntervalDays, 5) << "the other program's setting was overwritten";
  EXPECT_EQ(stored.LastRun, kStart);
  EXPECT_EQ(stored.NextRun, kStart + 1);
  EXPECT_EQ(stored.EngineValue1177, 50);
  // The stored stamp is no longer the first one, yet equals that of running, so SaveRunState must
  // also bring the running profile's stamp up to date.
  EXPECT_NE(stored.ModifiedStamp, stamp) << "the other program's save is a change";
  EXPECT_EQ(stored.ModifiedStamp, running.ModifiedStamp) << "a run result is not a change";

  // Without a name, or without a stored entry under the name, there is nothing to update and the
  // result is false.
  EXPECT_FALSE(tSyncProfileBase().SaveRunState(true, true, true, true, true));
  EXPECT_FALSE(tSyncProfileBase(u"Missing").SaveRunState(true, true, true, true, true));
}

TEST_P(ProfileStorageTest, TheComparisonIgnoresRunStateButSeesEveryComparedSection) {
  tSyncProfileBase p(u"Compared");
  Fill(p);
  p.SaveToReg();
  const AnsiString key = base::EncodeIniValueName(u"Compared");
  EXPECT_FALSE(p.CompareStoredProfile(p.EncodeOptions(true), key));

  p.MachineName = "ELSEWHERE";
  p.VolumeSerial = 77;
  p.CopierCount = 9;
  p.LastRun = kStart - 3;
  p.ModifiedStamp = kStart + 5;
  EXPECT_FALSE(p.CompareStoredProfile(p.EncodeOptions(true), key));

  bool newer = false;
  // The value passed in is stamped five days after the stored one, which sets the flag. The return
  // value does not matter here.
  p.CompareStoredProfile(p.EncodeOptions(true), key, &newer);
  EXPECT_TRUE(newer);

  base::WriteSetting("lfr_Compared", "changed", "RemoteServiceOptions");
  EXPECT_TRUE(p.CompareStoredProfile(p.EncodeOptions(true), key));
  // Puts the stored text back, so that the next check sees one difference alone.
  base::WriteSetting("lfr_Compared", "lfr", "RemoteServiceOptions");
  p.DetectUnchangedLeft = true;
  EXPECT_TRUE(p.CompareStoredProfile(p.EncodeOptions(true), key));
  p.DetectUnchangedLeft = false;
  base::WriteSetting("bfs_Compared", "B:Other", "BaseFolderItems");
  EXPECT_TRUE(p.CompareStoredProfile(p.EncodeOptions(true), key));
}

TEST_P(ProfileStorageTest, BaseFolderItemsInTheDocumentsFolderFollowTheUser) {
  const WideString documents = base::GetMyDocumentsFolder();
  if (documents.empty()) GTEST_SKIP() << "no documents folder";
  tSyncProfileBase p(u"Items");
  p.BaseFolderItems = documents + u"\\Projects/";
  p.SaveToReg();
  // The folder is stored as a placeholder, so the entry fits whichever user reads it; reading puts
  // the actual folder back. The rest, mixed slashes included, stays as given.
  EXPECT_EQ(base::ReadSetting("bfs_Items", "BaseFolderItems", true), "B:??MYDOCS??\\Projects/");
  tSyncProfileBase read(u"Items");
  ASSERT_TRUE(read.ReadFromReg(false));
  EXPECT_EQ(read.BaseFolderItems, p.BaseFolderItems);
}

TEST_P(ProfileStorageTest, AProfileWithContinuationsSurvivesBesideOneWhoseNameEndsInUnderscore) {
  tSyncProfileBase foo(u"Foo");
  foo.UseFolderMasks = true;
  foo.FolderMasks = WideString(3000, u'f');  // stored as fms_Foo and its continuation fms_Foo_
  foo.FileMasks = u"*.foo";
  foo.SaveToReg();
  tSyncProfileBase fooUnderscore(u"Foo_");
  fooUnderscore.FileMasks = u"*.bar";
  fooUnderscore.IntervalDays = 9;
  fooUnderscore.SaveToReg();
  // Key names collide here: opt_Foo_ is the option value of Foo_, but looks like a continuation of
  // opt_Foo. Saving Foo again must not clear it away, or Foo_ would lose its interval of 9.
  foo.SaveToReg();

  tSyncProfileBase readFoo(u"Foo");
  ASSERT_TRUE(readFoo.ReadFromReg(false));
  EXPECT_EQ(readFoo.FolderMasks, foo.FolderMasks);
  EXPECT_EQ(readFoo.FileMasks, u"*.foo");
  // Exactly one option value: a longer result would mean that opt_Foo_ had been appended as a
  // continuation.
  EXPECT_EQ(base::ReadSetting("opt_Foo", "Profiles", false).size(), kOptionValueLength);
  tSyncProfileBase readUnderscore(u"Foo_");
  ASSERT_TRUE(readUnderscore.ReadFromReg(false));
  EXPECT_EQ(readUnderscore.FileMasks, u"*.bar");
  EXPECT_EQ(readUnderscore.IntervalDays, 9);
}

TEST_P(ProfileStorageTest, StoredValuesAnswerWithoutAProfile) {
  tSyncProfileBase p(u"Peek");
  p.TimerOn = true;
  p.LastRun = EncodeDate(2024, 5, 1);
  // 3:00 is 3/24 = 0.125 of a day, which binary floating point holds exactly, so the time can be
  // compared with EXPECT_EQ.
  p.NextRun = EncodeDate(2024, 6, 2) + EncodeTime(3, 0, 0, 0);
  p.RunUponShutdown = true;
  p.LastResult = u"last report";
  p.SaveToReg();
  const AnsiString value = base::ReadSetting("opt_Peek", "Profiles", false);
  EXPECT_TRUE(IsTimerOnInOptionString(value));
  EXPECT_TRUE(IsScheduledInOptionString(value));
  EXPECT_FALSE(RunsUponLogOffInOptionString(value));
  EXPECT_TRUE(RunsUponShutdownInOptionString(value));
  EXPECT_EQ(NextRunFromOptionString(value), p.NextRun);
  EXPECT_EQ(LastRunFromOptionString(value), p.LastRun);
  EXPECT_EQ(StoredReports(value, u"Peek"), u"last report");

  // Day 37000 is 19 April 2001, before the limit of 9 May 2003, so the report stays empty although
  // LastResult is still set.
  p.LastRun = 37000;  // before reports were kept with the profile
  p.TimerOn = p.RunUponShutdown = false;
  const AnsiString old = p.EncodeOptions(true);
  EXPECT_EQ(StoredReports(old, u"Peek"), u"");
  EXPECT_FALSE(IsScheduledInOptionString(old));
  // A value too short to hold the schedule fields counts as not scheduled.
  EXPECT_FALSE(IsScheduledInOptionString("short"));
}

}  // namespace
}  // namespace profile
