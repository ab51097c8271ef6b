// Whole runs of a profile between a local folder and nginx's WebDAV server on the loopback
// interface, through the engine, the remote traverser and the WebDAV transport.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/RemoteUrls.h"
#include "base/SettingsStore.h"
#include "engine/SyncProfileRunTesting.h"
#include "platform/forms/MainLoop.h"
#include "platform/win/Text.h"
#include "scan/RemoteTraverser.h"
#include "testing/Environment.h"
#include "testing/TempTree.h"
#include "testing/TestServers.h"
#include "transports/FTPFolderTraverse.h"
#include "transports/RemoteSides.h"
#include "transports/ftp/BuiltInTransports.h"

namespace transports {
namespace {

namespace pw = platform::win;
using engine::testing::ListedRun;
using scan::testing::RecordingHost;
using test_support::TempTree;
using test_support::WebDavServer;
using test_support::WebDavServerKind;

class WebDavProfileRunTest : public ::testing::Test {
 protected:
  WebDavProfileRunTest() {
    RegisterRemoteSides();
    RegisterBuiltInTransports();
    tree_.MakeFolder("db");
    tree_.MakeFolder("local");
    base::WriteSetting("DatabasePath", pw::WideToAnsi(tree_.Path("db")), "Main");
    std::filesystem::create_directories(server_.Root() + "/data");
    host_.LogFolder = pw::WideToUtf8(tree_.Path("logs"));
    host_.Options = 2;
  }
  ~WebDavProfileRunTest() override {
    scan::SetRemoteTraverserFactory(nullptr);
    SetTransportFactory(nullptr);
  }

  WideString RemoteUrl() const {
    const auto& options = server_.Options();
    return base::InsertCredentialsIntoUrl(pw::Utf8ToWide(server_.Url("/dav/data")),
                                          pw::Utf8ToWide(options.user + ":" + options.password));
  }

  WideString Run() {
    ListedRun profile{host_, u"Docs"};
    profile.SetAdvancedDefaults();
    profile.LeftPath = tree_.Path("local");
    profile.RightPath = RemoteUrl();
    profile.RightFtp.TransportMethod = method_code::kWebDav;
    profile.RightFtp.SftpAuthTypes = 1;  // Basic log-on
    profile.CopyLeftToRight = profile.CopyRightToLeft = true;
    profile.UseQuellin = true;
    profile.QuellinMode = 4;
    profile.AllowDeletions() = true;
    profile.EngineValue1259 = 100;
    profile.DatabaseLeftBasePath = boundLeft_;
    profile.DatabaseRightBasePath = boundRight_;
    profile.Run(true, true, false, false);
    boundLeft_ = profile.DatabaseLeftBasePath;
    boundRight_ = profile.DatabaseRightBasePath;
    return profile.LastResult;
  }

  std::string Log() { return tree_.ReadFile("logs/Docs.log").value_or("<no log>"); }
  std::optional<std::string> Remote(const std::string& name) {
    const std::string path = server_.Root() + "/data/" + name;
    if (!std::filesystem::exists(path)) return std::nullopt;
    return test_support::ReadWholeFile(path);
  }
  void WriteRemote(const std::string& name, const std::string& content) {
    std::ofstream(server_.Root() + "/data/" + name, std::ios::binary) << content;
  }

  WideString boundLeft_;
  WideString boundRight_;
  test_support::ScratchRegistry registry_;
  TempTree tree_;
  WebDavServer server_{WebDavServerKind::kNginx};
  platform::forms::RealClock clock_;
  platform::forms::MainLoop loop_{clock_};
  platform::forms::MainLoopScope loopScope_{loop_};
  RecordingHost host_;
};

// Names with "?" and "#" travel as names: each reaches its own file, and only that one.
TEST_F(WebDavProfileRunTest, ATwoWayProfileSyncsWithTheServerAndThenHasNothingToDo) {
  tree_.WriteFile("local/a.txt", "alpha");
  tree_.WriteFile("local/sub/b.txt", "beta");
  WriteRemote("c.txt", "gamma");
  WriteRemote("what?.txt", "question");
  WriteRemote("note#1.txt", "hash");
  WriteRemote("what", "unrelated");
  EXPECT_EQ(Run(), u"6 copied") << Log();
  EXPECT_EQ(Remote("a.txt"), "alpha");
  EXPECT_EQ(Remote("sub/b.txt"), "beta");
  EXPECT_EQ(tree_.ReadFile("local/c.txt"), "gamma");
  EXPECT_EQ(tree_.ReadFile("local/what?.txt"), "question");
  EXPECT_EQ(tree_.ReadFile("local/note#1.txt"), "hash");
  EXPECT_EQ(Run(), u"Nothing to be done") << Log();

  std::filesystem::remove(tree_.Host("local/a.txt"));
  std::filesystem::remove(tree_.Host("local/what?.txt"));
  std::filesystem::remove(tree_.Host("local/note#1.txt"));
  std::filesystem::remove(server_.Root() + "/data/c.txt");
  EXPECT_EQ(Run(), u"0 copied, 4 deleted") << Log();
  EXPECT_FALSE(Remote("a.txt"));
  EXPECT_FALSE(Remote("what?.txt"));
  EXPECT_FALSE(Remote("note#1.txt"));
  EXPECT_FALSE(tree_.Exists("local/c.txt"));
  EXPECT_EQ(Remote("what"), "unrelated");
  EXPECT_EQ(Run(), u"Nothing to be done") << Log();
}

}  // namespace
}  // namespace transports
