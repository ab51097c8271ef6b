// The report mail of a real run of the program: delivered over STARTTLS with the log-on and
// the run log attached, what the run log says when the server cannot be reached, refuses
// the mail, or would take the log-on without encryption, and the product name of a branding.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/PasswordScrambler.h"
#include "base/SettingsStore.h"
#include "platform/win/HostPath.h"
#include "platform/win/Text.h"
#include "profile/SyncProfileBase.h"
#include "scheduler/PipeCommunication.h"
#include "testing/Environment.h"
#include "testing/Processes.h"
#include "testing/ScriptedFtpServer.h"
#include "testing/TempTree.h"
#include "testing/TestServers.h"

namespace scheduler {
namespace {

namespace win = platform::win;
using namespace std::chrono_literals;

// Starts the real program as a child process against mail servers on the loopback address, then
// checks the mail that arrived and the text of the run log. A test starts its server first, as the
// port it got must be written into the scratch settings.ini, and only then starts the program,
// which is pointed at that file with /INI=. The single runs are expected to exit with 0 even when
// the mail fails, so mail trouble is looked for in the log. The service test differs: it starts
// two processes itself and expects the second to exit with 2.
constexpr const char* kOn = "J";
// Notification on, manual and scheduled runs reported, the run log attached.
constexpr const char* kReportWithLog = "15";

// The left folder holds one file and the right one starts empty, so the first run of "Docs" copies
// exactly one file. The "1 copied" in the expected subjects and digest rows rests on this.
class ReportMailTest : public ::testing::Test {
 protected:
  // registry_ and scratch_ are declared further down, but as members they are built before this
  // body runs and can be used here.
  ReportMailTest() {
    scratch_.WriteFile("left/a.txt", "alpha");
    scratch_.MakeFolder("right");
    scratch_.MakeFolder("logs");
    Store("Docs");
  }

  // Writes the settings into the scratch settings file.
  void Use(const std::map<std::string, std::string>& settings) {
    // The names go into the "Main" section of the same settings.ini that RunDocs passes to the
    // program.
    WithSettings([&] {
      for (const auto& [name, value] : settings) base::WriteSetting(name, value, "Main");
    });
  }

  // Runs the profiles once each ("Docs" alone by default); the program's exit code.
  int RunDocs(const std::vector<std::string>& profiles = {"Docs"},
              const std::string& executable = PENDRELSYNC_EXE) {
    // Each profile adds one /RUN= in the order given: {"Docs", "Mail"} ends the command with
    // /RUN=Docs /RUN=Mail, so both run in one process.
    std::vector<std::string> command{executable, "/INI=" + scratch_.Host("settings.ini"),
                                     "/LOGPATH=" + scratch_.Host("logs")};
    for (const std::string& name : profiles) command.push_back("/RUN=" + name);
    test_support::ChildProcess program(command, scratch_.Host("output.txt"));
    // A program that gives no exit code within 60 seconds counts as -1, which fails a test's check
    // for 0 instead of blocking it.
    return program.WaitForExit(60s).value_or(-1);
  }

  // Joins the files of the log folder in whatever order the directory lists them. Texts of
  // different profiles may therefore come in either order, and a test that needs one run's log
  // alone has to empty the folder first.
  std::string RunLog() const {
    std::string text;
    for (const auto& file : std::filesystem::directory_iterator(scratch_.Host("logs")))
      text += test_support::ReadWholeFile(file.path());
    return text;
  }

  // The programs in a folder of their own, with a branding file made by the editor beside
  // them, and a profile "Branded" stored by the profile tool of that folder; the program.
  std::string BrandedProgram(const std::vector<std::string>& editorArguments,
                             const std::string& profile = "Branded") {
    const std::string bin = scratch_.Host("bin");
    std::filesystem::create_directories(bin);
    // The links let the programs be started from a folder the test can write to, so that the
    // branding file can lie beside them.
    for (const auto& [name, target] :
         {std::pair{"pendrelsync", PENDRELSYNC_EXE},
          std::pair{"pendrelsync-addprofile", PENDRELSYNC_ADDPROFILE_EXE}}) {
      // Creating a link over an existing one would throw, and a test may call this more than once
      // with the same folder.
      if (!std::filesystem::is_symlink(bin + "/" + name))
        std::filesystem::create_symlink(target, bin + "/" + name);
    }
    std::vector<std::string> editor{PENDRELSYNC_BRANDING_EXE};
    editor.insert(editor.end(), editorArguments.begin(), editorArguments.end());
    // The branding file is written before the profile tool starts from the same folder. The checks
    // are EXPECT because ASSERT needs a function that returns void; after a failure the path is
    // still returned.
    EXPECT_EQ(Run(editor), 0);
    EXPECT_EQ(
        Run({bin + "/pendrelsync-addprofile", "--ini", scratch_.Host("settings.ini"), "--name",
             profile, "--left", scratch_.Host("left"), "--right", scratch_.Host("right")}),
        0);
    return bin + "/pendrelsync";
  }

