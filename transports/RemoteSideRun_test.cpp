// Whole runs of a profile between a local folder and a remote side held in memory, with the
// database: copies both ways, deletions, renames and moves, an interrupted transfer resumed by
// the next run, and a refusal of the server that loses nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>

#include "base/RetryPause.h"
#include "base/SettingsStore.h"
#include "engine/SyncProfileRun.h"
#include "platform/forms/MainLoop.h"
#include "platform/win/Text.h"
#include "testing/Environment.h"
#include "testing/FakeTransport.h"
#include "testing/SyncProfileRunTesting.h"
#include "testing/TempTree.h"

namespace transports {
namespace {

namespace pw = platform::win;
using engine::testing::ListedRun;
using platform::forms::Milliseconds;
using scan::testing::RecordingHost;
using test_support::FakeCall;
using test_support::FakeFault;
using test_support::FakeOperation;
using test_support::FakeRemoteServer;
using test_support::TempTree;

// The host as the program's runs have it: paired moves are carried out (shown with the
// unchanged pairs they leave behind).
class ProgramLikeHost : public RecordingHost {
 public:
  bool ShowUnchanged() override { return true; }
};

constexpr std::time_t kMonday = 1700000000;

class RemoteSideRunTest : public ::testing::Test {
 protected:
  RemoteSideRunTest() {
    tree_.MakeFolder("db");
    base::WriteSetting("DatabasePath", pw::WideToAnsi(tree_.Path("db")), "Main");
    tree_.MakeFolder("local");
    server_.MakeFolder("/data");
    host_.LogFolder = pw::WideToUtf8(tree_.Path("logs"));
    host_.Options = 2;
  }

  // One run of the profile; the local folder is the left side unless `remoteLeft`.
  WideString Run(const std::function<void(ListedRun&)>& adjust = {}) {
    ListedRun profile{host_, u"Docs"};
    profile.SetAdvancedDefaults();
    const WideString remote = WideString(test_support::kFakeServerUrl) + u"/data";
    profile.LeftPath = remoteLeft_ ? remote : tree_.Path("local");
    profile.RightPath = remoteLeft_ ? tree_.Path("local") : remote;
    profile.CopyLeftToRight = profile.CopyRightToLeft = true;
    // Two-way with the database, deletions included.
    profile.UseQuellin = true;
    profile.QuellinMode = 4;
    profile.AllowDeletions = true;
    profile.EngineValue1259 = 100;  // however many of the files go
    profile.DetectRenames = profile.DetectMoves = true;
    profile.DatabaseLeftBasePath = boundLeft_;
    profile.DatabaseRightBasePath = boundRight_;
    if (adjust) adjust(profile);
    profile.Run(true, true, false, false);
    runFailed_ = profile.RunFailed;
    boundLeft_ = profile.DatabaseLeftBasePath;
    boundRight_ = profile.DatabaseRightBasePath;
    return profile.LastResult;
  }

  // A fresh pair of sides and database; the remote side is the left one with `remoteLeft`.
  void Reset(bool remoteLeft) {
    remoteLeft_ = remoteLeft;
    boundLeft_.clear();
    boundRight_.clear();
    std::filesystem::remove_all(tree_.Host("local"));
    std::filesystem::remove_all(tree_.Host("db"));
    tree_.MakeFolder("local");
    tree_.MakeFolder("db");
    for (const std::string& path : server_.PathsBelow("/data")) server_.Remove(path);
    server_.ForgetCalls();
  }

  std::string Log() { return tree_.ReadFile("logs/Docs.log").value_or("<no log>"); }

  // Every file below the local folder or the server's "/data", with its content.
  std::map<std::string, std::string> Local() {
    std::map<std::string, std::string> files;
    const std::string root = tree_.Host("local");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (entry.is_regular_file())
        files[entry.path().string().substr(root.size() + 1)] =
            tree_.ReadFile("local/" + entry.path().string().substr(root.size() + 1)).value();
    }
    return files;
  }
  std::map<std::string, std::string> Remote() {
    std::map<std::string, std::string> files;
    for (const std::string& path : server_.PathsBelow("/data")) {
      if (const auto data = server_.Read(path)) files[path.substr(6)] = *data;
    }
    return files;
  }

