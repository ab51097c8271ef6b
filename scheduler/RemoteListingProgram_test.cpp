// Runs whose server side is listed by a second instance of the program beside the server's
// folder: the request goes up to the server, the listing comes down from it, and an answer
// that is damaged or cut off fails the side instead of passing for an empty folder.
#include <atomic>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/SettingsStore.h"
#include "scheduler/ProgramTesting.h"
#include "testing/TestServers.h"

namespace scheduler::program_testing {
namespace {

using test_support::FtpServer;
using test_support::FtpServerKind;

// Writes a file whole under its name, as an answering instance places its answers.
void PlaceFile(const std::string& path, const std::string& content) {
  std::ofstream(path + ".tmp", std::ios::binary) << content;
  std::filesystem::rename(path + ".tmp", path);
}

class RemoteListingProgramTest : public ProgramTest {
 protected:
  RemoteListingProgramTest() : served_(server_.Root() + "/backup") {}

  // Stores "Served": the local "left" copied to the server's folder "backup", which is
  // listed by the instance beside the server.
  void StoreServedProfile() {
    const std::string url = FtpBackupFolder(server_);
    std::ofstream(served_ + "/only-server.txt") << "stays here";
    std::filesystem::create_directories(served_ + "/docs");
    std::ofstream(served_ + "/docs/kept.txt") << "kept here";
    const auto [code, output] =
        Tool({"--ini", Settings(), "--name", "Served", "--left", Host("left"), "--right", url,
              "--password-file", Host("password.txt"), "--option", "RightListingRemote=yes"});
    ASSERT_EQ(code, kExitSuccess) << output;
  }

  // The folder listings the server was asked for: the listing of a side served by the
  // instance beside it comes from the instance.
  std::vector<std::string> FoldersListedByTheServer() const {
    std::vector<std::string> listings;
    for (const std::string& command : server_.Commands()) {
      const bool lists =
          command.starts_with("MLSD") || command.starts_with("LIST") || command.starts_with("NLST");
      if (lists && command.find("VRLD") == std::string::npos) listings.push_back(command);
    }
    return listings;
  }

