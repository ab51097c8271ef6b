// The remote traverser's listings over a scripted transport: result codes and retries,
// recursive listings, sub-folders of full keys, listed times, and names the server lists.
#include <gtest/gtest.h>

#include <map>

#include "base/RetryPause.h"
#include "platform/win/Text.h"
#include "testing/Environment.h"
#include "testing/FakeTransport.h"
#include "transports/FTPFolderTraverse.h"

namespace transports {
namespace {

namespace pw = platform::win;
using test_support::FakeRemoteServer;
using test_support::FakeTransport;
using test_support::RecordingSideOwner;
using TFindArguments = tKZFTPFolderTraverse::TFindArguments;

// What a listing gave: the names (folders with a "/" behind) and the code it ended with
// (18 after the entries of a listing that worked).
struct TListed {
  // Stays in the order the traverser hands entries out, so the tests that compare names check the
  // order as well as the set.
  std::vector<std::string> names;
  int end = 0;
};

// Each test gets a fresh fake server holding an empty "/data". Settings that shape the transport
// at creation, such as home_, must be set before Connected(), while scripts for listings go to
// transport_ after it, since that pointer is filled in when the factory runs.
class RemoteListingTest : public ::testing::Test {
 protected:
  RemoteListingTest() {
    // The traverser owns the transport and the fixture keeps only a raw pointer to the latest one.
    // That pointer is usable while its traverser lives, which is why the loops below read
    // Listings() before the case's traverser goes out of scope.
    SetTransportFactory([this](int code) {
      auto transport = std::make_unique<FakeTransport>(server_, code);
      transport->HomeFolder = home_;
      transport_ = transport.get();
      return transport;
    });
    server_.MakeFolder("/data");
  }
  // The factory lambda captures this, so it has to be taken back before the members it uses are
  // destroyed.
  ~RemoteListingTest() override { SetTransportFactory(nullptr); }

  // A failed connect is reported with EXPECT_TRUE because gtest's ASSERT macros return without a
  // value and so cannot stand in a function that returns one.
  std::unique_ptr<tKZFTPFolderTraverse> Connected(int methodCode = method_code::kIndyFtp) {
    auto traverser = std::make_unique<tKZFTPFolderTraverse>(&owner_, methodCode);
    TConnectOptions options;
    options.Unattended = true;
    EXPECT_TRUE(traverser->Connect(u"ftp://u:p@fake.test/data", settings_, options));
    return traverser;
  }

  // Runs a search to its end and closes it. The loop leaves the first non-zero code in end: a
  // listing that breaks off at FindFirst gives no names and its error code, and one that worked
  // gives its names and 18.
  static TListed List(tKZFTPFolderTraverse& traverser, const WideString& path,
                      const TFindArguments& arguments = {}) {
    TListed listed;
    base::TSearchRecW record;
    listed.end = traverser.FindFirst(path, 0x77, record, arguments);
    for (; listed.end == 0; listed.end = traverser.FindNext(record)) {
      const bool folder = (record.Attr & base::faDirectory) != 0;
      listed.names.push_back(pw::WideToUtf8(record.Name) + (folder ? "/" : ""));
    }
    traverser.FindClose(record);
    return listed;
  }

  // Every listing the transport was asked for.
  std::size_t Listings() const { return transport_->Specifiers.size(); }

  // Scripts the next listings of the current transport to fail, so it needs a Connected() before
  // it. The assign replaces what an earlier call left over. The default of eight is more than the
  // retries in these tests use up, so no repeat gets through to a listing that works.
  void FailListings(const std::exception_ptr& error, int times = 8) {
    transport_->ListingErrors.assign(std::size_t(times), error);
  }

