// Loading the e-mail settings and choosing the connection.
#include "email/EmailSettings.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "base/BasicUtils.h"
#include "base/IniFiles.h"
#include "base/PasswordScrambler.h"
#include "base/ProductTexts.h"
#include "base/SettingsStore.h"
#include "base/TextHelpers.h"
#include "platform/win/Text.h"

namespace email {
namespace {

// Reads the e-mail settings as texts from one section, turns them into typed fields with defaults
// for missing or malformed values, and picks the connection for a mail. LoadEmailSettings fills
// the record; ChooseSmtpRoute then works from that record alone and reads no setting itself. The
// port stays a text in the record and is parsed whenever Port() is called.
constexpr const char* kMain = "Main";
constexpr int kImplicitTlsPort = 465;
// The stored option word holds an index into this table, so moving an entry would change the
// meaning of settings already saved.
constexpr std::array<int, 25> kDigestMinutes = {0,   5,   10,  15,  20,   30,   40,  45,  60,
                                                90,  120, 180, 240, 300,  360,  420, 480, 540,
                                                600, 660, 720, 900, 1080, 1260, 1440};

AnsiString Setting(const char* name) {
  return base::ReadSetting(name, kMain, true);
}

// Empty pieces are kept and blanks are not trimmed: "a,,b" gives three lines and "a," gives two.
// Only a wholly empty text gives none.
std::vector<AnsiString> SplitAtCommas(const AnsiString& text) {
  std::vector<AnsiString> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = text.find(',', start);
    lines.push_back(
        text.substr(start, comma == AnsiString::npos ? AnsiString::npos : comma - start));
    if (comma == AnsiString::npos) break;
    start = comma + 1;
  }
  if (lines.size() == 1 && lines[0].empty()) lines.clear();
  return lines;
}

// Succeeds only when the whole text is a number. from_chars skips no leading blanks, so callers
// trim first. "587x" fails but may leave 587 in value, which is why callers use their default on
// failure.
template <typename Number>
bool ParseNumber(const AnsiString& text, Number& value) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  return error == std::errc() && stop == end;
}

AnsiString SettingsOrigin() {
  if (const auto ini = base::KZUseIniRead.load()) return platform::win::WideToUtf8(ini->FileName());
  return "Windows Registry Key:" + base::SettingsKey();
}

}  // namespace

int TEmailOptions::DigestIntervalMinutes() const {
  const int index = DigestIntervalIndex();
  // The six-bit field can hold 0 to 63; an index from 25 up gives 60 minutes instead of reading
  // past the table.
  return index < int(kDigestMinutes.size()) ? kDigestMinutes[std::size_t(index)] : 60;
}

int TEmailSettings::Port() const {
  int port = 0;
  return ParseNumber(SmtpPort, port) ? port : 25;
}

bool TEmailSettings::HasRecipients() const {
  return std::any_of(Recipients.begin(), Recipients.end(),
                     [](const AnsiString& line) { return line.find('@') != AnsiString::npos; });
}

TEmailSettings LoadEmailSettings() {
  TEmailSettings settings;
  settings.Recipients = SplitAtCommas(Setting("EmailRecipients"));
  settings.SenderName = Setting("EmailSenderName");
  if (settings.SenderName.empty()) settings.SenderName = base::ProductName();
  settings.SenderEmail = Setting("EmailSenderEmail");
  settings.SmtpServer = Setting("EmailSMTPServer");
  settings.SmtpPort = base::TrimBlanks(Setting("EmailSMTPPort"));
  if (settings.SmtpPort.empty()) settings.SmtpPort = "25";
  settings.SmtpUser = Setting("EmailSMTPUser");
  settings.SmtpPassword =
      base::TrimBlanks(base::UnscrambleWithLength(Setting("EmailSMTPPassword")));
  settings.SmtpAuth = base::JNToBool(Setting("EmailSMTPAuth"));
  // Compares the port text, so it must come after the port has been trimmed.
  settings.Ssl = base::JNToBool(Setting("EmailSSL")) || settings.SmtpPort == "465";
  settings.SettingsOrigin = SettingsOrigin();
  settings.CaFile = Setting("EmailCAFile");
  settings.AllowUnencryptedLogin = base::JNToBool(Setting("EmailAllowUnencryptedLogin"));
  // 2 sets bit 1 alone: scheduled runs are selected for reports, but notification itself, bit 0,
  // is off.
  Int64 word = 2;
  settings.Options.Word = ParseNumber(base::TrimBlanks(Setting("EmailOptions")), word) ? word : 2;
  return settings;
}

TSmtpRoute ChooseSmtpRoute(const TEmailSettings& settings, const std::string& heloName) {
  namespace mail = platform::mail;
  TSmtpRoute route;
  route.Server.host = settings.SmtpServer;
  route.Server.port = settings.Port();
  route.Server.caFile = settings.CaFile;
  route.Server.heloName = heloName;
  // The port is tested before Ssl: a server on 465 expects the TLS handshake at once, while
  // STARTTLS begins in plain text.
  if (route.Server.port == kImplicitTlsPort)
    route.Server.tls = mail::TlsUse::kImplicit;
  else
    route.Server.tls = settings.Ssl ? mail::TlsUse::kStartTls : mail::TlsUse::kNone;
  if (!settings.SmtpAuth) return route;
  // A refused route still has Server filled in and an empty LogOn, so a caller must test Refusal
  // before it sends.
  if (route.Server.tls == mail::TlsUse::kNone && !settings.AllowUnencryptedLogin) {
    route.Refusal =
        "the SMTP log-on is not sent over a connection without encryption. Switch \"SSL\" on "
        "(setting \"EmailSSL\") if the server offers STARTTLS or TLS on port 465, or allow it "
        "with the setting \"EmailAllowUnencryptedLogin\"";
    return route;
  }
  route.LogOn = {settings.SmtpUser, settings.SmtpPassword};
  return route;
}

}  // namespace email
