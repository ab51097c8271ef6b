// A "/RUN=" run's exit code against what its summary counts: a run that left files undone,
// failed on one or lacked a confirmation fails, with the reason in its log.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "scheduler/ProgramTesting.h"

namespace scheduler {
namespace {

using namespace program_testing;

class ExitCodesTest : public ProgramTest {};

// A folder made immutable for its lifetime: not even root can make a file in it.
class ImmutableFolder {
 public:
  explicit ImmutableFolder(const std::string& path) : path_(path) { SetImmutable(true); }
  ~ImmutableFolder() { SetImmutable(false); }
  ImmutableFolder(const ImmutableFolder&) = delete;
  ImmutableFolder& operator=(const ImmutableFolder&) = delete;

 private:
  void SetImmutable(bool on) const {
    const int folder = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(folder, 0) << path_;
    int flags = 0;
    EXPECT_EQ(::ioctl(folder, FS_IOC_GETFLAGS, &flags), 0) << path_;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    EXPECT_EQ(::ioctl(folder, FS_IOC_SETFLAGS, &flags), 0) << path_;
    ::close(folder);
  }

  std::string path_;
};

// A mirror that may not delete in an unattended run fails and names each file it kept; one
// that may deletes, unless the safety settings hold its deletions back; a copy that fails on
// its destination fails the run.
TEST_F(ExitCodesTest, ARunWhoseSummaryCountsErrorsFails) {
  const struct {
    const char* name;
    std::vector<std::string> options;
    bool rightHoldsCopies;  // the right side holds the left side's files besides its extra one
    bool lockedFolder;      // right/sub takes no new file
    int exitCode;
    std::string logSays;
    bool extraKept;
  } cases[] = {
      {"MirrorWithoutDeletions",
       {"ExactMirror=yes"},
       true,
       false,
       kExitRunFailed,
       "File not deleted: " + Host("right/extra.txt") +
           " (confirmation to delete files is missing in profile's Safety settings: "
           "AllowDeletions=no)",
       true},
      {"MirrorWithDeletions",
       {"ExactMirror=yes", "AllowDeletions=yes"},
       true,
       false,
       kExitSuccess,
       "DELETE R " + Host("right/extra.txt"),
       false},
      {"MirrorDeletingAll",
       {"ExactMirror=yes", "AllowDeletions=yes"},
       false,
       false,
       kExitRunFailed,
       "WARNING: the profile is executed without deletions",
       true},
      {"LockedDestination",
       {},
       false,
       true,
       kExitRunFailed,
       "Creation error: " + Host("right/sub/b.txt"),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Host("right"));
    scratch_.Folder().MakeFolder("right/sub");
    scratch_.Folder().WriteFile("right/extra.txt", "a file the left side lacks");
    if (c.rightHoldsCopies) {
      std::filesystem::copy(Host("left"), Host("right"), std::filesystem::copy_options::recursive);
    }
    std::vector<std::string> store = {"--ini",  Settings(),   "--name",  c.name,
                                      "--left", Host("left"), "--right", Host("right")};
    for (const auto& option : c.options) store.insert(store.end(), {"--option", option});
    const auto [storeCode, storeText] = Tool(store);
    ASSERT_EQ(storeCode, kExitSuccess) << storeText;

    RunOutcome run;
    {
      std::optional<ImmutableFolder> locked;
      if (c.lockedFolder) locked.emplace(Host("right/sub"));
      run = RunStoredProfile(c.name);
    }
    EXPECT_EQ(run.exitCode, c.exitCode) << run.log;
    EXPECT_NE(run.log.find(c.logSays), std::string::npos) << run.log;
    EXPECT_EQ(std::filesystem::exists(Host("right/extra.txt")), c.extraKept);
    EXPECT_EQ(ReadText(Host("right/a.txt")), "alpha");
  }
}

// The option that lets unattended runs delete is listed by its name and meaning, and the
// mirror's own line says that it needs it.
TEST_F(ExitCodesTest, TheOptionListNamesTheDeletionConsent) {
  const auto [code, list] = Tool({"--list-options"});
  ASSERT_EQ(code, kExitSuccess) << list;
  EXPECT_TRUE(std::regex_search(list, std::regex("\nAllowDeletions +flag +an unattended run "
                                                 "[^\n]*deletes[^\n]*yes or no\n")))
      << list;
  EXPECT_TRUE(std::regex_search(list, std::regex("\nExactMirror +[^\n]*AllowDeletions")));
  EXPECT_EQ(list.find("kept in column 1077"), std::string::npos);
}

}  // namespace
}  // namespace scheduler
