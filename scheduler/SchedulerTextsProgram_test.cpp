// What a person reads of a scheduler in timer mode: its runner processes in the process list,
// who started a scheduled run (its log and its report mail), the scheduler's status through
// the control command, and the page's texts in a browser.
#include "scheduler/ProgramTesting.h"

namespace scheduler::program_testing {
namespace {

constexpr const char* kRunnerStartLine =
    "The profile is executed by the scheduler in a separate process.";

class SchedulerTextsProgramTest : public ProgramTest {
 protected:
  // A timed profile that copies "slow" to "slow-copy" for a few seconds at its speed limit;
  // first due `dueIn` days from now.
  void StoreSlowProfile(const std::string& name, TDateTime dueIn) {
    // About ten seconds at the limit: long enough to find the runner alive on a loaded machine.
    scratch_.Folder().WriteFile("slow/big.bin", std::string(500 * 1024, 'x'));
    scratch_.Folder().MakeFolder("slow-copy");
    StoreProfile(name, [&](profile::tSyncProfileBase& p) {
      p.LeftPath = win::WindowsPathOf(Host("slow"));
      p.RightPath = win::WindowsPathOf(Host("slow-copy"));
      p.ObeySpeedLimit = true;
      p.SpeedLimit = 0.05;
      p.TimerOn = true;
      p.IntervalMinutes = 60;
      p.NextRun = platform::forms::RealClock().Now() + dueIn;
    });
  }

  // The text once `file` holds `wanted`; what it holds otherwise.
  static std::string TextWhenItShows(const std::string& file, const std::string& wanted) {
    WaitUntil([&] { return ReadText(file).find(wanted) != std::string::npos; }, 60s);
    return ReadText(file);
  }

  // The command line of the process, one argument each; empty once it has ended.
  static std::vector<std::string> CommandLineOf(pid_t process) {
    const std::string text = ReadText("/proc/" + std::to_string(process) + "/cmdline");
    std::vector<std::string> arguments;
    for (size_t at = 0; at < text.size();) {
      const size_t end = text.find('\0', at);
      arguments.push_back(text.substr(at, end - at));
      at = end == std::string::npos ? text.size() : end + 1;
    }
    return arguments;
  }