  test_support::ScratchRegistry registry_;
  // The pauses between listings, summed per number of listings taken before them.
  std::map<std::size_t, int> waits_;
  // Replaces real waiting by bookkeeping. A pause is booked under the number of listings taken so
  // far, so one wait split into several short pauses still adds up to one entry: a second after
  // the first listing gives {1, 1000}. The lambda uses waits_, which is declared earlier and
  // therefore outlives it.
  base::ScopedRetryPause pause_{[this](int ms) { waits_[Listings()] += ms; }};
  FakeRemoteServer server_;
  // Copied into a transport when it is created; a later change reaches only transports made after
  // it.
  std::string home_ = "/";
  FakeTransport* transport_ = nullptr;
  RecordingSideOwner owner_;
  profile::TFTPSettings settings_;
};

TEST_F(RemoteListingTest, AnEmptyListingIsAskedForAgainExceptOnWebDav) {
  struct Case {
    const char* what;
    int methodCode;
    const char16_t* listingReply;  // a failure of every listing with code 550, or none
    int code;
    std::size_t listings;
  };
  // The two 550 replies differ only in their wording. "No files found" counts as an empty folder,
  // so it is asked for a second time and ends in 18, while "Permission denied" ends in 5 after one
  // listing.
  const Case cases[] = {
      {"empty FTP folder", method_code::kIndyFtp, nullptr, 18, 2},
      {"empty WebDAV folder", method_code::kWebDav, nullptr, 18, 1},
      {"550 for an empty folder", method_code::kIndyFtp, u"550 No files found", 18, 2},
      {"550 refusing to show the folder", method_code::kIndyFtp, u"550 Permission denied", 5, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<tKZFTPFolderTraverse> traverser = Connected(c.methodCode);
    if (c.listingReply) {
      FailListings(std::make_exception_ptr(EKZFTPProtocolReplyError(c.listingReply, 550)));
    }
    EXPECT_EQ(List(*traverser, u"ftp://fake.test/data/*").end, c.code);
    EXPECT_EQ(Listings(), c.listings);
  }
}

TEST_F(RemoteListingTest, FailedListingsAreRepeatedAtOnceOrAfterGrowingWaits) {
  // The folder needs an entry: an empty FTP listing is asked for again, which would add to the
  // counts expected here.
  server_.WriteFile("/data/a.txt", "a", FakeRemoteServer::TimeOf(1768478400));
  struct Case {
    const char* what;
    std::exception_ptr failure;
    int times;
    int end;  // 18 after the entries of a listing that worked
    std::size_t listings;
    std::map<std::size_t, int> waits;  // milliseconds after the n-th listing
  };
  // The first two failures happen once, so the second listing works and no wait is booked between
  // them. The refused log-on keeps failing: three listings, a wait of 1000 ms after the first and
  // 2000 ms after the second, then code 59.
  const Case cases[] = {
      {"a reply that speaks of a timeout",
       std::make_exception_ptr(EKZFTPProtocolReplyError(u"421 Control connection timeout")),
       1,
       18,
       2,
       {}},
      {"a dropped connection",
       std::make_exception_ptr(EKZFTPConnClosedGracefully(u"Connection Closed Gracefully.")),
       1,
       18,
       2,
       {}},
      {"a refused log-on",
       std::make_exception_ptr(EKZFTPProtocolReplyError(u"530 Not logged in")),
       8,
       59,
       3,
       {{1, 1000}, {2, 2000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<tKZFTPFolderTraverse> traverser = Connected();
    // Starts the books afresh, so that only pauses from this case's listing are compared.
    waits_.clear();
    FailListings(c.failure, c.times);
    EXPECT_EQ(List(*traverser, u"ftp://fake.test/data/*").end, c.end);
    EXPECT_EQ(Listings(), c.listings);
    EXPECT_EQ(waits_, c.waits);
  }
}

TEST_F(RemoteListingTest, AFailedListingEndsInItsCodeWithTheMessage) {
  struct Case {
    std::exception_ptr failure;
    const char* message;
    int code;
  };
  // The code follows the kind of the exception as well as its text: "No such file" gives 3 as a
  // path-not-found error, but a plain EKZFTPError with the same words gives 59.
  const Case cases[] = {
      {std::make_exception_ptr(EKZFTPNotConnected(u"Not connected.")), "Not connected.", 55},
      {std::make_exception_ptr(EKZFTPAccessDenied(u"Access denied")), "Access denied", 5},
      {std::make_exception_ptr(EKZFTPProtocolReplyError(u"404 Not Found", 404)), "Not Found", 3},
      {std::make_exception_ptr(EKZFTPPathNotFound(u"Cannot open directory /data: no such file")),
       "no such file", 3},
      {std::make_exception_ptr(EKZFTPReadTimeout(u"Read Timeout")), "Read Timeout", 59},
      {std::make_exception_ptr(EKZFTPError(u"Stream write failed")), "Stream write failed", 59},
      // A failure of no known kind is no folder that is not there, whatever it says.
      {std::make_exception_ptr(EKZFTPError(u"Something odd")), "Something odd", 59},
      {std::make_exception_ptr(EKZFTPError(u"Cannot open directory: 550 No such file")),
       "No such file", 59},
      {std::make_exception_ptr(EKZFTPProtocolReplyError(u"Bucket does not exist")),
       "Bucket does not exist", 59},
      // A listing no dialect reads must not look like a folder without files.
      {std::make_exception_ptr(EListingNotUnderstood(u"The server's listing has a line in no "
                                                     u"known format")),
       "no known format", 59},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    std::unique_ptr<tKZFTPFolderTraverse> traverser = Connected();
    FailListings(c.failure);
    EXPECT_EQ(List(*traverser, u"ftp://fake.test/data/*").end, c.code);
    // Looks for a part of the text, because ErrorText may hold more than the message itself, as
    // with the folder name in the path-not-found case.
    EXPECT_NE(traverser->ErrorText.find(c.message), std::string::npos) << traverser->ErrorText;
  }

  // A folder that is not there, and a cancelled run, which lists nothing: the caller sees
  // the cancel itself.
  std::unique_ptr<tKZFTPFolderTraverse> traverser = Connected();
  EXPECT_EQ(List(*traverser, u"ftp://fake.test/missing/*").end, 3);
  // Forgets the listings taken for the missing folder, so that the count below covers the
  // cancelled run alone.
  transport_->Specifiers.clear();
  owner_.cancel = true;
  EXPECT_EQ(List(*traverser, u"ftp://fake.test/data/*").end, 3);
  EXPECT_EQ(Listings(), 0u);
}

TEST_F(RemoteListingTest, TheListedFolderStandsBelowTheServersHomeUnlessItIsAServerPath) {
  // The constructor has already made "/data" at the root, so a listing that ignored the home
  // folder would find a folder too; only the path the server was asked for tells the two apart.
  server_.MakeFolder("/home/u/data/sub");
  home_ = "/home/u";
  struct Case {
    const char16_t* path;
    bool pathIsServerPath;
    const char* listed;
  };
  const Case cases[] = {
      {u"ftp://fake.test/data/*", false, "/home/u/data"},
      {u"ftp://fake.test/data/sub/*", false, "/home/u/data/sub"},
      {u"/home/u/data/sub/*", true, "/home/u/data/sub"},
      // The host "." lists the folder the transport is in.
      {u"ftp://./*", false, "/home/u/data/sub"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(pw::WideToUtf8(c.path));
    std::unique_ptr<tKZFTPFolderTraverse> traverser = Connected();
    // Puts the transport into /home/u/data/sub, which the case with the host "." relies on.
    ASSERT_EQ(traverser->SetCurrentFolder(u"ftp://fake.test/data/sub"), 0);
    TFindArguments arguments;
    arguments.PathIsServerPath = c.pathIsServerPath;
    // The result is dropped on purpose, as the folders are empty and only the requested path
    // matters.
    List(*traverser, c.path, arguments);
    EXPECT_EQ(server_.Calls(test_support::FakeOperation::kList).back().path, c.listed);
  }
}

TEST_F(RemoteListingTest, ARecursiveListingAnswersTheFoldersBelowItUntilAFreshOneIsAsked) {
  const FILETIME time = FakeRemoteServer::TimeOf(1768478400);
  server_.WriteFile("/data/a.txt", "a", time);
  server_.WriteFile("/data/sub/b.txt", "b", time);
  server_.WriteFile("/data/sub/deep/c.txt", "c", time);
  std::unique_ptr<tKZFTPFolderTraverse> traverser = Connected();
  // From here on one answer of the fake covers the whole tree, so the listing of /data already
  // holds the entries of sub and sub/deep.
  transport_->ListsRecursively = true;
  TFindArguments recursive;
  recursive.AllowRecursive = true;

  EXPECT_EQ(List(*traverser, u"ftp://fake.test/data/*", recursive).names,
            (std::vector<std::string>{"a.txt", "sub/"}));
  EXPECT_EQ(List(*traverser, u"ftp://fake.test/data/sub/*", recursive).names,
            (std::vector<std::string>{"b.txt", "deep/"}));
  EXPECT_EQ(List(*traverser, u"ftp://fake.test/data/sub/deep/*", recursive).names,
            (std::vector<std::string>{"c.txt"}));
  // Three folders were read from a single request; the second and third came out of the first
  // answer.
  EXPECT_EQ(Listings(), 1u);

  // Asks for sub again although its entries are at hand, which has to cost one more request and
  // give the same names.
  recursive.FreshListing = true;
  EXPECT_EQ(List(*traverser, u"ftp://fake.test/data/sub/*", recursive).names,
            (std::vector<std::string>{"b.txt", "deep/"}));
  EXPECT_EQ(Listings(), 2u);
}

TEST_F(RemoteListingTest, SubFoldersAreDerivedFromFullKeys) {
  const FILETIME time = FakeRemoteServer::TimeOf(1768478400);
  for (const char* key :
       {"/data/a.txt", "/data/sub/b.txt", "/data/sub/c.txt", "/data/z.txt", "/other/x.txt"}) {
    server_.WriteFile(key, "x", time);
  }
  // No folder is stored as such here. "/data/sub/b.txt" yields "sub/" when /data is listed,
  // "b.txt" when /data/sub is, and "data/" at the root. Derived folders come after the files,
  // hence "sub/" behind "z.txt".
  const std::pair<const char16_t*, std::vector<std::string>> cases[] = {
      {u"ftp://fake.test/data/*", {"a.txt", "z.txt", "sub/"}},
      {u"ftp://fake.test/data/sub/*", {"b.txt", "c.txt"}},
      {u"ftp://fake.test/*", {"data/", "other/"}},
  };
  for (const auto& [path, names] : cases) {
    SCOPED_TRACE(pw::WideToUtf8(path));
    std::unique_ptr<tKZFTPFolderTraverse> traverser = Connected(method_code::kS3);
    transport_->NamesAreFullKeys = true;
    const TListed listed = List(*traverser, path);
    EXPECT_EQ(listed.names, names);
    EXPECT_EQ(listed.end, 18);
  }
}

TEST_F(RemoteListingTest, ListedTimesComeBackAsTheServerKeepsThemAllYearRound) {
  // Berlin is one hour ahead of UTC in winter and two in summer, so a conversion that used one
  // offset for the whole year would shift either the January or the July time by an hour.
  test_support::ScopedTimeZone berlin("Europe/Berlin");
  const FILETIME winter = FakeRemoteServer::TimeOf(1768478400);      // 2026-01-15 12:00 UTC
  const FILETIME summer = FakeRemoteServer::TimeOf(1784116800);      // 2026-07-15 12:00 UTC
  const FILETIME halfMinute = FakeRemoteServer::TimeOf(1768435230);  // 00:00:30
  // A listing parser's time for a date without a time of day: 00:00:00.999.
  const FILETIME dateOnly =
      FILETIME::FromValue(FakeRemoteServer::TimeOf(1768435200).Value() + 9990000);
  const auto hoursLater = [](FILETIME time, int hours) {
    // A FILETIME counts steps of 100 ns, so an hour is 36,000,000,000 of them. A negative number
    // of hours wraps around in the unsigned cast, and the sum wraps back: with -1 the result is
    // one hour earlier.
    return FILETIME::FromValue(time.Value() + pw::UInt64(hours * 3600LL * 10000000LL));
  };
  struct Case {
    const char* what;
    FILETIME stored;
    int offsetHours;
    FILETIME listed;
  };
  // The last two cases carry an offset of 2 hours and still expect the stored time, unlike the
  // noon times, which move by their offset.
  const Case cases[] = {
      {"winter", winter, 0, winter},
      {"summer", summer, 0, summer},
      {"winter with an offset", winter, 2, hoursLater(winter, 2)},
      {"summer with an offset", summer, -1, hoursLater(summer, -1)},
      {"00:00:30 keeps its offset-free time", halfMinute, 2, halfMinute},
      {"a date without a time", dateOnly, 2, dateOnly},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server_.WriteFile("/data/f.txt", "f", c.stored);
    std::unique_ptr<tKZFTPFolderTraverse> traverser = Connected();
    traverser->TimeOffsetHours = c.offsetHours;
    base::TSearchRecW record;
    ASSERT_EQ(traverser->FindFirst(u"ftp://fake.test/data/f.txt", 0x77, record, TFindArguments{}),
              0);
    EXPECT_EQ(record.FindData.ftLastWriteTime.Value(), c.listed.Value());
    EXPECT_EQ(record.FindData.ftCreationTime.Value(), c.listed.Value());
  }
}

TEST_F(RemoteListingTest, NamesThatCouldLeaveTheFolderAreSkippedWithALogLine) {
  std::unique_ptr<tKZFTPFolderTraverse> traverser = Connected();
  // Makes the fake's times count as inexact, which is what sets the top bit expected in the
  // attributes below.
  transport_->TimesExact = false;
  transport_->RawListings["/data"] =
      "drwxr-xr-x   2 u g 4096 Jan 15  2026 .\r\n"
      "drwxr-xr-x   2 u g 4096 Jan 15  2026 ..\r\n"
      "-rw-r--r--   1 u g    5 Jan 15  2026 ..\\..\\evil.cmd\r\n"
      "-rw-r--r--   1 u g    5 Jan 15  2026 good.txt\r\n"
      "-rw-r--r--   1 u g    5 Jan 15  2026 bad\x01name\r\n"
      "-rw-r--r--   1 u g    7 Jan 15  2026 .profile\r\n"
      "lrwxrwxrwx   1 u g    8 Jan 15  2026 link -> good.txt\r\n";
  base::TSearchRecW record;
  std::vector<std::pair<std::string, DWORD>> entries;
  for (int result = traverser->FindFirst(u"ftp://fake.test/data/*", 0x77, record, TFindArguments{});
       result == 0; result = traverser->FindNext(record)) {
    entries.emplace_back(pw::WideToUtf8(record.Name), record.FindData.dwFileAttributes);
  }
  // Names with a dot in front are hidden; the top bit marks times the server lists inexactly.
  constexpr DWORD kInexactTimes = 0x80000000;
  // Seven lines go in and two entries come out. The comparison is exact, so the "." and ".."
  // lines, the name with backslashes, the one with a control character and the link must all be
  // missing.
  EXPECT_EQ(entries, (std::vector<std::pair<std::string, DWORD>>{
                         {"good.txt", base::faArchive | kInexactTimes},
                         {".profile", base::faArchive | base::faHidden | kInexactTimes}}));
  std::size_t skipped = 0;
  for (const std::string& line : owner_.log) skipped += line.starts_with("Skipped") ? 1 : 0;
  // Five lines are dropped but just two of them may be logged.
  EXPECT_EQ(skipped, 2u);
}

TEST_F(RemoteListingTest, AMaskWithBlanksIsSentWithWildcardsAndMatchedExactly) {
  const FILETIME time = FakeRemoteServer::TimeOf(1768478400);
  // "a?b.txt" fits both "a b.txt" and "axb.txt", so the second must be dropped by matching the
  // original mask on this side. "ab.txt" fits neither form.
  for (const char* name : {"/data/a b.txt", "/data/axb.txt", "/data/ab.txt"}) {
    server_.WriteFile(name, "x", time);
  }
  std::unique_ptr<tKZFTPFolderTraverse> traverser = Connected();
  EXPECT_EQ(List(*traverser, u"ftp://fake.test/data/a b.txt").names,
            (std::vector<std::string>{"a b.txt"}));
  EXPECT_EQ(transport_->Specifiers.front(), "a?b.txt");

  // A look-up of one name hands out its entry.
  pw::WIN32_FIND_DATAW entry;
  EXPECT_TRUE(traverser->RawFindFirst(u"ftp://fake.test/data/ab.txt", entry).IsValid());
  EXPECT_EQ(entry.cFileName, u"ab.txt");
  // A name that is not there gives an invalid handle instead of an exception.
  EXPECT_FALSE(traverser->RawFindFirst(u"ftp://fake.test/data/none.txt", entry).IsValid());
}

}  // namespace
}  // namespace transports
