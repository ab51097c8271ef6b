/*
 * Tests the texts and error kinds of transport failures from tables whose rows hold an input or a
 * raising call and the exact message expected. The first test checks the number and text functions
 * for an errno value, then raises the same value, so that the raised error's code and message must
 * agree with them. The second runs raising calls through std::function, catches them by their
 * common base and compares the exact type, the message and the words callers search for. It ends
 * with the read time-out words whose case matters.
 */
#include "transports/TransportErrorTexts.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <functional>
#include <typeinfo>

#include "platform/win/Text.h"
#include "transports/FTPErrors.h"

namespace transports {
namespace {

// The upper-cased message, as callers search it for their words.
std::string Upper(std::string text) {
  // toupper is undefined for negative values other than EOF, so a byte above 0x7F has to become
  // unsigned first.
  for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Several errno values may share one number: EPIPE is reported as 10054 with the text of
// ECONNRESET, and EBADF as 10038 like ENOTSOCK. ENOENT takes the fallback number 10000 but keeps
// its own text.
TEST(TransportErrorTexts, SocketErrorsCarryTheNumbersCallersTest) {
  const struct {
    int errnoValue;
    int number;
    std::string_view text;
  } cases[] = {
      {ECONNRESET, 10054, "Connection reset by peer."},
      {EPIPE, 10054, "Connection reset by peer."},
      {ECONNABORTED, 10053, "Software caused connection abort."},
      {EADDRNOTAVAIL, 10049, "Cannot assign requested address."},
      {ENOTSOCK, 10038, "Socket operation on non-socket."},
      {EBADF, 10038, "Socket operation on non-socket."},
      {ETIMEDOUT, 10060, "Connection timed out."},
      {ECONNREFUSED, 10061, "Connection refused."},
      {EHOSTUNREACH, 10065, "No route to host."},
      {ENETUNREACH, 10051, "Network is unreachable."},
      {ENOENT, kOtherSocketError, "No such file or directory."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SocketErrorNumber(c.errnoValue), c.number) << c.errnoValue;
    EXPECT_EQ(SocketErrorText(c.errnoValue),
              "Socket Error # " + std::to_string(c.number) + "\r\n" + std::string(c.text));
    try {
      // The failure line below is reached only if the call returns. An error of another kind
      // passes this catch and fails the test as an uncaught exception.
      RaiseSocketError(c.errnoValue, "connect");
      ADD_FAILURE() << "no error raised";
    } catch (const EKZFTPSocketError& error) {
      EXPECT_EQ(error.Code(), platform::win::DWORD(c.number));
      EXPECT_EQ(error.what(), SocketErrorText(c.errnoValue) + " (connect)");
    }
  }
}

// Each failure raised as its kind, with the words its callers classify it by.
TEST(TransportErrorTexts, FailuresRaiseTheirKindWithTheirWords) {
  // Code 0 puts no number in front, and an empty operation adds no parentheses. In the PASS row
  // the mask replaces the rest of the reply, not only the password.
  const struct {
    std::function<void()> raise;
    // A type_info cannot be copied, so the row keeps a reference; the object typeid gives lives
    // until the program ends.
    const std::type_info& kind;
    std::string message;
    std::vector<std::string_view> upperWords;
  } cases[] = {
      {[] { RaiseReplyError(550, "No such file or directory"); },
       typeid(EKZFTPProtocolReplyError),
       "550 No such file or directory",
       {"550 ", "NO SUCH"}},
      {[] { RaiseReplyError(550, "/x: not found"); },
       typeid(EKZFTPProtocolReplyError),
       "550 /x: not found",
       {"550", "NOT FOUND"}},
      {[] { RaiseReplyError(0, "Bad server response"); },
       typeid(EKZFTPProtocolReplyError),
       "Bad server response",
       {}},
      {[] { RaiseReplyError(500, "'PASS s3cret': command not understood"); },
       typeid(EKZFTPProtocolReplyError),
       "500 'PASS ********",
       {}},
      {[] { RaiseReadTimeout(20000); },
       typeid(EKZFTPReadTimeout),
       "Read Timeout: the server sent nothing for 20 seconds (timed out).",
       {"TIME"}},
      {[] { RaiseSocketError(ECONNRESET, ""); },
       typeid(EKZFTPSocketError),
       "Socket Error # 10054\r\nConnection reset by peer.",
       {"SOCKET ERROR", "SOCKET"}},
      {[] { RaiseConnClosedGracefully(); },
       typeid(EKZFTPConnClosedGracefully),
       "Connection Closed Gracefully.",
       {"CONNECTION"}},
      {[] { RaiseNotConnected(); }, typeid(EKZFTPNotConnected), "Not connected.", {}},
  };
  for (const auto& c : cases) {
    try {
      c.raise();
      ADD_FAILURE() << "no error raised for " << c.message;
    } catch (const EKZFTPError& error) {
      // typeid on the caught reference gives the type really thrown, so a kind derived from the
      // expected one fails as well.
      EXPECT_EQ(typeid(error), c.kind) << c.message;
      EXPECT_EQ(error.what(), c.message);
      for (std::string_view word : c.upperWords) {
        EXPECT_NE(Upper(error.what()).find(word), std::string::npos) << c.message << " / " << word;
      }
    }
  }
  // The exact-case words of the HTTP and listing retries.
  EXPECT_NE(ReadTimeoutText(1).find("Timeout"), std::string::npos);
  EXPECT_NE(ReadTimeoutText(1).find("timed out"), std::string::npos);
}

}  // namespace
}  // namespace transports