  bool remoteLeft_ = false;
  bool runFailed_ = false;
  WideString boundLeft_;
  WideString boundRight_;
  test_support::ScratchRegistry registry_;
  test_support::ScopedTimeZone zone_{"UTC"};
  TempTree tree_;
  FakeRemoteServer server_;
  test_support::ScopedFakeTransportServer fake_{server_};
  platform::forms::VirtualClock clock_{46000.5};
  platform::forms::MainLoop loop_{clock_};
  platform::forms::MainLoopScope loopScope_{loop_};
  base::ScopedRetryPause pause_{[this](int ms) { clock_.Advance(Milliseconds(ms)); }};
  ProgramLikeHost host_;
};

// Either side may be the remote one; the copies carry their source's time both ways.
TEST_F(RemoteSideRunTest, CopiesBothWaysWithTheirTimesAndTheNextRunHasNothingToDo) {
  for (const bool remoteLeft : {false, true}) {
    SCOPED_TRACE(remoteLeft ? "remote left" : "remote right");
    Reset(remoteLeft);
    tree_.WriteFile("local/a.txt", "alpha");
    tree_.WriteFile("local/sub/b.txt", "beta");
    ASSERT_TRUE(tree_.SetModified("local/a.txt", kMonday - 3600));
    server_.WriteFile("/data/c.txt", "gamma", FakeRemoteServer::TimeOf(kMonday));
    server_.WriteFile("/data/far/d.txt", "delta", FakeRemoteServer::TimeOf(kMonday));
    EXPECT_EQ(Run(), u"4 copied") << Log();
    EXPECT_EQ(Local(), Remote());
    EXPECT_EQ(Local().size(), 4u);
    EXPECT_EQ(server_.Find("/data/a.txt")->time, FakeRemoteServer::TimeOf(kMonday - 3600));
    EXPECT_EQ(tree_.Modified("local/c.txt").tv_sec, kMonday);
    EXPECT_EQ(Run(), u"Nothing to be done") << Log();
  }
}

TEST_F(RemoteSideRunTest, DeletionsOnEitherSideAreRepeatedOnTheOther) {
  for (const bool remoteLeft : {false, true}) {
    SCOPED_TRACE(remoteLeft ? "remote left" : "remote right");
    Reset(remoteLeft);
    tree_.WriteFile("local/keep.txt", "kept");
    tree_.WriteFile("local/a.txt", "alpha");
    tree_.WriteFile("local/b.txt", "beta");
    tree_.WriteFile("local/sub/c.txt", "gamma");
    ASSERT_EQ(Run(), u"4 copied") << Log();
    std::filesystem::remove(tree_.Host("local/a.txt"));
    server_.Remove("/data/b.txt");
    server_.Remove("/data/sub/c.txt");
    EXPECT_EQ(Run(), u"0 copied, 3 deleted") << Log();
    EXPECT_EQ(Local(), Remote());
    EXPECT_EQ(Local().size(), 1u);
    EXPECT_EQ(Run(), u"Nothing to be done") << Log();
  }
}

TEST_F(RemoteSideRunTest, AnInterruptedTransferIsFinishedByTheNextRun) {
  const std::string content(1000, 'r');
  for (const bool upload : {true, false}) {
    SCOPED_TRACE(upload ? "upload" : "download");
    Reset(false);
    if (upload) {
      tree_.WriteFile("local/big.bin", content);
    } else {
      server_.WriteFile("/data/big.bin", content, FakeRemoteServer::TimeOf(kMonday));
    }
    const FakeOperation transfer = upload ? FakeOperation::kPut : FakeOperation::kGet;
    server_.Fail({.operation = transfer, .pathPart = "big.bin", .cutAfter = 400});
    const WideString first = Run();
    EXPECT_NE(first.find(u"failed"), WideString::npos) << pw::WideToUtf8(first);
    EXPECT_EQ(upload ? server_.Read("/data/big.bin") : tree_.ReadFile("local/big.bin"),
              std::nullopt);
    // A short incomplete download is fetched again rather than kept for resuming.
    EXPECT_FALSE(std::ranges::any_of(
        std::filesystem::directory_iterator(tree_.Host("local")),
        [](const auto& entry) { return entry.path().string().ends_with(".incomplete"); }));

    EXPECT_EQ(Run(), u"1 copied") << Log();
    EXPECT_EQ(Local(), Remote());
    ASSERT_EQ(server_.Calls(transfer).size(), 2u);
    EXPECT_EQ(server_.Calls(transfer)[0].offset, 0);
    EXPECT_EQ(server_.Calls(transfer)[1].offset, upload ? 400 : 0);
    EXPECT_EQ(Run(), u"Nothing to be done") << Log();
  }
}

// The new content travels under a partial name: a cut upload leaves the old file whole.
TEST_F(RemoteSideRunTest, AnUploadCutShortLeavesTheReplacedFileWhole) {
  tree_.WriteFile("local/a.txt", "old content");
  ASSERT_TRUE(tree_.SetModified("local/a.txt", kMonday));
  ASSERT_EQ(Run(), u"1 copied") << Log();
  tree_.WriteFile("local/a.txt", "new and longer content");
  ASSERT_TRUE(tree_.SetModified("local/a.txt", kMonday + 3600));
  server_.Fail({.operation = FakeOperation::kPut, .cutAfter = 5});
  EXPECT_NE(Run().find(u"failed"), WideString::npos) << Log();
  EXPECT_EQ(server_.Read("/data/a.txt"), "old content");
  EXPECT_EQ(Run(), u"1 copied") << Log();
  EXPECT_EQ(server_.Read("/data/a.txt"), "new and longer content");
}

TEST_F(RemoteSideRunTest, RenamesAndMovesUseTheServersRename) {
  for (const bool remoteLeft : {false, true}) {
    SCOPED_TRACE(remoteLeft ? "remote left" : "remote right");
    Reset(remoteLeft);
    // Sizes differ, so that each moved file has one partner only.
    tree_.WriteFile("local/x.txt", "x");
    tree_.WriteFile("local/m.txt", "moved");
    tree_.MakeFolder("local/dir");
    ASSERT_EQ(Run(), u"2 copied") << Log();
    std::filesystem::rename(tree_.Host("local/x.txt"), tree_.Host("local/y.txt"));
    std::filesystem::rename(tree_.Host("local/m.txt"), tree_.Host("local/dir/m.txt"));
    server_.ForgetCalls();
    EXPECT_EQ(Run(), u"0 copied, 1 moved, 1 renamed") << Log();
    EXPECT_EQ(Remote(),
              (std::map<std::string, std::string>{{"y.txt", "x"}, {"dir/m.txt", "moved"}}));
    EXPECT_EQ(server_.Calls(FakeOperation::kRename).size(), 2u);
    EXPECT_TRUE(server_.Calls(FakeOperation::kPut).empty());
    EXPECT_EQ(Run(), u"Nothing to be done") << Log();
  }
}

// A file changed on the local side replaces the remote one, whose older version the remote
// side keeps under the name with its time.
TEST_F(RemoteSideRunTest, TheRemoteSideKeepsTheOlderVersionOfAReplacedFile) {
  const auto keepVersions = [](ListedRun& profile) { profile.KeepBackupVersions = true; };
  tree_.WriteFile("local/a.txt", "first");
  ASSERT_TRUE(tree_.SetModified("local/a.txt", kMonday));
  ASSERT_EQ(Run(keepVersions), u"1 copied") << Log();
  tree_.WriteFile("local/a.txt", "second");
  ASSERT_TRUE(tree_.SetModified("local/a.txt", kMonday + 3600));
  EXPECT_EQ(Run(keepVersions), u"1 copied, 1 renamed") << Log();
  const auto remote = Remote();
  ASSERT_EQ(remote.size(), 2u) << Log();
  EXPECT_EQ(remote.at("a.txt"), "second");
  const auto& [version, kept] = *remote.begin();
  EXPECT_TRUE(version.starts_with("a.2023-11-14")) << version;
  EXPECT_EQ(kept, "first");
}

// The server refuses the rename: the run says so, the file stays under its old name, and the
// next run renames it.
TEST_F(RemoteSideRunTest, ARenameTheServerRefusesFailsAndLosesNothing) {
  tree_.WriteFile("local/x.txt", "x");
  ASSERT_EQ(Run(), u"1 copied") << Log();
  std::filesystem::rename(tree_.Host("local/x.txt"), tree_.Host("local/y.txt"));
  server_.Fail({.operation = FakeOperation::kRename});
  EXPECT_EQ(Run(), u"0 copied, 1 failed") << Log();
  EXPECT_EQ(Remote(), (std::map<std::string, std::string>{{"x.txt", "x"}}));
  EXPECT_EQ(tree_.ReadFile("local/y.txt"), "x");

  EXPECT_EQ(Run(), u"0 copied, 1 renamed") << Log();
  EXPECT_EQ(Local(), Remote());
  EXPECT_EQ(Run(), u"Nothing to be done") << Log();
}

// The server drops the connection during an upload and takes no new one: the run is
// marked failed, not only the file; a connection that comes back leaves the run as it was.
TEST_F(RemoteSideRunTest, AConnectionLostForGoodFailsTheRun) {
  for (const bool comesBack : {true, false}) {
    SCOPED_TRACE(comesBack);
    Reset(false);
    tree_.WriteFile("local/x.txt", "x");
    server_.Fail({.operation = FakeOperation::kPut,
                  .times = -1,
                  .text = "Socket Error # 10054\r\nConnection reset by peer.",
                  .dropsConnection = true});
    if (!comesBack) {
      server_.Fail({.operation = FakeOperation::kConnect,
                    .skip = 1,  // the run's own
                    .times = -1,
                    .text = "Socket Error # 10061\r\nConnection refused."});
    }
    EXPECT_EQ(Run(), u"INCOMPLETE: 0 copied of 1, 1 failed") << Log();
    EXPECT_EQ(runFailed_, !comesBack) << Log();
  }
}

}  // namespace
}  // namespace transports

