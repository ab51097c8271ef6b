/*
 * Runs MakeTraversers against a fake server on the right side and checks what it leaves in the
 * running profile and in the stored one. The fixture installs a factory for the fake server,
 * stores a profile and then sets further options in memory only. The tests then compare the two
 * copies: options and paths may change in the running one, while the stored one may take only a
 * corrected path. Failure, overridden paths and the owner passed to the transport have tests of
 * their own.
 */
#include <gtest/gtest.h>

#include "testing/ListBuildingTesting.h"
#include "testing/RemoteTraverserTesting.h"

namespace scan {
namespace {

using testing::ListBuildingTest;

// A server that can neither resume nor move files and corrects the folder it was given.
class LimitedServer : public testing::TestServer {
 public:
  bool Connect(const WideString&, bool, bool, WideString& serverFolder, WideString&) override {
    // The server name is left empty, so CorrectedUrl keeps the host and replaces only the folder.
    serverFolder = u"/corrected";
    return true;
  }
  bool FolderExists(const WideString&, bool) override { return true; }
};

class TraverserCreationTest : public ListBuildingTest {
 protected:
  TraverserCreationTest() {
    SetRemoteTraverserFactory([](profile::TFTPSettings&, tRemoteSideOwner&) {
      return std::make_unique<LimitedServer>();
    });
    profile_.RightPath = u"ftp://host/folder";
    profile_.CopyRightToLeft = false;
    profile_.DetectMoves = true;
    // Saved before the options below are set, so the store holds the path and DetectMoves as given
    // above.
    profile_.SaveToReg();
    profile_.KeepIncompleteFiles = true;
    profile_.SyncEmptyFolders = true;
    profile_.MoveDeletedFiles = true;
    profile_.RightMoveDeletedFiles = true;
    profile_.ResolveBasePaths(false);
  }
  // The factory outlives the fixture, and one test installs a lambda that refers to its own local
  // variables.
  ~TraverserCreationTest() override { SetRemoteTraverserFactory(nullptr); }
};

TEST_F(TraverserCreationTest, AServerSwitchesOffWhatItCannotCarryForThisRunOnly) {
  ASSERT_TRUE(profile_.MakeTraversers());
  EXPECT_TRUE(profile_.RightIsRemote);
  EXPECT_FALSE(profile_.KeepIncompleteFiles);
  EXPECT_FALSE(profile_.DetectMoves);
  EXPECT_FALSE(profile_.SyncEmptyFolders);
  EXPECT_FALSE(profile_.RightMoveDeletedFiles);
  EXPECT_EQ(profile_.RightPathExpanded, u"ftp://host/corrected");

  // The stored profile takes the corrected path and keeps every option.
  profile::tSyncProfileBase stored(u"Docs");
  ASSERT_TRUE(stored.ReadFromReg());
  EXPECT_EQ(stored.RightPath, u"ftp://host/corrected");
  EXPECT_TRUE(stored.DetectMoves);
}

TEST_F(TraverserCreationTest, VersionsWithoutManglingOnSuchAServerStopTheRun) {
  profile_.KeepBackupVersions = true;
  EXPECT_FALSE(profile_.MakeTraversers());
  EXPECT_EQ(profile_.StopReason, "No access to ftp://host/folder");
  EXPECT_NE(profile_.LastErrorDetail.find("only in combination with the Filename Mangling"),
            AnsiString::npos);
  // The left traverser was made first and is given up again when the right side fails.
  EXPECT_EQ(profile_.LeftTraverser, nullptr);
}

TEST_F(TraverserCreationTest, ACorrectionOfAnOverriddenPathIsUsedButNotSaved) {
  tSyncProfilePrep::RightPathOverride = u"ftp://host/other";
  profile_.ResolveBasePaths(false);
  const bool made = profile_.MakeTraversers();
  // The override is static and would reach later tests, so it is cleared before an ASSERT can
  // leave this one.
  tSyncProfilePrep::RightPathOverride.clear();
  ASSERT_TRUE(made);
  EXPECT_EQ(profile_.RightPathExpanded, u"ftp://host/corrected");
  profile::tSyncProfileBase stored(u"Docs");
  ASSERT_TRUE(stored.ReadFromReg());
  EXPECT_EQ(stored.RightPath, u"ftp://host/folder");
}

TEST_F(TraverserCreationTest, TheTransportGetsItsSidesSettingsAndTheRunAsOwner) {
  profile_.LeftFtp.TransportMethod = 2;
  profile_.RightFtp.TransportMethod = 3;
  int method = 0;
  tRemoteSideOwner* owner = nullptr;
  SetRemoteTraverserFactory([&](profile::TFTPSettings& settings, tRemoteSideOwner& run) {
    method = settings.TransportMethod;
    owner = &run;
    return std::make_unique<LimitedServer>();
  });
  ASSERT_TRUE(profile_.MakeTraversers());
  // The left side is local and never reaches the factory, so 3 can only come from RightFtp.
  EXPECT_EQ(method, 3);
  ASSERT_EQ(owner, static_cast<tRemoteSideOwner*>(&profile_));
  // The server cannot resume, so the run keeps no interrupted transfers.
  EXPECT_FALSE(owner->ResumeTransfers());
  EXPECT_FALSE(owner->CheckTransferCancel());
  profile_.Cancelled = 1;
  EXPECT_TRUE(owner->CheckTransferCancel());
}

}  // namespace
}  // namespace scan
