// Paths between the sides, relative paths with parent entries, and the mapping of a
// path for reading and writing (shadow copies, replace rules).
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>

#include "base/FolderTraverse.h"
#include "base/RetryPause.h"
#include "base/VolumeShadowService.h"
#include "platform/forms/Clock.h"
#include "platform/forms/MainLoop.h"
#include "platform/win/CommandLine.h"
#include "platform/win/Text.h"
#include "testing/Environment.h"
#include "testing/RunLogCapture.h"
#include "testing/SyncProfilePrepTesting.h"
#include "testing/TempTree.h"

namespace scan {
namespace {

namespace win = platform::win;
using testing::RecordingHost;
using testing::TestProfile;

// Both bits are set together in ShareOptions as 0x22 by the share-mapping case of the first test;
// the other tests leave ShareOptions alone.
constexpr int kShareFolders = 0x02, kMapSharePaths = 0x20;

// The path delimiter of a web side.
class SlashTraverser : public base::tKZWindowsFolderTraverse {
 public:
  // The expected web results depend on this delimiter: they read "/page.html" and
  // "../../../x/y.html", while the folder text of the added list entries keeps backslashes.
  char16_t PathDelimiter() override { return u'/'; }
};

// GoogleTest builds a new fixture for each test, so shadow settings, rules and list entries put
// into the profile by one test do not reach the next.
class SidePathsTest : public ::testing::Test {
 protected:
  // The profile is given the host, so host_ must stay declared before profile_: members are built
  // in declaration order and destroyed in reverse.
  SidePathsTest() : profile_(host_) {
    profile_.LeftPathExpanded = u"C:\\data\\left";
    profile_.RightPathExpanded = u"D:\\backup\\right";
  }
  RecordingHost host_;
  TestProfile profile_;
};

// The two directions are not inverses. Left to right can step from the base to its parent and down
// into a sibling folder; right to left maps only what lies in the base.
TEST_F(SidePathsTest, PathsMapToTheOtherSideAlsoAboveTheBase) {
  // The rows go from a file in the base, through the base itself, to a file beside it and one on
  // another drive, which must come back unchanged.
  const struct {
    const char16_t* path;
    const char16_t* right;
  } leftToRight[] = {
      {u"C:\\data\\left\\a\\b.txt", u"D:\\backup\\right\\a\\b.txt"},
      {u"C:\\data\\left", u"D:\\backup\\right"},
      // Outside the base but inside its parent: the right base's sibling.
      {u"C:\\data\\other\\x.txt", u"D:\\backup\\other\\x.txt"},
      {u"E:\\elsewhere\\x.txt", u"E:\\elsewhere\\x.txt"},
  };
  for (const auto& c : leftToRight) {
    WideString result;
    profile_.LeftToRightPath(c.path, result);
    EXPECT_EQ(result, c.right) << win::WideToUtf8(c.path);
  }
  WideString result;
  profile_.RightToLeftPath(u"D:\\backup\\right\\a", result);
  EXPECT_EQ(result, u"C:\\data\\left\\a");
  // This direction does not walk up.
  profile_.RightToLeftPath(u"D:\\backup\\other\\x.txt", result);
  // This is the path the third table row produces, so mapping it back does not restore
  // C:\data\other\x.txt.
  EXPECT_EQ(result, u"D:\\backup\\other\\x.txt");

  // With share-path mapping, the share's local folder stands for the left base.
  profile_.ShareOptions = kShareFolders | kMapSharePaths;
  // LeftPathExpanded is still C:\data\left, so the next match can only come from the share's
  // folder; "\sub" is then put behind the right base.
  profile_.LeftShareBaseFolder = u"F:\\exports\\left";
  profile_.LeftToRightPath(u"F:\\exports\\left\\sub", result);
  EXPECT_EQ(result, u"D:\\backup\\right\\sub");
}

TEST_F(SidePathsTest, WebPathsAboveTheBaseGetParentStepsAndEntries) {
  SlashTraverser web;
  profile_.RightBaseTraverser = &web;
  profile_.RightPathExpanded = u"http://host/top/a/b/c";
  WideString relative;
  profile_.RightRelativePath(u"http://host/top/a/b/c/page.html", false, relative);
  // A page inside the base needs no parent step: the result starts with the delimiter and no list
  // entry appears.
  EXPECT_EQ(relative, u"/page.html");
  EXPECT_TRUE(profile_.FileList.empty());

  // The base top/a/b/c and the page top/x/y.html part at top. Leaving c, b and a takes three "../"
  // steps, then x/y.html follows; with true as the second argument the list also gains three
  // entries.
  profile_.RightRelativePath(u"http://host/top/x/y.html", true, relative);
  EXPECT_EQ(relative, u"../../../x/y.html");
  ASSERT_EQ(profile_.FileList.size(), 3u);
  // Level 1 looks for ".." in the empty folder, level 2 in "\..", and level 3 in "\..\..", so each
  // parent entry sits inside the one before it.
  for (int level = 1; level <= 3; ++level) {
    WideString folder;
    for (int i = 1; i < level; ++i) folder += u"\\..";
    const int index = profile_.FindEntry(folder, u"..", false);
    // The assertion ends the test on a negative index, before it is converted to an unsigned list
    // position.
    ASSERT_GE(index, 0) << level;
    const TFileListEntry& entry = *profile_.FileList[std::size_t(index)];
    // The entries count as existing on both sides although only a right path was asked for.
    EXPECT_TRUE(entry.LeftExists && entry.RightExists && entry.LeftIsFolder);
    EXPECT_TRUE(entry.NameFlags & kNameAddedLate);
  }
  // The counters must move together with the list; a new entry that skipped them would leave the
  // totals wrong.
  EXPECT_EQ(profile_.LateEntryCount, 3);
  EXPECT_EQ(profile_.RightFolderCount, 3);

  profile_.AddParentEntries(3, 1);
  // The three levels are already in the list, so the repeated request adds no duplicates and
  // counts nothing twice.
  EXPECT_EQ(profile_.FileList.size(), 3u);
  EXPECT_EQ(profile_.LateEntryCount, 3);

  // Nothing climbs above the server's first-level folder.
  profile_.RightRelativePath(u"http://host/other/z.html", true, relative);
  // Four folders, top, a, b and c, lie between the server and the base, so the text needs four
  // steps.
  EXPECT_EQ(relative, u"../../../../other/z.html");
  // The fourth step appears in the text only; the list keeps its three entries.
  EXPECT_EQ(profile_.FileList.size(), 3u);
}

TEST_F(SidePathsTest, ReadingGoesThroughTheShadowCopyAndWritingThroughTheRuleAlone) {
  profile_.LeftShadowVolume = u"C:\\";
  profile_.LeftShadowPath = u"\\\\?\\GLOBALROOT\\Device\\Shadow7";
  profile_.ReplaceRight = u"draft=final";
  WideString path;
  profile_.MapPathForReading(u"C:\\data\\left\\a.txt", true, path, false, false);
  // The volume prefix "C:\" is exchanged for the shadow path, and the rest, data\left\a.txt,
  // follows after a backslash.
  EXPECT_EQ(path, u"\\\\?\\GLOBALROOT\\Device\\Shadow7\\data\\left\\a.txt");
  // The same file with the shadow flag off is read from the live volume, although the shadow
  // settings are still in place.
  profile_.MapPathForReading(u"C:\\data\\left\\a.txt", false, path, false, false);
  EXPECT_EQ(path, u"C:\\data\\left\\a.txt");
  // Asking for the shadow copy has no effect on a path outside the shadowed volume.
  profile_.MapPathForReading(u"E:\\outside.txt", true, path, false, false);
  EXPECT_EQ(path, u"E:\\outside.txt");
  // The rule replaces the matching part of the name and keeps the rest, so draft1.doc becomes
  // final1.doc.
  profile_.MapPathForReading(u"D:\\backup\\right\\draft1.doc", true, path, false, true);
  EXPECT_EQ(path, u"D:\\backup\\right\\final1.doc");
  // Only the fourth argument changed from the call before, and it switches the rule off for this
  // path.
  profile_.MapPathForReading(u"D:\\backup\\right\\draft1.doc", true, path, true, true);
  EXPECT_EQ(path, u"D:\\backup\\right\\draft1.doc");
  // The file lies on the shadowed volume, yet the result stays on C:, because a shadow copy is a
  // read-only snapshot. The name rule still applies.
  profile_.MapPathForWriting(u"C:\\data\\left\\draft.doc", path, false, true);
  EXPECT_EQ(path, u"C:\\data\\left\\final.doc");

  WideString name, folder;
  // The name comes back first and the folder second. The folder keeps its leading backslash, and a
  // file directly in the base gives an empty folder, as the next call shows.
  profile_.SplitRelativePath(name, folder, true, false, u"C:\\data\\left\\sub\\deeper\\a.txt");
  EXPECT_EQ(folder, u"\\sub\\deeper");
  EXPECT_EQ(name, u"a.txt");
  profile_.SplitRelativePath(name, folder, true, true, u"D:\\backup\\right\\b.txt");
  EXPECT_EQ(folder, u"");
  EXPECT_EQ(name, u"b.txt");
}

// Without the helper program no shadow copy is made: the run says so and reads the files.
TEST_F(SidePathsTest, AShadowCopyThatCannotBeMadeLeavesReadingOnTheVolume) {
  test_support::ScratchRegistry registry;
  test_support::TempTree scratch;
  scratch.MakeFolder("program");
  std::vector<WideString> savedCommandLine;
  // The loop includes ParamCount() because index 0 is the program itself. The command line belongs
  // to the whole process and must be put back before the test ends.
  for (int i = 0; i <= win::ParamCount(); ++i) savedCommandLine.push_back(win::ParamStr(i));
  // The program now seems to run from a scratch folder that holds no helper yet, which makes the
  // first attempt fail.
  win::SetCommandLine({scratch.Path("program/PendrelSync")});
  platform::forms::VirtualClock clock;
  platform::forms::MainLoop loop{clock};
  platform::forms::MainLoopScope scope{loop};
  // Retry pauses move the virtual clock forward instead of sleeping, so they cost the test no real
  // time.
  base::ScopedRetryPause pause{
      [&](int milliseconds) { clock.Advance(std::chrono::milliseconds(milliseconds)); }};
  profile_.LeftPathExpanded = scratch.Path("data");
  profile_.RightPathExpanded = u"ftp://host/backup";
  {
    // Each attempt has a capture of its own, so the second check cannot be met by text from the
    // first.
    test_support::RunLogCapture log(false);
    profile_.CreateVolumeShadows(1, true, u"", nullptr, true);
    EXPECT_NE(log.Text().find("Could not use volume shadow copying for C:\\, error: "),
              std::string::npos);
  }
  // A helper that takes its time is given up when the run stops.
  const std::string helper = "program/" + win::WideToUtf8(base::kVssHelperName);
  scratch.WriteFile(helper, "#!/bin/sh\nexec sleep 2\n");
  // The script must be executable, or the attempt would fail at the start and not by being
  // canceled.
  std::filesystem::permissions(scratch.Host(helper), std::filesystem::perms::owner_all);
  // The flag is set before the call, so the run already counts as stopped while the helper would
  // still be sleeping.
  std::atomic<std::int32_t> stop{1};
  {
    test_support::RunLogCapture log(false);
    profile_.CreateVolumeShadows(1, true, u"", &stop, false);
    EXPECT_NE(log.Text().find("Could not use volume shadow copying for C:\\, error: Canceled"),
              std::string::npos);
  }
  win::SetCommandLine(savedCommandLine);
  // Two failed attempts must leave no volume name and no shadow object, or later reads would be
  // sent to a copy that does not exist.
  EXPECT_TRUE(profile_.LeftShadowVolume.empty());
  EXPECT_FALSE(profile_.LeftShadow);
  EXPECT_FALSE(profile_.RightShadow);  // a remote side never has one
  WideString path;
  profile_.MapPathForReading(scratch.Path("data/a.txt"), true, path, false, false);
  EXPECT_EQ(path, scratch.Path("data/a.txt"));

  // Moving files makes no shadow copies at all.
  profile_.MoveFilesMode = 1;
  test_support::RunLogCapture log(false);
  profile_.CreateVolumeShadows(1, true, u"", nullptr, false);
  // A failed attempt writes a line, as both cases above show, so an empty log means that none was
  // made.
  EXPECT_EQ(log.Text(), "");
}

}  // namespace
}  // namespace scan
