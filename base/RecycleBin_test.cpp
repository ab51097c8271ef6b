// Deleting to the recycle bin: the file goes to the trash, or stays and the
// failure is raised.
#include "base/RecycleBin.h"

#include <gtest/gtest.h>

#include "testing/Environment.h"
#include "testing/TempTree.h"

namespace base {
namespace {

using test_support::ScopedEnvironment;
using test_support::TempTree;

// Checks deletion in a temporary tree and the mapping of options to flags. XDG_DATA_HOME points
// into the tree, so the trash the first test fills and inspects lies there too.
TEST(DeleteToRecycleBin, MovesToTheTrashOrRaisesAndKeepsTheFile) {
  TempTree tree;
  ScopedEnvironment dataHome("XDG_DATA_HOME", tree.Host("data"));
  tree.WriteFile("a.txt", "a");
  EXPECT_TRUE(DeleteToRecycleBin(tree.Path("a.txt")));
  EXPECT_FALSE(tree.Exists("a.txt"));
  EXPECT_EQ(tree.ReadFile("data/Trash/files/a.txt"), "a");

  try {
    // The result is ignored because this call has to throw; reaching the next line is the failure.
    DeleteToRecycleBin(tree.Path("missing.txt"));
    ADD_FAILURE() << "no exception";
  } catch (const FyLibException& failure) {
    EXPECT_EQ(failure.Code(), 2u);
    EXPECT_TRUE(failure.Message().starts_with(u"File operation failed: ")) << failure.what();
  }
}

TEST(TFyFileOperation, OptionsGiveTheShellFlags) {
  using enum TFyFileOperationOption;
  // 0x40, 0x10, 0x4 and 0x400 add up to 0x454. The second call takes the other five options, so
  // each table entry is checked once.
  EXPECT_EQ(ShellFlagsOf({fopAllowUndo, fopNoConfirmation, fopSilent, fopNoErrorUI}), 0x454u);
  EXPECT_EQ(ShellFlagsOf({fopConfirmMouse, fopFilesOnly, fopNoConfirmMkDir, fopRenameOnCollision,
                          fopSimpleProgress}),
            0x38Au);
}

}  // namespace
}  // namespace base
