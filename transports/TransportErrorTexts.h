// The texts of transport failures and the error kinds they are raised as. Callers decide
// retries by words in these texts ("Socket Error", "Timeout", a reply's "550 " ...), so every
// layer builds its messages here and nowhere else; transports/README.md has the table.
#pragma once

#include <exception>
#include <string>
#include <string_view>

#include "platform/crypto/CertificateProblems.h"
#include "platform/win/Types.h"

namespace transports {

// The number a socket error is reported with: the Winsock number of the errno value of a
// failed socket call (ECONNRESET 10054, ETIMEDOUT 10060 ...), kOtherSocketError for an errno
// value without one.
inline constexpr int kOtherSocketError = 10000;
int SocketErrorNumber(int errnoValue);

// A text of a server or of a client library, which holds the server's names in UTF-8 as they
// came: the message of the error kind raised for it. (A byte text given to an error kind
// is read in the system code page, which would show "código" as "cÃ³digo".)
platform::win::WideString ServerText(std::string_view utf8);
platform::win::WideString ServerText(const std::exception& error);

// "Socket Error # <number>" CR LF and the error's text.
std::string SocketErrorText(int errnoValue);
// "<code> <reply text>", or the reply text alone when no code is known (code 0). Secrets a
// server echoes ("500 'PASS ...' not understood") are masked.
std::string ReplyErrorText(int code, std::string_view replyText);
// A read that waited the whole time-out for data.
std::string ReadTimeoutText(int timeoutMs);
// The text of a server certificate the TLS layer refused: the refusal, the dates the
// certificate is valid for ("from <date> to <date>", where known), and what mends that
// problem. `canPin`: the side may trust a certificate by its fingerprint in section
// "PinnedCertificates".
std::string CertificateRefusalText(std::string_view refusal,
                                   platform::crypto::CertificateProblem problem,
                                   std::string_view validity, bool canPin);
inline constexpr std::string_view kConnClosedGracefullyText = "Connection Closed Gracefully.";
inline constexpr std::string_view kNotConnectedText = "Not connected.";

// The failures raised as their error kind (transports/FTPErrors.h), with the texts above.
// A socket error carries its number as the error's code, a reply error its reply code.
// The operation ("connect", "read" ...) is named after the text so a log tells which call
// failed; classifying words stay in front of it.
[[noreturn]] void RaiseSocketError(int errnoValue, std::string_view operation);
[[noreturn]] void RaiseReplyError(int code, std::string_view replyText);
[[noreturn]] void RaiseReadTimeout(int timeoutMs);
[[noreturn]] void RaiseConnClosedGracefully();
[[noreturn]] void RaiseNotConnected();

}  // namespace transports
