// Shadow requests against a small helper script that plays the helper program's part.
#include "base/VolumeShadowService.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/RetryPause.h"
#include "base/SettingsStore.h"
#include "platform/forms/Clock.h"
#include "platform/forms/MainLoop.h"
#include "platform/win/CommandLine.h"
#include "platform/win/HostPath.h"
#include "platform/win/ProcessInfo.h"
#include "platform/win/Text.h"
#include "testing/Environment.h"

namespace base {
namespace {

namespace win = platform::win;
namespace fs = std::filesystem;

// Answers of the helper script (shell commands; $result is the result file).
constexpr char kAnswerError[] = "printf 'ERROR: no luck\\r\\n' > \"$result\"";
// The backslashes are halved twice, by the C++ literal and by printf, so eight of them here put
// two into the result file.
constexpr char kAnswerShadow[] =
    "printf '\\\\\\\\?\\\\GLOBALROOT\\\\Device\\\\Shadow7\\r\\n' > \"$result\"";
// The line with only a blank and the blank after the last name check that a listing skips the one
// and trims the other.
constexpr char kAnswerWriters[] =
    "printf 'System Writer\\r\\n \\r\\nRegistry Writer \\r\\n' > \"$result\"";
constexpr char kExitSilently[] = "exit 0";
// With exec the started process itself becomes the sleep, so it is seen as running for three real
// seconds.
constexpr char kHang[] = "exec sleep 3";

// Each test runs against its own program folder, temp folder, settings and virtual clock. The
// command line is pointed at the scratch folder because the helper is looked for beside the
// program, and the destructor puts the saved one back for the tests that follow.
class VolumeShadowTest : public ::testing::Test {
 protected:
  VolumeShadowTest() {
    scratch_.MakeFolder("temp");
    scratch_.MakeFolder("program");
    for (int i = 0; i <= win::ParamCount(); ++i) savedCommandLine_.push_back(win::ParamStr(i));
    win::SetCommandLine({scratch_.Path("program/PendrelSync")});
  }
  ~VolumeShadowTest() override { win::SetCommandLine(savedCommandLine_); }

  // Installs the helper: it notes its volume argument and the writer line of
  // the live file in "trace", keeps a copy of the live file, then answers.
  void InstallHelper(const std::string& answer) {
    // The second argument is a Windows path, so sed cuts off "C:" and turns the backslashes round
    // to get a path the shell can open. The third line of the live file is the first writer line,
    // after the process id and the empty line. The trace is appended to, one line for each start.
    const std::string script =
        "#!/bin/sh\n"
        "result=$(printf '%s' \"$2\" | sed -e 's/^C://' -e 's/\\\\/\\//g')\n"
        "printf '%s|%s\\n' \"$1\" \"$(sed -n 3p \"${result}live\" | tr -d '\\r')\" >> '" +
        scratch_.Host("trace") + "'\n" + "cp \"${result}live\" '" + scratch_.Host("live-copy") +
        "'\n" + answer + "\n";
    const std::string helper = "program/" + win::WideToUtf8(kVssHelperName);
    scratch_.WriteFile(helper, script);
    // A written file need not be executable, and the script has to be started as a program.
    fs::permissions(scratch_.Host(helper), fs::perms::owner_all);
  }

  std::string Trace() const { return scratch_.ReadFile("trace").value_or(""); }
  std::string TempFolderListing() const {
    std::string names;
    for (const auto& entry : fs::directory_iterator(scratch_.Host("temp")))
      names += entry.path().filename().string() + " ";
    return names;
  }

