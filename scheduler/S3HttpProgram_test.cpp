// Whole runs of the program against S3 buckets and web sites: listings that do not complete,
// runs killed halfway, and what the next run makes of what they left.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "scheduler/ProgramTesting.h"
#include "testing/TestServers.h"

namespace scheduler {
namespace {

using namespace program_testing;
using namespace std::chrono_literals;

// Mirrors of a web site's folder "site" into "mirror".
class WebSiteProgramTest : public ProgramTest {
 protected:
  void StoreMirrorProfile(const std::string& name, const std::string& url,
                          const std::vector<std::string>& options = {}) {
    std::vector<std::string> arguments = {"--ini",  Settings(), "--name",  name,
                                          "--left", url,        "--right", Host("mirror")};
    for (const std::string& option : options) {
      arguments.push_back("--option");
      arguments.push_back(option);
    }
    ASSERT_EQ(Tool(arguments).first, kExitSuccess);
  }

  std::vector<std::string> MirrorEntries(const std::string& folder = "mirror") const {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::recursive_directory_iterator(Host(folder))) {
      names.push_back(std::filesystem::relative(item.path(), Host(folder)).string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  test_support::WebSiteServer server_;
};

// A folder the site no longer has leaves the exact mirror with the page kept for it.
TEST_F(WebSiteProgramTest, AFolderTheSiteRemovedLeavesTheMirror) {
  std::filesystem::create_directories(server_.Root() + "/site/gone/deeper");
  std::ofstream(server_.Root() + "/site/a.txt") << "alpha";
  std::ofstream(server_.Root() + "/site/gone/b.txt") << "beta";
  std::ofstream(server_.Root() + "/site/gone/deeper/c.txt") << "gamma";
  StoreMirrorProfile("Web", server_.Url("/site"), {"ExactMirror=yes", "EngineOption1077=yes"});
  const RunOutcome first = RunStoredProfile("Web");
  ASSERT_EQ(first.exitCode, kExitSuccess) << first.log;
  ASSERT_EQ(ReadText(Host("mirror/gone/deeper/c.txt")), "gamma") << first.log;

  std::filesystem::remove_all(server_.Root() + "/site/gone");
  const RunOutcome removal = RunStoredProfile("Web");
  EXPECT_EQ(removal.exitCode, kExitSuccess) << removal.log;
  EXPECT_EQ(MirrorEntries(), (std::vector<std::string>{"a.txt"})) << removal.log;
}

// Waits until a file of the folder whose name starts with `prefix` holds some bytes.
bool WaitForBytesOf(const std::string& folder, const std::string& prefix,
                    std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (; std::chrono::steady_clock::now() < end; std::this_thread::sleep_for(10ms)) {
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
      if (item.path().filename().string().starts_with(prefix) && item.file_size(error) > 0) {
        return true;
      }
    }
  }
  return false;
}

// A run killed while a file comes from the site leaves no part of it under its own name, and
// the next run brings it whole.
TEST_F(WebSiteProgramTest, AKilledDownloadLeavesNoTornFileUnderItsName) {
  const std::string content(8 << 20, 'w');
  std::filesystem::create_directories(server_.Root() + "/slow/site");
  std::ofstream(server_.Root() + "/slow/site/big.bin") << content;
  StoreMirrorProfile("Slow", server_.Url("/slow/site"));
  {
    ProgramProcess killed({"/INI=" + Settings(), "/LOGPATH=" + Host("killed-logs"), "/RUN=Slow"},
                          Host("killed.out"));
    const bool downloading = WaitForBytesOf(Host("mirror"), "big.bin", 30s);
    killed.Signal(SIGKILL);
    EXPECT_EQ(killed.WaitForExit(20s), -1);
    ASSERT_TRUE(downloading) << ReadText(Host("killed.out"));
  }
  if (std::filesystem::exists(Host("mirror/big.bin"))) {
    EXPECT_EQ(std::filesystem::file_size(Host("mirror/big.bin")), content.size());
  }

  const RunOutcome next = RunStoredProfile("Slow");
  EXPECT_EQ(next.exitCode, kExitSuccess) << next.log;
  EXPECT_TRUE(ReadText(Host("mirror/big.bin")) == content) << next.log;
  EXPECT_EQ(MirrorEntries(), (std::vector<std::string>{"big.bin"})) << next.log;
}

}  // namespace
}  // namespace scheduler
