/*
 * Throws the network clients' failures through WithTransportErrors and checks what comes out. A
 * table pairs each thrown failure with the exact remote-side kind and a piece of its message,
 * since callers choose their retries by both. A second test covers the advice given with a refused
 * certificate, and that an exception foreign to the clients passes through unchanged.
 */
#include "transports/ClientFailures.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <stdexcept>
#include <typeinfo>

#include "platform/ftp/Errors.h"
#include "platform/http/Errors.h"
#include "platform/net/Errors.h"
#include "platform/ssh/Errors.h"
#include "transports/FTPErrors.h"

namespace transports {
namespace {

namespace ftp = platform::ftp;
namespace http = platform::http;
namespace net = platform::net;
namespace ssh = platform::ssh;
using platform::crypto::CertificateProblem;

// Every client's failures become the kinds (and the words) the retry rules look for; a
// protocol's own failure wins over the kind it derives from.
TEST(ClientFailures, EachClientFailureBecomesItsKind) {
  // A row holds a step that throws, the exact type expected and words its message must contain.
  // The words also check conversions: 20000 milliseconds must read as "20 seconds", and
  // ECONNREFUSED must appear as 10061, its Windows Sockets number. Empty words are found in every
  // message, so such rows check the type alone.
  const struct {
    std::function<void()> fail;
    // A reference, because type_info cannot be copied; the object that typeid names lasts until
    // the program ends.
    const std::type_info& kind;
    std::string_view words;
  } cases[] = {
      {[] { throw net::UserAbort(); }, typeid(EKZFTPCanceled), ""},
      {[] { throw net::Timeout(20000); }, typeid(EKZFTPReadTimeout), "20 seconds"},
      {[] { throw net::SocketError(ECONNREFUSED, "connect"); }, typeid(EKZFTPSocketError),
       "Socket Error # 10061"},
      {[] { throw net::ClosedGracefully(); }, typeid(EKZFTPConnClosedGracefully),
       "Closed Gracefully"},
      {[] { throw net::NotConnected(); }, typeid(EKZFTPNotConnected), "Not connected."},
      {[] { throw net::LimitExceeded("a line of 70000 bytes"); }, typeid(EKZFTPAnswerTooLong),
       "70000"},
      {[] { throw net::Error("MODE Z: damaged data"); }, typeid(EKZFTPError), "MODE Z"},
      {[] { throw ftp::StorageExceeded(552, "Quota exceeded"); }, typeid(EKZFTPAllocationExceeded),
       "552 Quota exceeded"},
      {[] { throw ftp::RestartRefused(350, "Restarting at 0"); }, typeid(EKZFTPResumeRefused),
       "350 Restarting at 0"},
      {[] { throw ftp::ReplyError(550, "No such file"); }, typeid(EKZFTPProtocolReplyError),
       "550 No such file"},
      {[] { throw http::StatusError(507, "Insufficient Storage"); },
       typeid(EKZFTPAllocationExceeded), ""},
      {[] { throw http::StatusError(404, "Not Found"); }, typeid(EKZFTPProtocolReplyError),
       "404 Not Found"},
      {[] { throw http::BadResponse("a chunk without its size"); },
       typeid(EKZFTPProtocolReplyError), "Bad server response (a chunk without its size)"},
      {[] { throw ssh::SftpError(ssh::SftpError::kNoSuchFile, "No such file"); },
       typeid(EKZFTPPathNotFound), "No such file"},
      {[] { throw ssh::SftpError(ssh::SftpError::kPermissionDenied, "Permission denied"); },
       typeid(EKZFTPAccessDenied), "Permission denied"},
      {[] { throw ssh::ConnectionError("The connection broke."); }, typeid(EKZFTPSocketError),
       "The connection broke."},
      {[] { throw ssh::HostKeyRefused("The host key is not known."); }, typeid(EKZFTPError),
       "not known"},
  };
  for (const auto& c : cases) {
    try {
      WithTransportErrors(c.fail);
      // Reached when the step returned without throwing. It records the failure and lets the loop
      // go on to the next row.
      ADD_FAILURE() << "nothing raised for " << c.words;
    } catch (const EKZFTPError& error) {
      // The handler also accepts derived kinds, so the dynamic type is compared.
      // EKZFTPResumeRefused, for example, is an EKZFTPProtocolReplyError as well, and catching it
      // would not tell the two apart.
      EXPECT_EQ(typeid(error), c.kind) << error.what();
      EXPECT_NE(std::string(error.what()).find(c.words), std::string::npos) << error.what();
    }
  }
}

// A refused certificate says how to trust it; pinning only where the client takes a pin.
TEST(ClientFailures, ARefusedCertificateOffersPinningOnlyWhereTheClientTakesIt) {
  for (const bool pinnable : {true, false}) {
    try {
      WithTransportErrors([&] {
        throw net::CertificateRefused("The server's certificate was refused",
                                      CertificateProblem::kSelfSigned, {}, pinnable);
      });
      ADD_FAILURE() << "nothing raised";
    } catch (const EKZFTPError& error) {
      const std::string text = error.what();
      EXPECT_EQ(typeid(error), typeid(EKZFTPError));
      EXPECT_NE(text.find("was refused"), std::string::npos) << text;
      // Compares two truth values: the text must mention PinnedCertificates when pinning is
      // possible and must not mention it otherwise.
      EXPECT_EQ(text.find("PinnedCertificates") != std::string::npos, pinnable) << text;
    }
  }
  // What is no client failure passes as it was raised.
  EXPECT_THROW(WithTransportErrors([] { throw std::out_of_range("index"); }), std::out_of_range);
}

}  // namespace
}  // namespace transports
