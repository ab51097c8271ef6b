// Real-time profiles in timer mode: runs on changes and waits for missing folders.
#include "scheduler/ProgramTesting.h"

namespace scheduler {
namespace {

using namespace program_testing;

// Real-time profiles in timer mode: "Live" copies both ways between "left" and "right" and
// watches them; "Away" copies "left" to "far" and waits for both folders.
class RealTimeProgramTest : public ProgramTest {
 protected:
  RealTimeProgramTest() {
    UseSettingsFile([&] {
      for (const char* name : {"Live", "Away"}) {
        const bool live = name == std::string("Live");
        profile::tSyncProfileBase p(win::Utf8ToWide(name));
        p.SetAdvancedDefaults();
        p.LeftPath = win::WindowsPathOf(Host("left"));
        p.RightPath = win::WindowsPathOf(Host(live ? "right" : "far"));
        p.CopyLeftToRight = true;
        if (live) MakeTwoWay(p);
        p.MonitorFolders = true;
        p.MonitorAvailability = !live;
        p.EngineOption1256Bit2 = true;  // a complete run first
        p.IntervalSeconds = 1;          // between availability checks
        p.SaveToReg();
      }
      base::WriteSetting("TimerLogFile", Host("timer.log"), "Main");
    });
    scratch_.Folder().MakeFolder("far");
    program_ = std::make_unique<ProgramProcess>(
        std::vector<std::string>{"/TIMERASAPP", kIdleStartAtOnce, "/INI=" + Settings(),
                                 "/LOGPATH=" + Host("logs")},
        Output());
  }
  ~RealTimeProgramTest() override {
    program_->Signal(SIGTERM);
    EXPECT_EQ(program_->WaitForExit(20s), kExitSuccess) << ReadText(Output());
  }
  std::string Output() const { return Host("timer.out"); }
  size_t Runs(const std::string& name) const {
    return Occurrences(ReadText(Output()), " " + name + ": ");
  }
  std::string Grid() {
    ProgramProcess command({"--control", "status"}, Host("control.out"));
    command.WaitForExit(5s);
    return ReadText(Host("control.out"));
  }
  static bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return WaitUntil(done, limit);
  }
  // The availability checks come every few seconds, later on a loaded machine.
  bool GridShows(const std::string& text) {
    return WaitFor([&] { return Grid().find(text) != std::string::npos; }, 60s);
  }
  // What the monitor told the scheduler after the profile's last run.
  std::string NotificationsAfterLastRun(const std::string& name) const {
    const std::string log = ReadText(Host("timer.log"));
    const size_t last = log.rfind(" Completed " + name);
    return last == std::string::npos ? log : log.substr(last);
  }

  std::unique_ptr<ProgramProcess> program_;
};

TEST_F(RealTimeProgramTest, ProfilesRunOnChangesOnceAndWaitForMissingFolders) {
  // The first, complete runs; then the folders are watched.
  ASSERT_TRUE(WaitFor(
      [&] {
        return std::filesystem::exists(Host("right/sub/b.txt")) &&
               std::filesystem::exists(Host("far/sub/b.txt"));
      },
      90s))
      << ReadText(Output());
  ASSERT_TRUE(GridShows("Monitoring Folders | Live")) << Grid() << ReadText(Host("timer.log"));

  // A file in a folder made after monitoring began runs the profile within seconds, once:
  // its own copies do not tell the monitor of a change.
  const size_t before = Runs("Live");
  const size_t loggedBefore = ReadText(Host("timer.log")).size();
  scratch_.Folder().MakeFolder("left/new/deeper");
  scratch_.Folder().WriteFile("left/new/deeper/c.txt", "gamma");
  ASSERT_TRUE(WaitFor([&] { return ReadText(Host("right/new/deeper/c.txt")) == "gamma"; }, 60s))
      << ReadText(Output());
  ASSERT_TRUE(WaitFor([&] { return Runs("Live") == before + 1; }, 30s)) << ReadText(Output());
  // The change's notification started that run.
  const std::string since = ReadText(Host("timer.log")).substr(loggedBefore);
  const size_t notified = since.find(" Live: Notif Rcv, state=3");
  EXPECT_NE(notified, std::string::npos) << since;
  EXPECT_LT(notified, since.find(" Running Live")) << since;
  // A change seen during the run would run it again 2 s after its end.
  EXPECT_FALSE(WaitFor([&] { return Runs("Live") > before + 1; }, 3500ms)) << ReadText(Output());
  EXPECT_EQ(NotificationsAfterLastRun("Live").find("Live: Notif Rcv, state=3"), std::string::npos)
      << "the run's own copies are taken for changes\n"
      << ReadText(Host("timer.log"));

  // A rename arrives as the pair of names: the right file is renamed, not copied anew.
  const auto inode = [&](const std::string& relative) {
    struct stat info {};
    return ::stat(Host(relative).c_str(), &info) == 0 ? info.st_ino : 0;
  };
  const auto renamedFile = inode("right/a.txt");
  std::filesystem::rename(Host("left/a.txt"), Host("left/a2.txt"));
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(Host("right/a2.txt")); }, 60s))
      << ReadText(Output()) << LogsIn(Host("logs"));
  EXPECT_FALSE(std::filesystem::exists(Host("right/a.txt")));
  EXPECT_EQ(inode("right/a2.txt"), renamedFile) << LogsIn(Host("logs"));

  // A missing folder is waited for; its return brings a complete run.
  // First the run that copies the renamed file there ends.
  const auto awayRunning = [&] {
    const std::string log = ReadText(Host("timer.log"));
    return Occurrences(log, " Running Away") > Occurrences(log, " Completed Away");
  };
  ASSERT_TRUE(
      WaitFor([&] { return std::filesystem::exists(Host("far/a2.txt")) && !awayRunning(); }, 60s))
      << ReadText(Output());
  std::filesystem::remove_all(Host("far"));
  EXPECT_TRUE(GridShows("Waiting For Availability | Away")) << Grid();
  scratch_.Folder().WriteFile("left/while away.txt", "delta");
  scratch_.Folder().MakeFolder("far");
  // The unchanged files come back too: only a complete run knows of them.
  EXPECT_TRUE(WaitFor(
      [&] {
        return ReadText(Host("far/while away.txt")) == "delta" &&
               ReadText(Host("far/sub/b.txt")) == "beta";
      },
      60s))
      << ReadText(Output());
}

}  // namespace
}  // namespace scheduler
