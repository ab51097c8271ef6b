// The e-mail settings of section "Main", the option word "EmailOptions", and how a mail
// reaches the server: plain, STARTTLS or implicit TLS, with or without the log-on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/mail/SmtpClient.h"
#include "platform/win/Types.h"

namespace email {

using platform::win::AnsiString;
using platform::win::Int64;
using platform::win::TDateTime;

// The fields of "EmailOptions" that the e-mail notification and the run engine read.
struct TEmailOptions {
  Int64 Word = 2;

  bool Bit(int bit) const { return ((Word >> bit) & 1) != 0; }
  int Field(int firstBit, int width) const {
    return static_cast<int>((Word >> firstBit) & ((Int64(1) << width) - 1));
  }
  bool NotificationOn() const { return Bit(0); }
  bool ReportScheduledRuns() const { return Bit(1); }
  bool ReportManualRuns() const { return Bit(2); }
  bool AttachLog() const { return Bit(3); }
  bool PlainText() const { return Bit(34); }
  bool ImportantAtOnce() const { return Bit(35); }
  bool ListFilteredItems() const { return Bit(48); }
  int DigestIntervalIndex() const { return Field(17, 6); }
  // Minutes between digests; 0 without a digest.
  int DigestIntervalMinutes() const;
  int DigestStartMinute() const { return Field(23, 11); }
  bool DailySummaryOn() const { return Bit(47); }
  int DailySummaryMinute() const { return Field(36, 11); }
};

struct TEmailSettings {
  std::vector<AnsiString> Recipients;  // one address a line
  AnsiString SenderName;
  AnsiString SenderEmail;
  AnsiString SmtpServer;
  AnsiString SmtpPort = "25";
  AnsiString SmtpUser;
  AnsiString SmtpPassword;
  bool SmtpAuth = false;
  bool Ssl = false;
  // Where the settings came from, as the run log names it.
  AnsiString SettingsOrigin;
  // The PEM file of the authorities that sign the server's certificate ("EmailCAFile");
  // empty: the system's store.
  AnsiString CaFile;
  // "EmailAllowUnencryptedLogin": the log-on may go over a connection without TLS.
  bool AllowUnencryptedLogin = false;
  TEmailOptions Options;

  // The port as a number; 25 when the text is none.
  int Port() const;
  // Whether the recipients hold an address at all ("Please specify the recipients first").
  bool HasRecipients() const;
};

// Reads the settings from the settings store ("EmailRecipients", "EmailSenderName", ...).
TEmailSettings LoadEmailSettings();

// How one mail goes to the server, or why it may not go.
struct TSmtpRoute {
  platform::mail::SmtpServer Server;
  platform::mail::SmtpLogOn LogOn;
  // Empty when the mail may go; else what the user must change.
  std::string Refusal;
};

// Port 465 is implicit TLS; "SSL" on another port is STARTTLS, which the server must offer;
// without "SSL" the connection is plain. The log-on is given only when "Use SMTP
// Authentication" is on, and never over a plain connection unless
// "EmailAllowUnencryptedLogin" allows it.
TSmtpRoute ChooseSmtpRoute(const TEmailSettings& settings, const std::string& heloName);

}  // namespace email
