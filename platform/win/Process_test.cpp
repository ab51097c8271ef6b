/*
 * Checks the splitting of command lines on plain text, and the starting of programs with real
 * child processes. The process tests run a small script from a temporary folder or the system's
 * sh, wait through a shared helper and compare exit codes or the file the script wrote. They
 * therefore need a host with /bin/sh and with sh on PATH.
 */
#include "platform/win/Process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/win/CommandLine.h"
#include "platform/win/Errors.h"
#include "platform/win/Text.h"
#include "testing/TempTree.h"

namespace platform::win {
namespace {

constexpr DWORD kPatience = 60000;  // milliseconds; the programs below end at once

TEST(CommandLineRules, ParametersSplitAsWindowsProgramsSplitThem) {
  struct Case {
    std::u16string_view text;
    std::vector<WideString> parameters;
  } cases[] = {
      {u"a b\t c", {u"a", u"b", u"c"}},
      {u"\"a b\" c", {u"a b", u"c"}},
      {u"a\\\\b", {u"a\\\\b"}},          // backslashes alone are literal
      {u"a\\\"b", {u"a\"b"}},            // \" is a quote
      {u"a\\\\\\\"b", {u"a\\\"b"}},      // \\\" is a backslash and a quote
      {u"\"a\\\\\" b", {u"a\\", u"b"}},  // \\" is a backslash, the quote ends
      {u"\"a\"\"b\"", {u"a\"b"}},        // "" inside quotes is a quote
      {u"\"\" x", {u"", u"x"}},          // an empty parameter
      {u"\"open ended", {u"open ended"}},
      {u"  ", {}},
  };
  // The text is printed with a failure, since the cases share one line of code.
  for (const auto& c : cases)
    EXPECT_EQ(SplitParameters(c.text), c.parameters) << WideToUtf8(c.text);
}

TEST(CommandLineRules, TheProgramNameTakesNoBackslashRules) {
  EXPECT_EQ(CommandLineToArgvW(u"\"C:\\Program Files\\x.exe\" -a \"b c\""),
            (std::vector<WideString>{u"C:\\Program Files\\x.exe", u"-a", u"b c"}));
  // As a parameter, the backslash and quote here would become a literal quote. In a program name
  // that does not begin with a quote both are kept, and only the blank ends it.
  EXPECT_EQ(CommandLineToArgvW(u"C:\\dir\\\"x y"),
            (std::vector<WideString>{u"C:\\dir\\\"x", u"y"}));
  EXPECT_TRUE(CommandLineToArgvW(u"").empty());
}

// Gives each test its own temporary folder with an executable script that records what it
// receives, so a test can compare the arguments exactly as the program saw them.
class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Writes each parameter after the first in brackets into the file the
    // first names, and the folder it runs in last.
    tree.WriteFile("echo.sh",
                   "#!/bin/sh\nout=$1; shift\nfor a; do printf '[%s]\\n' \"$a\"; done > \"$out\"\n"
                   "pwd >> \"$out\"\n");
    ::chmod(tree.Host("echo.sh").c_str(), 0755);
  }

  // The wait already collects the exit, so the code read afterwards comes from the handle. It also
  // shows that a collected handle can still be asked.
  DWORD Run(ProcessHandle& process) {
    EXPECT_TRUE(process.IsValid());
    EXPECT_EQ(WaitForSingleObject(process, kPatience), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(process, code));
    return code;
  }

  test_support::TempTree tree;
};

TEST_F(ProcessTest, ParametersArriveSplitWithoutAShell) {
  const WideString out = Utf8ToWide(tree.Host("out.txt"));
  StartOptions options;
  options.workingFolder = tree.Path();
  ProcessHandle process = StartProcess(
      tree.Path("echo.sh"), u"\"" + out + u"\" \"a b\" c\\\"d \"\" $HOME;x `y` e\\f", options);
  EXPECT_EQ(Run(process), 0u);
  // The dollar sign and backquotes come through untouched, which a shell in between would have
  // replaced. The empty pair of quotes arrives as an argument of its own, and the last line proves
  // the working folder.
  EXPECT_EQ(tree.ReadFile("out.txt"),
            "[a b]\n[c\"d]\n[]\n[$HOME;x]\n[`y`]\n[e\\f]\n" + tree.Root() + "\n");
}

