/*
 * These tests pin down how path macros are expanded in a profile's texts and how its base-folder
 * text becomes lists of items for the left and right side. The free functions are driven by tables
 * of inputs and results, while the profile tests set the public fields, call one method and
 * compare the parallel lists it fills. Items stay as written in the plain base class, so a small
 * subclass switches relative items on. One test turns on the list logging, which is shared state,
 * and compares the run log's bytes.
 */
#include "profile/PathMacros.h"

#include <gtest/gtest.h>

#include "base/ProgramSwitches.h"
#include "base/ThreadRunLog.h"
#include "platform/win/TextFile.h"
#include "profile/SyncProfileBase.h"
#include "testing/TempTree.h"

namespace profile {
namespace {

using test_support::TempTree;

// The final profile class keeps its items relative to the base folders.
class RelativeProfile : public tSyncProfileBase {
 public:
  bool UsesRelativeItems() const override { return true; }
};

TEST(MacroPathTextTest, PathsTakeTheStyleOfTheTextAndLoseColonsAndOuterSeparators) {
  const struct {
    std::u16string_view path, text, result;
  } cases[] = {
      {u"C:\\Data\\", u"D:\\Backup\\$LEFTPATH", u"C\\Data"},
      {u"\\\\server\\share\\", u"$LEFTPATH\\sub", u"server\\share"},
      {u"C:\\Data\\Sub", u"ftp://host/$LEFTPATH", u"C/Data/Sub"},
      {u"/home/ann/", u"$LEFTPATH", u"home\\ann"},
  };
  for (const auto& c : cases) {
    WideString result;
    MacroPathText(c.path, c.text, result);
    EXPECT_EQ(result, c.result) << std::string(c.path.begin(), c.path.end());
  }
}

TEST(ExpandPathMacrosTest, ProfileMacrosAreWholeWordsReplacedOnce) {
  tSyncProfileBase profile(u"Nightly");
  profile.LeftPathExpanded = u"\\\\server\\share\\";
  profile.RightPathExpanded = u"E:\\Mirror";
  const struct {
    std::u16string_view text, result;
  } cases[] = {
      {u"$LEFTPATH\\sub", u"server\\share\\sub"},
      {u"X:\\$leftpath\\sub", u"X:\\server\\share\\sub"},
      {u"$LEFTPATHX", u"$LEFTPATHX"},
      {u"D:\\$RIGHTPATH", u"D:\\E\\Mirror"},
      {u"$PROFILENAME-$PROFILENAME", u"Nightly-$PROFILENAME"},
  };
  // $LEFTPATHX passes the profile's quick search for $LEFTPATH, and it is the whole-word
  // replacement that leaves it alone. The lower-case $leftpath shows that case is ignored in both
  // steps.
  for (const auto& c : cases) {
    WideString result;
    profile.ExpandPathMacros(WideString(c.text), result);
    EXPECT_EQ(result, c.result) << std::string(c.text.begin(), c.text.end());
  }
}

TEST(ExpandPathMacrosTest, AHeldEnvironmentNamesTheLoggedOnUsersFolders) {
  tSyncProfileBase profile;
  profile.EnvironmentHeld = true;
  profile.HeldUserName = u"ann";
  profile.HeldUserProfile = u"C:\\home\\ann";
  profile.HeldAppData = u"C:\\home\\ann\\.config";
  profile.HeldLocalAppData = u"C:\\home\\ann\\.local\\share";
  WideString result;
  profile.ExpandPathMacros(u"$USERPROFILE\\x;%APPDATA%\\y;%USERNAME%;%LOCALAPPDATA%", result);
  EXPECT_EQ(result, u"C:\\home\\ann\\x;C:\\home\\ann\\.config\\y;ann;C:\\home\\ann\\.local\\share");
}

TEST(BaseFolderItemsTest, ItemsSplitIntoSidesWithTheirMarksAndFileLists) {
  tSyncProfileBase profile;
  profile.BaseFolderItems = u"Docs*,Pics<a.jpg|b.jpg>,Mail*?,,Old?/Backup";
  profile.LoadBaseFolderItems(false);
  // The two commas in a row give an empty fourth item. It stays in the list, so Old is still at
  // index 4 in the marks and the file lists.
  EXPECT_EQ(profile.LeftBaseItems,
            (std::vector<WideString>{u"Docs", u"Pics", u"Mail", u"", u"Old"}));
  EXPECT_EQ(profile.LeftItemRecursive, (std::vector<bool>{true, false, true, false, false}));
  EXPECT_EQ(profile.LeftItemForced, (std::vector<bool>{false, false, true, false, true}));
  EXPECT_EQ(profile.LeftItemFiles, (std::vector<WideString>{u"", u"|a.jpg|b.jpg|", u"", u"", u""}));
  EXPECT_EQ(profile.RightBaseItems, std::vector<WideString>{u"Backup"});
  EXPECT_EQ(profile.RightItemRecursive, std::vector<bool>{false});

  profile.BaseFolderItems = u"docs";
  profile.LoadBaseFolderItems(true);
  EXPECT_EQ(profile.LeftBaseItems, std::vector<WideString>{u"DOCS"});
  EXPECT_TRUE(profile.RightBaseItems.empty());
}

TEST(BaseFolderItemsTest, RelativeItemsAreMadeRelativeOrCutBelowTheRoot) {
  RelativeProfile profile;
  profile.LeftPathExpanded = u"C:\\Data";
  profile.RightPathExpanded = u"ftp://host/data/";
  profile.BaseFolderItems = u"C:\\Data\\Docs*,\\Data\\Docs,\\data\\Pics/\\data\\x,\\other";
  profile.LoadBaseFolderItems(false);
  // C:\Data\Docs does not start with the base \Data, so it is merely cut below its root, giving
  // \Data\Docs. The two that do start with it, ignoring case, lose it and become \Docs and \Pics.
  EXPECT_EQ(profile.LeftBaseItems,
            (std::vector<WideString>{u"\\Data\\Docs", u"\\Docs", u"\\Pics"}));
  EXPECT_EQ(profile.RightBaseItems, (std::vector<WideString>{u"\\x", u"\\other"}));

  profile.EngineOption1400Bit2 = true;  // left items stay as written below their root
  profile.LoadBaseFolderItems(false);
  EXPECT_EQ(profile.LeftBaseItems.front(), u"\\Data\\Docs");
  // The second item shows the difference: with an empty left base nothing is cut off, where the
  // first load made it \Docs.
  EXPECT_EQ(profile.LeftBaseItems[1], u"\\Data\\Docs");
}

TEST(BaseFolderItemsTest, MakeItemRelativeNeedsTheItemBelowTheBase) {
  const struct {
    std::u16string_view base, item;
    bool relative;
    std::u16string_view result;
  } cases[] = {
      {u"\\Data", u"\\Data\\Docs", true, u"\\Docs"},
      {u"\\data", u"\\DATA\\Docs", true, u"\\Docs"},
      {u"\\Data\\", u"\\Data\\Docs", true, u"\\Docs"},
      {u"\\Data", u"\\Database", false, u"\\Database"},
      {u"\\Data", u"\\Data", true, u"\\"},
      {u"\\", u"\\Data", false, u"\\Data"},
      {u"", u"\\Data", false, u"\\Data"},
      {u"\\Data", u"C:\\Data\\Docs", false, u"C:\\Data\\Docs"},
  };
  // A refused item has to come back unchanged, because ParseBaseFolderItems goes on to use it; so
  // the text is compared in the false cases as well.
  for (const auto& c : cases) {
    WideString item(c.item);
    EXPECT_EQ(MakeItemRelative(c.base, item), c.relative)
        << std::string(c.item.begin(), c.item.end());
    EXPECT_EQ(item, c.result) << std::string(c.item.begin(), c.item.end());
  }
}

TEST(BaseFolderItemsTest, ListLoggingTracesTheItemsIntoTheRunLog) {
  TempTree folder;
  base::TThreadRunLog& log = base::ThreadRunLog();
  log.File.Assign(folder.Path("run.log"));
  log.File.Rewrite();
  log.Open = true;
  base::ListLogging = true;
  tSyncProfileBase profile;
  profile.LeftPathExpanded = u"C:\\Data";
  profile.BaseFolderItems = u"Docs*/";
  profile.LoadBaseFolderItems(false);
  // The switch and the thread's run log outlive this test, so logging is turned off before the
  // file is closed and the log is marked as not open.
  base::ListLogging = false;
  log.File.Close();
  log.Open = false;
  // The trailing slash gives an empty right half. It still gets its Preparing line, but with no
  // items on that side there is no item line.
  EXPECT_EQ(folder.ReadFile("run.log"),
            "Preparing Docs*, base=\\Data\r\nPreparing , base=\r\n"
            "Subfolder selection item:Docs, rec:True, Files:\r\n");
}

}  // namespace
}  // namespace profile
