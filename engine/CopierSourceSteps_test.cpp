// The copier's source-side steps on real files: conflict renames keep both
// versions, an altered destination replaces the source in one rename, and Mac
// streams leave nothing behind where files carry none.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/win/FileHandles.h"
#include "platform/win/FileInfo.h"
#include "platform/win/FileTime.h"
#include "platform/win/Text.h"
#include "testing/CopierTesting.h"
#include "testing/Environment.h"
#include "testing/RunLogCapture.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
namespace win = platform::win;
using testing::CopierBench;

std::vector<std::string> NamesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

TEST(CopierSourceStepsTest, AConflictKeepsBothVersionsUnderFreeNames) {
  const struct {
    bool mark;
    std::vector<std::string> taken;  // names already there, on either side
    std::string renamed;
  } cases[] = {
      {false, {}, "report-1.doc"},
      {true, {}, "report-1.doc$"},
      // A number counts as taken when either side has it.
      {false, {"right/report-1.doc", "left/report-2.doc"}, "report-3.doc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.renamed);
    CopierBench bench;
    bench.run.Options.MarkConflictRenames = c.mark;
    bench.tree.WriteFile("left/report-7.doc", "my version");
    bench.tree.WriteFile("right/report-7.doc", "their version");
    for (const auto& name : c.taken) bench.tree.WriteFile(name, "taken");
    auto request = bench.Request("left/report-7.doc", "right/report-7.doc");
    request.RenameConflicting = true;

    EXPECT_EQ(bench.copier.FileCopy(request), 0);
    EXPECT_EQ(bench.Read("right/report-7.doc"), "their version");
    EXPECT_EQ(bench.Read("right/" + c.renamed), "my version");
    EXPECT_EQ(bench.Read("left/" + c.renamed), "my version");
    EXPECT_FALSE(bench.tree.Exists("left/report-7.doc"));
    EXPECT_EQ(bench.copier.Copy.RenamedSourcePath, bench.tree.Path("left/" + c.renamed));
    for (const auto& name : c.taken) EXPECT_EQ(bench.Read(name), "taken");

    // The copier's next copy renames nothing: the run must not book this rename for it.
    bench.tree.WriteFile("left/other.doc", "other");
    EXPECT_EQ(bench.Copy("left/other.doc", "right/other.doc"), 0);
    EXPECT_TRUE(bench.copier.Copy.RenamedSourcePath.empty());
  }
}

TEST(CopierSourceStepsTest, AFailedConflictRenameLosesNothing) {
  CopierBench bench;
  bench.tree.WriteFile("left/report.doc", "my version");
  bench.tree.WriteFile("right/report.doc", "their version");
  // Another program holds the source without letting it be moved.
  win::FileHandle held = win::CreateFileW(bench.tree.Path("left/report.doc"), win::GENERIC_READ,
                                          win::FILE_SHARE_READ, win::OPEN_EXISTING, 0);
  ASSERT_TRUE(held.IsValid());
  auto request = bench.Request("left/report.doc", "right/report.doc");
  request.RenameConflicting = true;
  test_support::RunLogCapture log;

  EXPECT_EQ(bench.copier.FileCopy(request), 32);
  EXPECT_EQ(bench.copier.Copy.ErrorSide, 1);
  EXPECT_EQ(NamesIn(bench.tree.Host("left")), std::vector<std::string>{"report.doc"});
  EXPECT_EQ(NamesIn(bench.tree.Host("right")), std::vector<std::string>{"report.doc"});
  EXPECT_EQ(bench.Read("left/report.doc"), "my version");
  EXPECT_EQ(bench.Read("right/report.doc"), "their version");
  EXPECT_NE(log.Text().find("Error renaming source : 32 = "), std::string::npos) << log.Text();
}

TEST(CopierSourceStepsTest, AnAlteredDestinationReplacesTheSourceInOneRename) {
  const std::string original(5000, 'a');
  const struct {
    const char* name;
    bool option;
    Int64 altered;  // the size the destination's side reports
    bool adopted;
  } cases[] = {
      {"a little larger", true, 5003, true},
      {"a little smaller", true, 4001, true},
      {"without the option", false, 5003, false},
      {"unchanged", true, 5000, false},
      // That much smaller is a failed copy, not an altered file.
      {"1000 bytes smaller", true, 4000, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CopierBench bench;
    bench.run.Options.ReadBackDestination = c.option;
    bench.tree.WriteFile("source.txt", original);
    test_support::RunLogCapture log;
    ASSERT_EQ(bench.Copy("source.txt", "dest.txt"), 0);
    // The copy itself reads back what it wrote and leaves an unaltered source alone.
    EXPECT_EQ(bench.copier.Copy.EffectiveSizeRight, c.option ? 5000 : 0);
    EXPECT_FALSE(bench.copier.Copy.SourceReplacedByDest);

    // The destination's side changed the file while taking it.
    const std::string altered(size_t(c.altered), 'b');
    bench.tree.WriteFile("dest.txt", altered);
    const FILETIME alteredTime = win::FileTimeFromUnixTime(timespec{1700000000, 0});
    win::SetFileTimesW(bench.tree.Path("dest.txt"), nullptr, nullptr, &alteredTime);
    bench.copier.Copy.EffectiveSizeRight = c.altered;
    bench.copier.Copy.EffectiveTimeRight = alteredTime;

    EXPECT_EQ(bench.copier.AdoptAlteredDestination(), c.adopted);
    EXPECT_EQ(bench.copier.Copy.SourceReplacedByDest, c.adopted);
    EXPECT_EQ(bench.Read("source.txt"), c.adopted ? altered : original);
    EXPECT_EQ(bench.Read("dest.txt"), altered);
    EXPECT_EQ(bench.Names(), (std::vector<std::string>{"dest.txt", "source.txt"}));
    EXPECT_EQ(log.Text().find("Source replaced by the altered destination") != std::string::npos,
              c.adopted)
        << log.Text();
    if (c.adopted) {
      EXPECT_EQ(fs::last_write_time(bench.tree.Host("source.txt")),
                fs::last_write_time(bench.tree.Host("dest.txt")));
    }
  }
}

TEST(CopierSourceStepsTest, MacStreamsWriteNothingWhereFilesCarryNone) {
  for (const bool leftToRight : {true, false}) {
    SCOPED_TRACE(leftToRight);
    CopierBench bench;
    test_support::TempTree temp;
    test_support::ScopedEnvironment tempVariable("TEMP", temp.Root());
    bench.run.Options.AlternateDataStreams = true;
    const std::string from = leftToRight ? "left" : "right";
    const std::string to = leftToRight ? "right" : "left";
    bench.tree.WriteFile(from + "/file.txt", "content");
    // A companion file beside the source (the other system's streams).
    bench.tree.WriteFile(from + "/._file.txt", "streams");
    bench.tree.MakeFolder(to);
    auto request = bench.Request(from + "/file.txt", to + "/file.txt");
    request.Direction = leftToRight ? "L->R" : "L<-R";
    request.SourceBase = bench.tree.Path(from);
    request.DestBase = bench.tree.Path(to);

    EXPECT_EQ(bench.copier.FileCopy(request), 0);
    EXPECT_EQ(NamesIn(bench.tree.Host(to)), std::vector<std::string>{"file.txt"});
    EXPECT_EQ(bench.Read(from + "/._file.txt"), "streams");
    EXPECT_TRUE(NamesIn(temp.Root()).empty());
  }
}

}  // namespace
}  // namespace engine
