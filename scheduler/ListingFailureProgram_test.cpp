// Whole runs of the program against servers whose sub-folder, shown by its parent's listing,
// answers "not found" to its own listing or fails in a way of no known kind: the folder fails,
// nothing in it counts as deleted on either side, and the run does not end as a success.
#include <functional>
#include <memory>

#include "scheduler/ProgramTesting.h"

namespace scheduler::program_testing {
namespace {

using test_support::FtpServer;
using test_support::FtpServerKind;
using test_support::FtpServerOptions;
using test_support::ScriptedSftpServer;

const std::vector<std::string> kSubFiles = {"b.txt", "c.txt", "d.txt"};

class ListingFailureProgramTest : public ProgramTest {
 protected:
  // A server's folder that a two-way profile synchronises with a local folder.
  struct ServerSide {
    std::string url;
    std::string password;
    std::string folder;  // the server's folder on this machine
  };

  // Stores the two-way profile `name` between the local folder of that name and the side.
  void StoreTwoWayProfile(const std::string& name, const ServerSide& side) {
    scratch_.Folder().WriteFile("password.txt", side.password + "\n");
    const auto [code, text] =
        Tool({"--ini", Settings(), "--name", name, "--left", Host(name), "--right", side.url,
              "--two-way", "--password-file", Host("password.txt")});
    ASSERT_EQ(code, kExitSuccess) << text;
  }

  void Mark(const std::string& folder, const std::string& marker) {
    std::ofstream(folder + "/" + marker) << "";
  }
};

// Each protocol's sub-folder that its parent lists but that answers "not found" (as if it
// went in between) or a failure of no known kind: "FAILED PATHS" names it, and the two-way
// run deletes its files on neither side.
TEST_F(ListingFailureProgramTest, ASubFolderThatCannotBeListedFailsAndNothingIsDeleted) {
  UseSettingsFile([&] { base::WriteSetting("SFTPKnownHostsFile", Host("known_hosts"), "Main"); });
  std::unique_ptr<FtpServer> ftp;
  std::unique_ptr<ScriptedSftpServer> sftp;
  const auto ftpSide = [&] {
    FtpServerOptions options;
    options.faults = "vanishing-folder";
    ftp = std::make_unique<FtpServer>(FtpServerKind::kPyftpdlib, options);
    return ServerSide{"ftp://" + options.user + "@127.0.0.1:" + std::to_string(ftp->Port()) +
                          ftp->RemotePath("backup"),
                      options.password, ftp->Root() + "/backup"};
  };
  const auto sftpSide = [&] {
    sftp = std::make_unique<ScriptedSftpServer>("password", "tester", "Loopback-Pass-7",
                                                "vanishing-folder,failing-folder");
    scratch_.Folder().WriteFile("known_hosts", sftp->KnownHostsLine());
    return ServerSide{"sftp://tester@127.0.0.1:" + std::to_string(sftp->Port()) + "/backup",
                      "Loopback-Pass-7", sftp->Root() + "/backup"};
  };
  struct Case {
    const char* name;
    std::function<ServerSide()> start;
    const char* marker;
  };
  const Case cases[] = {
      {"FtpNotFound", ftpSide, "VANISHING-FOLDER"},
      {"SftpNoSuchFile", sftpSide, "VANISHING-FOLDER"},
      {"SftpFailure", sftpSide, "FAILING-FOLDER"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ServerSide side = c.start();
    std::filesystem::create_directories(side.folder);
    // Not every file of the side is in the folder, or no deletion at all would be made.
    scratch_.Folder().WriteFile(std::string(c.name) + "/a.txt", "alpha");
    for (const std::string& file : kSubFiles) {
      scratch_.Folder().WriteFile(std::string(c.name) + "/sub/" + file, file);
    }
    StoreTwoWayProfile(c.name, side);
    const RunOutcome first = RunStoredProfile(c.name);
    ASSERT_EQ(first.exitCode, kExitSuccess) << first.log;
    ASSERT_EQ(ReadText(side.folder + "/sub/b.txt"), "b.txt") << first.log;

    Mark(side.folder + "/sub", c.marker);
    const RunOutcome run = RunStoredProfile(c.name);
    EXPECT_EQ(run.exitCode, kExitRunFailed) << run.log;
    EXPECT_NE(run.log.find("FAILED PATHS"), std::string::npos) << run.log;
    EXPECT_NE(run.log.find("/backup/sub"), std::string::npos) << run.log;
    for (const std::string& file : kSubFiles) {
      EXPECT_EQ(ReadText(Host(std::string(c.name) + "/sub/" + file)), file) << run.log;
      EXPECT_EQ(ReadText(side.folder + "/sub/" + file), file) << run.log;
    }
  }
}

// Some FTP servers answer the listing of an empty folder with "550": a folder the run could
// enter is empty, and the run succeeds.
TEST_F(ListingFailureProgramTest, AnFtpFolderThatListsAs550AfterItWasEnteredIsEmpty) {
  FtpServerOptions options;
  options.faults = "empty-listing-550";
  FtpServer ftp(FtpServerKind::kPyftpdlib, options);
  const ServerSide side{"ftp://" + options.user + "@127.0.0.1:" + std::to_string(ftp.Port()) +
                            ftp.RemotePath("backup"),
                        options.password, ftp.Root() + "/backup"};
  std::filesystem::create_directories(side.folder + "/empty");
  scratch_.Folder().WriteFile("Empty/a.txt", "alpha");
  StoreTwoWayProfile("Empty", side);
  const RunOutcome run = RunStoredProfile("Empty");
  EXPECT_EQ(run.exitCode, kExitSuccess) << run.log;
  EXPECT_EQ(run.log.find("FAILED PATHS"), std::string::npos) << run.log;
  EXPECT_EQ(ReadText(side.folder + "/a.txt"), "alpha") << run.log;
}

// A web site's page links to a folder whose own page is not there: the mirror keeps what it
// holds of the folder and the run says the folder failed.
TEST_F(ListingFailureProgramTest, AWebFolderWhoseLinkedPageIsNotThereFailsAndStaysInTheMirror) {
  test_support::WebSiteServer site;
  const std::string folder = site.Root() + "/site";
  std::filesystem::create_directories(folder + "/sub");
  std::ofstream(folder + "/a.txt") << "alpha";
  std::ofstream(folder + "/sub/b.txt") << "beta";
  std::ofstream(folder + "/index.html")
      << "<html><body><a href=\"a.txt\">a.txt</a> <a href=\"sub/\">sub/</a></body></html>";
  ASSERT_EQ(Tool({"--ini", Settings(), "--name", "Web", "--left", site.Url("/site"), "--right",
                  Host("mirror"), "--option", "ExactMirror=yes", "--option", "AllowDeletions=yes"})
                .first,
            kExitSuccess);
  const RunOutcome first = RunStoredProfile("Web");
  ASSERT_EQ(first.exitCode, kExitSuccess) << first.log;
  ASSERT_EQ(ReadText(Host("mirror/sub/b.txt")), "beta") << first.log;

  std::filesystem::remove_all(folder + "/sub");
  const RunOutcome run = RunStoredProfile("Web");
  EXPECT_EQ(run.exitCode, kExitRunFailed) << run.log;
  EXPECT_NE(run.log.find("FAILED PATHS"), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("/site/sub"), std::string::npos) << run.log;
  EXPECT_EQ(ReadText(Host("mirror/sub/b.txt")), "beta") << run.log;
}

}  // namespace
}  // namespace scheduler::program_testing
