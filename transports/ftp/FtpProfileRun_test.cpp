// Whole runs of a profile between a local folder and a real FTP server on the loopback
// interface, through the engine, the remote traverser and the FTP transport: a two-way sync
// with the database, and a run killed in the middle of an upload.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>

#include "platform/win/FileCallFaults.h"
#include "testing/Processes.h"
#include "testing/RemoteProfileRunTesting.h"
#include "testing/TestServers.h"

namespace transports {
namespace {

namespace pw = platform::win;
using test_support::FtpServer;
using test_support::FtpServerKind;

class FtpProfileRunTest : public testing::RemoteProfileRunTest {
 protected:
  explicit FtpProfileRunTest(FtpServerKind kind = FtpServerKind::kPyftpdlib) : server_(kind) {
    std::filesystem::create_directories(RemoteFolder());
  }

  std::string RemoteFolder() const override { return server_.Root() + "/data"; }
  WideString RemoteUrl() const override {
    return WithLogOn(
        "ftp://127.0.0.1:" + std::to_string(server_.Port()) + server_.RemotePath("data"),
        server_.Options().user, server_.Options().password);
  }

  FtpServer server_;
};

// Every FTP method, one run each way: the methods differ in their commands, not in what a run
// leaves on both sides.
class FtpMethodRunTest : public FtpProfileRunTest, public ::testing::WithParamInterface<int> {
 protected:
  void ShapeRemoteSide(profile::TFTPSettings& side) const override {
    side.TransportMethod = GetParam();
  }
};

// The server lists the old file by its date only; the database keeps what it lists, so the
// file counts as unchanged on the next run.
TEST_P(FtpMethodRunTest, ATwoWayProfileSyncsWithTheServerAndThenHasNothingToDo) {
  tree_.WriteFile("local/a.txt", "alpha");
  tree_.WriteFile("local/sub/b.txt", "beta");
  tree_.WriteFile("local/old.txt", "old");
  ASSERT_TRUE(tree_.SetModified("local/old.txt", std::time(nullptr) - 400 * 86400));
  WriteRemote("c.txt", "gamma");
  EXPECT_EQ(Run(), u"4 copied") << Log();
  EXPECT_EQ(Remote("a.txt"), "alpha");
  EXPECT_EQ(Remote("sub/b.txt"), "beta");
  EXPECT_EQ(tree_.ReadFile("local/c.txt"), "gamma");
  EXPECT_EQ(Run(), u"Nothing to be done") << Log();

  // A deletion on either side is repeated on the other.
  std::filesystem::remove(tree_.Host("local/a.txt"));
  std::filesystem::remove(server_.Root() + "/data/c.txt");
  EXPECT_EQ(Run(), u"0 copied, 2 deleted") << Log();
  EXPECT_FALSE(Remote("a.txt"));
  EXPECT_FALSE(tree_.Exists("local/c.txt"));
}

INSTANTIATE_TEST_SUITE_P(Methods, FtpMethodRunTest,
                         ::testing::Values(method_code::kDefaultFtp, method_code::kIcsFtp,
                                           method_code::kIndyFtp),
                         [](const auto& info) { return "Method" + std::to_string(info.param); });

// The server lists files this old by their date only. The database keeps what it lists, so
// a deletion here is carried to the server instead of the server's copy coming back.
TEST_F(FtpProfileRunTest, ADeletedFileTheServerDatesByDayIsDeletedThereNotBroughtBack) {
  tree_.WriteFile("local/old.txt", "old");
  ASSERT_TRUE(tree_.SetModified("local/old.txt", std::time(nullptr) - 400 * 86400));
  tree_.WriteFile("local/kept.txt", "kept");
  ASSERT_EQ(Run(), u"2 copied") << Log();
  std::filesystem::remove(tree_.Host("local/old.txt"));
  EXPECT_EQ(Run(), u"0 copied, 1 deleted") << Log();
  EXPECT_FALSE(Remote("old.txt"));
  EXPECT_FALSE(tree_.Exists("local/old.txt"));
}

// Over method 2, which gives an uploaded file its time with MFMT: this server takes no other
// time command, and a new version older than the server's upload would not replace it.
class FtpMfmtRunTest : public FtpProfileRunTest {
 protected:
  void ShapeRemoteSide(profile::TFTPSettings& side) const override {
    side.TransportMethod = method_code::kIndyFtp;
  }
};

// A run killed while it uploads a new version leaves the server's file old or new, never
// torn under its own name; the next run finishes the copy.
TEST_F(FtpMfmtRunTest, ARunKilledDuringAnUploadLeavesTheOldFileAndTheNextRunFinishes) {
  const std::string before(3 << 20, 'o');
  const std::string after(3 << 20, 'n');
  const std::time_t now = std::time(nullptr);
  tree_.WriteFile("local/big.bin", before);
  ASSERT_TRUE(tree_.SetModified("local/big.bin", now - 7200));
  ASSERT_EQ(Run(), u"1 copied") << Log();
  tree_.WriteFile("local/big.bin", after);
  ASSERT_TRUE(tree_.SetModified("local/big.bin", now - 600));

  const bool killed = test_support::KillChildAtPoint(
      [&](const std::function<void()>& stopHere) {
        int reads = 0;
        pw::BeforeEachCall(pw::FileCall::kRead, [&] {
          if (++reads == 20) stopHere();
        });
        Run();
      },
      std::chrono::seconds(60));
  ASSERT_TRUE(killed) << "the run never reached the middle of the upload";
  const std::optional<std::string> left = Remote("big.bin");
  ASSERT_TRUE(left);
  EXPECT_TRUE(*left == before || *left == after) << left->size() << " bytes under its name";

  EXPECT_EQ(Run(), u"1 copied") << Log();
  EXPECT_EQ(Remote("big.bin"), after);
  EXPECT_EQ(Run(), u"Nothing to be done") << Log();
}

class FtpParallelRunTest : public FtpProfileRunTest {
 protected:
  FtpParallelRunTest() : FtpProfileRunTest(FtpServerKind::kPyftpdlibRecording) { copiers_ = 3; }
};

// Copies that run at once each go over a connection of their own: none waits for another's
// transfer, and none changes the folder another's transfer is in.
TEST_F(FtpParallelRunTest, ParallelCopiesTalkToTheServerOverConnectionsOfTheirOwn) {
  std::map<std::string, std::string> files;
  for (int i = 0; i < 24; ++i) {
    const std::string name = "f" + std::to_string(i % 4) + "/n" + std::to_string(i) + ".txt";
    files[name] = std::string(1000 + 997 * i, char('a' + i));
    if (i % 3 == 0) {
      std::filesystem::create_directories(server_.Root() + "/data/f" + std::to_string(i % 4));
      WriteRemote(name, files[name]);
    } else {
      tree_.WriteFile("local/" + name, files[name]);
    }
  }
  EXPECT_EQ(Run(), u"24 copied") << Log();
  for (const auto& [name, content] : files) {
    EXPECT_EQ(Remote(name), content) << name;
    EXPECT_EQ(tree_.ReadFile("local/" + name), content) << name;
  }
  const std::vector<std::string> commands = server_.Commands();
  EXPECT_GT(std::count(commands.begin(), commands.end(), "PASS ****"), 1);
  EXPECT_EQ(Run(), u"Nothing to be done") << Log();
}

class FtpRecursiveListingRunTest : public FtpProfileRunTest {
 protected:
  FtpRecursiveListingRunTest() : FtpProfileRunTest(FtpServerKind::kProftpd) { copiers_ = 3; }
  void ShapeRemoteSide(profile::TFTPSettings& side) const override {
    side.TransportMethod = method_code::kIndyFtp;
    side.ListingMode = 2;
  }
};

// The server's tree, listed in parts over as many connections as the copiers use, is the
// whole tree: what lies deep down is known there, and a deletion there is carried here.
TEST_F(FtpRecursiveListingRunTest, ARunListsTheServersWholeTreeInParts) {
  const char* const files[] = {"top.txt", "a/deep/deeper/z.txt", "a/x.txt", "b/y.txt", "c/w.txt"};
  for (const char* file : files) tree_.WriteFile(std::string("local/") + file, file);
  EXPECT_EQ(Run(), u"5 copied") << Log();
  EXPECT_EQ(Run(), u"Nothing to be done") << Log();

  std::filesystem::remove(RemoteFolder() + "/a/deep/deeper/z.txt");
  WriteRemote("c/new.txt", "new");
  EXPECT_EQ(Run(), u"1 copied, 1 deleted") << Log();
  EXPECT_FALSE(tree_.Exists("local/a/deep/deeper/z.txt"));
  EXPECT_EQ(tree_.ReadFile("local/c/new.txt"), "new");
  EXPECT_EQ(Run(), u"Nothing to be done") << Log();
}

}  // namespace
}  // namespace transports
