// The remote traverser over a scripted transport: log-on and the extra servers, names and
// paths, deleting, making folders, renaming, reconnecting and progress.
#include "transports/FTPFolderTraverse.h"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "base/RetryPause.h"
#include "base/SettingsStore.h"
#include "scan/CacheFolderTraverse.h"
#include "testing/Environment.h"
#include "testing/FakeTransport.h"

namespace transports {
namespace {

using test_support::FakeFault;
using test_support::FakeOperation;
using test_support::FakeRemoteServer;
using test_support::FakeTransport;
using test_support::RecordingCopier;
using test_support::RecordingSideOwner;

class RemoteTraverserTest : public ::testing::Test {
 protected:
  RemoteTraverserTest() {
    SetTransportFactory([this](int code) {
      auto transport = std::make_unique<FakeTransport>(server_, code);
      transport->HomeFolder = home_;
      made_.push_back(transport.get());
      return transport;
    });
    server_.MakeFolder("/data");
  }
  ~RemoteTraverserTest() override { SetTransportFactory(nullptr); }

  std::unique_ptr<tKZFTPFolderTraverse> Connected(
      const WideString& url = u"ftp://u:p@fake.test/data") {
    auto traverser = std::make_unique<tKZFTPFolderTraverse>(&owner_, method_code::kIndyFtp);
    TConnectOptions options;
    options.Unattended = true;
    EXPECT_TRUE(traverser->Connect(url, settings_, options)) << traverser->LastErrorText;
    return traverser;
  }

  FakeTransport& TransportOf(tKZFTPFolderTraverse& traverser) {
    return static_cast<FakeTransport&>(*traverser.Transport);
  }

  std::vector<std::string> Hosts() {
    std::vector<std::string> hosts;
    for (const auto& call : server_.Calls(FakeOperation::kConnect)) hosts.push_back(call.path);
    return hosts;
  }

