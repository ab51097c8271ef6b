// Destination preparation: what becomes of an existing destination, and conflicting files.
#include "engine/DestinationFiles.h"

#include <gtest/gtest.h>

#include <string>

#include "base/WideFiles.h"
#include "testing/TempTree.h"

namespace engine {
namespace {

using test_support::TempTree;

// Runs the preparation of an existing destination and the renaming of conflicting files on real
// files in a temporary tree. CopyState builds the copier's fields for one pair of files, with
// "left" and "right" as the two base folders. Each test then calls TDestinationFiles and checks
// the result code, the changed state and what is on the disk.
TDestinationState CopyState(const TempTree& tree, const std::string& source,
                            const std::string& destination) {
  TDestinationState state;
  state.SourcePath = state.ReadPath = tree.Path(source);
  state.DestPath = tree.Path(destination);
  state.SourceBase = tree.Path("left");
  state.DestBase = tree.Path("right");
  return state;
}

// With "name.ext" and "name.$1$.ext" present and two numbers allowed, the first call settles on
// "$2$". Once that exists as well, no number is left and the call has to fail.
TEST(HandleDestinationFile, NumberedNamesTakeTheFirstFreeNumberAndNeverOverwrite) {
  TempTree tree;
  tree.WriteFile("right/name.ext", "0");
  tree.WriteFile("right/name.$1$.ext", "1");
  TDestinationOptions options;
  options.MoveFilesMode = 3;
  options.MaxNumberedNames = 2;
  TDestinationFiles files(options, {}, nullptr);
  TDestinationState state = CopyState(tree, "left/name.ext", "right/name.ext");
  std::unique_ptr<base::tKZFile> file;
  EXPECT_EQ(files.HandleDestinationFile(state, file, false, false), 0);
  EXPECT_EQ(state.DestPath, tree.Path("right/name.$2$.ext"));

  tree.WriteFile("right/name.$2$.ext", "2");
  // Built anew because the first call replaced DestPath with the numbered name.
  state = CopyState(tree, "left/name.ext", "right/name.ext");
  EXPECT_EQ(files.HandleDestinationFile(state, file, false, false), kNameTaken);
  EXPECT_EQ(state.ErrorSide, 2);
  EXPECT_EQ(tree.ReadFile("right/name.ext"), "0");
}

TEST(HandleDestinationFile, AProtectedDestinationIsAskedAboutUnlessNamesAreMangled) {
  // The answer 7 stands for a refusal and must come back unchanged as the result. With mangling
  // the same hook must not be reached, so its 7 has no effect.
  struct Case {
    bool mangling;
    int answer;
    std::int32_t result;
    int asked;
  } cases[] = {{false, 0, 0, 1}, {false, 7, 7, 1}, {true, 7, 0, 0}};
  for (const auto& c : cases) {
    TempTree tree;
    tree.WriteFile("right/f.txt", "old");
    ASSERT_EQ(base::WideSetFileAttributes(tree.Path("right/f.txt"), base::faReadOnly), 0u);
    TDestinationOptions options;
    options.FilenameMangling = c.mangling;
    int asked = 0;
    TDestinationHooks hooks;
    hooks.AskOverwrite = [&](const TDestinationState&) {
      ++asked;
      return c.answer;
    };
    TDestinationFiles files(options, hooks, nullptr);
    TDestinationState state = CopyState(tree, "left/f.txt", "right/f.txt");
    std::unique_ptr<base::tKZFile> file;
    EXPECT_EQ(files.HandleDestinationFile(state, file, false, false), c.result);
    EXPECT_EQ(asked, c.asked);
    // The attribute shows whether preparation went through: it is gone after a result of 0 and
    // still set after a refusal.
    const bool readOnly = base::WideGetFileAttributes(tree.Path("right/f.txt")) & base::faReadOnly;
    EXPECT_EQ(readOnly, c.result != 0) << c.mangling << c.answer;
  }
}

TEST(HandleDestinationFile, ADestinationWhoseVersionCannotBeKeptIsNotOverwritten) {
  TempTree tree;
  tree.WriteFile("right/f.txt", "old");
  // A folder with a file in it occupies the only version name that MaxNumberedNames = 1 allows, so
  // the old destination cannot be moved there.
  tree.WriteFile("right/f.$1$.txt/inside", "x");
  TRemovalOptions versions;
  versions.KeepMultipleVersions = true;
  versions.MaxNumberedNames = 1;
  TFileRemoval removal(versions, {});
  TDestinationOptions options;
  options.KeepMultipleVersions = true;
  TDestinationFiles files(options, {}, &removal);
  TDestinationState state = CopyState(tree, "left/f.txt", "right/f.txt");
  std::unique_ptr<base::tKZFile> file;
  EXPECT_NE(files.HandleDestinationFile(state, file, false, false), 0);
  EXPECT_EQ(state.ErrorSide, 2);
  EXPECT_FALSE(state.VersionsHandled);
}

TEST(RenameConflictingFile, BothSidesTakeTheFirstFreeNumberAndTheSourceIsRenamed) {
  struct Case {
    // Both files end in "-2", yet the expected name is "report-1.doc": the old number is replaced,
    // not extended to "-2-1", and the search begins at 1.
    bool mark;
    const char* renamed;
  } cases[] = {{false, "report-1.doc"}, {true, "report-1.doc$"}};
  for (const auto& c : cases) {
    TempTree tree;
    tree.WriteFile("left/report-2.doc", "source");
    tree.WriteFile("right/report-2.doc", "destination");
    TDestinationOptions options;
    options.MarkConflictRenames = c.mark;
    TDestinationFiles files(options, {}, nullptr);
    TDestinationState state = CopyState(tree, "left/report-2.doc", "right/report-2.doc");
    ASSERT_TRUE(files.RenameConflictingFile(state));
    EXPECT_EQ(state.SourcePath, tree.Path(std::string("left/") + c.renamed));
    EXPECT_EQ(state.DestPath, tree.Path(std::string("right/") + c.renamed));
    EXPECT_EQ(state.RenamedSourcePath, state.SourcePath);
    EXPECT_EQ(tree.ReadFile(std::string("left/") + c.renamed), "source");
    // Only DestPath changes on the destination side; the file on the disk keeps its name and
    // content.
    EXPECT_EQ(tree.ReadFile("right/report-2.doc"), "destination");
  }
}

}  // namespace
}  // namespace engine
