// What a user reads of a run: the run log, the deletions and timer logs, the report mail and the
// profile tool name local folders as Linux paths and server folders as the names they have, and
// a ZIP package run's transfer rate counts the time its packages took.
#include <sys/stat.h>

#include <cstring>
#include <random>
#include <regex>

#include "base/PasswordScrambler.h"
#include "base/SettingsStore.h"
#include "scheduler/ProgramTesting.h"

namespace scheduler::program_testing {
namespace {

// The lines of `text` that hold `marker`.
std::vector<std::string> LinesWith(const std::string& text, const std::string& marker) {
  std::vector<std::string> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(marker) != std::string::npos) found.push_back(line);
  }
  return found;
}

// A path in the engine's inner form: a drive or a backslash.
bool ShowsInnerPathForm(const std::string& line) {
  return line.find('\\') != std::string::npos || line.find("C:") != std::string::npos;
}

class LinuxTextsProgramTest : public ProgramTest {
 protected:
  // The lines of `text` that hold `marker` are there and, from the marker on, name paths as
  // Linux does.
  static void ExpectLinuxPaths(const std::string& where, const std::string& text,
                               const std::string& marker) {
    const std::vector<std::string> lines = LinesWith(text, marker);
    EXPECT_FALSE(lines.empty()) << where << " has no line \"" << marker << "\":\n" << text;
    for (const std::string& line : lines) {
      EXPECT_FALSE(ShowsInnerPathForm(line.substr(line.find(marker)))) << where << ": " << line;
    }
  }

  void StoreMirrorProfile(const std::string& name) {
    const auto [code, output] =
        Tool({"--ini", Settings(), "--name", name, "--left", Host("left"), "--right", Host("right"),
              "--option", "ExactMirror=yes", "--option", "AllowDeletions=yes"});
    ASSERT_EQ(code, kExitSuccess) << output;
  }
};

