// The MIME builder: encoded words, quoted-printable, base64 and multipart/mixed.
#include "email/MimeMessage.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "platform/crypto/Digests.h"
#include "platform/win/DateTime.h"

namespace email {
namespace {

// Turns a TMailMessage into the bytes of one mail: BuildMessage writes the headers, then either
// the body alone or a multipart/mixed of the body and the attachments. Body texts are cut by Lines
// and put together again with CR LF, whatever line ends they came with. The subject, mailer and
// sender name lose their line breaks on the way, so none of them can open a header of its own.
// Addresses, date, message id and boundary go out unchanged and must arrive in valid form.
constexpr const char* kCrLf = "\r\n";
// SMTP carries lines of at most 998 octets; a body with longer lines goes quoted-printable.
constexpr std::size_t kLongestLine = 998;
constexpr std::size_t kEncodedLineLength = 76;
// UTF-8 bytes per encoded word: 45 bytes are 60 base64 characters, and with "=?UTF-8?B?"
// and "?=" the word stays within 75 characters.
constexpr std::size_t kBytesPerWord = 45;
// A plain header text longer than this would make its header line too long.
constexpr std::size_t kLongestPlainHeaderText = 66;
// Upper case, as quoted-printable requires of its escapes.
constexpr char kHex[] = "0123456789ABCDEF";

bool IsPrintableAscii(unsigned char c) {
  return c >= 0x20 && c <= 0x7E;
}

bool AllPrintableAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return IsPrintableAscii(static_cast<unsigned char>(c)); });
}

std::string WithoutLineBreaks(std::string_view text) {
  std::string kept;
  for (const char c : text)
    if (c != '\r' && c != '\n') kept += c;
  return kept;
}

// Pieces of at most `limit` bytes that never split a UTF-8 character.
std::vector<std::string_view> Utf8Pieces(std::string_view text, std::size_t limit) {
  std::vector<std::string_view> pieces;
  while (!text.empty()) {
    std::size_t length = std::min(limit, text.size());
    // A byte of the form 10xxxxxx continues a character, so the cut moves back until the next
    // piece begins with a first byte. With limit 45, 44 letters and a two-byte character, text[45]
    // is the second byte, so length drops to 44. It stops at 1, since a piece of length 0 would
    // never shorten the text.
    while (length < text.size() && length > 1 &&
           (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
      --length;
    pieces.push_back(text.substr(0, length));
    text.remove_prefix(length);
  }
  return pieces;
}

// Splits at CR LF, a lone CR or a lone LF. A break at the very end opens no further line: "a" and
// "a\n" both give one line, "a\n\n" gives two, and an empty text none. The views point into text,
// which must outlive them.
std::vector<std::string_view> Lines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      if (start < text.size()) lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + (text.substr(end, 2) == "\r\n" ? 2 : 1);
  }
  return lines;
}

bool HasLongLine(std::string_view text) {
  const auto lines = Lines(text);
  return std::any_of(lines.begin(), lines.end(),
                     [](std::string_view line) { return line.size() > kLongestLine; });
}

std::string WithCrLf(std::string_view text) {
  std::string out;
  for (const std::string_view line : Lines(text)) out.append(line).append(kCrLf);
  return out;
}

std::string QuotedLine(std::string_view line) {
  std::string out;
  std::size_t column = 0;
  // One column stays free for the "=" of a soft break: 75 characters and the "=" make 76. An
  // escape arrives as one piece, so after 74 characters it moves whole to the next line, because
  // 74 + 3 is over 75.
  const auto put = [&](std::string_view piece) {
    if (column + piece.size() > kEncodedLineLength - 1) {
      out += "=\r\n";
      column = 0;
    }
    out += piece;
    column += piece.size();
  };
  for (std::size_t i = 0; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    const bool last = i + 1 == line.size();
    // White space at the end of a line is escaped because it may be stripped on the way. Before a
    // soft break it needs no escape, as the "=" follows it.
    if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last)) {
      put(std::string_view(&line[i], 1));
    } else {
      // High four bits first: "=" itself is 61, or 3 * 16 + 13, and becomes "=3D".
      const char escaped[3] = {'=', kHex[c >> 4], kHex[c & 15]};
      put(std::string_view(escaped, 3));
    }
  }
  return out;
}

