/*
 * Exercises tWinFile64 on files in a temporary tree: opening and sharing, offsets past four
 * gigabytes, big-endian fields, renaming, attributes and times. A file object carries its name
 * through closing and reopening, so several tests take one object through a series of states, and
 * the order of their steps matters. Calls answer with a bool or a count, and the reason for a
 * refusal is then read from LastError of the same object.
 */
#include "base/KZFile.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/WideFiles.h"
#include "platform/win/Errors.h"
#include "testing/Processes.h"
#include "testing/TempTree.h"

namespace base {
namespace {

namespace win = platform::win;

class KZFileTest : public ::testing::Test {
 protected:
  // Sets the name only; nothing is opened or created, so the path may be one that does not exist.
  std::unique_ptr<tWinFile64> FileAt(const std::string& relative) {
    auto file = std::make_unique<tWinFile64>();
    file->FileName = tree.Path(relative);
    return file;
  }

  // The framework builds a new fixture for each test, so names such as a.txt can recur without
  // clashing.
  test_support::TempTree tree;
};

TEST_F(KZFileTest, OpenFailuresGiveWindowsErrors) {
  tree.WriteFile("locked.txt", "x");
  tree.MakeFolder("folder");
  auto missing = FileAt("missing.txt");
  EXPECT_FALSE(missing->OpenRead(false));
  EXPECT_EQ(missing->LastError, win::ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(missing->IsOpen());
  // With the parent folder absent as well, the error is path-not-found instead of file-not-found.
  auto missingFolder = FileAt("nowhere/missing.txt");
  EXPECT_FALSE(missingFolder->OpenReadWrite());
  EXPECT_EQ(missingFolder->LastError, win::ERROR_PATH_NOT_FOUND);
  auto folder = FileAt("folder");
  EXPECT_FALSE(folder->OpenRead(false));
  EXPECT_EQ(folder->LastError, win::ERROR_ACCESS_DENIED);
  // The same object opens the folder after the refusal: a failed open leaves it usable.
  EXPECT_TRUE(folder->OpenWithBackupSemantics(false));

  // An exclusive open held by another process of ours answers 32 here, and
  // the file is not emptied by a refused create.
  EXPECT_TRUE(test_support::WhileHeldByOtherProcess(tree, "locked.txt", [&] {
    // Two objects, so that each LastError belongs to its own attempt.
    auto reader = FileAt("locked.txt");
    auto creator = FileAt("locked.txt");
    const bool readRefused = !reader->OpenRead(false) && reader->LastError == 32;
    const bool createRefused = !creator->CreateNew() && creator->LastError == 32;
    return readRefused && createRefused;
  }));
  EXPECT_EQ(tree.ReadFile("locked.txt"), "x");
}

TEST_F(KZFileTest, SharingWithinTheProcess) {
  tree.WriteFile("shared.txt", "abc");
  auto reader = FileAt("shared.txt");
  ASSERT_TRUE(reader->OpenRead(false));
  auto secondReader = FileAt("shared.txt");
  EXPECT_TRUE(secondReader->OpenRead(false));
  auto denyingReader = FileAt("shared.txt");
  // The others open it with write sharing granted but without writing: a
  // reader denying writers may join, a writer may not join a denying reader.
  EXPECT_TRUE(denyingReader->OpenRead(true));
  auto writer = FileAt("shared.txt");
  EXPECT_FALSE(writer->OpenReadWrite());
  EXPECT_EQ(writer->LastError, win::ERROR_SHARING_VIOLATION);
  denyingReader->Close();
  // OpenReadWrite shares nothing, so the readers still keep it out.
  EXPECT_FALSE(writer->OpenReadWrite());
  reader->Close();
  secondReader->Close();
  EXPECT_TRUE(writer->OpenReadWrite());
  // The writer's hold works in the other direction too: even a reader that denies nothing is
  // refused.
  EXPECT_FALSE(reader->OpenRead(false));
}

TEST_F(KZFileTest, SparseFileBeyondFourGigabytes) {
  auto file = FileAt("big.bin");
  ASSERT_TRUE(file->CreateNew());
  // 5 * 2^30 + 7 = 5368709127, which needs more than 32 bits; cut to 32 it would be 1073741831,
  // and the checks below would show it. The cast comes before the shift because 5 << 30 overflows
  // a 32-bit int.
  const Int64 beyond = (Int64(5) << 30) + 7;
  ASSERT_TRUE(file->Seek(beyond));
  EXPECT_EQ(file->Write("tail", 4), 4);
  EXPECT_EQ(file->FilePos, beyond + 4);
  EXPECT_EQ(file->Position(), beyond + 4);
  // Asking the size moves the position to the start.
  EXPECT_EQ(file->Size(), beyond + 4);
  EXPECT_EQ(file->Position(), 0);
  // Size left the position at 0, so the read needs this seek to find the tail.
  ASSERT_TRUE(file->Seek(beyond));
  char buffer[8] = {};
  // Eight bytes are asked for and four remain: a short read at the end is a count, not an error.
  EXPECT_EQ(file->Read(buffer, 8), 4);
  EXPECT_EQ(file->LastError, 0);
  EXPECT_EQ(std::string(buffer, 4), "tail");
  // Truncate cuts at the current position. The low 32 bits of 2^32 are all zero, so a size that
  // lost its high half would come back as 0.
  ASSERT_TRUE(file->Seek(Int64(1) << 32));
  EXPECT_TRUE(file->Truncate());
  EXPECT_TRUE(file->Close());
  EXPECT_EQ(file->Size(), Int64(1) << 32);  // by name
}

TEST_F(KZFileTest, SeekBeforeTheStartFails) {
  tree.WriteFile("a.txt", "abc");
  auto file = FileAt("a.txt");
  ASSERT_TRUE(file->OpenRead(false));
  ASSERT_TRUE(file->Seek(2));
  EXPECT_FALSE(file->Seek(-1));
  // FilePos and Position() part here: the field records the failed seek as -1, while Position()
  // still gives the 2 reached before.
  EXPECT_EQ(file->FilePos, -1);
  EXPECT_EQ(file->LastError, win::ERROR_NEGATIVE_SEEK);
  EXPECT_EQ(file->Position(), 2);  // the handle did not move
  EXPECT_TRUE(file->Close());
  EXPECT_EQ(file->FilePos, 0);
  // Closing a file that is already closed succeeds, so callers need not track whether it is open.
  EXPECT_TRUE(file->Close());
  EXPECT_FALSE(file->Seek(0));
  EXPECT_EQ(file->LastError, win::ERROR_INVALID_HANDLE);
}

TEST_F(KZFileTest, BigEndianFieldsAndRename) {
  auto file = FileAt("fields.bin");
  ASSERT_TRUE(file->CreateNew());
  EXPECT_TRUE(file->WriteLongBE(0x00051607));
  EXPECT_TRUE(file->WriteWordBE(0xABCD));
  EXPECT_TRUE(file->Close());
  // The length is given because the first byte is zero; without it the expected string would be
  // empty.
  EXPECT_EQ(tree.ReadFile("fields.bin"), std::string("\x00\x05\x16\x07\xAB\xCD", 6));
  ASSERT_TRUE(file->OpenRead(true));
  std::uint32_t longValue = 0;
  std::uint16_t wordValue = 0;
  EXPECT_TRUE(file->ReadLongBE(longValue));
  EXPECT_TRUE(file->ReadWordBE(wordValue));
  EXPECT_EQ(longValue, 0x00051607u);
  EXPECT_EQ(wordValue, 0xABCD);
  // The four-byte and two-byte reads used up all six bytes.
  EXPECT_FALSE(file->ReadWordBE(wordValue));  // at the end
  file->Close();

  tree.WriteFile("taken.bin");
  EXPECT_FALSE(file->Rename(tree.Path("taken.bin")));
  EXPECT_EQ(file->LastError, win::ERROR_ALREADY_EXISTS);
  // The refused rename kept the old FileName, so the same object can try again from it. Success
  // moves FileName to the new path, which is the one Delete then removes.
  EXPECT_TRUE(file->Rename(tree.Path("renamed.bin")));
  EXPECT_EQ(file->FileName, tree.Path("renamed.bin"));
  EXPECT_TRUE(file->Delete());
  EXPECT_FALSE(tree.Exists("renamed.bin"));
}

TEST_F(KZFileTest, Stats) {
  tree.WriteFile("a.txt", "abc");
  auto file = FileAt("a.txt");
  auto stat = file->GetStat(false);
  // A cast to a reference throws on a wrong type, so the test fails at once instead of going on
  // with a null pointer.
  auto& winStat = dynamic_cast<tWinFile64Stat&>(*stat);
  EXPECT_EQ(file->LastError, 0);
  EXPECT_NE(winStat.LastWriteTime.Value(), 0u);
  EXPECT_EQ(winStat.Attributes, std::int32_t(faArchive));

  winStat.Attributes = faReadOnly | faHidden | faSysFile | faArchive;
  // Works on the stat in memory: read-only, hidden and system are dropped, archive and the write
  // time are kept. The file itself changes only in the SetAttributes calls further down.
  auto writable = file->WritableStat(winStat);
  EXPECT_EQ(dynamic_cast<tWinFile64Stat&>(*writable).Attributes, std::int32_t(faArchive));
  EXPECT_EQ(dynamic_cast<tWinFile64Stat&>(*writable).LastWriteTime, winStat.LastWriteTime);
  EXPECT_FALSE(file->IsProtected(*writable));
  EXPECT_TRUE(file->IsProtected(winStat));
  auto readOnly = file->ReadOnlyStat(*writable);
  EXPECT_TRUE(file->IsReadOnly(*readOnly));
  winStat.Attributes = tWinFile64Stat::kUnknownAttributes;
  // Unknown attributes count as read-only.
  EXPECT_TRUE(file->IsReadOnly(winStat));

  // Attributes are applied by name; times only through an open file.
  EXPECT_TRUE(file->SetAttributes(*readOnly));
  EXPECT_EQ(WideGetFileAttributes(file->FileName), faReadOnly | faArchive);
  // The stat passed in has the read-only bit set, yet the file ends up with archive alone.
  EXPECT_TRUE(file->SetWritableAttributes(*readOnly));
  EXPECT_EQ(WideGetFileAttributes(file->FileName), faArchive);
  auto& times = dynamic_cast<tWinFile64Stat&>(*readOnly);
  // A whole number of seconds, 12921984288 times ten million ticks, so the equality below does not
  // depend on sub-second precision.
  times.LastWriteTime = win::FILETIME::FromValue(129219842880000000ULL);  // 2010-06-25
  EXPECT_FALSE(file->WriteTimes(times));
  ASSERT_TRUE(file->OpenReadWrite());
  EXPECT_TRUE(file->WriteTimes(times));
  // A fresh stat, so a matching time can only have come from ReadTimes.
  tWinFile64Stat read;
  EXPECT_TRUE(file->ReadTimes(read));
  EXPECT_EQ(read.LastWriteTime, times.LastWriteTime);
  file->Close();

  auto missing = FileAt("missing.txt");
  // A missing file still yields a stat object, with zero time and attributes; only LastError tells
  // that nothing was found.
  auto none = missing->GetStat(true);
  const auto& noneStat = dynamic_cast<tWinFile64Stat&>(*none);
  EXPECT_EQ(missing->LastError, win::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(noneStat.LastWriteTime.Value(), 0u);
  EXPECT_EQ(noneStat.Attributes, 0);
}

}  // namespace
}  // namespace base
