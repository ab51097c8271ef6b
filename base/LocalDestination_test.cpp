#include "base/LocalDestination.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "base/FolderTraverse.h"
#include "platform/win/Errors.h"
#include "testing/TempTree.h"

namespace base {
namespace {

namespace win = platform::win;
namespace fs = std::filesystem;

class LocalDestinationTest : public ::testing::Test {
 protected:
  std::size_t EntriesIn(const std::string& folder) const {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(tree.Host(folder))) ++count;
    return count;
  }
  // A destination written without a name, or none where the file system makes no such files.
  bool CreateUnnamed(tLocalDestination& destination) {
    if (destination.CreateUnnamedIn(tree.Path("side"), tree.Path("side/file.txt.$$$"))) return true;
    EXPECT_EQ(destination.File().LastError, win::ERROR_NOT_SUPPORTED);
    return false;
  }
  static void Write(tLocalDestination& destination, const std::string& bytes) {
    ASSERT_EQ(destination.File().Write(bytes.data(), int(bytes.size())), int(bytes.size()));
  }

  test_support::TempTree tree;
};

// A file written without a name that finds a file under its final name when it is named
// takes the next free partial name (the one taken before stays the user's), and replaces the
// file found only once the caller has prepared it; refused, the file found stays whole and
// the discarded copy leaves nothing behind.
TEST_F(LocalDestinationTest, AnUnnamedFileFindingItsNameTakenReplacesItOnlyWhenPrepared) {
  for (const DWORD prepared : {DWORD(0), DWORD(win::ERROR_ACCESS_DENIED)}) {
    SCOPED_TRACE(prepared);
    tree.MakeFolder("side");
    tree.WriteFile("side/file.txt.$$$", "the user's own");
    tLocalDestination destination(tree.Path("side/file.txt"));
    if (!CreateUnnamed(destination)) GTEST_SKIP() << "no unnamed files on this file system";
    Write(destination, "new");
    EXPECT_EQ(EntriesIn("side"), 1u);
    tree.WriteFile("side/file.txt", "came after the listing");

    int asked = 0;
    TLocalCommit how;
    how.ReplaceExisting = false;
    how.OnNameTaken = [&] {
      ++asked;
      return prepared;
    };
    const TCommitStep step = destination.Commit(how);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(tree.ReadFile("side/file.txt.$$$"), "the user's own");
    if (prepared == 0) {
      EXPECT_EQ(step, TCommitStep::kDone);
      EXPECT_EQ(tree.ReadFile("side/file.txt"), "new");
      EXPECT_EQ(destination.File().FileName, tree.Path("side/file.txt"));
      EXPECT_EQ(EntriesIn("side"), 2u);
    } else {
      EXPECT_EQ(step, TCommitStep::kPlace);
      EXPECT_EQ(destination.File().LastError, win::ERROR_ACCESS_DENIED);
      EXPECT_EQ(destination.PartialPath(), tree.Path("side/file.txt.$$$$"));
      EXPECT_EQ(tree.ReadFile("side/file.txt"), "came after the listing");
      destination.Discard();
      EXPECT_EQ(EntriesIn("side"), 2u);
    }
    fs::remove_all(tree.Host("side"));
  }
}

// The final file opened where it lies is written in place: its commit has nothing to rename,
// and discarding it closes it without removing it.
TEST_F(LocalDestinationTest, TheFinalFileOpenedInPlaceIsNeverRemoved) {
  tree.MakeFolder("side");
  tree.WriteFile("side/file.txt", "old content");
  tLocalDestination destination(tree.Path("side/file.txt"));
  ASSERT_TRUE(destination.OpenAt(tree.Path("side/file.txt")));
  EXPECT_TRUE(destination.PartialPath().empty());
  Write(destination, "new");
  destination.Discard();
  EXPECT_EQ(tree.ReadFile("side/file.txt"), "new content");

  ASSERT_TRUE(destination.OpenAt(tree.Path("side/file.txt")));
  TLocalCommit how;
  how.Flush = how.FlushFolder = true;
  EXPECT_EQ(destination.Commit(how), TCommitStep::kDone);
  EXPECT_FALSE(destination.File().IsOpen());
  EXPECT_EQ(EntriesIn("side"), 1u);
}

// Only a side that writes its files where they lie hands out a local destination.
TEST_F(LocalDestinationTest, OnlyASideWritingInPlaceHandsOneOut) {
  class TransferSide : public tKZWindowsFolderTraverse {
   public:
    bool HoldsLocalFiles() override { return false; }
  };
  tKZWindowsFolderTraverse local;
  TransferSide remote;
  EXPECT_NE(local.OpenLocalDestination(tree.Path("file.txt")), nullptr);
  EXPECT_THROW(remote.OpenLocalDestination(tree.Path("file.txt")), ESideNotSupported);
}

}  // namespace
}  // namespace base
