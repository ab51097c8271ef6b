/*
 * Checks how mask texts turn into masks and items, and how those decide on files and folders. The
 * first tests compile texts and compare the lists, written out as short strings, and the run log.
 * The next ones build a profile's lists through BuildMaskLists and query items and folders
 * directly. The selection tests share a fixture with one base per side and must load their items
 * before asking, because the answers depend on the loaded lists. The last test covers bases that
 * have moved.
 */
#include <gtest/gtest.h>

#include "base/ProgramSwitches.h"
#include "base/ThreadRunLog.h"
#include "base/WildcardMasks.h"
#include "platform/win/Text.h"
#include "platform/win/TextFile.h"
#include "profile/SyncProfileBase.h"
#include "testing/RunLogCapture.h"
#include "testing/TempTree.h"

namespace profile {
namespace {

namespace win = platform::win;
using test_support::RunLogCapture;
using test_support::TempTree;

// Makes SelectedFolderIncluded cut the base off a path before matching; the relocation test uses
// the plain base class to take the other branch.
class RelativeProfile : public tSyncProfileBase {
 public:
  bool UsesRelativeItems() const override { return true; }
};

// A list as text: each mask with its marks, P path, W wildcards, S set.
std::string Described(const base::TMaskObjectList* list) {
  // Keeps a missing list apart from an empty one, which would give an empty string.
  if (!list) return "nil";
  std::string text;
  for (const base::TMaskObject& mask : *list) {
    if (!text.empty()) text += " ";
    text += win::WideToUtf8(mask.MaskText()) + "[" + (mask.IsPathMask() ? "P" : "") +
            (mask.HasWildcards() ? "W" : "") + (mask.HasSet() ? "S" : "") + "]";
  }
  return text;
}

std::string Described(const std::vector<WideString>& items) {
  std::string text;
  for (const WideString& item : items) text += (text.empty() ? "" : ",") + win::WideToUtf8(item);
  return text;
}

TEST(MaskListTest, PiecesBecomeMasksItemsOrNothing) {
  struct Case {
    const char* text;
    bool include;
    const char* masks;
    const char* includeItems;
    const char* excludeItems;
  };
  const Case cases[] = {
      {"*.doc; *.xls\r\n(none)", true, "*.doc[W] *.xls[W]", "", ""},
      {"(all)", true, "*[W]", "", ""},
      {".tmp", true, "*.tmp[W]", "", ""},
      {"[!~]*.doc", true, "[!~]*.doc[WS]", "", ""},
      {"  \r\n ", true, "nil", "", ""},
      {"(none);(keine)", true, "nil", "", ""},
      {"C:\\Data\\Temp", false, "nil", "", "Temp"},
      {"\\Archive\\Old", false, "nil", "", "Archive\\Old"},
      {"Logs\\*.log", false, "\\Logs\\*.log[PW]", "", ""},
      {"C:\\Data\\Logs\\*.log", false, "\\Logs\\*.log[PW]", "", ""},
      {"D:\\Other\\x.txt", false, "nil", "", "D:\\Other\\x.txt"},
      {"Docs/Sub;docs\\SUB;*.txt", true, "*.txt[W]", "Docs\\Sub", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A new profile for each case, because BuildMaskList adds to the item lists without clearing
    // them.
    tSyncProfileBase profile;
    profile.LeftPathExpanded = u"C:\\Data";
    const auto list = profile.BuildMaskList(win::Utf8ToWide(c.text), c.include);
    EXPECT_EQ(Described(list.get()), c.masks);
    EXPECT_EQ(Described(profile.IncludeItems), c.includeItems);
    EXPECT_EQ(Described(profile.ExcludeItems), c.excludeItems);
    // Any piece with a separator sets the flag, so the "Logs\*.log" cases expect true although
    // they leave both item lists empty.
    EXPECT_EQ(profile.ItemsPresent,
              std::string_view(c.text).find_first_of("\\/") != std::string::npos);
  }
}

TEST(MaskListTest, BuildMaskListsTakesTheOverrideAndTheRunsExtraExclusions) {
  tSyncProfileBase profile;
  profile.FileMasks = u"*.doc";
  profile.ExcludeMasks = u"*.bak";
  profile.ExtraExclusionLeft = u"Deleted";
  profile.ExtraExclusionLeftOn = true;
  profile.ExtraExclusionRight = u"Removed";
  // The left extra exclusion is switched on, but MoveDeletedFiles is still false, so "Deleted"
  // must not appear yet.
  profile.BuildMaskLists();
  EXPECT_EQ(Described(profile.IncludeMaskList.get()), "*.doc[W]");
  EXPECT_EQ(Described(profile.ExcludeMaskList.get()), "*.bak[W]");

  profile.MoveDeletedFiles = true;
  profile.MaskOverride = "*.pdf;*.txt";
  profile.BuildMaskLists();
  profile.MaskOverride.reset();
  EXPECT_EQ(Described(profile.IncludeMaskList.get()), "*.pdf[W] *.txt[W]");
  // "Removed" stays out because the right side's switch was never turned on. "Deleted" has neither
  // path, wildcard nor set, hence the empty brackets.
  EXPECT_EQ(Described(profile.ExcludeMaskList.get()), "*.bak[W] Deleted[]");

  profile.FileMasks = u"a[]b";
  // The empty set cannot be compiled, and the exception has to reach the caller of BuildMaskLists.
  EXPECT_THROW(profile.BuildMaskLists(), base::EWideMaskException);
}

TEST(MaskListTest, MaskFilesAreReadOnceAndFailuresAreLogged) {
  TempTree folder;
  const std::string a = win::WideToUtf8(folder.Path("a.txt"));
  const std::string b = win::WideToUtf8(folder.Path("b.txt"));
  // a names b and itself, b names a: each is read once.
  folder.WriteFile("a.txt", "*.a\r\n:" + a + "\r\n:" + b + "\r\n");
  folder.WriteFile("b.txt", "*.b;:" + a);
  folder.WriteFile("plain.txt", "*.bak\r\n\\Cache");
  RunLogCapture log(false);
  tSyncProfileBase profile;
  const auto list = profile.BuildMaskList(
      win::Utf8ToWide("*.x;:" + a + ";:" + win::WideToUtf8(folder.Path("missing.txt")) +
                      ";:" + win::WideToUtf8(folder.Path("plain.txt"))),
      false);
  // The order shows that file contents queue at the end: "*.a" from the first file and "*.bak"
  // from plain.txt are both appended before the first file's reference to b.txt is reached, so
  // "*.b" comes last.
  EXPECT_EQ(Described(list.get()), "*.x[W] *.a[W] *.bak[W] *.b[W]");
  EXPECT_EQ(Described(profile.ExcludeItems), "Cache");
  const std::string text = log.Text();
  EXPECT_NE(text.find("Error processing mask :" + win::WideToUtf8(folder.Path("missing.txt")) +
                      " (Cannot open file"),
            std::string::npos)
      << text;
  // The system's error code for a file that does not exist.
  EXPECT_NE(text.find("(2)"), std::string::npos) << text;
  EXPECT_NE(text.find("Error processing mask :" + a + " (the mask file"), std::string::npos)
      << text;
}

TEST(MaskListTest, ListLoggingTracesTheItems) {
  RunLogCapture log(true);
  tSyncProfileBase profile;
  profile.BuildMaskList(u"\\Keep", true);
  profile.BuildMaskList(u"\\Drop", false);
  // Comparing the whole log also proves that nothing else is written and that items are logged
  // without their leading backslash.
  EXPECT_EQ(log.Text(), "Include item: Keep\r\nExclude item: Drop\r\n");
}

TEST(ItemTest, TheNearestListedAncestorDecides) {
  struct Case {
    const char* path;
    const char* includeMasks;
    const char* excludeMasks;
    bool notExcluded;
  };
  const Case cases[] = {
      {"Temp\\sub\\x.txt", "", "\\Temp", false},
      {"\\Temp\\sub\\x.txt", "\\Temp\\sub", "\\Temp", true},
      {"Temp", "", "\\Temp", false},
      {"Other\\x.txt", "", "\\Temp", true},
      {"src\\bin\\a.o", "", "\\Temp;bin", false},
      {"bin", "", "\\Temp;bin", true},
      {"src\\bin\\a.o", "", "bin", true},  // without exclude items no mask is consulted
      {"TEMP\\x", "", "\\Temp", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    tSyncProfileBase profile;
    profile.FileMasks = win::Utf8ToWide(c.includeMasks);
    profile.ExcludeMasks = win::Utf8ToWide(c.excludeMasks);
    // Needed before the query: it sorts the texts into items and masks. No left base is set, so a
    // path such as "\Temp" is stored simply as "Temp".
    profile.BuildMaskLists();
    EXPECT_EQ(profile.ItemNotExcluded(win::Utf8ToWide(c.path)), c.notExcluded);
  }
}

TEST(ItemTest, AnIncludeItemCoversItsSubfolders) {
  tSyncProfileBase profile;
  // Asked before any list is built, to cover the early answer for an empty item list.
  EXPECT_FALSE(profile.IncludeItemMatches(u"Docs"));
  profile.FileMasks = u"\\Docs\\Letters;*.txt";
  profile.BuildMaskLists();
  EXPECT_TRUE(profile.IncludeItemMatches(u"\\docs\\letters"));
  EXPECT_TRUE(profile.IncludeItemMatches(u"Docs\\Letters\\2024\\a.doc"));
  EXPECT_FALSE(profile.IncludeItemMatches(u"Docs"));
  EXPECT_FALSE(profile.IncludeItemMatches(u"Docs\\LettersOld"));
}

TEST(FolderTest, FoldersAreSelectedByMasksParentsAndItems) {
  struct Case {
    const char* what;
    const char* name;
    const char* relativePath;
    bool useFolderMasks, checkParents;
    bool selected, excluded;
  };
  const Case cases[] = {
      {"included", "src", "\\proj\\src", false, false, true, false},
      {"excluded by its name", "bin", "\\proj\\bin", false, false, false, true},
      {"a grandparent's name is only seen with check-parents", "x", "\\proj\\bin\\obj\\x", false,
       false, true, false},
      {"excluded by a grandparent", "x", "\\proj\\bin\\obj\\x", false, true, false, true},
      {"not an include mask, but an include item", "Keep", "\\Keep", false, false, true, false},
      {"folder masks select", "src", "\\proj\\src", true, false, true, false},
      {"folder masks leave out", "docs", "\\proj\\docs", true, false, false, false},
      {"left out by folder masks, still tested against exclusions", "bin", "\\proj\\bin", true,
       false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tSyncProfileBase profile;
    // "Keep" fits none of the three masks, so its case can succeed only through the include item.
    profile.FileMasks = u"s*;b*;x;\\Keep";
    profile.ExcludeMasks = u"bin";
    profile.FolderMasks = u"src";
    profile.BuildMaskLists();
    // Starts as the opposite of what is expected, so the check fails if the method leaves it
    // unset.
    bool excluded = !c.excluded;
    EXPECT_EQ(profile.FolderExcluded(win::Utf8ToWide(c.name), win::Utf8ToWide(c.relativePath),
                                     c.useFolderMasks, c.checkParents, &excluded),
              c.selected);
    EXPECT_EQ(excluded, c.excluded);
  }
}

class SelectionTest : public ::testing::Test {
 protected:
  SelectionTest() {
    profile_.LeftPathExpanded = u"C:\\Data";
    // The trailing backslash is deliberate input for SelectionBase, which has to remove it before
    // paths are compared.
    profile_.RightPathExpanded = u"D:\\Backup\\";
    profile_.UseSubfolderSelection = true;
  }
  void Items(std::u16string_view items) {
    // The slash separates the left side's items from the right side's; here the right side gets
    // none.
    profile_.BaseFolderItems = WideString(items) + u"/";
    profile_.LoadBaseFolderItems(true);
  }
  int Folder(std::u16string_view path, std::u16string_view name) {
    return profile_.SelectedFolderIncluded(path, name, true, false, false, true);
  }
  int File(std::u16string_view folder, std::u16string_view name) {
    return profile_.SelectedFolderIncluded(folder, name, false, false, false, true);
  }
  RelativeProfile profile_;
};

TEST_F(SelectionTest, AnItemSelectsItselfAndLeadsToItsSubfolders) {
  Items(u"\\Data\\Docs");
  EXPECT_EQ(Folder(u"C:\\Data", u"Docs"), 1);
  // Without the recursive mark an item covers its own folder but nothing below it.
  EXPECT_EQ(Folder(u"C:\\Data\\Docs", u"Sub"), 0);
  EXPECT_EQ(Folder(u"C:\\Data", u"Other"), 0);
  EXPECT_EQ(Folder(u"C:\\Data", u""), 1);

  Items(u"\\Data\\Docs\\Sub");
  EXPECT_EQ(Folder(u"C:\\Data", u"docs"), 1);
  // "\DOC" is the beginning of "\DOCS\SUB", but the next character is "S" and not a separator, so
  // it is no folder on the way.
  EXPECT_EQ(Folder(u"C:\\Data", u"Doc"), 0);

  // The "*" at the end marks the item as recursive, so folders at any depth below it are selected,
  // but not those below the similarly named "DocsOld".
  Items(u"\\Data\\Docs*");
  EXPECT_EQ(Folder(u"C:\\Data\\Docs\\Sub", u"Deeper"), 1);
  EXPECT_EQ(Folder(u"C:\\Data\\DocsOld", u"Sub"), 0);

  profile_.UseSubfolderSelection = false;
  EXPECT_EQ(Folder(u"C:\\Data", u"Other"), 1);
}

TEST_F(SelectionTest, AForcedItemSkipsTheExclusionTest) {
  profile_.ExcludeMasks = u"\\Docs\\Sub";
  profile_.BuildMaskLists();
  Items(u"\\Data\\Docs*");
  EXPECT_EQ(Folder(u"C:\\Data\\Docs", u"Sub"), 0);
  // The added "?" marks the item as forced: the same folder now gives 2, returned before the
  // exclude item is looked at.
  Items(u"\\Data\\Docs*?");
  EXPECT_EQ(Folder(u"C:\\Data\\Docs", u"Sub"), 2);
}

TEST_F(SelectionTest, AnItemsFileListSelectsItsFilesOnly) {
  Items(u"\\Data\\Pics<a.jpg|b.jpg>");
  EXPECT_EQ(File(u"C:\\Data\\Pics", u"a.jpg"), 1);
  // The name's case must not matter.
  EXPECT_EQ(File(u"C:\\Data\\Pics", u"B.JPG"), 1);
  EXPECT_EQ(File(u"C:\\Data\\Pics", u"c.jpg"), 0);
  // "*" asks for the folder as a whole, so the file list is passed over and the item hits.
  EXPECT_EQ(File(u"C:\\Data\\Pics", u"*"), 1);
}

TEST_F(SelectionTest, IncludeItemsAddToTheSelectionAndExcludeItemsTakeAway) {
  Items(u"\\Data\\Docs*");
  profile_.FileMasks = u"\\Music";
  profile_.ExcludeMasks = u"\\Docs\\Private";
  profile_.BuildMaskLists();
  // No base-folder item covers "Music", so the selection gives 0 and the include item raises it to
  // 1. The song below it is found through its parent folder.
  EXPECT_EQ(Folder(u"C:\\Data", u"Music"), 1);
  EXPECT_EQ(File(u"C:\\Data\\Music", u"song.mp3"), 1);
  EXPECT_EQ(Folder(u"C:\\Data\\Docs", u"Private"), 0);
  // The recursive item selects the folder, then the exclude item found at the file's parent takes
  // the file away.
  EXPECT_EQ(File(u"C:\\Data\\Docs\\Private", u"x.txt"), 0);
  EXPECT_EQ(File(u"C:\\Data\\Docs", u"x.txt"), 1);
}

TEST_F(SelectionTest, TheRightSideMatchesItsItemsBelowItsBase) {
  // Nothing before the slash, so the left side has no items and a hit can only come from the
  // right.
  profile_.BaseFolderItems = u"/\\Backup\\Keep";
  profile_.LoadBaseFolderItems(true);
  EXPECT_EQ(profile_.SelectedFolderIncluded(u"D:\\Backup", u"Keep", true, false, true, true), 1);
  EXPECT_EQ(profile_.SelectedFolderIncluded(u"D:\\Backup", u"Drop", true, false, true, true), 0);
}

TEST(RelocationTest, PathsOfMovedBasesAreMappedOntoTheCurrentOnes) {
  // Items kept as written: full paths.
  tSyncProfileBase p;
  p.LeftPathExpanded = u"C:\\Data";
  p.UseSubfolderSelection = true;
  p.BaseFolderItems = u"C:\\Data\\Docs/";
  p.LoadBaseFolderItems(true);
  p.AlternativeFormerBase = u"C:\\Old";
  p.AlternativeCurrentBase = u"C:\\Data";
  p.FormerLeftBase = u"E:\\Moved";
  p.CurrentLeftBase = u"C:\\Old";
  EXPECT_TRUE(p.RelocateBasePath(u"C:\\Data\\Docs"));
  // Lies in the alternative base, but the subfolder selection is on and no item covers it.
  EXPECT_FALSE(p.RelocateBasePath(u"C:\\Data\\Music"));
  EXPECT_FALSE(p.RelocateBasePath(u"F:\\Elsewhere\\Docs"));
  p.UseSubfolderSelection = false;
  EXPECT_TRUE(p.RelocateBasePath(u"C:\\Data\\Music"));
  // The path is outside both alternative bases as given; mapping the left base turns it into
  // "C:\Old\Docs", which lies in the former one.
  EXPECT_TRUE(p.RelocateBasePath(u"E:\\Moved\\Docs"));  // in the former base once mapped
  EXPECT_FALSE(p.RelocateBasePath(u"F:\\Elsewhere\\Docs"));

  // The alternative-base mode maps the former base's paths before matching.
  p.UseSubfolderSelection = true;
  // "C:\OLD\DOCS" is mapped to "C:\DATA\DOCS", which equals the item; "Music" is mapped the same
  // way and finds none.
  EXPECT_EQ(p.SelectedFolderIncluded(u"C:\\Old", u"Docs", true, true, false, true), 1);
  EXPECT_EQ(p.SelectedFolderIncluded(u"C:\\Old", u"Music", true, true, false, true), 0);
  // With this value the alternative-base mode answers 1 before any item is compared, so the folder
  // refused above is now accepted.
  p.EngineValue1363 = 3;
  EXPECT_EQ(p.SelectedFolderIncluded(u"C:\\Old", u"Music", true, true, false, true), 1);
}

}  // namespace
}  // namespace profile
