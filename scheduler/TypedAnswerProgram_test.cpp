// A question that needs a typed answer, answered on the scheduler's page in headless Chromium
// (testing/browser/TypedAnswer.cjs): the pass phrase of a protected SSH key that the profile
// does not store. The run logs on with it and copies; no log and no state the page was sent
// holds it.
#include <filesystem>
#include <string>

#include "base/SettingsStore.h"
#include "scheduler/ProgramTesting.h"
#include "testing/TestServers.h"

namespace scheduler::program_testing {
namespace {

constexpr const char* kPassPhrase = "Typed-Phrase-31";

class TypedAnswerProgramTest : public ProgramTest {
 protected:
  // The server's client key, protected by kPassPhrase, in the scratch folder.
  std::string ProtectedKey(const test_support::SshServer& server) {
    const std::string key = Host("protected_key");
    std::filesystem::copy_file(server.ClientKey().privateKey, key);
    std::filesystem::copy_file(server.ClientKey().publicKey, key + ".pub");
    EXPECT_TRUE(test_support::RunCommand(
        {"/usr/bin/ssh-keygen", "-q", "-p", "-P", "", "-N", kPassPhrase, "-f", key},
        Host("keygen.log"), 30s));
    return key;
  }

  // A timed profile (so that the scheduler's grid lists it) from "left" to the server's
  // folder "backup", logging on with the key and storing no pass phrase.
  void StoreSftpProfile(const std::string& name, const test_support::SshServer& server,
                        const std::string& key) {
    scratch_.Folder().WriteFile("known_hosts", server.KnownHostsLine());
    UseSettingsFile([&] { base::WriteSetting("SFTPKnownHostsFile", Host("known_hosts"), "Main"); });
    const std::string url =
        "sftp://" + server.User() + "@127.0.0.1:" + std::to_string(server.Port()) + "/backup";
    const auto [code, text] = Tool({"--ini", Settings(), "--name", name, "--left", Host("left"),
                                    "--right", url, "--key", key});
    ASSERT_EQ(code, kExitSuccess) << text;
    TimeAnHourAhead(name);
  }
};

TEST_F(TypedAnswerProgramTest, AKeysPassPhraseTypedOnThePageLogsTheRunOnAndIsKeptNowhere) {
  const test_support::SshServer server;
  std::filesystem::create_directories(server.Root() + "/backup");
  StoreSftpProfile("Keyed", server, ProtectedKey(server));
  ProgramProcess program(
      {"/TIMERASAPP", kIdleStartAtOnce, "/INI=" + Settings(), "/LOGPATH=" + Host("logs")},
      Host("timer.out"));
  const std::string address = PageAddress(Host("timer.out"));
  ASSERT_FALSE(address.empty());

  EXPECT_EQ(DriveThePage(PENDRELSYNC_TYPED_ANSWER_TEST, address,
                         {"Keyed", "Please enter the certificate password", kPassPhrase}),
            0)
      << ReadText(Host("browser.out")) << ReadText(Host("timer.out")) << LogsIn(Host("logs"));
  EXPECT_EQ(ReadText(server.Root() + "/backup/a.txt"), "alpha") << LogsIn(Host("logs"));
  EXPECT_EQ(ReadText(server.Root() + "/backup/sub/b.txt"), "beta");
  program.Signal(SIGTERM);
  EXPECT_EQ(program.WaitForExit(60s), kExitSuccess) << ReadText(Host("timer.out"));

  const std::string logs = LogsIn(Host("logs"));
  EXPECT_FALSE(logs.empty());
  for (const std::string& text : {logs, ReadText(Host("timer.out"))})
    EXPECT_EQ(text.find(kPassPhrase), std::string::npos) << text;
}

}  // namespace
}  // namespace scheduler::program_testing
