// The code of a failed listing by its error's kind: only a server that says a folder is not
// there makes "path not found"; words in a message never do.
#include "transports/ListingFailureCode.h"

#include <gtest/gtest.h>

#include <functional>

#include "transports/FTPErrors.h"
#include "transports/FtpListing.h"

namespace transports {
namespace {

TEST(ListingFailureCodeTest, TheErrorsKindDecidesTheCode) {
  // The error is thrown and caught rather than stored, so that it reaches the code as a
  // std::exception reference that keeps its real type, which the casts depend on.
  struct Case {
    const char* what;
    std::function<void()> raise;
    bool cancelRequested;
    int code;
  };
  // Several rows set the words against the type or code: the reply without a code says "404 NOT
  // FOUND" and still gives 59, as does the plain EKZFTPError that quotes a 550. The last row
  // raises an error of no known kind, yet gives 3 because cancelRequested is true.
  const Case cases[] = {
      {"not there", [] { throw EKZFTPPathNotFound(u"/data/sub: no such file or folder"); }, false,
       3},
      {"FTP 550", [] { throw EKZFTPProtocolReplyError(u"550 sub: No such file", 550); }, false, 3},
      {"HTTP 404", [] { throw EKZFTPProtocolReplyError(u"404 Not Found", 404); }, false, 3},
      {"HTTP 410", [] { throw EKZFTPProtocolReplyError(u"410 Gone", 410); }, false, 3},
      {"550 refusing", [] { throw EKZFTPProtocolReplyError(u"550 Permission denied", 550); }, false,
       5},
      {"access denied", [] { throw EKZFTPAccessDenied(u"/data/sub: access denied"); }, false, 5},
      {"not connected", [] { throw EKZFTPNotConnected(u"Not connected."); }, false, 55},
      {"other reply", [] { throw EKZFTPProtocolReplyError(u"451 Local error", 451); }, false, 59},
      {"reply without code", [] { throw EKZFTPProtocolReplyError(u"404 NOT FOUND"); }, false, 59},
      {"time-out", [] { throw EKZFTPReadTimeout(u"Read Timeout"); }, false, 59},
      {"closed", [] { throw EKZFTPConnClosedGracefully(u"Connection Closed Gracefully."); }, false,
       59},
      {"unreadable", [] { throw EListingNotUnderstood(u"no known format"); }, false, 59},
      {"cut short", [] { throw EKZFTPListingIncomplete(u"no next marker"); }, false, 59},
      {"no known kind saying not found",
       [] { throw EKZFTPError(u"550 No such file or directory: not found"); }, false, 59},
      {"no known kind", [] { throw std::runtime_error("odd"); }, false, 59},
      {"cancelled", [] { throw EKZFTPCanceled(); }, false, 3},
      {"failure while the run stops", [] { throw EKZFTPError(u"odd"); }, true, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.raise();
      // FAIL returns from the test, so a row that raises nothing also ends the rows after it.
      FAIL() << "nothing raised";
    } catch (const std::exception& error) {
      EXPECT_EQ(ListingFailureCode(ListingFailureOf(error, c.cancelRequested)), c.code);
    }
  }
}

// Only the reply code 550 to the listing of a folder just entered is an empty listing.
TEST(ListingFailureCodeTest, OnlyA550ReplyThatRefusesNothingIsAnEmptyListing) {
  EXPECT_TRUE(IsEmptyListingReply(EKZFTPProtocolReplyError(u"550 No files found", 550)));
  EXPECT_FALSE(IsEmptyListingReply(EKZFTPProtocolReplyError(u"550 Permission denied", 550)));
  // The text is that of the first check; only the code differs, so this shows that the code
  // decides.
  EXPECT_FALSE(IsEmptyListingReply(EKZFTPProtocolReplyError(u"450 No files found", 450)));
  // The 550 here is a byte count in an error that is not a reply, so it must not be read as a
  // reply code.
  EXPECT_FALSE(IsEmptyListingReply(EKZFTPError(u"Socket error after 550 bytes")));
  // This type does mean a missing path to SaysPathNotThere, but it is no reply and so never an
  // empty listing.
  EXPECT_FALSE(IsEmptyListingReply(EKZFTPPathNotFound(u"550 no such file")));
}

// A check of a folder that is not made yet expects "not there"; every other failure,
// whatever its words, is one.
TEST(ListingFailureCodeTest, OnlyTheServerSayingNothingIsThereIsPathNotThere) {
  EXPECT_TRUE(SaysPathNotThere(EKZFTPPathNotFound(u"/data/sub: no such file or folder")));
  EXPECT_TRUE(SaysPathNotThere(EKZFTPProtocolReplyError(u"550 No such file", 550)));
  EXPECT_TRUE(SaysPathNotThere(EKZFTPProtocolReplyError(u"404 Not Found", 404)));
  // The same 550 as above with a refusing text: its code becomes 5 and the answer turns to false.
  EXPECT_FALSE(SaysPathNotThere(EKZFTPProtocolReplyError(u"550 Permission denied", 550)));
  // 405 is not among the codes for a missing path, so it falls to 59 like any other reply.
  EXPECT_FALSE(SaysPathNotThere(EKZFTPProtocolReplyError(u"405 Not Allowed", 405)));
  EXPECT_FALSE(SaysPathNotThere(EKZFTPAccessDenied(u"/data/sub: access denied")));
  EXPECT_FALSE(SaysPathNotThere(EKZFTPError(u"550 No such file or directory: not found")));
  EXPECT_FALSE(SaysPathNotThere(EKZFTPReadTimeout(u"Read Timeout")));
  // ListingFailureCode gives 3 for this error too; only the separate test of the kind makes the
  // answer false.
  EXPECT_FALSE(SaysPathNotThere(EKZFTPCanceled()));
}

}  // namespace
}  // namespace transports