namespace transports {
namespace {

// Names a server may list that no local name can stand for: they would reach outside the
// local folder or into another item. They are left out; a name whose
// "%5C" is only text is an ordinary name.
TEST_F(RemoteSideRunTest, ServerNamesThatCouldLeaveTheLocalFolderAreLeftOut) {
  const FILETIME time = FakeRemoteServer::TimeOf(kMonday);
  for (const std::string name : {"..\\..\\escaped.txt", "a\\b.txt", "bell\x07.txt", "x:y.txt"}) {
    server_.WriteFile("/data/" + name, "hostile", time);
  }
  server_.WriteFile("/data/..%5C..%5Cliteral.txt", "text", time);
  server_.WriteFile("/data/ok.txt", "fine", time);
  Run();
  const std::map<std::string, std::string> expected = {{"..%5C..%5Cliteral.txt", "text"},
                                                       {"ok.txt", "fine"}};
  EXPECT_EQ(Local(), expected) << Log();
  EXPECT_FALSE(std::filesystem::exists(tree_.Host("escaped.txt")));
  EXPECT_FALSE(std::filesystem::exists(tree_.Host("../escaped.txt")));
}

}  // namespace
}  // namespace transports

namespace transports {
namespace {

// Between two servers a small file passes in memory and a larger one through a temporary
// file that is gone afterwards; both arrive whole.
TEST_F(RemoteSideRunTest, FilesBetweenTwoServersArriveWholeAndLeaveNoTemporaryFile) {
  tree_.MakeFolder("temp");
  test_support::ScopedEnvironment temp{"TEMP", tree_.Host("temp")};
  const FILETIME time = FakeRemoteServer::TimeOf(kMonday);
  const std::string small(999999, 's');
  const std::string large(1000000, 'l');
  server_.WriteFile("/from/small.bin", small, time);
  server_.WriteFile("/from/large.bin", large, time);
  EXPECT_EQ(Run([](ListedRun& profile) {
              profile.LeftPath = WideString(test_support::kFakeServerUrl) + u"/from";
              profile.CopyRightToLeft = false;
            }),
            u"2 copied")
      << Log();
  EXPECT_EQ(server_.Read("/data/small.bin"), small);
  EXPECT_EQ(server_.Read("/data/large.bin"), large);
  EXPECT_TRUE(std::filesystem::is_empty(tree_.Host("temp")));
}

}  // namespace
}  // namespace transports
