// Two timer-mode schedulers of one user: the second waits on the secondary pipe while the first
// serves the main one, and takes the main pipe and the profiles over once the first has ended.
#include <filesystem>
#include <string>

#include "scheduler/ProgramTesting.h"

namespace scheduler {
namespace {

using namespace program_testing;

class PipeTakeoverTest : public ProgramTest {
 protected:
  std::unique_ptr<ProgramProcess> StartTimerScheduler(const std::string& output) {
    return std::make_unique<ProgramProcess>(
        std::vector<std::string>{"/TIMERASAPP", kIdleStartAtOnce, "/INI=" + Settings(),
                                 "/LOGPATH=" + Host("logs")},
        Host(output));
  }

  bool Says(const std::string& output, const std::string& text) {
    return WaitUntil([&] { return ReadText(Host(output)).find(text) != std::string::npos; }, 30s);
  }
};

TEST_F(PipeTakeoverTest, TheSecondSchedulerServesTheMainPipeAndRunsTheProfilesOnceTheFirstEnds) {
  StoreDueProfile("Due");
  auto first = StartTimerScheduler("first.out");
  ASSERT_TRUE(Says("first.out", "scheduler running")) << ReadText(Host("first.out"));
  auto second = StartTimerScheduler("second.out");
  ASSERT_TRUE(Says("second.out", "Startup/Shutdown profiles only")) << ReadText(Host("second.out"));
  first->Signal(SIGTERM);
  ASSERT_EQ(first->WaitForExit(90s), kExitSuccess) << ReadText(Host("first.out"));

  std::filesystem::remove_all(Host("right"));
  std::filesystem::create_directory(Host("right"));
  EXPECT_TRUE(WaitUntil([&] { return std::filesystem::exists(Host("right/a.txt")); }, 60s))
      << ReadText(Host("second.out"));
  ProgramProcess status({"--control", "status"}, Host("control.out"));
  EXPECT_EQ(status.WaitForExit(20s), kExitSuccess);
  EXPECT_NE(ReadText(Host("control.out")).find(" | Due | "), std::string::npos)
      << ReadText(Host("control.out"));

  second->Signal(SIGTERM);
  EXPECT_EQ(second->WaitForExit(90s), kExitSuccess) << ReadText(Host("second.out"));
}

}  // namespace
}  // namespace scheduler