TEST_F(ProcessTest, EnvironmentReferencesExpandWhenAsked) {
  SetEnvironmentVariable(u"PENDREL_TEST_WORD", u"hello");
  const WideString out = Utf8ToWide(tree.Host("out.txt"));
  StartOptions options;
  options.workingFolder = tree.Path();
  options.expandEnvironment = true;
  // The path of the output file stands without quotes here, so this needs a temporary folder whose
  // path has no blanks.
  ProcessHandle process =
      StartProcess(tree.Path("echo.sh"), out + u" %PENDREL_TEST_WORD%", options);
  EXPECT_EQ(Run(process), 0u);
  EXPECT_EQ(tree.ReadFile("out.txt"), "[hello]\n" + tree.Root() + "\n");
  SetEnvironmentVariable(u"PENDREL_TEST_WORD", u"");
}

TEST_F(ProcessTest, ExitCodesAndStillActive) {
  ProcessHandle three = StartProcess(u"sh", u"-c \"exit 3\"");
  EXPECT_EQ(Run(three), 3u);
  // The shell replaces $$ with its own pid and so kills itself, which gives an end by signal
  // rather than an exit code.
  ProcessHandle killed = StartProcess(u"/bin/sh", u"-c \"kill -9 $$\"");
  EXPECT_EQ(Run(killed), 128u + 9);

  // Runs until the flag file appears (at most about a minute).
  const std::string flag = tree.Host("flag");
  // The program cannot end before the flag file is written, so the checks for a running program do
  // not depend on timing. The limit of 1200 rounds of 0.05 seconds keeps it from staying behind if
  // the test stops early.
  ProcessHandle waiting = StartProcess(
      u"/bin/sh", u"-c \"i=0; while [ ! -e " + Utf8ToWide(flag) +
                      u" ] && [ $i -lt 1200 ]; do sleep 0.05; i=$((i+1)); done; exit 7\"");
  ASSERT_TRUE(waiting.IsValid());
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(waiting, code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(waiting, 0), WAIT_TIMEOUT);
  tree.WriteFile("flag");
  EXPECT_EQ(Run(waiting), 7u);
}

TEST_F(ProcessTest, FailuresSayWhy) {
  StartOptions elevated;
  elevated.runAsAdministrator = true;
  struct Case {
    WideString program;
    StartOptions options;
    DWORD error;
  } cases[] = {
      {tree.Path("missing"), {}, ERROR_FILE_NOT_FOUND},
      {u"pendrel-no-such-program", {}, ERROR_FILE_NOT_FOUND},
      {u"", {}, ERROR_FILE_NOT_FOUND},
      {tree.Path("echo.sh"), elevated, ERROR_NOT_SUPPORTED},
  };
  for (const auto& c : cases) {
    // Clears the last error so that a value left by the case before cannot pass for this one's.
    SetLastError(0);
    EXPECT_FALSE(StartProcess(c.program, u"", c.options).IsValid()) << WideToUtf8(c.program);
    EXPECT_EQ(GetLastError(), c.error) << WideToUtf8(c.program);
  }
  // A handle that never held a program must be refused by both calls instead of reaching waitpid
  // with pid 0, which would mean any child of the group.
  ProcessHandle none;
  DWORD code;
  EXPECT_FALSE(GetExitCodeProcess(none, code));
  EXPECT_EQ(WaitForSingleObject(none, 0), WAIT_FAILED);
}

}  // namespace
}  // namespace platform::win
