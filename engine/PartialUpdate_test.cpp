// Partial updating: slice counts and digests, which slices count as changed,
// the amounts booked, and the checksums kept in the database.
#include "engine/PartialUpdate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>

#include "base/FileCopy.h"
#include "base/PackedWideText.h"
#include "base/RetryPause.h"
#include "engine/RemoteChecksums.h"
#include "engine/SyncResults.h"
#include "platform/forms/Clock.h"
#include "platform/forms/MainLoop.h"
#include "platform/win/FileTime.h"
#include "platform/win/HostPath.h"
#include "platform/win/Text.h"
#include "scan/SyncSimpleMemDatabase.h"
#include "testing/Environment.h"
#include "testing/RunLogCapture.h"
#include "testing/TempTree.h"

namespace engine {
namespace {

// Exercises TPartialUpdateLogic without a real copier. The slice tests set its fields, call Init,
// Reset and StartFile in that order, and then hand over blocks through AddData or PrepareBlock.
// Content makes repeatable bytes and DigestsOf works out the expected digests separately, so the
// results are held against a second calculation. The StoredChecksums fixture adds a database in a
// temporary tree to see what is kept for a record. The last test gives the reply reader good and
// bad replies and expects checksums from the good one alone.
std::string Content(Int64 size, char seed) {
  std::string bytes(static_cast<size_t>(size), '\0');
  // The pattern repeats every 251 bytes and 200000 % 251 is 204, so neighbouring slices start at
  // different points of it and differ in content; a mix-up of slices therefore shows in the
  // digests.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(seed + i * 7 % 251);
  return bytes;
}

// Joins one 16-byte digest per slice, the last taken over what remains: 600001 bytes give three
// full slices and one of a single byte, 64 bytes in all. Empty input gives an empty string.
std::string DigestsOf(const std::string& bytes) {
  std::string digests;
  for (size_t at = 0; at < bytes.size(); at += kSliceSize) {
    std::uint8_t digest[16];
    base::MD5Buffer(bytes.data() + at, std::min<size_t>(kSliceSize, bytes.size() - at), digest);
    digests.append(reinterpret_cast<const char*>(digest), 16);
  }
  return digests;
}

TEST(PartialUpdate, SlicesCoverTheFileAndTheLastSliceHoldsTheRest) {
  // 400000 bytes fill two slices exactly and 399999 leave the second one byte short, yet both need
  // 2; one byte past 600000 opens a fourth. An empty file has no slices and no digests.
  struct Case {
    Int64 size;
    std::int32_t slices;
  } cases[] = {{400000, 2}, {399999, 2}, {600000, 3}, {600001, 4}, {0, 0}};
  for (const auto& c : cases) {
    TPartialUpdateLogic logic;
    logic.Init(nullptr);
    logic.Reset(true);
    logic.Enabled = true;
    // Starts with a value other than the slice size, so the check below proves that StartFile
    // replaces the caller's block size.
    Int64 blockSize = 1 << 20;
    logic.StartFile(blockSize, 0, c.size);
    EXPECT_EQ(blockSize, kSliceSize);
    EXPECT_EQ(logic.SliceCount, c.slices) << c.size;
    EXPECT_EQ(logic.DigestBytes, c.slices * 16);
    EXPECT_EQ(logic.ChangedSlices.size(), static_cast<size_t>(c.slices));
  }
  // The whole file decides: a file below the limit is copied whole.
  EXPECT_LT(399999, MinPartialUpdateSize);
  EXPECT_GE(400000, MinPartialUpdateSize);
}

// Feeds a source through AddData as the copier's block loop does, booking each slice.
struct Feed {
  // One flag per slice in file order, copied from SliceChanged.
  std::vector<bool> changed;
  Int64 sent = 0;
  Int64 saved = 0;
};
// Cuts the source at slice borders, with a shorter last block where the size is no multiple of the
// slice size. The destination size goes along with each block, as the source may reach beyond it.
Feed FeedSource(TPartialUpdateLogic& logic, const std::string& source, Int64 destinationSize) {
  Feed feed;
  for (Int64 at = 0; at < static_cast<Int64>(source.size()); at += kSliceSize) {
    const Int64 count = std::min<Int64>(kSliceSize, source.size() - at);
    logic.AddData(source.data() + at, at, count, destinationSize);
    // SliceChanged speaks of the block just added, so it has to be read before the next AddData.
    feed.changed.push_back(logic.SliceChanged);
    if (logic.SliceChanged)
      logic.AddTransferredAmount(at, count);
    else
      logic.AddSavedAmount(count);
  }
  return feed;
}

TEST(PartialUpdate, OnlyTheChangedSliceIsWrittenAndTheAmountsAreBooked) {
  const std::string old = Content(1000000, 1);
  std::string changed = old;
  changed[450000] ^= 0x55;  // slice 3 of 5
  changed += "tail";        // and a new last slice beyond the destination
  tSyncResults results;
  TPartialUpdateLogic logic;
  logic.Init(&results);
  logic.Reset(false);
  logic.Enabled = true;
  logic.UseDestinationData = true;
  // The reference is the digests of the old content; the destination itself is never opened here.
  logic.DestinationChecksums = DigestsOf(old);
  Int64 blockSize = 0;
  logic.StartFile(blockSize, old.size(), changed.size());
  const Feed feed = FeedSource(logic, changed, old.size());
  // Byte 450000 lies in slice index 2 (450000 / 200000). The sixth slice starts at 1000000, where
  // the destination ends, so it has nothing to match and counts as changed.
  EXPECT_EQ(feed.changed, (std::vector<bool>{false, false, true, false, false, true}));
  // The new digests cover the whole new file, the unchanged slices included, and not just what was
  // sent.
  EXPECT_EQ(logic.Digests, DigestsOf(changed));
  // One full slice and the 4 bytes of "tail" are sent; the four matching slices make up the 800000
  // bytes saved.
  EXPECT_EQ(results.PartialSent[0], 200000 + 4);
  EXPECT_EQ(results.PartialSent[2], 200000 + 4);
  EXPECT_EQ(results.PartialSaved[0], 800000);
  EXPECT_EQ(results.PartialSaved[1], 0);
  // Verification steps back to the nearest slice that was written.
  EXPECT_EQ(logic.PreviousChangedSlice(1000000), 400000);
  // No slice before 400000 was written, so the search ends at the start of the file.
  EXPECT_EQ(logic.PreviousChangedSlice(400000), 0);
}

TEST(PartialUpdate, ReferenceDigestsThatDoNotReachASliceMakeItChanged) {
  const std::string source = Content(600000, 3);
  TPartialUpdateLogic logic;
  logic.Init(nullptr);
  logic.Reset(true);
  logic.Enabled = true;
  logic.UseDestinationData = true;
  // 20 bytes hold the digest of slice 0 and 4 bytes of the next one. The source equals the
  // destination, yet slices 1 and 2 must count as changed because no complete digest vouches for
  // them.
  logic.DestinationChecksums = DigestsOf(source).substr(0, 20);  // one slice and a bit
  Int64 blockSize = 0;
  logic.StartFile(blockSize, 600000, 600000);
  EXPECT_EQ(FeedSource(logic, source, 600000).changed, (std::vector<bool>{false, true, true}));
}

TEST(PartialUpdate, AMisplacedBlockCorrectsTheSliceNumber) {
  const std::string source = Content(600000, 5);
  TPartialUpdateLogic logic;
  logic.Init(nullptr);
  logic.Reset(true);
  logic.Enabled = true;
  logic.DetailedLog = true;
  Int64 blockSize = 0;
  logic.StartFile(blockSize, 0, 600000);
  test_support::RunLogCapture log(false);
  // This is the first block given, so the logic still stands at slice 0 while the offset 400000
  // belongs to slice 2.
  logic.AddData(source.data() + 400000, 400000, 200000, 0);
  // The index is corrected to 2 and then moves on past the slice just digested.
  EXPECT_EQ(logic.SliceIndex, 3);
  // The first 32 bytes belong to slices 0 and 1, which were never fed, so only the third digest
  // can be compared.
  EXPECT_EQ(logic.Digests.substr(32), DigestsOf(source).substr(32));
  EXPECT_NE(log.Text().find("Incorrect MD5 Slice Number Corrected: 0 -> 2"), std::string::npos);
}

TEST(PartialUpdate, ComparingByReadingStopsAtTheDestinationsEnd) {
  TPartialUpdateLogic logic;
  logic.Init(nullptr);
  logic.Reset(true);
  logic.Enabled = true;
  logic.CompareByReading = true;
  Int64 blockSize = 0;
  // A negative destination size means there is nothing to compare with, and StartFile throws.
  EXPECT_THROW(logic.StartFile(blockSize, -1, 10), platform::win::Exception);
  logic.StartFile(blockSize, 300000, 500000);
  // The 300000 destination bytes make two slices where the 500000 source bytes would make three:
  // when comparing by reading, the destination's size decides.
  EXPECT_EQ(logic.SliceCount, 2);
  const std::string block(200000, 'x');
  logic.AddData(block.data(), 0, 200000, 300000);
  EXPECT_TRUE(logic.Enabled);
  logic.AddData(block.data(), 200000, 200000, 300000);
  // The second block runs from 200000 to 400000 and crosses the destination's end at 300000, so
  // the logic switches itself off.
  EXPECT_FALSE(logic.Enabled);

  // With the destination's digests known in advance, only differing slices are read.
  logic.Reset(true);
  logic.Enabled = true;
  logic.CompareByReading = true;
  logic.DigestsKnown = true;
  const std::string destination = Content(400000, 9);
  logic.Digests = DigestsOf(destination);
  logic.DestinationChecksums = logic.Digests;
  // Byte 20 lies in the second digest (bytes 16 to 31), so slice 0 still matches and slice 1
  // differs.
  logic.DestinationChecksums[20] ^= 1;
  logic.StartFile(blockSize, 400000, 400000);
  Int64 length = 0;
  logic.PrepareBlock(length, kSliceSize, 400000, 400000, 0);
  EXPECT_FALSE(logic.ReadDestinationBlock);
  // The block keeps its full length even though the destination need not be read for it.
  EXPECT_EQ(length, kSliceSize);
  // No AddData runs here to move the index on, so the test does it.
  logic.SliceIndex = 1;
  logic.PrepareBlock(length, kSliceSize, 400000, 400000, 200000);
  EXPECT_TRUE(logic.ReadDestinationBlock);
}

// Gives each test an open database in a temporary tree and an entry for left/big.bin, whose sizes
// the test fills in.
class StoredChecksums : public ::testing::Test {
 protected:
  void SetUp() override {
    database_.Open(platform::win::WindowsPathOf(tree_.Host("Profile.syncdb")), false);
    database_.LeftVolIdx = 1;
    database_.RightVolIdx = 2;
    entry_.SetName(u"big.bin");
    entry_.LeftBase = base::TPackedText(base::PackWideString(tree_.Path("left"), 0));
  }

