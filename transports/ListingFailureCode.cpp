// How a failed remote listing ends.
#include "transports/ListingFailureCode.h"

#include <initializer_list>

#include "base/TextHelpers.h"
#include "platform/win/Exception.h"
#include "platform/win/Locale.h"
#include "transports/FTPErrors.h"
#include "transports/FtpListing.h"

namespace transports {
namespace {

namespace pw = platform::win;

constexpr int kPathNotFound = 3;
constexpr int kAccessDenied = 5;
constexpr int kNotConnected = 55;
constexpr int kNetworkError = 59;

constexpr int kFtpFileUnavailable = 550;

// The codes by which a server says there is nothing at the path asked for.
bool SaysNotThere(int replyCode) {
  return replyCode == 404 || replyCode == 410 || replyCode == kFtpFileUnavailable;
}

// The message is upper-cased first, so "550 Permission denied" matches. Only these two English
// phrases count; a refusal worded otherwise is judged by its reply code alone.
bool SaysAccessRefused(const std::exception& error) {
  return base::ContainsAnyOf(pw::CharUpperW(pw::ExceptionMessage(error)),
                             {u"PERMISSION DENIED", u"ACCESS DENIED"});
}

// The casts also match derived types, and the first match wins, so the order decides for an error
// that fits more than one test. A plain EKZFTPError matches none of them and ends as kOther, even
// if its text begins with "550".
TListingFailureKind KindOf(const std::exception& error) {
  using enum TListingFailureKind;
  if (dynamic_cast<const EKZFTPCanceled*>(&error)) return kCancelled;
  if (dynamic_cast<const EKZFTPConnClosedGracefully*>(&error)) return kClosed;
  if (dynamic_cast<const EKZFTPNotConnected*>(&error)) return kNotConnected;
  if (dynamic_cast<const EKZFTPProtocolReplyError*>(&error)) return kReply;
  if (dynamic_cast<const EKZFTPReadTimeout*>(&error) ||
      dynamic_cast<const EKZFTPSocketError*>(&error)) {
    return kTimeoutOrSocket;
  }
  if (dynamic_cast<const EKZFTPAccessDenied*>(&error)) return kAccessDenied;
  if (dynamic_cast<const EKZFTPPathNotFound*>(&error)) return kPathNotFound;
  if (dynamic_cast<const EListingNotUnderstood*>(&error) ||
      dynamic_cast<const EKZFTPAnswerTooLong*>(&error) ||
      dynamic_cast<const EKZFTPListingIncomplete*>(&error)) {
    return kUnreadable;
  }
  return kOther;
}

}  // namespace

TListingFailure ListingFailureOf(const std::exception& error, bool cancelRequested) {
  TListingFailure failure;
  // A requested stop outweighs the error's type: a socket error that arrives while the run is
  // stopping counts as cancelled, not as a network failure.
  failure.Kind = cancelRequested ? TListingFailureKind::kCancelled : KindOf(error);
  // Filled in for a cancelled listing too; ListingFailureCode reads these two fields only when the
  // kind is kReply.
  if (const auto* reply = dynamic_cast<const EKZFTPProtocolReplyError*>(&error)) {
    failure.ReplyCode = int(reply->Code());
    failure.SaysAccessRefused = SaysAccessRefused(error);
  }
  return failure;
}

int ListingFailureCode(const TListingFailure& failure) {
  switch (failure.Kind) {
    case TListingFailureKind::kCancelled:
    // Cancelled shares code 3 with a missing path, so the code alone can't tell them apart; a
    // caller to whom it matters has to look at Kind.
    case TListingFailureKind::kPathNotFound:
      return kPathNotFound;
    case TListingFailureKind::kNotConnected:
      return kNotConnected;
    case TListingFailureKind::kAccessDenied:
      return kAccessDenied;
    case TListingFailureKind::kReply:
      // The refusal has to be tested before the reply code: "550 Permission denied" gives 5, and
      // only then does another 550 give 3. A 451 without such a text gives 59.
      if (failure.SaysAccessRefused) return kAccessDenied;
      return SaysNotThere(failure.ReplyCode) ? kPathNotFound : kNetworkError;
    case TListingFailureKind::kClosed:
    case TListingFailureKind::kTimeoutOrSocket:
    case TListingFailureKind::kUnreadable:
    case TListingFailureKind::kOther:
      return kNetworkError;
  }
  return kNetworkError;
}

bool SaysPathNotThere(const std::exception& error) {
  const TListingFailure failure = ListingFailureOf(error, false);
  // Without the test of the kind, a cancelled listing would pass for a missing folder, since its
  // code is 3 as well.
  return failure.Kind != TListingFailureKind::kCancelled &&
         ListingFailureCode(failure) == kPathNotFound;
}

bool IsEmptyListingReply(const std::exception& error) {
  const auto* reply = dynamic_cast<const EKZFTPProtocolReplyError*>(&error);
  // Narrower than SaysPathNotThere: a 404 or an EKZFTPPathNotFound means a missing folder and must
  // not be taken for an empty one.
  return reply && reply->Code() == kFtpFileUnavailable && !SaysAccessRefused(error);
}

}  // namespace transports
