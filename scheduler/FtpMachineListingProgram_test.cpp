// Whole runs through the program of a backup that lists the whole tree of the real ProFTPD,
// which offers machine listings: each folder is one MLSD that gives every file's time to the
// second, so a run with nothing to do asks for no file's time, and its commands grow with the
// folders, not with the files.
#include <algorithm>
#include <ctime>

#include "scheduler/ProgramTesting.h"

namespace scheduler::program_testing {
namespace {

using test_support::FtpServer;
using test_support::FtpServerKind;

// A run with nothing to do: the log-on of the run's connection and of the further ones that
// list the sub-folders at once (as many as copiers), and the run's end; then a listing of the
// folder and of each folder below it (a data connection and MLSD).
constexpr std::size_t kMostCommandsBesideFolders = 40;
constexpr std::size_t kMostCommandsPerFolder = 2;

class FtpMachineListingProgramTest : public ProgramTest {
 protected:
  // Writes `count` files into `folders` sub-folders of `local`, dated years back to odd
  // seconds, which a LIST reply gives by their day only.
  void WriteFiles(const std::string& local, int folders, int count) {
    for (int i = 0; i < count; ++i) {
      const std::string file =
          local + "/d" + std::to_string(i % folders) + "/f" + std::to_string(i) + ".dat";
      scratch_.Folder().WriteFile(file, "content of file " + std::to_string(i));
      ASSERT_TRUE(scratch_.Folder().SetModified(file, kDated - 37 * i));
    }
  }

  // A backup with the change-tracking database that lists the server's whole tree, as a
  // backup of many files is run, over as many connections as copiers.
  void StoreProfile(const std::string& local) {
    std::filesystem::create_directories(server_.Root() + "/" + local);
    scratch_.Folder().WriteFile("password.txt", server_.Options().password + "\n");
    const std::string url = "ftp://" + server_.Options().user +
                            "@127.0.0.1:" + std::to_string(server_.Port()) +
                            server_.RemotePath(local);
    const auto [code, text] = Tool({"--ini",           Settings(),
                                    "--name",          local,
                                    "--left",          Host(local),
                                    "--right",         url,
                                    "--password-file", Host("password.txt"),
                                    "--copiers",       "4",
                                    "--option",        "UseQuellin=yes",
                                    "--option",        "DetectUnchangedRight=yes",
                                    "--option",        "EngineOption1066=yes",
                                    "--option",        "RightFtp.ListingMode=2"});
    ASSERT_EQ(code, kExitSuccess) << text;
  }

  // The commands the server received during one run of the profile.
  std::vector<std::string> CommandsOfRun(const std::string& profile, const std::string& results) {
    const std::size_t before = server_.Commands().size();
    const RunOutcome run = RunStoredProfile(profile);
    EXPECT_EQ(run.exitCode, kExitSuccess) << run.log;
    EXPECT_NE(run.log.find("Short Results: " + results), std::string::npos) << run.log;
    // A session's last commands may reach the log after the program has ended.
    EXPECT_TRUE(WaitUntil(
        [&] { return Count(server_.Commands(), "USER") == Count(server_.Commands(), "QUIT"); },
        10s));
    const std::vector<std::string> all = server_.Commands();
    return {all.begin() + std::ptrdiff_t(before), all.end()};
  }

  static std::size_t Count(const std::vector<std::string>& commands, const std::string& verb) {
    return std::count_if(commands.begin(), commands.end(), [&](const std::string& line) {
      return line == verb || line.starts_with(verb + " ");
    });
  }

  // September 2020, 17 seconds into a minute.
  static constexpr std::time_t kDated = 1'600'000'017;
  FtpServer server_{FtpServerKind::kProftpd};
};

TEST_F(FtpMachineListingProgramTest, ANothingToDoRunSendsAFewCommandsAFolderAndNoneAFile) {
  const struct {
    const char* name;
    int folders;
    int files;
  } shapes[] = {{"few-folders", 2, 60}, {"more-folders", 8, 60}};
  for (const auto& shape : shapes) {
    SCOPED_TRACE(shape.name);
    WriteFiles(shape.name, shape.folders, shape.files);
    StoreProfile(shape.name);
    CommandsOfRun(shape.name, std::to_string(shape.files) + " copied");

    const std::vector<std::string> idle = CommandsOfRun(shape.name, "Nothing to be done");
    std::string shown;
    for (const std::string& line : idle) shown += line + "\n";
    EXPECT_EQ(Count(idle, "MDTM"), 0u) << shown;
    EXPECT_EQ(Count(idle, "LIST"), 0u) << shown;
    EXPECT_EQ(Count(idle, "MLSD"), std::size_t(shape.folders) + 1) << shown;
    EXPECT_LE(idle.size(),
              kMostCommandsBesideFolders + kMostCommandsPerFolder * (shape.folders + 1))
        << shown;
  }
}

}  // namespace
}  // namespace scheduler::program_testing
