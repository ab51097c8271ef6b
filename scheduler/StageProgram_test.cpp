// Runs through an intermediate path: the first stage proves the stage can take every file
// before it copies one, and does not copy again what a broken-off run already staged.
#include <filesystem>
#include <string>

#include "scheduler/ProgramTesting.h"

namespace scheduler {
namespace {

using namespace program_testing;

class StageProgramTest : public ProgramTest {
 protected:
  void StoreRelay(const std::string& name, const std::string& stage) {
    StoreProfile(name, [&](profile::tSyncProfileBase& p) {
      p.IntermediateRightPath = win::WindowsPathOf(Host(stage));
    });
  }
};

// A file stands where the stage needs the folder "sub": "a.txt" could go, "sub/b.txt" not.
TEST_F(StageProgramTest, AStageThatCannotTakeAFileFailsBeforeAnythingIsCopied) {
  scratch_.Folder().WriteFile("between/sub", "in the way");
  StoreRelay("Blocked", "between");

  const RunOutcome run = RunStoredProfile("Blocked");

  EXPECT_EQ(run.exitCode, kExitRunFailed) << run.log;
  EXPECT_NE(run.log.find("Unable to write to the intermediate folder - stopping before any file "
                         "is copied: " +
                         Host("between/sub/b.txt")),
            std::string::npos)
      << run.log;
  EXPECT_FALSE(std::filesystem::exists(Host("between/a.txt"))) << run.log;
  EXPECT_FALSE(std::filesystem::exists(Host("right/a.txt"))) << run.log;
}

// The stage's file has the source's size and time, so it counts as staged and moves on to
// the right side as it is; the stage's other files are copied as usual.
TEST_F(StageProgramTest, AFileAlreadyStagedIsNotCopiedAgain) {
  scratch_.Folder().WriteFile("between/a.txt", "ALPHA");
  std::filesystem::last_write_time(Host("between/a.txt"),
                                   std::filesystem::last_write_time(Host("left/a.txt")));
  StoreRelay("Resumed", "between");

  const RunOutcome run = RunStoredProfile("Resumed");

  ASSERT_EQ(run.exitCode, kExitSuccess) << run.log;
  EXPECT_EQ(ReadText(Host("right/a.txt")), "ALPHA") << run.log;
  EXPECT_EQ(ReadText(Host("right/sub/b.txt")), "beta") << run.log;
  EXPECT_EQ(ReadText(Host("left/a.txt")), "alpha");
}

}  // namespace
}  // namespace scheduler