  // Runs `--control action`; its output.
  std::string Control(const std::string& action) {
    ProgramProcess command({"--control", action}, Host("control.out"));
    EXPECT_EQ(command.WaitForExit(20s), kExitSuccess) << action;
    return ReadText(Host("control.out"));
  }
};

// A scheduled run in a runner process, one of its own ("MaxThreadsPerProcess" 1) or a
// thread-runner's (the default): the runner shows in the process list as the program's own
// file with the settings file and log folder as the user gave them, and its log and report
// mail say that the scheduler ran it.
class ScheduledRunnerTest : public SchedulerTextsProgramTest,
                            public ::testing::WithParamInterface<int> {};

TEST_P(ScheduledRunnerTest, TheRunnerShowsAsTheProgramAndItsRunSaysTheSchedulerStartedIt) {
  StoreSlowProfile("Slow", -60 * kSecond);
  const test_support::SmtpServer mail({.tls = test_support::SmtpTls::kStartTls});
  MailReportsTo(mail);
  const std::string timerLog = Host("timer.log");
  UseSettingsFile([&] {
    base::WriteSetting("SeparateProcesses", "3", "Main");
    base::WriteSetting("MaxThreadsPerProcess", std::to_string(GetParam()), "Main");
    base::WriteSetting("TimerLogFile", timerLog, "Main");
  });
  const std::string logs = Host("logs");
  ProgramProcess program(
      {"/TIMERASAPP", kIdleStartAtOnce, "/INI=" + Settings(), "/LOGPATH=" + logs},
      Host("timer.out"));

  const std::regex started(" Process=(\\d+)");
  std::smatch runner;
  const std::string log = TextWhenItShows(timerLog, " Process=");
  ASSERT_TRUE(std::regex_search(log, runner, started)) << log;
  const std::vector<std::string> arguments = CommandLineOf(std::stoi(runner[1]));
  ASSERT_FALSE(arguments.empty()) << "the runner ended before its copy did";
  EXPECT_EQ(arguments[0], std::filesystem::canonical(PENDRELSYNC_EXE).string());
  for (const std::string& given : {"/INI=" + Settings(), "/LOGPATH=" + logs})
    EXPECT_NE(std::ranges::find(arguments, given), arguments.end()) << given << "\n" << log;

  const std::vector<std::string> mails = mail.WaitForMails(1, 60s);
  ASSERT_EQ(mails.size(), 1u) << ReadText(Host("timer.out"));
  EXPECT_NE(mails[0].find(kRunnerStartLine), std::string::npos) << mails[0];
  EXPECT_EQ(mails[0].find("Scheduler is NOT running"), std::string::npos) << mails[0];
  const std::string runLog = LogsIn(logs);
  EXPECT_NE(runLog.find(kRunnerStartLine), std::string::npos) << runLog;
  EXPECT_EQ(runLog.find("command line"), std::string::npos) << runLog;

  program.Signal(SIGTERM);
  EXPECT_EQ(program.WaitForExit(60s), kExitSuccess) << ReadText(Host("timer.out"));
  EXPECT_EQ(ReadText(Host("slow-copy/big.bin")), ReadText(Host("slow/big.bin")));
}

INSTANTIATE_TEST_SUITE_P(RunnerKinds, ScheduledRunnerTest, ::testing::Values(1, 20),
                         [](const auto& info) {
                           return info.param == 1 ? "OwnProcess" : "ThreadRunner";
                         });

// A stopped scheduler's status, as the control command prints it, is words.
TEST_F(SchedulerTextsProgramTest, TheControlCommandShowsTheStatusInWords) {
  StoreSlowProfile("Slow", 1.0 / 24);
  ProgramProcess program({"/TIMERASAPP", kIdleStartAtOnce, "/INI=" + Settings()},
                         Host("timer.out"));
  ASSERT_NE(TextWhenItShows(Host("timer.out"), "scheduler running").find("scheduler running"),
            std::string::npos);
  Control("stop");
  std::string status;
  WaitUntil(
      [&] {
        status = Control("status");
        return status.find("\nStatus: Scheduler is running") == std::string::npos &&
               status.find("\nStatus: (none)") == std::string::npos;
      },
      20s);
  EXPECT_NE(status.find("\nStatus: Scheduler is inactive.\n"), std::string::npos) << status;
  program.Signal(SIGTERM);
  EXPECT_EQ(program.WaitForExit(60s), kExitSuccess) << ReadText(Host("timer.out"));
}

// The page in headless Chromium (testing/browser/PageTexts.cjs): the preview lists a file
// whose name holds "<" and ">" by that name, its filters and buttons show no accelerator
// marks, and a stopped scheduler's status is words.
TEST_F(SchedulerTextsProgramTest, ThePageShowsNamesCaptionsAndTheStatusAsAPersonReadsThem) {
  const std::string name = "a<b>.txt";
  scratch_.Folder().WriteFile("slow/" + name, "angled");
  StoreSlowProfile("Odd", 1.0 / 24);
  ProgramProcess program({"/TIMERASAPP", kIdleStartAtOnce, "/INI=" + Settings()},
                         Host("timer.out"));
  const std::string address = PageAddress(Host("timer.out"));
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(DriveThePage(PENDRELSYNC_PAGE_TEXTS_TEST, address, {"Odd", name}), 0)
      << ReadText(Host("browser.out"));
  EXPECT_EQ(ReadText(Host("slow-copy/" + name)), "angled");
  program.Signal(SIGTERM);
  EXPECT_EQ(program.WaitForExit(60s), kExitSuccess) << ReadText(Host("timer.out"));
}

}  // namespace
}  // namespace scheduler::program_testing
