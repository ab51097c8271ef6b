// A read-only HTTP side's pages kept on the local side, and the items its links lead to
// joining the file list late; nothing a site names lands outside the local base.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/DateTexts.h"
#include "base/FolderTraverse.h"
#include "base/Streams.h"
#include "platform/forms/Clock.h"
#include "platform/forms/MainLoop.h"
#include "platform/win/Text.h"
#include "scan/SyncActions.h"
#include "testing/Environment.h"
#include "testing/SyncProfilePrepTesting.h"
#include "testing/TempTree.h"

namespace scan {
namespace {

namespace win = platform::win;

// The HTTP side's traverser as the list building holds it.
class WebSideTraverser : public base::tKZWindowsFolderTraverse {
 public:
  char16_t PathDelimiter() override { return u'/'; }
};

// A profile that mirrors the site "http://site/top" (right) into a local folder (left).
class HttpPagesTest : public ::testing::Test {
 protected:
  HttpPagesTest() : profile_(host_) {
    tree_.MakeFolder("left");
    profile_.LeftPathExpanded = tree_.Path("left");
    profile_.RightPathExpanded = u"http://site/top";
    profile_.LeftTraverser = std::make_unique<base::tKZWindowsFolderTraverse>();
    profile_.RightTraverser = std::make_unique<WebSideTraverser>();
  }
  base::tKZFolderTraverse* Web() { return profile_.RightTraverser.get(); }
  const TFileListEntry* Find(const char16_t* folder, const char16_t* name) {
    const int index = profile_.FindEntry(folder, name, false);
    return index < 0 ? nullptr : profile_.FileList[std::size_t(index)].get();
  }

  test_support::ScopedTimeZone zone_{"UTC"};
  platform::forms::VirtualClock clock_{45292.5};
  platform::forms::MainLoop loop_{clock_};
  platform::forms::MainLoopScope scope_{loop_};
  test_support::TempTree tree_;
  testing::RecordingHost host_;
  testing::TestProfile profile_;
};

TEST_F(HttpPagesTest, PagesAreKeptAsLocalCopies) {
  const TDateTime time = 45000.25;
  base::TMemoryStream index("<html>docs</html>");
  ASSERT_TRUE(profile_.SaveLocalPage(u"http://site/top/docs/", index, time, Web()));
  EXPECT_EQ(tree_.ReadFile("left/docs/$index.html"), "<html>docs</html>");

  TDateTime localTime = 0;
  Int64 size = 0;
  std::string type;
  ASSERT_TRUE(profile_.GetLocalPageInfo(u"http://site/top/docs/", localTime, Web(), type, size));
  EXPECT_DOUBLE_EQ(localTime, time);
  EXPECT_EQ(size, 17);
  EXPECT_EQ(type, "text/html");
  base::TMemoryStream loaded;
  ASSERT_TRUE(profile_.LoadLocalPage(u"http://site/top/docs/", loaded, Web()));
  EXPECT_EQ(loaded.Bytes(), "<html>docs</html>");
  EXPECT_FALSE(
      profile_.GetLocalPageInfo(u"http://site/top/none.html", localTime, Web(), type, size));

  // Links that climb out of the site's folder never reach a local path.
  base::TMemoryStream page("x");
  for (const char16_t* outside :
       {u"http://site/top/../../escape.html", u"http://site/top/a/../../../escape.html",
        u"http://elsewhere/escape.html"}) {
    EXPECT_FALSE(profile_.SaveLocalPage(outside, page, time, Web())) << win::WideToUtf8(outside);
  }
  EXPECT_FALSE(std::filesystem::exists(win::WideToUtf8(tree_.Path("escape.html"))));
}

// A stored page stands as present and equal on both sides; a pair that had its local copy
// already stays as it was.
TEST_F(HttpPagesTest, AStoredPageLeavesNothingToCopy) {
  profile_.LateAddFile(u"http://site/top/a.html", true, false, Web(), false, 5, 45000.5);
  const TFileListEntry* entry = Find(u"", u"a.html");
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->Action, cmRightToLeft);
  base::TMemoryStream page("hello");
  ASSERT_TRUE(profile_.SaveLocalPage(u"http://site/top/a.html", page, 45000.5, Web()));
  EXPECT_TRUE(entry->LeftExists);
  EXPECT_EQ(entry->LeftSize, 5);
  EXPECT_EQ(entry->Action, cmNot);
  EXPECT_EQ(profile_.LeftFileCount, 1);
  ASSERT_TRUE(profile_.SaveLocalPage(u"http://site/top/a.html", page, 45001.5, Web()));
  EXPECT_EQ(profile_.LeftFileCount, 1);
}

TEST_F(HttpPagesTest, ItemsFoundByLinksJoinTheListOnce) {
  profile_.LateAddFile(u"http://site/top/sub/page.html", true, false, Web(), false, 10, 45000.5);
  profile_.LateAddFile(u"http://site/top/sub/page.html", true, false, Web(), false, 10, 45000.5);
  const TFileListEntry* page = Find(u"\\sub", u"page.html");
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->Action, cmRightToLeft);
  EXPECT_TRUE(page->RightExists);
  EXPECT_EQ(page->RightSize, 10);
  EXPECT_TRUE(page->NameFlags & kNameAddedLate);
  EXPECT_EQ(profile_.LateEntryCount, 1);
  EXPECT_EQ(profile_.RightFileCount, 1);

  profile_.LateAddFile(u"http://site/top/pics", false, false, Web(), true, -1, 0);
  const TFileListEntry* folder = Find(u"", u"pics");
  ASSERT_NE(folder, nullptr);
  EXPECT_TRUE(folder->LeftIsFolder && folder->RightIsFolder);
  EXPECT_EQ(profile_.RightFolderCount, 1);
  EXPECT_EQ(profile_.LateEntryCount, 2);

  // The local copy there already: the pair is decided as any other.
  tree_.WriteFile("left/known.txt", "same");
  profile_.LateAddFile(u"http://site/top/known.txt", false, false, Web(), false, 4, 0);
  const TFileListEntry* known = Find(u"", u"known.txt");
  ASSERT_NE(known, nullptr);
  EXPECT_TRUE(known->LeftExists);
  EXPECT_NE(known->Action, cmUndetermined);

  const std::size_t listed = profile_.FileList.size();
  // Other sites, above the side's folder, climbing out, or names no listing could give.
  for (const char16_t* away :
       {u"http://elsewhere/x.html", u"http://site/x.html", u"http://site/top/../../x.html",
        u"http://site/top/a/../../../x.html", u"http://site/top/line\nbreak.txt",
        u"http://site/top/bad\x01/x.txt"}) {
    profile_.LateAddFile(away, false, true, Web(), false, 1, 45000.5);
  }
  EXPECT_EQ(profile_.FileList.size(), listed);
}

}  // namespace
}  // namespace scan
