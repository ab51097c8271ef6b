// A real-time profile copies only what a complete run of it would copy: changed files that
// its masks or date filter leave out stay where they are, and so do temporary files when the
// profile skips them.
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "scheduler/ProgramTesting.h"

namespace scheduler {
namespace {

using namespace program_testing;

class RealTimeFiltersTest : public ProgramTest {
 protected:
  ~RealTimeFiltersTest() override {
    if (!program_) return;
    program_->Signal(SIGTERM);
    EXPECT_EQ(program_->WaitForExit(20s), kExitSuccess) << Everything();
  }

  // "Watched" copies "left" to "right" whenever a file changes on the left.
  void StoreWatchedProfile(const std::vector<std::string>& options) {
    std::vector<std::string> arguments = {"--ini",    Settings(),          "--name",  "Watched",
                                          "--left",   Host("left"),        "--right", Host("right"),
                                          "--option", "MonitorFolders=yes"};
    for (const std::string& option : options) {
      arguments.push_back("--option");
      arguments.push_back(option);
    }
    const auto [code, output] = Tool(arguments);
    ASSERT_EQ(code, kExitSuccess) << output;
  }

  // Starts the scheduler and waits until the first complete run has copied the sample files
  // and the left side is watched.
  void StartMonitoring() {
    UseSettingsFile([&] { base::WriteSetting("TimerLogFile", Host("timer.log"), "Main"); });
    program_ = std::make_unique<ProgramProcess>(
        std::vector<std::string>{"/TIMERASAPP", kIdleStartAtOnce, "/INI=" + Settings(),
                                 "/LOGPATH=" + Host("logs")},
        Output());
    ASSERT_TRUE(WaitUntil([&] { return ReadText(Host("right/sub/b.txt")) == "beta"; }, 90s))
        << Everything();
    ASSERT_TRUE(WaitUntil(
        [&] {
          ProgramProcess command({"--control", "status"}, Host("control.out"));
          command.WaitForExit(5s);
          return ReadText(Host("control.out")).find("Monitoring Folders | Watched") !=
                 std::string::npos;
        },
        20s))
        << Everything();
  }

  // Writes the files on the left, then "last.txt", and waits until the run that copied it
  // has ended, so that it has dealt with every file written before.
  void ChangeAndWaitForTheRun(const std::vector<std::string>& files) {
    for (const std::string& file : files) scratch_.Folder().WriteFile("left/" + file, file);
    const std::size_t runsBefore = RunsEnded();
    scratch_.Folder().WriteFile("left/last.txt", "last");
    ASSERT_TRUE(WaitUntil(
        [&] { return ReadText(Host("right/last.txt")) == "last" && RunsEnded() > runsBefore; },
        60s))
        << Everything();
  }

  std::size_t RunsEnded() const {
    const std::string log = ReadText(Host("timer.log"));
    std::size_t count = 0;
    for (std::size_t at = log.find(" Completed Watched"); at != std::string::npos;
         at = log.find(" Completed Watched", at + 1))
      ++count;
    return count;
  }

  void ExpectNotCopied(const std::vector<std::string>& files) {
    for (const std::string& file : files) {
      EXPECT_FALSE(std::filesystem::exists(Host("right/" + file))) << file << "\n" << Everything();
    }
  }

  std::string Output() const { return Host("timer.out"); }
  std::string Everything() const {
    return ReadText(Output()) + ReadText(Host("timer.log")) + LogsIn(Host("logs"));
  }

  std::unique_ptr<ProgramProcess> program_;
};

TEST_F(RealTimeFiltersTest, AChangedFileTheProfileFiltersOutIsNotCopied) {
  StoreWatchedProfile({"ExcludeMasks=*.log", "UseFileAgeFilter=yes", "MaxAgeDays=30"});
  StartMonitoring();

  // Written elsewhere and moved in, so that it arrives with its old time.
  scratch_.Folder().WriteFile("old.txt", "from long ago");
  std::filesystem::last_write_time(Host("old.txt"),
                                   std::filesystem::file_time_type::clock::now() - 24h * 400);
  std::filesystem::rename(Host("old.txt"), Host("left/old.txt"));
  ChangeAndWaitForTheRun({"notes.log", "sub/c.txt"});

  EXPECT_EQ(ReadText(Host("right/sub/c.txt")), "sub/c.txt") << Everything();
  ExpectNotCopied({"old.txt", "notes.log"});
}

TEST_F(RealTimeFiltersTest, TemporaryFilesAreSkippedWhenTheProfileSaysSo) {
  StoreWatchedProfile({"RealTimeSkipTempFiles=yes"});
  UseSettingsFile([] { base::WriteSetting("TemporaryFileMasks", "~$*;*.bak", "Main"); });
  StartMonitoring();

  ChangeAndWaitForTheRun({"~$report.docx", "report.bak", ".hidden", "x.tmp", "report.docx"});

  EXPECT_EQ(ReadText(Host("right/report.docx")), "report.docx") << Everything();
  EXPECT_EQ(ReadText(Host("right/x.tmp")), "x.tmp") << "not among the masks of the setting";
  ExpectNotCopied({"~$report.docx", "report.bak", ".hidden"});
}

}  // namespace
}  // namespace scheduler
