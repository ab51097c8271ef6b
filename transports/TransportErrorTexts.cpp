// Texts and kinds of transport failures.
#include "transports/TransportErrorTexts.h"

#include <cerrno>
#include <system_error>

#include "base/SecretParameters.h"
#include "platform/win/Text.h"
#include "transports/FTPErrors.h"

namespace transports {
namespace {

// One row of the table below. Several errno values may share a number, as EBADF and ENOTSOCK do
// with 10038, so a number cannot be turned back into one errno.
struct TSocketError {
  int errnoValue;
  int number;
  // A view of a string literal, so it stays valid for the whole run.
  std::string_view text;
};

// errno values of socket calls and the Winsock numbers and texts they are reported with.
constexpr TSocketError kSocketErrors[] = {
    {EINTR, 10004, "Interrupted system call."},
    {EBADF, 10038, "Socket operation on non-socket."},
    {EACCES, 10013, "Permission denied."},
    {EFAULT, 10014, "Bad address."},
    {EINVAL, 10022, "Invalid argument."},
    {EMFILE, 10024, "Too many open files."},
    {EAGAIN, 10035, "Resource temporarily unavailable."},
    {EINPROGRESS, 10036, "Operation now in progress."},
    {EALREADY, 10037, "Operation already in progress."},
    {ENOTSOCK, 10038, "Socket operation on non-socket."},
    {EDESTADDRREQ, 10039, "Destination address required."},
    {EMSGSIZE, 10040, "Message too long."},
    {EPROTOTYPE, 10041, "Protocol wrong type for socket."},
    {ENOPROTOOPT, 10042, "Bad protocol option."},
    {EPROTONOSUPPORT, 10043, "Protocol not supported."},
    {ESOCKTNOSUPPORT, 10044, "Socket type not supported."},
    {EOPNOTSUPP, 10045, "Operation not supported on socket."},
    {EPFNOSUPPORT, 10046, "Protocol family not supported."},
    {EAFNOSUPPORT, 10047, "Address family not supported by protocol family."},
    {EADDRINUSE, 10048, "Address already in use."},
    {EADDRNOTAVAIL, 10049, "Cannot assign requested address."},
    {ENETDOWN, 10050, "Network is down."},
    {ENETUNREACH, 10051, "Network is unreachable."},
    {ENETRESET, 10052, "Net dropped connection or reset."},
    {ECONNABORTED, 10053, "Software caused connection abort."},
    {ECONNRESET, 10054, "Connection reset by peer."},
    // Writing to a connection the peer has closed.
    {EPIPE, 10054, "Connection reset by peer."},
    {ENOBUFS, 10055, "No buffer space available."},
    {EISCONN, 10056, "Socket is already connected."},
    {ENOTCONN, 10057, "Socket is not connected."},
    {ESHUTDOWN, 10058, "Cannot send or receive after socket is closed."},
    {ETOOMANYREFS, 10059, "Too many references, cannot splice."},
    {ETIMEDOUT, 10060, "Connection timed out."},
    {ECONNREFUSED, 10061, "Connection refused."},
    {ELOOP, 10062, "Too many levels of symbolic links."},
    {ENAMETOOLONG, 10063, "Name too long."},
    {EHOSTDOWN, 10064, "Host is down."},
    {EHOSTUNREACH, 10065, "No route to host."},
};

// Returns a pointer into the constant table, which the caller need not free, or nullptr for an
// errno without a row. Both callers must handle nullptr.
const TSocketError* FindSocketError(int errnoValue) {
  for (const TSocketError& error : kSocketErrors) {
    if (error.errnoValue == errnoValue) return &error;
  }
  return nullptr;
}

// Appends the operation in parentheses; without one the text stays as it is, with no empty pair.
std::string WithOperation(std::string text, std::string_view operation) {
  if (operation.empty()) return text;
  return text + " (" + std::string(operation) + ")";
}

}  // namespace

// An errno without a row is reported as kOtherSocketError, so the caller gets a number in either
// case.
int SocketErrorNumber(int errnoValue) {
  const TSocketError* error = FindSocketError(errnoValue);
  return error ? error->number : kOtherSocketError;
}

// Puts the number on the first line and the words on the second: ECONNREFUSED gives "Socket Error
// # 10061", a line break and "Connection refused."
std::string SocketErrorText(int errnoValue) {
  const TSocketError* error = FindSocketError(errnoValue);
  // The system's own message serves for an errno without a row; the full stop is added to match
  // the table's texts.
  const std::string text =
      error ? std::string(error->text) : std::generic_category().message(errnoValue) + ".";
  return "Socket Error # " + std::to_string(SocketErrorNumber(errnoValue)) + "\r\n" + text;
}

// The reply is masked before anything else, so both forms of the text carry the masked version.
// Code 0 means there is no number to show: 550 with "No such file" gives "550 No such file", 0
// gives the words alone.
std::string ReplyErrorText(int code, std::string_view replyText) {
  const std::string masked = base::MaskSecretsInText(replyText);
  if (code == 0) return masked;
  return std::to_string(code) + " " + masked;
}

std::string ReadTimeoutText(int timeoutMs) {
  // Rounds up to whole seconds: 1500 ms is reported as 2 and 20000 ms as 20, and a time-out below
  // one second reads as 1 rather than 0.
  const int seconds = (timeoutMs + 999) / 1000;
  return "Read Timeout: the server sent nothing for " + std::to_string(seconds) +
         " seconds (timed out).";
}

// Builds the message in up to three parts: the refusal itself, the validity period if one is
// given, and advice that depends on the problem. canPin affects only the unknown authority,
// self-signed and wrong host cases, where pinning is offered as a second way out.
std::string CertificateRefusalText(std::string_view refusal,
                                   platform::crypto::CertificateProblem problem,
                                   std::string_view validity, bool canPin) {
  using enum platform::crypto::CertificateProblem;
  // Either form ends the sentence, so the advice that uses it must be written without its own full
  // stop.
  const std::string orPin =
      canPin ? ", or pin the certificate's SHA-256 fingerprint under the server's name in "
               "section \"PinnedCertificates\"."
             : ".";
  std::string text(refusal);
  // The following sentences start with a blank and need a closed sentence before them, whether or
  // not the refusal came with a full stop.
  if (!text.ends_with('.')) text += '.';
  if (!validity.empty()) text += " It is valid only " + std::string(validity) + ".";
  // There is no default branch, so a compiler that checks enum switches can point out a problem
  // added later without advice.
  switch (problem) {
    case kExpired:
      return text +
             " The server needs a renewed certificate; if it has not expired, this "
             "computer's clock is wrong.";
    case kNotYetValid:
      return text + " Check this computer's clock, or wait until the certificate is valid.";
    case kUnknownAuthority:
      return text + " Name the authority that signed it in the setting \"FTPSCAFile\"" + orPin;
    case kSelfSigned:
      return text +
             " To trust the server's own certificate, name its own file in the setting "
             "\"FTPSCAFile\"" +
             orPin;
    case kWrongHost:
      return text +
             " It names another server than the side's URL: name the server in the URL "
             "as its certificate does" +
             orPin;
    // Pinning is already in use here, so this advice names it without regard to canPin.
    case kNotPinned:
      return text +
             " If the server was given a new certificate, pin that one's SHA-256 "
             "fingerprint under the server's name in section \"PinnedCertificates\".";
    // Nothing specific can be advised, so the refusal and the validity stand alone.
    case kOther:
      break;
  }
  return text;
}

// The operation appears only in the text; the exception also carries the number by itself, so a
// handler need not parse the message.
void RaiseSocketError(int errnoValue, std::string_view operation) {
  throw EKZFTPSocketError(WithOperation(SocketErrorText(errnoValue), operation),
                          SocketErrorNumber(errnoValue));
}

platform::win::WideString ServerText(std::string_view utf8) {
  return platform::win::Utf8ToWide(utf8);
}

// Treats what() as UTF-8, so an exception's message must have been built in that encoding.
platform::win::WideString ServerText(const std::exception& error) {
  return ServerText(std::string_view(error.what()));
}

// The code goes into the exception even when it is 0 and therefore left out of the text.
void RaiseReplyError(int code, std::string_view replyText) {
  throw EKZFTPProtocolReplyError(ServerText(ReplyErrorText(code, replyText)), code);
}

// Takes milliseconds; the message shows them as rounded-up seconds.
void RaiseReadTimeout(int timeoutMs) {
  throw EKZFTPReadTimeout(ReadTimeoutText(timeoutMs));
}

void RaiseConnClosedGracefully() {
  throw EKZFTPConnClosedGracefully(kConnClosedGracefullyText);
}

void RaiseNotConnected() {
  throw EKZFTPNotConnected(kNotConnectedText);
}

}  // namespace transports
