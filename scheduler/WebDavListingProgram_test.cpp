// Whole two-way runs of the program against a WebDAV server whose listings fail or name
// resources outside the listed folder: a folder whose listing did not complete is a failed
// folder, never an empty one, and only the folder's own entries become files.
#include <filesystem>
#include <map>
#include <string>
#include <utility>

#include "scheduler/ProgramTesting.h"

namespace scheduler::program_testing {
namespace {

constexpr const char* kEmptyMultistatus =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus xmlns:D=\"DAV:\"></D:multistatus>";

// A multistatus of the given responses, as a server writes it.
std::string Multistatus(const std::string& responses) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?><D:multistatus xmlns:D=\"DAV:\">" + responses +
         "</D:multistatus>";
}

std::string FileResponse(const std::string& href, int size) {
  return "<D:response><D:href>" + href +
         "</D:href><D:propstat><D:prop><D:getlastmodified>Tue, 05 Mar 2024 10:20:30 "
         "GMT</D:getlastmodified><D:getcontentlength>" +
         std::to_string(size) +
         "</D:getcontentlength><D:resourcetype/></D:prop><D:status>HTTP/1.1 200 "
         "OK</D:status></D:propstat></D:response>";
}

std::string FolderResponse(const std::string& href) {
  return "<D:response><D:href>" + href +
         "</D:href><D:propstat><D:prop><D:getlastmodified>Tue, 05 Mar 2024 10:20:30 "
         "GMT</D:getlastmodified><D:resourcetype><D:collection/></D:resourcetype></D:prop>"
         "<D:status>HTTP/1.1 200 OK</D:status></D:propstat></D:response>";
}

std::string JsonText(const std::string& text) {
  std::string json = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') json += '\\';
    if (c == '\n') {
      json += "\\n";
      continue;
    }
    json += c;
  }
  return json + "\"";
}

// A canned answer of the scripted server: status, body and how it is sent.
struct CannedAnswer {
  int status;
  std::string body;
  // "broken-chunks" or "cut-short" (see servers/davd.py); whole when empty.
  std::string breakage = {};
};

class WebDavListingProgramTest : public ProgramTest {
 protected:
  WebDavListingProgramTest() {
    std::filesystem::create_directory(server_.Root() + "/data");
    scratch_.Folder().WriteFile("password.txt", server_.Options().password + "\n");
  }

  static test_support::WebDavServerOptions Options(const std::string& cannedFile) {
    test_support::WebDavServerOptions options;
    options.quirks = {"--canned", cannedFile};
    return options;
  }

  // Stores the two-way profile "Dav" between "left" and the server's folder "data".
  void StoreDavProfile() {
    const std::string url = "webdav://" + server_.Options().user +
                            "@127.0.0.1:" + std::to_string(server_.Port()) + "/dav/data";
    ASSERT_EQ(Tool({"--ini", Settings(), "--name", "Dav", "--left", Host("left"), "--right", url,
                    "--two-way", "--password-file", Host("password.txt")})
                  .first,
              kExitSuccess);
  }

  // From now on the server answers PROPFIND of these "DEPTH PATH" keys as canned.
  void Can(const std::map<std::string, CannedAnswer>& answers) {
    std::string json = "{";
    for (const auto& [key, answer] : answers) {
      if (json.size() > 1) json += ",";
      json += JsonText(key) + ":[" + std::to_string(answer.status) + "," + JsonText(answer.body) +
              (answer.breakage.empty() ? "" : "," + JsonText(answer.breakage)) + "]";
    }
    scratch_.Folder().WriteFile("canned.json", json + "}");
  }

  std::string OnServer(const std::string& relative) const {
    return server_.Root() + "/data/" + relative;
  }

  test_support::WebDavServer server_{test_support::WebDavServerKind::kScripted,
                                     Options(Host("canned.json"))};
};

struct FailedListingCase {
  const char* name;
  std::map<std::string, CannedAnswer> answers;
  // What the run log says of the folder.
  const char* reason;
};

void PrintTo(const FailedListingCase& c, std::ostream* out) {
  *out << c.name;
}

class FailedSubfolderListing : public WebDavListingProgramTest,
                               public ::testing::WithParamInterface<FailedListingCase> {};

// A sub-folder the parent lists but whose own listing does not complete: the folder fails,
// nothing in it counts as deleted on either side, and the run does not end as a success.
TEST_P(FailedSubfolderListing, FailsTheFolderAndDeletesNothing) {
  const std::vector<std::string> files = {"b.txt", "c.txt", "d.txt", "e.txt", "f.txt"};
  for (const std::string& file : files) scratch_.Folder().WriteFile("left/sub/" + file, file);
  StoreDavProfile();
  const RunOutcome first = RunStoredProfile("Dav");
  ASSERT_EQ(first.exitCode, kExitSuccess) << first.log;
  ASSERT_EQ(ReadText(OnServer("sub/f.txt")), "f.txt") << first.log;

  Can(GetParam().answers);
  const RunOutcome run = RunStoredProfile("Dav");
  EXPECT_NE(run.exitCode, kExitSuccess) << run.log;
  EXPECT_NE(run.log.find("FAILED PATHS"), std::string::npos) << run.log;
  EXPECT_NE(run.log.find(GetParam().reason), std::string::npos) << run.log;
  for (const std::string& file : files) {
    EXPECT_EQ(ReadText(Host("left/sub/" + file)), file) << run.log;
    EXPECT_EQ(ReadText(OnServer("sub/" + file)), file) << run.log;
  }
}

