// The errors of the remote sides. Every transport failure is an EKZFTPError or one of its
// kinds; callers choose their retries by the kind and, where a server's words decide, by the
// message text, so the texts come from TransportErrorTexts.h (the table is in README.md).
#pragma once

#include "base/KZExceptionReport.h"
#include "base/LocalisableTexts.h"
#include "platform/win/Exception.h"
#include "platform/win/Text.h"

namespace transports {

// Any transport failure without a more specific kind: the server's or the client's text.
class EKZFTPError : public base::SoftException {
 public:
  using SoftException::SoftException;
};

// The server closed the connection.
class EKZFTPConnClosedGracefully : public EKZFTPError {
 public:
  using EKZFTPError::EKZFTPError;
};

// An operation needs a connection and there is none, or it could not be opened.
class EKZFTPNotConnected : public EKZFTPError {
 public:
  using EKZFTPError::EKZFTPError;
};

// The user or the run cancelled, or the transfer was aborted: "Operation Canceled".
class EKZFTPCanceled : public EKZFTPError {
 public:
  EKZFTPCanceled() : EKZFTPError(base::txtOperationCanceled()) {}
};

// A transfer ended short.
class EKZFTPIncomplete : public EKZFTPError {
 public:
  using EKZFTPError::EKZFTPError;
};

// An unexpected reply: "<code> <reply text>" where the code is known.
class EKZFTPProtocolReplyError : public EKZFTPError {
 public:
  using EKZFTPError::EKZFTPError;
};

// The server would not continue a transfer where it was asked to (it named another restart
// point): the transfer has to start from its beginning.
class EKZFTPResumeRefused : public EKZFTPProtocolReplyError {
 public:
  using EKZFTPProtocolReplyError::EKZFTPProtocolReplyError;
};

// The server's answer ran over what the client takes in one piece (a line or reply without
// end, a listing beyond any real folder's): a failure, never a shorter answer.
class EKZFTPAnswerTooLong : public EKZFTPError {
 public:
  using EKZFTPError::EKZFTPError;
};

// No data within the time-out.
class EKZFTPReadTimeout : public EKZFTPError {
 public:
  using EKZFTPError::EKZFTPError;
};

class EKZFTPSocketError : public EKZFTPError {
 public:
  using EKZFTPError::EKZFTPError;
};

// The server's storage is exhausted.
class EKZFTPAllocationExceeded : public EKZFTPError {
 public:
  using EKZFTPError::EKZFTPError;
};

// The server holds other bytes than were sent (its digest of an upload differs from ours).
class EKZFTPContentMismatch : public EKZFTPError {
 public:
  using EKZFTPError::EKZFTPError;
};

// A folder to be removed still holds entries.
class EKZFTPFolderNotEmpty : public EKZFTPError {
 public:
  using EKZFTPError::EKZFTPError;
};

// The local source of an upload cannot be read, a remote file cannot be opened, or the
// server refuses access.
class EKZFTPAccessDenied : public EKZFTPError {
 public:
  using EKZFTPError::EKZFTPError;
};

// The server says the file or folder is not there.
class EKZFTPPathNotFound : public EKZFTPError {
 public:
  using EKZFTPError::EKZFTPError;
};

// A listing that stopped before its end (a page that names no later place to go on from, a
// page the service failed to give): the folder cannot be listed, and listing it again at
// once reads the same.
class EKZFTPListingIncomplete : public EKZFTPError {
 public:
  using EKZFTPError::EKZFTPError;
};

// An HTTP or WebDAV redirection that is not followed.
class EKZFTPNoRedirection : public EKZFTPError {
 public:
  using EKZFTPError::EKZFTPError;
};

}  // namespace transports
