/*
 * Checks marker parsing, weekday selection and word splitting as plain functions, then runs whole
 * commands and compares log, result lines, exit code and duration. The command tests start real
 * programs such as echo, sh and sleep, so these must be on PATH. CommandRun does its work in its
 * constructor and leaves the outcome in its fields for the test to inspect. Warnings are silenced
 * throughout, so no test depends on a person answering.
 */
#include "ui/ExternalCommand.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/win/Process.h"
#include "platform/win/Text.h"

namespace ui {
namespace {

using std::chrono::steady_clock;
namespace win = platform::win;

// Each row gives a text, the command left over and the value expected in each marker field. Rows
// with an unfinished bracket or a marker after the command show that such text stays untouched.
TEST(ExternalCommandMarkers, AreReadInAnyOrderUntilNoneIsLeft) {
  struct Case {
    const char16_t* text;
    const char16_t* command;
    bool noLimit, noWait, listed;
    const char16_t* weekdays;
    int pause;
  } cases[] = {
      {u"echo hi", u"echo hi", false, false, false, u"", 0},
      {u"!#&echo hi", u"echo hi", true, true, false, u"", 0},
      {u"[135]*010*#echo", u"echo", false, true, true, u"135", 10},
      {u"#*001*sleep 3", u"sleep 3", false, true, false, u"", 1},
      // A pause of 0 is no marker; the loop ends there and the text stays.
      {u"*000*echo", u"*000*echo", false, false, false, u"", 0},
      {u"[12echo", u"[12echo", false, false, false, u"", 0},
      {u"echo !", u"echo !", false, false, false, u"", 0},
  };
  for (const auto& c : cases) {
    const TCommandMarkers markers = TakeCommandMarkers(c.text);
    // Names the failing row in each message, since all rows share the same expectations.
    const std::string label = win::WideToUtf8(c.text);
    EXPECT_EQ(markers.Command, c.command) << label;
    EXPECT_EQ(markers.NoTimeLimit, c.noLimit) << label;
    EXPECT_EQ(markers.NoWait, c.noWait) << label;
    EXPECT_EQ(markers.WeekdaysListed, c.listed) << label;
    EXPECT_EQ(markers.Weekdays, c.weekdays) << label;
    EXPECT_EQ(markers.PauseSeconds, c.pause) << label;
  }
}

TEST(ExternalCommandMarkers, AWeekdayListRunsOnlyOnItsDays) {
  // The half day puts the time at noon, which shows that the time of day does not affect the
  // weekday.
  const TDateTime monday = 45292.5;  // 2024-01-01
  const TCommandMarkers markers = TakeCommandMarkers(u"[135]echo");
  const bool expected[] = {true, false, true, false, true, false, false};
  for (int day = 0; day < 7; ++day) {
    EXPECT_EQ(WeekdayNumber(monday + day), day + 1);
    EXPECT_EQ(RunsOn(markers, monday + day), expected[day]) << "weekday " << day + 1;
  }
  // Monday plus 6 is a Sunday, which the list above excludes; without a list it is allowed.
  EXPECT_TRUE(RunsOn(TakeCommandMarkers(u"echo"), monday + 6));
}

TEST(ExternalCommandWords, AProgramWithBlanksIsFoundWordByWord) {
  // "echo" is found on PATH as the first word, so the program ends there.
  EXPECT_EQ(CommandWords(u"echo hi there", true),
            (std::vector<WideString>{u"echo", u"hi", u"there"}));
  // "C:\Program" neither exists nor has an executable extension, so the second word is joined;
  // ".exe" then ends the program although no such file is needed.
  EXPECT_EQ(CommandWords(u"C:\\Program Files\\Tool.exe -a \"b c\"", true),
            (std::vector<WideString>{u"C:\\Program Files\\Tool.exe", u"-a", u"b c"}));
  EXPECT_EQ(CommandWords(u"\"/opt/my tool\" x", true),
            (std::vector<WideString>{u"/opt/my tool", u"x"}));
  // No prefix qualifies, so the loop uses up the text and all of it becomes the program, with no
  // arguments.
  EXPECT_EQ(CommandWords(u"no-such-program at all", true),
            (std::vector<WideString>{u"no-such-program at all"}));
  EXPECT_EQ(CommandWords(u"echo hi", false), (std::vector<WideString>{u"echo hi"}));
}

// Runs a command as the engine does, but with the given limit, collecting the log lines.
struct CommandRun {
  std::vector<std::string> log;
  std::vector<AnsiString> results;
  bool ok = false;
  std::chrono::milliseconds took{0};