  // Runs a helper tool and records a failure together with what the tool printed. That text goes
  // to tool.txt, so it does not mix with the program's own output.txt.
  int Run(const std::vector<std::string>& command) const {
    test_support::ChildProcess tool(command, scratch_.Host("tool.txt"));
    const int code = tool.WaitForExit(30s).value_or(-1);
    EXPECT_EQ(code, 0) << test_support::ReadWholeFile(scratch_.Host("tool.txt"));
    return code;
  }

  std::string Output() const { return test_support::ReadWholeFile(scratch_.Host("output.txt")); }

  // The settings without encryption and without a log-on; the other settings of these tests are
  // built on top of them.
  static std::map<std::string, std::string> PlainServer(int port) {
    return {{"EmailRecipients", "ann@example.test"},
            {"EmailSenderEmail", "sync@example.test"},
            {"EmailSMTPServer", "127.0.0.1"},
            {"EmailSMTPPort", std::to_string(port)},
            {"EmailOptions", kReportWithLog}};
  }

  // The settings of a server that takes the log-on over STARTTLS.
  static std::map<std::string, std::string> StartTlsServer(const test_support::SmtpServer& server) {
    auto settings = PlainServer(server.Port());
    // insert adds only names the map does not hold yet, so it suits these new ones. To change a
    // value PlainServer has set already, such as the recipients, a test must assign with []
    // instead. The password is stored in its scrambled form, and the CA file belongs to the test
    // server's certificate.
    settings.insert(
        {{"EmailSSL", kOn},
         {"EmailSMTPAuth", kOn},
         {"EmailSMTPUser", server.Options().user},
         {"EmailSMTPPassword", base::ScrambleWithLength(server.Options().password, true)},
         {"EmailCAFile", server.CaFile()}});
    return settings;
  }

  // A second profile "Mail", and reports that go out as a digest every 5 minutes.
  void UseDigest(const test_support::SmtpServer& server) {
    // Both profiles copy the same file but to different folders, so each of them has one file to
    // copy and a report of its own.
    Store("Mail", "other");
    auto settings = StartTlsServer(server);
    // Adds bit 17 to the four low bits of kReportWithLog: 15 + 131072 = 131087. The assignment
    // replaces the "15" already in the map.
    settings["EmailOptions"] = std::to_string(15 | (1 << 17));
    Use(settings);
  }

  // Stores a profile that copies "left" to the folder `right`.
  void Store(const std::string& name, const std::string& right = "right") {
    // The profile is built and saved inside the callback, as the scratch file is the settings
    // store only for that time.
    WithSettings([&] {
      profile::tSyncProfileBase p(win::Utf8ToWide(name));
      p.LeftPath = win::WindowsPathOf(scratch_.Host("left"));
      p.RightPath = win::WindowsPathOf(scratch_.Host(right));
      p.CopyLeftToRight = true;
      p.SaveToReg();
    });
  }

  // The programs' databases, run claims and settings stay in the test's own folders.
  test_support::ScratchRegistry registry_;
  // Refers into registry_, so it has to be declared after it: members are initialised in the order
  // of their declaration.
  const test_support::ScratchFolder& scratch_ = registry_.Folder();