// The characters "*", "'" and "%" are left out because they are the syntax of the extended form
// itself.
bool IsAttributeChar(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("!#$&+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// `name` (a parameter name) with the file name: quoted where it is plain ASCII, else in
// the extended form of RFC 2231.
std::string FileNameParameter(std::string_view name, std::string_view fileName) {
  // A quote or backslash would need escaping inside the quotes, so such a name takes the extended
  // form, as does one with a line break, which is not printable.
  const bool plain =
      AllPrintableAscii(fileName) && fileName.find_first_of("\"\\") == std::string_view::npos;
  if (plain) return std::string(name) + "=\"" + std::string(fileName) + "\"";
  std::string out = std::string(name) + "*=UTF-8''";
  for (const char c : fileName) {
    const auto byte = static_cast<unsigned char>(c);
    if (IsAttributeChar(byte)) {
      out += c;
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

std::string Mailbox(const std::string& name, const std::string& address) {
  const std::string plainName = WithoutLineBreaks(name);
  if (plainName.empty()) return "<" + address + ">";
  // An encoded word is not recognised inside quotes, so this form is returned without them.
  if (!AllPrintableAscii(plainName) || plainName.size() > kLongestPlainHeaderText)
    return EncodeHeaderText(plainName) + " <" + address + ">";
  std::string quoted = "\"";
  for (const char c : plainName) {
    // Either character would otherwise end the quoted name early or swallow the one after it.
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\" <" + address + ">";
}

std::string Join(const std::vector<std::string>& items, std::string_view separator) {
  std::string joined;
  for (const std::string& item : items) {
    if (!joined.empty()) joined += separator;
    joined += item;
  }
  return joined;
}

// The content headers and the encoded text of the body.
std::string BodyPart(const TMailMessage& message) {
  const std::string type = message.html ? "text/html" : "text/plain";
  // One line over 998 bytes switches the whole body to quoted-printable; otherwise the UTF-8 bytes
  // go out as they are and only the line ends change.
  const bool quoted = HasLongLine(message.body);
  std::string out = "Content-Type: " + type + "; charset=\"UTF-8\"\r\n";
  out += std::string("Content-Transfer-Encoding: ") + (quoted ? "quoted-printable" : "8bit") +
         kCrLf + kCrLf;
  out += quoted ? QuotedPrintable(message.body) : WithCrLf(message.body);
  return out;
}

std::string AttachmentPart(const TMailAttachment& attachment) {
  return "Content-Type: application/octet-stream; " +
         FileNameParameter("name", attachment.fileName) + kCrLf +
         "Content-Transfer-Encoding: base64\r\n" + "Content-Disposition: attachment; " +
         FileNameParameter("filename", attachment.fileName) + kCrLf + kCrLf +
         Base64Lines(attachment.content);
}

std::string TwoDigits(long value) {
  return std::string(value < 10 ? "0" : "") + std::to_string(value);
}

}  // namespace

std::string MailDate(double localTime, long utcOffsetMinutes) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const platform::win::DateTimeParts parts = platform::win::DecodeDateTime(localTime);
  // Day 0, 30 December 1899, was a Saturday.
  const auto day = static_cast<long>(std::floor(localTime));
  // Adding 6 puts day 0 on "Sat", and adding 7 keeps the sum from going negative for earlier days.
  // Day 46373 leaves 5, and (5 + 7 + 6) % 7 is 4, "Thu".
  const long weekday = ((day % 7) + 7 + 6) % 7;
  // The sign is written once from the whole offset, and the digits come from its absolute value:
  // -330 gives "-0530", and -30 gives "-0030".
  const long offset = std::labs(utcOffsetMinutes);
  return std::string(kDays[weekday]) + ", " + std::to_string(parts.day) + " " +
         kMonths[parts.month - 1] + " " + std::to_string(parts.year) + " " + TwoDigits(parts.hour) +
         ":" + TwoDigits(parts.minute) + ":" + TwoDigits(parts.second) + " " +
         (utcOffsetMinutes < 0 ? '-' : '+') + TwoDigits(offset / 60) + TwoDigits(offset % 60);
}

std::string EncodeHeaderText(std::string_view text) {
  const std::string kept = WithoutLineBreaks(text);
  // "=?" is not left plain, since a mail program could decode such text as an encoded word. A
  // plain text of 67 characters is over the limit and becomes two words, of 45 and 22 bytes.
  if (AllPrintableAscii(kept) && kept.size() <= kLongestPlainHeaderText &&
      kept.find("=?") == std::string::npos)
    return kept;
  std::string out;
  for (const std::string_view piece : Utf8Pieces(kept, kBytesPerWord)) {
    // The blank after the line break marks a folded header. Readers drop white space between
    // neighbouring encoded words, so the pieces join without a gap.
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + platform::crypto::Base64(piece) + "?=";
  }
  return out;
}

std::string QuotedPrintable(std::string_view text) {
  std::string out;
  for (const std::string_view line : Lines(text)) out += QuotedLine(line) + kCrLf;
  return out;
}

std::string Base64Lines(std::string_view bytes) {
  const std::string encoded = platform::crypto::Base64(bytes);
  std::string out;
  for (std::size_t i = 0; i < encoded.size(); i += kEncodedLineLength)
    out += encoded.substr(i, kEncodedLineLength) + kCrLf;
  return out;
}

std::string BuildMessage(const TMailMessage& message) {
  std::string out;
  out += "From: " + Mailbox(message.senderName, message.senderAddress) + kCrLf;
  // Folded, so that many recipients never make an overlong line.
  out += "To: " + Join(message.recipients, ",\r\n ") + kCrLf;
  out += "Subject: " + EncodeHeaderText(message.subject) + kCrLf;
  if (!message.date.empty()) out += "Date: " + message.date + kCrLf;
  if (!message.messageId.empty()) out += "Message-ID: <" + message.messageId + ">" + kCrLf;
  out += "MIME-Version: 1.0\r\n";
  if (!message.mailer.empty()) out += "X-Mailer: " + EncodeHeaderText(message.mailer) + kCrLf;
  if (message.important) out += "X-Priority: 1 (Highest)\r\nImportance: High\r\n";
  // The body part starts with its own content headers, so it must follow the last header directly,
  // with no empty line between.
  if (message.attachments.empty()) return out + BodyPart(message);

  const std::string separator = "--" + message.boundary;
  out += "Content-Type: multipart/mixed; boundary=\"" + message.boundary + "\"\r\n\r\n";
  // Text before the first separator belongs to no part; a program that understands multipart does
  // not show it.
  out += message.html ? "This is an HTML email." : "This is multi-part message in MIME format.";
  out += kCrLf;
  // A separator must stand at the start of a line. That holds because each part ends with CR LF,
  // even when its content is empty.
  out += separator + kCrLf + BodyPart(message);
  for (const TMailAttachment& attachment : message.attachments)
    out += separator + kCrLf + AttachmentPart(attachment);
  return out + separator + "--" + kCrLf;
}

}  // namespace email
