// A server's files as streams, against a real FTP server.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/SystemUtils.h"
#include "platform/win/Errors.h"
#include "platform/win/Exception.h"
#include "platform/win/Text.h"
#include "testing/FakeTransport.h"
#include "testing/ScratchSettings.h"
#include "testing/TempTree.h"
#include "testing/TestServers.h"
#include "transports/FTPFolderTraverse.h"
#include "transports/ftp/BuiltInTransports.h"

namespace transports {
namespace {

namespace pw = platform::win;
namespace fs = std::filesystem;
using test_support::FtpServer;
using test_support::FtpServerKind;

// Each test runs a real FTP server on the loopback address, connects a traverser to it and drives
// OpenRead and OpenWrite through that connection. Results are checked behind the traverser's back,
// by reading the server's root folder and the temporary folder directly. The constructor replaces
// the process-wide transport factory and the destructor puts the earlier one back, so other tests
// are not affected.
class RemoteSideStreamsTest : public ::testing::Test {
 protected:
  RemoteSideStreamsTest() {
    RegisterBuiltInTransports();
    traverser_ = std::make_unique<tKZFTPFolderTraverse>(&owner_, method_code::kIndyFtp);
    profile::TFTPSettings side;
    side.TransportMethod = method_code::kIndyFtp;
    TConnectOptions options;
    options.Unattended = true;
    const std::string url =
        "ftp://" + server_.Options().user + ":" + server_.Options().password + "@" + Host() + "/";
    // A constructor cannot use ASSERT_TRUE, so a failed connect is reported here but the test body
    // still runs.
    EXPECT_TRUE(traverser_->Connect(pw::AnsiToWide(url), side, options))
        << traverser_->LastErrorText;
  }
  ~RemoteSideStreamsTest() override { SetTransportFactory(before_); }

  std::string Host() const { return "127.0.0.1:" + std::to_string(server_.Port()); }
  // File URLs name the same host and port as the one given to Connect, but carry no user name or
  // password.
  WideString Url(const std::string& name) const {
    return pw::AnsiToWide("ftp://" + Host() + "/" + name);
  }
  // A file that cannot be opened gives "(none)", which keeps it apart from an empty one, which
  // gives "".
  std::string OnServer(const std::string& name) const {
    std::ifstream file(server_.Root() + "/" + name, std::ios::binary);
    return file ? std::string(std::istreambuf_iterator<char>(file), {}) : "(none)";
  }
  std::size_t FilesOnServer() const {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(server_.Root())) ++count;
    return count;
  }
  std::size_t WorkFiles() const {
    const fs::path folder(pw::WideToUtf8(base::GetTempFolder()));
    std::size_t count = 0;
    if (fs::exists(folder))
      for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++count;
    return count;
  }
  // The assertion returns from this helper only; after a short write the calling test goes on.
  static void WriteAll(base::TStream& stream, const std::string& bytes) {
    ASSERT_EQ(stream.Write(bytes.data(), int(bytes.size())), int(bytes.size()));
  }

  test_support::ScratchSettings settings_;
  // Initialised before the constructor body registers the built-in transports, so it holds the
  // earlier factory.
  TTransportFactory before_ = TransportFactory();
  FtpServer server_{FtpServerKind::kPyftpdlib};
  test_support::RecordingSideOwner owner_;
  // Declared last so that it is destroyed first, while the owner it points to and the server still
  // exist.
  std::unique_ptr<tKZFTPFolderTraverse> traverser_;
};

// Nothing reaches the server before the commit; an output dropped without one leaves
// nothing there, nor a work file here.
TEST_F(RemoteSideStreamsTest, AnOutputReachesTheServerOnlyWhenCommitted) {
  std::ofstream(server_.Root() + "/file.txt") << "old content";
  const std::size_t workFilesBefore = WorkFiles();
  base::TWriteRequest request;
  request.Path = Url("file.txt");
  {
    auto dropped = traverser_->OpenWrite(request);
    WriteAll(*dropped, "never sent");
  }
  EXPECT_EQ(OnServer("file.txt"), "old content");

  auto output = traverser_->OpenWrite(request);
  WriteAll(*output, std::string(300000, 'n'));
  EXPECT_EQ(OnServer("file.txt"), "old content");
  output->Commit();
  // Commit only closes the work file; destroying the output deletes it, so this must come before
  // the work files are counted.
  output.reset();
  EXPECT_TRUE(OnServer("file.txt") == std::string(300000, 'n'));
  // One file means that the partial name was renamed to file.txt and not left beside it.
  EXPECT_EQ(FilesOnServer(), 1u);
  EXPECT_EQ(WorkFiles(), workFilesBefore);

  // The output keeps its own copy of the request, so this affects only outputs opened from here
  // on.
  request.ReplaceExisting = false;
  output = traverser_->OpenWrite(request);
  WriteAll(*output, "newer");
  try {
    // The check for an existing file is made in Commit, so opening and writing succeed and only
    // this call throws.
    output->Commit();
    ADD_FAILURE() << "a file on the server was replaced";
  } catch (const pw::Exception& error) {
    EXPECT_EQ(error.Code(), pw::ERROR_ALREADY_EXISTS);
  }
  EXPECT_TRUE(OnServer("file.txt") == std::string(300000, 'n'));
}

TEST_F(RemoteSideStreamsTest, ReadsAServersFileAndFailsOnAMissingOne) {
  std::ofstream(server_.Root() + "/file.txt") << "0123456789";
  auto input = traverser_->OpenRead(Url("file.txt"));
  EXPECT_EQ(input->Size(), 10);
  input->SetPosition(4);
  char bytes[16] = {};
  // From position 4 of 10 bytes, 6 are left, so asking for 16 returns 6.
  EXPECT_EQ(input->Read(bytes, sizeof bytes), 6);
  EXPECT_EQ(std::string(bytes, 6), "456789");
  // The download happens while the stream is being constructed, so a missing file fails in
  // OpenRead and not at the first Read.
  EXPECT_THROW(traverser_->OpenRead(Url("missing.txt")), pw::Exception);
}

}  // namespace
}  // namespace transports
