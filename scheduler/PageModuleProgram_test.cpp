// The page's server comes from a module the installed program loads when it serves the page.
#include <filesystem>
#include <string>

#include "scheduler/ProgramTesting.h"

namespace scheduler {
namespace {

using namespace program_testing;

// Each test installs the built programs into a prefix of its own with cmake, so it can look for
// the page's module there or delete it without touching the build folder. The scheduler is then
// started from that prefix, and its output file tells the test what it reported.
class PageModuleTest : public ProgramTest {
 protected:
  // The programs as "cmake --install" puts them into a prefix of the test's own.
  void InstallIntoPrefix() {
    test_support::ChildProcess cmake(
        {PENDRELSYNC_CMAKE, "--install", PENDRELSYNC_BUILD_DIR, "--prefix", Host("prefix")},
        Host("cmake.out"));
    ASSERT_EQ(cmake.WaitForExit(120s), 0) << ReadText(Host("cmake.out"));
  }

  // Searches the whole prefix, so the test doesn't depend on the library folder the install chose.
  // An empty result means that no module was found, and both tests stop on it: one asserts on it
  // directly, the other because removing an empty path returns false.
  std::string InstalledModule() const {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Host("prefix")))
      if (entry.path().filename() == "libpendrelsync_page.so") return entry.path();
    return {};
  }

  // The HTTP status of a plain GET of `address`, as node's fetch gets it.
  int StatusOf(const std::string& address) {
    // With -e, node puts the first extra argument in argv[1], so the address needs no quoting
    // inside the script. A fetch that fails prints 0, which no real HTTP status equals.
    test_support::ChildProcess fetch(
        {"/usr/bin/node", "-e",
         "fetch(process.argv[1]).then(r => console.log(r.status), () => console.log(0))", address},
        Host("fetch.out"));
    EXPECT_EQ(fetch.WaitForExit(60s), 0) << ReadText(Host("fetch.out"));
    return std::atoi(ReadText(Host("fetch.out")).c_str());
  }

  std::string InstalledProgram() const { return Host("prefix/bin/pendrelsync"); }
};

TEST_F(PageModuleTest, AnInstalledSchedulerServesItsPageFromItsModule) {
  InstallIntoPrefix();
  ASSERT_FALSE(InstalledModule().empty());
  // Kept in a local so that the pointer from c_str() stays valid for as long as the scheduler
  // process object exists.
  const std::string program = InstalledProgram();
  ProgramProcess scheduler({"/TIMERASAPP", kIdleStartAtOnce, "/INI=" + Settings()},
                           Host("timer.out"), program.c_str());
  const std::string address = PageAddress(Host("timer.out"));
  EXPECT_EQ(StatusOf(address), 200) << ReadText(Host("timer.out"));
  // Replaces the last path segment with 0. The search starts at size() - 2 to pass over a closing
  // slash, so a path ending in "/abc/" becomes "/0/", which must be refused.
  EXPECT_EQ(StatusOf(address.substr(0, address.rfind('/', address.size() - 2)) + "/0/"), 403);
  scheduler.Signal(SIGTERM);
  EXPECT_EQ(scheduler.WaitForExit(60s), kExitSuccess) << ReadText(Host("timer.out"));
}

TEST_F(PageModuleTest, WithoutItsModuleTheSchedulerSaysSoAndRunsWithoutThePage) {
  InstallIntoPrefix();
  ASSERT_TRUE(std::filesystem::remove(InstalledModule()));
  const std::string program = InstalledProgram();
  ProgramProcess scheduler({"/TIMERASAPP", kIdleStartAtOnce, "/INI=" + Settings()},
                           Host("timer.out"), program.c_str());
  EXPECT_TRUE(FileShows(Host("timer.out"), "scheduler running")) << ReadText(Host("timer.out"));
  const std::string output = ReadText(Host("timer.out"));
  EXPECT_NE(output.find("the scheduler runs without its page: The page's server cannot be "
                        "loaded: "),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("; install the program again"), std::string::npos) << output;
  scheduler.Signal(SIGTERM);
  EXPECT_EQ(scheduler.WaitForExit(60s), kExitSuccess) << ReadText(Host("timer.out"));
  // Without the module there is no page, so the file with its address must not exist either.
  EXPECT_FALSE(std::filesystem::exists(Host("run/pendrelsync-page.url")));
}

}  // namespace
}  // namespace scheduler
