// Profiles whose right or left side is a server (FTP, SFTP, WebDAV, S3, a web site) run
// through the program against the loopback servers.
#include "scheduler/ProgramTesting.h"

namespace scheduler {
namespace {

using namespace program_testing;

// A profile stored with an FTP server as its right side copies through the real program to
// the server, and its next run finds nothing to do; the log-on password shows in none of the
// program's texts.
TEST_F(ProgramTest, AProfileCopiesToAnFtpServer) {
  test_support::FtpServer server(test_support::FtpServerKind::kPyftpdlib);
  const std::string& password = server.Options().password;
  const std::string url = FtpBackupFolder(server);
  scratch_.Folder().WriteFile("left/sub/café ü.txt", "accents");
  // Copiers that run at once each have a connection of their own.
  ASSERT_EQ(Tool({"--ini", Settings(), "--name", "Ftp", "--left", Host("left"), "--right", url,
                  "--password-file", Host("password.txt"), "--copiers", "3"})
                .first,
            kExitSuccess);

  const RunOutcome run = RunStoredProfile("Ftp");
  EXPECT_EQ(run.exitCode, kExitSuccess) << run.log;
  EXPECT_EQ(ReadText(server.Root() + "/backup/a.txt"), "alpha") << run.log;
  EXPECT_EQ(ReadText(server.Root() + "/backup/sub/b.txt"), "beta") << run.log;
  // The server keeps the name as this system writes it.
  EXPECT_EQ(ReadText(server.Root() + "/backup/sub/café ü.txt"), "accents") << run.log;
  EXPECT_EQ(run.log.find(password), std::string::npos) << run.log;
  EXPECT_EQ(ReadText(Host("Ftp.out")).find(password), std::string::npos);
  const RunOutcome second = RunStoredProfile("Ftp");
  EXPECT_NE(second.log.find("Short Results: Nothing to be done"), std::string::npos)
      << second.log << "\nafter the first run:\n"
      << run.log;
}

// A profile stored with an sftp:// right side and a key pair refuses a server whose host key
// is not known, and says how to accept it; once the key is known it copies one way (names in
// UTF-8) and then finds nothing to do, and stored anew as two-way it brings the server's new
// file here.
TEST_F(ProgramTest, AProfileSyncsWithAnSftpServerOnceItsHostKeyIsKnown) {
  scratch_.Folder().WriteFile("left/grüße.txt", "umlauts");
  test_support::SshServer server;
  std::filesystem::create_directory(server.Root() + "/backup");
  const std::string url =
      "sftp://" + server.User() + "@127.0.0.1:" + std::to_string(server.Port()) + "/backup";
  const auto store = [&](const std::vector<std::string>& more) {
    std::vector<std::string> arguments{
        "--ini",      Settings(), "--name", "Sftp",  "--left",
        Host("left"), "--right",  url,      "--key", server.ClientKey().privateKey,
        "--replace"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    return Tool(arguments);
  };
  ASSERT_EQ(store({}).first, kExitSuccess);
  const RunOutcome refused = RunStoredProfile("Sftp");
  EXPECT_EQ(refused.exitCode, kExitRunFailed);
  EXPECT_NE(refused.log.find("is not known"), std::string::npos) << refused.log;
  EXPECT_NE(refused.log.find(server.KnownHostsLine().substr(0, 60)), std::string::npos)
      << refused.log;

  scratch_.Folder().WriteFile("known_hosts", server.KnownHostsLine());
  UseSettingsFile([&] { base::WriteSetting("SFTPKnownHostsFile", Host("known_hosts"), "Main"); });
  const RunOutcome run = RunStoredProfile("Sftp");
  EXPECT_EQ(run.exitCode, kExitSuccess) << run.log;
  EXPECT_EQ(ReadText(server.Root() + "/backup/a.txt"), "alpha") << run.log;
  EXPECT_EQ(ReadText(server.Root() + "/backup/sub/b.txt"), "beta") << run.log;
  // The server keeps names in UTF-8, as the file systems of SSH servers do.
  EXPECT_EQ(ReadText(server.Root() + "/backup/grüße.txt"), "umlauts") << run.log;
  const RunOutcome second = RunStoredProfile("Sftp");
  EXPECT_NE(second.log.find("Short Results: Nothing to be done"), std::string::npos) << second.log;

  ASSERT_EQ(store({"--two-way"}).first, kExitSuccess);
  std::ofstream(server.Root() + "/backup/c.txt") << "gamma";
  const RunOutcome twoWay = RunStoredProfile("Sftp");
  EXPECT_EQ(twoWay.exitCode, kExitSuccess) << twoWay.log;
  EXPECT_EQ(ReadText(Host("left/c.txt")), "gamma") << twoWay.log;
  const RunOutcome last = RunStoredProfile("Sftp");
  EXPECT_NE(last.log.find("Short Results: Nothing to be done"), std::string::npos) << last.log;
}

// A profile stored with a WebDAV server as its right side synchronises both ways through the
// real program and then finds nothing to do; the password shows in none of the program's
// texts.
TEST_F(ProgramTest, AProfileSyncsWithAWebDavServerBothWays) {
  test_support::WebDavServer server(test_support::WebDavServerKind::kNginx);
  std::filesystem::create_directory(server.Root() + "/backup");
  std::ofstream(server.Root() + "/backup/c.txt") << "gamma";
  const std::string& password = server.Options().password;
  scratch_.Folder().WriteFile("password.txt", password + "\n");
  const std::string url = "webdav://" + server.Options().user +
                          "@127.0.0.1:" + std::to_string(server.Port()) + "/dav/backup";
  ASSERT_EQ(Tool({"--ini", Settings(), "--name", "Dav", "--left", Host("left"), "--right", url,
                  "--two-way", "--password-file", Host("password.txt")})
                .first,
            kExitSuccess);
  EXPECT_EQ(Stored("Dav")->RightFtp.TransportMethod, 4);
  // Files older than their upload, as a backup's files are.
  for (const char* name : {"left/a.txt", "left/sub/b.txt"}) {
    std::filesystem::last_write_time(
        Host(name), std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
  }

  const RunOutcome run = RunStoredProfile("Dav");
  EXPECT_EQ(run.exitCode, kExitSuccess) << run.log;
  EXPECT_EQ(ReadText(server.Root() + "/backup/a.txt"), "alpha") << run.log;
  EXPECT_EQ(ReadText(server.Root() + "/backup/sub/b.txt"), "beta") << run.log;
  EXPECT_EQ(ReadText(Host("left/c.txt")), "gamma") << run.log;
  EXPECT_EQ(run.log.find(password), std::string::npos) << run.log;
  EXPECT_EQ(ReadText(Host("Dav.out")).find(password), std::string::npos);
  // nginx dates an upload by its arrival: a file whose local time differs from it by more
  // than the tolerance comes back once, with the server's time.
  EXPECT_EQ(RunStoredProfile("Dav").exitCode, kExitSuccess);
  const RunOutcome third = RunStoredProfile("Dav");
  EXPECT_NE(third.log.find("Short Results: Nothing to be done"), std::string::npos) << third.log;
}

// A profile stored with an S3 bucket as its right side makes the missing bucket, synchronises
// both ways through the real program and then finds nothing to do.
TEST_F(ProgramTest, AProfileSyncsWithAnS3BucketBothWays) {
  test_support::S3Server server;
  UseSettingsFile([&] {
    base::WriteSetting("S3ServiceHost", server.ServiceHost(), "Main");
    base::WriteSetting("S3ServiceAddress", "127.0.0.1", "Main");
  });
  scratch_.Folder().WriteFile("password.txt", std::string(server.kSecret) + "\n");
  ASSERT_EQ(Tool({"--ini", Settings(), "--name", "Bucket", "--left", Host("left"), "--right",
                  std::string("s3://") + server.kKeyId + "@pendrel-runs/backup", "--two-way",
                  "--password-file", Host("password.txt")})
                .first,
            kExitSuccess);
  EXPECT_EQ(Stored("Bucket")->RightFtp.TransportMethod, 6);
  const auto object = [&](const std::string& key) {
    return ReadText(server.Folder() + "/data/pendrel-runs/backup/" + key + "._S3rver_object");
  };

  const RunOutcome run = RunStoredProfile("Bucket");
  EXPECT_EQ(run.exitCode, kExitSuccess) << run.log;
  EXPECT_EQ(object("a.txt"), "alpha") << run.log;
  EXPECT_EQ(object("sub/b.txt"), "beta") << run.log;
  EXPECT_EQ(run.log.find(server.kSecret), std::string::npos) << "the secret key in the log";
  EXPECT_EQ(ReadText(Host("Bucket.out")).find(server.kSecret), std::string::npos);

  transports::TS3Storage storage(server.kKeyId, server.kSecret);
  storage.S3ServiceHost = server.ServiceHost();
  storage.Resolve = server.Resolve({"pendrel-runs"});
  base::TMemoryStream gamma(std::string("gamma"));
  storage.PutObject("pendrel-runs", "backup/c.txt", false, false, true, gamma);
  std::filesystem::remove(Host("left/a.txt"));
  const RunOutcome deletion = RunStoredProfile("Bucket");
  EXPECT_EQ(deletion.exitCode, kExitSuccess) << deletion.log;
  EXPECT_EQ(ReadText(Host("left/c.txt")), "gamma") << deletion.log;
  EXPECT_FALSE(
      std::filesystem::exists(server.Folder() + "/data/pendrel-runs/backup/a.txt._S3rver_object"));
  const RunOutcome last = RunStoredProfile("Bucket");
  EXPECT_NE(last.log.find("Short Results: Nothing to be done"), std::string::npos) << last.log;
}

// A web site mirrored into a local folder through the real program: the files its pages
// link to arrive; the second run reads the pages again but fetches no file; nothing is
// uploaded to the site.
TEST_F(ProgramTest, AWebSiteIsMirroredIntoAFolder) {
  test_support::WebSiteServer server;
  std::filesystem::create_directories(server.Root() + "/site/sub");
  std::ofstream(server.Root() + "/site/a.txt") << "alpha";
  std::ofstream(server.Root() + "/site/sub/b.txt") << "beta";
  std::ofstream(server.Root() + "/site/sub/page.html")
      << "<html><body><a href=\"../a.txt\">up</a> <img src=\"c.txt\"></body></html>";
  std::ofstream(server.Root() + "/site/sub/c.txt") << "gamma";
  const std::string url = server.Url("/site");
  ASSERT_EQ(
      Tool({"--ini", Settings(), "--name", "Web", "--left", url, "--right", Host("mirror")}).first,
      kExitSuccess);
  EXPECT_EQ(Stored("Web")->LeftFtp.TransportMethod, 7);

  const RunOutcome run = RunStoredProfile("Web");
  EXPECT_EQ(run.exitCode, kExitSuccess) << run.log;
  EXPECT_EQ(ReadText(Host("mirror/a.txt")), "alpha") << run.log;
  EXPECT_EQ(ReadText(Host("mirror/sub/b.txt")), "beta") << run.log;
  EXPECT_EQ(ReadText(Host("mirror/sub/c.txt")), "gamma") << run.log;
  EXPECT_TRUE(std::filesystem::exists(Host("mirror/sub/page.html"))) << run.log;

  const RunOutcome second = RunStoredProfile("Web");
  EXPECT_EQ(second.exitCode, kExitSuccess) << second.log;
  EXPECT_NE(second.log.find("Short Results: Nothing to be done"), std::string::npos) << second.log;
  // Each file was fetched once, by the first run. (nginx logs a request once it has answered
  // it: the log is read again for a while until the first run's three are there.)
  std::vector<std::string> fetched;
  WaitUntil(
      [&] {
        fetched.clear();
        for (const std::string& request : server.Requests()) {
          if (request.starts_with("GET") && request.find(".txt") != std::string::npos) {
            fetched.push_back(request);
          }
        }
        return fetched.size() >= 3;
      },
      10s);
  EXPECT_EQ(fetched.size(), 3u) << ::testing::PrintToString(fetched);

  // Both ways, a new local file cannot go to the site: the run says so and fails.
  ASSERT_EQ(Tool({"--ini", Settings(), "--name", "Web", "--left", url, "--right", Host("mirror"),
                  "--two-way", "--replace"})
                .first,
            kExitSuccess);
  std::ofstream(Host("mirror/new.txt")) << "local";
  const RunOutcome upload = RunStoredProfile("Web");
  EXPECT_EQ(upload.exitCode, kExitRunFailed) << upload.log;
  EXPECT_NE(upload.log.find("Forbidden: HTTP Put not supported."), std::string::npos) << upload.log;
  EXPECT_FALSE(std::filesystem::exists(server.Root() + "/site/new.txt"));
}

}  // namespace
}  // namespace scheduler
