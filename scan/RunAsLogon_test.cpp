#include <gtest/gtest.h>

#include "platform/win/Errors.h"
#include "scan/SyncProfilePrep.h"
#include "scan/SyncProfilePrepTesting.h"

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

}  // namespace
}  // namespace scan
