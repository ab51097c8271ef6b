// Runs of the program against servers that refuse a folder or send a listing it cannot read:
// the log-on password reaches none of the texts the run leaves (run log, output, settings file,
// report mail), and the reasons given name the folder in its plain form.
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/PasswordScrambler.h"
#include "base/SettingsStore.h"
#include "scheduler/ProgramTesting.h"
#include "testing/ScriptedFtpServer.h"
#include "testing/TestServers.h"

namespace scheduler::program_testing {
namespace {

constexpr const char* kPassword = "Zq7-Pass-Leak";
constexpr const char* kCredentialsMarker = "{.:CRED:.}";

// A folder nobody may open; made readable again when the test ends, so that it can go.
class LockedFolder {
 public:
  explicit LockedFolder(std::string path) : path_(std::move(path)) {
    std::filesystem::create_directories(path_);
    std::ofstream(path_ + "/inside.txt") << "hidden";
    ::chmod(path_.c_str(), 0);
  }
  ~LockedFolder() { ::chmod(path_.c_str(), 0755); }
  LockedFolder(const LockedFolder&) = delete;
  LockedFolder& operator=(const LockedFolder&) = delete;

 private:
  std::string path_;
};

template <class Options>
Options PasswordOptions() {
  Options options;
  options.password = kPassword;
  return options;
}

class SecretsProgramTest : public ProgramTest {
 protected:
  SecretsProgramTest() {
    scratch_.Folder().WriteFile("password.txt", std::string(kPassword) + "\n");
    // The run lists the server's "locked" to copy this folder's files there.
    scratch_.Folder().WriteFile("left/locked/new.txt", "new");
  }

