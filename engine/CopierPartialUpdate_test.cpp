// Partial updating in the copier on real files: only the changed pages of
// changed slices are written (into the destination behind its undo journal, or
// into a clone of it), the saved amount reaches the report, and a destination
// the checksums do not describe is copied whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "base/FileCopy.h"
#include "base/FileListEntry.h"
#include "base/KZFile.h"
#include "base/PackedWideText.h"
#include "engine/PartialUpdate.h"
#include "engine/SyncResults.h"
#include "platform/win/FileHandles.h"
#include "platform/win/FileInfo.h"
#include "platform/win/FileTime.h"
#include "platform/win/HostPath.h"
#include "platform/win/Text.h"
#include "scan/SyncSimpleMemDatabase.h"
#include "testing/CopierTesting.h"
#include "testing/RunLogCapture.h"

namespace engine {
namespace {

namespace win = platform::win;
using testing::CopierBench;
using testing::Pattern;

constexpr Int64 kOldSize = 5 * kSliceSize + 50000;
constexpr DWORD kDiskFull = 112;
// What a changed slice is compared with the old one in.
constexpr Int64 kPage = 4096;

// What an update writes for a change at `offset` in a slice that starts there: the rest of
// the file's page.
constexpr Int64 RestOfPage(Int64 offset) {
  return kPage - offset % kPage;
}

std::string DigestsOf(const std::string& content) {
  std::string digests;
  for (size_t at = 0; at < content.size(); at += size_t(kSliceSize)) {
    std::uint8_t digest[16];
    const size_t count = std::min(content.size() - at, size_t(kSliceSize));
    base::MD5Buffer(content.data() + at, count, digest);
    digests.append(reinterpret_cast<const char*>(digest), sizeof digest);
  }
  return digests;
}

// A copier whose run keeps a database that knows the destination "dest.bin"
// with its slice checksums.
class PartialUpdateBench : public CopierBench {
 public:
  PartialUpdateBench() {
    run.Options.PartialFileUpdating = true;
    auto database = std::make_unique<scan::tSyncSimpleMemDatabase>();
    database->Open(win::WindowsPathOf(databaseFolder.Host("Profile.syncdb")), false);
    database->LeftVolIdx = 1;
    database->RightVolIdx = 2;
    profile.Database = std::move(database);
    destTime = win::FileTimeFromUnixTime(timespec{1700000000, 0});
  }

  ~PartialUpdateBench() { profile.Database.reset(); }

  // The destination as the last run left it, recorded with its checksums.
  void Destination(const std::string& content) {
    tree.WriteFile("dest.bin", content);
    Record(Int64(content.size()));
    scan::tSyncDatabase& database = *profile.Database;
    scan::TSyncDatabaseRecord record;
    ASSERT_TRUE(database.ReadRecord(RecordPosition, record));
    database.AddBinaryData(record, kSliceChecksumKind, DigestsOf(content));
    database.WriteRecord(RecordPosition, record);
  }

  // The record of the file, as the run writes it after a copy: the destination's
  // time is destTime.
  void Record(Int64 size) {
    win::SetFileTimesW(tree.Path("dest.bin"), nullptr, nullptr, &destTime);
    scan::TDatabaseEntry entry;
    entry.Name = u"dest.bin";
    entry.Left = {true, false, false, destTime, size};
    entry.Right = entry.Left;
    RecordPosition = profile.Database->WriteEntry(entry, true, scan::kAllBinaryData, true);
  }

  // Bytes the copy wrote through the file layer.
  Int64 CopyCountingWrites() {
    const Int64 before = base::tDelphiFile::BytesWrittenOnThisThread();
    result = Copy("source.bin", "dest.bin");
    return base::tDelphiFile::BytesWrittenOnThisThread() - before;
  }