  test_support::ScratchRegistry registry_;
  test_support::TempTree scratch_;
  // Reads the scratch folder while it is being built, so it must be declared after it; in the same
  // way the loop and the pause below depend on the clock.
  test_support::ScopedEnvironment temp_{"TEMP", scratch_.Host("temp")};
  std::vector<WideString> savedCommandLine_;
  platform::forms::VirtualClock clock_;
  platform::forms::MainLoop loop_{clock_};
  platform::forms::MainLoopScope scope_{loop_};
  // Waits pass in virtual time; a little real time lets the helper run.
  bool realTime_ = true;
  ScopedRetryPause pause_{[this](int milliseconds) {
    // Moving the clock by the requested time lets ten minutes of waiting pass in a moment. The
    // real sleep is what gives the script time to write its answer.
    clock_.Advance(std::chrono::milliseconds(milliseconds));
    if (realTime_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }};
};

TEST_F(VolumeShadowTest, SnapshotWithSelectedWritersIsHeldUntilRelease) {
  InstallHelper(kAnswerShadow);
  // Methods 4 and 2 are marked as failed, which lets the test see that a success of method 1
  // leaves those marks alone.
  WriteSetting("VSSFlags", "00011", "Main");
  WideString shadow;
  {
    tKZVolumeShadowService service;
    // The quoted entry stays whole, while the unquoted one is split at its blank. The live file
    // below therefore holds three pairs of lines.
    ASSERT_TRUE(service.CreateShadow(u"C:", shadow, nullptr, nullptr, false,
                                     "\"System Writer:System Files\", Registry Writer"))
        << service.ErrorText;
    EXPECT_EQ(shadow, u"\\\\?\\GLOBALROOT\\Device\\Shadow7");
    // The volume was given as "C:" and reaches the helper with its backslash.
    EXPECT_EQ(Trace(), "C:\\|System Writer\n");
    EXPECT_EQ(scratch_.ReadFile("live-copy"),
              std::to_string(win::GetCurrentProcessId()) +
                  "\r\n\r\nSystem Writer\r\nSystem Files\r\nRegistry\r\nSystem Files\r\n"
                  "Writer\r\nSystem Files\r\n");
    // Only the live file is left, and it tells the helper to hold the snapshot.
    EXPECT_TRUE(TempFolderListing().ends_with("$$$live ")) << TempFolderListing();
    EXPECT_EQ(ReadSetting("VSSFlags", "Main", false), "10011");
  }
  // Leaving the block ran the destructor, which deleted the live file.
  EXPECT_EQ(TempFolderListing(), "");
}

TEST_F(VolumeShadowTest, ListingQuotesEveryWriterAndLeavesTheRememberedMethodsAlone) {
  InstallHelper(kAnswerWriters);
  tKZVolumeShadowService service;
  WideString writers;
  ASSERT_TRUE(service.CreateShadow(u"LISTWRITERS", writers, nullptr, nullptr, false, ""));
  EXPECT_EQ(writers, u"\"System Writer\",\"Registry Writer\"");
  // Nothing follows the bar, since a listing writes no writer lines into the live file.
  EXPECT_EQ(Trace(), "LISTWRITERS|\n");
  EXPECT_EQ(ReadSetting("VSSFlags", "Main", false), "");
}

// Which methods run, in which order, when every one fails, and what is remembered.
TEST_F(VolumeShadowTest, FailedMethodsComeLastAndAreForgottenWhenAllFailed) {
  InstallHelper(kAnswerError);
  // In the third case the mark on method 4 moves it behind 1 and 2. In the fourth, method 3 is
  // remembered as good but not allowed, so it is passed over while its digit stays in the setting.
  const struct {
    const char* flags;
    const char* writers;
    const char* trace;  // the writer line of each attempt: method 1 a writer, 2 "XX", 4 none
    const char* flagsAfter;
  } cases[] = {
      {"", "", "XX,,", "00011"},         {"40000", "W", ",W,XX,", "41011"},
      {"00010", "W", "W,XX,,", "01011"}, {"30010", "", "XX,,", "30011"},
      {"21011", "W", "W,XX,,", "01011"},  // all allowed failed: cleared, then 1, 2, 4
  };
  for (const auto& c : cases) {
    // Empties the trace, to which the script would otherwise keep adding from case to case.
    scratch_.WriteFile("trace");
    WriteSetting("VSSFlags", c.flags, "Main");
    tKZVolumeShadowService service;
    WideString shadow;
    EXPECT_FALSE(service.CreateShadow(u"C:\\", shadow, nullptr, nullptr, false, c.writers));
    EXPECT_EQ(service.ErrorText, "no luck");
    std::string writerLines;
    std::string trace = Trace();
    // Takes the text between each bar and its line end: "C:\|XX" adds "XX,", and a line with
    // nothing after the bar adds just the comma.
    for (std::size_t at = 0; (at = trace.find('|', at)) != std::string::npos; ++at)
      writerLines += trace.substr(at + 1, trace.find('\n', at) - at - 1) + ",";
    EXPECT_EQ(writerLines, c.trace) << c.flags << " " << c.writers;
    EXPECT_EQ(ReadSetting("VSSFlags", "Main", false), c.flagsAfter) << c.flags;
    EXPECT_EQ(TempFolderListing(), "") << c.flags;
  }
}

TEST_F(VolumeShadowTest, AHelperThatGivesNoAnswerFailsTheAttempt) {
  const WideString helper = scratch_.Path("program") + u"\\" + kVssHelperName;
  // The case without a helper has to come first, because the later ones install it in the same
  // folder and it stays there.
  const struct {
    const char* answer;  // nullptr: no helper installed
    bool realTime;
    std::string error;
  } cases[] = {
      {nullptr, true, "Error starting " + win::WideToAnsi(helper) + ": "},
      {kExitSilently, true, "Helper stopped (" + win::WideToAnsi(helper) + ")"},
      {kHang, false, "Timeout"},
  };
  for (const auto& c : cases) {
    if (c.answer) InstallHelper(c.answer);
    // Without the real sleep the virtual clock is meant to pass the ten-minute limit while the
    // hanging helper still sleeps.
    realTime_ = c.realTime;
    WriteSetting("VSSFlags", "00000", "Main");
    tKZVolumeShadowService service;
    WideString shadow;
    EXPECT_FALSE(service.CreateShadow(u"C:\\", shadow, nullptr, nullptr, false, ""));
    if (c.answer) {
      EXPECT_EQ(service.ErrorText, c.error);
    } else {  // and the system's text for the failure
      EXPECT_TRUE(service.ErrorText.starts_with(c.error)) << service.ErrorText;
      EXPECT_GT(service.ErrorText.size(), c.error.size());
    }
    // Only the hanging helper runs without real time, so that flag also tells which case must time
    // out.
    EXPECT_EQ(service.TimedOut, !c.realTime);
    // No writers are selected, so methods 2 and 4 were both tried and both are marked.
    EXPECT_EQ(ReadSetting("VSSFlags", "Main", false), "00011");
    EXPECT_EQ(TempFolderListing(), "") << c.error;
  }
}

TEST_F(VolumeShadowTest, ACancelSoonAfterTheStartMarksNothingFailedAndStops) {
  InstallHelper(kHang);
  WriteSetting("VSSFlags", "00000", "Main");
  tKZVolumeShadowService service;
  // The flag is set before the start, yet one round still passes, because it is looked at only at
  // the end of a round.
  const std::int32_t cancel = 1;
  int asked = 0;
  OnCheckCancel() = [&] { return ++asked > 0; };
  WideString shadow;
  EXPECT_FALSE(service.CreateShadow(u"C:\\", shadow, nullptr, &cancel, false, ""));
  // The hook refers to a local counter and must not outlive this test.
  OnCheckCancel() = nullptr;
  EXPECT_EQ(service.ErrorText, "Canceled");
  EXPECT_EQ(asked, 1);  // once per round of the wait: one attempt only
  // Only about a second of virtual time has passed, well inside the 30 seconds in which a cancel
  // leaves no mark.
  EXPECT_EQ(ReadSetting("VSSFlags", "Main", false), "00000");
}

TEST_F(VolumeShadowTest, OnlyLocalFixedDrivesAreShadowed) {
  InstallHelper(kAnswerShadow);
  // One volume for each way to fail: a network path, a letter that is no fixed drive, and two
  // texts too short to name a drive.
  for (const char16_t* volume : {u"\\\\server\\share\\", u"Q:\\", u"C", u""}) {
    tKZVolumeShadowService service;
    WideString shadow;
    EXPECT_FALSE(service.CreateShadow(volume, shadow, nullptr, nullptr, false, ""));
    EXPECT_EQ(service.ErrorText, "Volume Shadowing is only supported for local hard drives");
  }
  // The empty trace shows that no helper was started, and the empty setting that a refused volume
  // is not remembered as a failed method.
  EXPECT_EQ(Trace(), "");
  EXPECT_EQ(ReadSetting("VSSFlags", "Main", false), "");
}

}  // namespace
}  // namespace base