  // Stores "Remote", copying "left" to `url`, with the password of "password.txt".
  void StoreRemoteProfile(const std::string& url, const std::vector<std::string>& more = {}) {
    std::vector<std::string> arguments = {
        "--ini",           Settings(),           "--name",   "Remote",
        "--left",          Host("left"),         "--right",  url,
        "--password-file", Host("password.txt"), "--replace"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    const auto [code, output] = Tool(arguments);
    ASSERT_EQ(code, kExitSuccess) << output;
  }

  // Every text the last run of "Remote" left: its log, its output, the settings file (whose
  // stored profile keeps its log-on scrambled, with the marker).
  void ExpectNoCredentialsInTheRunsTexts() const {
    ExpectNoCredentials("run log", LogsIn(LogFolder("Remote", runs_)));
    ExpectNoCredentials("output", ReadText(Host("Remote.out")));
    std::istringstream settings(ReadText(Settings()));
    for (std::string line; std::getline(settings, line);) {
      if (line.starts_with("opt_Remote=")) {
        EXPECT_EQ(line.find(kPassword), std::string::npos) << line;
      } else {
        ExpectNoCredentials("settings file", line);
      }
    }
  }

  static void ExpectNoCredentials(const std::string& where, const std::string& text) {
    EXPECT_EQ(text.find(kPassword), std::string::npos) << where << ":\n" << text;
    EXPECT_EQ(text.find(kCredentialsMarker), std::string::npos) << where << ":\n" << text;
  }
};

// Each protocol's refusal to list a folder, and a listing that cannot be read, fail the run
// with the folder named, and without the password in any text of the run or in its mail.
TEST_F(SecretsProgramTest, ARefusedListingLeavesThePasswordInNoText) {
  const test_support::ServersKeepToFileModes refusingServers;
  test_support::SmtpServer mail({.tls = test_support::SmtpTls::kStartTls});
  MailReportsTo(mail);
  UseSettingsFile([&] { base::WriteSetting("SFTPKnownHostsFile", Host("known_hosts"), "Main"); });
  const std::string port = "@127.0.0.1:";

  // The side's URL, and how the run log is to name the folder it cannot list.
  struct Side {
    std::string url;
    std::string failure;
  };
  struct Case {
    const char* name;
    std::function<Side()> start;
  };
  std::unique_ptr<test_support::FtpServer> ftp;
  std::unique_ptr<test_support::ScriptedSftpServer> sftp;
  std::unique_ptr<test_support::WebDavServer> dav;
  std::unique_ptr<test_support::ScriptedFtpServer> scripted;
  std::unique_ptr<LockedFolder> locked;
  const auto server = [](const std::string& scheme, int port) {
    return scheme + "://127.0.0.1:" + std::to_string(port);
  };
  const auto withUser = [](const std::string& url) {
    return url.substr(0, url.find("://") + 3) + "tester@" + url.substr(url.find("://") + 3);
  };
  const auto ftpServer = [&](test_support::FtpServerKind kind) {
    ftp = std::make_unique<test_support::FtpServer>(
        kind, PasswordOptions<test_support::FtpServerOptions>());
    locked = std::make_unique<LockedFolder>(ftp->Root() + "/backup/locked");
    const std::string folder = server("ftp", ftp->Port()) + ftp->RemotePath("backup");
    return Side{withUser(folder), folder + "/locked: "};
  };
  const Case cases[] = {
      {"FTP 550, pyftpdlib", [&] { return ftpServer(test_support::FtpServerKind::kPyftpdlib); }},
      {"FTP 550, ProFTPD", [&] { return ftpServer(test_support::FtpServerKind::kProftpd); }},
      {"SFTP permission denied",
       [&] {
         sftp = std::make_unique<test_support::ScriptedSftpServer>("password", "tester", kPassword);
         scratch_.Folder().WriteFile("known_hosts", sftp->KnownHostsLine());
         locked = std::make_unique<LockedFolder>(sftp->Root() + "/backup/locked");
         const std::string folder = server("sftp", sftp->Port()) + "/backup";
         return Side{withUser(folder), folder + "/locked: "};
       }},
      {"WebDAV 403",
       [&] {
         dav = std::make_unique<test_support::WebDavServer>(
             test_support::WebDavServerKind::kApache,
             PasswordOptions<test_support::WebDavServerOptions>());
         locked = std::make_unique<LockedFolder>(dav->Root() + "/backup/locked");
         const std::string folder = server("http", dav->Port()) + "/dav/backup";
         return Side{withUser(server("webdav", dav->Port()) + "/dav/backup"),
                     folder + "/locked: 403"};
       }},
      {"FTP listing in no known format",
       [&] {
         scripted =
             std::make_unique<test_support::ScriptedFtpServer>(std::vector<test_support::FtpRule>{
                 {"PWD", "257 \"/\" is the current folder", ""},
                 {"CWD", "250 OK", ""},
                 {"LIST", "150 Listing\n226 Done", "this line is no listing\r\n"}});
         const std::string folder = server("ftp", scripted->Port()) + "/backup";
         return Side{withUser(folder), "The folder " + folder +
                                           "/ cannot be listed: The server's listing has a "
                                           "line in no known format: \"this line is no listing\""};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Side side = c.start();
    StoreRemoteProfile(side.url);
    const RunOutcome run = RunStoredProfile("Remote");
    EXPECT_NE(run.exitCode, kExitSuccess) << run.log;
    EXPECT_NE(run.log.find(side.failure), std::string::npos) << run.log;
    ExpectNoCredentialsInTheRunsTexts();
    locked.reset();
  }
  const std::vector<std::string> mails = mail.WaitForMails(std::size(cases), 30s);
  EXPECT_EQ(mails.size(), std::size(cases));
  for (const std::string& text : mails) {
    ExpectNoCredentials("mail", text);
    ExpectNoCredentials("mail's log", test_support::SmtpServer::AttachmentOf(text));
  }
}

// Restores the scripted server's folder "backup" into "restored" by a run of "Remote".
class ScriptedListingTest : public SecretsProgramTest {
 protected:
  // `first` are rules that go before the server's usual answers.
  RunOutcome RestoreFrom(const std::string& listing,
                         std::vector<test_support::FtpRule> first = {}) {
    first.insert(first.end(), {{"PWD", "257 \"/\" is the current folder", ""},
                               {"CWD", "250 OK", ""},
                               {"LIST", "150 Listing\n226 Done", listing},
                               {"RETR good.txt", "150 Sending\n226 Done", "alpha"}});
    const test_support::ScriptedFtpServer server(first);
    std::filesystem::remove_all(Host("restored"));
    std::filesystem::create_directories(Host("restored"));
    const auto [code, output] =
        Tool({"--ini", Settings(), "--name", "Remote", "--left", Host("restored"), "--right",
              "ftp://tester@127.0.0.1:" + std::to_string(server.Port()) + "/backup",
              "--password-file", Host("password.txt"), "--replace", "--option",
              "CopyLeftToRight=no", "--option", "CopyRightToLeft=yes"});
    EXPECT_EQ(code, kExitSuccess) << output;
    return RunStoredProfile("Remote");
  }

  static constexpr const char* kGoodEntry = "-rw-r--r-- 1 u g 5 Jan 01 2024 good.txt\r\n";
};

// An entry no file can have (a size beyond any disk or below zero, a date no calendar holds)
// fails its folder with the entry named, not with an empty reason or advice to change the
// listing command; nothing of the folder is taken for deleted.
TEST_F(ScriptedListingTest, AnImpossibleEntryFailsItsFolderNamingTheEntry) {
  const std::string dosGood = "01-01-24  10:00AM                    5 good.txt\r\n";
  const std::string cases[] = {
      "-rw-r--r-- 1 u g 99999999999999999999 Jan 01 2024 huge.txt",
      "-rw-r--r-- 1 u g -5 Jan 01 2024 negative.txt",
      "-rw-r--r-- 1 u g 5 Feb 30 2024 february.txt",
      "13-01-24  10:00AM                    5 month.txt",
      "01-01-24  10:00AM  99999999999999999999 huge.txt",
  };
  for (const std::string& entry : cases) {
    SCOPED_TRACE(entry);
    const bool dos = entry.front() != '-';
    const RunOutcome run = RestoreFrom((dos ? dosGood : kGoodEntry) + entry + "\r\n");
    EXPECT_EQ(run.exitCode, kExitRunFailed) << run.log;
    EXPECT_NE(run.log.find("cannot be listed: The server lists an entry with an impossible size "
                           "or date: \"" +
                           entry + "\""),
              std::string::npos)
        << run.log;
    EXPECT_EQ(run.log.find("Choose another listing command"), std::string::npos) << run.log;
  }
}

// A name that would climb out of its folder is skipped with a line naming it; the rest of the
// folder is restored.
TEST_F(ScriptedListingTest, AClimbingNameIsSkippedWithALineNamingIt) {
  const RunOutcome run =
      RestoreFrom(std::string(kGoodEntry) + "-rw-r--r-- 1 u g 5 Jan 01 2024 ../climbing.txt\r\n");
  EXPECT_EQ(run.exitCode, kExitSuccess) << run.log;
  EXPECT_EQ(ReadText(Host("restored/good.txt")), "alpha") << run.log;
  EXPECT_NE(run.log.find("Skipped the server's entry \"../climbing.txt\""), std::string::npos)
      << run.log;
  EXPECT_FALSE(std::filesystem::exists(Host("climbing.txt")));
}

// A refused log-on is logged with the name of the error's class as written, never as the
// compiler's encoded type name.
TEST_F(ScriptedListingTest, ARefusedLogOnNamesTheErrorPlainly) {
  const RunOutcome run = RestoreFrom(kGoodEntry, {{"PASS", "530 Login incorrect.", ""}});
  EXPECT_NE(run.exitCode, kExitSuccess) << run.log;
  EXPECT_NE(run.log.find("FTP Exception (3): EKZFTPProtocolReplyError 530 Login incorrect."),
            std::string::npos)
      << run.log;
  EXPECT_EQ(run.log.find("N10transports"), std::string::npos) << run.log;
}

}  // namespace
}  // namespace scheduler::program_testing
