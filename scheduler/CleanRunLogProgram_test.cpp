// Whole first runs of the program to an empty folder on each kind of server: folders that are
// not there yet are made, and a run that went well logs no exception for them; a folder the
// server refuses still gives its line.
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "scheduler/ProgramTesting.h"

namespace scheduler::program_testing {
namespace {

class CleanRunLogProgramTest : public ProgramTest {
 protected:
  CleanRunLogProgramTest() { scratch_.Folder().WriteFile("left/sub/deep/c.txt", "gamma"); }

  // Stores the one-way profile `name` from "left" to `url`; `more` are further arguments.
  void StoreOneWayProfile(const std::string& name, const std::string& url,
                          const std::vector<std::string>& more) {
    std::vector<std::string> arguments{"--ini",  Settings(),   "--name",  name,
                                       "--left", Host("left"), "--right", url};
    arguments.insert(arguments.end(), more.begin(), more.end());
    const auto [code, text] = Tool(arguments);
    ASSERT_EQ(code, kExitSuccess) << text;
  }

  // The tool's arguments that give it `password` from a file.
  std::vector<std::string> PasswordFile(const std::string& password) {
    scratch_.Folder().WriteFile("password.txt", password + "\n");
    return {"--password-file", Host("password.txt")};
  }
};

// A server's side of a profile: its URL, the folder it stands for on this machine, and how
// the profile tool logs on to it.
struct ServerSide {
  std::string url;
  std::string folder;
  std::vector<std::string> logOn;
};

// The server answers "not there" for each folder below the empty one before the run makes it.
TEST_F(CleanRunLogProgramTest, AFirstRunToAnEmptyServerFolderLogsNoException) {
  std::unique_ptr<test_support::FtpServer> ftp;
  std::unique_ptr<test_support::SshServer> sftp;
  std::unique_ptr<test_support::WebDavServer> dav;
  const auto ftpSide = [&](const std::string& folder) {
    ftp = std::make_unique<test_support::FtpServer>(test_support::FtpServerKind::kPyftpdlib);
    const test_support::FtpServerOptions& options = ftp->Options();
    return ServerSide{"ftp://" + options.user + "@127.0.0.1:" + std::to_string(ftp->Port()) +
                          ftp->RemotePath(folder),
                      ftp->Root() + "/" + folder, PasswordFile(options.password)};
  };
  struct Case {
    const char* name;
    std::function<ServerSide()> start;
    // The server's folder is there, empty; else the run makes it too.
    bool folderThere = true;
  };
  const Case cases[] = {
      {"Ftp", [&] { return ftpSide("backup"); }},
      {"Sftp",
       [&] {
         sftp = std::make_unique<test_support::SshServer>();
         scratch_.Folder().WriteFile("known_hosts", sftp->KnownHostsLine());
         UseSettingsFile(
             [&] { base::WriteSetting("SFTPKnownHostsFile", Host("known_hosts"), "Main"); });
         return ServerSide{
             "sftp://" + sftp->User() + "@127.0.0.1:" + std::to_string(sftp->Port()) + "/backup",
             sftp->Root() + "/backup",
             {"--key", sftp->ClientKey().privateKey}};
       }},
      {"WebDav",
       [&] {
         dav = std::make_unique<test_support::WebDavServer>(test_support::WebDavServerKind::kNginx);
         const test_support::WebDavServerOptions& options = dav->Options();
         return ServerSide{"webdav://" + options.user +
                               "@127.0.0.1:" + std::to_string(dav->Port()) + "/dav/backup",
                           dav->Root() + "/backup", PasswordFile(options.password)};
       }},
      {"FtpNewFolder", [&] { return ftpSide("new/backup"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ServerSide side = c.start();
    if (c.folderThere) std::filesystem::create_directories(side.folder);
    StoreOneWayProfile(c.name, side.url, side.logOn);
    const RunOutcome run = RunStoredProfile(c.name);
    EXPECT_EQ(run.exitCode, kExitSuccess) << run.log;
    EXPECT_EQ(ReadText(side.folder + "/a.txt"), "alpha") << run.log;
    EXPECT_EQ(ReadText(side.folder + "/sub/b.txt"), "beta") << run.log;
    EXPECT_EQ(ReadText(side.folder + "/sub/deep/c.txt"), "gamma") << run.log;
    EXPECT_EQ(run.log.find("Exception"), std::string::npos) << run.log;
    EXPECT_EQ(run.log.find("ChDir"), std::string::npos) << run.log;
  }
}

// nginx refuses WebDAV requests outside its WebDAV location: a failure that is not "not there"
// still shows as the exception it is.
TEST_F(CleanRunLogProgramTest, AFolderTheServerRefusesIsStillLogged) {
  test_support::WebDavServer dav(test_support::WebDavServerKind::kNginx);
  std::filesystem::create_directories(dav.Root() + "/../outside");
  StoreOneWayProfile(
      "Refused",
      "webdav://" + dav.Options().user + "@127.0.0.1:" + std::to_string(dav.Port()) + "/outside",
      PasswordFile(dav.Options().password));
  const RunOutcome run = RunStoredProfile("Refused");
  EXPECT_NE(run.exitCode, kExitSuccess) << run.log;
  EXPECT_NE(run.log.find("Exception"), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("ChDir"), std::string::npos) << run.log;
}

}  // namespace
}  // namespace scheduler::program_testing
