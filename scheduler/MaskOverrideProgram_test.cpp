// "/MASK=" on the command line: the run copies what that mask selects in place of the
// profile's own file masks.
#include "scheduler/ProgramTesting.h"

namespace scheduler {
namespace {

using namespace program_testing;

class MaskOverrideTest : public ProgramTest {};

TEST_F(MaskOverrideTest, TheCommandLinesMaskReplacesTheProfilesMasks) {
  scratch_.Folder().WriteFile("left/c.doc", "gamma");
  StoreProfile("Masked", [](profile::tSyncProfileBase& p) { p.FileMasks = u"*.txt"; });
  ProgramProcess program(
      {"/INI=" + Settings(), "/LOGPATH=" + Host("logs"), "/RUN=Masked", "/MASK=*.doc"},
      Host("masked.out"));
  ASSERT_EQ(program.WaitForExit(60s), kExitSuccess) << ReadText(Host("masked.out"));
  EXPECT_EQ(ReadText(Host("right/c.doc")), "gamma");
  EXPECT_FALSE(std::filesystem::exists(Host("right/a.txt")));
  EXPECT_FALSE(std::filesystem::exists(Host("right/sub/b.txt")));
}

}  // namespace
}  // namespace scheduler
