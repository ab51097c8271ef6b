// The message bytes, compared whole: headers, encoded words, quoted-printable and base64.
#include "email/MimeMessage.h"

#include <gtest/gtest.h>

namespace email {
namespace {

// Compares the output byte for byte, so a changed header order, fold or line end fails a test. The
// first four tests call one encoder each with small inputs. The two message tests start from
// Report(), change just the fields they are about, and share kReportHeaders for the lines after
// From.
TEST(MimeMessageTest, HeaderTextsAreEncodedWhereTheyMustBe) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"Docs: 2 copied", "Docs: 2 copied"},
      // A line break in a result text never starts a header of its own.
      {"Docs: failed\r\nBcc: x@example.test", "Docs: failedBcc: x@example.test"},
      {"Docs: fai\nled", "Docs: failed"},
      {"Büro: 1 copied", "=?UTF-8?B?QsO8cm86IDEgY29waWVk?="},
      // Text that reads like an encoded word is encoded itself.
      {"=?x?=", "=?UTF-8?B?PT94Pz0=?="},
      // A long text is split into words of whole characters on folded lines.
      {std::string(44, 'a') + "é" + std::string(30, 'b'),
       "=?UTF-8?B?YWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWE=?=\r\n "
       "=?UTF-8?B?w6liYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmJiYmI=?="},
  };
  // In the last row the 45-byte limit falls between the two bytes of "é", so the first word ends
  // after 44 letters and the "é" opens the second.
  for (const auto& c : cases) EXPECT_EQ(EncodeHeaderText(c.text), c.expected) << c.text;
}

TEST(MimeMessageTest, QuotedPrintableKeepsLinesShortAndBytesExact) {
  const std::string long_line = std::string(80, 'x');
  // The input ends its lines with LF, with CR LF and with nothing, and all three come out with CR
  // LF. The blank after "é" ends its line and becomes "=20"; the one after the equals sign stays.
  EXPECT_EQ(QuotedPrintable(long_line + "\n= é \r\nend"),
            std::string(75, 'x') + "=\r\n" + std::string(5, 'x') + "\r\n=3D =C3=A9=20\r\nend\r\n");
  // An escape is never cut by a soft break.
  EXPECT_EQ(QuotedPrintable(std::string(74, 'y') + "="), std::string(74, 'y') + "=\r\n=3D\r\n");
}

TEST(MimeMessageTest, Base64LinesHoldSeventySixCharacters) {
  // 100 bytes make 136 characters: 99 of them give 132 slashes, and the last byte gives "/w==".
  // After a line of 76, 60 are left.
  const std::string encoded = Base64Lines(std::string(100, '\xff'));
  EXPECT_EQ(encoded, std::string(76, '/') + "\r\n" + std::string(57, '/') + "w==\r\n");
  EXPECT_EQ(Base64Lines("ab"), "YWI=\r\n");
  EXPECT_EQ(Base64Lines(""), "");
}

TEST(MimeMessageTest, DateHeaderNamesTheWeekdayAndTheOffset) {
  EXPECT_EQ(MailDate(46373 + 0.5, 60), "Thu, 17 Dec 2026 12:00:00 +0100");
  // One minute past midnight and an offset with a half hour: the hours and minutes of the offset
  // share one minus sign.
  EXPECT_EQ(MailDate(46374 + 1.0 / 1440, -330), "Fri, 18 Dec 2026 00:01:00 -0530");
  // The day has no leading zero although the hour has one, and an offset of 0 gets a plus.
  EXPECT_EQ(MailDate(45292.25, 0), "Mon, 1 Jan 2024 06:00:00 +0000");
}

// The headers of Report() between From and the content.
const std::string kReportHeaders =
    "To: ann@example.test,\r\n bob@example.test\r\n"
    "Subject: Docs: 1 copied\r\n"
    "Date: Thu, 17 Dec 2026 10:00:00 +0100\r\n"
    "Message-ID: <1.2@host>\r\n"
    "MIME-Version: 1.0\r\n"
    "X-Mailer: Vorelda v4.0.0\r\n";

// A fresh message for each test, without attachments. The boundary is left empty, so a test that
// adds attachments must set one.
TMailMessage Report() {
  TMailMessage message;
  message.senderName = "Vorelda";
  message.senderAddress = "sync@example.test";
  message.recipients = {"ann@example.test", "bob@example.test"};
  message.subject = "Docs: 1 copied";
  message.html = true;
  message.mailer = "Vorelda v4.0.0";
  message.date = "Thu, 17 Dec 2026 10:00:00 +0100";
  message.messageId = "1.2@host";
  // The LF line ends must come out as CR LF. The leading dot stays single, because doubling it
  // belongs to the SMTP transfer and not to the message.
  message.body = "<html>\n.line with a dot\n";
  return message;
}

TEST(MimeMessageTest, SinglePartMessage) {
  TMailMessage message = Report();
  message.important = true;
  EXPECT_EQ(BuildMessage(message), "From: \"Vorelda\" <sync@example.test>\r\n" + kReportHeaders +
                                       "X-Priority: 1 (Highest)\r\n"
                                       "Importance: High\r\n"
                                       "Content-Type: text/html; charset=\"UTF-8\"\r\n"
                                       "Content-Transfer-Encoding: 8bit\r\n"
                                       "\r\n"
                                       "<html>\r\n"
                                       ".line with a dot\r\n");
}

TEST(MimeMessageTest, AttachmentsMakeMultipartMixed) {
  TMailMessage message = Report();
  message.html = false;
  // The "ë" turns the whole name into an encoded word, in which the quotes need no backslash.
  message.senderName = "Zoë \"Z\"";
  // 1000 bytes without a break are over the 998 a line may have, which forces quoted-printable.
  message.body = std::string(1000, 'L');
  // In quoted-printable a "=" is followed by hex digits or a line break, so "=_" cannot turn up in
  // the encoded body.
  message.boundary = "=_b1";
  // The first name is plain ASCII and stays in quotes. The "ü" forces the extended form on the
  // second, where the blank and the percent sign are then escaped too, as %20 and %25.
  message.attachments = {{"Docs - 1.log", "log\r\n"}, {"Büro 50%.log", "x"}};
  EXPECT_EQ(BuildMessage(message),
            "From: =?UTF-8?B?Wm/DqyAiWiI=?= <sync@example.test>\r\n" + kReportHeaders +
                "Content-Type: multipart/mixed; boundary=\"=_b1\"\r\n"
                "\r\n"
                "This is multi-part message in MIME format.\r\n"
                "--=_b1\r\n"
                "Content-Type: text/plain; charset=\"UTF-8\"\r\n"
                "Content-Transfer-Encoding: quoted-printable\r\n"
                "\r\n" +
                QuotedPrintable(std::string(1000, 'L')) +
                "--=_b1\r\n"
                "Content-Type: application/octet-stream; name=\"Docs - 1.log\"\r\n"
                "Content-Transfer-Encoding: base64\r\n"
                "Content-Disposition: attachment; filename=\"Docs - 1.log\"\r\n"
                "\r\n"
                "bG9nDQo=\r\n"
                "--=_b1\r\n"
                "Content-Type: application/octet-stream; name*=UTF-8''B%C3%BCro%2050%25.log\r\n"
                "Content-Transfer-Encoding: base64\r\n"
                "Content-Disposition: attachment; filename*=UTF-8''B%C3%BCro%2050%25.log\r\n"
                "\r\n"
                "eA==\r\n"
                "--=_b1--\r\n");
}

}  // namespace
}  // namespace email
