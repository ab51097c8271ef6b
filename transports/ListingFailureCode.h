// The result code of a remote listing that failed, decided by the kind of its error and never
// by the words of its message: only a server that says a folder is not there makes "path not
// found", and a failure of no known kind is a failure, never a folder that is not there.
#pragma once

#include <exception>

namespace transports {

// What a listing's error says about the folder.
enum class TListingFailureKind {
  kCancelled,  // the run or the traverser was stopped: the caller checks the run itself
  kClosed,     // the server closed the connection
  kNotConnected,
  kReply,  // an unexpected reply: its code tells
  kTimeoutOrSocket,
  kAccessDenied,
  kPathNotFound,  // the server says the folder is not there
  kUnreadable,    // a listing in no known format or cut short: listing again reads the same
  kOther,         // any other failure
};

struct TListingFailure {
  TListingFailureKind Kind = TListingFailureKind::kOther;
  // The reply code of a reply error; 0 when none is known.
  int ReplyCode = 0;
  // A reply whose text says that access is refused. FTP's 550 stands for a missing path and
  // for a refusal alike; the text only tells which of the two failures it is.
  bool SaysAccessRefused = false;
};

// The failure an error of a listing stands for; cancelled when the run asked to stop.
TListingFailure ListingFailureOf(const std::exception& error, bool cancelRequested);

// 3 path not found, 5 access denied, 55 not connected or 59 any other failure.
int ListingFailureCode(const TListingFailure& failure);

// The server's answer that nothing is at the path asked for (an FTP 550 that does not refuse,
// an HTTP 404 or 410, SFTP "no such file"), by the error's kind and reply code alone.
bool SaysPathNotThere(const std::exception& error);

// An FTP server's answer to the listing of a folder it just let the client enter: "550"
// there means nothing to list (some servers answer an empty folder so), unless it refuses.
bool IsEmptyListingReply(const std::exception& error);

}  // namespace transports