// A link, a pipe and a folder deleted on the source: the run log's lines on them, the deletions
// log and the profile tool's --show name the folders as Linux paths.
TEST_F(LinuxTextsProgramTest, RunAndDeletionsLogsAndTheProfileToolShowLinuxPaths) {
  scratch_.Folder().WriteFile("left/deep/a/b/f.txt", "deep");
  StoreMirrorProfile("Mirror");
  const RunOutcome first = RunStoredProfile("Mirror");
  ASSERT_EQ(first.exitCode, kExitSuccess) << first.log;
  ASSERT_EQ(ReadText(Host("right/deep/a/b/f.txt")), "deep");

  std::filesystem::remove_all(Host("left/deep"));
  std::filesystem::create_symlink("a.txt", Host("left/link"));
  ASSERT_EQ(::mkfifo(Host("left/fifo").c_str(), 0600), 0);
  const std::string deletions = Host("deletions.log");
  UseSettingsFile([&] { base::WriteSetting("DeletionsLogFile", deletions, "Main"); });
  const RunOutcome run = RunStoredProfile("Mirror");
  ASSERT_EQ(run.exitCode, kExitSuccess) << run.log;
  EXPECT_FALSE(std::filesystem::exists(Host("right/deep")));

  struct Line {
    const char* marker;
    std::string shows;
  };
  const Line lines[] = {
      {"Skipped symbolic link: ", Host("left/link")},
      {"Skipped special file (device, pipe or socket): ", Host("left/fifo")},
      {"Folder marked for deletion: ", Host("right/deep/a/b")},
  };
  for (const Line& line : lines) {
    SCOPED_TRACE(line.marker);
    ExpectLinuxPaths("run log", run.log, line.marker);
    EXPECT_NE(run.log.find(line.marker + line.shows), std::string::npos) << run.log;
  }
  const std::string deleted = ReadText(deletions);
  ExpectLinuxPaths("deletions log", deleted, "SetExactMirrorDeletions,");
  EXPECT_NE(deleted.find("/deep/a/b,should be deleted on," + Host("right") + ","),
            std::string::npos)
      << deleted;

  const auto [code, shown] = Tool({"--ini", Settings(), "--show", "Mirror"});
  ASSERT_EQ(code, kExitSuccess) << shown;
  EXPECT_NE(shown.find("LeftPath=" + Host("left") + "\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find("RightPath=" + Host("right") + "\n"), std::string::npos) << shown;
  ExpectLinuxPaths("--show", shown, "Path=");
}

// The scheduler's timer log names its settings file as the user gave it, and the database its
// scheduled run opens as a Linux path.
TEST_F(LinuxTextsProgramTest, TheTimerLogNamesTheSettingsFileAndDatabaseAsLinuxPaths) {
  StoreTwoWayProfile("Timed", 1);
  const std::string timerLog = Host("timer.log");
  UseSettingsFile([&] { base::WriteSetting("TimerLogFile", timerLog, "Main"); });
  ProgramProcess program({"/TIMERASAPP", kIdleStartAtOnce, "/INI=" + Settings()},
                         Host("timer.out"));
  EXPECT_TRUE(WaitUntil(
      [&] {
        return ReadText(timerLog).find("Completed Timed") != std::string::npos ||
               ReadText(timerLog).find("profile ended status received") != std::string::npos;
      },
      60s))
      << ReadText(timerLog);
  program.Signal(SIGTERM);
  EXPECT_EQ(program.WaitForExit(60s), kExitSuccess) << ReadText(Host("timer.out"));
  const std::string log = ReadText(timerLog);
  ExpectLinuxPaths("timer log", log, "Using config file");
  EXPECT_NE(log.find("Using config file " + Settings()), std::string::npos) << log;
  ExpectLinuxPaths("timer log", log, "opening database: ");
  ExpectLinuxPaths("timer log", log, "closing database: ");
}

// The report mail names the sides and the failed files as Linux paths.
TEST_F(LinuxTextsProgramTest, TheReportMailNamesLocalFoldersAsLinuxPaths) {
  test_support::SmtpServer mail({.tls = test_support::SmtpTls::kStartTls});
  StoreMirrorProfile("Mailed");
  UseSettingsFile([&] {
    const std::map<std::string, std::string> settings = {
        {"EmailRecipients", "ann@example.test"},
        {"EmailSenderEmail", "sync@example.test"},
        {"EmailSMTPServer", "127.0.0.1"},
        {"EmailSMTPPort", std::to_string(mail.Port())},
        {"EmailOptions", "7"},
        {"EmailSSL", "J"},
        {"EmailSMTPAuth", "J"},
        {"EmailSMTPUser", mail.Options().user},
        {"EmailSMTPPassword", base::ScrambleWithLength(mail.Options().password, true)},
        {"EmailCAFile", mail.CaFile()}};
    for (const auto& [name, value] : settings) base::WriteSetting(name, value, "Main");
  });
  const RunOutcome run = RunStoredProfile("Mailed");
  ASSERT_EQ(run.exitCode, kExitSuccess) << run.log;
  const std::vector<std::string> mails = mail.WaitForMails(1, 30s);
  ASSERT_EQ(mails.size(), 1u);
  const std::string& text = mails.front();
  EXPECT_NE(text.find(Host("left")), std::string::npos) << text;
  EXPECT_NE(text.find(Host("right")), std::string::npos) << text;
  EXPECT_EQ(text.find("C:\\"), std::string::npos) << text;
}

// A server's folder named in UTF-8 that the server refuses to list: the run log names it as it
// is named, with the server's reply, over SFTP and FTP.
TEST_F(LinuxTextsProgramTest, AServersRefusalNamesTheFolderAsItIsNamed) {
  const test_support::ServersKeepToFileModes refusingServers;
  scratch_.Folder().WriteFile("left/código/new.txt", "new");
  scratch_.Folder().WriteFile("password.txt", "Sftp-Pass-3\n");
  UseSettingsFile([&] { base::WriteSetting("SFTPKnownHostsFile", Host("known_hosts"), "Main"); });
  std::unique_ptr<test_support::ScriptedSftpServer> sftp;
  std::unique_ptr<test_support::FtpServer> ftp;
  struct Case {
    const char* name;
    std::function<std::pair<std::string, std::string>()> start;  // URL and its server's folder
  };
  const Case cases[] = {
      {"SFTP",
       [&] {
         sftp = std::make_unique<test_support::ScriptedSftpServer>("password", "tester",
                                                                   "Sftp-Pass-3");
         scratch_.Folder().WriteFile("known_hosts", sftp->KnownHostsLine());
         return std::make_pair(
             "sftp://tester@127.0.0.1:" + std::to_string(sftp->Port()) + "/backup",
             sftp->Root() + "/backup");
       }},
      {"ProFTPD",
       [&] {
         ftp = std::make_unique<test_support::FtpServer>(test_support::FtpServerKind::kProftpd);
         return std::make_pair(FtpBackupFolder(*ftp), ftp->Root() + "/backup");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [url, folder] = c.start();
    std::filesystem::create_directories(folder + "/código");
    ::chmod((folder + "/código").c_str(), 0);
    const auto [code, output] = Tool({"--ini", Settings(), "--name", c.name, "--left", Host("left"),
                                      "--right", url, "--password-file", Host("password.txt")});
    ASSERT_EQ(code, kExitSuccess) << output;
    const RunOutcome run = RunStoredProfile(c.name);
    ::chmod((folder + "/código").c_str(), 0755);
    EXPECT_NE(run.exitCode, kExitSuccess) << run.log;
    const std::vector<std::string> refusals = LinesWith(run.log, "Access is denied.");
    ASSERT_EQ(refusals.size(), 1u) << run.log;
    // The folder as the side names it, then as the server's reply does.
    EXPECT_NE(refusals.front().find("/backup/código: Access is denied."), std::string::npos)
        << refusals.front();
    EXPECT_NE(refusals.front().find(" /backup/código: "), std::string::npos) << refusals.front();
  }
}

// The rate a run log gives for files packed into a ZIP package is their bytes over the time
// their package took to write and deliver.
TEST_F(LinuxTextsProgramTest, AZipPackagesTransferRateCountsTheTimeItsPackageTook) {
  // Bytes that do not compress, so that packing them takes the time of their size.
  constexpr std::size_t kSize = 64 << 20;
  std::string content(kSize, '\0');
  std::mt19937_64 generator(11);
  for (std::size_t i = 0; i + 8 <= kSize; i += 8) {
    const std::uint64_t word = generator();
    std::memcpy(&content[i], &word, 8);
  }
  std::ofstream(Host("left/big.bin"), std::ios::binary) << content;
  const auto [code, output] =
      Tool({"--ini", Settings(), "--name", "Packed", "--left", Host("left"), "--right",
            Host("right"), "--option", "UseZipPackages=yes", "--option", "ZipCompression=yes"});
  ASSERT_EQ(code, kExitSuccess) << output;

  const auto start = std::chrono::steady_clock::now();
  const RunOutcome run = RunStoredProfile("Packed");
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_EQ(run.exitCode, kExitSuccess) << run.log;
  ASSERT_NE(run.log.find("Number of ZIP packages copied to destination: 1"), std::string::npos)
      << run.log;
  const double wholeRunRate = double(kSize + 9) / 1024 / seconds;  // with a.txt and sub/b.txt
  const std::regex rateLine(
      "(Average transfer rate|Transfer rate for [a-z]+ file) +: ([0-9.]+) kB/sec");
  const std::vector<std::string> lines = LinesWith(run.log, "kB/sec");
  ASSERT_FALSE(lines.empty()) << run.log;
  for (const std::string& line : lines) {
    std::smatch match;
    ASSERT_TRUE(std::regex_search(line, match, rateLine)) << line;
    // The bytes went within the run: no slower than over its whole time. Packing takes most
    // of the run: ten times the whole run's rate is time left out.
    const double rate = std::stod(match[2]);
    EXPECT_GE(rate, wholeRunRate) << line << "\n" << run.log;
    EXPECT_LT(rate, 10 * wholeRunRate) << line << "\n" << run.log;
  }
}

}  // namespace
}  // namespace scheduler::program_testing
