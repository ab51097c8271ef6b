/*
 * Tests the transport helpers with tables of inputs and expected results. The upload check runs on
 * a memory stream that records where and how much was read and can fail from a chosen offset on,
 * so both the range read and the restored position are visible. The feature list tests start from
 * two complete replies and derive the others by replacing text, so that each row differs from a
 * known set in one respect.
 */
#include "transports/TransportHelpers.h"

#include <gtest/gtest.h>

#include "platform/win/Errors.h"
#include "transports/FTPErrors.h"

namespace transports {
namespace {

// Each row runs both ways: the name is escaped and the escaped form must give the name again,
// including names without a query, which neither direction may change.
TEST(EscapeQueryPart, TurnsTheQueryIntoAFileName) {
  const struct {
    std::string_view name;
    std::string_view escaped;
  } cases[] = {
      {"page.php?id=3/4:5",
       "page.php\xBFid=3\xB4"
       "4\xB7"
       "5"},
      {"a/b:c/page?x?y", "a/b:c/page\xBFx\xBFy"},
      {"index.html", "index.html"},
      {"dir/a:b", "dir/a:b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeQueryPart(c.name), c.escaped) << c.name;
    EXPECT_EQ(UnescapeQueryPart(c.escaped), c.name) << c.name;
  }
  // The escape bytes inside UTF-8 characters (C3 B4 is "ô", C2 BF "¿") stay.
  EXPECT_EQ(UnescapeQueryPart("c\xC3\xB4te\xC2\xBF.html\xBFq=\xC3\xB7"),
            "c\xC3\xB4te\xC2\xBF.html?q=\xC3\xB7");
}

// Counts what is read; reads short, with a lock violation, from a given offset on.
class TestStream : public base::TMemoryStream {
 public:
  // With unreadableFrom equal to the size, the whole stream can be read; a smaller value makes
  // reads that reach beyond it come back short.
  TestStream(size_t size, base::Int64 unreadableFrom)
      : TMemoryStream(std::string(size, 'x')), unreadableFrom_(unreadableFrom) {}

  int Read(void* buffer, int count) override {
    // Noted before the read, which moves the position on.
    readFrom = Position();
    // From position 150,000 with the limit at 240,000, 90,000 bytes are readable. Past the limit
    // the difference is negative and is raised to 0.
    const base::Int64 readable = std::max<base::Int64>(0, unreadableFrom_ - Position());
    const int done = TMemoryStream::Read(buffer, int(std::min<base::Int64>(count, readable)));
    // Set after the read and only when it is short, so that the caller finds this code as the last
    // error.
    if (done < count) platform::win::SetLastError(platform::win::ERROR_LOCK_VIOLATION);
    bytesRead += done;
    return done;
  }

  // Stays -1 when nothing is read, which is how the row for an empty source shows that Read was
  // not called.
  base::Int64 readFrom = -1;
  base::Int64 bytesRead = 0;

 private:
  base::Int64 unreadableFrom_;
};

// The last row has nothing left to send, yet the final 100,000 bytes are still read and the
// position returns to the end.
TEST(CheckUploadSource, ReadsTheLastBytesToSendAndKeepsThePosition) {
  const struct {
    size_t size;
    base::Int64 position;
    base::Int64 readFrom;
    base::Int64 bytesRead;
  } cases[] = {
      {0, 0, -1, 0},
      {50, 10, 0, 50},
      {250'000, 0, 0, 100'000},
      {250'000, 200'000, 150'000, 100'000},
      {250'000, 250'000, 150'000, 100'000},
  };
  for (const auto& c : cases) {
    TestStream source(c.size, base::Int64(c.size));
    source.SetPosition(c.position);
    CheckUploadSource(source);
    EXPECT_EQ(source.readFrom, c.readFrom) << c.size << "@" << c.position;
    EXPECT_EQ(source.bytesRead, c.bytesRead) << c.size << "@" << c.position;
    EXPECT_EQ(source.Position(), c.position) << c.size << "@" << c.position;
  }
}

// The check reads 100,000 bytes from 150,000 and gets 90,000, with the lock violation as the last
// error. The message must carry that error's text and not the one for an early end of file.
TEST(CheckUploadSource, AnUnreadableSourceIsDeniedWithTheSystemText) {
  TestStream source(250'000, 240'000);
  source.SetPosition(200'000);
  try {
    CheckUploadSource(source);
    ADD_FAILURE() << "an unreadable source passed";
  } catch (const EKZFTPAccessDenied& error) {
    EXPECT_EQ(std::string(error.what()),
              "CANNOT OPEN SOURCE FILE: " +
                  platform::win::SystemErrorText(platform::win::ERROR_LOCK_VIOLATION));
  }
  // The position must be back although the check threw.
  EXPECT_EQ(source.Position(), 200'000);
}

// A full reply with its opening and closing lines and indented features, to show that the set is
// found inside it.
constexpr std::string_view kFirstSet =
    "211-Features:\r\n AUTH TLS\r\n CLNT\r\n EPRT\r\n EPSV\r\n MDTM\r\n"
    " MLST type*;size*;created;modify*;\r\n PASV\r\n PBSZ\r\n PROT\r\n REST STREAM\r\n SIZE\r\n"
    " SSCN\r\n TVFS\r\n UTF8\r\n XCRC \"filename\" SP EP\r\n XMD5 \"filename\" SP EP\r\n211 End";

constexpr std::string_view kSecondSet =
    "211-Features:\r\n AUTH TLS\r\n CCC\r\n CLNT\r\n CPSV\r\n EPRT\r\n EPSV\r\n MDTM\r\n MFCT\r\n"
    " MFMT\r\n MLST type*;size*;create;modify*;\r\n MODE Z\r\n PASV\r\n PBSZ\r\n PROT\r\n"
    " REST STREAM\r\n SIZE\r\n SSCN\r\n TVFS\r\n UTF8\r\n XCRC \"filename\" SP EP\r\n"
    " XMD5 \"filename\" SP EP\r\n XSHA1 \"filename\" SP EP\r\n211 End";

// The search goes on behind the inserted text, so a replacement that contains `from`, such as a
// longer indentation after CR LF, is not replaced again without end. `from` must not be empty.
std::string Replaced(std::string_view text, std::string_view from, std::string_view to) {
  std::string result(text);
  for (size_t at = result.find(from); at != std::string::npos;
       at = result.find(from, at + to.size())) {
    result.replace(at, from.size(), to);
  }
  return result;
}

// Blanks are ignored even inside words, so "R E S T  STREAM" still matches. One line left out, or
// LF in place of CR LF, breaks the match.
TEST(FeatureListAllowsTimes, KnowsTheTwoSetsWhateverTheirSpacing) {
  const struct {
    std::string reply;
    bool allows;
  } cases[] = {
      {std::string(kFirstSet), true},
      {std::string(kSecondSet), true},
      {Replaced(kFirstSet, "\r\n ", "\r\n    "), true},
      {Replaced(kSecondSet, "\r\n211 End", ""), true},
      {Replaced(Replaced(kFirstSet, "\r\n ", "\r\n"), "REST STREAM", "R E S T  STREAM"), true},
      {Replaced(kFirstSet, " SSCN\r\n", ""), false},
      {Replaced(kSecondSet, " MODE Z\r\n", ""), false},
      // "created" in the set of "create" is another server.
      {Replaced(kSecondSet, "create;", "created;"), false},
      // The reply is kept as received; lines joined by LF alone are not the set.
      {Replaced(kFirstSet, "\r\n", "\n"), false},
      {"211-Features:\r\n MDTM\r\n MFMT\r\n211 End", false},
  };
  for (const auto& c : cases) EXPECT_EQ(FeatureListAllowsTimes(c.reply), c.allows) << c.reply;
}

}  // namespace
}  // namespace transports
