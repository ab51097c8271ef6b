// Whole runs of a profile between a local folder and a WebDAV server (nginx, Apache) on the
// loopback interface, through the engine, the remote traverser and the WebDAV transport.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>

#include "testing/RemoteProfileRunTesting.h"
#include "testing/TestServers.h"

namespace transports {
namespace {

using test_support::WebDavServer;
using test_support::WebDavServerKind;

class WebDavProfileRunTest : public testing::RemoteProfileRunTest,
                             public ::testing::WithParamInterface<WebDavServerKind> {
 protected:
  WebDavProfileRunTest() { std::filesystem::create_directories(RemoteFolder()); }

  std::string RemoteFolder() const override { return server_.Root() + "/data"; }
  WideString RemoteUrl() const override {
    return WithLogOn(server_.Url("/dav/data"), server_.Options().user, server_.Options().password);
  }
  void ShapeRemoteSide(profile::TFTPSettings& side) const override {
    side.TransportMethod = method_code::kWebDav;
    side.SftpAuthTypes = 1;  // Basic log-on
  }

  WebDavServer server_{GetParam()};
};

// Names with "?" and "#" travel as names: each reaches its own file, and only that one.
TEST_P(WebDavProfileRunTest, ATwoWayProfileSyncsWithTheServerAndThenHasNothingToDo) {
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
  // nginx and Apache date an upload by its arrival: a file whose local time differs from it
  // by more than the tolerance comes back once, with the server's time.
  Run();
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

  // A changed file replaces its copy on the other side, in either direction.
  tree_.WriteFile("local/sub/b.txt", "beta, changed");
  ASSERT_TRUE(tree_.SetModified("local/sub/b.txt", std::time(nullptr) + 60));
  WriteRemote("what", "changed on the server");
  EXPECT_EQ(Run(), u"2 copied") << Log();
  EXPECT_EQ(Remote("sub/b.txt"), "beta, changed");
  EXPECT_EQ(tree_.ReadFile("local/what"), "changed on the server");
}

INSTANTIATE_TEST_SUITE_P(Servers, WebDavProfileRunTest,
                         ::testing::Values(WebDavServerKind::kNginx, WebDavServerKind::kApache),
                         [](const auto& info) {
                           return info.param == WebDavServerKind::kNginx ? "Nginx" : "Apache";
                         });

}  // namespace
}  // namespace transports
