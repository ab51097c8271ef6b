// The bytes of a notification mail: headers, the body and attached files, as SMTP carries
// them (UTF-8 texts, CR LF line ends).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace email {

struct TMailAttachment {
  std::string fileName;  // UTF-8, without a folder
  std::string content;
};

struct TMailMessage {
  std::string senderName;  // UTF-8
  std::string senderAddress;
  std::vector<std::string> recipients;
  std::string subject;  // UTF-8; line breaks in it are dropped
  bool html = false;
  bool important = false;
  std::string mailer;
  std::string date;       // as the Date header shows it
  std::string messageId;  // without the angle brackets
  std::string body;       // UTF-8; any line ends
  std::vector<TMailAttachment> attachments;
  // Separates the parts of a mail with attachments; must not occur in the body.
  std::string boundary;
};

// A header text as it may stand after "Name: ": unchanged when it is printable ASCII that
// fits a header line, else RFC 2047 encoded words (UTF-8, base64) on folded lines. Line
// breaks are dropped first.
std::string EncodeHeaderText(std::string_view text);
// Quoted-printable, lines ended by CR LF and no line over 76 characters.
std::string QuotedPrintable(std::string_view text);
// Base64 in lines of 76 characters, each ended by CR LF.
std::string Base64Lines(std::string_view bytes);
// A Date header's text for a local time `utcOffsetMinutes` ahead of UTC:
// "Thu, 17 Dec 2026 10:00:00 +0100".
std::string MailDate(double localTime, long utcOffsetMinutes);
// The whole message.
std::string BuildMessage(const TMailMessage& message);

}  // namespace email