  FtpServer server_{FtpServerKind::kPyftpdlibRecording};
  const std::string served_;
};

// A server side is listed from the answer of the instance beside the server's folder; with the
// remote-service options on and no folders named in them too, when the request names no base
// path, which only that instance knows.
TEST_F(RemoteListingProgramTest, AServerSideIsListedFromTheListingTheInstanceBesideItAnswers) {
  StoreServedProfile();
  std::optional<RemoteService> service(std::in_place, served_, Host("service.out"));
  for (const bool serviceOptions : {false, true}) {
    SCOPED_TRACE(serviceOptions ? "with the remote-service options" : "without them");
    UseSettingsFile([&] {
      profile::tSyncProfileBase p(u"Served");
      ASSERT_TRUE(p.ReadFromReg());
      p.UseRemoteServiceOptions = serviceOptions;
      p.SaveToReg();
    });
    const RunOutcome run = RunStoredProfile("Served");

    ASSERT_EQ(run.exitCode, kExitSuccess) << run.log;
    EXPECT_NE(run.log.find("Sending remote listing request to ftp://"), std::string::npos)
        << run.log;
    EXPECT_NE(run.log.find("Remote listing file copied successfully."), std::string::npos)
        << run.log;
    EXPECT_EQ(run.log.find("Remote listing not received"), std::string::npos) << run.log;
    EXPECT_EQ(ReadText(served_ + "/a.txt"), "alpha");
    EXPECT_EQ(ReadText(served_ + "/sub/b.txt"), "beta");
    EXPECT_EQ(ReadText(served_ + "/only-server.txt"), "stays here");
    EXPECT_EQ(FoldersListedByTheServer(), std::vector<std::string>()) << run.log;
    EXPECT_TRUE(ExchangeFilesIn(served_).empty());
    // The listing shows the files the first run copied as they are: nothing is copied again.
    if (serviceOptions) {
      EXPECT_NE(run.log.find("Short Results: Nothing to be done"), std::string::npos) << run.log;
    }
  }
  const std::string answered = service->Output();
  service.reset();
  EXPECT_NE(answered.find("Answered the listing request"), std::string::npos) << answered;
}

// The exchange through an SFTP server.
TEST_F(ProgramTest, AnSftpSideIsListedFromTheListingTheInstanceBesideItAnswers) {
  const test_support::SshServer server;
  const std::string served = server.Root() + "/backup";
  std::filesystem::create_directories(served + "/docs");
  std::ofstream(served + "/docs/kept.txt") << "kept here";
  scratch_.Folder().WriteFile("known_hosts", server.KnownHostsLine());
  UseSettingsFile([&] { base::WriteSetting("SFTPKnownHostsFile", Host("known_hosts"), "Main"); });
  const std::string url =
      "sftp://" + server.User() + "@127.0.0.1:" + std::to_string(server.Port()) + "/backup";
  const auto [code, output] =
      Tool({"--ini", Settings(), "--name", "Served", "--left", Host("left"), "--right", url,
            "--key", server.ClientKey().privateKey, "--option", "RightListingRemote=yes"});
  ASSERT_EQ(code, kExitSuccess) << output;
  std::optional<RemoteService> service(std::in_place, served, Host("service.out"));
  const RunOutcome run = RunStoredProfile("Served");
  const std::string answered = service->Output();
  service.reset();

  ASSERT_EQ(run.exitCode, kExitSuccess) << run.log;
  EXPECT_NE(run.log.find("Sending remote listing request to sftp://"), std::string::npos)
      << run.log;
  EXPECT_NE(run.log.find("Remote listing file copied successfully."), std::string::npos) << run.log;
  EXPECT_NE(answered.find("Answered the listing request"), std::string::npos) << answered;
  EXPECT_EQ(ReadText(served + "/a.txt"), "alpha");
  EXPECT_EQ(ReadText(served + "/sub/b.txt"), "beta");
  EXPECT_EQ(ReadText(served + "/docs/kept.txt"), "kept here");
  // The server's own listings are logged: none was asked for.
  EXPECT_EQ(run.log.find("FindFirst(sftp://"), std::string::npos) << run.log;
  EXPECT_TRUE(ExchangeFilesIn(served).empty());
}

// A request the server does not take (its listing folder is missing there) is logged, and the
// side is listed directly rather than taken for empty.
TEST_F(RemoteListingProgramTest, ASideWhoseRequestTheServerRefusesIsListedDirectly) {
  StoreServedProfile();
  UseSettingsFile([] {
    profile::tSyncProfileBase p(u"Served");
    ASSERT_TRUE(p.ReadFromReg());
    p.UseRemoteServiceOptions = true;
    p.RemoteServiceRfl = win::WideToAnsi(p.RightPath) + "/missing";
    p.SaveToReg();
  });
  const RunOutcome run = RunStoredProfile("Served");

  ASSERT_EQ(run.exitCode, kExitSuccess) << run.log;
  EXPECT_NE(run.log.find("Could not create ftp://"), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("/backup/missing/VRLD.listingrequest.$$$."), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("Remote listing not received"), std::string::npos) << run.log;
  EXPECT_EQ(run.log.find(server_.Options().password), std::string::npos) << run.log;
  EXPECT_NE(FoldersListedByTheServer(), std::vector<std::string>()) << run.log;
  EXPECT_EQ(ReadText(served_ + "/a.txt"), "alpha");
  EXPECT_EQ(ReadText(served_ + "/only-server.txt"), "stays here");
}

// Answers that must not be taken: the side fails, nothing is copied to it or deleted from
// it, and the answer's files, its numbered parts too, are taken off the server.
TEST_F(RemoteListingProgramTest, AnAnswerThatCannotBeTakenFailsTheServerSide) {
  const std::string item = "\r\nA:00000020S:0000000000000001M:01D9A00089ABCDEF\r\n";
  struct Case {
    const char* name;
    // The listing's files by the suffix after its name.
    std::vector<std::pair<std::string, std::string>> files;
    const char* said;
  };
  const std::vector<Case> cases = {
      {"a name that climbs",
       {{"", "VRLDLS1.3\r\n\"DIR\":\r\n..\\..\\x" + item + ":::END\r\n"}},
       "an item name is not a plain name (line 3)"},
      {"cut off before its end",
       {{"", "VRLDLS1.3\r\n\"DIR\":\r\nonly-server.txt" + item}},
       "its end line is missing"},
      {"a damaged part with parts after it",
       {{".003", "VRLDLS1.3\r\n:::END\r\n"},
        {".002", "VRLDLS1.3\r\n:::PARTEND\r\n"},
        {".001", "VRLDLS1.3\r\n\"DIR\":\r\n..\\x" + item + ":::PARTEND\r\n"},
        {"", "VRLDLS1.3\r\n:::PARTEND\r\n"}},
       "an item name is not a plain name"},
  };
  StoreServedProfile();
  UseSettingsFile([] {
    profile::tSyncProfileBase p(u"Served");
    ASSERT_TRUE(p.ReadFromReg());
    p.ExactMirror = p.AllowDeletions = true;
    p.SaveToReg();
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> ended{false};
    std::thread answerer([&] {
      const std::string prefix = "VRLD.listingrequest.$$$.";
      for (int step = 0; step < 1200 && !ended; ++step) {
        for (const std::string& name : ExchangeFilesIn(served_)) {
          if (!name.starts_with(prefix) || !name.ends_with(".$$$")) continue;
          const std::string listing = "VRLD.listing.$$$." + name.substr(prefix.size());
          for (const auto& [suffix, content] : c.files) {
            PlaceFile(served_ + "/" + listing + suffix, content);
          }
          return;
        }
        std::this_thread::sleep_for(50ms);
      }
    });
    const RunOutcome run = RunStoredProfile("Served");
    ended = true;
    answerer.join();

    EXPECT_EQ(run.exitCode, kExitRunFailed) << run.log;
    EXPECT_NE(run.log.find("Right side: The remote listing is damaged: " + std::string(c.said)),
              std::string::npos)
        << run.log;
    EXPECT_NE(run.log.find("the side was not listed and nothing was done from it."),
              std::string::npos)
        << run.log;
    EXPECT_FALSE(std::filesystem::exists(served_ + "/a.txt"));
    EXPECT_EQ(ReadText(served_ + "/only-server.txt"), "stays here");
    EXPECT_EQ(ReadText(served_ + "/docs/kept.txt"), "kept here");
    EXPECT_TRUE(ExchangeFilesIn(served_).empty());
  }
}

}  // namespace
}  // namespace scheduler::program_testing
