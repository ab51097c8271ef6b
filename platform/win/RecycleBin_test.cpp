// The trash: where a file goes, its record, and that a trash that cannot take
// the file leaves it in place.
#include "platform/win/RecycleBin.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/win/Errors.h"
#include "testing/Environment.h"
#include "testing/TempTree.h"

namespace platform::win {
namespace {

using test_support::ScopedEnvironment;
using test_support::TempTree;

// Trashes the same path twice, so the second round finds its name taken and must move on to "a b
// 2.txt". Both records keep the original path, with the space escaped.
TEST(RecycleBin, MovesIntoTheHomeTrashWithItsRecordAndFreeNames) {
  TempTree tree;
  // Puts the home trash inside the temporary tree, on the same file system as the document, so
  // TrashFolderFor chooses it.
  ScopedEnvironment dataHome("XDG_DATA_HOME", tree.Host("data"));
  for (int round = 0; round < 2; ++round) {
    tree.WriteFile("docs/a b.txt", "round " + std::to_string(round));
    ASSERT_TRUE(MoveToRecycleBin(tree.Path("docs/a b.txt"))) << GetLastError();
    EXPECT_FALSE(tree.Exists("docs/a b.txt"));
  }
  EXPECT_EQ(tree.ReadFile("data/Trash/files/a b.txt"), "round 0");
  EXPECT_EQ(tree.ReadFile("data/Trash/files/a b 2.txt"), "round 1");
  const auto record = tree.ReadFile("data/Trash/info/a b 2.txt.trashinfo");
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->starts_with("[Trash Info]\nPath=" + tree.Host("docs/a%20b.txt") + "\n"))
      << *record;
  EXPECT_NE(record->find("\nDeletionDate=20"), std::string::npos);
  struct stat info {};
  ASSERT_EQ(::stat(tree.Host("data/Trash").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(RecycleBin, ATrashThatCannotTakeTheFileLeavesItWhereItIs) {
  // The test relies on a folder mode that denies writing, which does not stop root.
  if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
  TempTree tree;
  tree.WriteFile("docs/a.txt", "keep");
  tree.MakeFolder("data/Trash/files");
  tree.MakeFolder("data/Trash/info");
  // Without write permission on info/, ClaimRecord cannot create the record, so the move ends
  // before the rename.
  ASSERT_EQ(::chmod(tree.Host("data/Trash/info").c_str(), 0500), 0);
  ScopedEnvironment dataHome("XDG_DATA_HOME", tree.Host("data"));
  EXPECT_FALSE(MoveToRecycleBin(tree.Path("docs/a.txt")));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(tree.ReadFile("docs/a.txt"), "keep");
  ::chmod(tree.Host("data/Trash/info").c_str(), 0700);

  // The entry is looked up before a trash is chosen, so this error does not depend on the state of
  // the trash.
  EXPECT_FALSE(MoveToRecycleBin(tree.Path("docs/missing.txt")));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// Covers three tops: a shared folder without the sticky bit, one with it, and a link to the good
// one.
TEST(RecycleBin, TheTopDirectoryTrashIsTheStickySharedOneOrTheUsersOwn) {
  TempTree tree;
  const std::string uid = std::to_string(::geteuid());
  tree.MakeFolder("plain/.Trash");
  tree.MakeFolder("sticky/.Trash");
  ASSERT_EQ(::chmod(tree.Host("sticky/.Trash").c_str(), 01777), 0);
  tree.MakeFolder("linked");
  // The target would qualify by itself; it is the link that must be refused, so the user's own
  // folder is expected for this top.
  ASSERT_EQ(::symlink(tree.Host("sticky/.Trash").c_str(), tree.Host("linked/.Trash").c_str()), 0);
  EXPECT_EQ(detail::TopDirectoryTrash(tree.Host("plain")), tree.Host("plain/.Trash-" + uid));
  EXPECT_EQ(detail::TopDirectoryTrash(tree.Host("sticky")), tree.Host("sticky/.Trash/" + uid));
  EXPECT_EQ(detail::TopDirectoryTrash(tree.Host("linked")), tree.Host("linked/.Trash-" + uid));

  // Records in a top-directory trash hold the path below the top.
  tree.WriteFile("plain/sub/a.txt", "a");
  // The trash folder exists already from the TopDirectoryTrash call above, which MoveIntoTrash
  // needs. With no `movedPath`, the host path itself is renamed.
  ASSERT_TRUE(detail::MoveIntoTrash(tree.Host("plain/sub/a.txt"), tree.Host("plain/.Trash-" + uid),
                                    tree.Host("plain")));
  EXPECT_EQ(tree.ReadFile("plain/.Trash-" + uid + "/files/a.txt"), "a");
  const auto record = tree.ReadFile("plain/.Trash-" + uid + "/info/a.txt.trashinfo");
  ASSERT_TRUE(record);
  EXPECT_NE(record->find("\nPath=sub/a.txt\n"), std::string::npos) << *record;

  EXPECT_EQ(detail::MountTopOf("/"), "/");
  // Both climbs start on one file system and must meet at the same top, however deep they begin.
  EXPECT_EQ(detail::MountTopOf(tree.Host("plain/sub")), detail::MountTopOf(tree.Root()));
}

}  // namespace
}  // namespace platform::win
