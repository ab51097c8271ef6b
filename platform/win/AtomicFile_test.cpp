/*
 * Drives locked rewrites, in-place writes and the cache against real files in scratch folders,
 * then checks content, mode, owner, ACL and inode from outside. Each test builds its own folder,
 * so they share no state and may run in any order. Where a second writer matters, another process
 * plays it: forked children drop their rights or die halfway, and report to the parent through
 * their exit status alone.
 */
#include "platform/win/AtomicFile.h"

#include <acl/libacl.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/acl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include "testing/Environment.h"
#include "testing/Processes.h"
#include "testing/TempTree.h"

namespace platform::win {
namespace {

using test_support::RunInTwoProcesses;
using test_support::ScratchFolder;
using test_support::StoreFile;

// The mode given to open is cut by the umask and ignored for a file that exists, so fchmod sets it
// exactly. A failed ASSERT leaves only this helper; the calling test goes on.
void WriteFile(const std::string& path, const std::string& content, mode_t mode) {
  const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode));
  ASSERT_TRUE(fd.IsOpen());
  ASSERT_TRUE(WriteAll(fd.Get(), content));
  ASSERT_EQ(::fchmod(fd.Get(), mode), 0);
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; on failure the
// caller gets a zeroed struct.
struct stat StatOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info;
}

// The long text form, with entries such as "user:4242:r--"; empty when the ACL cannot be read.
// Text and ACL are separate allocations of libacl, and each needs its own acl_free.
std::string AccessAclText(const std::string& path) {
  acl_t acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
  if (!acl) return "";
  char* text = acl_to_text(acl, nullptr);
  std::string result = text ? text : "";
  acl_free(text);
  acl_free(acl);
  return result;
}

TEST(RewriteLocked, CreatesNewFilesOnlyTheOwnerMayRead) {
  ScratchFolder folder;
  // With the mask cleared, no permission bit is removed by the environment, so the 0600 seen below
  // must come from the mode the code itself asks for.
  const mode_t oldMask = ::umask(0);
  EXPECT_EQ(StoreFile(folder / "secret.ini", "[Main]\n"), ERROR_SUCCESS);
  ::umask(oldMask);
  EXPECT_EQ(StatOf(folder / "secret.ini").st_mode & 07777, 0600u);
  EXPECT_EQ(ReadWholeFile(folder / "secret.ini"), "[Main]\n");
  EXPECT_EQ(StatOf(folder / "secret.ini.lock").st_mode & 07777, 0600u);
}

TEST(RewriteLocked, KeepsModeGroupOwnerAndAclOfTheFileItReplaces) {
  ScratchFolder folder;
  const std::string path = folder / "settings.ini";
  WriteFile(path, "old", 0640);
  // With a named user in the ACL, the group bits of st_mode show the mask entry. The mask r--
  // therefore keeps the mode at 0640.
  const acl_t acl = acl_from_text("u::rw-,u:4242:r--,g::r--,m::r--,o::---");
  ASSERT_NE(acl, nullptr);
  ASSERT_EQ(acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl), 0);
  acl_free(acl);
  const bool privileged = ::geteuid() == 0;
  // Only root may give a file away; without root the test still covers mode and ACL. This comes
  // before the snapshot below, so `before` holds the final state.
  if (privileged) {
    ASSERT_EQ(::chown(path.c_str(), 4242, 4343), 0);
  }
  const struct stat before = StatOf(path);
  const std::string aclBefore = AccessAclText(path);

  ASSERT_EQ(StoreFile(path, "new"), ERROR_SUCCESS);

  const struct stat after = StatOf(path);
  EXPECT_NE(after.st_ino, before.st_ino);  // replaced, not rewritten in place
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(AccessAclText(path), aclBefore);
  // Guards the comparison above, which would also pass if both texts were empty.
  EXPECT_NE(aclBefore.find("user:4242:r--"), std::string::npos);
  if (privileged) {
    EXPECT_EQ(after.st_uid, 4242u);
    EXPECT_EQ(after.st_gid, 4343u);
  }
  EXPECT_EQ(ReadWholeFile(path), "new");
}

