/*
 * Runs Session against servers on the loopback address and checks what it raises, returns, logs
 * and sends. A scripted server takes rules that pair a command with a reply and, where the command
 * moves data, the bytes to send. The server comes first in those tests because the options need
 * its port, and Connect precedes the commands. The list of received commands proves order and
 * absence, such as a password that was never sent. One test moves files through pyftpdlib, and the
 * last needs no server.
 */
#include "platform/ftp/Session.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/ftp/Errors.h"
#include "testing/ScriptedFtpServer.h"
#include "testing/TestServers.h"

namespace platform::ftp {
namespace {

using test_support::FtpRule;
using test_support::ScriptedFtpServer;

// The server must already be listening, since its port is copied here. The fields left alone keep
// their defaults: no TLS, no proxy, passive mode, EPSV before PASV, and FEAT after the log-on.
SessionOptions LoopbackOptions(const ScriptedFtpServer& server) {
  SessionOptions options;
  options.host = "127.0.0.1";
  options.port = server.Port();
  options.user = "alice";
  options.password = "s3cret-word";
  options.timeoutMs = 2000;
  return options;
}

TEST(FtpSession, KeepsTheFeatureListWithCrLfAndFindsItsFeatures) {
  // The script separates reply lines with a bare LF, while FeatReply must end each line with CR
  // LF, the last one included.
  ScriptedFtpServer server({{"FEAT", "211-Features:\n MDTM\n MODE Z\n REST STREAM\n211 End", ""}});
  Session session(LoopbackOptions(server));
  session.Connect();
  EXPECT_EQ(session.FeatReply(),
            "211-Features:\r\n MDTM\r\n MODE Z\r\n REST STREAM\r\n211 End\r\n");
  EXPECT_TRUE(session.FeatOffers("MODE Z"));
  EXPECT_TRUE(session.FeatOffers("MDTM"));
  // "REST" matches the line "REST STREAM" because a blank follows the token.
  EXPECT_TRUE(session.FeatOffers("REST"));
  // The feature line has to start with the token, not the token with the feature: "MDTMYY" begins
  // with the offered "MDTM" and is still not offered.
  EXPECT_FALSE(session.FeatOffers("MDTMYY"));
  EXPECT_FALSE(session.FeatOffers("MFMT"));
}

TEST(FtpSession, RaisesRefusedRepliesWithTheirCodeAndText) {
  // "550-" opens a reply of several lines and "550 " ends it. The error text below keeps both
  // lines but drops both codes.
  ScriptedFtpServer server({{"DELE one", "550 one: No such file", ""},
                            {"DELE two", "550-two: first line\n550 second line", ""},
                            {"STOR full", "552 Quota exceeded", ""},
                            {"NOOP", "200 fine", ""}});
  Session session(LoopbackOptions(server));
  session.Connect();
  try {
    session.Command("DELE one", {250});
    FAIL() << "no error";
  } catch (const ReplyError& error) {
    EXPECT_EQ(error.Code(), 550);
    EXPECT_STREQ(error.what(), "one: No such file");
  }
  try {
    session.Command("DELE two", {250});
    FAIL() << "no error";
  } catch (const ReplyError& error) {
    EXPECT_STREQ(error.what(), "two: first line\r\nsecond line");
  }
  // The source holds no data, so the error can only stem from the 552 reply, which has a kind of
  // its own instead of a plain ReplyError.
  EXPECT_THROW(session.Store("full", false, 3, [](char*, std::size_t) { return std::size_t(0); }),
               StorageExceeded);
  // Every reply was read whole: the next command gets its own.
  EXPECT_EQ(session.Command("NOOP", {200}).code, 200);
}

TEST(FtpSession, ALostOrSilentServerEndsTheSession) {
  struct Case {
    const char* reply;
    bool timesOut;
  } cases[] = {{ScriptedFtpServer::kClose, false}, {ScriptedFtpServer::kSilent, true}};
  for (const auto& c : cases) {
    ScriptedFtpServer server({{"NOOP", c.reply, ""}});
    SessionOptions options = LoopbackOptions(server);
    // Short, because the silent case has to wait the whole time-out.
    options.timeoutMs = 300;
    Session session(options);
    session.Connect();
    if (c.timesOut) {
      EXPECT_THROW(session.Command("NOOP", {200}), net::Timeout);
    } else {
      EXPECT_THROW(session.Command("NOOP", {200}), net::ClosedGracefully);
    }
    // A session that timed out must be closed as well: were it kept open, a late reply would be
    // taken for the answer to the next command.
    EXPECT_FALSE(session.Connected()) << c.reply;
    EXPECT_THROW(session.Command("NOOP", {200}), net::NotConnected);
  }
}

TEST(FtpSession, RefusedLogOnsRaiseTheServersReply) {
  struct Case {
    // The three cases fail at different steps: at the greeting, at PASS, and at USER with 332,
    // which asks for an account the session has none to give.
    std::vector<FtpRule> rules;
    std::string greeting;
    int code;
  } cases[] = {
      {{}, "421 Too many users", 421},
      {{{"PASS", "530 Login incorrect.", ""}}, "220 ready", 530},
      {{{"USER", "332 Need account", ""}}, "220 ready", 332},
  };
  for (auto& c : cases) {
    ScriptedFtpServer server(c.rules, c.greeting);
    Session session(LoopbackOptions(server));
    try {
      session.Connect();
      // Unlike FAIL, this does not leave the test, so the check below and the remaining cases
      // still run.
      ADD_FAILURE() << "connected";
    } catch (const ReplyError& error) {
      EXPECT_EQ(error.Code(), c.code);
    }
    EXPECT_FALSE(session.Connected());
  }
}

TEST(FtpSession, NeverSendsTheLogOnInClearWhenTheServerRefusesTls) {
  // One rule answers both forms of the command, so AUTH TLS and the fallback AUTH SSL are refused
  // alike.
  ScriptedFtpServer server({{"AUTH", "500 AUTH not understood", ""}});
  SessionOptions options = LoopbackOptions(server);
  options.tls = TlsMode::Explicit;
  Session session(options);
  EXPECT_THROW(session.Connect(), ReplyError);
  // The whole list is compared: a USER or PASS sent after the refusals would make it longer and
  // fail the test.
  EXPECT_EQ(server.Commands(), (std::vector<std::string>{"AUTH TLS", "AUTH SSL"}));
}

TEST(FtpSession, LogsEveryLineButThePassword) {
  ScriptedFtpServer server({});
  SessionOptions options = LoopbackOptions(server);
  // This form joins both passwords in a single PASS line, so the mask has to cover the server's
  // and the proxy's at once.
  options.proxy = {ProxyForm::UserPassCombined, "127.0.0.1", server.Port(), "proxy", "proxy-pw"};
  Session session(options);
  std::string log;
  // Set before Connect, or the log-on lines would be missed.
  session.onLog = [&log](std::string_view line) { log += std::string(line) + "\n"; };
  session.Connect();
  EXPECT_NE(log.find("USER alice@proxy@127.0.0.1"), std::string::npos) << log;
  EXPECT_NE(log.find("PASS ********"), std::string::npos) << log;
  EXPECT_EQ(log.find("s3cret"), std::string::npos) << log;
  EXPECT_EQ(log.find("proxy-pw"), std::string::npos) << log;
}

TEST(FtpSession, LogsOnThroughEachProxyForm) {
  struct Case {
    ProxyForm form;
    std::vector<std::string> commands;
  } cases[] = {
      {ProxyForm::UserAtHost,
       {"USER p", "PASS pp", "USER alice@server.test:2121", "PASS s3cret-word"}},
      {ProxyForm::Site,
       {"USER p", "PASS pp", "SITE server.test:2121", "USER alice", "PASS s3cret-word"}},
      {ProxyForm::Open,
       {"USER p", "PASS pp", "OPEN server.test:2121", "USER alice", "PASS s3cret-word"}},
      {ProxyForm::UserPassCombined, {"USER alice@p@server.test:2121", "PASS s3cret-word@pp"}},
      {ProxyForm::Transparent, {"USER p", "PASS pp", "USER alice", "PASS s3cret-word"}},
  };
  for (const auto& c : cases) {
    // SITE and OPEN get a 220, as if the proxy passed on the greeting of the server it reached.
    ScriptedFtpServer proxy({{"SITE", "220 connected", ""}, {"OPEN", "220 connected", ""}});
    SessionOptions options = LoopbackOptions(proxy);
    options.host = "server.test";  // reached only through the proxy
    // Not 21, so the host name sent to the proxy must carry ":2121".
    options.port = 2121;
    options.proxy = {c.form, "127.0.0.1", proxy.Port(), "p", "pp"};
    Session session(options);
    session.Connect();
    std::vector<std::string> commands = proxy.Commands();
    // Cuts off what follows the log-on, such as FEAT. Had fewer commands arrived, resize would add
    // empty strings and the comparison would fail.
    commands.resize(c.commands.size());
    EXPECT_EQ(commands, c.commands) << int(c.form);
  }
}

TEST(FtpSession, LeavesNoRestartOffsetBehindWhenTheDataConnectionFails) {
  // With EPSV and then PASV refused there is no data connection, so Retrieve has to fail before
  // REST goes out.
  ScriptedFtpServer server({{"EPSV", "500 EPSV refused", ""}, {"PASV", "425 No data port", ""}});
  Session session(LoopbackOptions(server));
  session.Connect();
  EXPECT_THROW(session.Retrieve("f.bin", 4096, [](std::string_view) {}), ReplyError);
  const auto commands = server.Commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "REST 4096"), 0)
      << "a later STOR would start at the offset";
}

