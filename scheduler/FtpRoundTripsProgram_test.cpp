// Whole runs through the program against the real ProFTPD, counted in the commands the
// server received: what one uploaded file costs, what a run with nothing to do costs, and
// the times the server keeps and the program reads back.
#include <ctime>

#include "scheduler/ProgramTesting.h"

namespace scheduler::program_testing {
namespace {

using test_support::FtpServer;
using test_support::FtpServerKind;

// Commands per uploaded file on a server that offers MLST and MFMT: the data connection and
// the upload under the partial name, its size read back, the rename and the file's time.
constexpr double kMostCommandsPerFile = 6.0;

// The ways a profile lists the server: a two-way profile one folder at a time, and a backup
// with the change-tracking database that lists the whole tree, as a backup of many files is
// run. Both list by MLSD, which gives every file's time to the second: a run with nothing to
// do asks for no file's time.
struct ProfileShape {
  const char* name;
  std::vector<std::string> options;
  int idleCommandsPerFile;
};
const ProfileShape kProfileShapes[] = {
    {"FolderByFolder", {"--two-way"}, 0},
    {"WholeTree",
     {"--option", "UseQuellin=yes", "--option", "DetectUnchangedRight=yes", "--option",
      "EngineOption1066=yes", "--option", "RightFtp.ListingMode=2"},
     0},
};

class FtpRoundTripsProgramTest : public ProgramTest {
 protected:
  // Writes `count` files into `folders` sub-folders of `local`, dated from `dated` back and
  // to odd seconds, which a LIST reply gives to the minute or the day only.
  void WriteFiles(const std::string& local, int folders, int count, std::time_t dated) {
    for (int i = 0; i < count; ++i) {
      const std::string file =
          local + "/d" + std::to_string(i % folders) + "/f" + std::to_string(i) + ".dat";
      scratch_.Folder().WriteFile(file, "content of file " + std::to_string(i));
      ASSERT_TRUE(scratch_.Folder().SetModified(file, dated - 37 * i));
    }
  }

  // Stores a profile of the shape between `local` and the server's folder of the same name.
  void StoreProfile(const std::string& local, const ProfileShape& shape) {
    std::filesystem::create_directories(server_.Root() + "/" + local);
    scratch_.Folder().WriteFile("password.txt", server_.Options().password + "\n");
    const std::string url = "ftp://" + server_.Options().user +
                            "@127.0.0.1:" + std::to_string(server_.Port()) +
                            server_.RemotePath(local);
    std::vector<std::string> arguments = {"--ini",           Settings(),          "--name",  local,
                                          "--left",          Host(local),         "--right", url,
                                          "--password-file", Host("password.txt")};
    arguments.insert(arguments.end(), shape.options.begin(), shape.options.end());
    const auto [code, text] = Tool(arguments);
    ASSERT_EQ(code, kExitSuccess) << text;
  }

  // The commands the server received during one run of the profile.
  std::size_t CommandsOfRun(const std::string& profile, const std::string& results) {
    const std::size_t before = server_.Commands().size();
    const RunOutcome run = RunStoredProfile(profile);
    EXPECT_EQ(run.exitCode, kExitSuccess) << run.log;
    EXPECT_NE(run.log.find("Short Results: " + results), std::string::npos) << run.log;
    // A session's last commands may reach the log after the program has ended.
    EXPECT_TRUE(WaitUntil([&] { return EverySessionEnded(); }, 10s)) << Commands();
    return server_.Commands().size() - before;
  }

  bool EverySessionEnded() const {
    const std::vector<std::string> commands = server_.Commands();
    const auto count = [&](const char* command) {
      return std::count_if(commands.begin(), commands.end(), [&](const std::string& line) {
        return line == command || line.starts_with(std::string(command) + " ");
      });
    };
    return count("USER") == count("QUIT");
  }

  std::string Commands() const {
    std::string text;
    for (const std::string& line : server_.Commands()) text += line + "\n";
    return text;
  }

  // Ten days ago, 17 seconds into a minute.
  const std::time_t recent_ = (std::time(nullptr) - 10 * 86400) / 60 * 60 + 17;
  // September 2020, 17 seconds into a minute: listed by its day only.
  const std::time_t old_ = 1'600'000'017;
  FtpServer server_{FtpServerKind::kProftpd};
};

// Two first runs that differ only in their number of files: what the larger one sent more
// is what the files cost; and so for the runs with nothing to do that follow.
TEST_F(FtpRoundTripsProgramTest, AnUploadCostsAFewCommandsAndANothingToDoRunAtMostOnePerFile) {
  constexpr int kFew = 4, kMany = 24;
  for (const ProfileShape& shape : kProfileShapes) {
    SCOPED_TRACE(shape.name);
    const std::string few = std::string(shape.name) + "-few";
    const std::string many = std::string(shape.name) + "-many";
    WriteFiles(few, 2, kFew, recent_);
    WriteFiles(many, 2, kMany, recent_);
    StoreProfile(few, shape);
    StoreProfile(many, shape);

    const std::size_t firstFew = CommandsOfRun(few, std::to_string(kFew) + " copied");
    const std::size_t firstMany = CommandsOfRun(many, std::to_string(kMany) + " copied");
    const double perFile = double(firstMany - firstFew) / (kMany - kFew);
    EXPECT_LE(perFile, kMostCommandsPerFile) << Commands();

    const std::size_t idleFew = CommandsOfRun(few, "Nothing to be done");
    const std::size_t idleMany = CommandsOfRun(many, "Nothing to be done");
    EXPECT_LE(std::ptrdiff_t(idleMany - idleFew), shape.idleCommandsPerFile * (kMany - kFew))
        << Commands();
  }
}

// The server keeps each file's time to the second, and the time the program reads back
// after an upload is the one the next listing gives, to the minute for recent files and by
// the day for old ones: the next run finds nothing changed.
TEST_F(FtpRoundTripsProgramTest, UploadedFilesKeepTheirTimesToTheSecond) {
  const std::pair<const char*, std::time_t> ages[] = {{"recent", recent_}, {"old", old_}};
  for (const auto& [age, dated] : ages) {
    for (const ProfileShape& shape : kProfileShapes) {
      SCOPED_TRACE(std::string(shape.name) + ", " + age);
      const std::string local = std::string(shape.name) + "-" + age;
      WriteFiles(local, 1, 3, dated);
      StoreProfile(local, shape);
      CommandsOfRun(local, "3 copied");
      for (int i = 0; i < 3; ++i) {
        const std::string file = "/d0/f" + std::to_string(i) + ".dat";
        const auto kept = std::filesystem::last_write_time(server_.Root() + "/" + local + file);
        const auto sent = std::filesystem::last_write_time(Host(local + file));
        EXPECT_EQ(std::chrono::floor<std::chrono::seconds>(kept), sent) << file;
      }
      CommandsOfRun(local, "Nothing to be done");
    }
  }
}

}  // namespace
}  // namespace scheduler::program_testing