  // The log callback holds this object's address, but it is called only while the constructor
  // runs, because the options are local to it.
  CommandRun(const char16_t* command, int limitSeconds = 120) {
    TExternalCommandOptions options;
    options.Silent = true;
    options.TimeLimitSeconds = limitSeconds;
    options.RunLog = [this](std::string_view line) { log.emplace_back(line); };
    options.ResultLines = &results;
    // Measured around the whole call, so the time includes a pause marker as well as the wait.
    const auto start = steady_clock::now();
    ok = RunExternalCommand(command, options);
    took = std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - start);
  }
};

// Covers success, a failing exit code and a time-out. The empty first entry of each log is the
// blank line that is written before an outcome.
TEST(RunExternalCommand, LogsTheOutcomeOfEachEnd) {
  struct Case {
    const char16_t* command;
    int limit;
    bool ok;
    std::vector<std::string> log;
    DWORD exitCode;
  } cases[] = {
      {u"echo hi", 120, true, {"", "Executed successfully: echo hi"}, 0},
      {u"sh -c \"exit 3\"", 120, false, {"", "Executed sh -c \"exit 3\", Exit Code=3"}, 3},
      {u"sleep 5",
       1,
       false,
       {"", "Executed sleep 5",
        "The command is still running, but the waiting period is over so we continue."},
       win::STILL_ACTIVE},
  };
  for (const auto& c : cases) {
    const CommandRun run(c.command, c.limit);
    EXPECT_EQ(run.ok, c.ok) << run.log.back();
    EXPECT_EQ(run.log, c.log);
    EXPECT_EQ(LastExternalExitCode(), c.exitCode) << run.log.back();
    // The result lines get one joined entry per command, even where the log has several lines.
    ASSERT_EQ(run.results.size(), 1u);
  }
}

TEST(RunExternalCommand, ACommandThatCannotStartSaysWhy) {
  const CommandRun run(u"/no/such/program --flag");
  EXPECT_FALSE(run.ok);
  // Three lines: the blank one, the command and the system's error text. The last is only checked
  // for not being empty, as its wording depends on the system.
  ASSERT_EQ(run.log.size(), 3u);
  EXPECT_EQ(run.log[1], "Error executing /no/such/program --flag");
  EXPECT_FALSE(run.log[2].empty());
}

TEST(RunExternalCommand, ANoWaitCommandReturnsAtOnceAndThenPauses) {
  const CommandRun run(u"#*001*sleep 3");
  EXPECT_TRUE(run.ok);
  // Without a wait there is no outcome to report, so nothing is logged.
  EXPECT_TRUE(run.log.empty());
  // The lower bound proves the one-second pause; the upper one proves that the three-second sleep
  // was not waited for.
  EXPECT_GE(run.took, std::chrono::seconds(1));
  EXPECT_LT(run.took, std::chrono::seconds(3));  // the command itself was not waited for
}

TEST(RunExternalCommand, ACommandOutsideItsWeekdaysDoesNotStart) {
  // An empty list matches no day, so the result does not depend on the day the test runs.
  const CommandRun run(u"[]echo hi");
  EXPECT_FALSE(run.ok);
  EXPECT_TRUE(run.log.empty());
}

TEST(RunExternalCommand, MacrosFillEachWordAfterTheSplit) {
  std::vector<std::string> log;
  TExternalCommandOptions options;
  options.Silent = true;
  options.RunLog = [&](std::string_view line) { log.emplace_back(line); };
  options.FillMacros = [](const WideString& word) {
    // Replaces only a word that is exactly "$ARG". The full command text, which is passed through
    // the same function for the log, therefore stays as it is.
    return word == u"$ARG" ? WideString(u"a b; exit 7") : word;
  };
  // One argument with blanks and ";": sh -c 'test "$1" = "a b; exit 7"' sh <arg>
  EXPECT_TRUE(RunExternalCommand(u"sh -c \"test \\\"$1\\\" = 'a b; exit 7'\" sh $ARG", options))
      << log.back();
}

}  // namespace
}  // namespace ui
