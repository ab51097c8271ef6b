// Whole runs of the program uploading a tree of small files, most of them in folders the run
// makes, to real loopback servers: the requests the server receives stay few per file, as
// each one costs a round trip on a real network. The servers' own logs count them.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "scheduler/ProgramTesting.h"

namespace scheduler {
namespace {

using namespace program_testing;

class RoundTripsProgramTest : public ProgramTest {
 protected:
  // Twelve files, each in a new folder of its own up to three levels deep, beside the
  // fixture's two.
  void WriteTree() {
    for (const std::string top : {"one", "two", "three", "four"}) {
      for (const std::string& folder : {top, top + "/five", top + "/five/six"}) {
        scratch_.Folder().WriteFile("left/" + folder + "/f.txt", folder);
      }
    }
  }

  int LocalFiles() const {
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Host("left"))) {
      files += entry.is_regular_file() ? 1 : 0;
    }
    return files;
  }

  // Each kind of request with its number, for the failure message.
  static std::string Tally(const std::vector<std::string>& kinds) {
    std::map<std::string, int> counts;
    for (const std::string& kind : kinds) ++counts[kind];
    std::string text;
    for (const auto& [kind, count] : counts) text += kind + " " + std::to_string(count) + "\n";
    return text;
  }

  void ExpectWholeCopy(const std::string& remoteFolder, const RunOutcome& run) {
    ASSERT_EQ(run.exitCode, kExitSuccess) << run.log;
    EXPECT_EQ(ReadText(remoteFolder + "/one/five/six/f.txt"), "one/five/six") << run.log;
    EXPECT_EQ(ReadText(remoteFolder + "/four/f.txt"), "four") << run.log;
    EXPECT_EQ(ReadText(remoteFolder + "/sub/b.txt"), "beta") << run.log;
  }
};

// OpenSSH's server: opening, writing, closing, renaming from the partial name and setting
// the time make five requests a small file, and a new folder one more; a folder the run saw
// or made is not looked at again before each file.
TEST_F(RoundTripsProgramTest, AnSftpUploadSendsFewRequestsPerFile) {
  WriteTree();
  test_support::SshServer server(/*logRequests=*/true);
  std::filesystem::create_directory(server.Root() + "/backup");
  scratch_.Folder().WriteFile("known_hosts", server.KnownHostsLine());
  UseSettingsFile([&] { base::WriteSetting("SFTPKnownHostsFile", Host("known_hosts"), "Main"); });
  const std::string url =
      "sftp://" + server.User() + "@127.0.0.1:" + std::to_string(server.Port()) + "/backup";
  ASSERT_EQ(Tool({"--ini", Settings(), "--name", "Sftp", "--left", Host("left"), "--right", url,
                  "--key", server.ClientKey().privateKey})
                .first,
            kExitSuccess);

  const RunOutcome run = RunStoredProfile("Sftp");
  ExpectWholeCopy(server.Root() + "/backup", run);
  const std::vector<std::string> requests = server.SftpRequests();
  EXPECT_LE(requests.size(), 8u * LocalFiles()) << Tally(requests);
}

// nginx: a PUT under the partial name and the MOVE to the final one a file, and one MKCOL a
// new folder.
TEST_F(RoundTripsProgramTest, AWebDavUploadSendsFewRequestsPerFile) {
  WriteTree();
  test_support::WebDavServer server(test_support::WebDavServerKind::kNginx);
  std::filesystem::create_directory(server.Root() + "/backup");
  scratch_.Folder().WriteFile("password.txt", server.Options().password + "\n");
  const std::string url = "webdav://" + server.Options().user +
                          "@127.0.0.1:" + std::to_string(server.Port()) + "/dav/backup";
  ASSERT_EQ(Tool({"--ini", Settings(), "--name", "WebDav", "--left", Host("left"), "--right", url,
                  "--password-file", Host("password.txt")})
                .first,
            kExitSuccess);

  const RunOutcome run = RunStoredProfile("WebDav");
  ExpectWholeCopy(server.Root() + "/backup", run);
  std::vector<std::string> requests;
  for (const std::string& line : server.Requests())
    requests.push_back(line.substr(0, line.find(' ')));
  EXPECT_LE(requests.size(), 4.5 * LocalFiles()) << Tally(requests);
}

}  // namespace
}  // namespace scheduler