// The restart point a server names in its reply to REST must be the one asked for: data
// from another point would not continue the partial file.
TEST(FtpSession, ResumesOnlyWhereTheServerSaysItRestarts) {
  // The replies name the point in brackets, before a full stop or not at all. 40960 starts with
  // the digits of 4096, so the whole number has to be compared.
  struct Case {
    const char* reply;
    bool resumes;
  } cases[] = {
      {"350 Restarting at 4096. Send STORE or RETRIEVE", true},
      {"350 Restart position accepted (4096).", true},
      {"350 Restarting at position 4096.", true},
      {"350 Ready to resume", true},  // names no point: the size check decides
      {"350 Restarting at 0.", false},
      {"350 Restarting at 40960", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reply);
    ScriptedFtpServer server({{"REST 4096", c.reply, ""},
                              {"REST 0", "350 Restarting at 0.", ""},
                              {"RETR f", "150 sending\n226 done", "tail"}});
    Session session(LoopbackOptions(server));
    session.Connect();
    std::string received;
    const auto retrieve = [&] {
      session.Retrieve("f", 4096, [&](std::string_view bytes) { received += bytes; });
    };
    if (c.resumes) {
      retrieve();
      EXPECT_EQ(received, "tail");
      continue;
    }
    EXPECT_THROW(retrieve(), RestartRefused);
    const auto commands = server.Commands();
    // The refusal must come before RETR; afterwards "REST 0" puts the server's offset back.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "RETR f"), 0);
    EXPECT_EQ(commands.back(), "REST 0") << "the offset would stay for the next transfer";
  }
}

