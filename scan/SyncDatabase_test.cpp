/*
 * Tests the sync database end to end: records go in through the in-memory database class, and the
 * results are checked through lookups, through the raw bytes of the part files or through inode
 * numbers. A typical test opens a database in a scratch folder, writes entries, closes it so that
 * the parts reach the disk, and opens it again to see what survived. Closing comes before
 * reopening because one writer at a time is admitted. The crash tests fork a child that saves in a
 * loop, kill it, and judge the files it leaves from the parent.
 */
#include "scan/SyncDatabase.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>

#include "base/PackedWideText.h"
#include "base/RetryPause.h"
#include "base/SettingsStore.h"
#include "platform/forms/MainLoop.h"
#include "platform/win/HostPath.h"
#include "platform/win/Text.h"
#include "scan/SyncActions.h"
#include "scan/SyncSimpleMemDatabase.h"
#include "testing/Environment.h"
#include "testing/TempTree.h"

namespace scan {
namespace {

namespace pw = platform::win;
using platform::forms::MainLoop;
using platform::forms::MainLoopScope;
using platform::forms::VirtualClock;

// A file's inode number, 0 when it is missing: a part replaced by a new file gets another.
ino_t InodeOf(const std::string& path) {
  // The word struct is needed here because stat is also the name of the function called on the
  // next line.
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// Builds a file that is the same on both sides. The two halves of the time are unequal and their
// bytes differ, so a swapped half or a wrong byte order shows up in the stored bytes: low
// 0x11223344 must appear as 44 33 22 11, followed by 00 00 D0 01 for the high half. Tests change
// single fields of the returned entry before they write it.
TDatabaseEntry FileEntry(std::string_view folder, std::string_view name, Int64 size = 10) {
  TDatabaseEntry entry;
  entry.Folder = pw::Utf8ToWide(folder);
  entry.Name = pw::Utf8ToWide(name);
  entry.Left = {true, false, false, FILETIME{0x11223344, 0x01D00000}, size};
  entry.Right = entry.Left;
  entry.RecordedAction = cmLeftToRight;
  return entry;
}

// Gives each test its own folder, settings and clock. Members are constructed in the order they
// are declared and destroyed in reverse, and two of them depend on it: the loop takes the clock
// and the scope takes the loop, so the clock has to stand first. The retry pause is replaced by an
// empty function, so a path that waits between attempts costs a test no time.
class DatabaseTest : public ::testing::Test {
 protected:
  WideString Base(const std::string& name = "Profile") const {
    return pw::WindowsPathOf(folder_ / (name + ".syncdb"));
  }
  // The suffix follows ".syncdb" directly: "part0" names the first part, "idx" the index and an
  // empty suffix the old single file.
  std::string File(const std::string& suffix, const std::string& name = "Profile") const {
    return folder_ / (name + ".syncdb" + suffix);
  }
  // A file that cannot be read gives an empty string, the same as an empty file. Tests that need
  // the file to exist therefore check its size or its expected bytes as well.
  std::string Content(const std::string& path) const {
    return pw::ReadWholeFile(path).value_or("");
  }

  // A database open for writing with both sides bound to slots 1 and 2.
  std::unique_ptr<tSyncSimpleMemDatabase> OpenDatabase(const std::string& name = "Profile",
                                                       bool readOnly = false) {
    auto database = std::make_unique<tSyncSimpleMemDatabase>();
    database->Open(Base(name), readOnly);
    // These slot numbers start at 1 and decide where a side is stored in a record. With this
    // binding the tests read the left side from Entry(1) and the right side from Entry(2).
    database->LeftVolIdx = 1;
    database->RightVolIdx = 2;
    return database;
  }

  // Twelve records, f10 to f21 in the root, in two parts of six.
  static void WriteTwoParts(tSyncSimpleMemDatabase& database) {
    // Twelve records exceed the limit of ten, so the split below cuts them in halves: f10 to f15
    // stay in part 0 and f16 to f21 go to part 1. The names have two digits so that their key
    // order is their number order; tests rely on this to choose a part by name, such as f0 for
    // part 0 and f99 for part 1.
    database.DatabaseSplitLimit = 10;
    for (int i = 0; i < 12; ++i)
      database.WriteEntry(FileEntry("", "f" + std::to_string(10 + i)), false, 4, true);
    database.SplitIfLarge(-1);
  }

  // Runs `write` over and over in a child process and kills the child at a random moment
  // between `earliest` and `earliest` + `spread` microseconds; true when the kill ended it.
  static bool KilledWhileWriting(std::mt19937& random, unsigned earliest, unsigned spread,
                                 const std::function<void()>& write) {
    // The child works on a copy of the parent's memory. Counters that `write` advances there never
    // change in the parent, which has to learn from the files how far the child came.
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
      // An exception must not leave this block, or the child would go on running the test program
      // as a second copy. _exit ends it without running destructors, which would otherwise work on
      // the scratch folder that the parent still uses.
      try {
        for (;;) write();
      } catch (...) {
        ::_exit(1);
      }
    }
    ::usleep(useconds_t(earliest + random() % spread));
    ::kill(child, SIGKILL);
    // A child that ended early stays a zombie until it is waited for, so the kill cannot hit
    // another process that took over its number. The status then tells the two endings apart: a
    // signal gives true, while exit code 1 after an exception gives false.
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status);
  }