 private:
  // Makes the scratch file the store for writing and for reading while `work` runs, then clears
  // both. Calls must not be nested: the inner one would clear the stores while the outer one still
  // needs them. UseDigest therefore calls Store and Use one after the other.
  void WithSettings(const std::function<void()>& work) {
    const auto ini =
        std::make_shared<base::TKZIniFile>(win::WindowsPathOf(scratch_.Host("settings.ini")));
    base::KZUseIni.store(ini);
    base::KZUseIniRead.store(ini);
    work();
    base::KZUseIni.store(nullptr);
    base::KZUseIniRead.store(nullptr);
  }
};

TEST_F(ReportMailTest, ReportGoesOutOverStartTlsWithTheRunLogAttached) {
  test_support::SmtpServer server({.tls = test_support::SmtpTls::kStartTls});
  const std::string password = server.Options().password;
  auto settings = StartTlsServer(server);
  // Two addresses in one setting must give a single mail whose envelope names both, not one mail
  // for each.
  settings["EmailRecipients"] = "ann@example.test,bob@example.test";
  Use(settings);

  EXPECT_EQ(RunDocs(), 0) << Output();

  const auto mails = server.WaitForMails(1, 10s);
  // An ASSERT, since the checks below read mails[0], which an empty list does not have.
  ASSERT_EQ(mails.size(), 1u) << RunLog();
  const std::string& mail = mails[0];
  EXPECT_NE(mail.find("X-Envelope-To: ann@example.test,bob@example.test\r\n"), std::string::npos);
  EXPECT_NE(mail.find("Subject: Docs: 1 copied\r\n"), std::string::npos) << mail;
  EXPECT_NE(mail.find("Content-Type: multipart/mixed;"), std::string::npos);
  EXPECT_NE(mail.find("Content-Type: text/html; charset=\"UTF-8\"\r\n"
                      "Content-Transfer-Encoding: 8bit\r\n\r\n"
                      "<html>\r\n<head>\r\n"),
            std::string::npos)
      << mail;
  EXPECT_NE(mail.find("Report<BR>"), std::string::npos);
  EXPECT_NE(mail.find("</font></body></html>\r\n"), std::string::npos);
  // The attachment is a copy of the log made while the program was still running, so it is checked
  // apart from the finished log read below.
  const std::string attached = test_support::SmtpServer::AttachmentOf(mail);
  EXPECT_NE(attached.find("Short Results: 1 copied"), std::string::npos) << attached;
  // The log was closed for the attachment once the mail was on its way.
  EXPECT_NE(attached.find("Sending Email.\r\n"), std::string::npos) << attached;

  const std::string log = RunLog();
  const auto prepared = log.find("The Notification Email is now being prepared.");
  const auto sent = log.find("Email sent successfully.");
  // Both positions must be real before they are compared. npos is the largest value, so a missing
  // "sent" text would pass the order check.
  ASSERT_NE(prepared, std::string::npos) << log;
  ASSERT_NE(sent, std::string::npos) << log;
  EXPECT_LT(prepared, sent);
  EXPECT_NE(log.find("Recipients : ann@example.test,bob@example.test"), std::string::npos);
  // The settings hold no sender name, and the product name is expected in its place.
  EXPECT_NE(log.find("Email Delivery Settings:\r\nSender Name: Vorelda\r\n"
                     "Sender Email:sync@example.test\r\nSMTP Server: 127.0.0.1\r\n"
                     "SMTP Port  : " +
                     std::to_string(server.Port())),
            std::string::npos)
      << log;
  // The log may show the server and the sender, but not the log-on. The password is also looked
  // for in the mail and in the program's output.
  EXPECT_EQ(log.find(server.Options().user), std::string::npos);
  for (const std::string& text : {log, mail, Output()})
    EXPECT_EQ(text.find(password), std::string::npos) << text;
}

TEST_F(ReportMailTest, ReportsOfSeveralRunsGoOutAsOneDigestWhenTheProgramEnds) {
  test_support::SmtpServer server({.tls = test_support::SmtpTls::kStartTls});
  UseDigest(server);

  EXPECT_EQ(RunDocs({"Docs", "Mail"}), 0) << Output();

  const auto mails = server.WaitForMails(1, 10s);
  // The program has ended by now, so both reports have to be in what was sent. A size of 1 also
  // rules out a separate mail for each profile.
  ASSERT_EQ(mails.size(), 1u) << RunLog();
  EXPECT_NE(mails[0].find("Subject: Digest from Vorelda v"), std::string::npos) << mails[0];
  EXPECT_NE(mails[0].find("Docs: 1 copied</td></tr>"), std::string::npos) << mails[0];
  EXPECT_NE(mails[0].find("Mail: 1 copied</font></td></tr>"), std::string::npos) << mails[0];
  EXPECT_NE(RunLog().find("Email has been added to the digest."), std::string::npos);
}

TEST_F(ReportMailTest, ABrandingBesideTheProgramNamesTheProductInTheMailAndTheRunLog) {
  test_support::SmtpServer server({.tls = test_support::SmtpTls::kStartTls});
  UseDigest(server);
  // The profile "Branded" stored here is not run; the test runs "Docs" and "Mail" with the program
  // of the branded folder.
  const std::string program =
      BrandedProgram({scratch_.Host("bin/PendrelSync.brd"), "edProductName=Acme Sync",
                      "memMoreEmailText=Questions? Call Acme at 555-0100."});

  EXPECT_EQ(RunDocs({"Docs", "Mail"}, program), 0) << Output();

  const auto mails = server.WaitForMails(1, 10s);
  ASSERT_EQ(mails.size(), 1u) << RunLog();
  EXPECT_NE(mails[0].find("Subject: Digest from Acme Sync v"), std::string::npos) << mails[0];
  EXPECT_NE(mails[0].find("Questions? Call Acme at 555-0100."), std::string::npos) << mails[0];
  EXPECT_NE(RunLog().find("Acme Sync v"), std::string::npos) << RunLog();
  // The branding has to replace the product name everywhere in the log, not just add its own
  // beside it.
  EXPECT_EQ(RunLog().find("Vorelda"), std::string::npos) << RunLog();
}

TEST_F(ReportMailTest, AnEncryptedBrandingIsAppliedOnlyWithItsPassPhrase) {
  // The file ends in a line break and the environment value below does not, yet the two must count
  // as the same phrase.
  scratch_.WriteFile("phrase.txt", "reseller phrase\n");
  // An `output` of nullptr means that the program may not print anything about the branding.
  const struct {
    const char* phrase;
    const char* product;
    const char* output;
  } cases[] = {
      {"wrong phrase", "Vorelda v",
       "branding file \"PendrelSync.brd\": Branding error. Please re-install the application. "
       "The program runs unbranded."},
      {"reseller phrase", "Acme Sync v", nullptr},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phrase);
    // The child processes inherit the variable. The object lives for one pass of the loop, so each
    // case has its own phrase. The editor encrypts with the phrase from the file in both cases.
    const test_support::ScopedEnvironment phrase("PENDRELSYNC_BRANDING_PHRASE", c.phrase);
    // settings.ini is kept between the cases, so each stores its profile under a new name: Run1,
    // then Run2.
    const std::string profile = "Run" + std::to_string(++run);
    const std::string program =
        BrandedProgram({"ENCRYPT", scratch_.Host("phrase.txt"),
                        scratch_.Host("bin/PendrelSync.brd"), "edProductName=Acme Sync"},
                       profile);
    // RunLog joins all files in the folder, and only this case's run may be in it.
    std::filesystem::remove_all(scratch_.Host("logs"));
    std::filesystem::create_directories(scratch_.Host("logs"));
    // A wrong phrase must not stop the run: the profile is carried out under the built-in product
    // name.
    EXPECT_EQ(RunDocs({profile}, program), 0) << Output();
    EXPECT_NE(RunLog().find(c.product), std::string::npos) << RunLog();
    if (c.output) {
      EXPECT_NE(Output().find(c.output), std::string::npos) << Output();
    } else {
      EXPECT_EQ(Output().find("branding"), std::string::npos) << Output();
    }
  }
}

TEST_F(ReportMailTest, FailuresAreWrittenIntoTheRunLog) {
  using test_support::ScriptedFtpServer;
  // The scripted FTP server can play a mail server, since both protocols exchange text lines and
  // three-digit replies. The refusal hangs on the "." that ends the message, so it comes only
  // after the whole mail was sent. The last rule keeps silent for the lines of the message, which
  // SMTP does not answer one by one.
  const std::vector<test_support::FtpRule> refusesData = {{"EHLO", "250 localhost", ""},
                                                          {"MAIL", "250 ok", ""},
                                                          {"RCPT", "250 ok", ""},
                                                          {"DATA", "354 go ahead", ""},
                                                          {".", "554 Transaction failed: spam", ""},
                                                          {"QUIT", "221 bye", ""},
                                                          {"", ScriptedFtpServer::kSilent, ""}};
  // Every text of `expected` must be in the log and none of `absent`. Recipients of " , " hold
  // only blanks and a comma and must count as none, before a connection is tried. A refused
  // connection logs an error without the failure block, while a refused mail logs the block with
  // the server's reply.
  const struct {
    const char* name;
    bool serverRuns;
    const char* recipients;
    std::vector<std::string> expected;
    std::vector<std::string> absent;
  } cases[] = {
      {"no recipients",
       true,
       " , ",
       {"The Notification Email is now being prepared.",
        "** ERROR ** : No Recipients specified for the status email."},
       {"Connecting to"}},
      {"connection refused",
       false,
       "ann@example.test",
       {"Connecting to 127.0.0.1", "ERROR "},
       {"SENDING STATUS EMAIL FAILED", "Email sent successfully."}},
      {"554 after DATA",
       true,
       "ann@example.test",
       {"Connection successful.", "Sending email failed! ",
        "*** SENDING STATUS EMAIL FAILED ***\r\nSender: sync@example.test\r\nRecipients:\r\n"
        "ann@example.test\r\n\r\nError message: \"Sending email failed! ",
        "554 Transaction failed: spam"},
       {"Email sent successfully."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(scratch_.Host("logs"));
    scratch_.MakeFolder("logs");
    // An emptied right folder gives each case a file to copy again, just as an emptied log folder
    // keeps the cases' logs apart.
    std::filesystem::remove_all(scratch_.Host("right"));
    scratch_.MakeFolder("right");
    int port = 0;
    {
      // A port that was free a moment ago refuses the connection.
      ScriptedFtpServer closed(refusesData);
      port = closed.Port();
    }
    // Declared outside the `if` so that the server lives until the end of this pass, while the
    // program runs.
    std::optional<ScriptedFtpServer> server;
    if (c.serverRuns) {
      server.emplace(refusesData, "220 ready");
      port = server->Port();
    }
    auto settings = PlainServer(port);
    settings["EmailRecipients"] = c.recipients;
    Use(settings);

    // The copy itself succeeds, and a mail that fails must not change the exit code.
    EXPECT_EQ(RunDocs(), 0) << Output();

    const std::string log = RunLog();
    for (const std::string& text : c.expected)
      EXPECT_NE(log.find(text), std::string::npos) << text << "\n" << log;
    for (const std::string& text : c.absent)
      EXPECT_EQ(log.find(text), std::string::npos) << text << "\n" << log;
  }
}

TEST_F(ReportMailTest, LogOnIsNeverSentWithoutEncryption) {
  // The server offers AUTH but no STARTTLS, so a log-on could only go out in the clear.
  test_support::ScriptedFtpServer server(
      {{"EHLO", "250-localhost\n250 AUTH LOGIN PLAIN", ""}, {"QUIT", "221 bye", ""}}, "220 ready");
  auto settings = PlainServer(server.Port());
  settings.insert({{"EmailSMTPAuth", kOn},
                   {"EmailSMTPUser", "mailer"},
                   {"EmailSMTPPassword", base::ScrambleWithLength("Smtp-Pass-9", true)}});
  Use(settings);

  EXPECT_EQ(RunDocs(), 0) << Output();

  const std::string log = RunLog();
  EXPECT_NE(log.find("ERROR the SMTP log-on is not sent over a connection without encryption"),
            std::string::npos)
      << log;
  // rfind with position 0 looks only at the start of the command, and gives 0 exactly when it
  // begins with AUTH. Not even an attempt may have reached the server.
  for (const std::string& command : server.Commands())
    EXPECT_NE(command.rfind("AUTH", 0), 0u) << command;
  EXPECT_EQ(log.find("Smtp-Pass-9"), std::string::npos);
}

// A service whose main pipe another service holds cannot start, and mails the problem.
TEST_F(ReportMailTest, AServiceThatFindsItsPipeTakenMailsTheProblem) {
  test_support::SmtpServer server({.tls = test_support::SmtpTls::kStartTls});
  Use(StartTlsServer(server));
  // Set before either service starts, so both look for the pipe in the same scratch folder.
  const test_support::ScopedEnvironment runFolder("PENDRELSYNC_RUNDIR", scratch_.Host("run"));
  // Without a /RUN= the program stays running as a service instead of ending after a profile.
  const auto service = [&](const std::string& output) {
    return std::make_unique<test_support::ChildProcess>(
        std::vector<std::string>{PENDRELSYNC_EXE, "/INI=" + scratch_.Host("settings.ini")},
        scratch_.Host(output));
  };
  const auto first = service("first.txt");
  const std::string mainPipe = scratch_.Host("run/" + std::string(kMainPipeName));
  // Looks up to 200 times with pauses of 50 ms, about 10 seconds in all. The second service may
  // start only once the pipe is there, or chance would decide which of them owns it.
  for (int waited = 0; waited < 200 && !std::filesystem::exists(mainPipe); ++waited) {
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(std::filesystem::exists(mainPipe))
      << test_support::ReadWholeFile(scratch_.Host("first.txt"));

  const auto second = service("second.txt");
  // No exit within 60 seconds gives an empty result, which does not equal 2 and fails as well.
  EXPECT_EQ(second->WaitForExit(60s), 2);
  const std::vector<std::string> mails = server.WaitForMails(1, 20s);
  ASSERT_EQ(mails.size(), 1u) << test_support::ReadWholeFile(scratch_.Host("second.txt"));
  EXPECT_NE(mails[0].find("Subject: PendrelSync Service Problem"), std::string::npos) << mails[0];
  EXPECT_NE(mails[0].find("Service cannot start, another scheduler process seems to own the pipe"),
            std::string::npos)
      << mails[0];
  // The first service is stopped only now, as it had to hold the pipe while the second one tried
  // to start.
  first->Signal(SIGTERM);
  EXPECT_EQ(first->WaitForExit(20s), 0);
}

}  // namespace
}  // namespace scheduler