TEST(FtpSession, TakesDataOnlyFromTheServerOfTheControlConnection) {
  // Refusing EPSV forces PASV, whose reply names an address as well as a port.
  ScriptedFtpServer server(
      {{"EPSV", "500 EPSV refused", ""}, {"LIST", "150 here it comes\n226 done", "listed\r\n"}});
  SessionOptions options = LoopbackOptions(server);
  options.timeoutMs = 1000;
  Session session(options);
  session.Connect();
  EXPECT_EQ(session.List("LIST"), "listed\r\n");
}

TEST(FtpSession, ReadsTheFolderOfAPwdReply) {
  // Inside the quoted path a doubled quote stands for one quote, and the text after the closing
  // quote is no part of the folder.
  ScriptedFtpServer server({{"PWD", "257 \"/a \"\"b\"\" c\" is the current folder", ""}});
  Session session(LoopbackOptions(server));
  session.Connect();
  EXPECT_EQ(session.PrintWorkingDirectory(), "/a \"b\" c");
}

TEST(FtpSession, AnAbortFromTheProgressEventSendsAborAndKeepsRepliesInStep) {
  ScriptedFtpServer server({{"RETR big", "150 sending\n226 done", std::string(200000, 'x')},
                            {"ABOR", "225 ABOR successful", ""},
                            {"NOOP", "200 fine", ""}});
  Session session(LoopbackOptions(server));
  session.Connect();
  // Abort only sets a flag; the transfer itself notices it, sends ABOR and raises UserAbort.
  session.events.work = [&session](std::int64_t) { session.Abort(); };
  EXPECT_THROW(session.Retrieve("big", 0, [](std::string_view) {}), net::UserAbort);
  // Getting 200 shows that no 226 or 225 of the aborted transfer was left unread.
  EXPECT_EQ(session.Command("NOOP", {200}).code, 200);
  const auto commands = server.Commands();
  EXPECT_NE(std::find(commands.begin(), commands.end(), "ABOR"), commands.end());
}

