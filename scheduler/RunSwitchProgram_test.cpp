// "/RUN=" runs of a stored profile: the exit code, the progress line on a terminal, the
// usage and unknown switches, end signals during a run, what the run log shows, a profile
// that cannot be read, the before-command, and a second run of a running profile.
#include "scheduler/ProgramTesting.h"

namespace scheduler {
namespace {

using namespace program_testing;

TEST_F(ProgramTest, RunSwitchRunsTheProfileOnceAndTellsByItsExitCode) {
  StoreDueProfile("Demo");
  const std::string output = Host("run.out");
  ProgramProcess program({"/INI=" + Settings(), "/RUN=Demo"}, output);
  const int exitCode = program.WaitForExit(60s);
  const std::string text = ReadText(output);
  EXPECT_EQ(exitCode, kExitSuccess) << text;
  ExpectSampleFilesCopied(text);

  ProgramProcess missing({"/INI=" + Settings(), "/RUN=Nobody"}, Host("missing.out"));
  EXPECT_EQ(missing.WaitForExit(60s), kExitCannotStart);
  EXPECT_NE(ReadText(Host("missing.out")).find("Profile \"Nobody\" is not stored in"),
            std::string::npos);
}

// On a terminal a "/RUN=" run shows one progress line, rewritten in place and cleared before
// the result line; into a file or a pipe it writes nothing of it.
TEST_F(ProgramTest, ARunOnATerminalShowsAProgressLineAndIntoAFileNone) {
  StoreDueProfile("Demo");
  ProgramProcess intoFile({"/INI=" + Settings(), "/RUN=Demo"}, Host("file.out"));
  EXPECT_EQ(intoFile.WaitForExit(60s), kExitSuccess);
  const std::string file = ReadText(Host("file.out"));
  ExpectSampleFilesCopied(file);
  EXPECT_NE(file.find("Demo: "), std::string::npos) << file;
  EXPECT_EQ(file.find('\r'), std::string::npos) << file;

  scratch_.Folder().WriteFile("left/c.txt", "gamma");
  scratch_.Folder().WriteFile("left/sub/d.txt", "delta");
  const std::string command =
      std::string("'") + PENDRELSYNC_EXE + "' '/INI=" + Settings() + "' /RUN=Demo";
  ASSERT_TRUE(test_support::RunCommand({"script", "-qec", command, "/dev/null"},
                                       Host("terminal.out"), 60s));
  const std::string terminal = ReadText(Host("terminal.out"));
  const std::size_t line = terminal.find("\rFile 1 of 2");
  const std::size_t result = terminal.find("Demo: ");
  EXPECT_NE(line, std::string::npos) << terminal;
  ASSERT_NE(result, std::string::npos) << terminal;
  EXPECT_LT(line, result);
  EXPECT_EQ(terminal.substr(result - 2, 2), " \r") << "the line is cleared first";
  EXPECT_EQ(ReadText(Host("right/sub/d.txt")), "delta");
}

TEST_F(ProgramTest, HelpPrintsTheUsageAndAnUnknownSwitchIsRefusedByName) {
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    std::string said;
  } const cases[] = {
      {{"--help"}, kExitSuccess, "Usage: pendrelsync"},
      {{"/INI=" + Settings(), "/?"}, kExitSuccess, "Usage: pendrelsync"},
      {{"--bogus-switch", "1"}, kExitCannotStart, "unknown switch \"--bogus-switch\""},
      {{"/INI=" + Settings(), "/RUNN=Demo"}, kExitCannotStart, "unknown switch \"/RUNN=Demo\""},
      // Known switches in any case and a variable given as NAME=value reach the run.
      {{"/ini=" + Settings(), "TEMP=" + Host("left"), "/logpath=" + Host("right"), "/RUN=Nobody"},
       kExitCannotStart,
       "cannot be read"},
  };
  for (const auto& c : cases) {
    const std::string output = Host("switches.out");
    ProgramProcess program(c.arguments, output);
    EXPECT_EQ(program.WaitForExit(10s), c.exitCode) << c.arguments.back();
    EXPECT_NE(ReadText(output).find(c.said), std::string::npos) << ReadText(output);
  }
}

TEST_F(ProgramTest, AnEndSignalStopsARunInOrderAndASecondEndsTheProgramAtOnce) {
  WriteManyFiles();
  StoreTwoWayProfile("Many");
  int runs = 0;
  std::string logs;
  const auto startRun = [&] {
    logs = Host("logs" + std::to_string(++runs));
    std::filesystem::create_directories(logs);
    return std::make_unique<ProgramProcess>(
        std::vector<std::string>{"/INI=" + Settings(), "/LOGPATH=" + logs, "/RUN=Many"},
        Host("many.out"));
  };
  const auto left = FilesBelow(Host("left"));

  // Each run is stopped while it copies; the next one goes on from what the last one did.
  struct Case {
    std::vector<int> signals;
    int exitCode;
    bool orderly;  // the run log ends with the cancel and the summary, the database is saved
  } const cases[] = {
      {{SIGINT}, kExitEndedBySignal + SIGINT, true},
      {{SIGTERM}, kExitEndedBySignal + SIGTERM, true},
      {{SIGINT, SIGTERM}, kExitEndedBySignal + SIGTERM, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("run " + std::to_string(runs + 1));
    const auto before = EntriesCopied();
    const auto program = startRun();
    WaitUntil([&] { return EntriesCopied() != before; }, 10s, 10ms);
    for (int signal : c.signals) program->Signal(signal);
    EXPECT_EQ(program->WaitForExit(30s), c.exitCode) << ReadText(Host("many.out"));

    const auto right = FilesBelow(Host("right"));
    EXPECT_LT(right.size(), left.size());
    // Whatever stands under a file's own name is the whole file.
    for (const auto& [name, content] : right) {
      if (left.contains(name)) {
        EXPECT_EQ(content, left.at(name)) << name;
      } else {
        EXPECT_FALSE(c.orderly) << name << " left behind";
      }
    }
    const std::string text = LogsIn(logs);
    EXPECT_EQ(text.find("Operation Canceled\r\nSUMMARY") != std::string::npos, c.orderly) << text;
    EXPECT_EQ(text.find("Reference database saved") != std::string::npos, c.orderly) << text;
  }

  EXPECT_EQ(startRun()->WaitForExit(60s), kExitSuccess) << LogsIn(logs);
  for (const auto& [name, content] : left) EXPECT_EQ(ReadText(Host("right/" + name)), content);
}

// What a run writes for people: UTF-8, the names and paths as Linux shows them, how the run
// was started, and numbers grouped by thousands.
TEST_F(ProgramTest, TheRunLogShowsNamesAndPathsAsTheUserKnowsThem) {
  const std::vector<std::string> names = {"a:b?.txt", "\xCE\xA9mega\xE2\x82\xAC\xC5\x82.txt",
                                          "bad\xFFname.txt"};
  for (const auto& name : names) scratch_.Folder().WriteFile("left/" + name, "x");
  StoreDueProfile("Demo");
  const std::string logs = Host("logs");
  std::filesystem::create_directories(logs);
  ProgramProcess program({"/INI=" + Settings(), "/LOGPATH=" + logs, "/RUN=Demo"}, Host("run.out"));
  ASSERT_EQ(program.WaitForExit(60s), kExitSuccess) << ReadText(Host("run.out"));
  std::string log;
  for (const auto& file : std::filesystem::directory_iterator(logs)) log += ReadText(file.path());

  EXPECT_EQ(win::WideToUtf8(win::Utf8ToWide(log)), log) << "not UTF-8";
  EXPECT_NE(log.find("LEFT: " + Host("left") + "\r\n"), std::string::npos) << log;
  for (const std::string shown :
       {"a:b?.txt", "\xCE\xA9mega\xE2\x82\xAC\xC5\x82.txt", "bad\\xffname.txt"}) {
    EXPECT_NE(log.find("COPY L->R " + Host("left/" + shown) + "  ("), std::string::npos)
        << shown << "\n"
        << log;
  }
  EXPECT_NE(log.find("The profile has been started from the command line."), std::string::npos);
  EXPECT_EQ(log.find("separate process"), std::string::npos) << log;
  EXPECT_TRUE(std::regex_search(
      log, std::regex("Free Space on right side: +[0-9]{1,3}(,[0-9]{3})* Bytes, needed: ")))
      << log;
}

// A profile that "/RUN=" cannot read is explained: what is wrong with the settings, or which
// profiles there are.
TEST_F(ProgramTest, AProfileThatCannotBeReadIsExplained) {
  StoreDueProfile("Demo");
  const std::string stored = ReadText(Settings());
  const size_t value = stored.find("opt_Demo=");
  ASSERT_NE(value, std::string::npos) << stored;
  const struct {
    const char* what;
    std::optional<std::string> content;
    std::string profile, told;
  } cases[] = {
      {"empty", "", "Demo", "cannot be read: it is empty."},
      {"garbage", std::string("\x01\x02 no settings \xFF\n"), "Demo",
       "cannot be read: it holds no settings sections"},
      {"binary", std::string("\x7F\n[\0\0\xFF", 6), "Demo",
       "cannot be read: it holds no settings sections"},
      {"missing", std::nullopt, "Demo", "cannot be read: "},
      {"cut", stored.substr(0, value + 100), "Demo",
       "The settings of profile \"Demo\" in SETTINGS cannot be read: they are damaged."},
      {"misspelt", stored, "Dmeo",
       "Profile \"Dmeo\" is not stored in SETTINGS. Stored profiles: \"Demo\"."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string settings = Host(std::string(c.what) + ".ini");
    if (c.content) std::ofstream(settings, std::ios::binary) << *c.content;
    ProgramProcess program({"/INI=" + settings, "/RUN=" + c.profile}, Host("told.out"));
    EXPECT_EQ(program.WaitForExit(60s), kExitCannotStart);
    std::string told = c.told;
    if (const size_t at = told.find("SETTINGS"); at != std::string::npos)
      told.replace(at, 8, settings);
    const std::string output = ReadText(Host("told.out"));
    EXPECT_NE(output.find(told), std::string::npos) << output;
    if (c.told.starts_with("cannot")) {
      EXPECT_NE(output.find("The settings file " + settings + " cannot be read: "),
                std::string::npos)
          << output;
    }
  }
}

// The run log tells how the before-command ended; a failing one stops the run before it
// touches anything.
TEST_F(ProgramTest, TheRunLogTellsHowTheBeforeCommandEnded) {
  struct Case {
    const char* command;
    int exitCode;
    const char* logged;
  } cases[] = {
      {"echo hi", kExitSuccess, "\r\n\r\nExecuted successfully: echo hi\r\n"},
      {"sh -c \"exit 3\"", kExitRunFailed, "\r\n\r\nExecuted sh -c \"exit 3\", Exit Code=3\r\n"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(Host("right"));
    UseSettingsFile([&] {
      profile::tSyncProfileBase p(u"Commanded");
      p.LeftPath = win::WindowsPathOf(Host("left"));
      p.RightPath = win::WindowsPathOf(Host("right"));
      p.CopyLeftToRight = true;
      p.ExecuteBefore = win::Utf8ToWide(c.command);
      p.SaveToReg();
    });
    const RunOutcome run = RunStoredProfile("Commanded");
    EXPECT_EQ(run.exitCode, c.exitCode) << run.log;
    EXPECT_NE(run.log.find(c.logged), std::string::npos) << run.log;
    EXPECT_EQ(std::filesystem::exists(Host("right/a.txt")), c.exitCode == kExitSuccess);
  }
}

// Runs of one profile that overlap: the second is refused at once and touches nothing,
// whether the first runs in another process or has just ended.
TEST_F(ProgramTest, ASecondRunOfARunningProfileIsRefused) {
  const std::string started = Host("first-run-started");
  const std::string release = Host("first-run-released");
  UseSettingsFile([&] {
    profile::tSyncProfileBase p(u"Big");
    p.SetAdvancedDefaults();
    p.LeftPath = win::WindowsPathOf(Host("left"));
    p.RightPath = win::WindowsPathOf(Host("right"));
    p.CopyLeftToRight = true;
    // Holds the first run before it lists anything until the second has been refused
    // (at most a minute), however long the second takes to start on a loaded machine.
    p.ExecuteBefore =
        win::Utf8ToWide("/bin/sh -c \"touch '" + started + "'; i=0; while [ ! -e '" + release +
                        "' ] && [ $i -lt 1200 ]; do sleep 0.05; " + "i=$((i+1)); done\"");
    p.SaveToReg();
  });
  const RunLogs logs(Host("logs"));
  const auto runArguments =
      std::vector<std::string>{"/INI=" + Settings(), "/LOGPATH=" + logs.Folder(), "/RUN=Big"};
  ProgramProcess first(runArguments, Host("first.out"));
  ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(started); }, 30s))
      << ReadText(Host("first.out"));

  ProgramProcess second(runArguments, Host("second.out"));
  EXPECT_EQ(second.WaitForExit(20s), kExitCannotStart) << ReadText(Host("second.out"));
  EXPECT_NE(ReadText(Host("second.out")).find("another run of the profile \"Big\" is in progress"),
            std::string::npos)
      << ReadText(Host("second.out"));
  std::ofstream(release).put('\n');
  EXPECT_EQ(first.WaitForExit(60s), kExitSuccess) << ReadText(Host("first.out"));
  EXPECT_EQ(ReadText(Host("right/a.txt")), "alpha");

  const std::string log = logs.Text();
  size_t summaries = 0;
  for (size_t at = log.find("SUMMARY"); at != std::string::npos; at = log.find("SUMMARY", at + 1))
    ++summaries;
  EXPECT_EQ(summaries, 1u) << log;

  // The claim ends with its run.
  ProgramProcess third(runArguments, Host("third.out"));
  EXPECT_EQ(third.WaitForExit(60s), kExitSuccess) << ReadText(Host("third.out"));
}

}  // namespace
}  // namespace scheduler
