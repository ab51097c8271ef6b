// Run log services: location and level, the default folder, the e-mail block and the
// pruning of a profile's own older logs.
#include "scheduler/RunLogHost.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "base/SettingsStore.h"
#include "base/Version.h"
#include "platform/forms/Clock.h"
#include "platform/win/HostPath.h"
#include "platform/win/Text.h"
#include "scheduler/SyncMainCommon.h"
#include "testing/Environment.h"

namespace scheduler {
namespace {

namespace win = platform::win;
namespace fs = std::filesystem;

// Checks the run log services on a real main form, with its settings file, log folder and APPDATA
// all inside a scratch folder. The constructor sets up the form through Create, which a test can
// call again to start over with other arguments. The tests then change the form's LogFolder and
// Globals directly or write settings, and look at what the host answers and which files are left.
// The members depend on each other in the order of their declaration: folder, environment, clock,
// loop, form, host.
class RunLogHostTest : public ::testing::Test {
 protected:
  // APPDATA is redirected before the form is made, so the default log folder lies in the scratch
  // folder from the start.
  RunLogHostTest()
      : appData_("APPDATA", win::WideToUtf8(win::WindowsPathOf(scratch_.Folder() / "appdata"))),
        loop_(clock_),
        form_(loop_),
        host_(form_) {
    Create({});
  }
  // The settings stores are global and would otherwise still be set when the next test begins.
  ~RunLogHostTest() override {
    base::KZUseIni.store(nullptr);
    base::KZUseIniRead.store(nullptr);
  }

  // The /INI= argument is added to whatever a test passes, so the form does not use settings from
  // outside the scratch folder.
  void Create(std::vector<WideString> arguments) {
    arguments.push_back(u"/INI=" + win::WindowsPathOf(scratch_.Folder() / "settings.ini"));
    form_.CommonFormCreate(arguments, u"C:\\", {});
    ASSERT_TRUE(form_.CommonFormShow());
  }

  // A log a number of hours old in the logs folder.
  void Log(const std::string& name, int hoursOld) {
    scratch_.Folder().WriteFile("logs/" + name, "log");
    // Set after the file is written, since writing gives it the current time. Pruning goes by this
    // time and not by the date in the name.
    fs::last_write_time(scratch_.Folder() / ("logs/" + name),
                        fs::file_time_type::clock::now() - std::chrono::hours(hoursOld));
  }
  bool Exists(const std::string& name) { return scratch_.Folder().Exists("logs/" + name); }
  WideString LogPath(const std::string& name) {
    return win::WindowsPathOf(scratch_.Folder() / ("logs/" + name));
  }