  test_support::ScratchRegistry registry_;
  test_support::ScratchFolder folder_;
  test_support::ScopedTimeZone zone_{"UTC"};
  VirtualClock clock_{45292.5};
  MainLoop loop_{clock_};
  MainLoopScope scope_{loop_};
  base::ScopedRetryPause noPause_{[](int) {}};
};

// --- Records and their bytes -----------------------------------------------------------------

TEST_F(DatabaseTest, RecordsAreStoredByteForByteAsOtherInstallationsReadThem) {
  {
    // The inner scope ends with a successful close, since the bytes are read from the part file
    // afterwards.
    auto database = OpenDatabase();
    TSyncDatabaseRecord header;
    database->ReadRecord(0, header);
    // Slots 1 and 5 are the first and the last of the header's volume slots, so the offsets
    // checked below pin down both ends of several of its arrays.
    header.SetSys(1, "HOST");
    header.SetVolID(1, 0x0A0B0C0D);
    header.SetVol(5, "LABEL");
    header.SetLastUsed(1, 45292.5);
    header.SetSlotFlags(5, kSlotRemovable);
    header.SetSlotSize(5, 0x0102030405060708);
    database->WriteRecord(0, header);
    TDatabaseEntry entry = FileEntry("\\d", "f");
    // The right side is recorded as missing, so slot 2 must hold the valid flag without the
    // present flag.
    entry.Right.Found = false;
    entry.ManglingInfo = 0x8 | 0x100;
    database->WriteEntry(entry, false, kAllBinaryData, true);
    TSyncDatabaseRecord record;
    const int position = database->FindRecord(u"\\d\\f", record);
    // AddBinaryData counts the new part record in `record`, the caller's copy. Without the
    // WriteRecord after it, the stored record would not know that it has one.
    database->AddBinaryData(record, kChecksumData, std::string(3, '\x7F'));
    database->WriteRecord(position, record);
    ASSERT_TRUE(database->Close(false, 0));
  }
  const std::string bytes = Content(File("part0"));
  // One header, one file record and one part record. The three bytes of binary data still take a
  // whole record.
  ASSERT_EQ(bytes.size(), 3u * kDatabaseRecordSize);
  const auto at = [&](std::size_t record, std::size_t offset, std::size_t size) {
    return bytes.substr(record * kDatabaseRecordSize + offset, size);
  };
  // Times are stored as the eight raw bytes of a double, so the expected bytes are taken from the
  // same value that the virtual clock shows.
  const double time = 45292.5;
  const std::string timeBytes(reinterpret_cast<const char*>(&time), 8);
  // Numbers are little-endian and strings carry a length byte. In record 1 the key's length byte
  // is at 5 and its text starts at 6, which leaves 255 bytes before slot 1 at 261. A slot takes 29
  // bytes (action 1, action time 8, file time 8, size 8, flags 4), so slot 2's flags are at 286 +
  // 29 = 315, and five slots end at 261 + 145 = 406, where the part count stands. In record 2 the
  // data starts at 17, after the kind, the file ID, the index and two sizes.
  struct Expected {
    std::size_t record, offset;
    std::string bytes;
  } cases[] = {
      {0, 0, std::string("\x04HOST", 5)},
      {0, 80, std::string("\x0D\x0C\x0B\x0A", 4)},
      {0, 184, std::string("\x05LABEL", 6)},
      {0, 208, timeBytes},
      {0, 264, std::string("\x01\0\0\0", 4)},
      {0, 268, std::string("\x01\0\0\0", 4)},  // the one file ID handed out
      {0, 304, std::string("\x08\x07\x06\x05\x04\x03\x02\x01", 8)},
      {0, 312, std::string("\x0F\0\0\0", 4)},
      {0, 316, std::string("\x01\0\0\0", 4)},
      {1, 0, std::string("\0\x01\0\0\0\x04\\d\\f", 10)},
      {1, 261, std::string("\x01", 1)},                              // slot 1: cmLeftToRight
      {1, 262, timeBytes},                                           // action time
      {1, 270, std::string("\x44\x33\x22\x11\x00\x00\xD0\x01", 8)},  // file time
      {1, 278, std::string("\x0A\0\0\0\0\0\0\0", 8)},                // size
      {1, 286, std::string("\x03\0\0\0", 4)},                        // valid, present
      {1, 315, std::string("\x21\x01\0\0", 4)},                      // slot 2: valid, mangling
      {1, 406, std::string("\x01\0\0\0", 4)},                        // one part record
      {2, 0, std::string("\x01\x01\0\0\0\0\0\0\0\x03\0\0\0\x03\0\0\0\x7F\x7F\x7F\0", 21)},
  };
  // Each expected string states its length explicitly because it contains zero bytes; without the
  // length it would end at the first one.
  for (const auto& c : cases) {
    EXPECT_EQ(at(c.record, c.offset, c.bytes.size()), c.bytes)
        << "record " << c.record << " offset " << c.offset;
  }
  // The unused end of a record must be zero. In the part record 17 + 430 = 447, so nine bytes
  // remain behind the space for data.
  EXPECT_EQ(at(1, 410, 46), std::string(46, '\0'));
  EXPECT_EQ(at(2, 447, 9), std::string(9, '\0'));
  // The flag bits that carry mangling differ from the mangling bits themselves (0x8 and 0x100 were
  // stored as 0x20 and 0x100 above), so the conversion has to be undone exactly on the way back.
  EXPECT_EQ(DbFlagsToManglingInfo(ManglingInfoToDbFlags(0x8 | 0x10 | 0x80 | 0x400)),
            0x8u | 0x10 | 0x80 | 0x400);
}

// Lookups, splits and sorting on load all depend on this one order, and stored parts are already
// laid out in it. A change to it would make existing files look unsorted.
TEST(DatabaseKeys, SortRootLeaversLastAndCaseAfterLetters) {
  struct {
    const char* a;
    const char* b;
    int order;
  } cases[] = {
      {"\\..\\x", "\\zzz", 1},                         // leaves the root: after every other key
      {"\\..\\", "\\a", -1},                           // four bytes alone do not leave it
      {"\\a", "\\B", -1},                              // letters before case
      {"\\a", "\\A", -1},                              // small letters first among equals
      {"\\A", "\\A", 0},       {"\\\xE4", "\\b", -1},  // a diacritic sorts with its letter
      {"\\a\\b", "\\a-b", 1},
  };
  // The comparison must return exactly -1, 0 or 1, and swapping the keys must flip the sign. A
  // binary search or a sort goes wrong when the two directions disagree.
  for (const auto& c : cases) {
    EXPECT_EQ(CompareDatabaseKeys(c.a, c.b), c.order) << c.a << " / " << c.b;
    EXPECT_EQ(CompareDatabaseKeys(c.b, c.a), -c.order) << c.b << " / " << c.a;
  }
}

// --- Binary data and long keys -----------------------------------------------------------------

TEST_F(DatabaseTest, BinaryBlocksRoundTripInWholeParts) {
  // The sizes sit around the 430 bytes that one part record holds: 1 and 430 need one record, 431
  // needs two, and 861 = 2 * 430 + 1 needs three.
  auto database = OpenDatabase();
  for (const std::size_t size : {1u, 430u, 431u, 861u}) {
    TDatabaseEntry entry = FileEntry("\\blocks", std::to_string(size));
    const int position = database->WriteEntry(entry, false, kAllBinaryData, true);
    TSyncDatabaseRecord record;
    database->ReadRecord(position, record);
    std::string block(size, '\0');
    // The pattern repeats after 256 bytes, which does not divide 430, so parts put together in the
    // wrong order are noticed: the first part starts with byte 1, the second with 430 * 7 + 1 =
    // 3011, which is 195 modulo 256.
    for (std::size_t i = 0; i < size; ++i) block[i] = char(i * 7 + 1);
    database->AddBinaryData(record, kChecksumData, block);
    database->WriteRecord(position, record);
    // Adding 429 before dividing rounds up: 430 gives 859 / 430 = 1, and 431 gives 860 / 430 = 2.
    EXPECT_EQ(record.PartCount(), int((size + 429) / 430)) << size;
    EXPECT_EQ(database->ReadBinaryData(record.ID(), kChecksumData), block) << size;
  }
  ASSERT_TRUE(database->Close(false, 0));
  // The new database is opened before the assignment destroys the old one. This works because
  // Close has already given up the old one's hold on the files; without it the open would be
  // refused as a second writer.
  database = OpenDatabase();
  TSyncDatabaseRecord record;
  ASSERT_GT(database->FindRecord(u"\\blocks\\431", record), 0);
  EXPECT_EQ(database->ReadBinaryData(record.ID(), kChecksumData).size(), 431u);

  // Deleting a record takes its part records with it.
  const int before = database->RecordCount;
  ASSERT_TRUE(database->DeleteRecord(database->FindRecord(u"\\blocks\\431", record)));
  // One file record and the two part records of its 431 bytes are gone. A missing part record is
  // reported as -1, whereas FindRecord answers 0 for a missing file.
  EXPECT_EQ(database->RecordCount, before - 3);
  EXPECT_EQ(database->FindPartRecord(kChecksumData, record.ID(), 0), -1);
  // The neighbour's data must still be found after the records behind the deleted ones moved up.
  // Part records are looked up by file ID, kind and index, not by position.
  TSyncDatabaseRecord other;
  ASSERT_GT(database->FindRecord(u"\\blocks\\861", other), 0);
  EXPECT_EQ(database->ReadBinaryData(other.ID(), kChecksumData).size(), 861u);
}

// New binary data of as many records as the old is written over it where it stands (a big
// file's slice checksums after a small change); data of another length reorders the part.
TEST_F(DatabaseTest, BinaryDataOfTheSameRecordCountIsRewrittenInPlace) {
  const std::string old(861, 'a');
  const struct {
    const char* what;
    std::string block;
    bool inPlace;
  } cases[] = {
      {"one byte changed", std::string(860, 'a') + "b", true},
      {"a record more", std::string(900, 'c'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a database of its own, so the second does not start from the file that the
    // first one changed.
    const std::string name = std::string("Blocks") + (c.inPlace ? "Same" : "More");
    const std::u16string key = u"\\blocks\\big";
    {
      auto database = OpenDatabase(name);
      const int position =
          database->WriteEntry(FileEntry("\\blocks", "big"), false, kAllBinaryData, true);
      TSyncDatabaseRecord record;
      database->ReadRecord(position, record);
      database->AddBinaryData(record, kChecksumData, old);
      database->WriteRecord(position, record);
      ASSERT_TRUE(database->Close(false, 0));
    }
    // A file written in place keeps its inode. A replacement is written beside the old file first,
    // so the two exist together and cannot share a number.
    const auto before = InodeOf(File("part0", name));
    {
      auto database = OpenDatabase(name);
      TSyncDatabaseRecord record;
      const int position = database->FindRecord(key, record);
      ASSERT_GT(position, 0);
      database->AddBinaryData(record, kChecksumData, c.block);
      database->WriteRecord(position, record);
      ASSERT_TRUE(database->Close(false, 0));
    }
    EXPECT_EQ(InodeOf(File("part0", name)) == before, c.inPlace);
    // Opened once more, because only a fresh load shows that the bytes in the file, and not just
    // those in memory, are the new data.
    auto database = OpenDatabase(name);
    TSyncDatabaseRecord record;
    ASSERT_GT(database->FindRecord(key, record), 0);
    EXPECT_EQ(database->ReadBinaryData(record.ID(), kChecksumData), c.block);
    EXPECT_EQ(record.PartCount(), int((c.block.size() + 429) / 430));
  }
}

TEST_F(DatabaseTest, KeysOverTheRecordKeepTheirTailAsBinaryData) {
  const std::string longFolder = "\\" + std::string(240, 'f');
  // The key is the folder, "\" and the name: 255, 256 and 600 bytes in all.
  const std::string names[] = {std::string(14, 'a'), std::string(15, 'b'), std::string(359, 'c'),
                               std::string(359, 'c') + "2"};
  {
    auto database = OpenDatabase();
    for (const auto& name : names)
      database->WriteEntry(FileEntry(longFolder, name), false, 4, true);
    ASSERT_TRUE(database->Close(false, 0));
  }
  auto database = OpenDatabase();
  for (const auto& name : names) {
    TSyncDatabaseRecord record;
    const std::string path = longFolder + "\\" + name;
    // The last two names differ only in their final character, far behind the 255 key bytes that a
    // record holds. Their stored keys are therefore equal, and the lookup has to read the tails to
    // tell them apart.
    ASSERT_GT(database->FindRecord(pw::Utf8ToWide(path), record), 0) << path.size();
    EXPECT_EQ(database->GetRecordPath(record), path);
    // The record keeps at most the first 255 bytes of the path, and a part record of kind
    // kLongNameData exists just for paths longer than that. GetRecordPath joins the two.
    EXPECT_EQ(record.StoredKey().size(), std::min<std::size_t>(path.size(), 255));
    EXPECT_EQ(database->FindPartRecord(kLongNameData, record.ID(), 0) > 0, path.size() > 255);
  }
  // Writing the record again keeps one tail, not two.
  const int records = database->RecordCount;
  // RecordCount includes part records, so a second tail would raise it even though the number of
  // files stays the same.
  database->WriteEntry(FileEntry(longFolder, names[2]), true, kAllBinaryData, true);
  EXPECT_EQ(database->RecordCount, records);
}

// --- Entries and folder stamps
// --------------------------------------------------------------------

TEST_F(DatabaseTest, ADeletedFolderKeepsItsMarkWhileItStaysAbsent) {
  // The mark has to survive a later update that finds the folder absent. Otherwise a run after the
  // deletion would lose the knowledge that the folder was deleted and was not simply never there.
  auto database = OpenDatabase();
  TDatabaseEntry folder = FileEntry("", "gone");
  folder.Left.Folder = folder.Right.Folder = true;
  const int position = database->WriteEntry(folder, false, kAllBinaryData, true);
  database->MarkFolderDeleted(u"\\gone");
  folder.Left.Found = folder.Right.Found = false;
  // The position comes from the write above and stays valid because no record is added or removed
  // in between.
  EXPECT_TRUE(database->UpdateEntry(folder, position, false));
  TSyncDatabaseRecord record;
  database->ReadRecord(position, record);
  EXPECT_EQ(record.Entry(1).Flags, kEntryValid | kEntryFolder | kEntryDeletedFolder);
  EXPECT_EQ(record.Entry(1).LastAction, cmDelete);

  // Back on one side: present again, the other side keeps its mark.
  folder.Left.Found = true;
  EXPECT_TRUE(database->UpdateEntry(folder, position, false));
  database->ReadRecord(position, record);
  // Each side is judged for itself: the left regains the present flag and loses the mark, and the
  // right, still absent, stays as it was.
  EXPECT_EQ(record.Entry(1).Flags, kEntryValid | kEntryPresent | kEntryFolder);
  EXPECT_EQ(record.Entry(2).Flags, kEntryValid | kEntryFolder | kEntryDeletedFolder);
}

// A run with nothing to do must not rewrite the database: an unchanged record is not written,
// a changed one is.
TEST_F(DatabaseTest, OnlyAChangedRecordMarksThePartModified) {
  auto database = OpenDatabase();
  TDatabaseEntry file = FileEntry("docs", "a.txt");
  const int position = database->WriteEntry(file, false, kAllBinaryData, true);
  // Writing the entry set Modified. This save clears it, so the checks below see only what
  // UpdateEntry does.
  ASSERT_TRUE(
      database->SavePart(database->BaseName, 0, std::numeric_limits<std::int32_t>::max(), 1));
  ASSERT_FALSE(database->Modified);

  // The result is true even though nothing was stored, so it does not tell whether the record
  // changed; Modified does.
  EXPECT_TRUE(database->UpdateEntry(file, position, false));
  EXPECT_FALSE(database->Modified);

  // One byte more on one side is enough to make the record count as changed.
  file.Right.FileSize = 11;
  EXPECT_TRUE(database->UpdateEntry(file, position, false));
  EXPECT_TRUE(database->Modified);
  TSyncDatabaseRecord record;
  database->ReadRecord(position, record);
  EXPECT_EQ(record.Entry(2).FileSize, 11);
}

// Checksums of a file's slices describe one particular content. Once a side is recorded with
// another size or time they may no longer fit, so UpdateEntry drops them, whichever side changed
// and however small the change: one case moves the time by a single unit of 100 nanoseconds.
TEST_F(DatabaseTest, ARecordedChangeOfSizeOrTimeDropsTheSliceChecksums) {
  const struct {
    const char* what;
    std::function<void(TDatabaseEntry&)> change;
    bool kept;
  } cases[] = {
      {"nothing changed", [](TDatabaseEntry&) {}, true},
      {"right side's time", [](TDatabaseEntry& e) { ++e.Right.FileTime.dwLowDateTime; }, false},
      {"left side's size", [](TDatabaseEntry& e) { e.Left.FileSize = 11; }, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto database = OpenDatabase();
    TDatabaseEntry file = FileEntry("docs", "a.txt");
    const int position = database->WriteEntry(file, false, kAllBinaryData, true);
    TSyncDatabaseRecord record;
    ASSERT_TRUE(database->ReadRecord(position, record));
    database->AddBinaryData(record, kChecksumData, std::string(16, 'c'));
    // Stores the raised part count, without which UpdateEntry would work on a record that knows of
    // no binary data.
    database->WriteRecord(position, record);

    c.change(file);
    EXPECT_TRUE(database->UpdateEntry(file, position, false));
    // Read again because UpdateEntry works on the stored record, while this copy still shows the
    // state from before it.
    ASSERT_TRUE(database->ReadRecord(position, record));
    EXPECT_EQ(database->ReadBinaryData(record.ID(), kChecksumData).empty(), !c.kept);
  }
}

// Every run stamps the volumes' last use in the header, so a run with nothing else to store
// writes the header alone, in place, when it moves on to another part or closes; the rest of
// the part file stays as it was. Records rewritten where they stand go in place too (through
// a journal). A record added, or a part file that holds no header yet, replaces the whole file.
TEST_F(DatabaseTest, TheHeaderAndRewrittenRecordsAreWrittenInPlace) {
  // The name f0 sorts before f10, so adding it shifts the records of part 0 and rules out a write
  // in place, while f10 exists already and keeps its position.
  struct {
    const char* what;
    bool existing;
    const char* record;  // written with a new size
    bool inPlace;
  } cases[] = {
      {"the header alone", true, nullptr, true},
      {"a record rewritten", true, "f10", true},
      {"a record added", true, "f0", false},
      {"a new database", false, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const bool recordChanged = c.record != nullptr;
    const std::string name = std::string("Stamp") + (c.existing ? "" : "New") +
                             (recordChanged ? std::string("Record") + c.record : "");
    if (c.existing) {
      auto database = OpenDatabase(name);
      WriteTwoParts(*database);
      ASSERT_EQ(database->PartCount(), 2);
      ASSERT_TRUE(database->Close(false, 0));
    }
    // For the new database there is no file yet: the content is empty and the inode is 0, which no
    // later file matches, so its case comes out as not in place.
    const std::string before = Content(File("part0", name));
    const auto inodeBefore = InodeOf(File("part0", name));
    // Moves the time on, so that a stamp left from the setup cannot pass for the one this run has
    // to write.
    clock_.Advance(std::chrono::hours(1));
    int slot = 0;
    {
      auto database = OpenDatabase(name);
      slot = database->SelectVolumeSlot(pw::WindowsPathOf(folder_.Path()), u"*");
      if (recordChanged) database->WriteEntry(FileEntry("", c.record, 99), true, 4, true);
      TSyncDatabaseRecord record;
      if (c.existing) {
        // Part 0 has been changed by now and has to be dealt with when another part takes its
        // place. This tests the save on moving on, not just the one in Close.
        ASSERT_GT(database->FindRecord(u"\\f21", record), 0);  // loads part 1
      }
      ASSERT_TRUE(database->Close(false, 0));
    }
    const std::string after = Content(File("part0", name));
    ASSERT_GE(after.size(), std::size_t(kDatabaseRecordSize));
    EXPECT_EQ(InodeOf(File("part0", name)) == inodeBefore, c.inPlace);
    // With nothing but the header touched, the bytes behind it must be the same as before. The
    // minimum guards the new database: its old content is empty, and substr throws for a start
    // behind the end.
    if (!recordChanged) {
      EXPECT_EQ(after.substr(kDatabaseRecordSize),
                before.substr(std::min(before.size(), std::size_t(kDatabaseRecordSize))));
    }
    auto database = OpenDatabase(name);
    TSyncDatabaseRecord header;
    // Each part file starts with a header record, and the stamps are read from that of part 0, so
    // part 0 has to be the current one.
    database->LoadFirstPart();
    database->ReadRecord(0, header);
    EXPECT_EQ(header.LastUsed(slot), clock_.Now());
    EXPECT_EQ(header.Version(), kDatabaseFormatVersion);
    TSyncDatabaseRecord record;
    if (recordChanged) {
      ASSERT_GT(database->FindRecord(pw::Utf8ToWide(std::string("\\") + c.record), record), 0);
      EXPECT_EQ(record.Entry(1).FileSize, 99);
    }
    if (c.existing) {
      ASSERT_GT(database->FindRecord(u"\\f21", record), 0);
      EXPECT_EQ(record.Entry(1).FileSize, 10);
    }
    // The journal serves one save only. One left behind after a completed close would be taken up
    // by a later open.
    EXPECT_FALSE(std::filesystem::exists(File("part0.journal", name)));
  }
}

// Lookups in list order start from the record found last; records added or removed in
// between must never make a lookup answer with a neighbour.
TEST_F(DatabaseTest, LookupsInOrderStayRightWhileRecordsMove) {
  auto database = OpenDatabase();
  for (int i = 0; i < 10; ++i) {
    database->WriteEntry(FileEntry("\\d", "f" + std::to_string(i)), false, 4, true);
  }
  TSyncDatabaseRecord record;
  const auto keyFound = [&](const std::string& name) -> std::string {
    // Position 0 is the header, so a result of 0 or less means that no file record was found.
    if (database->FindRecord(pw::Utf8ToWide("\\d\\" + name), record) <= 0) return "missing";
    return std::string(record.StoredKey());
  };
  // The repeated f2 asks for the very record found last; a search that starts only behind it would
  // miss it.
  for (const std::string name : {"f0", "f1", "f2", "f2", "f3"}) {
    EXPECT_EQ(keyFound(name), "\\d\\" + name);
  }
  // The lookup inside makes f4, at position 5, the record found last, and the deletion then moves
  // f5 to that position. A remembered position used unchecked would answer f5 when asked for f4.
  database->DeleteRecord(database->FindRecord(u"\\d\\f4", record));
  EXPECT_EQ(keyFound("f3"), "\\d\\f3");
  EXPECT_EQ(keyFound("f4"), "missing");
  EXPECT_EQ(keyFound("f5"), "\\d\\f5");
  // f55 lands directly behind f5, and f0a lands near the front, which shifts the records from f1
  // on by one.
  database->WriteEntry(FileEntry("\\d", "f55"), false, 4, true);
  database->WriteEntry(FileEntry("\\d", "f0a"), false, 4, true);
  // The list leaves the key order at f0a, so the search also has to work backwards from the record
  // found last.
  for (const std::string name : {"f5", "f55", "f6", "f0a", "f1"}) {
    EXPECT_EQ(keyFound(name), "\\d\\" + name);
  }
}

TEST_F(DatabaseTest, DeletingAFolderRemovesItsEntriesAcrossParts) {
  auto database = OpenDatabase();
  // With 120 files and a limit of 40 the database splits repeatedly. The keys under \a sort before
  // those under \b, so the folder to be deleted fills more than one part.
  database->DatabaseSplitLimit = 40;
  for (int i = 0; i < 60; ++i) {
    database->WriteEntry(FileEntry("\\a", "f" + std::to_string(100 + i)), false, 4, true);
    database->WriteEntry(FileEntry("\\b", "f" + std::to_string(100 + i)), false, 4, true);
    database->SplitIfLarge(-1);
  }
  ASSERT_GT(database->PartCount(), 2);
  database->DeleteFolderEntries(u"\\a");
  TSyncDatabaseRecord record;
  EXPECT_EQ(database->FindRecord(u"\\a\\f130", record), 0);
  EXPECT_GT(database->FindRecord(u"\\b\\f130", record), 0);
  int walked = 0;
  // The lookups above left some other part current, so the walk has to be set back to the start.
  // NextPart begins behind position 0, the header, and goes on into the following parts until it
  // returns false.
  database->LoadFirstPart();
  for (int position = 0; database->NextPart(position);) ++walked;
  EXPECT_EQ(walked, 60);
}

// --- Parts, the index and walking
// ------------------------------------------------------------------

TEST_F(DatabaseTest, ALargePartSplitsOnReopenAndLookupsFindTheirPart) {
  // One record more than 100,000, written with the split limit left as it is. Nothing in the
  // writing phase calls SplitIfLarge, so the file is closed as one part and the open that follows
  // has to divide it.
  constexpr int kCount = 100'001;
  const auto name = [](int i) {
    char text[32];
    // The numbers are padded with zeros so that key order and number order agree; the walk below
    // compares against name(walked) and needs that.
    std::snprintf(text, sizeof text, "\\d%03d\\file%06d.dat", i / 1000, i);
    return std::string(text);
  };
  {
    auto database = OpenDatabase();
    TSyncDatabaseRecord record;
    for (int i = 0; i < kCount; ++i) {
      record = TSyncDatabaseRecord{};
      record.SetStoredKey(name(i));
      database->InsertRecord(record.StoredKey(), record);
    }
    ASSERT_EQ(database->PartCount(), 1);
    ASSERT_TRUE(database->Close(false, 0));
  }
  auto database = OpenDatabase();
  EXPECT_EQ(database->PartCount(), 2);
  // The index holds the first key of the second part: 100,001 / 2 = 50,000, so part 0 keeps the
  // files 0 to 49,999, and its file has 50,001 records with the header.
  EXPECT_EQ(Content(File("idx")), name(kCount / 2) + "\r\n");
  EXPECT_EQ(Content(File("part0")).size(), std::size_t(kCount / 2 + 1) * kDatabaseRecordSize);
  // After the split no part is loaded. A caller must look up a key or call LoadFirstPart before it
  // reads records by position.
  EXPECT_EQ(database->CurrentPart, -1);

  TSyncDatabaseRecord record;
  // The order makes each lookup change parts: 1, 0, 1, 0. The last two ask for the keys on either
  // side of the border, where a comparison that is off by one would pick the wrong part.
  for (const int i : {kCount - 1, 0, kCount / 2, kCount / 2 - 1}) {
    EXPECT_GT(database->FindRecord(pw::Utf8ToWide(name(i)), record), 0) << i;
    EXPECT_EQ(database->CurrentPart, i >= kCount / 2 ? 1 : 0) << i;
  }
  database->LoadFirstPart();
  int walked = 0;
  bool inOrder = true;
  for (int position = 0; database->NextPart(position); ++walked) {
    database->ReadRecord(position, record);
    inOrder = inOrder && record.StoredKey() == name(walked);
  }
  EXPECT_EQ(walked, kCount);
  EXPECT_TRUE(inOrder);
}

TEST_F(DatabaseTest, ASplitAtAKeyWithWideCharactersKeepsItsIndexLine) {
  // Line breaks and the zero bytes of the UTF-16 form are what an index line cannot
  // carry; such keys sort before the plain ones, so the split falls on one of them.
  std::vector<std::string> names;
  // Nine of the twelve keys contain a wide character and a line break. They sort first, so the
  // middle of the list, after six records, falls among them.
  for (int i = 0; i < 12; ++i)
    names.push_back(i < 3 ? "a" + std::to_string(i) : "\xC5\xBD\n" + std::to_string(i));
  {
    auto database = OpenDatabase();
    database->DatabaseSplitLimit = 10;
    for (const auto& name : names) database->WriteEntry(FileEntry("", name), false, 4, true);
    database->SplitIfLarge(-1);
    ASSERT_EQ(database->PartCount(), 2);
    ASSERT_TRUE(database->Close(false, 0));
  }
  auto database = OpenDatabase();
  // Two parts need one key, the first of part 1; part 0 has no entry of its own. The key must come
  // back from the index with its two leading zero bytes and its line break intact.
  ASSERT_EQ(database->PartKeys.size(), 1u);
  EXPECT_EQ(database->PartKeys[0].substr(0, 2), std::string("\0\0", 2));
  EXPECT_NE(database->PartKeys[0].find('\n'), std::string::npos);
  std::set<int> parts;
  for (const auto& name : names) {
    TSyncDatabaseRecord record;
    EXPECT_GT(database->FindRecord(u"\\" + pw::Utf8ToWide(name), record), 0) << name;
    parts.insert(database->CurrentPart);
  }
  // Without this the lookups could pass while one part is never reached.
  EXPECT_EQ(parts.size(), 2u);
}

TEST_F(DatabaseTest, ASplitTakesEachFilesBinaryDataToItsPart) {
  // Each half carries more part records than one write of them holds.
  constexpr int kFiles = 60;
  const auto name = [](int i) { return "f" + std::to_string(100 + i); };
  const auto block = [](int i) {
    // Five part records for each file, the last one seven bytes short of full. With the file's own
    // record that makes six, the factor used in the counts below.
    std::string bytes(5 * kPartPayloadSize - 7, '\0');
    // The start value moves by 31 for each file, which gives the 60 files different first bytes,
    // so data attached to the wrong file is noticed.
    for (std::size_t j = 0; j < bytes.size(); ++j) bytes[j] = char(i * 31 + int(j));
    return bytes;
  };
  {
    auto database = OpenDatabase();
    // The 60 files make 360 records, part records included, which is well over this limit.
    database->DatabaseSplitLimit = 200;
    for (int i = 0; i < kFiles; ++i) {
      const int position =
          database->WriteEntry(FileEntry("\\d", name(i)), false, kAllBinaryData, true);
      TSyncDatabaseRecord record;
      database->ReadRecord(position, record);
      database->AddBinaryData(record, kChecksumData, block(i));
      database->WriteRecord(position, record);
    }
    database->SplitIfLarge(-1);
    ASSERT_EQ(database->PartCount(), 2);
    ASSERT_TRUE(database->Close(false, 0));
  }
  // Sixty times six records and one header for each of the two parts. A part record lost or stored
  // twice during the split would change the sum.
  EXPECT_EQ(Content(File("part0")).size() + Content(File("part1")).size(),
            std::size_t(kFiles * 6 + 2) * kDatabaseRecordSize);
  auto database = OpenDatabase();
  std::set<int> parts;
  for (int i = 0; i < kFiles; ++i) {
    TSyncDatabaseRecord record;
    ASSERT_GT(database->FindRecord(u"\\d\\" + pw::Utf8ToWide(name(i)), record), 0) << i;
    parts.insert(database->CurrentPart);
    EXPECT_EQ(database->ReadBinaryData(record.ID(), kChecksumData), block(i)) << i;
    // RecordCount leaves out the header, so in each part it must be six times the files. A part
    // record left in the wrong half would break this even if the total were right.
    EXPECT_EQ(database->RecordCount, database->FileRecordCount * 6) << i;
  }
  EXPECT_EQ(parts.size(), 2u);
}

TEST_F(DatabaseTest, AnUnsortedPartIsSortedOnLoad) {
  // Every third name is longer than a record's key bytes: the sort reads its tail from
  // the part records.
  constexpr int kFiles = 40;
  std::set<std::string> paths;
  {
    auto database = OpenDatabase();
    for (int i = 0; i < kFiles; ++i) {
      // The paths with the long prefix have 3 + 300 + 3 = 306 bytes. Their first 255 are the same,
      // so only the 51 bytes in the part records give them an order.
      const std::string name = (i % 3 == 0 ? std::string(300, 'x') : "") + std::to_string(100 + i);
      database->WriteEntry(FileEntry("\\d", name), false, 4, true);
      paths.insert("\\d\\" + name);
    }
    ASSERT_EQ(database->FileRecordCount, kFiles);
    ASSERT_TRUE(database->Close(false, 0));
  }
  // Only the file records, 1 to kFiles, are shuffled. The header stays in front and the part
  // records stay behind them, still tied to their files by ID, so the result is a valid part in
  // the wrong order.
  std::string bytes = Content(File("part0"));
  std::vector<std::string> records;
  for (int i = 1; i <= kFiles; ++i)
    records.push_back(bytes.substr(std::size_t(i) * kDatabaseRecordSize, kDatabaseRecordSize));
  // The fixed seed repeats the same order on each run, so a failure can be reproduced.
  std::mt19937 random(7);
  std::shuffle(records.begin(), records.end(), random);
  for (int i = 1; i <= kFiles; ++i)
    bytes.replace(std::size_t(i) * kDatabaseRecordSize, kDatabaseRecordSize, records[i - 1]);
  ASSERT_EQ(test_support::StoreFile(File("part0"), bytes), pw::ERROR_SUCCESS);

  auto database = OpenDatabase();
  std::string previous;
  std::set<std::string> walked;
  for (int position = 1; position <= database->FileRecordCount; ++position) {
    TSyncDatabaseRecord record;
    database->ReadRecord(position, record);
    const std::string path = database->GetRecordPath(record);
    // Strictly smaller, not smaller or equal, so a path that appears twice fails as well. The
    // empty start value sorts before the first path.
    EXPECT_LT(CompareDatabaseKeys(previous, path), 0) << position;
    walked.insert(path);
    previous = path;
  }
  // Being in order is not enough; this also shows that no path was lost or changed by the sort.
  EXPECT_EQ(walked, paths);
  for (const auto& path : paths) {
    TSyncDatabaseRecord record;
    ASSERT_GT(database->FindRecord(pw::Utf8ToWide(path), record), 0) << path;
    EXPECT_EQ(database->GetRecordPath(record), path);
  }
}

TEST_F(DatabaseTest, AnOldSingleFileIsConvertedOnLoad) {
  // The old layout: the path at offset 0, entries of 40 bytes from 216, unsorted.
  TSyncDatabaseRecord header;
  header.SetVersion(13);
  std::string bytes(header.Bytes.begin(), header.Bytes.end());
  // The paths are stored out of order, and the last one leaves the root, so it must end up behind
  // the others. The second, \a.txt, becomes record 1 but must keep 2 as its ID.
  for (const char* path : {"\\b.txt", "\\a.txt", "\\..\\c"}) {
    TSyncDatabaseRecord old;
    old.PutShortString(0, 215, path);
    old.Bytes[216] = cmRightToLeft;                                     // slot 1 action
    old.Put<std::int64_t>(216 + 24, 1234);                              // slot 1 size
    // Slot 2 starts 40 bytes after slot 1, and its flags are 32 bytes into it: 216 + 40 + 32 =
    // 288. Setting one field in one slot and others in the next shows that the conversion steps
    // through the slots correctly.
    old.Put<std::int32_t>(216 + 40 + 32, kEntryValid | kEntryPresent);  // slot 2 flags
    bytes.append(old.Bytes.begin(), old.Bytes.end());
  }
  ASSERT_EQ(test_support::StoreFile(File(""), bytes), pw::ERROR_SUCCESS);

  auto database = OpenDatabase();
  ASSERT_EQ(database->FileRecordCount, 3);
  TSyncDatabaseRecord record;
  std::vector<std::string> keys;
  for (int position = 1; position <= 3; ++position) {
    database->ReadRecord(position, record);
    keys.emplace_back(record.StoredKey());
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"\\a.txt", "\\b.txt", "\\..\\c"}));
  ASSERT_EQ(database->FindRecord(u"\\a.txt", record), 1);
  EXPECT_EQ(record.ID(), 2);  // its position in the old file
  EXPECT_EQ(record.Entry(1).LastAction, cmRightToLeft);
  EXPECT_EQ(record.Entry(1).FileSize, 1234);
  EXPECT_EQ(record.Entry(2).Flags, kEntryValid | kEntryPresent);
  // The new part file is there while the database is still open, so the conversion saves its
  // result during the open. Offset 312 holds 15, the same as in a database created new.
  EXPECT_EQ(Content(File("part0")).substr(312, 4), std::string("\x0F\0\0\0", 4));
}

// --- Volume slots
// ---------------------------------------------------------------------------------

TEST_F(DatabaseTest, TwoRootsOnOneVolumeGetTwoSlots) {
  // Both roots are folders in one scratch folder, so the volume alone cannot tell them apart. They
  // need separate slots, or each side would overwrite the other's state in the records.
  auto database = OpenDatabase();
  std::filesystem::create_directories(folder_ / "left");
  std::filesystem::create_directories(folder_ / "right");
  WideString leftRoot;
  WideString rightRoot;
  database->BindVolumes(pw::WindowsPathOf(folder_ / "left"), pw::WindowsPathOf(folder_ / "right"),
                        false, rightRoot, leftRoot);
  EXPECT_NE(database->LeftVolIdx, database->RightVolIdx);
  TSyncDatabaseRecord header;
  database->ReadRecord(0, header);
  EXPECT_NE(header.VolID(database->LeftVolIdx), header.VolID(database->RightVolIdx));
  // The root chosen is the folder itself, so nothing has to be added to or cut from the paths.
  EXPECT_EQ(database->LeftOffset, u"");

  // Bound again, the same roots find the same slots.
  const int left = database->LeftVolIdx;
  const int right = database->RightVolIdx;
  database->BindVolumes(pw::WindowsPathOf(folder_ / "left"), pw::WindowsPathOf(folder_ / "right"),
                        false, rightRoot, leftRoot);
  EXPECT_EQ(database->LeftVolIdx, left);
  EXPECT_EQ(database->RightVolIdx, right);
}

TEST_F(DatabaseTest, ASixthVolumeRecyclesTheLeastRecentlyUsedSlotInEveryPart) {
  auto database = OpenDatabase();
  database->DatabaseSplitLimit = 10;
  for (int slot = 1; slot <= 5; ++slot) {
    // The clock goes back before slot 3 is taken. Counted in minutes from the start, the five
    // stamps are 1, 2, -998, -997 and -996, so slot 3 is the least recently used although two
    // slots were filled before it.
    clock_.Advance(std::chrono::minutes(slot == 3 ? -1000 : 1));
    EXPECT_EQ(database->SelectVolumeSlot(pw::WindowsPathOf(folder_ / std::to_string(slot)), u"*"),
              slot);
  }
  for (int i = 0; i < 30; ++i) {
    TDatabaseEntry entry = FileEntry("", "f" + std::to_string(100 + i));
    // Fills slots 3 and 4 in every record, so there is something to clear in the slot to be
    // recycled and something to keep in its neighbour.
    database->LeftVolIdx = 3;
    database->RightVolIdx = 4;
    database->WriteEntry(entry, false, 4, true);
    database->SplitIfLarge(-1);
  }
  ASSERT_GT(database->PartCount(), 1);
  EXPECT_FALSE(database->IsVolumeEmpty(3));

  // The sixth root takes over slot 3, and what the old volume had there must be gone from all the
  // parts. A leftover would be read as the state of files on the new volume.
  EXPECT_EQ(database->SelectVolumeSlot(pw::WindowsPathOf(folder_ / "6"), u"*"), 3);
  EXPECT_TRUE(database->IsVolumeEmpty(3));
  EXPECT_FALSE(database->IsVolumeEmpty(4));
  TSyncDatabaseRecord header;
  database->LoadFirstPart();
  database->ReadRecord(0, header);
  // The recycled slot gets a new stamp; with the old one it would be the first to be recycled
  // again.
  EXPECT_EQ(header.LastUsed(3), clock_.Now());
}

// The offset is the difference between the root that keys are relative to and the base path of the
// job. A base below the root puts its folders in front of the path, and a base above the root cuts
// them off. A path outside the root gets "\.." in front: \docsfoo starts with the letters of \docs
// but is a different folder, so comparing the text alone is not enough.
TEST_F(DatabaseTest, OffsetsTurnBasePathsIntoRootRelativeKeys) {
  struct {
    const char16_t* root;
    const char16_t* base;
    const char16_t* path;
    const char16_t* key;
  } cases[] = {
      {u"C:\\data", u"C:\\data\\docs", u"\\x.txt", u"\\docs\\x.txt"},
      {u"C:\\data\\docs", u"C:\\data", u"\\docs\\x.txt", u"\\x.txt"},
      {u"C:\\data\\docs", u"C:\\data", u"\\docsfoo\\x.txt", u"\\..\\docsfoo\\x.txt"},
      {u"C:\\data", u"C:\\data", u"\\x.txt", u"\\x.txt"},
  };
  for (const auto& c : cases) {
    const WideString offset = CalcPathOffset(c.root, c.base);
    EXPECT_EQ(tSyncDatabase::ApplyPathOffset(c.path, offset, c.base), c.key)
        << pw::WideToUtf8(c.root) << " " << pw::WideToUtf8(c.base) << " " << pw::WideToUtf8(c.path);
  }
}

// --- Files, locks and failures -------------------------------------------------------------------

TEST_F(DatabaseTest, AReadOnlyOpenNeverWrites) {
  {
    // Changes to a read-only database stay in memory. Close still reports success, and here it
    // must not even create the file.
    auto database = OpenDatabase("New", true);
    database->WriteEntry(FileEntry("", "x"), false, 4, true);
    EXPECT_TRUE(database->Close(true, 45000));
  }
  EXPECT_FALSE(std::filesystem::exists(File("part0", "New")));
  {
    auto database = OpenDatabase();
    database->WriteEntry(FileEntry("", "kept"), false, 4, true);
    ASSERT_TRUE(database->Close(false, 0));
  }
  // Comparing the bytes covers the volume stamp too, which SelectVolumeSlot sets and which would
  // be saved for a writer.
  const std::string before = Content(File("part0"));
  auto database = OpenDatabase("Profile", true);
  database->WriteEntry(FileEntry("", "more"), false, 4, true);
  database->SelectVolumeSlot(pw::WindowsPathOf(folder_.Path()), u"*");
  EXPECT_TRUE(database->Close(true, 45000));
  EXPECT_EQ(Content(File("part0")), before);
}

TEST_F(DatabaseTest, ASecondWriterIsRefusedUntilTheFirstCloses) {
  auto first = OpenDatabase();
  // Tries to open for writing and counts only the expected message as a refusal, so an open that
  // fails for another reason does not pass as a working lock.
  const auto refused = [this] {
    try {
      tSyncSimpleMemDatabase second;
      second.Open(Base(), false);
    } catch (const ESyncDatabaseException& error) {
      return error.Message() == u"Database might be in use by another profile";
    }
    return false;
  };
  EXPECT_TRUE(refused());
  // The check is made in this process and again in a child, because a lock owned by a process does
  // not stop that process itself, while a record kept in memory does not stop others. The database
  // must refuse both.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The answer comes back as the exit code, and _exit keeps the child from running the rest of the
  // test.
  if (child == 0) ::_exit(refused() ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Readers are never refused.
  EXPECT_NO_THROW(OpenDatabase("Profile", true));

  first->Close(false, 0);
  // The same attempt now succeeds, which shows that Close releases the lock without waiting for
  // `first` to be destroyed.
  EXPECT_FALSE(refused());
}

TEST_F(DatabaseTest, ASaveThatTheFolderRefusesMovesTheDatabaseToTheDefaultFolder) {
  auto database = OpenDatabase();
  WriteTwoParts(*database);
  ASSERT_EQ(database->PartCount(), 2);
  database->WriteEntry(FileEntry("", "f0"), false, 4, true);  // a new record: a whole save
  // A folder where the new part file would be written: the save cannot go there.
  std::filesystem::create_directories(File("part0.new"));

  // Close returns true although the folder refused the file, because the database was saved
  // elsewhere. BaseName and the DatabasePath setting must both name the new place, or the next run
  // would look in the old folder.
  ASSERT_TRUE(database->Close(false, 0));
  const WideString moved = GetDefaultDatabaseFolder() + u"\\Profile.syncdb";
  EXPECT_EQ(database->BaseName, moved);
  EXPECT_EQ(base::ReadSetting("DatabasePath", "Main", false),
            pw::WideToAnsi(GetDefaultDatabaseFolder()));

  // One record from the change that forced the move, one old record of the part that was saved and
  // one of the other part: the move has to take the whole database, not just the part in memory.
  tSyncSimpleMemDatabase reopened;
  reopened.Open(moved, false);
  TSyncDatabaseRecord record;
  EXPECT_GT(reopened.FindRecord(u"\\f0", record), 0);
  EXPECT_GT(reopened.FindRecord(u"\\f10", record), 0);
  EXPECT_GT(reopened.FindRecord(u"\\f21", record), 0);  // the part that was not saved came along
}

TEST_F(DatabaseTest, ADamagedPartIsKeptAsideAndReported) {
  {
    auto database = OpenDatabase();
    database->WriteEntry(FileEntry("", "x"), false, 4, true);
    ASSERT_TRUE(database->Close(false, 0));
  }
  // Four extra bytes make the size no multiple of the record size, which marks the part as
  // damaged.
  const std::string damaged = Content(File("part0")) + "torn";
  ASSERT_EQ(test_support::StoreFile(File("part0"), damaged), pw::ERROR_SUCCESS);
  // The first name for the damaged copy is already taken. The next free one, with a 1 added, must
  // be used so that the older copy is not overwritten.
  ASSERT_EQ(test_support::StoreFile(File("part0.damaged"), "older"), pw::ERROR_SUCCESS);

  // The reader goes first, because the writer's attempt below moves the file away.
  EXPECT_THROW(OpenDatabase("Profile", true), ESyncDatabaseException);
  EXPECT_EQ(Content(File("part0")), damaged);  // a reader leaves it where it is
  try {
    OpenDatabase();
    FAIL() << "a damaged part opened";
  } catch (const ESyncDatabaseException& error) {
    // The message has to name the file that was set aside, so that the user can find it.
    EXPECT_NE(pw::WideToUtf8(error.Message()).find("part0.damaged1"), std::string::npos)
        << pw::WideToUtf8(error.Message());
  }
  EXPECT_EQ(Content(File("part0.damaged1")), damaged);
  EXPECT_EQ(Content(File("part0.damaged")), "older");
  // Offered a new database, the next open starts empty.
  auto database = OpenDatabase();
  EXPECT_TRUE(database->IsEmpty());
}

// A writer killed at random points while it saves always leaves a database that opens
// with every record of some completed save.
TEST_F(DatabaseTest, KillingAWriterDuringSavesLeavesADatabaseThatOpens) {
  std::mt19937 random(20240101);
  int saved = 0;
  for (int round = 0; round < 30; ++round) {
    // The child counts up its own copy of `i`, one folder of 50 new files for each save. The
    // parent's copy stays at `saved`, which is worked out again from the files after each round.
    int i = saved;
    ASSERT_TRUE(KilledWhileWriting(random, 2000, 40000,
                                   [&] {
                                     tSyncSimpleMemDatabase database;
                                     database.Open(Base(), false);
                                     database.LeftVolIdx = 1;
                                     // The limit is passed after six saves of 50 files, so later
                                     // rounds also interrupt saves that split a part.
                                     database.DatabaseSplitLimit = 300;
                                     for (int j = 0; j < 50; ++j)
                                       database.WriteEntry(FileEntry("\\r" + std::to_string(i),
                                                                     "f" + std::to_string(j)),
                                                           false, 4, true);
                                     database.SplitIfLarge(-1);
                                     database.Close(false, 0);
                                     ++i;
                                   }))
        << "the writer failed by itself in round " << round;

    tSyncSimpleMemDatabase database;
    ASSERT_NO_THROW(database.Open(Base(), false)) << "round " << round;
    // A save that splits a part writes one whole part after the other, so a kill between
    // them may keep some of the round's records: each file then has its old or its new
    // state, never a torn record, a doubled key or a lost one.
    std::set<std::string> keys;
    int records = 0;
    database.LoadFirstPart();
    for (int position = 0; database.NextPart(position); ++records) {
      TSyncDatabaseRecord record;
      ASSERT_TRUE(database.ReadRecord(position, record));
      // emplace reports false for a key that is already in the set, which would mean that a split
      // left the same file in both parts.
      EXPECT_TRUE(keys.emplace(record.StoredKey()).second) << "a doubled key in round " << round;
    }
    EXPECT_GE(records, saved * 50) << "records lost in round " << round;
    // The division drops a save that arrived only in part. With 125 records it gives 2, and the
    // next writer starts again at folder \r2, writing over the files that are already there.
    saved = records / 50;
    database.Close(false, 0);
  }
}

// A run that comes back to parts it changes keeps them in memory: each changed part is
// written once, when the database is closed, not each time the run moves on.
TEST_F(DatabaseTest, AChangedPartIsWrittenOnceWhenTheDatabaseCloses) {
  const auto inode = [this](const std::string& part) { return InodeOf(File(part)); };
  // Returns the raw record, so the comparison at the end covers every stored byte and not only the
  // fields that have accessors.
  const auto read = [](tSyncSimpleMemDatabase& database, const std::u16string& key) {
    TSyncDatabaseRecord record;
    EXPECT_GT(database.FindRecord(key, record), 0) << pw::WideToUtf8(key);
    return record.Bytes;
  };
  std::map<std::u16string, decltype(TSyncDatabaseRecord::Bytes)> expected;
  {
    auto database = OpenDatabase();
    WriteTwoParts(*database);
    ASSERT_EQ(database->PartCount(), 2);
    // Records the run below leaves alone, in both parts.
    for (const char16_t* key : {u"\\f10", u"\\f15", u"\\f21"}) expected[key] = read(*database, key);
    ASSERT_TRUE(database->Close(false, 0));
  }
  // The inodes are taken after the first database has closed, so its own saves do not count.
  const auto part0 = inode("part0");
  const auto part1 = inode("part1");
  auto database = OpenDatabase();
  database->KeepChangedParts = true;
  // Each written record as it stands before its part waits in memory.
  const auto write = [&](const char* name) {
    database->WriteEntry(FileEntry("", name), true, 4, true);
    const std::u16string key = u"\\" + pw::Utf8ToWide(name);
    expected[key] = read(*database, key);
  };
  // These names are new, and adding a record replaces the whole part file. A save made when the
  // run moves to the other part would therefore change an inode, and the two checks below would
  // notice it.
  write("f0");   // part 0
  write("f99");  // part 1
  write("f1");   // part 0 again
  write("f98");  // part 1 again
  // Checked before Close, while both changed parts should exist in memory only.
  EXPECT_EQ(inode("part0"), part0);
  EXPECT_EQ(inode("part1"), part1);
  ASSERT_TRUE(database->Close(false, 0));

  // The parts that waited in memory were saved byte for byte as they were.
  auto reopened = OpenDatabase();
  // Covers the written records and the untouched ones in both parts, so a part that waited in
  // memory and came back with a wrong or stale record is found.
  for (const auto& [key, bytes] : expected)
    EXPECT_EQ(read(*reopened, key), bytes) << pw::WideToUtf8(key);
}

// Records rewritten in place: a writer killed at random points leaves each part old or new
// once it is opened again, never some records of one save and some of another.
TEST_F(DatabaseTest, KillingAWriterDuringInPlaceSavesLeavesNoPartMixed) {
  constexpr int kRecords = 200;
  constexpr int kRewritten = 80;  // few enough to go in place
  {
    auto database = OpenDatabase();
    for (int j = 0; j < kRecords; ++j)
      database->WriteEntry(FileEntry("", "f" + std::to_string(j), 0), false, 4, true);
    ASSERT_TRUE(database->Close(false, 0));
  }
  std::mt19937 random(20261217);
  Int64 saved = 0;
  for (int round = 0; round < 20; ++round) {
    // Each save writes its generation number as the size of the 80 files, so the sizes tell which
    // save a record comes from. As above, the child advances only its own copy.
    Int64 generation = saved;
    // Until a save has completed, each round waits longer: a busy disk may be slow.
    const unsigned earliest = saved == 0 ? 5000u * unsigned(round + 1) : 5000u;
    ASSERT_TRUE(KilledWhileWriting(
        random, earliest, 60000,
        [&] {
          auto database = OpenDatabase();
          ++generation;
          for (int j = 0; j < kRewritten; ++j)
            database->WriteEntry(FileEntry("", "f" + std::to_string(j), generation), true, 4, true);
          database->Close(false, 0);
        }))
        << "the writer failed by itself in round " << round;

    // Opening is part of what is tested: a save that was cut off has to be finished or undone
    // here, before the first lookup.
    auto database = OpenDatabase();
    std::set<Int64> generations;
    TSyncDatabaseRecord record;
    for (int j = 0; j < kRecords; ++j) {
      ASSERT_GT(database->FindRecord(pw::Utf8ToWide("\\f" + std::to_string(j)), record), 0);
      // The 80 rewritten records feed the set, and the other 120 must still have size 0, which
      // shows that a write in place does not spill into its neighbours.
      if (j < kRewritten) {
        generations.insert(record.Entry(1).FileSize);
      } else {
        EXPECT_EQ(record.Entry(1).FileSize, 0) << j;
      }
    }
    // One value in the set means that the part is entirely from one save. The next check allows a
    // higher generation than before, since the child may finish several saves in a round, but
    // never a lower one.
    ASSERT_EQ(generations.size(), 1u) << "a part of mixed saves in round " << round;
    EXPECT_GE(*generations.begin(), saved) << "a save lost in round " << round;
    saved = *generations.begin();
    database->Close(false, 0);
  }
  // Without a completed save the sizes would all be 0 and the checks above would pass without
  // having tested anything.
  EXPECT_GT(saved, 0);
}

TEST_F(DatabaseTest, TheDumpListsVolumesRecordsAndBinaryData) {
  auto database = OpenDatabase();
  const int position = database->WriteEntry(FileEntry("", "file.txt"), false, 4, true);
  TSyncDatabaseRecord record;
  database->ReadRecord(position, record);
  // Sixteen bytes fit in one part record, so the dump must show the total size and the size of
  // this part as 16, with index 0.
  database->AddBinaryData(record, kChecksumData, "0123456789abcdef");
  database->WriteRecord(position, record);
  const std::string dump = folder_ / "dump.txt";
  database->DumpToFile(pw::WindowsPathOf(dump));
  const std::string text = Content(dump);
  // A search with rfind from position 0 can match only at the very start, so this tests how the
  // text begins. The line labelled Next File ID shows 1 although ID 1 is in use: the counter holds
  // the last ID handed out.
  EXPECT_EQ(
      text.rfind("Database dump. LeftVolIdx:1, RightVolIdx:2, ThirdVolIdx:0, Next File ID:1\r\n"
                 "\r\nList of volumes.\r\n1. Sys= Vol=0 ",
                 0),
      0u)
      << text;
  // The expected text stops at " on ", before the time, so the test does not depend on how the
  // dump formats it. The part record is listed as number 2 with ID 1, which ties it to the file
  // above it.
  for (const char* line :
       {"\r\nList of files.\r\n\r\n"
        "-------------------------------------------"
        "\r\nPART #0\r\n",
        "\r\n     1, ID=     1 : \\file.txt\r\n   vol 1 Last Action:cmLeftToRight"
        " on ",
        "\r\n     2 ID=     1 : Binary Data (MD5), total size =16 this size=16, "
        "index=0\r\n"}) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n---\n" << text;
  }
}

}  // namespace
}  // namespace scan
