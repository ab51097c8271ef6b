/*
 * Checks how list entries sort, how their folder and name texts are stored and joined for display,
 * and how state passes from the left side to the right. A small builder fills in folder, name and
 * the left folder flag, and tests set further fields where they need them. Results are read back
 * through the getters, so storage and text building are exercised together. Sorting depends on a
 * global case switch, which the fixture puts back after each test.
 */
#include "base/FileListEntry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "base/MaskLists.h"
#include "base/PackedWideText.h"

namespace base {
namespace {

// The folder text is packed exactly as given, without normalizing, so callers must pass the
// leading backslash themselves unless the raw form is what they test.
TFileListEntry Entry(std::u16string_view folder, std::u16string_view name, bool isFolder) {
  TFileListEntry entry;
  entry.Folder = TPackedText(PackWideString(folder, 0));
  entry.SetName(name);
  entry.LeftIsFolder = isFolder;
  return entry;
}

WideString PathOf(const TFileListEntry& entry) {
  return entry.GetRelativePath(false);
}

class FileListEntryTest : public ::testing::Test {
 protected:
  // The switch is global; left on, it would change the ordering seen by tests that run later in
  // the same process.
  void TearDown() override { CaseSensitiveSort = false; }
};

TEST_F(FileListEntryTest, SortsFilesThenEachFolderWithItsContents) {
  std::vector<TFileListEntry> list;
  list.push_back(Entry(u"\\b", u"z.txt", false));
  list.push_back(Entry(u"", u"b", true));
  list.push_back(Entry(u"\\a", u"deep", true));
  list.push_back(Entry(u"", u"zz.txt", false));
  list.push_back(Entry(u"\\a\\deep", u"x.txt", false));
  list.push_back(Entry(u"", u"a", true));
  list.push_back(Entry(u"\\a", u"m.txt", false));
  list.push_back(Entry(u"", u"A.txt", false));
  list.push_back(Entry(u"", u"a.txt", false));
  list.push_back(Entry(u"\\a b", u"f.txt", false));
  // CompareEntries is three-way, while std::sort needs a strict "less than"; accepting 0 here
  // would break that contract for equal entries.
  std::sort(list.begin(), list.end(),
            [](const auto& a, const auto& b) { return TFileListEntry::CompareEntries(a, b) < 0; });
  std::vector<WideString> order;
  for (const auto& entry : list) order.push_back(PathOf(entry));
  const std::vector<WideString> expected = {
      u"a.txt", u"A.txt",      u"zz.txt", u"a", u"\\a\\m.txt", u"\\a\\deep", u"\\a\\deep\\x.txt",
      u"b",     u"\\b\\z.txt",
  };
  // "a b" is not a folder entry here; its file sorts after the whole of "a".
  std::vector<WideString> withoutSpace;
  for (const auto& path : order) {
    if (path != u"\\a b\\f.txt") withoutSpace.push_back(path);
  }
  EXPECT_EQ(withoutSpace, expected);
  // A path that is not found yields the list's size, 10 here, so a lost "a b" entry makes the
  // "before b" check below fail.
  const auto at = [&](const WideString& path) {
    return std::find(order.begin(), order.end(), path) - order.begin();
  };
  // A plain text comparison would put "\a b" before "\a\deep", because a space is smaller than a
  // backslash.
  EXPECT_GT(at(u"\\a b\\f.txt"), at(u"\\a\\deep\\x.txt"));
  EXPECT_LT(at(u"\\a b\\f.txt"), at(u"b"));
}

TEST_F(FileListEntryTest, CaseDecidesOnlyBetweenOtherwiseEqualNames) {
  const auto upper = Entry(u"", u"A.txt", false);
  const auto lower = Entry(u"", u"a.txt", false);
  const auto other = Entry(u"", u"B.txt", false);
  EXPECT_LT(TFileListEntry::CompareEntries(lower, upper), 0);
  EXPECT_LT(TFileListEntry::CompareEntries(upper, other), 0);
  EXPECT_EQ(TFileListEntry::CompareEntries(upper, Entry(u"", u"A.txt", false)), 0);
  CaseSensitiveSort = true;
  EXPECT_LT(TFileListEntry::CompareEntries(lower, upper), 0);
  EXPECT_NE(TFileListEntry::CompareEntries(upper, other), 0);
}

TEST_F(FileListEntryTest, NormalizedFolders) {
  struct Case {
    const char16_t* folder;
    const char16_t* normalized;
    // Depth counts the backslashes of the normalized folder: "a\b" gains a leading one and gets 2,
    // while "ab" has no separator, stays unchanged and gets 0.
    int depth;
  } cases[] = {
      {u"a\\b", u"\\a\\b", 2}, {u"\\a\\b", u"\\a\\b", 2}, {u"ab", u"ab", 0},
      {u"/", u"", 0},          {u"\\", u"", 0},           {u"", u"", 0},
  };
  for (const auto& c : cases) {
    auto entry = Entry(c.folder, u"n", false);
    entry.NormalizeFolder();
    EXPECT_EQ(entry.GetFolder(), c.normalized);
    EXPECT_EQ(entry.Depth, c.depth);
  }
}

TEST_F(FileListEntryTest, NamesMarkersAndTexts) {
  auto entry = Entry(u"\\docs", u"*report.txt", false);
  entry.ItemFlags = kItemMarkerChar;
  EXPECT_EQ(entry.GetName(false), u"report.txt");
  EXPECT_EQ(entry.GetName(true), u"*report.txt");
  EXPECT_EQ(entry.GetRelativePath(true), u"\\docs\\report.txt");
  EXPECT_EQ(entry.DisplayText(u"C:\\left", u"D:\\right"), u"docs/report.txt");
  entry.RightBase = TPackedText(PackWideString(u"D:\\right", 0));
  EXPECT_EQ(entry.GetRightBasePath(false), u"D:\\right\\docs");
  EXPECT_EQ(entry.GetRightBasePath(true), u"D:\\right");

  entry.SetName(u"Ωmega.txt");
  // With the marker flag gone, the first character belongs to the name again and GetName(false)
  // must keep it.
  entry.ItemFlags = 0;
  EXPECT_TRUE(entry.NameIsWide());
  EXPECT_EQ(entry.GetName(false), u"Ωmega.txt");
  EXPECT_EQ(entry.GetNameA(false), "?mega.txt");
  entry.SetName(u"café.txt");
  EXPECT_FALSE(entry.NameIsWide());
  EXPECT_EQ(entry.Name.Bytes().size(), 8u);  // one byte per character

  // The ".." climbs from "left" and "right" to their common parent, so both sides give the same
  // text, the right one in parentheses.
  auto outside = Entry(u"\\..\\other", u"x.txt", false);
  EXPECT_EQ(outside.DisplayText(u"C:\\base\\left", u"C:\\base\\right"),
            u"/base/other/x.txt   (/base/other/x.txt)");
  EXPECT_EQ(Entry(u"", u"top.txt", false).DisplayText(u"C:\\l", u"C:\\r"), u"top.txt");
}

TEST_F(FileListEntryTest, StateMirroringAndAttachments) {
  TFileListEntry entry;
  EXPECT_EQ(entry.Action, cmNot);
  entry.SetStateBits(kStateListed | kStateSelected);
  EXPECT_TRUE(entry.StateBit4());
  entry.ClearStateBits(kStateListed);
  // The repeated call shows that clearing is idempotent; toggling the bit would set it again.
  entry.ClearStateBits(kStateListed);
  EXPECT_EQ(entry.State, kStateSelected);

  entry.LeftPresent = true;
  entry.LeftSize = 42;
  entry.LeftTime = FILETIME::FromValue(7);
  entry.LeftIsFolder = true;
  entry.MirrorMissingSide();
  EXPECT_TRUE(entry.RightPresent && entry.RightExists && entry.RightIsFolder);
  EXPECT_EQ(entry.RightSize, 42);
  EXPECT_EQ(entry.RightTime, FILETIME::FromValue(7));

  entry.CreateCounters();
  ASSERT_NE(entry.GetCounters(), nullptr);
  EXPECT_EQ(entry.GetExtraList(), nullptr);
  TFolderCounters below;
  below.Deletions = 2;
  // A value beyond 32 bits: a sum kept in 32 bits would lose it and give 0.
  below.PairBytes = Int64(3) << 32;
  entry.GetCounters()->Add(below);
  entry.GetCounters()->Add(below);
  EXPECT_EQ(entry.GetCounters()->Deletions, 4);
  EXPECT_EQ(entry.GetCounters()->PairBytes, Int64(6) << 32);
  entry.FreeAttachment();
  EXPECT_EQ(entry.GetCounters(), nullptr);

  // Texts shared between entries are stored once.
  TFileListEntry copy;
  copy.Folder = entry.Folder = TPackedText(PackWideString(u"\\shared", 0));
  // Comparing addresses rather than contents is what proves that the bytes are shared.
  EXPECT_EQ(copy.Folder.Bytes().data(), entry.Folder.Bytes().data());
}

}  // namespace
}  // namespace base