  test_support::ScratchRegistry registry_;
  base::ScopedRetryPause pause_{[](int) {}};
  FakeRemoteServer server_;
  std::string home_ = "/";
  std::vector<FakeTransport*> made_;
  RecordingSideOwner owner_;
  profile::TFTPSettings settings_;
};

TEST_F(RemoteTraverserTest, TheServerBasePathIsKeptOnlyWhenItIsAnAbsoluteFolderBelowTheRoot) {
  server_.MakeFolder("/home/u");
  server_.MakeFolder("/relative");
  const std::vector<std::pair<std::string, WideString>> cases = {
      {"/home/u", u"/home/u"}, {"/", u""}, {"relative", u""}};
  for (const auto& [home, expected] : cases) {
    SCOPED_TRACE(home);
    home_ = home;
    EXPECT_EQ(Connected()->ServerBasePath, expected);
  }
}

TEST_F(RemoteTraverserTest, ExtraServersRotateWhenSoSetAndAReplacementMayChangeTheProtocol) {
  server_.Hosts = {"fake.test", "extra1.test", "extra2.test"};
  base::WriteSetting("replace_fake.test-1", "extra1.test", "ExtraServers", false);
  base::WriteSetting("replace_fake.test-2", "extra2.test", "ExtraServers", false);
  base::WriteSetting("RotateInParallel", "1", "ExtraServers", false);
  for (int i = 0; i < 5; ++i) Connected();
  EXPECT_EQ(Hosts(), (std::vector<std::string>{"fake.test", "extra1.test", "extra2.test",
                                               "fake.test", "extra1.test"}));

  // Without rotation the side's chosen server is used; "SSH" on it means a new SFTP
  // transport on the given port, while "FTP" keeps an FTP transport as it is.
  base::WriteSetting("RotateInParallel", "0", "ExtraServers", false);
  base::WriteSetting("replace_fake.test-1", "extra1.test,SSH,2222", "ExtraServers", false);
  settings_ = {};
  settings_.ServerIndex = 1;
  std::unique_ptr<tKZFTPFolderTraverse> sftp = Connected();
  EXPECT_EQ(sftp->MethodCode, method_code::kSftp);
  EXPECT_EQ(TransportOf(*sftp).Parameters().Host, "extra1.test");
  EXPECT_EQ(TransportOf(*sftp).Parameters().Settings.Port, 2222);
  EXPECT_EQ(settings_.ServerIndex, 1);

  base::WriteSetting("replace_fake.test-1", "extra1.test,FTP", "ExtraServers", false);
  settings_.ServerIndex = 1;
  std::unique_ptr<tKZFTPFolderTraverse> ftp = Connected();
  EXPECT_EQ(ftp->MethodCode, method_code::kIndyFtp);
}

// While a run polls for a remote listing, the failures it expects leave no lines in its log.
TEST_F(RemoteTraverserTest, FailureLinesAreLeftOutWhileTheyArePaused) {
  server_.User = "u";
  server_.Password = "right";
  TConnectOptions options;
  options.Unattended = true;
  for (const bool paused : {true, false}) {
    SCOPED_TRACE(paused);
    owner_.log.clear();
    std::optional<scan::TFTPExceptionLoggingPause> pause;
    if (paused) pause.emplace();
    tKZFTPFolderTraverse traverser(&owner_, method_code::kIndyFtp);
    EXPECT_FALSE(traverser.Connect(u"ftp://u:wrong@fake.test/data", settings_, options));
    EXPECT_EQ(owner_.Logged("FTP Exception (3)"), !paused);
  }
}

TEST_F(RemoteTraverserTest, AMissingReplacementServerIsAnErrorUnlessServersRotate) {
  settings_.ServerIndex = 1;
  tKZFTPFolderTraverse traverser(&owner_, method_code::kIndyFtp);
  TConnectOptions options;
  options.Unattended = true;
  EXPECT_THROW(traverser.Connect(u"ftp://u:p@fake.test/data", settings_, options),
               EKZFTPNotConnected);
}

TEST_F(RemoteTraverserTest, ARefusedLogOnEndsTheConnectUnlessAnExtraServerIsLeft) {
  server_.User = "u";
  server_.Password = "right";
  tKZFTPFolderTraverse traverser(&owner_, method_code::kIndyFtp);
  TConnectOptions options;
  options.Unattended = true;
  EXPECT_FALSE(traverser.Connect(u"ftp://u:wrong@fake.test/data", settings_, options));
  EXPECT_NE(traverser.LastErrorText.find("530"), std::string::npos);
  EXPECT_EQ(Hosts().size(), 1u);

  server_.Hosts = {"fake.test", "extra1.test"};
  base::WriteSetting("replace_fake.test-1", "extra1.test", "ExtraServers", false);
  options.TryExtraServers = true;
  EXPECT_FALSE(traverser.Connect(u"ftp://u:wrong@fake.test/data", settings_, options));
  EXPECT_EQ(Hosts(), (std::vector<std::string>{"fake.test", "fake.test", "extra1.test"}));
}

TEST_F(RemoteTraverserTest, AMissingPasswordOffTheMainThreadIsAskedOfNobody) {
  tKZFTPFolderTraverse traverser(&owner_, method_code::kIndyFtp);
  TConnectOptions options;
  options.MayShowDialog = true;
  // A worker thread with nothing remembered cannot ask.
  std::exception_ptr failure;
  std::thread([&] {
    try {
      traverser.Connect(u"ftp://u@fake.test/data", settings_, options);
    } catch (...) {
      failure = std::current_exception();
    }
  }).join();
  EXPECT_THROW(std::rethrow_exception(failure), KZFTPPasswordMissingException);
  // Unattended, nothing is asked: the log-on is tried as it stands.
  options.Unattended = true;
  EXPECT_TRUE(traverser.Connect(u"ftp://u@fake.test/data", settings_, options));
}

TEST_F(RemoteTraverserTest, NamesAreEncodedForTheServerAndBack) {
  std::unique_ptr<tKZFTPFolderTraverse> traverser = Connected();
  traverser->Settings.OptionBits = option_bits::kReplaceNames | option_bits::kReplaceColon;
  EXPECT_EQ(traverser->EncodeServerName(u"a\u00F7b"), "a:b");
  EXPECT_EQ(traverser->DecodeServerName("a:b"), u"a\u00F7b");
  // A character the code page lacks is sent as UTF-8; one it has as the code page's byte.
  traverser->Settings.OptionBits = 0;
  EXPECT_EQ(traverser->EncodeServerName(u"\u0416.txt"), "\xD0\x96.txt");
  EXPECT_EQ(traverser->EncodeServerName(u"\u00E9.txt"), "\xE9.txt");
  traverser->Settings.OptionBits = option_bits::kUtf8Names;
  EXPECT_EQ(traverser->EncodeServerName(u"\u00E9.txt"), "\xC3\xA9.txt");
}

TEST_F(RemoteTraverserTest, ServerPathsStandBelowTheServerBasePath) {
  home_ = "/home/u";
  server_.MakeFolder("/home/u");
  std::unique_ptr<tKZFTPFolderTraverse> traverser = Connected();
  EXPECT_EQ(traverser->MakeServerPath(u"ftp://fake.test/data/x/"), u"/home/u/data/x");
  EXPECT_EQ(traverser->MakeServerPath(u"/home/u/data\\y"), u"/home/u/data/y");
  EXPECT_TRUE(traverser->PathIsBelowServerBase(u"/home/u/data"));
  EXPECT_FALSE(traverser->PathIsBelowServerBase(u"/other"));
}

TEST_F(RemoteTraverserTest, ADeleteCountsAsDoneOnlyWhenTheFileIsKnownToBeGone) {
  std::unique_ptr<tKZFTPFolderTraverse> traverser = Connected();
  const FILETIME time = FakeRemoteServer::TimeOf(1700000000);

  // The server says the file is not there: done, without a second attempt.
  server_.Fail(FakeFault{FakeOperation::kDelete, "gone.txt", 0, 1, 0, "550 NO SUCH FILE"});
  EXPECT_TRUE(traverser->FTPDelete(u"ftp://fake.test/data/gone.txt"));
  EXPECT_EQ(server_.Calls(FakeOperation::kDelete).size(), 1u);

  // Refused, and the folder cannot be listed to look: not done.
  server_.WriteFile("/data/kept.txt", "x", time);
  server_.Fail(FakeFault{FakeOperation::kDelete, "kept.txt", 0, -1});
  server_.Fail(FakeFault{FakeOperation::kList, "/data", 0, -1});
  EXPECT_FALSE(traverser->FTPDelete(u"ftp://fake.test/data/kept.txt"));
  EXPECT_TRUE(server_.Find("/data/kept.txt"));
}

TEST_F(RemoteTraverserTest, ADeleteRefusedOnceIsRepeatedAfterALookAtTheFolder) {
  std::unique_ptr<tKZFTPFolderTraverse> traverser = Connected();
  server_.WriteFile("/data/b.txt", "x", FakeRemoteServer::TimeOf(1700000000));
  server_.Fail(FakeFault{FakeOperation::kDelete, "b.txt", 0, 1});
  EXPECT_TRUE(traverser->FTPDelete(u"ftp://fake.test/data/b.txt"));
  EXPECT_FALSE(server_.Find("/data/b.txt"));
  EXPECT_EQ(server_.Calls(FakeOperation::kDelete).size(), 2u);
}

TEST_F(RemoteTraverserTest, MissingFoldersAreMadeFromTheTopDown) {
  std::unique_ptr<tKZFTPFolderTraverse> traverser = Connected();
  int count = 0;
  EXPECT_TRUE(traverser->ForceDirectories(u"ftp://fake.test/data/a/b/c", count, true, false));
  EXPECT_EQ(count, 3);
  std::vector<std::string> made;
  for (const auto& call : server_.Calls(FakeOperation::kMakeFolder)) made.push_back(call.path);
  EXPECT_EQ(made, (std::vector<std::string>{"/data/a", "/data/a/b", "/data/a/b/c"}));
  // A path naming a file makes its folder.
  EXPECT_TRUE(traverser->ForceDirectories(u"ftp://fake.test/data/d/e.txt", count, true, true));
  EXPECT_TRUE(server_.Find("/data/d"));
  EXPECT_FALSE(server_.Find("/data/d/e.txt"));
}

TEST_F(RemoteTraverserTest, RenamesSendAFullPathOnlyWhenTheFolderChanges) {
  std::unique_ptr<tKZFTPFolderTraverse> traverser = Connected();
  const FILETIME time = FakeRemoteServer::TimeOf(1700000000);
  server_.WriteFile("/data/a.txt", "x", time);
  server_.MakeFolder("/data/sub");
  EXPECT_TRUE(traverser->FTPRename(u"ftp://fake.test/data/a.txt", u"b.txt", nullptr));
  EXPECT_TRUE(traverser->FTPRename(u"ftp://fake.test/data/b.txt", u"ftp://fake.test/data/sub/c.txt",
                                   nullptr));
  EXPECT_TRUE(server_.Find("/data/sub/c.txt"));
  server_.Renames = false;
  server_.ForgetCalls();
  EXPECT_EQ(traverser->RenameFile(u"ftp://fake.test/data/sub/c.txt", u"d.txt"), 3);
  EXPECT_TRUE(server_.Calls(FakeOperation::kRename).empty());
}

TEST_F(RemoteTraverserTest, ADroppedConnectionIsOpenedAgainAndAPermanentErrorIsNotRepeated) {
  std::unique_ptr<tKZFTPFolderTraverse> traverser = Connected();
  server_.Fail(FakeFault{FakeOperation::kCurrentFolder, "", 0, 1, 0, "421 Timeout", 0, true});
  EXPECT_NO_THROW(traverser->EnsureConnectedRetrying());
  EXPECT_EQ(Hosts().size(), 2u);

  server_.Fail(FakeFault{FakeOperation::kCurrentFolder, "", 0, -1, 0, "550 Not found"});
  EXPECT_THROW(traverser->EnsureConnectedRetrying(), EKZFTPProtocolReplyError);
}

TEST_F(RemoteTraverserTest, ACancelledRunStopsTheWaitsWithOperationCanceled) {
  std::unique_ptr<tKZFTPFolderTraverse> traverser = Connected();
  owner_.cancel = true;
  EXPECT_THROW(traverser->EnsureConnected(), EKZFTPCanceled);
}

TEST_F(RemoteTraverserTest, ProgressReachesTheCopierOnceASecondAndAlwaysAtTheEnd) {
  std::unique_ptr<tKZFTPFolderTraverse> traverser = Connected();
  RecordingCopier copier;
  traverser->BeginTransferProgress(0, 1000, &copier);
  for (Int64 done = 100; done <= 1000; done += 100) {
    traverser->Transport->ReportWork(false, 0, done);
  }
  EXPECT_EQ(copier.positions, (std::vector<Int64>{100, 1000}));
  // The run stops: the transfer is aborted once, not at every report.
  owner_.cancel = true;
  traverser->LastProgressTick = 0;
  traverser->Transport->ReportWork(false, 0, 1000);
  traverser->LastProgressTick = 0;
  traverser->Transport->ReportWork(false, 0, 1000);
  EXPECT_EQ(TransportOf(*traverser).Aborts(), 1);
}

TEST_F(RemoteTraverserTest, AServerSideAnswersWhatItCanDoUnlikeALocalOneAndAWrapperForwards) {
  base::tKZWindowsFolderTraverse local;
  tKZFTPFolderTraverse server(&owner_, method_code::kIndyFtp);
  scan::tKZCacheFolderTraverse wrappedLocal(&local, false, nullptr);
  scan::tKZCacheFolderTraverse wrappedServer(&server, false, nullptr);
  const struct {
    const char* what;
    base::tKZFolderTraverse& side;
    bool local;
  } cases[] = {
      {"local", local, true},
      {"server", server, false},
      {"wrapped local", wrappedLocal, true},
      {"wrapped server", wrappedServer, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.side.ChecksCopyabilityByOpening(), c.local);
    EXPECT_EQ(c.side.MovesThroughFileSystem(), c.local);
    EXPECT_EQ(c.side.FoldersAreLocalPaths(), c.local);
    EXPECT_EQ(c.side.OffersRecycleBin(), c.local);
    EXPECT_EQ(c.side.EmptyListingsAreTrusted(), c.local);
    EXPECT_EQ(c.side.ReadsInPlace(), c.local);
    EXPECT_EQ(c.side.WritesInPlace(), c.local);
  }
}

}  // namespace
}  // namespace transports
