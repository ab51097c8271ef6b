// Version pruning: which files count, which go, what the count says.
#include "base/VersionPruning.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/UserHooks.h"
#include "base/WideFiles.h"
#include "testing/TempTree.h"

namespace base {
namespace {

using test_support::TempTree;

// Writes the files with last-write times one minute apart, the first the oldest.
void WriteAged(const TempTree& tree, const std::vector<std::string>& names) {
  // A fixed start keeps the ages independent of how fast the files are written.
  time_t stamp = 1600000000;
  for (const auto& name : names) {
    tree.WriteFile(name, name);
    const timespec times[2] = {{stamp, 0}, {stamp, 0}};
    // Sets access and write time alike. A failed assertion leaves just this helper, not the
    // calling test.
    ASSERT_EQ(::utimensat(AT_FDCWD, tree.Host(name).c_str(), times, 0), 0);
    stamp += 60;
  }
}

// The marker numbers fall as the files get newer, so deleting in ascending name order would remove
// the wrong ones.
const std::vector<std::string> kFiveVersions = {"v/report.$5$.txt", "v/report.$4$.txt",
                                                "v/report.$3$.txt", "v/report.$2$.txt",
                                                "v/report.$1$.txt"};

TEST(DeleteOldestFileVersions, KeepsTheNewestByLastWrite) {
  // The counts refer to five files: -2 deletes two and leaves three, 5 deletes nothing, and 0
  // deletes them all.
  struct Case {
    int keep;
    int left;
  } cases[] = {{3, 3}, {-2, 3}, {5, 5}, {0, 0}};
  for (const auto& c : cases) {
    // Each case deletes files, so each gets its own tree.
    TempTree tree;
    WriteAged(tree, kFiveVersions);
    EXPECT_EQ(DeleteOldestFileVersions(c.keep, (tree.Path("v") + u"\\*"), u"", 0, u"report.txt"),
              c.left)
        << c.keep;
    // The oldest go first.
    for (size_t i = 0; i < kFiveVersions.size(); ++i)
      EXPECT_EQ(tree.Exists(kFiveVersions[i]), i >= kFiveVersions.size() - c.left) << c.keep << i;
  }
}

TEST(DeleteOldestFileVersions, CountsOnlyVisibleVersionsOfThePlainName) {
  TempTree tree;
  // Two of these count as report.txt: the dated name, which is the older, and the one with the
  // copy marker. "report2.txt" is another name, and ";2" is a version suffix that stays in the
  // comparison. Keeping one therefore deletes the dated file.
  WriteAged(tree, {"v/report.d20100625-t140307.txt", "v/report2.txt", "v/report.txt;2",
                   "v/hidden.$1$.txt", "v/report.$1$.txt"});
  ASSERT_EQ(WideSetFileAttributes(tree.Path("v/hidden.$1$.txt"), faHidden), 0u);
  EXPECT_EQ(DeleteOldestFileVersions(1, (tree.Path("v") + u"\\*"), u"", 0, u"report.txt"), 1);
  EXPECT_FALSE(tree.Exists("v/report.d20100625-t140307.txt"));
  EXPECT_TRUE(tree.Exists("v/report.$1$.txt"));
  EXPECT_TRUE(tree.Exists("v/report2.txt"));
  EXPECT_TRUE(tree.Exists("v/report.txt;2"));
  // Hidden files are neither counted nor deleted, whatever their name.
  EXPECT_EQ(DeleteOldestFileVersions(0, (tree.Path("v") + u"\\*"), u"", 0, u""), 0);
  // The empty plain name made the three visible files count, and keeping none deleted them; the
  // hidden one never entered the list.
  EXPECT_TRUE(tree.Exists("v/hidden.$1$.txt"));
}

TEST(DeleteOldestFileVersions, ANoEndsThePruningAndAFileThatStaysStillCounts) {
  TempTree tree;
  WriteAged(tree, kFiveVersions);
  std::vector<WideString> asked;
  // The hook answers no although the default passed to it is yes, so a result of 5 shows that the
  // answer was used. It holds references to locals of this test and must be taken out again before
  // they go.
  InstalledUserHooks().ConfirmWithin = [&](const WideString& question, bool, int timeout) {
    asked.push_back(question);
    EXPECT_EQ(timeout, 30);
    return false;
  };
  EXPECT_EQ(DeleteOldestFileVersions(3, (tree.Path("v") + u"\\*"), u"Delete ", 30, u"report.txt"),
            5);
  InstalledUserHooks().ConfirmWithin = nullptr;
  ASSERT_EQ(asked.size(), 1u);
  // The full path and a blank follow the question text, and the file asked about is the oldest
  // one.
  EXPECT_EQ(asked[0], u"Delete " + tree.Path("v/report.$5$.txt") + u" ");

  // The oldest cannot go (its folder is read-only): it is still there and still counts.
  ASSERT_EQ(::chmod(tree.Host("v").c_str(), 0500), 0);
  // Permission bits do not stop root from deleting, so the check is left out for that user.
  if (::geteuid() != 0) {
    // Two files are over the limit and both deletions fail, so all five are still counted.
    EXPECT_EQ(DeleteOldestFileVersions(3, (tree.Path("v") + u"\\*"), u"", 0, u"report.txt"), 5);
  }
  // Gives the write permission back, so that the files in the folder can be removed afterwards.
  ASSERT_EQ(::chmod(tree.Host("v").c_str(), 0700), 0);
}

TEST(StripCopyMarker, RemovesOnlyANumberedMarker) {
  // "$$" has no digits between the signs. In the last name the marker is not directly before the
  // extension: the part examined there is ".b".
  struct Case {
    const char16_t* name;
    const char16_t* stripped;
    bool result;
  } cases[] = {
      {u"report.$12$.txt", u"report.txt", true},   {u"report.$12$", u"report", true},
      {u"report.$$.txt", u"report.$$.txt", false}, {u"report$.txt", u"report$.txt", false},
      {u"report.txt", u"report.txt", false},       {u"a.$1$.b.txt", u"a.$1$.b.txt", false}};
  for (const auto& c : cases) {
    WideString name = c.name;
    EXPECT_EQ(StripCopyMarker(name), c.result) << std::string(name.begin(), name.end());
    EXPECT_EQ(name, c.stripped);
  }
}

TEST(AttributeHelpers, CopyAttributesAndClearArchive) {
  TempTree tree;
  tree.WriteFile("a.txt");
  tree.WriteFile("b.txt");
  ASSERT_EQ(WideSetFileAttributes(tree.Path("a.txt"), faReadOnly | faHidden | faArchive), 0u);
  EXPECT_TRUE(CopyFileStat(tree.Path("a.txt"), tree.Path("b.txt")));
  // The mask covers read-only, hidden, system and archive (1 + 2 + 4 + 0x20), so a system bit that
  // appeared would be noticed while other bits are ignored.
  EXPECT_EQ(WideGetFileAttributes(tree.Path("b.txt")) & 0x27, faReadOnly | faHidden | faArchive);
  ClearArchiveAttribute(tree.Path("b.txt"));
  EXPECT_EQ(WideGetFileAttributes(tree.Path("b.txt")) & 0x27, faReadOnly | faHidden);
  EXPECT_FALSE(CopyFileStat(tree.Path("missing.txt"), tree.Path("b.txt")));
}

}  // namespace
}  // namespace base
