// The test mail of "pendrelsync --test-mail" against the loopback SMTP server, what it says
// without recipients, and a mail in flight (the test mail or a run's report) that a signal
// stops.
#include <gtest/gtest.h>

#include "scheduler/ProgramTesting.h"
#include "testing/ScriptedFtpServer.h"

namespace scheduler {
namespace {

using namespace program_testing;
using test_support::ScriptedFtpServer;

class MailProgramTest : public ProgramTest {
 protected:
  void UseMailSettings(const std::map<std::string, std::string>& settings) {
    UseSettingsFile([&] {
      for (const auto& [name, value] : settings) base::WriteSetting(name, value, "Main");
    });
  }

  static std::map<std::string, std::string> PlainServer(int port) {
    return {{"EmailRecipients", "ann@example.test"},
            {"EmailSenderEmail", "sync@example.test"},
            {"EmailSMTPServer", "127.0.0.1"},
            {"EmailSMTPPort", std::to_string(port)},
            // Notification on, manual runs reported.
            {"EmailOptions", "5"}};
  }

  // Returns while the program may still be running, so that a test can signal it. Wait for its
  // exit before comparing Output(), which reads mail.out afresh at each call.
  ProgramProcess TestMail() {
    return ProgramProcess({"--test-mail", "/INI=" + Settings()}, Host("mail.out"));
  }

  std::string Output() const { return ReadText(Host("mail.out")); }
};

// Takes the mail's envelope and then never answers the end of its data.
ScriptedFtpServer StallingServer() {
  // The 354 reply lets the client send the message, and the silence after it keeps the program
  // waiting there, so the signal arrives in the middle of a transfer instead of racing a quick
  // finish.
  return ScriptedFtpServer({{"EHLO", "250 localhost", ""},
                            {"MAIL", "250 ok", ""},
                            {"RCPT", "250 ok", ""},
                            {"DATA", "354 go ahead", ""},
                            {"", ScriptedFtpServer::kSilent, ""}});
}

bool DataStarted(const ScriptedFtpServer& server) {
  const auto commands = server.Commands();
  return std::find(commands.begin(), commands.end(), "DATA") != commands.end();
}

TEST_F(MailProgramTest, TestMailReachesEveryRecipient) {
  test_support::SmtpServer server({.tls = test_support::SmtpTls::kStartTls});
  auto settings = PlainServer(server.Port());
  // insert() adds missing keys and leaves existing ones as they are. That suits these five, which
  // PlainServer() does not set; EmailRecipients is already there, so it has to be replaced by
  // assignment below.
  settings.insert({{"EmailSSL", "J"},
                   {"EmailSMTPAuth", "J"},
                   {"EmailSMTPUser", server.Options().user},
                   {"EmailSMTPPassword", base::ScrambleWithLength(server.Options().password, true)},
                   {"EmailCAFile", server.CaFile()}});
  settings["EmailRecipients"] = "ann@example.test,bob@example.test";
  UseMailSettings(settings);

  EXPECT_EQ(TestMail().WaitForExit(60s), kExitSuccess) << Output();

  EXPECT_EQ(Output(), "Done\n");
  const auto mails = server.WaitForMails(1, 10s);
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_NE(mails[0].find("X-Envelope-To: ann@example.test,bob@example.test\r\n"),
            std::string::npos)
      << mails[0];
  EXPECT_NE(mails[0].find("Subject: Test Email from Vorelda v"), std::string::npos) << mails[0];
  EXPECT_NE(mails[0].find("Content-Type: text/plain"), std::string::npos) << mails[0];
  EXPECT_NE(mails[0].find(" Test Email\r\n"), std::string::npos) << mails[0];
}

TEST_F(MailProgramTest, TestMailWantsRecipientsFirst) {
  const ScriptedFtpServer server({{"", "250 ok", ""}});
  // Nothing, separators and blanks alone, and a name without an @: three lists without a usable
  // address, which must all give the same message.
  for (const char* recipients : {"", " , ", "nobody"}) {
    SCOPED_TRACE(recipients);
    auto settings = PlainServer(server.Port());
    settings["EmailRecipients"] = recipients;
    UseMailSettings(settings);

    EXPECT_EQ(TestMail().WaitForExit(60s), kExitCannotStart) << Output();

    EXPECT_EQ(Output(), "Please specify the recipients first\n");
  }
  // Checked once after the three runs: the settings named this server's port each time, so an
  // empty command list shows that the program gave up before it spoke to the server.
  EXPECT_TRUE(server.Commands().empty());
}

TEST_F(MailProgramTest, ASignalStopsTheTestMailInFlight) {
  const ScriptedFtpServer server = StallingServer();
  UseMailSettings(PlainServer(server.Port()));

  ProgramProcess program = TestMail();
  // A signal sent earlier could hit the program while it starts or connects, which would not test
  // a mail in flight. On a timeout the assertion ends the test before the signal.
  ASSERT_TRUE(WaitUntil([&] { return DataStarted(server); }, 60s)) << Output();
  program.Signal(SIGINT);

  EXPECT_EQ(program.WaitForExit(60s), kExitEndedBySignal + SIGINT) << Output();
  EXPECT_EQ(Output(), "Cancelled\n");
}

TEST_F(MailProgramTest, ASignalStopsTheRunReportInFlight) {
  const ScriptedFtpServer server = StallingServer();
  UseMailSettings(PlainServer(server.Port()));
  StoreProfile("Docs", [](profile::tSyncProfileBase&) {});

  ProgramProcess program({"/INI=" + Settings(), "/LOGPATH=" + Host("logs"), "/RUN=Docs"},
                         Host("run.out"));
  ASSERT_TRUE(WaitUntil([&] { return DataStarted(server); }, 60s)) << ReadText(Host("run.out"));
  program.Signal(SIGTERM);

  // The exit code is not compared here. The wait is needed so that the log is complete before it
  // is read, as the cancelled report is looked for there.
  program.WaitForExit(120s);
  const std::string log = LogsIn(Host("logs"));
  EXPECT_NE(log.find("Sending email failed! \r\nthe transfer was cancelled"), std::string::npos)
      << log;
}

}  // namespace
}  // namespace scheduler
