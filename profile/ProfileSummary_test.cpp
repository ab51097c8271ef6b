#include <gtest/gtest.h>

#include "base/ByteEscapes.h"
#include "base/IniSafeText.h"
#include "base/PasswordScrambler.h"
#include "base/SettingsStore.h"
#include "base/SystemUtils.h"
#include "platform/forms/MainLoop.h"
#include "platform/win/DateTime.h"
#include "platform/win/Text.h"
#include "profile/GlobalOptions.h"
#include "profile/SyncProfileBase.h"
#include "profile/UrlCredentials.h"
#include "testing/TempTree.h"
#include "ui/SyncMainFormBase.h"

namespace profile {
namespace {

using platform::forms::MainLoop;
using platform::forms::MainLoopScope;
using platform::forms::VirtualClock;
using platform::win::EncodeDate;
using platform::win::EncodeTime;
using test_support::TempTree;

// A settings file in a temporary folder as the store's INI object.
class SettingsFile {
 public:
  explicit SettingsFile(const std::string& content) {
    folder_.WriteFile("Vorelda.ini", content);
    auto ini = std::make_shared<base::TKZMemIniFile>(
        platform::win::WideToAnsi(folder_.Path("Vorelda.ini")));
    base::KZUseIni = ini;
    base::KZUseIniRead = ini;
  }
  ~SettingsFile() {
    base::KZUseIni.store(nullptr);
    base::KZUseIniRead.store(nullptr);
  }

 private:
  TempTree folder_;
};

class SummaryTest : public ::testing::Test {
 protected:
  SummaryTest() {
    profile_.ProfileName = u"Daily";
    profile_.CopyLeftToRight = true;
    profile_.TimerOn = true;
    profile_.LeftPathExpanded = u"C:\\Data";
    profile_.RightPathExpanded = u"ftp://ann:pw@host/backup";
  }
  WideString Summary(bool withSchedule = true, bool withLastRun = true) {
    WideString text = u">";
    profile_.ProfileSummaryText(withSchedule, withLastRun, text);
    return text;
  }

