// The WebDAV transport against nginx with the DAV extension and, for the ways other servers
// differ, against the scripted server: what it sends, what it learns, and that no request
// touches a resource the operation is not about.
#include "transports/webdav/SyncFTP_CISWebDAVDM.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/DateTexts.h"
#include "base/RemoteUrls.h"
#include "base/SettingsStore.h"
#include "base/Streams.h"
#include "platform/win/FileTime.h"
#include "testing/Environment.h"
#include "testing/FakeTransport.h"
#include "testing/ScratchSettings.h"
#include "testing/TempTree.h"
#include "testing/TestServers.h"
#include "transports/FTPFolderTraverse.h"
#include "transports/ftp/BuiltInTransports.h"

namespace transports {
namespace {

using test_support::WebDavServer;
using test_support::WebDavServerKind;
using test_support::WebDavServerOptions;

// The transport connected to the server, in the folder "/dav".
class Connected {
 public:
  explicit Connected(const WebDavServer& server, int timeMode = 0,
                     const test_support::HttpProxyServer* proxy = nullptr,
                     const std::string& proxyPassword = "") {
    TTransportParameters parameters;
    parameters.Protocol = server.Options().tls ? "https://" : "http://";
    parameters.Host = "127.0.0.1:" + std::to_string(server.Port());
    parameters.User = server.Options().user;
    parameters.Password = server.Options().password;
    parameters.TimeoutMs = 10000;
    parameters.Settings.SftpAuthTypes = 1;
    parameters.Settings.ExtraMode = timeMode;
    parameters.Settings.OptionBits = kWebDavDisplayNames;
    if (proxy) {
      parameters.Settings.ProxyType = 2;  // Basic log-on to the proxy
      parameters.Settings.ProxyHost = "127.0.0.1";
      parameters.Settings.ProxyPort = proxy->Port();
      parameters.Settings.ProxyUser = proxy->User();
      parameters.Settings.ProxyPassword = proxyPassword;
    }
    transport.FTPSetParameters(parameters);
    transport.FTPConnect(10000, true);
    transport.FTPChangeDir("/dav");
  }
  TdmCISWebDAV transport;
};

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

void WriteFile(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << content;
}

std::vector<std::string> Names(TdmCISWebDAV& transport) {
  std::vector<std::string> names;
  for (const TIdFTPListItem& item : *transport.FTPDirectoryListing()) {
    names.push_back(item.FileName + (item.ItemType == TIdDirItemType::ditDirectory ? "/" : ""));
  }
  std::sort(names.begin(), names.end());
  return names;
}

// How many requests of the server's log start with the text. (nginx logs a request after
// its answer: only the scripted server's log is complete when the client has the answer.)
int CountRequests(const WebDavServer& server, const std::string& start) {
  const std::vector<std::string> requests = server.Requests();
  return int(std::count_if(requests.begin(), requests.end(),
                           [&](const std::string& line) { return line.starts_with(start); }));
}

FILETIME FileTimeOf(const platform::win::SYSTEMTIME& parts) {
  FILETIME time{};
  EXPECT_TRUE(platform::win::SystemTimeToFileTime(parts, time));
  return time;
}

void Upload(TdmCISWebDAV& transport, const std::string& name, const std::string& content,
            const FILETIME* time = nullptr) {
  base::TMemoryStream source(content);
  transport.FTPPut(source, time, name, Int64(content.size()), 0);
}

std::string Download(TdmCISWebDAV& transport, const std::string& name) {
  base::TMemoryStream destination;
  transport.FTPGetToStream(name, destination, false);
  return destination.Bytes();
}

class WebDavTransportTest : public ::testing::Test {
 protected:
  test_support::ScratchSettings settings_;
};

TEST_F(WebDavTransportTest, FilesAndFoldersMakeTheirWayThroughNginx) {
  WebDavServer server(WebDavServerKind::kNginx);
  Connected c(server);
  c.transport.FTPMakeDir("docs");
  c.transport.FTPMakeDir("docs");  // there already: no error
  c.transport.FTPChangeDir("/dav/docs");
  const std::string big(100000, 'b');
  Upload(c.transport, "big.bin", big);
  Upload(c.transport, "with blank.txt", "blank");
  EXPECT_EQ(ReadFile(server.Root() + "/docs/big.bin"), big);
  EXPECT_EQ(Download(c.transport, "/dav/docs/with blank.txt"), "blank");

  c.transport.FTPListDirectory("", true, false);
  EXPECT_EQ(Names(c.transport), (std::vector<std::string>{"big.bin", "with blank.txt"}));
  for (const TIdFTPListItem& item : *c.transport.FTPDirectoryListing()) {
    EXPECT_EQ(item.Size, item.FileName == "big.bin" ? 100000 : 5) << item.FileName;
    EXPECT_GT(item.ModifiedDate, 45000.0) << item.FileName;
  }

  c.transport.FTPDeleteFile("big.bin");
  c.transport.FTPDeleteFile("with blank.txt");
  c.transport.FTPChangeDir("/dav");
  c.transport.FTPRemoveDir("docs");
  EXPECT_FALSE(std::filesystem::exists(server.Root() + "/docs"));
}

// Listed times are the files' UTC times, in summer and in winter, whatever the zone.
TEST_F(WebDavTransportTest, ListedTimesAreTheFilesUtcTimes) {
  const test_support::ScopedTimeZone zone("Europe/Berlin");
  WebDavServer server(WebDavServerKind::kNginx);
  const std::pair<const char*, platform::win::SYSTEMTIME> files[] = {
      {"summer.txt", {2024, 7, 1, 1, 12, 0, 5, 0}},
      {"winter.txt", {2024, 1, 1, 15, 23, 59, 58, 0}}};
  for (const auto& [name, time] : files) {
    WriteFile(server.Root() + "/" + name, name);
    const FILETIME fileTime = FileTimeOf(time);
    const std::int64_t ticks =
        (std::int64_t(fileTime.dwHighDateTime) << 32 | fileTime.dwLowDateTime) - 116444736000000000;
    std::filesystem::last_write_time(server.Root() + "/" + name,
                                     std::chrono::file_clock::from_sys(std::chrono::sys_seconds(
                                         std::chrono::seconds(ticks / 10000000))));
  }
  Connected c(server);
  c.transport.FTPListDirectory("", true, false);
  for (const auto& [name, time] : files) {
    const auto item = std::find_if(
        c.transport.FTPDirectoryListing()->begin(), c.transport.FTPDirectoryListing()->end(),
        [&](const TIdFTPListItem& entry) { return entry.FileName == name; });
    ASSERT_NE(item, c.transport.FTPDirectoryListing()->end()) << name;
    EXPECT_NEAR(item->ModifiedDate, base::FileTimeToDateTimeRaw(FileTimeOf(time)), 1e-6) << name;
  }
}

// Names the URL syntax gives a meaning reach the server as names, and only their own file.
TEST_F(WebDavTransportTest, NamesWithQuestionMarkAndHashTouchOnlyTheirOwnFile) {
  WebDavServer server(WebDavServerKind::kNginx);
  WriteFile(server.Root() + "/what", "unrelated");
  WriteFile(server.Root() + "/note", "unrelated too");
  Connected c(server);
  for (const std::string name : {"what?.txt", "note#1.txt"}) {
    Upload(c.transport, name, "content of " + name);
    EXPECT_EQ(ReadFile(server.Root() + "/" + name), "content of " + name);
    EXPECT_EQ(Download(c.transport, name), "content of " + name);
  }
  c.transport.FTPListDirectory("", true, false);
  EXPECT_EQ(Names(c.transport),
            (std::vector<std::string>{"note", "note#1.txt", "what", "what?.txt"}));
  c.transport.FTPRename("what?.txt", "why?.txt", nullptr);
  c.transport.FTPDeleteFile("note#1.txt");
  EXPECT_EQ(ReadFile(server.Root() + "/what"), "unrelated");
  EXPECT_EQ(ReadFile(server.Root() + "/note"), "unrelated too");
  EXPECT_EQ(ReadFile(server.Root() + "/why?.txt"), "content of what?.txt");
  EXPECT_FALSE(std::filesystem::exists(server.Root() + "/note#1.txt"));
}

// A move to another folder under another name leaves a file of the new name in the old
// folder as it is.
TEST_F(WebDavTransportTest, AMoveUnderANewNameLeavesAFileOfThatNameInTheOldFolder) {
  WebDavServer server(WebDavServerKind::kNginx);
  WriteFile(server.Root() + "/a/x.txt", "moving");
  WriteFile(server.Root() + "/a/y.txt", "unrelated");
  std::filesystem::create_directories(server.Root() + "/b");
  Connected c(server);
  c.transport.FTPRename("/dav/a/x.txt", "/dav/b/y.txt", nullptr);
  EXPECT_EQ(ReadFile(server.Root() + "/a/y.txt"), "unrelated");
  EXPECT_EQ(ReadFile(server.Root() + "/b/y.txt"), "moving");
  EXPECT_FALSE(std::filesystem::exists(server.Root() + "/a/x.txt"));

  // A file at the destination is not replaced.
  WriteFile(server.Root() + "/a/z.txt", "second");
  EXPECT_THROW(c.transport.FTPRename("/dav/a/z.txt", "/dav/b/y.txt", nullptr), EKZFTPError);
  EXPECT_EQ(ReadFile(server.Root() + "/b/y.txt"), "moving");
  EXPECT_EQ(ReadFile(server.Root() + "/a/z.txt"), "second");
}

// A folder once confirmed costs no request again, in this connection or a later one of
// the same run.
TEST_F(WebDavTransportTest, AKnownFolderIsChangedToWithoutARequest) {
  WebDavServer server(WebDavServerKind::kScripted);
  std::filesystem::create_directories(server.Root() + "/sub");
  Connected c(server);
  c.transport.FTPChangeDir("/dav/sub");
  const int asked = CountRequests(server, "PROPFIND ");
  c.transport.FTPChangeDir("/dav");
  c.transport.FTPChangeDir("/dav/sub");
  EXPECT_EQ(CountRequests(server, "PROPFIND "), asked);
  EXPECT_THROW(c.transport.FTPChangeDir("/dav/missing"), EKZFTPError);
}

// A caller that asks afresh whether a folder exists gets the server's answer, not what the
// run learnt before: a folder removed meanwhile is gone.
TEST_F(WebDavTransportTest, AFreshLookAsksTheServerAgainAboutAKnownFolder) {
  WebDavServer server(WebDavServerKind::kNginx);
  std::filesystem::create_directories(server.Root() + "/sub");
  RegisterBuiltInTransports();
  test_support::RecordingSideOwner run;
  tKZFTPFolderTraverse traverser(&run, method_code::kWebDav);
  profile::TFTPSettings settings;
  settings.SftpAuthTypes = 1;  // Basic log-on
  TConnectOptions options;
  options.Unattended = true;
  const WideString folder = base::InsertCredentialsIntoUrl(
      platform::win::Utf8ToWide(server.Url("/dav/sub")),
      platform::win::Utf8ToWide(server.Options().user + ":" + server.Options().password));
  ASSERT_TRUE(traverser.Connect(folder, settings, options)) << traverser.LastErrorText;
  ASSERT_TRUE(traverser.FolderExists(folder, false));

  std::filesystem::remove_all(server.Root() + "/sub");
  EXPECT_TRUE(traverser.FolderExists(folder, false)) << "the run knows the folder";
  EXPECT_FALSE(traverser.FolderExists(folder, true));
}

TEST_F(WebDavTransportTest, ARefusedTimeSettingIsTriedOnce) {
  WebDavServer server(WebDavServerKind::kScripted);
  WriteFile(server.Root() + "/f.txt", "f");
  Connected c(server);
  const FILETIME time = FileTimeOf({2024, 3, 0, 5, 10, 20, 30, 0});
  EXPECT_FALSE(c.transport.FTPSetFileTime("f.txt", time));
  EXPECT_TRUE(c.transport.TimeSettingFailed);
  EXPECT_FALSE(c.transport.FTPSetFileTime("f.txt", time));
  EXPECT_EQ(CountRequests(server, "PROPPATCH "), 1);
  EXPECT_EQ(c.transport.TimeSettingSupport(), 1);
}

// The time goes out in the form a time property takes, the one listings show.
TEST_F(WebDavTransportTest, ATimeIsSetAsAnInternetDate) {
  WebDavServer server(WebDavServerKind::kScripted, {.quirks = {"--accept-proppatch"}});
  WriteFile(server.Root() + "/f.txt", "f");
  Connected c(server);
  const FILETIME time = FileTimeOf({2024, 3, 0, 5, 10, 20, 30, 0});
  EXPECT_TRUE(c.transport.FTPSetFileTime("f.txt", time));
  const std::vector<std::string> requests = server.Requests();
  const auto body = std::find_if(requests.begin(), requests.end(), [](const std::string& line) {
    return line.starts_with("  body: ");
  });
  ASSERT_NE(body, requests.end());
  EXPECT_NE(body->find(">Tue, 05 Mar 2024 10:20:30 GMT</P:getlastmodified>"), std::string::npos)
      << *body;
  EXPECT_NE(body->find("xmlns:P=\"DAV:\""), std::string::npos) << *body;
}

// A server that answers the request but refuses the property has not set the time.
TEST_F(WebDavTransportTest, ATimePropertyTheServerRefusesIsNotSet) {
  WebDavServer server(WebDavServerKind::kScripted, {.quirks = {"--protected-property"}});
  WriteFile(server.Root() + "/f.txt", "f");
  Connected c(server);
  EXPECT_FALSE(c.transport.FTPSetFileTime("f.txt", FileTimeOf({2024, 3, 0, 5, 10, 20, 30, 0})));
  EXPECT_TRUE(c.transport.TimeSettingFailed);
}

TEST_F(WebDavTransportTest, TimeModeFourSendsBothTimeHeadersWithTheUpload) {
  WebDavServer server(WebDavServerKind::kScripted);
  Connected c(server, 4);
  const FILETIME time = FileTimeOf({2024, 3, 0, 5, 10, 20, 30, 0});
  Upload(c.transport, "f.txt", "f", &time);
  EXPECT_TRUE(c.transport.FTPSetFileTime("f.txt", time));
  EXPECT_EQ(CountRequests(server, "  X-Websafe-Created: Tue, 05 Mar 2024 10:20:30 GMT"), 1);
  EXPECT_EQ(CountRequests(server, "  X-Websafe-Modified: Tue, 05 Mar 2024 10:20:30 GMT"), 1);
  EXPECT_EQ(CountRequests(server, "PROPPATCH "), 0);
}

// What the transport learns from servers that differ from the standard.
TEST_F(WebDavTransportTest, ItLearnsFromServersThatDiffer) {
  WebDavServer server(WebDavServerKind::kScripted,
                      {.quirks = {"--refuse-mkcol-slash", "--empty-allprop", "--relative-move"}});
  WriteFile(server.Root() + "/f.txt", "f");
  Connected c(server);
  // The folder change found its folder after an empty answer to the request for all
  // properties, and later requests ask for the three properties at once.
  EXPECT_EQ(CountRequests(server, "PROPFIND "), 2);
  c.transport.FTPListDirectory("", true, false);
  EXPECT_EQ(Names(c.transport), (std::vector<std::string>{"f.txt"}));
  EXPECT_EQ(CountRequests(server, "PROPFIND "), 3);

  c.transport.FTPMakeDir("d1");
  EXPECT_TRUE(c.transport.MkcolWithoutSlash);
  c.transport.FTPMakeDir("d2");
  EXPECT_EQ(CountRequests(server, "MKCOL "), 3);
  EXPECT_TRUE(std::filesystem::is_directory(server.Root() + "/d2"));

  c.transport.FTPRename("f.txt", "/dav/d1/g.txt", nullptr);
  EXPECT_TRUE(c.transport.RelativeMoveDestination);
  c.transport.FTPRename("/dav/d1/g.txt", "/dav/d2/h.txt", nullptr);
  EXPECT_EQ(CountRequests(server, "MOVE "), 3);
  EXPECT_EQ(ReadFile(server.Root() + "/d2/h.txt"), "f");
}

// An answer whose resources came without properties tells nothing of what the folder
// holds: it is no empty listing, and the folder is not deleted on its strength.
TEST_F(WebDavTransportTest, AFolderListedWithoutPropertiesIsNeitherEmptyNorDeleted) {
  WebDavServer server(WebDavServerKind::kScripted, {.quirks = {"--failed-propstats"}});
  WriteFile(server.Root() + "/keep/precious.txt", "precious");
  Connected c(server);
  c.transport.FTPChangeDir("/dav/keep");
  EXPECT_THROW(c.transport.FTPListDirectory("", true, false), EKZFTPError);
  c.transport.FTPChangeDir("/dav");
  EXPECT_THROW(c.transport.FTPRemoveDir("keep"), EKZFTPError);
  EXPECT_EQ(CountRequests(server, "DELETE "), 0);
  EXPECT_EQ(ReadFile(server.Root() + "/keep/precious.txt"), "precious");
}

// The folder's own entry is no entry of its listing, with or without its trailing "/"; an
// href with a blank gives the name with the blank.
TEST_F(WebDavTransportTest, AListingHoldsTheFolderContentOnly) {
  for (const char* quirk : {"--none", "--bare-folder-href"}) {
    WebDavServer server(WebDavServerKind::kScripted, {.quirks = {quirk}});
    WriteFile(server.Root() + "/sub/a b.txt", "a");
    std::filesystem::create_directories(server.Root() + "/sub/inner");
    Connected c(server);
    c.transport.FTPChangeDir("/dav/sub");
    c.transport.FTPListDirectory("", true, false);
    EXPECT_EQ(Names(c.transport), (std::vector<std::string>{"a b.txt", "inner/"})) << quirk;
  }
}

TEST_F(WebDavTransportTest, DisplayNamesListAndFetchTheResourceBehindThem) {
  WebDavServer server(WebDavServerKind::kScripted, {.quirks = {"--display-names"}});
  WriteFile(server.Root() + "/id-report.txt", "the report");
  Connected c(server);
  c.transport.FTPListDirectory("", true, false);
  EXPECT_EQ(Names(c.transport), (std::vector<std::string>{"report.txt"}));
  EXPECT_EQ(Download(c.transport, "report.txt"), "the report");
}

TEST_F(WebDavTransportTest, ASideBehindAProxyReachesTheServerThroughIt) {
  WebDavServer server(WebDavServerKind::kNginx);
  test_support::HttpProxyServer proxy;
  {
    Connected c(server, 0, &proxy, proxy.Password());
    Upload(c.transport, "f.txt", "through the proxy");
    EXPECT_EQ(Download(c.transport, "f.txt"), "through the proxy");
  }
  EXPECT_NE(
      proxy.Log().find("PUT http://127.0.0.1:" + std::to_string(server.Port()) + "/dav/f.txt"),
      std::string::npos)
      << proxy.Log();
  EXPECT_THROW(Connected(server, 0, &proxy, "wrong"), EKZFTPError);
}

// An HTTPS server is trusted only when its certificate verifies: here against the CA file the
// settings name.
TEST_F(WebDavTransportTest, AnHttpsServerMustVerify) {
  WebDavServerOptions https;
  https.tls = true;
  WebDavServer server(WebDavServerKind::kNginx, https);
  try {
    Connected refused(server);
    FAIL() << "an unverified server was accepted";
  } catch (const EKZFTPError& error) {
    EXPECT_NE(std::string(error.what()).find("FTPSCAFile"), std::string::npos) << error.what();
  }
  base::WriteSetting("FTPSCAFile", server.CaFile(), "Main");
  Connected c(server);
  Upload(c.transport, "secure.txt", "over TLS");
  EXPECT_EQ(ReadFile(server.Root() + "/secure.txt"), "over TLS");
}

// A download follows the server to a new address; an upload or a deletion is not sent there
// unasked.
TEST_F(WebDavTransportTest, OnlyADownloadFollowsARedirection) {
  WebDavServer server(WebDavServerKind::kScripted, {.quirks = {"--moved"}});
  WriteFile(server.Root() + "/f.txt", "content");
  Connected c(server);
  EXPECT_EQ(Download(c.transport, "/dav/moved/f.txt"), "content");
  EXPECT_THROW(Upload(c.transport, "/dav/moved/g.txt", "new"), EKZFTPNoRedirection);
  EXPECT_THROW(c.transport.FTPDeleteFile("/dav/moved/f.txt"), EKZFTPAccessDenied);
  EXPECT_FALSE(std::filesystem::exists(server.Root() + "/g.txt"));
  EXPECT_EQ(ReadFile(server.Root() + "/f.txt"), "content");
}

TEST_F(WebDavTransportTest, AnUploadTheServerCutShortIsNotAccepted) {
  WebDavServer server(WebDavServerKind::kScripted, {.quirks = {"--short-upload", "8192"}});
  Connected c(server);
  try {
    // More than the connection's buffers take, so that the progress stops where the
    // server stopped reading.
    Upload(c.transport, "big.bin", std::string(16 << 20, 'x'));
    FAIL() << "the upload passed";
  } catch (const EKZFTPAllocationExceeded& error) {
    EXPECT_STREQ(error.what(), "File not accepted, possibly too big or disallowed name");
  }
}

}  // namespace
}  // namespace transports