TEST(RewriteLocked, GroupRightsDoNotPassToTheWritersGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give the file to another group";
  // Outside the private temporary folder, which the writer could not enter.
  test_support::TempTree folder;
  // The writer is neither root nor the folder's owner, yet must create the lock file and the
  // temporary file here.
  ASSERT_EQ(::chmod(folder.Root().c_str(), 0777), 0);
  const std::string path = folder.Host("settings.ini");
  WriteFile(path, "old", 0640);
  constexpr uid_t kWriter = 4711;
  // The writer owns the file, but without membership in group 5000 it cannot give a replacement
  // that group. Keeping 0640 would then let the writer's own group read the content, so 0600 is
  // expected below.
  ASSERT_EQ(::chown(path.c_str(), kWriter, 5000), 0);

  // A writer that owns the file but is no member of its group.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The user id goes last: once it is dropped, the process may no longer change its groups.
    const bool dropped =
        ::setgroups(0, nullptr) == 0 && ::setgid(kWriter) == 0 && ::setuid(kWriter) == 0;
    ::_exit(dropped && StoreFile(path, "new") == ERROR_SUCCESS ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  const struct stat after = StatOf(path);
  EXPECT_EQ(ReadWholeFile(path), "new");
  EXPECT_EQ(after.st_uid, kWriter);
  EXPECT_NE(after.st_gid, 5000u);
  EXPECT_EQ(after.st_mode & 0777, 0600u);
}

TEST(RewriteLocked, ACrashBeforeTheRenameLeavesTheOldFileReadable) {
  ScratchFolder folder;
  const std::string path = folder / "hive.reg";
  ASSERT_EQ(StoreFile(path, "old content\n"), ERROR_SUCCESS);

  // The child writes the next version and dies before putting it in place.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // _exit runs no destructors, so the ReplacementFile cannot clean up and its temporary file stays
  // behind, as after a crash. The end of the process closes the lock's descriptor, so the parent's
  // next store is not held up.
  if (child == 0) {
    const auto lock = FileLock::Acquire(path);
    auto replacement = ReplacementFile::Create(path);
    const bool written = lock && replacement && replacement->Write("new content, half");
    ::_exit(written ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Proves that the child really left its half-written file; otherwise the checks below would show
  // nothing.
  ASSERT_TRUE(ReadWholeFile(ReplacementFile::TemporaryPathFor(path)));

  EXPECT_EQ(ReadWholeFile(path), "old content\n");
  ASSERT_EQ(StoreFile(path, "next\n"), ERROR_SUCCESS);
  EXPECT_EQ(ReadWholeFile(path), "next\n");
  EXPECT_FALSE(ReadWholeFile(ReplacementFile::TemporaryPathFor(path)));
}

TEST(RewriteLocked, TwoProcessesIncrementingACounterLoseNoUpdate) {
  ScratchFolder folder;
  const std::string path = folder / "counter";
  constexpr int kRounds = 150;
  const auto increment = [&](int) {
    for (int i = 0; i < kRounds; ++i) {
      const DWORD code = RewriteLocked(path, [](std::optional<std::string>& content) -> DWORD {
        // A missing file counts as 0, so the first round writes "1". If both processes read the
        // same number, one increment would vanish and the total would stay below 2 * 150 = 300.
        content = std::to_string((content ? std::stoi(*content) : 0) + 1);
        return ERROR_SUCCESS;
      });
      if (code != ERROR_SUCCESS) return false;
    }
    return true;
  };
  ASSERT_TRUE(RunInTwoProcesses(increment));
  EXPECT_EQ(ReadWholeFile(path), std::to_string(2 * kRounds));
}

TEST(RewriteLocked, ErrorsOfTheChangeLeaveTheFileAlone) {
  ScratchFolder folder;
  const std::string path = folder / "file";
  ASSERT_EQ(StoreFile(path, "kept"), ERROR_SUCCESS);
  const DWORD code = RewriteLocked(path, [](std::optional<std::string>& content) -> DWORD {
    // The content is changed before the error is returned, so the test shows that the error
    // decides and the new content is dropped.
    content = "changed";
    return ERROR_ACCESS_DENIED;
  });
  EXPECT_EQ(code, ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(ReadWholeFile(path), "kept");
}

TEST(RewriteLocked, RewritesTheFileBehindALinkAndKeepsTheLink) {
  ScratchFolder folder;
  ASSERT_EQ(StoreFile(folder / "real.ini", "a"), ERROR_SUCCESS);
  ASSERT_EQ(::symlink((folder / "real.ini").c_str(), (folder / "link.ini").c_str()), 0);
  ASSERT_EQ(StoreFile(folder / "link.ini", "b"), ERROR_SUCCESS);
  struct stat info {};
  // lstat looks at the link itself; stat would follow it and never report a link.
  ASSERT_EQ(::lstat((folder / "link.ini").c_str(), &info), 0);
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(ReadWholeFile(folder / "real.ini"), "b");
}

// The write stays inside the file: it never grows it, creates it or writes through a link.
TEST(OverwriteInPlace, ChangesOnlyBytesInsideAnExistingFile) {
  ScratchFolder folder;
  // Every case starts from the six bytes "abcdef". Two bytes at offset 4 end at 6 and just fit; at
  // offset 5 they would end at 7, and not even the first of them may be written.
  struct {
    const char* what;
    Int64 offset;
    std::string bytes;
    bool done;
    DWORD error;
    std::string after;
  } cases[] = {
      {"the start", 0, "AB", true, ERROR_SUCCESS, "ABcdef"},
      {"the very end", 4, "EF", true, ERROR_SUCCESS, "abcdEF"},
      {"past the end", 5, "EF", false, ERROR_HANDLE_EOF, "abcdef"},
      {"before the start", -1, "Z", false, ERROR_HANDLE_EOF, "abcdef"},
  };
  const std::string path = folder / "part";
  for (const auto& c : cases) {
    ASSERT_EQ(StoreFile(path, "abcdef"), ERROR_SUCCESS);
    EXPECT_EQ(OverwriteInPlace(path, c.offset, c.bytes), c.done) << c.what;
    // Read before the file is opened again, since a later call may replace the last error.
    EXPECT_EQ(GetLastError(), c.error) << c.what;
    EXPECT_EQ(ReadWholeFile(path), c.after) << c.what;
  }
  EXPECT_FALSE(OverwriteInPlace(folder / "missing", 0, "x"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(std::filesystem::exists(folder / "missing"));
  ASSERT_EQ(::symlink(path.c_str(), (folder / "link").c_str()), 0);
  EXPECT_FALSE(OverwriteInPlace(folder / "link", 0, "x"));
  EXPECT_EQ(ReadWholeFile(path), "abcdef");
}

TEST(ReplacedFileCache, ParsesAgainOnlyAfterTheFileWasReplaced) {
  ScratchFolder folder;
  const std::string path = folder / "data";
  ReplacedFileCache<std::string> cache;
  // Counts the parser's runs: five calls of Get need three, one for the missing file and one for
  // each stored content. The result for the missing file is not null, so it is cached too.
  int parses = 0;
  const auto parse = [&parses](const std::optional<std::string>& content) {
    ++parses;
    return std::make_shared<const std::string>(content.value_or("<missing>"));
  };
  EXPECT_EQ(*cache.Get(path, parse), "<missing>");
  EXPECT_EQ(*cache.Get(path, parse), "<missing>");
  EXPECT_EQ(parses, 1);
  ASSERT_EQ(StoreFile(path, "one"), ERROR_SUCCESS);
  EXPECT_EQ(*cache.Get(path, parse), "one");
  EXPECT_EQ(*cache.Get(path, parse), "one");
  EXPECT_EQ(parses, 2);
  ASSERT_EQ(StoreFile(path, "two"), ERROR_SUCCESS);  // same size, same second: a new inode
  EXPECT_EQ(*cache.Get(path, parse), "two");
  EXPECT_EQ(parses, 3);
}

}  // namespace
}  // namespace platform::win