  VirtualClock clock_{EncodeDate(2024, 5, 10) + EncodeTime(12, 0, 0, 0)};
  MainLoop loop_{clock_};
  MainLoopScope scope_{loop_};
  tSyncProfileBase profile_;
};

TEST_F(SummaryTest, AFullSummaryIsAppended) {
  profile_.IntervalDays = 1;
  profile_.ScheduleTime = EncodeDate(2024, 1, 1) + EncodeTime(2, 0, 0, 0);
  profile_.NextRun = EncodeDate(2024, 5, 11) + EncodeTime(2, 0, 0, 0);
  profile_.LastRun = EncodeDate(2024, 5, 10) + EncodeTime(2, 0, 5, 0);
  profile_.LastResult = u"Not started";
  EXPECT_EQ(Summary(),
            u">Name: Daily\r\nL -> R\r\nRun Daily At 02:00 (next: 2024-05-11)\r\n\r\n"
            u"Last Run: 2024-05-10, 02:00:05\r\nResult: Not started\r\n\r\n"
            u"LEFT SIDE : /Data\r\nRIGHT SIDE: ftp://host/backup\r\n");
  EXPECT_EQ(Summary(false, false),
            u">Name: Daily\r\nL -> R\r\nLEFT SIDE : /Data\r\nRIGHT SIDE: ftp://host/backup\r\n");
}

TEST_F(SummaryTest, ScheduleLinesFollowTheInterval) {
  const struct {
    int days, hours, minutes, seconds;
    TDateTime nextRun;
    std::u16string_view line;
  } cases[] = {
      {0, 0, 1, 0, 0, u"Run Every Minute\r\n\r\n"},
      {0, 0, 1, 30, 0, u"Run Every 1 Minutes 30 Seconds\r\n\r\n"},
      {0, 2, 0, 0, 0, u"Run Every 2 Hours \r\n\r\n"},
      {1, 0, 0, 0, EncodeDate(2024, 5, 9), u"Run Daily At 00:00\r\n\r\n"},  // next run passed
      {2, 0, 0, 0, 0, u""},
      {0, 0, 0, 0, 0, u""},
  };
  for (const auto& c : cases) {
    profile_.IntervalDays = c.days;
    profile_.IntervalHours = c.hours;
    profile_.IntervalMinutes = c.minutes;
    profile_.IntervalSeconds = c.seconds;
    profile_.NextRun = c.nextRun;
    EXPECT_EQ(Summary(true, false), u">Name: Daily\r\nL -> R\r\n" + WideString(c.line) +
                                        u"LEFT SIDE : /Data\r\nRIGHT SIDE: ftp://host/backup\r\n")
        << c.days << "/" << c.hours << "/" << c.minutes << "/" << c.seconds;
  }
  profile_.Monthly = true;
  EXPECT_NE(Summary().find(u"\r\nRun Monthly\r\n\r\n"), WideString::npos);
  profile_.RunUponLogOff = true;
  EXPECT_NE(Summary().find(u"\r\nRun Profile Upon Logout\r\n\r\n"), WideString::npos);
  profile_.TimerOn = false;
  EXPECT_EQ(Summary().find(u"Run "), WideString::npos);
}

TEST_F(SummaryTest, DirectionsAndLeftSidesOfSeveralFolders) {
  profile_.TimerOn = false;
  const std::pair<std::pair<bool, bool>, std::u16string_view> directions[] = {
      {{true, false}, u"L -> R"},
      {{false, true}, u"L <- R"},
      {{true, true}, u"L <> R"},
      {{false, false}, u"L <- R"}};
  for (const auto& [flags, line] : directions) {
    profile_.CopyLeftToRight = flags.first;
    profile_.CopyRightToLeft = flags.second;
    EXPECT_EQ(Summary().substr(0, 15 + line.size()),
              u">Name: Daily\r\n" + WideString(line) + u"\r");
  }
  profile_.LeftPath = u"*";
  profile_.BaseFolderItems = u"C:\\Docs,\"C:\\My Pics\"/";
  EXPECT_NE(Summary().find(u"LEFT FOLDERS:\r\n/Docs\r\n/My Pics\r\n\r\nRIGHT SIDE"),
            WideString::npos);
  profile_.BaseFolderItems = u"\"C:\\My Pics\"";
  EXPECT_NE(Summary().find(u"LEFT SIDE : /My Pics\r\nRIGHT SIDE"), WideString::npos);
}

TEST(UrlCredentialsTest, CredentialsAreWrappedScrambledAndUnwrapped) {
  WideString stored;
  EncodeUrlCredentials(u"ftp://ann:s3cret@host/dir", true, stored);
  EXPECT_EQ(stored.find(u"s3cret"), WideString::npos);
  ASSERT_TRUE(stored.starts_with(u"ftp://{CRDB}"));
  EXPECT_NE(stored.find(u"{CREN}{.:CRED:.}host/dir"), WideString::npos);
  WideString again;
  EncodeUrlCredentials(u"ftp://ann:s3cret@host/dir", true, again);
  EXPECT_EQ(again, stored);  // equal settings give equal stored values
  WideString path;
  DecodeUrlCredentials(stored, path);
  EXPECT_EQ(path, u"ftp://ann:s3cret{.:CRED:.}host/dir");

  const std::pair<std::u16string_view, bool> unchanged[] = {
      {u"ftp://ann:pw@host/dir", false}, {u"C:\\ann:pw@x", true}, {u"ftp://host/dir", true}};
  for (const auto& [url, encode] : unchanged) {
    EncodeUrlCredentials(url, encode, stored);
    EXPECT_EQ(stored, url);
  }
  for (std::u16string_view text : {u"ftp://{CRDB}xyz@host", u"ftp://{CREN}x{CRDB}y"}) {
    DecodeUrlCredentials(text, path);
    EXPECT_EQ(path, text);
  }
}

TEST(UrlCredentialsTest, OldStoredFormsAndLongRestsAreRead) {
  const WideString scrambled = base::ScrambleWide(u"ann:pw", false);
  WideString path;
  DecodeUrlCredentials(u"ftp://{CRDB}" + scrambled + u"{CREN}\u00FFhost/dir", path);
  EXPECT_EQ(path, u"ftp://ann:pw{.:CRED:.}host/dir");
  DecodeUrlCredentials(u"ftp://{CRDB}" + scrambled + u"{CREN}" + WideString(400, u'x'), path);
  EXPECT_EQ(path, u"ftp://ann:pw" + WideString(300, u'x'));
}

TEST(UrlCredentialsTest, UrlsAreRebuiltWithAGivenLogOn) {
  WideString url;
  SplitRemoteUrlPath(u"ftp://old:x@host/dir/sub", u"ann", u"p@ss", url);
  EXPECT_EQ(url, u"ftp://ann:p@ss{.:CRED:.}host/dir/sub");
  SplitRemoteUrlPath(u"sftp://host", u"ann", u"pw", url);
  EXPECT_EQ(url, u"sftp://ann:pw{.:CRED:.}host");
  EXPECT_TRUE(HasHostAndUser(u"ftp://ann:pw@host/"));
  EXPECT_FALSE(HasHostAndUser(u"ftp://ann@host/"));
  EXPECT_FALSE(HasHostAndUser(u"ftp://host/"));
}

TEST(ListCommandTest, ModesGiveTheirCommands) {
  tSyncProfileBase recursiveAllowed;
  recursiveAllowed.EngineOption1066 = true;
  tSyncProfileBase plain;
  const struct {
    int mode;
    tSyncProfileBase* profile;
    const char* command;
    bool recursive;
  } cases[] = {
      {1, nullptr, "LIST -al", false},
      {2, nullptr, "LIST -alR", true},
      {2, &plain, "LIST -al", false},
      {2, &recursiveAllowed, "LIST -alR", true},
      {4, &plain, "LS -al", false},
      {4, &recursiveAllowed, "LS -alR", true},
      {3, &recursiveAllowed, "LS -al", false},
      {0, &plain, "LIST", false},
      {5, nullptr, "LIST", false},
      {9, &plain, "LIST", false},
  };
  for (const auto& c : cases) {
    bool recursive = !c.recursive;
    AnsiString command;
    ListCommandForMode(c.mode, recursive, c.profile, command);
    EXPECT_EQ(command, c.command) << c.mode;
    EXPECT_EQ(recursive, c.recursive) << c.mode;
  }
  for (auto [mode, plainMode] : {std::pair{1, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 0}, {0, 0}}) {
    NonRecursiveListMode(mode);
    EXPECT_EQ(mode, plainMode);
  }
}

TEST(ListCommandTest, ModeFiveReadsTheCommandOnceFromTheSettings) {
  SettingsFile settings("[Main]\nFTPCommand=list -lR\n");
  tSyncProfileBase profile;
  bool recursive = false;
  AnsiString command;
  ListCommandForMode(5, recursive, &profile, command);
  EXPECT_EQ(command, "list -lR");
  EXPECT_TRUE(recursive);
  base::WriteSetting("FTPCommand", "NLST", "Main");
  ListCommandForMode(5, recursive, &profile, command);
  EXPECT_EQ(command, "list -lR");  // the profile keeps what it read
  ListCommandForMode(5, recursive, nullptr, command);
  EXPECT_EQ(command, "LIST");  // without a run nobody's command is sent
  EXPECT_FALSE(recursive);

  SettingsFile none("");
  tSyncProfileBase other;
  ListCommandForMode(5, recursive, &other, command);
  EXPECT_EQ(command, "LIST");
  EXPECT_FALSE(recursive);
}

TEST(MainSectionTest, OptionsAreReadOnceAndForgottenAtTheEnd) {
  const AnsiString account =
      base::ScrambleWithLength(base::WideToIniString(u" backup\u0141 ", 0), true);
  const AnsiString password = base::ScrambleWithLength(base::WideToIniString(u"pw", 0), true);
  SettingsFile settings(
      "[Main]\nCheckForR_LockingFiles=J\nRemoveFromFileNames=~,\"a b\",$\n"
      "VSSAccount=" +
      account + "\nVSSPassword=" + password + "\n");
  LoadMainSectionSettings();
  EXPECT_TRUE(CheckForR_LockingFiles);
  EXPECT_EQ(RemoveFromFileNames(), u"~,\"a b\",$");
  EXPECT_EQ(RemoveFromFileNamesList(), (std::vector<WideString>{u"~", u"a b", u"$"}));
  EXPECT_EQ(VssAccount().Account, u"backup\u0141");
  EXPECT_EQ(VssAccount().Password, u"pw");
  EXPECT_EQ(VssAccount().Domain, u"");
  FreeMainSectionSettings();
  EXPECT_FALSE(CheckForR_LockingFiles);
  EXPECT_TRUE(RemoveFromFileNamesList().empty());
  EXPECT_EQ(VssAccount().Account, u"");
}

TEST(MachineStampTest, NameAndSerialAreStampedWhenForcedOrMissing) {
  tSyncProfileBase profile;
  profile.MachineName = "OTHERPC";
  profile.VolumeSerial = 7;
  profile.StampMachine(false);
  EXPECT_EQ(profile.MachineName, "OTHERPC");
  EXPECT_EQ(profile.VolumeSerial, 7u);
  base::GetVolumeNameA("C:\\");
  const DWORD serial = base::LastVolumeSerialNumber();
  profile.StampMachine(true);
  EXPECT_EQ(profile.MachineName, platform::win::WideToAnsi(base::ComputerName()));
  EXPECT_EQ(profile.VolumeSerial, serial);
  tSyncProfileBase blank;
  blank.MachineName = "   ";
  blank.StampMachine(false);
  EXPECT_EQ(blank.MachineName, platform::win::WideToAnsi(base::ComputerName()));
}

TEST(SchedulerTimerStateTest, DisabledMeansKnownAndOff) {
  SetSchedulerTimerState(false, false);
  EXPECT_FALSE(IsSchedulerTimerEnabled());
  EXPECT_FALSE(IsSchedulerTimerDisabled());
  SetSchedulerTimerState(false, true);
  EXPECT_TRUE(IsSchedulerTimerDisabled());
  SetSchedulerTimerState(true, true);
  EXPECT_TRUE(IsSchedulerTimerEnabled());
  EXPECT_FALSE(IsSchedulerTimerDisabled());
  EXPECT_EQ(ByteOfChar('\xE9'), 0xE9);
}

// A profile whose name is longer than 200 characters stays in the schedule under its whole
// name, and its stored value is found by that name.
TEST(LongProfileNameTest, EnumerationKeepsTheWholeName) {
  const WideString name(250, u'n');
  const AnsiString key = "opt_" + base::EncodeIniValueName(name);
  SettingsFile settings("[Profiles]\n" + key + "=stored\n");

  class Window : public ui::tSyncMainFormBase {
   public:
    Window() : tSyncMainFormBase(u"FSyncMain") {}
    void Enumerate(const WideString& profileName, const AnsiString&, TObject*) override {
      profiles.push_back(std::make_unique<tSyncProfileBase>(profileName));
    }
    std::vector<std::unique_ptr<tSyncProfileBase>> profiles;

   protected:
    void SetLastStartupProblem(const AnsiString&) override {}
    void LogServiceEvent(const AnsiString&, int) override {}
    void SendServiceProblemMail(bool, bool, const AnsiString&) override {}
  } window;
  window.EnumerateProfiles(nullptr, false);
  ASSERT_EQ(window.profiles.size(), 1u);
  const tSyncProfileBase& profile = *window.profiles.front();
  EXPECT_EQ(profile.ProfileName, name);
  EXPECT_EQ(
      base::ReadSetting("opt_" + base::EncodeIniValueName(profile.ProfileName), "Profiles", false),
      "stored");
}

}  // namespace
}  // namespace profile
