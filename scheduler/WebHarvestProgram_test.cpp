// Whole runs of the program that mirror a web site whose pages link back into folders the
// listing has already passed: what those links lead to is read and mirrored too, and the
// profile's filter keeps out what it names, wherever the link to it stands.
#include <filesystem>
#include <fstream>

#include "scheduler/ProgramTesting.h"

namespace scheduler::program_testing {
namespace {

class WebHarvestProgramTest : public ProgramTest {
 protected:
  // The site: "a" shows its page without a link to "a/deep" (which has no page of its own,
  // so the server lists it); only the page of "z", listed after "a", leads there.
  void WriteSite(const std::string& root) {
    const auto write = [&](const std::string& path, const std::string& text) {
      std::filesystem::create_directories(std::filesystem::path(root + path).parent_path());
      std::ofstream(root + path) << text;
    };
    write("/index.html", R"(<html><body><a href="a/">a</a> <a href="z/">z</a></body></html>)");
    write("/a/index.html", R"(<html><body><a href="one.txt">one</a></body></html>)");
    write("/a/one.txt", "one");
    write("/a/deep/x.html", R"(<html><body><a href="pic.txt">pic</a></body></html>)");
    write("/a/deep/pic.txt", "pic");
    write("/a/deep/other.txt", "other");
    write("/a/skip/s.txt", "skipped");
    write("/z/index.html",
          R"(<html><body><a href="../a/deep/x.html">x</a> <a href="../a/skip/s.txt">s</a>)"
          R"(</body></html>)");
  }

  test_support::WebSiteServer site_;
};

TEST_F(WebHarvestProgramTest, LinksIntoPassedFoldersAreFollowedAndTheFilterHolds) {
  WriteSite(site_.Root() + "/site");
  ASSERT_EQ(Tool({"--ini", Settings(), "--name", "Web", "--left", site_.Url("/site"), "--right",
                  Host("mirror"), "--option", "ExcludeMasks=skip"})
                .first,
            kExitSuccess);
  const RunOutcome run = RunStoredProfile("Web");
  EXPECT_EQ(run.exitCode, kExitSuccess) << run.log;
  EXPECT_EQ(ReadText(Host("mirror/a/one.txt")), "one") << run.log;
  EXPECT_TRUE(std::filesystem::exists(Host("mirror/a/deep/x.html"))) << run.log;
  // The page reached late is read, and so is the folder it lies in.
  EXPECT_EQ(ReadText(Host("mirror/a/deep/pic.txt")), "pic") << run.log;
  EXPECT_EQ(ReadText(Host("mirror/a/deep/other.txt")), "other") << run.log;
  EXPECT_FALSE(std::filesystem::exists(Host("mirror/a/skip"))) << run.log;

  const RunOutcome second = RunStoredProfile("Web");
  EXPECT_EQ(second.exitCode, kExitSuccess) << second.log;
  EXPECT_NE(second.log.find("Short Results: Nothing to be done"), std::string::npos) << second.log;
}

// A folder reached late whose page the site refuses cannot be told empty: the run names it
// as failed and keeps what the mirror holds of it.
TEST_F(WebHarvestProgramTest, ALateFolderThatCannotBeReadFailsTheRun) {
  const std::string root = site_.Root() + "/site";
  WriteSite(root);
  std::filesystem::create_directories(root + "/a/forbidden");
  std::ofstream(root + "/a/forbidden/f.txt") << "f";
  std::ofstream(root + "/z/index.html")
      << R"(<html><body><a href="../a/forbidden/f.txt">f</a></body></html>)";
  scratch_.Folder().WriteFile("mirror/a/forbidden/kept.txt", "kept");
  ASSERT_EQ(Tool({"--ini", Settings(), "--name", "Web", "--left", site_.Url("/site"), "--right",
                  Host("mirror"), "--option", "ExactMirror=yes", "--option",
                  "AllowDeletions=yes"})
                .first,
            kExitSuccess);
  const RunOutcome run = RunStoredProfile("Web");
  EXPECT_EQ(run.exitCode, kExitRunFailed) << run.log;
  EXPECT_NE(run.log.find("FAILED PATHS"), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("forbidden"), std::string::npos) << run.log;
  EXPECT_EQ(ReadText(Host("mirror/a/forbidden/kept.txt")), "kept") << run.log;
}

}  // namespace
}  // namespace scheduler::program_testing
