// A server side whose listing mode is 5 lists its folders with the command the settings
// name ("FTPCommand" of section "Main").
#include "scheduler/ProgramTesting.h"

namespace scheduler::program_testing {
namespace {

using test_support::FtpServer;
using test_support::FtpServerKind;

class ListingCommandProgramTest : public ProgramTest {};

TEST_F(ListingCommandProgramTest, ListingModeFiveSendsTheCommandOfTheSettings) {
  FtpServer server(FtpServerKind::kPyftpdlibRecording);
  const std::string url = FtpBackupFolder(server);
  std::filesystem::create_directories(server.Root() + "/backup/sub");
  std::ofstream(server.Root() + "/backup/sub/c.txt") << "gamma";
  const auto [code, text] =
      Tool({"--ini", Settings(), "--name", "Listing", "--left", url, "--right", Host("right"),
            "--password-file", Host("password.txt"), "--option", "LeftFtp.ListingMode=5",
            // The command of mode 5 is sent where the profile allows recursive listings.
            "--option", "EngineOption1066=yes"});
  ASSERT_EQ(code, kExitSuccess) << text;
  UseSettingsFile([] { base::WriteSetting("FTPCommand", "LIST -la", "Main"); });

  const RunOutcome run = RunStoredProfile("Listing");
  EXPECT_EQ(run.exitCode, kExitSuccess) << run.log;
  EXPECT_EQ(ReadText(Host("right/sub/c.txt")), "gamma") << run.log;
  const std::vector<std::string> commands = server.Commands();
  EXPECT_NE(std::find(commands.begin(), commands.end(), "LIST -la"), commands.end())
      << testing::PrintToString(commands);
}

}  // namespace
}  // namespace scheduler::program_testing
