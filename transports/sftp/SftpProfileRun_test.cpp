// Whole runs of a profile between a local folder and OpenSSH's sshd on the loopback interface,
// through the engine, the remote traverser and the SFTP transport: a two-way sync with the
// database, and a connection killed in the middle of an upload.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "platform/win/FileCallFaults.h"
#include "platform/win/HostPath.h"
#include "platform/zip/ZipArchive.h"
#include "testing/RemoteProfileRunTesting.h"
#include "testing/TestServers.h"
#include "transports/Certificates.h"

namespace transports {
namespace {

namespace pw = platform::win;
using test_support::SshServer;
using test_support::TempTree;

// Bytes that differ from place to place, so that a slice written in the wrong place shows.
std::string Numbered(std::size_t size, const std::string& tag = "") {
  std::string content;
  for (std::size_t i = 0; content.size() < size; ++i) content += tag + std::to_string(i) + ',';
  content.resize(size);
  return content;
}

class SftpProfileRunTest : public testing::RemoteProfileRunTest {
 protected:
  SftpProfileRunTest() {
    tree_.WriteFile("known_hosts", server_.KnownHostsLine());
    base::WriteSetting("SFTPKnownHostsFile", tree_.Host("known_hosts"), "Main");
    ClientCertificates.Load();
    ClientCertificates.Add("loopback", server_.ClientKey().privateKey,
                           server_.ClientKey().publicKey);
    std::filesystem::create_directories(RemoteFolder());
  }

  std::string RemoteFolder() const override { return server_.Root() + "/data"; }
  WideString RemoteUrl() const override {
    return pw::Utf8ToWide("sftp://" + server_.User() +
                          "@127.0.0.1:" + std::to_string(server_.Port()) + "/data");
  }
  // The side logs on with the server's client key, named in the certificate list.
  void ShapeRemoteSide(profile::TFTPSettings& side) const override {
    side.TransportMethod = 3;
    side.SftpAuthTypes = 2;
    side.Certificate = "loopback";
  }
  std::string RemotePath(const std::string& name) const { return RemoteFolder() + "/" + name; }

  SshServer server_;
};

TEST_F(SftpProfileRunTest, ATwoWayProfileSyncsWithTheServerAndThenHasNothingToDo) {
  const std::string large = Numbered(700000);
  tree_.WriteFile("local/a.txt", "alpha");
  tree_.WriteFile("local/sub/large.bin", large);
  std::ofstream(RemotePath("c.txt")) << "gamma";
  EXPECT_EQ(Run(), u"3 copied") << Log();
  EXPECT_EQ(Remote("a.txt"), "alpha");
  EXPECT_TRUE(Remote("sub/large.bin") == large);
  EXPECT_EQ(tree_.ReadFile("local/c.txt"), "gamma");
  EXPECT_EQ(Run(), u"Nothing to be done") << Log();

  std::filesystem::remove(tree_.Host("local/a.txt"));
  std::filesystem::remove(RemotePath("c.txt"));
  EXPECT_EQ(Run(), u"0 copied, 2 deleted") << Log();
  EXPECT_FALSE(Remote("a.txt"));
  EXPECT_FALSE(tree_.Exists("local/c.txt"));
}

// A package profile with a server on the right uploads each package whole on the run's thread;
// the server then holds only packages, and the next run has nothing to do.
TEST_F(SftpProfileRunTest, PackagesGoToTheServerWholeAndTheNextRunHasNothingToDo) {
  tree_.WriteFile("local/a.txt", "alpha");
  tree_.WriteFile("local/b.txt", "beta");
  tree_.WriteFile("local/sub/c.txt", "gamma");
  shape_ = [](profile::tSyncProfileBase& p) {
    p.UseZipPackages = true;
    p.ZipMaxFiles = 2;
  };
  EXPECT_EQ(Run(), u"3 copied") << Log();
  std::map<std::string, std::string> packed;
  int packages = 0;
  for (const auto& item : std::filesystem::recursive_directory_iterator(RemoteFolder())) {
    if (!item.is_regular_file()) continue;
    ASSERT_EQ(item.path().extension(), ".zip") << item.path();
    ++packages;
    platform::zip::ZipReader reader(pw::WindowsFormOf(pw::Utf8ToWide(item.path().string())), "");
    for (std::size_t i = 0; i < reader.Entries().size(); ++i) {
      reader.ExtractEntry(i, tree_.Path("out"));
      packed[reader.Entries()[i].Name] = *tree_.ReadFile("out");
      std::filesystem::remove(tree_.Host("out"));
    }
  }
  EXPECT_EQ(packages, 2);
  EXPECT_EQ(packed, (std::map<std::string, std::string>{
                        {"a.txt", "alpha"}, {"b.txt", "beta"}, {"sub/c.txt", "gamma"}}));
  EXPECT_EQ(Run(), u"Nothing to be done") << Log();
  EXPECT_TRUE(tree_.Exists("local/a.txt"));
}

// The server's session process dies in the middle of an upload, and the server lets nobody
// log on again for the rest of the run: the file under its own name is never torn, and the
// next run finishes the copy from where it broke off.
TEST_F(SftpProfileRunTest, AConnectionKilledDuringAnUploadIsResumedByTheNextRun) {
  const std::string content = Numbered(8 << 20, "k");
  tree_.WriteFile("local/big.bin", content);
  const std::string keys = server_.Folder() + "/authorized_keys";
  int reads = 0;
  pw::BeforeEachCall(pw::FileCall::kRead, [&] {
    if (++reads != 10) return;
    std::filesystem::rename(keys, keys + ".off");
    server_.KillSessions();
  });
  const WideString first = Run();
  pw::BeforeEachCall(pw::FileCall::kRead, nullptr);
  ASSERT_GE(reads, 10) << "the upload ended before the connection was killed";
  EXPECT_NE(first, u"1 copied") << Log();
  const std::optional<std::string> left = Remote("big.bin");
  EXPECT_TRUE(!left || *left == content) << left->size() << " bytes under its name";

  std::filesystem::rename(keys + ".off", keys);
  const std::size_t logged = Log().size();
  EXPECT_EQ(Run(), u"1 copied") << Log();
  EXPECT_NE(Log().find("Resuming from", logged), std::string::npos) << Log().substr(logged);
  EXPECT_TRUE(Remote("big.bin") == content);
  EXPECT_EQ(Run(), u"Nothing to be done") << Log();
}

}  // namespace
}  // namespace transports
