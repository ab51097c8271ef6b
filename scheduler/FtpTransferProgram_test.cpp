// Whole runs through the program against FTP servers that answer wrongly: a resume that
// does not continue where it was asked to, an upload the server calls complete while it
// stored less, answers without end; and MODE Z only where a profile asks for it.
#include <random>

#include "scheduler/ProgramTesting.h"

namespace scheduler::program_testing {
namespace {

using test_support::FtpServer;
using test_support::FtpServerKind;
using test_support::FtpServerOptions;

// Bytes without repeats, so that a piece in the wrong place shows.
std::string RandomBytes(std::size_t size) {
  std::mt19937 generator(7);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = char(generator());
  return bytes;
}

class FtpTransferProgramTest : public ProgramTest {
 protected:
  std::string UrlOf(const FtpServer& server, const std::string& folder) const {
    return "ftp://" + server.Options().user + "@127.0.0.1:" + std::to_string(server.Port()) +
           server.RemotePath(folder);
  }

  // Stores with the profile tool a profile from `left` to `right`, one of them the server's.
  void StoreFtpProfile(const std::string& name, const FtpServer& server, const std::string& left,
                       const std::string& right, const std::vector<std::string>& more = {}) {
    scratch_.Folder().WriteFile("password.txt", server.Options().password + "\n");
    std::vector<std::string> arguments = {
        "--ini",           Settings(),          "--name", name, "--left", left, "--right", right,
        "--password-file", Host("password.txt")};
    arguments.insert(arguments.end(), more.begin(), more.end());
    const auto [code, text] = Tool(arguments);
    ASSERT_EQ(code, kExitSuccess) << text;
  }
};

// A server that takes REST but sends from another point, and one that calls an upload
// complete that it stored short: the copy is sent whole again, never pieced together.
TEST_F(FtpTransferProgramTest, ACopyIsNeverPiecedTogetherFromDataTheServerMangled) {
  const std::string content = RandomBytes(300000);
  struct Case {
    const char* name;
    const char* fault;
    bool upload;
  };
  const Case cases[] = {
      {"download resumed from another point", "torn-resume", false},
      {"upload called complete while short", "short-store", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FtpServerOptions options;
    options.faults = c.fault;
    FtpServer server(FtpServerKind::kPyftpdlib, options);
    std::filesystem::create_directories(server.Root() + "/backup");
    const std::string local = std::string(c.name) + "-local";
    std::filesystem::create_directories(Host(local));
    const std::string source =
        c.upload ? Host(local + "/big.bin") : server.Root() + "/backup/big.bin";
    const std::string destination =
        c.upload ? server.Root() + "/backup/big.bin" : Host(local + "/big.bin");
    std::ofstream(source, std::ios::binary) << content;
    const std::string url = UrlOf(server, "backup");
    StoreFtpProfile(c.name, server, c.upload ? Host(local) : url, c.upload ? url : Host(local));

    const RunOutcome run = RunStoredProfile(c.name);
    EXPECT_EQ(run.exitCode, kExitSuccess) << run.log;
    const std::string arrived = ReadText(destination);
    EXPECT_EQ(arrived.size(), content.size());
    EXPECT_TRUE(arrived == content) << "the copy holds other bytes than its source\n" << run.log;
  }
}

// A listing line or a control reply without end fails the folder after a bounded read: the
// run says why, and the two-way run deletes nothing on the other side.
TEST_F(FtpTransferProgramTest, AnswersWithoutEndFailTheFolderAfterABoundedRead) {
  struct Case {
    const char* name;
    const char* marker;
    const char* told;
  };
  const Case cases[] = {
      {"listing line", "ENDLESS-LISTING", "listing line of more than 65536 bytes"},
      {"control reply", "ENDLESS-REPLY", "without its last line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FtpServerOptions options;
    options.faults = "endless-listing,endless-reply";
    FtpServer server(FtpServerKind::kPyftpdlib, options);
    std::filesystem::create_directories(server.Root() + "/backup");
    StoreFtpProfile(c.name, server, Host("left"), UrlOf(server, "backup"), {"--two-way"});
    const RunOutcome first = RunStoredProfile(c.name);
    ASSERT_EQ(first.exitCode, kExitSuccess) << first.log;
    ASSERT_TRUE(std::filesystem::exists(server.Root() + "/backup/sub/b.txt"));

    scratch_.Folder().WriteFile("marker", "");
    std::filesystem::copy_file(Host("marker"), server.Root() + "/backup/sub/" + c.marker);
    const RunOutcome hostile = RunStoredProfile(c.name);
    EXPECT_EQ(hostile.exitCode, kExitRunFailed) << hostile.log;
    EXPECT_NE(hostile.log.find(c.told), std::string::npos) << hostile.log;
    EXPECT_TRUE(std::filesystem::exists(Host("left/sub/b.txt"))) << hostile.log;
    EXPECT_GT(server.LargestEndlessAnswer(), 0);
    EXPECT_LT(server.LargestEndlessAnswer(), 16 << 20) << "the program read on and on";
  }
}

// MODE Z slows some servers down to a crawl: a profile compresses only when it asks to.
TEST_F(FtpTransferProgramTest, ModeZOnlyWhereTheProfileAsksForIt) {
  FtpServer server(FtpServerKind::kProftpd);
  // Text of words and numbers, as ordinary files hold: ProFTPD breaks off compressed uploads
  // of data that compresses a thousandfold.
  std::string text;
  for (int line = 0; text.size() < 200000; ++line) {
    text +=
        "line " + std::to_string(line) + " of an ordinary text, " + std::to_string(line * 7) + "\n";
  }
  scratch_.Folder().WriteFile("left/big.txt", text);
  const std::string deflateLog = server.Folder() + "/deflate.log";
  struct Case {
    const char* name;
    std::vector<std::string> options;
    bool compressed;
  };
  const Case cases[] = {
      {"Default", {}, false},
      // 1 (names in UTF-8, as the tool stores a server side) + 512 (MODE Z).
      {"Compressed", {"--option", "RightFtp.OptionBits=513"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::create_directories(server.Root() + "/" + c.name);
    std::filesystem::remove(deflateLog);
    StoreFtpProfile(c.name, server, Host("left"), UrlOf(server, c.name), c.options);
    const RunOutcome run = RunStoredProfile(c.name);
    ASSERT_EQ(run.exitCode, kExitSuccess) << run.log;
    EXPECT_TRUE(ReadText(server.Root() + "/" + c.name + "/big.txt") == text);
    const std::string deflated =
        std::filesystem::exists(deflateLog) ? ReadText(deflateLog) : std::string();
    EXPECT_EQ(deflated.find("STOR: inflated") != std::string::npos, c.compressed) << deflated;
  }
}

}  // namespace
}  // namespace scheduler::program_testing
