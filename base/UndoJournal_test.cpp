// The undo journal: an update cut off at any point is rolled back to the old content,
// size and time; a journal cut off before the file was touched is dropped.
#include "base/UndoJournal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/win/FileHandles.h"
#include "testing/TempTree.h"

namespace base {
namespace {

namespace pw = platform::win;
using test_support::TempTree;

constexpr Int64 kSlice = 1000;

pw::FileHandle OpenForUpdate(const TempTree& tree, const std::string& name) {
  return pw::CreateFileW(tree.Path(name), pw::GENERIC_READ | pw::GENERIC_WRITE, pw::FILE_SHARE_READ,
                         pw::OPEN_EXISTING, 0);
}

// Writes `now` over the file slice by slice as the copier does, each changed slice kept in
// the journal first; stops after `slicesToWrite` written slices (a crash), else cuts the
// file to its new size. The journal is left on the disk.
void Update(const TempTree& tree, const std::string& name, const std::string& old,
            const std::string& now, int slicesToWrite = 1 << 30) {
  pw::FileHandle file = OpenForUpdate(tree, name);
  ASSERT_TRUE(file.IsValid());
  TUndoJournal journal(tree.Path(name));
  for (Int64 at = 0; at < Int64(now.size()); at += kSlice) {
    const std::string slice = now.substr(at, kSlice);
    if (at < Int64(old.size()) && old.substr(at, kSlice) == slice) continue;
    if (slicesToWrite-- == 0) return journal.Close();
    ASSERT_TRUE(journal.SaveOldBytes(file, at, Int64(slice.size())));
    ASSERT_TRUE(pw::WriteFileAt(file, slice.data(), DWORD(slice.size()), at));
  }
  if (now.size() < old.size()) {
    ASSERT_TRUE(journal.SaveOldBytes(file, Int64(now.size()), Int64(old.size() - now.size())));
    ASSERT_TRUE(pw::SetFileSize(file, Int64(now.size())));
  }
  journal.Close();
}

std::string Pattern(size_t size, char seed) {
  std::string text(size, ' ');
  for (size_t i = 0; i < size; ++i) text[i] = char(seed + i * 7 % 61);
  return text;
}

TRollBackResult RollBack(const TempTree& tree, const std::string& name) {
  DWORD error = 0;
  const TRollBackResult result = RollBackInterruptedUpdate(tree.Path(name), error);
  EXPECT_EQ(error, 0u);
  return result;
}

TEST(UndoJournal, RollsBackContentSizeAndTimeWhereverTheUpdateStopped) {
  const std::string old = Pattern(5500, 'a');
  std::string middle = old;
  middle[2100] = '#';
  middle[4000] = '#';
  const struct {
    const char* what;
    std::string now;
  } cases[] = {
      {"two slices changed", middle},          {"grown", old + Pattern(2700, 'x')},
      {"shrunk", old.substr(0, 1700)},         {"shrunk and changed", "#" + old.substr(1, 2999)},
      {"all new, longer", Pattern(7000, 'k')},
  };
  for (const auto& c : cases) {
    for (int written : {0, 1, 3, 1 << 30}) {
      SCOPED_TRACE(std::string(c.what) + ", slices written: " + std::to_string(written));
      TempTree tree;
      tree.WriteFile("f.bin", old);
      tree.SetModified("f.bin", 1'600'000'000, 500);
      Update(tree, "f.bin", old, c.now, written);
      const bool touched = tree.Exists("f.bin.$vrldundo$");
      EXPECT_EQ(RollBack(tree, "f.bin"),
                touched ? TRollBackResult::RolledBack : TRollBackResult::NoJournal);
      EXPECT_EQ(tree.ReadFile("f.bin"), old);
      EXPECT_EQ(tree.Modified("f.bin").tv_sec, 1'600'000'000);
      EXPECT_FALSE(tree.Exists("f.bin.$vrldundo$"));
    }
  }
}

TEST(UndoJournal, AJournalCutOffBeforeTheFileWasTouchedIsDropped) {
  const std::string old = Pattern(3000, 'a');
  const std::string now = Pattern(3000, 'b');
  TempTree tree;
  tree.WriteFile("f.bin", old);
  Update(tree, "f.bin", old, now, 1);
  const std::string journal = *tree.ReadFile("f.bin.$vrldundo$");
  // The header is cut: nothing was written to the file yet.
  tree.WriteFile("f.bin.$vrldundo$", journal.substr(0, 40));
  EXPECT_EQ(RollBack(tree, "f.bin"), TRollBackResult::JournalDropped);
  EXPECT_FALSE(tree.Exists("f.bin.$vrldundo$"));
  EXPECT_EQ(tree.ReadFile("f.bin").value().substr(0, 1000), now.substr(0, 1000))
      << "a dropped journal leaves the file alone";
}

TEST(UndoJournal, ARecordCutOffIsNotAppliedButTheOnesBeforeItAre) {
  const std::string old = Pattern(3000, 'a');
  const std::string now = Pattern(3000, 'b');
  TempTree tree;
  tree.WriteFile("f.bin", old);
  Update(tree, "f.bin", old, now, 2);
  // The second record's last bytes never reached the disk, so its slice was not written.
  const std::string journal = *tree.ReadFile("f.bin.$vrldundo$");
  tree.WriteFile("f.bin.$vrldundo$", journal.substr(0, journal.size() - 100));
  tree.WriteFile("f.bin", now.substr(0, 1000) + old.substr(1000));
  EXPECT_EQ(RollBack(tree, "f.bin"), TRollBackResult::RolledBack);
  EXPECT_EQ(tree.ReadFile("f.bin"), old);
}

TEST(UndoJournal, AFinishedUpdateLeavesNoJournalAndAReplacedFileIsNotTouched) {
  const std::string old = Pattern(3000, 'a');
  const std::string now = Pattern(3000, 'b');
  TempTree tree;
  tree.WriteFile("f.bin", old);
  {
    pw::FileHandle file = OpenForUpdate(tree, "f.bin");
    TUndoJournal journal(tree.Path("f.bin"));
    ASSERT_TRUE(journal.SaveOldBytes(file, 0, 3000));
    ASSERT_TRUE(pw::WriteFileAt(file, now.data(), 3000, 0));
    ASSERT_TRUE(journal.Discard());
  }
  EXPECT_FALSE(tree.Exists("f.bin.$vrldundo$"));
  EXPECT_EQ(RollBack(tree, "f.bin"), TRollBackResult::NoJournal);
  EXPECT_EQ(tree.ReadFile("f.bin"), now);

  Update(tree, "f.bin", now, old, 1);
  // Another file took the name since: the journal does not describe it.
  tree.WriteFile("other.bin", "replacement");
  ASSERT_EQ(::rename(tree.Host("other.bin").c_str(), tree.Host("f.bin").c_str()), 0);
  EXPECT_EQ(RollBack(tree, "f.bin"), TRollBackResult::JournalDropped);
  EXPECT_EQ(tree.ReadFile("f.bin"), "replacement");
}

TEST(UndoJournal, AJournalInUseIsLeftToItsWriter) {
  const std::string old = Pattern(3000, 'a');
  TempTree tree;
  tree.WriteFile("f.bin", old);
  pw::FileHandle file = OpenForUpdate(tree, "f.bin");
  TUndoJournal journal(tree.Path("f.bin"));
  ASSERT_TRUE(journal.SaveOldBytes(file, 0, 1000));
  DWORD error = 0;
  EXPECT_EQ(RollBackInterruptedUpdate(tree.Path("f.bin"), error), TRollBackResult::Busy);
  EXPECT_TRUE(tree.Exists("f.bin.$vrldundo$"));
  EXPECT_TRUE(journal.Discard());
}

TEST(UndoJournal, OwnerOfAJournalName) {
  EXPECT_EQ(UndoJournalOwner(u"big.bin.$vrldundo$"), u"big.bin");
  EXPECT_EQ(UndoJournalOwner(u".$vrldundo$"), u"");
  EXPECT_EQ(UndoJournalOwner(u"big.bin"), u"");
}

}  // namespace
}  // namespace base
