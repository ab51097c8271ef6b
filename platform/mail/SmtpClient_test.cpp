// SendMail against aiosmtpd on loopback (AUTH required) and a scripted server for what a
// real server does not do on cue.
#include "platform/mail/SmtpClient.h"

#include <gtest/gtest.h>

#include "testing/ScriptedFtpServer.h"
#include "testing/TestServers.h"

namespace platform::mail {
namespace {

using namespace std::chrono_literals;

// The tests drive SendMail through Send, with the same sender, two recipients and kMessage,
// against servers they start themselves. They cover delivery in the three TLS modes, failed
// log-ons, a certificate from an unknown authority, a server without STARTTLS and a cancel from
// the progress hook. The message has a line that starts with a dot and a lone dot, because SMTP
// ends a message with a lone dot and a sender that did not double them would cut the mail short.
const std::string kMessage =
    "From: <sync@example.test>\r\nTo: ann@example.test\r\nSubject: t\r\n\r\n"
    "first\r\n.line starting with a dot\r\n.\r\nlast\r\n";

SmtpServer ServerOf(const test_support::SmtpServer& server, TlsUse tls) {
  return {"127.0.0.1", server.Port(), tls, server.CaFile(), "tester"};
}

SmtpOutcome Send(const SmtpServer& server, const SmtpLogOn& logOn, const SmtpHooks& hooks = {}) {
  return SendMail(
      server, logOn, "sync@example.test", {"ann@example.test", "bob@example.test"},
      [] { return kMessage; }, hooks);
}

TEST(SmtpClientTest, DeliversOverEachConnectionWithTheLogOn) {
  const struct {
    test_support::SmtpTls serverTls;
    TlsUse clientTls;
  } cases[] = {{test_support::SmtpTls::kImplicit, TlsUse::kImplicit},
               {test_support::SmtpTls::kStartTls, TlsUse::kStartTls},
               {test_support::SmtpTls::kNone, TlsUse::kNone}};
  for (const auto& c : cases) {
    // A new server for each case, so that the one mail expected below can only be this case's.
    test_support::SmtpServer server({.tls = c.serverTls});
    int sending = 0;
    std::uint64_t written = 0;
    const SmtpOutcome outcome =
        Send(ServerOf(server, c.clientTls), {server.Options().user, server.Options().password},
             {[&] { ++sending; },
              [&](std::uint64_t bytes) {
                written = bytes;
                return true;
              }});
    EXPECT_TRUE(outcome.delivered) << outcome.error;
    // The log-on, the envelope and the first read of the message all reach the point that calls
    // the hook; it must still run once.
    EXPECT_EQ(sending, 1);
    // Doubled dots count too.
    EXPECT_GE(written, kMessage.size());
    const auto mails = server.WaitForMails(1, 5s);
    ASSERT_EQ(mails.size(), 1u);
    // Lines that start with a dot, and a lone dot, arrive as they were.
    EXPECT_EQ(mails[0], "X-Envelope-To: ann@example.test,bob@example.test\r\n" + kMessage);
  }
}

TEST(SmtpClientTest, RefusedConnectionsAndLogOnsFail) {
  test_support::SmtpServer server({.tls = test_support::SmtpTls::kImplicit});
  test_support::SmtpServer otherCa({.tls = test_support::SmtpTls::kImplicit});
  const SmtpLogOn right{server.Options().user, server.Options().password};
  SmtpServer untrusted = ServerOf(server, TlsUse::kImplicit);
  // Right log-on, wrong authority: the TLS handshake fails before AUTH, so this case expects
  // connected to be false, while the other two fail after the connection is made.
  untrusted.caFile = otherCa.CaFile();
  const struct {
    const char* name;
    SmtpServer target;
    SmtpLogOn logOn;
    bool connected;
  } cases[] = {
      // The server requires AUTH: a client that skips it must not pass for delivered.
      {"no log-on", ServerOf(server, TlsUse::kImplicit), {}, true},
      {"wrong password", ServerOf(server, TlsUse::kImplicit), {right.user, "wrong"}, true},
      {"certificate of another authority", untrusted, right, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const SmtpOutcome outcome = Send(c.target, c.logOn);
    EXPECT_FALSE(outcome.delivered);
    EXPECT_EQ(outcome.connected, c.connected) << outcome.error;
    EXPECT_FALSE(outcome.error.empty());
    EXPECT_EQ(outcome.error.find(right.password), std::string::npos) << outcome.error;
  }
  EXPECT_TRUE(server.Mails().empty());
}

TEST(SmtpClientTest, StartTlsIsRequiredAndCancelEndsTheTransfer) {
  using test_support::ScriptedFtpServer;
  // The reply to EHLO offers no STARTTLS, yet the script answers MAIL, RCPT and DATA as well: a
  // client that went on without TLS would get its mail delivered and fail the checks below.
  ScriptedFtpServer noTls({{"EHLO", "250 localhost", ""},
                           {"MAIL", "250 ok", ""},
                           {"RCPT", "250 ok", ""},
                           {"DATA", "354 go ahead", ""},
                           {".", "250 stored", ""},
                           {"QUIT", "221 bye", ""},
                           {"", ScriptedFtpServer::kSilent, ""}});
  const SmtpServer target{"127.0.0.1", noTls.Port(), TlsUse::kStartTls, "", "tester"};
  SmtpOutcome outcome = Send(target, {"mailer", "Secret-1"});
  EXPECT_FALSE(outcome.delivered);
  EXPECT_FALSE(outcome.connected) << outcome.error;
  for (const std::string& line : noTls.Commands()) {
    // rfind with position 0 is a starts-with test: 0 for "AUTH PLAIN", npos for "EHLO tester".
    EXPECT_NE(line.rfind("AUTH", 0), 0u) << line;
    EXPECT_NE(line.rfind("MAIL", 0), 0u) << line;
  }

  SmtpServer plain = target;
  plain.tls = TlsUse::kNone;
  // The null sending hook must simply be skipped, and the progress hook refuses at its first call.
  outcome = Send(plain, {}, {nullptr, [](std::uint64_t) { return false; }});
  EXPECT_FALSE(outcome.delivered);
  EXPECT_EQ(outcome.error, "the transfer was cancelled");
}

}  // namespace
}  // namespace platform::mail
