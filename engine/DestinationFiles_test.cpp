// Destination preparation: what becomes of an existing destination, the
// temporary copy and its placing, unfinished copies, and times and attributes.
#include "engine/DestinationFiles.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/WideFiles.h"
#include "platform/win/FileTime.h"
#include "testing/RunLogCapture.h"
#include "testing/TempTree.h"

namespace engine {
namespace {

using test_support::RunLogCapture;
using test_support::TempTree;

TDestinationState CopyState(const TempTree& tree, const std::string& source,
                            const std::string& destination) {
  TDestinationState state;
  state.SourcePath = state.ReadPath = tree.Path(source);
  state.DestPath = tree.Path(destination);
  state.SourceBase = tree.Path("left");
  state.DestBase = tree.Path("right");
  return state;
}

void SetTime(const TempTree& tree, const std::string& name, time_t seconds, long nanoseconds) {
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, tree.Host(name).c_str(), times, 0), 0);
}

timespec ModificationTime(const TempTree& tree, const std::string& name) {
  struct stat info {};
  ::stat(tree.Host(name).c_str(), &info);
  return info.st_mtim;
}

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
  state = CopyState(tree, "left/name.ext", "right/name.ext");
  EXPECT_EQ(files.HandleDestinationFile(state, file, false, false), kNameTaken);
  EXPECT_EQ(state.ErrorSide, 2);
  EXPECT_EQ(tree.ReadFile("right/name.ext"), "0");
}

TEST(HandleDestinationFile, AProtectedDestinationIsAskedAboutUnlessNamesAreMangled) {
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
    const bool readOnly = base::WideGetFileAttributes(tree.Path("right/f.txt")) & base::faReadOnly;
    EXPECT_EQ(readOnly, c.result != 0) << c.mangling << c.answer;
  }
}

TEST(HandleDestinationFile, ADestinationWhoseVersionCannotBeKeptIsNotOverwritten) {
  TempTree tree;
  tree.WriteFile("right/f.txt", "old");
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
    EXPECT_EQ(tree.ReadFile("right/report-2.doc"), "destination");
  }
}

TEST(TempCopyOfDestination, IsMadeWithItsDigestsAndPutInPlaceKeepingTheVersion) {
  TempTree tree;
  const std::string old(450000, 'o');
  tree.WriteFile("left/f.bin", old);
  TRemovalOptions versions;
  versions.KeepMultipleVersions = true;
  TFileRemoval removal(versions, {});
  TDestinationOptions options;
  options.KeepMultipleVersions = true;
  TDestinationFiles files(options, {}, &removal);
  // Copying to the left: the left file is the destination.
  TDestinationState state = CopyState(tree, "right/f.bin", "left/f.bin");
  state.LeftToRight = false;
  RunLogCapture log(false);
  ASSERT_EQ(files.CreateTempCopyOfDest(state), 0);
  EXPECT_EQ(state.DestTempCopyPath, tree.Path("left/f.bin.$vrldpartial$"));
  EXPECT_EQ(tree.ReadFile("left/f.bin.$vrldpartial$"), old);
  EXPECT_TRUE(state.PartialUpdate.DigestsKnown);
  EXPECT_EQ(state.PartialUpdate.Digests.size(), 3u * 16);
  EXPECT_NE(log.Text().find("Creating temp copy for"), std::string::npos);

  tree.WriteFile("left/f.bin.$vrldpartial$", "updated");
  Int64 code = -1;
  ASSERT_TRUE(files.FinishTempFile(state, code)) << code;
  EXPECT_EQ(code, 0);
  EXPECT_EQ(tree.ReadFile("left/f.bin"), "updated");
  EXPECT_EQ(tree.ReadFile("left/f.$1$.bin"), old);
  EXPECT_FALSE(tree.Exists("left/f.bin.$vrldpartial$"));
  EXPECT_TRUE(state.DestTempCopyPath.empty());
}

TEST(TempCopyOfDestination, ALeftoverIsReusedOnlyWhenLargeEnoughAndNotOlder) {
  struct Case {
    std::string leftover;
    time_t time;
    bool reused;
  } cases[] = {{std::string(20, 'x'), 2000, true},
               {std::string(20, 'x'), 500, false},
               {std::string(5, 'x'), 2000, false}};
  for (const auto& c : cases) {
    TempTree tree;
    tree.WriteFile("left/f.bin", std::string(10, 'd'));
    tree.WriteFile("left/f.bin.$vrldpartial$", c.leftover);
    SetTime(tree, "left/f.bin.$vrldpartial$", c.time, 0);
    TDestinationOptions options;
    options.RemoteChecksums = true;
    TDestinationFiles files(options, {}, nullptr);
    TDestinationState state = CopyState(tree, "right/f.bin", "left/f.bin");
    state.LeftToRight = false;
    state.SourceSize = 12;
    state.DestSize = 10;
    state.DestTime = platform::win::FileTimeFromUnixTime({1000, 0});
    EXPECT_EQ(files.CreateTempCopyOfDest(state), 0);
    const WideString expected = tree.Path("left/f.bin.$vrldpartial$") + (c.reused ? u"" : u"$");
    EXPECT_EQ(state.DestTempCopyPath, expected) << c.time << c.leftover.size();
  }
}