  test_support::ScratchRegistry scratch_;
  test_support::ScopedEnvironment appData_;
  platform::forms::VirtualClock clock_;
  platform::forms::MainLoop loop_;
  TFSyncMainCommon form_;
  TRunLogHost host_;
};

TEST_F(RunLogHostTest, PruningKeepsOtherProfilesLogsAndNeverTheCurrentOne) {
  scratch_.Folder().MakeFolder("logs");
  form_.LogFolder = win::WindowsPathOf(scratch_.Folder() / "logs");
  // The first four logs belong to "Docs", and the fourth is the current one. By file time the
  // current one is the oldest, so it would be the first to go if it were not left out of the
  // choice.
  Log("Docs - 2024-06-01 10.00.00.log", 5);
  Log("Docs - 2024-06-01 11.00.00.log", 4);
  Log("Docs - 2024-06-01 12.00.00 (Second Run).log", 3);
  Log("Docs - 2024-06-01 13.00.00.log", 9);  // the current run's log, oldest by its time
  // Each of these three fails for a different reason: the first does not begin with "Docs - ", the
  // second has no date right after it, and the third lacks the " - ".
  Log("My Docs - 2024-06-01 09.00.00.log", 20);
  Log("Docs - 2 - 2024-06-01 09.00.00.log", 20);
  Log("Docs.log", 20);

  // One place goes to the current log and the other to the newest of the rest, which is 3 hours
  // old. Those 4 and 5 hours old are deleted.
  form_.Globals.KeepMaxLogs = 2;
  EXPECT_EQ(host_.PruneRunLogs(u"Docs", LogPath("Docs - 2024-06-01 13.00.00.log")), 2);
  EXPECT_TRUE(Exists("Docs - 2024-06-01 13.00.00.log"));
  EXPECT_TRUE(Exists("Docs - 2024-06-01 12.00.00 (Second Run).log"));
  EXPECT_FALSE(Exists("Docs - 2024-06-01 11.00.00.log"));
  EXPECT_FALSE(Exists("Docs - 2024-06-01 10.00.00.log"));
  for (const char* other :
       {"My Docs - 2024-06-01 09.00.00.log", "Docs - 2 - 2024-06-01 09.00.00.log", "Docs.log"}) {
    EXPECT_TRUE(Exists(other)) << other;
  }

  // A negative limit switches pruning off, so the log that survived the first call is still there.
  form_.Globals.KeepMaxLogs = -1;
  host_.PruneRunLogs(u"Docs", LogPath("Docs - 2024-06-01 13.00.00.log"));
  EXPECT_TRUE(Exists("Docs - 2024-06-01 12.00.00 (Second Run).log"));

  // Even a limit of 0 leaves the current log, and the result is therefore 1.
  form_.Globals.KeepMaxLogs = 0;
  EXPECT_EQ(host_.PruneRunLogs(u"Docs", LogPath("Docs - 2024-06-01 13.00.00.log")), 1);
  EXPECT_TRUE(Exists("Docs - 2024-06-01 13.00.00.log"));
  EXPECT_FALSE(Exists("Docs - 2024-06-01 12.00.00 (Second Run).log"));
}

TEST_F(RunLogHostTest, TheDefaultFolderIsMadePrivateUnlessALogFileOrALockRulesItOut) {
  form_.LogFolder = u"C:\\nonexistent\\logs";
  EXPECT_TRUE(host_.LoggingEnabled());
  // No level has been written to the settings, so 3 is the default.
  EXPECT_EQ(host_.GetLoggingLevel(), 3);
  EXPECT_EQ(host_.GetLogLocation(), u"C:\\nonexistent\\logs");

  // The lock has to leave the form's folder as it is, not just return false.
  base::WriteSetting("LockLogFolder", "1", "Main");
  EXPECT_FALSE(host_.EnsureDefaultLogFolder());
  EXPECT_EQ(form_.LogFolder, u"C:\\nonexistent\\logs");

  // An empty value lifts the lock again.
  base::WriteSetting("LockLogFolder", "", "Main");
  EXPECT_TRUE(host_.EnsureDefaultLogFolder());
  EXPECT_EQ(form_.LogFolder, TRunLogHost::DefaultLogFolder());
  // The stored folder and the one in the form must agree, or the next start would go back to the
  // unusable one.
  EXPECT_EQ(base::ReadSetting("LogFolder", "Main", false),
            win::WideToAnsi(TRunLogHost::DefaultLogFolder()));
  // The mask leaves only the permission bits for the comparison; owner_all means that the group
  // and others have no access.
  EXPECT_EQ(fs::status(scratch_.Folder() / "appdata/Vorelda/Logs").permissions() & fs::perms::all,
            fs::perms::owner_all);
  EXPECT_FALSE(host_.EnsureDefaultLogFolder());  // already the current one

  // Starts the form again with a log file. Its host path is given back in Windows form, under C:.
  Create({u"/LOGFILE=/var/log/one.log"});
  EXPECT_EQ(host_.GetLoggingLevel(), 0);
  EXPECT_EQ(host_.GetLogLocation(), u"C:\\var\\log\\one.log");
  EXPECT_FALSE(host_.EnsureDefaultLogFolder());
}

TEST_F(RunLogHostTest, TheHeaderAndTheMailBlockSayWhatHappened) {
  EXPECT_EQ(TRunLogHost::LogHeaderLines(),
            (std::vector<AnsiString>{
                "Vorelda v" + AnsiString(base::kProgramVersion) + ", build 340", "", ""}));
  const AnsiString rule = "\r\n\r\n" + AnsiString(70, '-') + "\r\n\r\n";
  // With no options set the block has just the OFF line: neither the run nor the place of the
  // settings is mentioned.
  EXPECT_EQ(host_.MailSettingsText({}),
            "Email Notification Settings:\r\nEmail Notification is OFF.\r\n" + rule);

  // 1 + 4 = 5 lacks the 2 for scheduled runs, so the same options give OFF in the next check and
  // ON in the one after it.
  form_.Globals.EmailOptions = 1 | 4;  // on, for manual runs only
  const AnsiString stored =
      "These settings are stored in:\r\n" + win::WideToUtf8(form_.SettingsFile()) + "\r\n\r\n";
  EXPECT_EQ(host_.MailSettingsText({.Scheduled = true, .CarriedOut = true, .ResultText = {}}),
            "Email Notification Settings:\r\n"
            "Profile was run scheduled, and email is turned OFF for scheduled runs.\r\n"
            "Profile has been carried out, so the email should be sent if above settings require "
            "it.\r\n\r\n" +
                stored + rule);
  // CarriedOut stays false here, and the lower-case "failed" in the result is what marks the run
  // as failed.
  const auto failed = host_.MailSettingsText({.Scheduled = false, .ResultText = u"Copy failed"});
  EXPECT_NE(failed.find("Profile was started manually, and email is turned ON for manual runs."),
            AnsiString::npos);
  EXPECT_NE(failed.find("not been carried out due to errors"), AnsiString::npos);
  // The same facts with a result that names no failure: nothing was done and nothing went wrong,
  // so no mail is announced.
  const auto nothing = host_.MailSettingsText({.Scheduled = false, .ResultText = u"Nothing"});
  EXPECT_NE(nothing.find("has not been carried out and no email should be sent."),
            AnsiString::npos);
}

}  // namespace
}  // namespace scheduler
