// Runs of the program against FTP servers whose answers a user must understand: folders made
// from a server's listing get the usual mode without a false error line.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "scheduler/ProgramTesting.h"
#include "testing/TestServers.h"

namespace scheduler::program_testing {
namespace {

using test_support::FtpServer;
using test_support::FtpServerKind;

class ReasonsProgramTest : public ProgramTest {
 protected:
  // Stores "Remote" between the local folder `left` and the server's folder "backup", with
  // further arguments of the profile tool.
  void StoreRemoteProfile(const FtpServer& server, const std::string& left,
                          const std::vector<std::string>& more) {
    std::vector<std::string> arguments = {
        "--ini",           Settings(),           "--name",   "Remote",
        "--left",          Host(left),           "--right",  FtpBackupFolder(server),
        "--password-file", Host("password.txt"), "--replace"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    const auto [code, output] = Tool(arguments);
    ASSERT_EQ(code, kExitSuccess) << output;
  }
};

// The folders a two-way run makes for the server's folders are as open as the umask lets
// any new folder be, and making them logs no failure.
TEST_F(ReasonsProgramTest, FoldersMadeFromAServerListingGetTheUsualMode) {
  const FtpServer server(FtpServerKind::kPyftpdlib);
  const std::string backup = server.Root() + "/backup";
  std::filesystem::create_directories(backup + "/docs/inner");
  std::filesystem::create_directories(backup + "/photos");
  std::ofstream(backup + "/docs/top.txt") << "top";
  std::ofstream(backup + "/docs/inner/deep.txt") << "deep";
  std::ofstream(backup + "/photos/p.jpg") << "picture";
  scratch_.Folder().MakeFolder("local");
  StoreRemoteProfile(server, "local", {"--two-way"});

  const RunOutcome run = RunStoredProfile("Remote", 022);
  EXPECT_EQ(run.exitCode, kExitSuccess) << run.log;
  EXPECT_EQ(ReadText(Host("local/docs/inner/deep.txt")), "deep") << run.log;
  for (const char* folder : {"local/docs", "local/docs/inner", "local/photos"}) {
    struct stat status {};
    ASSERT_EQ(::stat(Host(folder).c_str(), &status), 0) << folder;
    EXPECT_EQ(status.st_mode & 0777, 0755u) << folder;
  }
  EXPECT_EQ(run.log.find("Unable to set permissions"), std::string::npos) << run.log;
}

}  // namespace
}  // namespace scheduler::program_testing
