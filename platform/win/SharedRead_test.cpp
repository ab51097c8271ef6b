/*
 * Checks whole reads under the shared lock against real files in a temporary tree. One test reads
 * the same file by its name and through a link and compares bytes and identity. The other provokes
 * failures and looks at the last error straight after each call, with one file kept locked by the
 * test itself.
 */
#include "platform/win/SharedRead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "platform/win/Errors.h"
#include "testing/TempTree.h"

namespace platform::win {
namespace {

using test_support::TempTree;

TEST(SharedReadTest, ReadsWholeFilesAndNamesTheFileBehindLinks) {
  TempTree folder;
  folder.WriteFile("masks.txt", std::string(100000, 'x'));
  std::filesystem::create_symlink(folder.Host("masks.txt"), folder.Host("link.txt"));
  std::string content, viaLink;
  FileIdentity identity, linkIdentity;
  ASSERT_TRUE(ReadFileDenyingWrites(folder.Path("masks.txt"), content, identity));
  ASSERT_TRUE(ReadFileDenyingWrites(folder.Path("link.txt"), viaLink, linkIdentity));
  EXPECT_EQ(content.size(), 100000u);
  EXPECT_EQ(viaLink, content);
  // Holds because the identity comes from the opened descriptor, and opening has already followed
  // the link to its target.
  EXPECT_EQ(linkIdentity, identity);
}

TEST(SharedReadTest, FailuresCarryTheirWindowsErrors) {
  TempTree folder;
  folder.MakeFolder("sub");
  folder.WriteFile("held.txt", "*.tmp");
  // A writer that holds the file as the logs' exclusive open does.
  const int writer = ::open(folder.Host("held.txt").c_str(), O_WRONLY | O_CLOEXEC);
  struct flock exclusive {};
  exclusive.l_type = F_WRLCK;
  exclusive.l_whence = SEEK_SET;
  // Open file description locks conflict between two opens even within one process, so the test
  // can play the writer itself.
  ASSERT_EQ(::fcntl(writer, F_OFD_SETLK, &exclusive), 0);
  const struct {
    const char* name;
    DWORD error;
  } cases[] = {{"missing.txt", ERROR_FILE_NOT_FOUND},
               {"nowhere/x.txt", ERROR_PATH_NOT_FOUND},
               {"sub", ERROR_ACCESS_DENIED},
               {"held.txt", ERROR_SHARING_VIOLATION}};
  for (const auto& c : cases) {
    std::string content;
    FileIdentity identity;
    EXPECT_FALSE(ReadFileDenyingWrites(folder.Path(c.name), content, identity)) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
  ::close(writer);
}

}  // namespace
}  // namespace platform::win
