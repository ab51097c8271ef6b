/*
 * Runs the file and folder calls against real files in a temporary tree and checks three things:
 * the result, the error number, and what is left on disk afterwards. The fixture gives each test a
 * fresh tree with the same small contents. Setup and some checks go through plain system calls on
 * host paths, while the calls under test take the Windows form of the same paths. Moves between
 * file systems use a second tree elsewhere, and injected faults or a killed child process stop
 * them partway. The error number is read straight after the failing call, before another call can
 * change it.
 */
#include "platform/win/FileOperations.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/Errors.h"
#include "platform/win/FileAttributes.h"
#include "platform/win/FileCallFaults.h"
#include "platform/win/Find.h"
#include "platform/win/HostPath.h"
#include "testing/FileSystems.h"
#include "testing/Processes.h"
#include "testing/TempTree.h"

namespace platform::win {
namespace {

class FileOperationsTest : public ::testing::Test {
 protected:
  // Each file's content matches its name, so a test can tell which file ended up under a name. The
  // folder holds another folder, so it is never empty, which the removal test depends on.
  void SetUp() override {
    tree.WriteFile("old.txt", "old");
    tree.WriteFile("new.txt", "new");
    tree.MakeFolder("folder/inner");
  }

  // Path gives the Windows form that the calls under test take, Host the form that chmod, link and
  // stat take. Both lead to the same file.
  test_support::TempTree tree;
};

TEST_F(FileOperationsTest, ARenameOntoAnExistingFileFailsWith183AndKeepsBoth) {
  using Rename = bool (*)(std::u16string_view, std::u16string_view);
  const Rename renames[] = {
      MoveFileW,
      [](std::u16string_view from, std::u16string_view to) { return MoveFileExW(from, to, 0); },
      PlaceOwnFile,
  };
  // A refused rename changes nothing, so every round starts from the same two files and no reset
  // is needed.
  for (const Rename rename : renames) {
    // Clears the number left by the previous round, which is the same 183 and would hide a call
    // that fails without setting an error.
    SetLastError(0);
    EXPECT_FALSE(rename(tree.Path("new.txt"), tree.Path("old.txt")));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(tree.ReadFile("old.txt"), "old");
    EXPECT_EQ(tree.ReadFile("new.txt"), "new");
    EXPECT_FALSE(rename(tree.Path("new.txt"), tree.Path("folder")));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  }
  // The target is the source's own parent, so it exists and is not empty. The answer must still be
  // 183, the same as for a file.
  EXPECT_FALSE(MoveFileW(tree.Path("folder/inner"), tree.Path("folder")));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // The moves that succeed come last because they use up new.txt, which the refusals above need as
  // their source.
  ASSERT_TRUE(MoveFileW(tree.Path("new.txt"), tree.Path("folder/moved.txt")));
  EXPECT_EQ(tree.ReadFile("folder/moved.txt"), "new");
  EXPECT_FALSE(tree.Exists("new.txt"));
  ASSERT_TRUE(PlaceOwnFile(tree.Path("folder/moved.txt"), tree.Path("placed.txt")));
  EXPECT_EQ(tree.ReadFile("placed.txt"), "new");
  EXPECT_FALSE(tree.Exists("folder/moved.txt"));
}

TEST_F(FileOperationsTest, ReplacingTakesFilesButNotFoldersOrReadOnlyTargets) {
  // On Linux a rename asks for write permission on the folder, not on the file it replaces. The
  // refusal of a read-only target therefore has to come from a check in MoveFileExW itself.
  ASSERT_EQ(::chmod(tree.Host("old.txt").c_str(), 0444), 0);
  EXPECT_FALSE(MoveFileExW(tree.Path("new.txt"), tree.Path("old.txt"), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(tree.ReadFile("old.txt"), "old");

  // Setting the normal attribute takes the read-only state away, so the same call that was just
  // refused now goes through.
  ASSERT_TRUE(SetFileAttributesW(tree.Path("old.txt"), FILE_ATTRIBUTE_NORMAL));
  ASSERT_TRUE(MoveFileExW(tree.Path("new.txt"), tree.Path("old.txt"), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(tree.ReadFile("old.txt"), "new");
  EXPECT_FALSE(tree.Exists("new.txt"));

  EXPECT_FALSE(MoveFileExW(tree.Path("old.txt"), tree.Path("folder"), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  tree.MakeFolder("empty");
  // The reverse case: here the folder is the source and the file is the target. The folder is
  // empty, so its contents cannot be the reason for the refusal.
  EXPECT_FALSE(MoveFileExW(tree.Path("empty"), tree.Path("old.txt"), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_F(FileOperationsTest, ReplacingAnotherNameOfTheSameFileMovesIt) {
  // rename() does nothing when both names are links to one file; a move must
  // still leave only the target name.
  ASSERT_EQ(::link(tree.Host("old.txt").c_str(), tree.Host("twin.txt").c_str()), 0);
  ASSERT_TRUE(MoveFileExW(tree.Path("old.txt"), tree.Path("twin.txt"), MOVEFILE_REPLACE_EXISTING));
  EXPECT_FALSE(tree.Exists("old.txt"));
  EXPECT_EQ(tree.ReadFile("twin.txt"), "old");

  // The same name written another way is no move at all.
  ASSERT_TRUE(MoveFileExW(tree.Path("twin.txt"), tree.Path("folder/../twin.txt"),
                          MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(tree.ReadFile("twin.txt"), "old");
}

TEST_F(FileOperationsTest, MissingSourcesAndTargetFoldersAreToldApart) {
  struct Case {
    std::string from;
    std::string to;
    DWORD error;
  } cases[] = {
      {"missing.txt", "x.txt", ERROR_FILE_NOT_FOUND},
      {"nofolder/missing.txt", "x.txt", ERROR_PATH_NOT_FOUND},
      {"old.txt", "nofolder/x.txt", ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    // The second set of flags allows replacing and copying, and a missing name must still give the
    // same error. The cast on the zero is needed because a braced list in a range loop must have
    // elements of one type.
    for (const DWORD flags : {DWORD(0), MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED}) {
      SetLastError(0);
      EXPECT_FALSE(MoveFileExW(tree.Path(c.from), tree.Path(c.to), flags)) << c.from;
      EXPECT_EQ(GetLastError(), c.error) << c.from << " -> " << c.to;
    }
  }
  EXPECT_EQ(tree.ReadFile("old.txt"), "old");
}

// The fallback takes host paths and returns an errno value instead of setting the last error.
// Files and folders take different routes through it, so each is tried with a taken target and
// with a free one.
TEST_F(FileOperationsTest, TheFallbackRenameNeverReplacesEither) {
  EXPECT_EQ(detail::RenameWithoutReplaceFallback(tree.Host("new.txt"), tree.Host("old.txt")),
            EEXIST);
  EXPECT_EQ(tree.ReadFile("old.txt"), "old");
  EXPECT_EQ(tree.ReadFile("new.txt"), "new");
  EXPECT_EQ(detail::RenameWithoutReplaceFallback(tree.Host("folder/inner"), tree.Host("folder")),
            EEXIST);

  EXPECT_EQ(detail::RenameWithoutReplaceFallback(tree.Host("new.txt"), tree.Host("free.txt")), 0);
  EXPECT_EQ(tree.ReadFile("free.txt"), "new");
  EXPECT_FALSE(tree.Exists("new.txt"));
  // The folder moves as a whole: the inner folder is then found under the new name.
  EXPECT_EQ(detail::RenameWithoutReplaceFallback(tree.Host("folder"), tree.Host("moved")), 0);
  EXPECT_TRUE(tree.Exists("moved/inner"));
}

// Whether the two folders lie on different file systems.
bool OnOtherFileSystems(const std::string& one, const std::string& other) {
  struct stat first {
  }, second{};
  // Device numbers tell file systems apart. An empty path or a failed stat gives false, so callers
  // treat a missing second file system like a shared one and leave out the part that needs two.
  return !one.empty() && !other.empty() && ::stat(one.c_str(), &first) == 0 &&
         ::stat(other.c_str(), &second) == 0 && first.st_dev != second.st_dev;
}

TEST_F(FileOperationsTest, MovesBetweenFileSystemsCopyOnlyWhenAllowed) {
  const test_support::TempTree other("/dev/shm");
  const std::string& elsewhere = other.Root();
  if (!OnOtherFileSystems(tree.Root(), elsewhere)) GTEST_SKIP() << "no second file system";
  const WideString target = WindowsPathOf(elsewhere + "/moved.txt");
  // The first entry is the access time and the second the modification time, which is checked
  // after the move. Its nanosecond part is not zero, so a copy that kept whole seconds only would
  // fail.
  const timespec times[2] = {{1000000000, 0}, {1277728496, 123456789}};
  ASSERT_EQ(::utimensat(AT_FDCWD, tree.Host("old.txt").c_str(), times, 0), 0);

  EXPECT_FALSE(MoveFileExW(tree.Path("old.txt"), target, 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SAME_DEVICE);
  // MoveFileW allows copying, yet a folder is still refused with 17, because only files are copied
  // between file systems.
  EXPECT_FALSE(MoveFileW(tree.Path("folder"), WindowsPathOf(elsewhere + "/folder")));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SAME_DEVICE);

  ASSERT_TRUE(MoveFileW(tree.Path("old.txt"), target));
  EXPECT_FALSE(tree.Exists("old.txt"));
  struct stat moved {};
  ASSERT_EQ(::stat((elsewhere + "/moved.txt").c_str(), &moved), 0);
  EXPECT_EQ(moved.st_mtim.tv_sec, 1277728496);
  EXPECT_EQ(moved.st_mtim.tv_nsec, 123456789);
  // The earlier move left a file at the target. Being allowed to copy does not mean being allowed
  // to replace, so this fails with 183 and the source stays.
  EXPECT_FALSE(MoveFileW(tree.Path("new.txt"), target));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(tree.ReadFile("new.txt"), "new");
}

// Names in a folder.
std::vector<std::string> NamesIn(const std::string& folder) {
  // The iterator gives names in no fixed order, hence the sort before comparing. It leaves out
  // only the dot entries, so a forgotten temporary file would show up in the list.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::ranges::sort(names);
  return names;
}

// A move between file systems that fails at any step leaves the file whole under its old name
// or both, and says why; the source goes only once the copy's name is on the disk.
TEST_F(FileOperationsTest, AFailedStepOfAMoveBetweenFileSystemsKeepsTheSource) {
  const test_support::TempTree other("/dev/shm");
  if (!OnOtherFileSystems(tree.Root(), other.Root())) GTEST_SKIP() << "no second file system";
  const std::string content(300000, 'm');
  // The number of successes is how many calls of that kind go through before one fails. With 0 the
  // first flush fails, that of the copy's content; with 1 that one passes and the flush of the
  // copy's name fails. The last member says whether the copy has its final name by then.
  struct Case {
    const char* step;
    FileCall call;
    int successes;
    bool copyNamed;
  } const cases[] = {
      {"the copy's flush", FileCall::kFlush, 0, false},
      {"the flush of the copy's name", FileCall::kFlush, 1, true},
      {"the source's deletion", FileCall::kDelete, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    // Both sides are reset in each round, since the later cases leave the file under both names
    // and a leftover copy would make the next move fail with 183.
    tree.WriteFile("moved.bin", content);
    std::filesystem::remove(other.Host("moved.bin"));
    {
      // The fault lasts until the end of this block, so it is gone before the results are read and
      // the next round is set up.
      const ScopedCallFault fault(c.call, c.successes, ERROR_IO_DEVICE);
      EXPECT_FALSE(MoveFileW(tree.Path("moved.bin"), other.Path("moved.bin")));
      EXPECT_EQ(GetLastError(), ERROR_IO_DEVICE);
    }
    EXPECT_EQ(tree.ReadFile("moved.bin"), content);
    // Comparing the whole list also shows that no temporary name stays behind: the folder holds
    // the finished copy or nothing.
    EXPECT_EQ(NamesIn(other.Root()),
              c.copyNamed ? std::vector<std::string>{"moved.bin"} : std::vector<std::string>{});
    if (c.copyNamed) {
      EXPECT_EQ(other.ReadFile("moved.bin"), content);
    }
  }
}

// MOVEFILE_WRITE_THROUGH flushes the new name before the call returns, on one file system and
// between two: a flush that fails is reported, with the file under its new name.
TEST_F(FileOperationsTest, AWriteThroughMoveReportsAFailedFlushOfTheNewName) {
  const test_support::TempTree other("/dev/shm");
  const bool twoFileSystems = OnOtherFileSystems(tree.Root(), other.Root());
  // The first round needs only one file system, so the test still checks something where there is
  // no second one. It does not skip as a whole.
  for (const bool elsewhere : {false, true}) {
    if (elsewhere && !twoFileSystems) continue;
    SCOPED_TRACE(elsewhere ? "between file systems" : "on one file system");
    const WideString target = elsewhere ? other.Path("moved.txt") : tree.Path("folder/moved.txt");
    // This move puts the file at its starting place and comes before the fault, so its own flushes
    // are not counted. The second round can start from new.txt again because the failing move in
    // the first one still brought the file back there.
    ASSERT_TRUE(MoveFileW(tree.Path("new.txt"), target));
    // Any move between file systems flushes its copy and the copy's name; the flush of the
    // source's removal is the write-through's own.
    const ScopedCallFault fault(FileCall::kFlush, elsewhere ? 2 : 0, ERROR_IO_DEVICE);
    EXPECT_FALSE(
        MoveFileExW(target, tree.Path("new.txt"), MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH));
    EXPECT_EQ(GetLastError(), ERROR_IO_DEVICE);
    EXPECT_EQ(tree.ReadFile("new.txt"), "new");
  }
}

// A process killed after a move between file systems named the copy, before it deleted the
// source, leaves every file whole under at least one name.
TEST_F(FileOperationsTest, AMoveKilledBeforeItsSourceIsDeletedLeavesEveryFileUnderAName) {
  const test_support::MountedTmpfs other;
  if (!other.Unavailable().empty()) GTEST_SKIP() << other.Unavailable();
  constexpr int kFiles = 5;
  // Counted from zero, so the third move is the one cut short. f0 and f1 have then moved
  // completely, f2 is under both names, and f3 and f4 have not been touched.
  constexpr int kKilledInMove = 2;
  const auto name = [](int file) { return "f" + std::to_string(file); };
  std::vector<std::string> contents;
  for (int file = 0; file < kFiles; ++file) {
    // Length and letter differ for each file: f0 is 100000 times 'a', f2 is 100002 times 'c'. A
    // shortened copy or one with another file's content is therefore noticed.
    contents.push_back(std::string(100000 + file, char('a' + file)));
    tree.WriteFile("from/" + name(file), contents.back());
  }

  const bool killed = test_support::KillChildAtPoint(
      [&](const std::function<void()>& stopHere) {
        int deletions = 0;
        // The hook is set inside the function that the child runs, so it counts the child's
        // deletions. Each finished move deletes one source, and the counter is compared before it
        // grows: 0 and 1 pass, 2 stops just before f2's source goes.
        BeforeEachCall(FileCall::kDelete, [&] {
          if (deletions++ == kKilledInMove) stopHere();
        });
        // The results are not checked here, since the process is killed partway. The parent judges
        // by the files it finds.
        for (int file = 0; file < kFiles; ++file)
          MoveFileW(tree.Path("from/" + name(file)), other.Tree().Path(name(file)));
      },
      std::chrono::seconds(20));
  ASSERT_TRUE(killed) << "the child never reached the deletion of a moved source";

  for (int file = 0; file < kFiles; ++file) {
    SCOPED_TRACE(name(file));
    const auto source = tree.ReadFile("from/" + name(file));
    const auto copy = other.Tree().ReadFile(name(file));
    EXPECT_TRUE(source || copy) << "lost";
    // A missing file is replaced by the expected content and passes here, as the check above
    // already demands at least one of the two. What fails is a file that exists with the wrong
    // content.
    EXPECT_TRUE(source.value_or(contents[file]) == contents[file]) << "not whole";
    EXPECT_TRUE(copy.value_or(contents[file]) == contents[file]) << "not whole";
    // Both conditions hold for file 2 alone, the one whose move was interrupted between naming the
    // copy and deleting the source.
    EXPECT_EQ(bool(source), file >= kKilledInMove);
    EXPECT_EQ(bool(copy), file <= kKilledInMove);
  }
  EXPECT_EQ(NamesIn(other.Tree().Root()), (std::vector<std::string>{"f0", "f1", "f2"}));
}

TEST_F(FileOperationsTest, AClonedFileIsAnIndependentCopyThatNeverReplaces) {
  // 17 bytes more than three full mebibytes, so the file does not end on a block boundary and the
  // clone must get the exact length right.
  const std::string content(3 * 1048576 + 17, 'c');
  tree.WriteFile("big.bin", content);
  ASSERT_TRUE(CloneFileW(tree.Path("big.bin"), tree.Path("clone.bin")));
  EXPECT_EQ(tree.ReadFile("clone.bin"), content);
  // Changing the clone leaves the original as it was.
  tree.WriteFile("clone.bin", "changed");
  EXPECT_EQ(tree.ReadFile("big.bin"), content);

  SetLastError(0);
  EXPECT_FALSE(CloneFileW(tree.Path("old.txt"), tree.Path("new.txt")));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(tree.ReadFile("new.txt"), "new");

  // One source does not exist and the other is not a file. Neither failure may leave an empty or
  // partial target behind.
  for (const char* source : {"missing.txt", "folder"}) {
    EXPECT_FALSE(CloneFileW(tree.Path(source), tree.Path("target.txt"))) << source;
    EXPECT_FALSE(tree.ReadFile("target.txt")) << source;
  }
}

TEST_F(FileOperationsTest, DeletingTakesFilesAndLinksOnly) {
  // Deleting must act on the link itself and not follow it, so old.txt has to survive.
  ASSERT_EQ(::symlink("old.txt", tree.Host("link").c_str()), 0);
  EXPECT_TRUE(DeleteFileW(tree.Path("link")));
  EXPECT_EQ(tree.ReadFile("old.txt"), "old");
  // Linux would let the owner of the folder unlink a read-only file, so the error 5 expected below
  // depends on a check of the file's mode.
  ASSERT_EQ(::chmod(tree.Host("old.txt").c_str(), 0444), 0);
  struct Case {
    std::string name;
    DWORD error;
  } cases[] = {
      {"old.txt", ERROR_ACCESS_DENIED},
      {"folder", ERROR_ACCESS_DENIED},
      {"missing", ERROR_FILE_NOT_FOUND},
      {"missing/x", ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(DeleteFileW(tree.Path(c.name)));
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
  EXPECT_TRUE(DeleteFileW(tree.Path("new.txt")));
  EXPECT_FALSE(tree.Exists("new.txt"));
}

TEST_F(FileOperationsTest, FoldersAreMadeAndRemovedWithWindowsErrors) {
  EXPECT_TRUE(CreateDirectoryW(tree.Path("made")));
  EXPECT_FALSE(CreateDirectoryW(tree.Path("made")));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(CreateDirectoryW(tree.Path("a/b")));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  EXPECT_FALSE(RemoveDirectoryW(tree.Path("folder")));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  EXPECT_FALSE(RemoveDirectoryW(tree.Path("old.txt")));
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
  EXPECT_FALSE(RemoveDirectoryW(tree.Path("gone")));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(RemoveDirectoryW(tree.Path("made")));
  EXPECT_FALSE(tree.Exists("made"));
}

TEST_F(FileOperationsTest, AFolderMadeConcurrentlyGivesTheOthers183) {
  constexpr int kThreads = 8;
  std::atomic<int> made = 0, exists = 0;
  std::vector<std::thread> threads;
  const WideString folder = tree.Path("race");
  for (int i = 0; i < kThreads; ++i) {
    // Each thread reads the error directly after its own failed call. A thread that fails with
    // some other number raises neither counter, so the totals of 1 and 7 also rule out other
    // errors.
    threads.emplace_back([&] {
      if (CreateDirectoryW(folder)) {
        ++made;
      } else if (GetLastError() == ERROR_ALREADY_EXISTS) {
        ++exists;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(made, 1);
  EXPECT_EQ(exists, kThreads - 1);
}

TEST_F(FileOperationsTest, TheCurrentFolderIsSetAndReadInWindowsForm) {
  // The current folder belongs to the whole process, so it is saved here and put back below.
  // Otherwise later tests would run inside a temporary tree.
  const WideString saved = GetCurrentDirectoryW();
  ASSERT_TRUE(SetCurrentDirectoryW(tree.Path("folder")));
  EXPECT_EQ(GetCurrentDirectoryW(), tree.Path("folder"));
  WIN32_FIND_DATAW data;
  EXPECT_TRUE(FindFirstFileW(u"inner", data).IsValid());  // relative to it
  EXPECT_FALSE(SetCurrentDirectoryW(tree.Path("old.txt")));
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
  EXPECT_FALSE(SetCurrentDirectoryW(tree.Path("gone")));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  ASSERT_TRUE(SetCurrentDirectoryW(saved));

  WideString longPath;
  ASSERT_TRUE(GetLongPathNameW(tree.Path("old.txt"), longPath));
  EXPECT_EQ(longPath, tree.Path("old.txt"));
  EXPECT_FALSE(GetLongPathNameW(tree.Path("gone"), longPath));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FileOperationsTest, UnusualLinuxNamesRoundTripThroughFindOpenRenameAndDelete) {
  // The name holds a byte that is not valid UTF-8, a control character and several characters that
  // Windows forbids in names, the backslash among them. The hex escapes end where they should only
  // because the next character is not a hex digit.
  const std::string hostName = "we\xFFird:na*me?\x01|\\";
  tree.WriteFile(hostName, "content");
  WIN32_FIND_DATAW data;
  // The pattern finds the file by its plain first two letters, so the test need not know how the
  // other characters are written in Windows form. It takes that name from the search result.
  FindHandle found = FindFirstFileW(tree.Path() + u"\\we*", data);
  ASSERT_TRUE(found.IsValid());
  const WideString path = tree.Path() + u"\\" + data.cFileName;

  // Opening the converted path with a plain system call shows that the Windows name leads back to
  // the original bytes. The 7 bytes read are the length of "content", and the larger buffer would
  // reveal a longer file.
  const auto host = ToHostPath(path);
  ASSERT_TRUE(host);
  const int fd = ::open(host->path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  char buffer[16] = {};
  EXPECT_EQ(::read(fd, buffer, sizeof buffer), 7);
  ::close(fd);

  // The ending is added to the Windows form, and the host name must then be the original bytes
  // with the same ending.
  ASSERT_TRUE(MoveFileW(path, path + u".bak"));
  EXPECT_EQ(tree.ReadFile(hostName + ".bak"), "content");
  ASSERT_TRUE(DeleteFileW(path + u".bak"));
  EXPECT_FALSE(tree.Exists(hostName + ".bak"));
}

}  // namespace
}  // namespace platform::win
