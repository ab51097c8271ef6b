// The network clients' failures as remote-side error kinds.
#include "transports/ClientFailures.h"

#include "base/LocalisableTexts.h"
#include "platform/ftp/Errors.h"
#include "platform/http/Errors.h"
#include "platform/net/Errors.h"
#include "platform/ssh/Errors.h"
#include "transports/FTPErrors.h"
#include "transports/TransportErrorTexts.h"
#include "transports/WebRequests.h"

namespace transports {
namespace {

namespace ftp = platform::ftp;
namespace http = platform::http;
namespace net = platform::net;
namespace ssh = platform::ssh;

[[noreturn]] void RaiseHttpStatus(const http::StatusError& error) {
  // These two statuses must be picked out before the general reply error. They carry the program's
  // own text for a full storage instead of the server's reason.
  if (error.Status() == 413 || error.Status() == 507) {
    throw EKZFTPAllocationExceeded(base::txtWebSpaceIsFull());
  }
  RaiseReplyError(error.Status(), error.Reason());
}

// The two statuses with a kind of their own are tested first; what remains becomes a plain
// EKZFTPError with the server's text.
[[noreturn]] void RaiseSftpStatus(const ssh::SftpError& error) {
  if (error.NoSuchPath()) throw EKZFTPPathNotFound(ServerText(error));
  if (error.PermissionDenied()) throw EKZFTPAccessDenied(ServerText(error));
  throw EKZFTPError(ServerText(error));
}

}  // namespace

void RaiseClientFailure() {
  try {
    // Rethrowing the current exception lets the handlers below select by its real type. Outside a
    // catch block there is nothing to rethrow and the program would terminate. An exception that
    // no handler matches goes on to the caller as it was.
    throw;
  } catch (const net::UserAbort&) {
    throw EKZFTPCanceled();
  } catch (const net::ClosedGracefully&) {
    RaiseConnClosedGracefully();
  } catch (const net::NotConnected&) {
    RaiseNotConnected();
  } catch (const net::Timeout& error) {
    RaiseReadTimeout(error.TimeoutMs());
  } catch (const net::SocketError& error) {
    RaiseSocketError(error.Errno(), error.what());
  } catch (const net::CertificateRefused& error) {
    throw EKZFTPError(ServerText(
        CertificateRefusalText(error.what(), error.Problem(), error.Validity(), error.Pinnable())));
  } catch (const net::LimitExceeded& error) {
    throw EKZFTPAnswerTooLong(ServerText(error));
  } catch (const ftp::StorageExceeded& error) {
    // Handlers are tried from top to bottom, so the two specific FTP failures must stay ahead of
    // ftp::ReplyError; one derived from it would otherwise be reported as an ordinary reply.
    throw EKZFTPAllocationExceeded(ServerText(ReplyErrorText(error.Code(), error.what())),
                                   error.Code());
  } catch (const ftp::RestartRefused& error) {
    throw EKZFTPResumeRefused(ServerText(ReplyErrorText(error.Code(), error.what())), error.Code());
  } catch (const ftp::ReplyError& error) {
    RaiseReplyError(error.Code(), error.what());
  } catch (const http::StatusError& error) {
    RaiseHttpStatus(error);
  } catch (const http::BadResponse& error) {
    // A broken answer is the server's failure, never an answer that something is not there.
    RaiseReplyError(0, HttpErrorText(error));
  } catch (const ssh::SftpError& error) {
    RaiseSftpStatus(error);
  } catch (const ssh::ConnectionError& error) {
    throw EKZFTPSocketError(ServerText(error));
  } catch (const net::Error& error) {
    // The general kind comes last for the same reason: placed higher, it would take the failures
    // derived from net::Error before their own handlers saw them.
    throw EKZFTPError(ServerText(error));
  }
}

}  // namespace transports
