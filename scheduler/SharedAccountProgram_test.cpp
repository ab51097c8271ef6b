// A branding that gives every profile one account: the account stored by an earlier start
// logs a profile without one on to its server.
#include <filesystem>
#include <string>
#include <vector>

#include "base/IniSafeText.h"
#include "scheduler/ProgramTesting.h"

namespace scheduler {
namespace {

using namespace program_testing;

// Runs the program with a branding file beside it and checks that a profile whose FTP address
// names no account uploads with the globally stored one. The test starts a server, stores the
// profile and the scrambled account in the settings file, prepares the branded program and then
// starts it with /RUN. The account has to be stored before that start, because the run is given no
// other.
class SharedAccountProgramTest : public ProgramTest {
 protected:
  // The program in a folder of its own with a branding file beside it.
  std::string BrandedProgram(const std::string& setting) {
    const std::string bin = Host("bin");
    std::filesystem::create_directories(bin);
    // A link in the scratch folder lets the branding file lie beside the program's path without
    // changing the build folder.
    std::filesystem::create_symlink(PENDRELSYNC_EXE, bin + "/pendrelsync");
    ProgramProcess editor({bin + "/PendrelSync.brd", setting}, Host("editor.out"),
                          PENDRELSYNC_BRANDING_EXE);
    EXPECT_EQ(editor.WaitForExit(30s), 0) << ReadText(Host("editor.out"));
    return bin + "/pendrelsync";
  }

  static std::string Scrambled(const std::string& text) {
    return base::ScrambleWithLength(base::WideToIniString(win::Utf8ToWide(text), 0), true);
  }
};

TEST_F(SharedAccountProgramTest, AProfileWithoutAccountLogsOnWithTheStoredOne) {
  test_support::FtpServer server(test_support::FtpServerKind::kPyftpdlib);
  std::filesystem::create_directory(server.Root() + "/backup");
  // The address holds neither user nor password.
  const std::string url =
      "ftp://127.0.0.1:" + std::to_string(server.Port()) + server.RemotePath("backup");
  ASSERT_EQ(
      Tool({"--ini", Settings(), "--name", "Shared", "--left", Host("left"), "--right", url}).first,
      kExitSuccess);
  UseSettingsFile([&] {
    base::WriteSetting("GlobalFTPUser", Scrambled(server.Options().user), "Main");
    base::WriteSetting("GlobalFTPPassword", Scrambled(server.Options().password), "Main");
  });
  const std::string program = BrandedProgram("cbOnlyOneFTPUsername=1");

  ProgramProcess run({"/INI=" + Settings(), "/LOGPATH=" + Host("logs"), "/RUN=Shared"},
                     Host("run.out"), program.c_str());
  const int exitCode = run.WaitForExit(60s);
  const std::string log = LogsIn(Host("logs")) + ReadText(Host("run.out"));

  EXPECT_EQ(exitCode, kExitSuccess) << log;
  EXPECT_EQ(ReadText(server.Root() + "/backup/a.txt"), "alpha") << log;
  // The password may appear neither in the logs nor in the program's output.
  EXPECT_EQ(log.find(server.Options().password), std::string::npos) << log;
}

}  // namespace
}  // namespace scheduler
