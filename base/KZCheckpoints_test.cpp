#include "base/KZCheckpoints.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "base/ProgramSwitches.h"
#include "platform/win/StackText.h"
#include "platform/win/TempFolder.h"
#include "platform/win/Threads.h"
#include "testing/Environment.h"
#include "testing/TempTree.h"

namespace base {
namespace {

namespace fs = std::filesystem;

// Traces go to the private folder below this test's own temporary folder.
class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tree_.Root().empty());
    TraceEnabled = true;
  }
  void TearDown() override { TraceEnabled = false; }

  test_support::TempTree tree_;
  test_support::ScopedEnvironment tmpdir_{"TMPDIR", tree_.Root()};

  static std::string Folder() { return platform::win::PrivateTempFolder(); }
  static std::string NameFor(platform::win::DWORD threadId) {
    return Folder() + "/KZCP-" + std::to_string(threadId) + ".log";
  }
  static std::string Content(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  static std::string Header() {
    return "NEW KZCP FILE\r\n-------------\r\nexe: " + platform::win::ExecutablePath() +
           "\r\n-------------\r\n";
  }
};

TEST_F(TraceTest, EachThreadWritesItsOwnFileWithHeaderAndOneLinePerCall) {
  std::string names[2];
  std::thread workers[2];
  for (int i = 0; i < 2; ++i) {
    workers[i] = std::thread([&names, i] {
      TraceCheckpoint("start " + std::to_string(i));
      TraceCheckpoint("done");
      names[i] = TraceFileName();
      EXPECT_EQ(names[i], NameFor(platform::win::GetCurrentThreadId()));
    });
  }
  for (auto& worker : workers) worker.join();
  ASSERT_NE(names[0], names[1]);
  for (int i = 0; i < 2; ++i) {
    const std::string text = Content(names[i]);
    ASSERT_EQ(text.rfind(Header(), 0), 0u) << text;
    EXPECT_TRUE(std::regex_match(text.substr(Header().size()),
                                 std::regex("\\d\\d:\\d\\d:\\d\\d start " + std::to_string(i) +
                                            "\r\n\\d\\d:\\d\\d:\\d\\d done\r\n")))
        << text;
    struct stat info {};
    ASSERT_EQ(::stat(names[i].c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }
}

TEST_F(TraceTest, WithTracingOffNoFileAppears) {
  TraceEnabled = false;
  std::thread([] {
    TraceCheckpoint("silent");
    EXPECT_EQ(TraceFileName(), "");
    EXPECT_FALSE(fs::exists(NameFor(platform::win::GetCurrentThreadId())));
  }).join();
}

TEST_F(TraceTest, AnOldFileOrAPlantedLinkUnderTheNameIsReplacedNotFollowed) {
  const std::string victim = Folder() + "/victim.txt";
  std::ofstream(victim) << "keep me";
  std::thread([&] {
    const std::string name = NameFor(platform::win::GetCurrentThreadId());
    fs::create_symlink(victim, name);
    TraceCheckpoint("fresh");
    EXPECT_FALSE(fs::is_symlink(name));
    EXPECT_EQ(Content(name).rfind(Header(), 0), 0u);
  }).join();
  EXPECT_EQ(Content(victim), "keep me");
}

TEST_F(TraceTest, AFileDeletedWhileItsThreadRunsIsNotCreatedAgain) {
  std::thread([] {
    TraceCheckpoint("first");
    const std::string name = TraceFileName();
    fs::remove(name);
    TraceCheckpoint("lost");
    EXPECT_FALSE(fs::exists(name));
  }).join();
}

// Without a private folder there is nowhere safe to trace: the line is lost, and nothing is
// written to a name built from the empty folder (the file system's root).
TEST_F(TraceTest, WithoutAPrivateFolderNothingIsWrittenAnywhere) {
  const std::string folder = Folder();
  const std::string blocker = folder + "/not-a-folder";
  std::ofstream(blocker) << "a file, so no folder can be made under it";
  std::string name;
  std::string rootName;
  {
    const test_support::ScopedEnvironment blocked("TMPDIR", blocker);
    std::thread([&] {
      rootName = "/KZCP-" + std::to_string(platform::win::GetCurrentThreadId()) + ".log";
      TraceCheckpoint("nowhere to go");
      name = TraceFileName();
    }).join();
  }
  const bool writtenToRoot = fs::exists(rootName);
  if (writtenToRoot) fs::remove(rootName);
  EXPECT_EQ(name, "");
  EXPECT_FALSE(writtenToRoot);
  EXPECT_EQ(Folder(), folder);
}

}  // namespace
}  // namespace base