  // Writes a record with equal left and right sides and returns its position, which StoreChecksums
  // and ReadRecord need.
  int Record(Int64 size) {
    scan::TDatabaseEntry record;
    record.Name = u"big.bin";
    record.Left = {true, false, false, {}, size};
    record.Right = record.Left;
    return database_.WriteEntry(record, false, scan::kAllBinaryData, true);
  }

  test_support::TempTree tree_;
  test_support::ScratchRegistry registry_;
  test_support::ScopedTimeZone zone_{"UTC"};
  // The clock, loop and scope must stay in this order: each is built from the one before it, and
  // members are destroyed in reverse.
  platform::forms::VirtualClock clock_{45292.5};
  platform::forms::MainLoop loop_{clock_};
  platform::forms::MainLoopScope scope_{loop_};
  // Retries pause for no time at all, so the case of the missing file does not slow the test down.
  base::ScopedRetryPause noPause_{[](int) {}};
  scan::tSyncSimpleMemDatabase database_;
  base::TFileListEntry entry_;
};

TEST_F(StoredChecksums, AreComputedFromTheFileAndDroppedWhenItCannotBeRead) {
  const std::string content = Content(450000, 11);
  tree_.WriteFile("left/big.bin", content);
  entry_.LeftSize = entry_.RightSize = 450000;
  TChecksumStore store;
  store.Database = &database_;
  store.RightLocal = false;
  TPartialUpdateLogic logic;
  logic.Init(nullptr);
  int position = Record(450000);
  logic.StoreChecksums(store, entry_, position, true);
  scan::TSyncDatabaseRecord record;
  ASSERT_TRUE(database_.ReadRecord(position, record));
  EXPECT_EQ(database_.ReadBinaryData(record.ID(), kSliceChecksumKind), DigestsOf(content));

  // Unforced and already matching with checksums: nothing is read again.
  tree_.WriteFile("left/big.bin", Content(450000, 12));
  logic.Reset(true);
  logic.StoreChecksums(store, entry_, position, false);
  // Seed 12 gives the same size but other bytes, so finding the digests of seed 11 proves that the
  // file was not read again.
  EXPECT_EQ(database_.ReadBinaryData(record.ID(), kSliceChecksumKind), DigestsOf(content));

  // A file that cannot be read loses its checksums instead of keeping stale ones.
  std::filesystem::remove(tree_.Host("left/big.bin"));
  logic.Reset(true);
  logic.StoreChecksums(store, entry_, position, true);
  EXPECT_EQ(database_.ReadBinaryData(record.ID(), kSliceChecksumKind), "");
}

// A reply of the checksum exchange is taken only when it is a plain file of the right size
// written no earlier than the file; anything else sends the copier to the file itself.
TEST(RemoteChecksumReplyTest, OnlyACurrentReplyOfTheRightSizeIsTaken) {
  test_support::TempTree tree;
  // Three full slices and 10 bytes need four digests, so a right reply has 64 bytes; the short and
  // long cases have 63 and 65.
  const std::string file = Content(3 * kSliceSize + 10, 'f');
  tree.WriteFile("big.bin", file);
  std::string own;
  ASSERT_TRUE(SliceChecksumsOf(tree.Path("big.bin"), own));
  ASSERT_EQ(own, DigestsOf(file));
  constexpr std::time_t kFileTime = 1'700'000'000;
  const FILETIME fileTime = platform::win::FileTimeFromUnixTime({kFileTime, 0});
  const struct {
    const char* what;
    std::function<void(const std::string&)> write;
    TChecksumReply expected;
  } cases[] = {
      {"current", [&](const std::string& reply) { tree.WriteFile(reply, own); },
       TChecksumReply::Valid},
      {"too short", [&](const std::string& reply) { tree.WriteFile(reply, own.substr(1)); },
       TChecksumReply::NotValid},
      {"too long", [&](const std::string& reply) { tree.WriteFile(reply, own + "x"); },
       TChecksumReply::NotValid},
      {"empty", [&](const std::string& reply) { tree.WriteFile(reply, ""); },
       TChecksumReply::Empty},
      {"older than the file",
       [&](const std::string& reply) {
         tree.WriteFile(reply, own);
         tree.SetModified(reply, kFileTime - 3600);
       },
       TChecksumReply::Outdated},
      {"a folder", [&](const std::string& reply) { tree.MakeFolder(reply); },
       TChecksumReply::NotValid},
      {"a link to a current reply",
       [&](const std::string& reply) {
         tree.WriteFile("elsewhere", own);
         std::filesystem::create_symlink(tree.Host("elsewhere"), tree.Host(reply));
       },
       TChecksumReply::NotValid},
  };
  // Each case gets its own reply name, so the folder or link made by one cannot disturb the next.
  int round = 0;
  for (const auto& c : cases) {
    const std::string reply = "reply" + std::to_string(++round);
    c.write(reply);
    // The file time is fixed, so the reply is dated 5 seconds after it; the outdated case has
    // already set its own time, which must not be overwritten.
    if (c.expected != TChecksumReply::Outdated) tree.SetModified(reply, kFileTime + 5);
    std::string checksums, problem;
    EXPECT_EQ(ReadChecksumReply(tree.Path(reply), Int64(file.size()), fileTime, checksums, problem),
              c.expected)
        << c.what << ": " << problem;
    // Checksums must come back empty with every other outcome, so that a caller cannot use
    // rejected bytes by mistake.
    EXPECT_EQ(checksums.empty(), c.expected != TChecksumReply::Valid) << c.what;
  }
}

}  // namespace
}  // namespace engine
