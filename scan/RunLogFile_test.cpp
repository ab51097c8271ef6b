#include <gtest/gtest.h>

#include <filesystem>

#include "base/ThreadRunLog.h"
#include "platform/win/DateTime.h"
#include "platform/win/Text.h"
#include "scan/SyncProfilePrep.h"
#include "testing/SyncProfilePrepTesting.h"
#include "testing/TempTree.h"

namespace scan {
namespace {

namespace win = platform::win;
using test_support::TempTree;
using testing::RecordingHost;
using testing::TestProfile;

TEST(RunLogFileTest, TheNameFollowsModeProfileAttemptAndPart) {
  RecordingHost host;
  TestProfile profile(host, u"A/B");
  const TDateTime now = win::EncodeDate(2024, 5, 10) + win::EncodeTime(8, 30, 5, 0);
  struct Case {
    int mode, attempt, part;
    std::u16string expected;
  };
  const Case cases[] = {
      {1, 2, 3, u"C:\\logs\\vrld.log"},
      {2, 2, 3, u"C:\\logs\\A-B.log"},
      {0, 1, 1, u"C:\\logs\\A-B - 2024-05-10 08.30.05.log"},
      {0, 2, 3, u"C:\\logs\\A-B - 2024-05-10 08.30.05 (Second Run) PART 3.log"},
      {4, 3, 1, u"C:\\logs\\A-B - 2024-05-10 08.30.05 (Run Number 3).log"},
  };
  for (const Case& c : cases) {
    profile.RunAttemptCount = c.attempt;
    profile.RunPartNumber = c.part;
    EXPECT_EQ(profile.RunLogFileName(u"C:\\logs\\", c.mode, now), c.expected);
  }
}

class RunLogOpenTest : public ::testing::Test {
 protected:
  RunLogOpenTest() {
    host_.LogFolder = win::WideToUtf8(tree_.Path("logs"));
    host_.Options = 2;  // one file per profile
    profile_.ProfileName = u"Docs";
    profile_.LeftPath = u"C:\\data";
    profile_.RightPath = u"ftp://ann:secret@backup.example/data";
    profile_.CopyLeftToRight = true;
    profile_.RunStartTime = win::EncodeDate(2024, 5, 10) + win::EncodeTime(8, 30, 0, 0);
  }
  ~RunLogOpenTest() override {
    base::ThreadRunLog().File.Close();
    base::ThreadRunLog().Open = false;
    win::IOResult();
  }
  // The run log holds its lines back until it is flushed, as before a command.
  std::string LogText() {
    base::ThreadRunLog().File.Flush();
    return tree_.ReadFile("logs/Docs.log").value_or("<missing>");
  }

  TempTree tree_;
  RecordingHost host_;
  TestProfile profile_{host_};
};

TEST_F(RunLogOpenTest, TheHeaderComesFirstThenLogOnAndEarlierLines) {
  profile_.LogLine("noted before the log was open");
  profile_.LogonMessage = "Successfully logged on as user ann\r\n\r\n";
  profile_.OpenLogFile();
  ASSERT_TRUE(base::RunLogOpen());
  EXPECT_TRUE(profile_.OwnsThreadLog);
  profile_.LogLine("after");
  EXPECT_EQ(LogText(),
            "Log for profile Docs, started at 08:30:00 on 2024-05-10\r\n"
            "\r\n"
            "LEFT: /data\r\n"
            "RIGHT: ftp://backup.example/data\r\n"
            "\r\n"
            "Copying Direction : Left To Right\r\n"
            "The profile is executed by the background scheduler.\r\n"
            "\r\n"
            "Successfully logged on as user ann\r\n\r\n\r\n"
            "noted before the log was open\r\n"
            "\r\n"
            "after\r\n");
  EXPECT_EQ(host_.Calls.front(), "WriteLogHeader");
  EXPECT_EQ(std::filesystem::status(tree_.Host("logs/Docs.log")).permissions(),
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST_F(RunLogOpenTest, AnOpenLogIsKeptAndALaterPartOnlySeparated) {
  profile_.OpenLogFile();
  profile_.PartText = u"Part 2";
  profile_.RunPartNumber = 2;
  profile_.PartFolderText = u"\\m";
  host_.LogFolder = "C:\\never\\used";
  profile_.OpenLogFile();
  const std::string text = LogText();
  EXPECT_TRUE(
      text.ends_with("\r\n\r\n\r\nPART 2\r\nStarts After: \\m\r\n"
                     "-----------------------\r\n\r\n"))
      << text;
  EXPECT_EQ(text.find("Log for profile"), text.rfind("Log for profile"));
}

TEST_F(RunLogOpenTest, TheHostGetsOneChanceToProvideAFolder) {
  tree_.WriteFile("blocked");  // a file where the log folder should be
  host_.LogFolder = win::WideToUtf8(tree_.Path("blocked/logs"));
  host_.EnsureAnswers = 1;
  host_.FolderAfterEnsure = win::WideToUtf8(tree_.Path("logs"));
  profile_.OpenLogFile();
  EXPECT_TRUE(base::RunLogOpen());
  EXPECT_NE(LogText().find("Log for profile Docs"), std::string::npos);

  base::ThreadRunLog().File.Close();
  host_.LogFolder = win::WideToUtf8(tree_.Path("blocked/logs"));
  host_.EnsureAnswers = 5;
  host_.FolderAfterEnsure = host_.LogFolder;
  host_.Calls.clear();
  profile_.OpenLogFile();
  EXPECT_FALSE(base::RunLogOpen());
  EXPECT_FALSE(profile_.OwnsThreadLog);
  EXPECT_EQ(std::count(host_.Calls.begin(), host_.Calls.end(), "EnsureLogFolder"), 1);
}

TEST_F(RunLogOpenTest, ALinkInPlaceOfTheLogIsNeverFollowed) {
  tree_.MakeFolder("logs");
  tree_.WriteFile("target.txt", "keep");
  std::filesystem::create_symlink(tree_.Host("target.txt"), tree_.Host("logs/Docs.log"));
  profile_.OpenLogFile();
  EXPECT_FALSE(base::RunLogOpen());
  EXPECT_EQ(tree_.ReadFile("target.txt"), "keep");
}

}  // namespace
}  // namespace scan
