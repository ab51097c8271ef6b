// Sharing between opens of one file, a created file's first open, and unnamed files.
#include "platform/win/FileHandles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "platform/win/ClosingThread.h"
#include "platform/win/Errors.h"
#include "platform/win/FileOperations.h"
#include "testing/TempTree.h"

namespace platform::win {
namespace {

using test_support::TempTree;

struct OpenKind {
  DWORD access;
  DWORD share;
};

std::string Describe(const OpenKind& open) {
  std::string text = (open.access & GENERIC_WRITE) ? "read-write" : "read";
  text += " sharing";
  if (open.share & FILE_SHARE_READ) text += " R";
  if (open.share & FILE_SHARE_WRITE) text += " W";
  if (open.share & FILE_SHARE_DELETE) text += " D";
  return text;
}

// The second open of a file gets in when each open shares every access the
// other holds; otherwise it fails with 32 and the first stays as it was.
TEST(FileHandlesTest, EverySecondOpenObeysBothSharingModes) {
  TempTree tree;
  tree.WriteFile("shared.dat", "content");
  const std::u16string path = tree.Path("shared.dat");
  std::vector<OpenKind> kinds;
  for (DWORD access : {DWORD(GENERIC_READ), DWORD(GENERIC_READ | GENERIC_WRITE)})
    for (DWORD share = 0; share <= 7; ++share) kinds.push_back({access, share});
  // Every open here reads; some write too.
  const auto shares = [](const OpenKind& holder, const OpenKind& other) {
    const bool writes = (other.access & GENERIC_WRITE) != 0;
    return (holder.share & FILE_SHARE_READ) && (!writes || (holder.share & FILE_SHARE_WRITE));
  };
  for (const OpenKind& first : kinds) {
    FileHandle held = CreateFileW(path, first.access, first.share, OPEN_EXISTING, 0);
    ASSERT_TRUE(held.IsValid()) << Describe(first);
    for (const OpenKind& second : kinds) {
      SCOPED_TRACE(Describe(first) + ", then " + Describe(second));
      const bool expected = shares(first, second) && shares(second, first);
      FileHandle other = CreateFileW(path, second.access, second.share, OPEN_EXISTING, 0);
      EXPECT_EQ(other.IsValid(), expected);
      if (!expected) {
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
      }
    }
    // Moving the file is refused exactly while an open denies deletion.
    const bool movable = (first.share & FILE_SHARE_DELETE) != 0;
    EXPECT_EQ(MoveFileW(path, tree.Path("moved.dat")), movable) << Describe(first);
    if (movable) {
      ASSERT_TRUE(MoveFileW(tree.Path("moved.dat"), path));
    }
  }
}

// A reader closed later still holds its marks for a while; what this process does next
// must not fail on them.
TEST(FileHandlesTest, AHandleClosedLaterNeverStandsInTheWayOfThisProcess) {
  TempTree tree;
  const std::u16string path = tree.Path("read.dat");
  const std::u16string moved = tree.Path("moved.dat");
  const struct {
    const char* step;
    bool (*act)(const std::u16string& path, const std::u16string& moved);
  } steps[] = {
      {"open for writing",
       [](const std::u16string& p, const std::u16string&) {
         return CreateFileW(p, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, 0).IsValid();
       }},
      {"move", [](const std::u16string& p, const std::u16string& m) { return MoveFileW(p, m); }},
      {"delete", [](const std::u16string& p, const std::u16string&) { return DeleteFileW(p); }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.step);
    tree.WriteFile("read.dat", "content");
    std::filesystem::remove(tree.Host("moved.dat"));
    FileHandle reader = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
    ASSERT_TRUE(reader.IsValid());
    CloseHandleLater(reader);
    EXPECT_FALSE(reader.IsValid());
    EXPECT_TRUE(step.act(path, moved));
  }
}

// Handles closed later are all closed in the end, however many there were.
TEST(FileHandlesTest, HandlesClosedLaterAreClosed) {
  TempTree tree;
  tree.WriteFile("read.dat", "content");
  const auto openDescriptors = [] {
    const auto entries = std::filesystem::directory_iterator("/proc/self/fd");
    return std::distance(begin(entries), end(entries));
  };
  detail::FinishPendingCloses();
  const auto before = openDescriptors();
  for (int i = 0; i < 500; ++i) {
    FileHandle reader =
        CreateFileW(tree.Path("read.dat"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
    ASSERT_TRUE(reader.IsValid());
    CloseHandleLater(reader);
  }
  detail::FinishPendingCloses();
  EXPECT_EQ(openDescriptors(), before);
}

// A file made by its open is empty and already guarded by the open's sharing.
TEST(FileHandlesTest, ANewFileIsGuardedFromItsFirstOpen) {
  TempTree tree;
  const std::u16string path = tree.Path("new.dat");
  for (DWORD disposition : {CREATE_NEW, CREATE_ALWAYS, OPEN_ALWAYS}) {
    SCOPED_TRACE(disposition);
    FileHandle made = CreateFileW(path, GENERIC_READ | GENERIC_WRITE, 0, disposition, 0);
    ASSERT_TRUE(made.IsValid());
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    Int64 size = -1;
    ASSERT_TRUE(GetFileSizeEx(made, size));
    EXPECT_EQ(size, 0);
    FileHandle reader = CreateFileW(path, GENERIC_READ, 7, OPEN_EXISTING, 0);
    EXPECT_FALSE(reader.IsValid());
    EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    ASSERT_TRUE(CloseHandle(made));
    ASSERT_TRUE(DeleteFileW(path));
  }
}

// An unnamed file is seen by nobody until it is named, and never takes a name that is there.
// A copy in the making is its owner's alone whatever the umask, and once complete gets its
// source's permissions exactly, again whatever the umask.
TEST(FileHandlesTest, CopiesAreTheOwnersUntilGivenTheirSourcesPermissions) {
  TempTree tree;
  tree.WriteFile("source.dat", "secret");
  const mode_t before = ::umask(0);
  FileHandle named = CreateFileW(tree.Path("named.dat"), GENERIC_READ | GENERIC_WRITE, 0,
                                 CREATE_NEW, FILE_FLAG_OWNER_ONLY);
  FileHandle unnamed = CreateUnnamedFile(tree.Path());
  ::umask(before);
  ASSERT_TRUE(named.IsValid()) << GetLastError();
  const auto modeOf = [&tree](const std::string& name) {
    struct stat status {};
    EXPECT_EQ(::stat(tree.Host(name).c_str(), &status), 0) << name;
    return status.st_mode & 07777;
  };
  EXPECT_EQ(modeOf("named.dat"), 0600u);
  if (unnamed.IsValid() && NameUnnamedFile(unnamed, tree.Path("unnamed.dat"))) {
    EXPECT_EQ(modeOf("unnamed.dat"), 0600u);
  }

  FileHandle source =
      CreateFileW(tree.Path("source.dat"), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0);
  ASSERT_TRUE(source.IsValid());
  for (const mode_t mode : {0640, 0751, 0444, 04755}) {
    ASSERT_EQ(::chmod(tree.Host("source.dat").c_str(), mode), 0);
    ASSERT_TRUE(GivePermissionsOf(source, named)) << GetLastError();
    EXPECT_EQ(modeOf("named.dat"), mode & 0777u) << std::oct << mode;
  }
}

TEST(FileHandlesTest, AnUnnamedFileAppearsOnlyWhenNamed) {
  TempTree tree;
  tree.WriteFile("taken.dat", "someone's file");
  const auto names = [&tree] {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(tree.Root()))
      found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  };
  FileHandle file = CreateUnnamedFile(tree.Path());
  if (!file.IsValid() && GetLastError() == ERROR_NOT_SUPPORTED) GTEST_SKIP();
  ASSERT_TRUE(file.IsValid()) << GetLastError();
  DWORD done = 0;
  ASSERT_TRUE(WriteFile(file, "copied", 6, done));
  EXPECT_EQ(names(), std::vector<std::string>{"taken.dat"});

  EXPECT_FALSE(NameUnnamedFile(file, tree.Path("taken.dat")));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(tree.ReadFile("taken.dat"), "someone's file");
  EXPECT_FALSE(NameUnnamedFile(file, tree.Path("missing/copy.dat")));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  ASSERT_TRUE(NameUnnamedFile(file, tree.Path("copy.dat")));
  ASSERT_TRUE(WriteFile(file, "!", 1, done));
  ASSERT_TRUE(CloseHandle(file));
  EXPECT_EQ(tree.ReadFile("copy.dat"), "copied!");

  // Closed without a name, it leaves nothing behind.
  FileHandle dropped = CreateUnnamedFile(tree.Path());
  ASSERT_TRUE(dropped.IsValid());
  ASSERT_TRUE(WriteFile(dropped, "lost", 4, done));
  ASSERT_TRUE(CloseHandle(dropped));
  EXPECT_EQ(names(), (std::vector<std::string>{"copy.dat", "taken.dat"}));

  EXPECT_FALSE(CreateUnnamedFile(tree.Path("missing")).IsValid());
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

}  // namespace
}  // namespace platform::win