TEST(FtpSession, MovesDataOverEachKindOfDataConnection) {
  test_support::FtpServer server(test_support::FtpServerKind::kPyftpdlib);
  struct Case {
    bool passive;
    bool extended;
    const char* command;
  } cases[] = {
      {true, true, "EPSV"}, {true, false, "PASV"}, {false, true, "EPRT"}, {false, false, "PORT"}};
  for (const auto& c : cases) {
    SessionOptions options;
    options.host = "127.0.0.1";
    options.port = server.Port();
    options.user = server.Options().user;
    options.password = server.Options().password;
    options.passive = c.passive;
    options.extendedDataCommands = c.extended;
    Session session(options);
    std::string log;
    session.onLog = [&log](std::string_view line) { log += std::string(line) + "\n"; };
    session.Connect();
    // Filled with the command's second letter: P, A, P, O in the order of the cases. Neighbours
    // differ, so a file left over from the case before would be noticed.
    const std::string content(70000, c.command[1]);
    std::size_t sent = 0;
    session.Store("f.bin", false, std::int64_t(content.size()),
                  [&](char* buffer, std::size_t size) {
                    // Once everything is sent the count is 0, which tells Store that the data has
                    // ended.
                    const std::size_t count = std::min(size, content.size() - sent);
                    content.copy(buffer, count, sent);
                    sent += count;
                    return count;
                  });
    std::string received;
    session.Retrieve("f.bin", 0, [&](std::string_view bytes) { received += bytes; });
    // Compared as a bool so that a failure does not print 70000 characters.
    EXPECT_EQ(received == content, true) << c.command;
    // The leading line end makes the command match only at the start of a log line.
    EXPECT_NE(log.find(std::string("\n") + c.command), std::string::npos) << log;
  }
}

TEST(FtpSession, LogsTheRequestedTlsVersionAndUsesTls12OrNewer) {
  struct Case {
    // The setting affects only the version named in the text; 7 gives the same name as 0.
    int setting;
    const char* requested;
  } cases[] = {{0, "(SSLv2)"}, {1, "(SSLv2/3)"}, {2, "(SSLv3)"}, {3, "(TLSv1)"}, {7, "(SSLv2)"}};
  for (const auto& c : cases) {
    const std::string line = net::RequestedVersionLogLine(c.setting);
    EXPECT_NE(line.find(c.requested), std::string::npos) << line;
    EXPECT_NE(line.find("TLS 1.2 or newer is used"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace platform::ftp