TEST(HandleIncompleteFile, KeepsAResumableCopyAndDeletesAnyOther) {
  struct Case {
    const char* name;
    bool keep;
    bool kept;
    const char* line;
  } cases[] = {{"right/f.bin.incomplete", true, true, "Stopped transfer at "},
               {"right/f.bin.incomplete", false, false, "Incomplete file deleted from destination"},
               {"right/f.bin", true, false, "Incomplete file deleted from destination"}};
  for (const auto& c : cases) {
    TempTree tree;
    TDestinationOptions options;
    options.KeepIncompleteFiles = c.keep;
    TDestinationFiles files(options, {}, nullptr);
    tree.MakeFolder("right");
    TDestinationState state = CopyState(tree, "left/f.bin", c.name);
    ASSERT_TRUE(files.CreateOrAppendDest(state));
    ASSERT_EQ(state.DestFile->Write("part", 4), 4);
    state.BytesDone = 4;
    RunLogCapture log(false);
    files.HandleIncompleteFile(state);
    EXPECT_EQ(tree.Exists(c.name), c.kept) << c.name << c.keep;
    EXPECT_NE(log.Text().find(c.line), std::string::npos) << log.Text();
  }
}

// A copy kept for the next run carries its source's time, to the nanosecond.
TEST(HandleIncompleteFile, AResumableUpdateKeepsItsCopyWithTheSourceTime) {
  TempTree tree;
  tree.WriteFile("left/f.bin", "the whole source");
  SetTime(tree, "left/f.bin", 1600000000, 123456789);
  TDestinationOptions options;
  options.PartialFileUpdating = options.RemoteChecksums = true;
  TDestinationFiles files(options, {}, nullptr);
  tree.MakeFolder("right");
  TDestinationState state = CopyState(tree, "left/f.bin", "right/f.bin");
  ASSERT_TRUE(files.GetSourceTimes(state, nullptr));
  ASSERT_TRUE(files.CreateOrAppendDest(state));
  ASSERT_EQ(state.DestFile->Write("part", 4), 4);
  RunLogCapture log(false);
  files.HandleIncompleteFile(state);
  EXPECT_EQ(tree.ReadFile("right/f.bin"), "part");
  EXPECT_NE(log.Text().find("Incomplete file left at destination, file size is: 4 Bytes"),
            std::string::npos)
      << log.Text();
  const timespec kept = ModificationTime(tree, "right/f.bin");
  EXPECT_EQ(kept.tv_sec, 1600000000);
  EXPECT_EQ(kept.tv_nsec, 123456789);
}

TEST(SetDestTimes, CarriesTheSourceTimeToTheNanosecondAndItsAttributes) {
  TempTree tree;
  tree.WriteFile("left/f.txt", "content");
  SetTime(tree, "left/f.txt", 1600000000, 123456789);
  ASSERT_EQ(base::WideSetFileAttributes(tree.Path("left/f.txt"), base::faReadOnly | base::faHidden),
            0u);
  TDestinationOptions options;
  options.ReadBackDestination = true;
  TDestinationFiles files(options, {}, nullptr);
  tree.MakeFolder("right");
  TDestinationState state = CopyState(tree, "left/f.txt", "right/f.txt");
  state.WrittenDestPath = state.DestPath;
  ASSERT_TRUE(files.CreateOrAppendDest(state));
  ASSERT_EQ(state.DestFile->Write("content", 7), 7);
  ASSERT_TRUE(files.SetDestTimes(state, true));
  const timespec written = ModificationTime(tree, "right/f.txt");
  EXPECT_EQ(written.tv_sec, 1600000000);
  EXPECT_EQ(written.tv_nsec, 123456789);
  EXPECT_EQ(base::WideGetFileAttributes(tree.Path("right/f.txt")) & 0x7,
            base::faReadOnly | base::faHidden);
  // The read-back records what the destination holds, as the lists and the database keep it.
  EXPECT_EQ(state.EffectiveTimeRight, platform::win::FileTimeFromUnixTime(written));
  EXPECT_EQ(state.EffectiveSizeRight, 7);
}

TEST(VerifyDestTimestamp, LeavesATimeWithinTwoSecondsAndResetsOneBeyond) {
  struct Case {
    time_t destination;
    time_t expected;
  } cases[] = {{1600000002, 1600000002}, {1600000005, 1600000000}};
  for (const auto& c : cases) {
    TempTree tree;
    tree.WriteFile("left/f.txt", "s");
    tree.WriteFile("right/f.txt", "s");
    SetTime(tree, "left/f.txt", 1600000000, 0);
    SetTime(tree, "right/f.txt", c.destination, 0);
    TDestinationFiles files({}, {}, nullptr);
    TDestinationState state = CopyState(tree, "left/f.txt", "right/f.txt");
    state.WrittenDestPath = state.DestPath;
    ASSERT_TRUE(files.GetSourceTimes(state, nullptr));
    files.VerifyDestTimestamp(state, true);
    EXPECT_EQ(ModificationTime(tree, "right/f.txt").tv_sec, c.expected);
  }
}

}  // namespace
}  // namespace engine