  test_support::TempTree databaseFolder;
  Int64 result = -1;
  int RecordPosition = 0;
};

TEST(CopierPartialUpdateTest, OnlyChangedSlicesAreWrittenAndTheSavingIsReported) {
  const std::string old = Pattern(size_t(kOldSize), 7);
  // Slices do not start on a page of the file: pages are the file's, not the slice's.
  const Int64 slice2 = 2 * kSliceSize;
  const Int64 pageAfterSlice2 = slice2 + RestOfPage(slice2);
  std::string middleChanged = old;
  middleChanged.replace(size_t(slice2) + 10, 100, std::string(100, 'x'));
  std::string onePageChanged = old;
  onePageChanged.replace(size_t(pageAfterSlice2), size_t(kPage), std::string(size_t(kPage), 'y'));
  const Int64 pageOfOldEnd = kOldSize / kPage * kPage;
  // A changed slice counts as sent; of it only the pages that differ are written.
  const struct {
    const char* name;
    std::string source;
    Int64 sent;
    Int64 written;
  } cases[] = {
      {"change in the slice's first page", middleChanged, kSliceSize, RestOfPage(slice2)},
      {"one whole page changed", onePageChanged, kSliceSize, kPage},
      // The last slice grows past the destination's end: from the page the old end is in.
      {"grown", old + Pattern(50000, 8), 100000, kOldSize + 50000 - pageOfOldEnd},
      // The destination is cut to the source's size; the shorter last slice holds old bytes.
      {"shrunk", old.substr(0, size_t(4 * kSliceSize + 100000)), 100000, 0},
      {"unchanged", old, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PartialUpdateBench bench;
    bench.Destination(old);
    bench.tree.WriteFile("source.bin", c.source);

    EXPECT_EQ(bench.CopyCountingWrites(), c.written);
    EXPECT_EQ(bench.result, 0);
    EXPECT_TRUE(bench.Read("dest.bin") == c.source);
    EXPECT_EQ(bench.Names(), (std::vector<std::string>{"dest.bin", "source.bin"}));
    const tSyncResults& results = *bench.run.Results();
    EXPECT_EQ(results.PartialSaved[0], Int64(c.source.size()) - c.sent);
    EXPECT_EQ(results.PartialSent[0], c.sent);
    const std::string report = win::WideToAnsi(tSyncResults::ReportText(&results));
    EXPECT_NE(report.find("Transfer amount saved due to partial file updating: "),
              std::string::npos)
        << report;
    // The new content's digests are what the run stores for the file next.
    EXPECT_EQ(bench.copier.PartialUpdate.Digests, DigestsOf(c.source));
  }
}

TEST(CopierPartialUpdateTest, TheDigestsOfACopyServeTheNextUpdate) {
  PartialUpdateBench bench;
  const std::string first = Pattern(size_t(kOldSize), 12);
  bench.Destination(first);
  std::string second = first;
  second[size_t(kSliceSize) + 3] = char(~second[size_t(kSliceSize) + 3]);
  bench.tree.WriteFile("source.bin", second);
  base::TFileListEntry entry;
  entry.SetName(u"dest.bin");
  // Nothing to read there: stored digests must be the ones the copy computed.
  entry.LeftBase = base::TPackedText(base::PackWideString(bench.tree.Path("nowhere"), 0));
  entry.LeftPresent = entry.RightPresent = true;
  entry.LeftSize = entry.RightSize = Int64(second.size());
  auto request = bench.Request("source.bin", "dest.bin");
  request.Entry = &entry;
  ASSERT_EQ(bench.copier.FileCopy(request), 0);

  bench.Record(Int64(second.size()));
  bench.copier.StoreChecksumsOf(entry, bench.RecordPosition);
  scan::TSyncDatabaseRecord record;
  ASSERT_TRUE(bench.profile.Database->ReadRecord(bench.RecordPosition, record));
  EXPECT_EQ(bench.profile.Database->ReadBinaryData(record.ID(), kSliceChecksumKind),
            DigestsOf(second));

  std::string third = second;
  third[size_t(4 * kSliceSize)] = char(~third[size_t(4 * kSliceSize)]);
  bench.tree.WriteFile("source.bin", third);
  EXPECT_EQ(bench.CopyCountingWrites(), RestOfPage(4 * kSliceSize));
  EXPECT_TRUE(bench.Read("dest.bin") == third);
}

TEST(CopierPartialUpdateTest, ADestinationTheChecksumsDoNotDescribeIsCopiedWhole) {
  const std::string old = Pattern(size_t(kOldSize), 9);
  std::string source = old;
  source.replace(10, 10, "0123456789");
  const struct {
    const char* name;
    std::function<void(PartialUpdateBench&, TCopyRequest&)> alter;
    const char* reason;
  } cases[] = {
      // Changed on disk after the listing, same size: its old checksums would keep
      // the changed slices.
      {"changed since listing",
       [](PartialUpdateBench& bench, TCopyRequest&) {
         std::string changed = bench.Read("dest.bin");
         changed.replace(size_t(3 * kSliceSize), 5, "XXXXX");
         bench.tree.WriteFile("dest.bin", changed);
       },
       "(dest file does not match database)"},
      {"shrunk since listing",
       [](PartialUpdateBench& bench, TCopyRequest&) {
         bench.tree.WriteFile("dest.bin", Pattern(size_t(kOldSize - 1), 9));
       },
       "(dest file does not match database)"},
      {"listed with another size than recorded",
       [](PartialUpdateBench&, TCopyRequest& request) { request.DestSize = kOldSize + 1; },
       "(dest file does not match database)"},
      {"no record",
       [](PartialUpdateBench& bench, TCopyRequest&) {
         bench.profile.Database->DeleteRecord(bench.RecordPosition);
       },
       "(database rec not found)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PartialUpdateBench bench;
    bench.Destination(old);
    bench.tree.WriteFile("source.bin", source);
    auto request = bench.Request("source.bin", "dest.bin");
    c.alter(bench, request);
    test_support::RunLogCapture log;

    const Int64 before = base::tDelphiFile::BytesWrittenOnThisThread();
    EXPECT_EQ(bench.copier.FileCopy(request), 0);
    EXPECT_EQ(base::tDelphiFile::BytesWrittenOnThisThread() - before, Int64(source.size()));
    EXPECT_TRUE(bench.Read("dest.bin") == source);
    EXPECT_NE(
        log.Text().find("Not using partial file updating for dest.bin " + std::string(c.reason)),
        std::string::npos)
        << log.Text();
    EXPECT_EQ(bench.run.Results()->PartialSaved[0], 0);
  }
}

// Written in place (no shared-block clone here), the later failures come after the first
// changed page was written: the update is rolled back at once, and its journal goes.
TEST(CopierPartialUpdateTest, AFailedUpdateLeavesTheOldDestinationUntouched) {
  for (const int goodWrites : {0, 1, 3, 4}) {
    SCOPED_TRACE(goodWrites);
    PartialUpdateBench bench;
    const std::string old = Pattern(size_t(kOldSize), 10);
    bench.Destination(old);
    // Two changed slices: the second write fails after the first went through.
    std::string source = old;
    source[5] = char(~source[5]);
    source[size_t(3 * kSliceSize)] = char(~source[size_t(3 * kSliceSize)]);
    bench.tree.WriteFile("source.bin", source);
    win::FailWritesAfter(goodWrites, kDiskFull);

    EXPECT_EQ(bench.Copy("source.bin", "dest.bin"), kDiskFull);
    EXPECT_TRUE(bench.Read("dest.bin") == old);
    EXPECT_EQ(bench.Names(), (std::vector<std::string>{"dest.bin", "source.bin"}));
  }
}

TEST(CopierPartialUpdateTest, AnotherNameOfTheDestinationKeepsTheOldContent) {
  PartialUpdateBench bench;
  const std::string old = Pattern(size_t(kOldSize), 13);
  bench.Destination(old);
  ASSERT_EQ(::link(bench.tree.Host("dest.bin").c_str(), bench.tree.Host("other.bin").c_str()), 0);
  std::string source = old;
  source[size_t(2 * kSliceSize)] = 'z';
  bench.tree.WriteFile("source.bin", source);

  EXPECT_EQ(bench.Copy("source.bin", "dest.bin"), 0);
  EXPECT_TRUE(bench.Read("dest.bin") == source);
  EXPECT_TRUE(bench.Read("other.bin") == old);
}

TEST(CopierPartialUpdateTest, ALeftoverCopyOfTheDestinationIsNeverReused) {
  PartialUpdateBench bench;
  const std::string old = Pattern(size_t(kOldSize), 11);
  bench.Destination(old);
  std::string source = old;
  source[size_t(kSliceSize) + 1] = 'y';
  bench.tree.WriteFile("source.bin", source);
  bench.tree.WriteFile("dest.bin.$vrldpartial$", "left by a crash");

  EXPECT_EQ(bench.CopyCountingWrites(), RestOfPage(kSliceSize));
  EXPECT_TRUE(bench.Read("dest.bin") == source);
  EXPECT_EQ(bench.Read("dest.bin.$vrldpartial$"), "left by a crash");
}

}  // namespace
}  // namespace engine
