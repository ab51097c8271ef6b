// The read-only HTTP transport against nginx serving the fixture pages of testdata/site and
// its own directory-index pages: what a folder's pages list, what it refuses, and which
// requests it sends.
#include "transports/http/SyncFTP_CIShttp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "base/Streams.h"
#include "platform/forms/MainLoop.h"
#include "platform/win/DateTime.h"
#include "platform/win/Exception.h"
#include "testing/TestServers.h"
#include "transports/FTPErrors.h"
#include "ui/KZForm.h"
#include "ui/Progress.h"

namespace transports {
namespace {

using test_support::WebSiteServer;

// nginx with the fixture site as its root, and the transport on it.
class HttpSideTest : public ::testing::Test {
 protected:
  HttpSideTest() {
    std::filesystem::copy(SYNC_TESTDATA "/site", server_.Root(),
                          std::filesystem::copy_options::recursive);
    TTransportParameters parameters;
    parameters.Protocol = "http://";
    parameters.Host = "127.0.0.1:" + std::to_string(server_.Port());
    parameters.TimeoutMs = 10000;
    transport_.FTPSetParameters(parameters);
    transport_.FTPConnect(10000, true);
  }

  // The listing of the folder: "name size" for files ("~" before a rounded size), "name/"
  // for folders, sorted.
  std::vector<std::string> List(const std::string& folder) {
    transport_.FTPChangeDir(folder);
    transport_.FTPListDirectory("", true, false);
    return Entries(*transport_.FTPDirectoryListing());
  }
  // The log's lines that start with the text. nginx logs a request once it has answered it:
  // the log is read again until their count reaches `count`, for two seconds at the most.
  long CountLogged(const std::string& start, long count) const {
    long found = 0;
    for (int attempt = 0; attempt < 40; ++attempt) {
      const std::vector<std::string> requests = server_.Requests();
      found = std::count_if(requests.begin(), requests.end(),
                            [&](const std::string& line) { return line.starts_with(start); });
      if (found >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return found;
  }
  static std::vector<std::string> Entries(const TIdFTPListItems& items) {
    std::vector<std::string> entries;
    for (const TIdFTPListItem& item : items) {
      entries.push_back(item.ItemType == TIdDirItemType::ditDirectory
                            ? item.FileName + "/"
                            : item.FileName + " " + (item.ApproximateSize ? "~" : "") +
                                  std::to_string(item.Size));
    }
    std::sort(entries.begin(), entries.end());
    return entries;
  }

  platform::forms::RealClock clock_;
  platform::forms::MainLoop loop_{clock_};
  platform::forms::MainLoopScope loopScope_{loop_};
  WebSiteServer server_;
  TdmCIShttp transport_;
};

// The index page's sort links, its parent link, mail and HTTPS links and fragments give no
// entries; sizes and dates come from the page, a rounded size stays marked; a link into a
// sub-folder gives the folder here and the page there; a link to another host waits as an
// entry of that host.
TEST_F(HttpSideTest, AnIndexPageListsItsFilesAndFolders) {
  EXPECT_EQ(List("/docs"),
            (std::vector<std::string>{"a.txt 1234", "big.iso ~1258291", "notes.txt 6", "sub/"}));
  const TIdFTPListItems& listed = *transport_.FTPDirectoryListing();
  const auto a = std::find_if(listed.begin(), listed.end(),
                              [](const TIdFTPListItem& item) { return item.FileName == "a.txt"; });
  ASSERT_NE(a, listed.end());
  EXPECT_DOUBLE_EQ(a->ModifiedDate, platform::win::EncodeDate(2024, 1, 15) +
                                        platform::win::EncodeTime(10, 20, 0, 0));
  EXPECT_EQ(Entries(*transport_.SecondListing),
            (std::vector<std::string>{"/../other.example/", "/../other.example/y.html -1",
                                      "/docs/sub/page.html -1"}));
  // The page found on /docs is listed with /docs/sub, once, beside nginx's own index entry.
  EXPECT_EQ(List("/docs/sub"), (std::vector<std::string>{"page.html 32"}));
}

// On an ordinary page the same sort link is a link like any other; " SRC=" and
// " BACKGROUND=" name files too.
TEST_F(HttpSideTest, AnOrdinaryPageKeepsItsQueryLinks) {
  EXPECT_EQ(List("/pages"), (std::vector<std::string>{"back.png 3", "links.html 64",
                                                      "links.html\xBF"
                                                      "C=N;O=D 64",
                                                      "logo.png 3"}));
}

TEST_F(HttpSideTest, NginxDirectoryIndexesListFilesAndFolders) {
  EXPECT_EQ(List("/auto"), (std::vector<std::string>{"x.txt 2", "y/"}));
  EXPECT_EQ(List("/auto/y"), (std::vector<std::string>{"z.txt 4"}));
}

// The run's parse limit counts every page; the page beyond it is not read and the other
// pages of the run are not parsed either.
TEST_F(HttpSideTest, TheParseLimitStopsParsing) {
  transport_.Html.ParseLimit = 2;
  EXPECT_EQ(List("/limit"),
            (std::vector<std::string>{"f1.txt 7", "p1.html 52", "p2.html 52", "p3.html 52"}));
  EXPECT_FALSE(transport_.ParseAllPages);
  EXPECT_EQ(transport_.PagesParsed, 2);
}

// Pages read for the list building after the listing count against the run's parse limit
// too: once it is reached a page is passed over, and a folder cannot be told.
TEST_F(HttpSideTest, LatePagesStopAtTheParseLimit) {
  transport_.Html.ParseLimit = 1;
  List("/docs");
  transport_.FTPChangeDir("/limit");
  EXPECT_NO_THROW(transport_.HarvestPageLinks("p1.html"));
  EXPECT_THROW(transport_.HarvestPageLinks(""), EKZFTPListingIncomplete);
  EXPECT_EQ(transport_.PagesParsed, 1);
  EXPECT_EQ(CountLogged("GET /limit/", 0), 0);
}

// Prefetched pages and what they link to wait as entries of their paths; the folder's own
// listing takes them over, each once.
TEST_F(HttpSideTest, PrefetchedPagesWaitForTheirFolder) {
  transport_.FTPChangeDir("/limit");
  transport_.PrefetchFolders("p1.html;p2.html\r\n*.html", true, false);
  EXPECT_EQ(Entries(*transport_.SecondListing),
            (std::vector<std::string>{"/limit/f1.txt -1", "/limit/f2.txt -1", "/limit/p1.html 52",
                                      "/limit/p2.html 52"}));
  transport_.Html.ParseLimit = 1;  // reached already: no page beyond the index page
  EXPECT_EQ(List("/limit"), (std::vector<std::string>{"f1.txt 7", "f2.txt 7", "p1.html 52",
                                                      "p2.html 52", "p3.html 52"}));
}

TEST_F(HttpSideTest, UploadsAndRedirectionsAreRefused) {
  base::TMemoryStream data("x");
  try {
    transport_.FTPPut(data, nullptr, "/docs/up.txt", 1, 0);
    ADD_FAILURE() << "the upload was not refused";
  } catch (const platform::win::Exception& error) {
    EXPECT_EQ(error.Message(), u"Forbidden: HTTP Put not supported.");
  }
  transport_.FTPChangeDir("/moved");
  try {
    transport_.FTPListDirectory("", true, false);
    ADD_FAILURE() << "the redirection was followed";
  } catch (const EKZFTPNoRedirection& error) {
    EXPECT_EQ(std::string(error.what()), "Redirection not supported.");
  }
}

// Only a failed enquiry is remembered as failed: a file asked for twice is found twice, a
// missing one is not asked for again.
TEST_F(HttpSideTest, OnlyFailedUrlsAreAnsweredWithoutARequest) {
  for (int time = 0; time < 2; ++time) {
    Int64 size = 0;
    TDateTime date = 0;
    EXPECT_FALSE(transport_.FTPGetFileSize("/docs/gone.txt", size, 0, date)) << time;
    EXPECT_TRUE(transport_.FTPGetFileSize("/docs/notes.txt", size, 0, date)) << time;
    EXPECT_EQ(size, 6);
    EXPECT_GT(date, 40000);
  }
  // Logged in order: once the last request is there, so is every one before it.
  EXPECT_EQ(CountLogged("HEAD /docs/notes.txt 200", 2), 2);
  EXPECT_EQ(CountLogged("HEAD /docs/gone.txt 404", 0), 1);
}

// A folder is deleted only after its listing was read and came back empty: one whose index
// page fails may hold anything, and gets no DELETE. Files are deleted with DELETE.
TEST_F(HttpSideTest, AFolderIsDeletedOnlyWhenItsPageShowsItEmpty) {
  std::filesystem::create_directories(server_.Root() + "/empty");
  std::filesystem::create_directories(server_.Root() + "/forbidden/inside");
  transport_.FTPChangeDir("/");
  EXPECT_THROW(transport_.FTPRemoveDir("forbidden"), EKZFTPError);
  EXPECT_THROW(transport_.FTPRemoveDir("docs"), EKZFTPFolderNotEmpty);
  transport_.FTPRemoveDir("empty");
  EXPECT_FALSE(std::filesystem::exists(server_.Root() + "/empty"));
  EXPECT_EQ(transport_.CurrentFolder, "/");
  transport_.FTPDeleteFile("/docs/notes.txt");
  EXPECT_FALSE(std::filesystem::exists(server_.Root() + "/docs/notes.txt"));
  // Its listing is no empty folder either: the list building must not take its files for
  // deleted. Nor is a folder whose page is not there: a page linked to it.
  EXPECT_THROW(List("/forbidden"), EKZFTPError);
  EXPECT_THROW(List("/gone"), EKZFTPProtocolReplyError);
  // Logged in order: the refused folder's DELETE would stand before the file's.
  ASSERT_EQ(CountLogged("DELETE /docs/notes.txt", 1), 1);
  EXPECT_EQ(CountLogged("DELETE", 0), 2);
}

// The list-building window counts what parsing found. A Skip press fails the folder being
// listed (part of it would pass for all of it); the button then reads "Skip Rest", the next
// folder is listed, and a second press fails every listing that follows.
TEST_F(HttpSideTest, SkipFailsTheFolderAndSkipRestEveryListingAfter) {
  ui::TFListProgress& window = ui::CreateAppForm<ui::TFListProgress>(ui::ThreadProgress);
  List("/docs");
  EXPECT_EQ(window.lbParsed.Caption(), u"1");
  // The files and folders of its links, those that wait elsewhere included.
  EXPECT_EQ(window.lbParsingFoundFiles.Caption(), u"5");
  EXPECT_EQ(window.lbParsingFoundFolders.Caption(), u"2");

  window.Skipped = true;
  EXPECT_THROW(List("/limit"), EKZFTPListingIncomplete);
  EXPECT_FALSE(window.Skipped);
  EXPECT_EQ(window.btSkip->Caption(), u"Skip Rest");
  EXPECT_EQ(List("/auto"), (std::vector<std::string>{"x.txt 2", "y/"}));

  window.Skipped = true;
  EXPECT_THROW(List("/auto"), EKZFTPListingIncomplete);
  EXPECT_THROW(List("/auto/y"), EKZFTPListingIncomplete);
  ui::FreeAppForm(ui::ThreadProgress);
}

// A HEAD that times out is asked again with GET, and GET only so often: the enquiry ends
// with "not found" instead of repeating for ever.
TEST(HttpEnquiryTest, TimedOutEnquiriesSwitchToGetAndEnd) {
  test_support::WebDavServerOptions options;
  options.quirks = {"--silent"};
  test_support::WebDavServer server(test_support::WebDavServerKind::kScripted, options);
  TTransportParameters parameters;
  parameters.Protocol = "http://";
  parameters.Host = "127.0.0.1:" + std::to_string(server.Port());
  parameters.User = options.user;
  parameters.Password = options.password;
  parameters.Settings.SftpAuthTypes = 1;  // Basic at once
  parameters.TimeoutMs = 300;
  TdmCIShttp transport;
  transport.FTPSetParameters(parameters);
  transport.FTPConnect(300, true);
  Int64 size = 0;
  TDateTime time = 0;
  EXPECT_FALSE(transport.FTPGetFileSize("/dav/silent/x.txt", size, 0, time));
  EXPECT_TRUE(transport.UseGetForInfo);
  const std::vector<std::string> requests = server.Requests();
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "HEAD /dav/silent/x.txt"), 1);
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "GET /dav/silent/x.txt"), 2);
}

}  // namespace
}  // namespace transports