const std::string kBomb =
    "<?xml version=\"1.0\"?><!DOCTYPE D:multistatus [<!ENTITY a \"aaaaaaaaaa\">"
    "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
    "<D:multistatus xmlns:D=\"DAV:\"><D:response><D:href>&c;</D:href></D:response>"
    "</D:multistatus>";

INSTANTIATE_TEST_SUITE_P(
    Answers, FailedSubfolderListing,
    ::testing::Values(
        FailedListingCase{"NotFound", {{"* /dav/data/sub", {404, ""}}}, "404"},
        FailedListingCase{"NoResponse",
                          {{"* /dav/data/sub", {207, kEmptyMultistatus}}},
                          "its content cannot be told"},
        FailedListingCase{"ListingNotFound", {{"1 /dav/data/sub", {404, ""}}}, "404"},
        FailedListingCase{"ListingWithoutResponse",
                          {{"1 /dav/data/sub", {207, kEmptyMultistatus}}},
                          "its content cannot be told"},
        FailedListingCase{"ListingCutShort",
                          {{"1 /dav/data/sub",
                            {207, Multistatus(FolderResponse("/dav/data/sub/")).substr(0, 150)}}},
                          "cannot be read: no element found"},
        FailedListingCase{
            "EntityBomb", {{"1 /dav/data/sub", {207, kBomb}}}, "entities are not accepted"},
        FailedListingCase{"BrokenChunks",
                          {{"1 /dav/data/sub",
                            {207, Multistatus(FolderResponse("/dav/data/sub/")), "broken-chunks"}}},
                          "Bad server response (Illegal or missing hexadecimal sequence"},
        FailedListingCase{"ListingBreaksOff",
                          {{"1 /dav/data/sub",
                            {207, Multistatus(FolderResponse("/dav/data/sub/")), "cut-short"}}},
                          "Bad server response (transfer closed"}),
    [](const auto& info) { return std::string(info.param.name); });

// Hrefs that are not the listed folder or a direct child of it (another folder, the server's
// root, another server, a deeper folder, a climbing path) are skipped with a line each; the
// folder's own entries are synchronised.
TEST_F(WebDavListingProgramTest, SkipsHrefsOutsideTheListedFolder) {
  std::ofstream(OnServer("c.txt")) << "gamma";
  std::filesystem::create_directories(server_.Root() + "/other");
  std::ofstream(server_.Root() + "/other/x.txt") << "other folder";
  std::ofstream(server_.Root() + "/escape.txt") << "server root";
  const std::string base = "http://127.0.0.1:" + std::to_string(server_.Port());
  const std::vector<std::string> outside = {"/dav/other/x.txt", "/escape.txt",
                                            "http://other.test/dav/data/y.txt",
                                            "/dav/data/sub/deeper.txt", "/dav/data/../up.txt"};
  std::string responses = FolderResponse("/dav/data/") + FileResponse("/dav/data/c.txt", 5) +
                          FileResponse(base + "/dav/data/sub2.txt", 0);
  for (const std::string& href : outside) responses += FileResponse(href, 12);
  std::ofstream(OnServer("sub2.txt")) << "";
  Can({{"1 /dav/data", {207, Multistatus(responses)}}});
  StoreDavProfile();

  const RunOutcome run = RunStoredProfile("Dav");
  EXPECT_EQ(run.exitCode, kExitSuccess) << run.log;
  EXPECT_EQ(ReadText(Host("left/c.txt")), "gamma") << run.log;
  EXPECT_TRUE(std::filesystem::exists(Host("left/sub2.txt"))) << run.log;
  EXPECT_EQ(ReadText(OnServer("a.txt")), "alpha") << run.log;
  for (const char* name : {"x.txt", "escape.txt", "y.txt", "deeper.txt", "up.txt"}) {
    EXPECT_FALSE(std::filesystem::exists(Host(std::string("left/") + name))) << name;
  }
  for (const std::string& href : outside) {
    EXPECT_NE(run.log.find("Skipped the WebDAV server's entry \"" + href + "\""), std::string::npos)
        << href << "\n"
        << run.log;
  }
  EXPECT_EQ(ReadText(server_.Root() + "/other/x.txt"), "other folder");
  EXPECT_EQ(ReadText(server_.Root() + "/escape.txt"), "server root");
}

}  // namespace
}  // namespace scheduler::program_testing
