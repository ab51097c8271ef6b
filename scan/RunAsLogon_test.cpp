#include <gtest/gtest.h>

#include <filesystem>

#include "base/ThreadRunLog.h"
#include "platform/forms/Presenter.h"
#include "platform/win/Errors.h"
#include "platform/win/HostPath.h"
#include "platform/win/Text.h"
#include "scan/NetworkDrives.h"
#include "scan/SyncProfilePrep.h"
#include "testing/Environment.h"
#include "testing/SyncProfilePrepTesting.h"
#include "testing/TempTree.h"
#include "ui/UserIO.h"

namespace scan {
namespace {

using testing::RecordingHost;
using testing::TestProfile;

TEST(RunAsLogonTest, WithoutARunAsUserNothingHappens) {
  RecordingHost host;
  TestProfile profile(host);
  profile.LogonMessage = "kept";
  profile.LogOnUser();
  profile.LogOffUser();
  EXPECT_EQ(profile.LogonMessage, "kept");
  EXPECT_FALSE(profile.LogonToken);
  EXPECT_FALSE(profile.RunFailed);
}

TEST(RunAsLogonTest, OutsideRootTheFailureSaysTheServiceMustRunAsRoot) {
  EXPECT_EQ(LogonFailureText(platform::win::ERROR_PRIVILEGE_NOT_HELD),
            "Running a profile as another user needs the PendrelSync service to run as root.");
}

TEST(RunAsLogonTest, AFailedLogOnFailsTheRunAndSaysWhy) {
  RecordingHost host;
  TestProfile profile(host);
  profile.RunAsUser = u"nobody";
  profile.RunAsPassword = u"wrong";
  profile.LogOnUser();
  const std::string reason =
      platform::win::CanActForOtherAccounts()
          ? "The user name or password is incorrect."
          : "Running a profile as another user needs the PendrelSync service to run "
            "as root.";
  EXPECT_EQ(profile.LogonMessage,
            "Error processing Log On for user nobody:\r\n\r\n" + reason + "\r\n\r\n");
  EXPECT_TRUE(profile.RunFailed);
  EXPECT_TRUE(profile.NoRetry);
  EXPECT_FALSE(profile.LogonToken);
  EXPECT_EQ(host.Calls.back(), "ShowStatus nobody: " + reason);
  EXPECT_TRUE(ThreadRunAsUser.empty());
  EXPECT_EQ(profile.RunAsPassword, u"wrong");  // the stored setting stays as it is
}

TEST(RunAsLogonTest, AFailedLogOnIsShownOnlyWhenSomeoneWatchesTheRun) {
  platform::forms::ScriptedPresenter presenter;
  platform::forms::PresenterScope scope(presenter);
  ui::NoUserInterface = false;
  for (const bool unattended : {true, false}) {
    RecordingHost host;
    TestProfile profile(host);
    profile.Unattended = unattended;
    profile.RunAsUser = u"nobody";
    profile.LogOnUser();
  }
  ui::NoUserInterface = true;
  const auto shown = presenter.Events();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shown[0].Text.starts_with(u"Error processing Log On for user nobody:\r\n\r\n"));
}

TEST(RunAsLogonTest, OnlyDrivesTheRunConnectedAreDisconnected) {
  test_support::TempTree tree;
  platform::win::SetDriveTable({{u"N:", tree.Root()}, {uR"(\\nas\data)", tree.Root()}});
  TRealTimeChangeList monitor;
  struct Case {
    const char* name;
    bool connectedByRun, fedByMonitor;
    std::u16string localName;
    std::string logged;  // after the header; empty: nothing
    bool keptName;
  };
  const Case cases[] = {
      {"connected by the run", true, false, u"N:",
       "\r\nSuccessfully disconnected network drive N:\r\n\r\n", false},
      {"not a drive", true, false, u"Q:", "\r\nError disconnecting network drive Q:: ", true},
      {"connected before the run", false, false, u"N:", "", true},
      {"fed by a monitor", true, true, u"N:", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingHost host;
    host.LogFolder = platform::win::WideToUtf8(tree.Path("logs"));
    host.Options = 2;
    TestProfile profile(host, u"Docs");
    profile.OpenLogFile();
    base::ThreadRunLog().File.Flush();
    const auto header = tree.ReadFile("logs/Docs.log").value_or("").size();
    if (c.fedByMonitor) profile.MonitorThread = &monitor;
    profile::TNetworkConnection connection;
    connection.ConnectedByRun = c.connectedByRun;
    connection.ConnectedName = c.localName;
    profile.DisconnectNetworkDrive(connection);
    base::ThreadRunLog().File.Close();
    base::ThreadRunLog().Open = false;
    const std::string log = tree.ReadFile("logs/Docs.log").value_or("").substr(header);
    EXPECT_EQ(log.substr(0, c.logged.size()), c.logged);
    if (c.logged.empty()) {
      EXPECT_EQ(log, "");
    }
    EXPECT_EQ(connection.ConnectedName.empty(), !c.keptName);
    std::filesystem::remove(tree.Root() + "/logs/Docs.log");
  }
  platform::win::SetDriveTable({});
}

// A side on a network drive: the drive table's folder, mounted by the configured command
// when it is missing, and a run that cannot have it says so and lists nothing.
TEST(NetworkDriveTest, AMissingDriveFolderIsMountedByTheConfiguredCommandOrFailsTheRun) {
  test_support::TempTree tree;
  platform::win::SetDriveTable({{u"N:", tree.Root() + "/mounted"}});
  profile::TNetworkConnection connection;
  connection.Use = true;
  connection.SharePath = u"\\\\server\\share";
  WideString errorText;
  bool failed = false;
  {
    test_support::ScopedEnvironment none("PENDRELSYNC_MOUNT_COMMAND", "");
    EXPECT_FALSE(ConnectNetworkDrive(connection, u"N:\\docs", true, errorText, failed));
    EXPECT_TRUE(failed);
    EXPECT_EQ(errorText, u"Error connecting network drive");

    RecordingHost host;
    TestProfile profile(host, u"Docs");
    profile.LeftNet = connection;
    profile.LeftPathExpanded = u"N:\\docs";
    EXPECT_FALSE(profile.ConnectNetworkVolumes());
    EXPECT_EQ(profile.LastResult, u"Unable to connect to network volume");
  }
  // A command that makes the folder stands in for a mount; it gets the folder as its argument.
  test_support::ScopedEnvironment command("PENDRELSYNC_MOUNT_COMMAND", "mkdir -p");
  failed = false;
  EXPECT_TRUE(ConnectNetworkDrive(connection, u"N:\\docs", true, errorText, failed));
  EXPECT_FALSE(failed);
  EXPECT_TRUE(std::filesystem::is_directory(tree.Host("mounted")));
  EXPECT_TRUE(connection.ConnectedByRun);
  EXPECT_EQ(connection.ConnectedName, u"N:");
  platform::win::SetDriveTable({});
}

}  // namespace
}  // namespace scan
