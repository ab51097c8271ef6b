// The stored settings as the senders read them, and how a mail reaches the server.
#include "email/EmailSettings.h"

#include <gtest/gtest.h>

#include "base/PasswordScrambler.h"
#include "testing/ScratchSettings.h"

namespace email {
namespace {

using platform::mail::TlsUse;

// Runs the loader against a scratch settings store, then checks the option word and the choice of
// route on records built in memory. The first test loads twice, once for the defaults and once
// after writing values, so the store object has to live through both loads. The route test goes
// through a table of port, SSL, authentication and permission, and compares the TLS mode, the
// log-on and the refusal of each row.
TEST(EmailSettingsTest, LoadsTheStoredValuesWithTheirDefaults) {
  test_support::ScratchSettings store;
  TEmailSettings settings = LoadEmailSettings();
  EXPECT_EQ(settings.SmtpPort, "25");
  EXPECT_EQ(settings.Options.Word, 2);
  EXPECT_EQ(settings.SenderName, "Vorelda");
  EXPECT_FALSE(settings.HasRecipients());

  for (const auto& [name, value] : std::initializer_list<std::pair<const char*, std::string>>{
           {"EmailRecipients", "ann@example.test,bob@example.test"},
           {"EmailSMTPPort", " 465 "},
           {"EmailSSL", "N"},
           {"EmailSMTPPassword", base::ScrambleWithLength(" Secret-1 ", true)},
           {"EmailOptions", "not a number"}})
    base::WriteSetting(name, value, "Main");
  settings = LoadEmailSettings();
  EXPECT_EQ(settings.Recipients, (std::vector<AnsiString>{"ann@example.test", "bob@example.test"}));
  EXPECT_TRUE(settings.Ssl);  // port 465 means TLS whatever "EmailSSL" says
  EXPECT_EQ(settings.Port(), 465);
  EXPECT_EQ(settings.SmtpPassword, "Secret-1");
  EXPECT_EQ(settings.Options.Word, 2);
  EXPECT_TRUE(settings.HasRecipients());
}

TEST(EmailSettingsTest, OptionFieldsAndDigestIntervals) {
  TEmailOptions options;
  // The number fields fill bits 17 to 22, 23 to 33 and 36 to 46, with single flags at 34 and 47.
  // The operands are Int64 because a shift by 34 or more does not fit a 32-bit int.
  options.Word = (Int64(24) << 17) | (Int64(360) << 23) | (Int64(1) << 34) | (Int64(1) << 47) |
                 (Int64(480) << 36);
  EXPECT_EQ(options.DigestIntervalMinutes(), 1440);
  EXPECT_EQ(options.DigestStartMinute(), 360);
  EXPECT_TRUE(options.PlainText());
  EXPECT_TRUE(options.DailySummaryOn());
  EXPECT_EQ(options.DailySummaryMinute(), 480);
  // 30 fits the six-bit field, but the last index of the table is 24.
  options.Word = Int64(30) << 17;  // beyond the table
  EXPECT_EQ(options.DigestIntervalMinutes(), 60);
}

TEST(EmailSettingsTest, RouteTakesTlsFromThePortAndSslAndGuardsTheLogOn) {
  // Ssl is set directly here, without the loader's rule for port 465, so the first row shows that
  // the port alone brings implicit TLS. "x" is no number, so Port() gives 25.
  const struct {
    const char* port;
    bool ssl;
    bool auth;
    bool allowUnencrypted;
    TlsUse tls;
    bool logOn;
    bool refused;
  } cases[] = {
      {"465", false, true, false, TlsUse::kImplicit, true, false},
      {"465", true, false, false, TlsUse::kImplicit, false, false},
      {"587", true, true, false, TlsUse::kStartTls, true, false},
      {"25", false, false, false, TlsUse::kNone, false, false},
      // Never the password in clear unless it is allowed in so many words.
      {"25", false, true, false, TlsUse::kNone, false, true},
      {"25", false, true, true, TlsUse::kNone, true, false},
      {"x", false, false, false, TlsUse::kNone, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.port) + (c.ssl ? " ssl" : "") + (c.auth ? " auth" : ""));
    TEmailSettings settings;
    settings.SmtpServer = "mail.example.test";
    settings.SmtpPort = c.port;
    settings.Ssl = c.ssl;
    settings.SmtpAuth = c.auth;
    settings.AllowUnencryptedLogin = c.allowUnencrypted;
    // Set in every row, so an empty LogOn can only mean that the route withheld it.
    settings.SmtpUser = "ann";
    settings.SmtpPassword = "Secret-1";
    const TSmtpRoute route = ChooseSmtpRoute(settings, "HOST");
    EXPECT_EQ(route.Server.tls, c.tls);
    EXPECT_EQ(route.Server.port, settings.Port());
    EXPECT_EQ(route.LogOn.user.empty(), !c.logOn);
    EXPECT_EQ(route.LogOn.password.empty(), !c.logOn);
    EXPECT_EQ(route.Refusal.empty(), !c.refused) << route.Refusal;
  }
}

}  // namespace
}  // namespace email
