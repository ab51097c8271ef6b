/*
 * Checks on real files that changes below a side's base folder do not leave it through a symbolic
 * link. The fixture builds a base with links into a neighbouring folder; a scope makes that base
 * the thread's side folders, and the file functions are then run on paths through the links.
 * Besides results and last errors, the tests compare listings of the outside folder from before
 * and after. The walk itself is tested without a scope, on a descriptor of the base.
 */
#include "platform/win/SideFolders.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "platform/win/Errors.h"
#include "platform/win/FileAttributes.h"
#include "platform/win/FileDescriptor.h"
#include "platform/win/FileHandles.h"
#include "platform/win/FileInfo.h"
#include "platform/win/FileOperations.h"
#include "testing/TempTree.h"

namespace platform::win {
namespace {

namespace fs = std::filesystem;

// A side "base" whose links lead to "outside", and "baselink", a link to the base itself.
class SideFoldersTest : public ::testing::Test {
 protected:
  // outside has its own target.txt and x, so a change that followed a link would find what it
  // needs there; a failure then points to the link and not to a missing name.
  void SetUp() override {
    tree.MakeFolder("base/a/b");
    tree.WriteFile("base/a/file.txt", "in");
    tree.MakeFolder("base/a/b/x");
    tree.WriteFile("outside/target.txt", "out");
    tree.MakeFolder("outside/x");
    fs::create_directory_symlink(tree.Host("outside"), tree.Host("base/link"));
    fs::create_directory_symlink(tree.Host("outside"), tree.Host("base/a/deep"));
    fs::create_symlink(tree.Host("outside/target.txt"), tree.Host("base/a/filelink"));
    fs::create_directory_symlink(tree.Host("base"), tree.Host("baselink"));
  }

  // Every entry of "outside" with its kind, size, mode and time, to show nothing changed.
  std::string Outside() const {
    std::ostringstream out;
    for (const auto& entry : fs::recursive_directory_iterator(tree.Host("outside"))) {
      struct stat status {};
      ::lstat(entry.path().c_str(), &status);
      out << entry.path().filename() << ' ' << status.st_mode << ' ' << status.st_size << ' '
          << status.st_mtim.tv_sec << '.' << status.st_mtim.tv_nsec << '\n';
    }
    return out.str();
  }

  // The scope can't be copied; it is built straight in the caller's variable and lasts as long as
  // that does.
  SideFoldersScope Sides(const std::string& base) const {
    return SideFoldersScope(std::make_shared<const SideFolders>(std::vector{tree.Path(base)}));
  }

  test_support::TempTree tree;
};

TEST_F(SideFoldersTest, TheWalkStopsAtEveryLinkBelowTheBase) {
  struct Case {
    const char* folder;
    int error;
  };
  // a/deep/x exists by way of the link, yet the walk must stop at deep. A link to a file gives
  // ELOOP and a plain file ENOTDIR, though neither is a folder.
  const Case cases[] = {
      {"", 0},
      {"a", 0},
      {"a/b", 0},
      {"link", ELOOP},
      {"a/deep", ELOOP},
      {"a/deep/x", ELOOP},
      {"a/filelink", ELOOP},
      {"a/file.txt", ENOTDIR},
      {"gone", ENOENT},
      {"a/gone/b", ENOENT},
  };
  const UniqueFd base(::open(tree.Host("base").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(base.IsOpen());
  // Both are held to one table, since OpenFolderBeneath turns to the walk by names only where
  // openat2 can't be used.
  for (const auto walk : {detail::OpenFolderBeneath, detail::OpenFolderBeneathByNames}) {
    for (const Case& c : cases) {
      errno = 0;
      const UniqueFd folder(walk(base.Get(), c.folder));
      EXPECT_EQ(folder.IsOpen() ? 0 : errno, c.error) << c.folder;
    }
  }
}

TEST_F(SideFoldersTest, NoChangeBelowTheBasePassesThroughALinkWhileTheBaseItselfMayBeOne) {
  const auto scope = Sides("baselink");
  const FILETIME someTime{0x01D00000u, 0x01D00000u};
  struct Change {
    const char* what;
    std::function<bool(const WideString& folder)> run;
  };
  const Change changes[] = {
      {"create a file",
       [](const WideString& folder) {
         return CreateFileW(folder + u"\\new.txt", GENERIC_WRITE, 0, CREATE_ALWAYS, 0).IsValid();
       }},
      {"overwrite a file",
       [](const WideString& folder) {
         return CreateFileW(folder + u"\\target.txt", GENERIC_WRITE, 0, TRUNCATE_EXISTING, 0)
             .IsValid();
       }},
      {"make a folder",
       [](const WideString& folder) { return CreateDirectoryW(folder + u"\\made"); }},
      {"set times",
       [&](const WideString& folder) {
         return SetFileTimesW(folder + u"\\target.txt", nullptr, &someTime, &someTime);
       }},
      {"set attributes",
       [](const WideString& folder) {
         return SetFileAttributesW(folder + u"\\target.txt", FILE_ATTRIBUTE_READONLY);
       }},
      {"rename",
       [](const WideString& folder) {
         return MoveFileExW(folder + u"\\target.txt", folder + u"\\renamed.txt", 0);
       }},
      {"delete", [](const WideString& folder) { return DeleteFileW(folder + u"\\target.txt"); }},
      {"remove a folder",
       [](const WideString& folder) { return RemoveDirectoryW(folder + u"\\x"); }},
  };
  const std::string before = Outside();
  for (const Change& change : changes) {
    for (const char* throughLink : {"baselink/link", "baselink/a/deep"}) {
      // Cleared so that the error checked below comes from this change.
      SetLastError(0);
      EXPECT_FALSE(change.run(tree.Path(throughLink))) << change.what << " in " << throughLink;
      EXPECT_EQ(GetLastError(), ERROR_STOPPED_ON_SYMLINK) << change.what << " in " << throughLink;
    }
    // An earlier change may have deleted or renamed target.txt or made it read-only, so each
    // starts from a fresh one. Its success in a plain folder shows that the refusals above came
    // from the links.
    fs::remove(tree.Host("base/a/b/target.txt"));
    tree.WriteFile("base/a/b/target.txt", "in");
    EXPECT_TRUE(change.run(tree.Path("baselink/a/b"))) << change.what;
  }
  EXPECT_EQ(Outside(), before);
  // A link as the last name is changed itself, or refused, never followed.
  EXPECT_FALSE(
      CreateFileW(tree.Path("baselink/a/filelink"), GENERIC_WRITE, 0, CREATE_ALWAYS, 0).IsValid());
  EXPECT_EQ(GetLastError(), ERROR_STOPPED_ON_SYMLINK);
  // The results are left unchecked: changing the link itself and refusing are both fine, as long
  // as outside stays the same.
  SetFileTimesW(tree.Path("baselink/a/filelink"), nullptr, &someTime, &someTime);
  SetFileAttributesW(tree.Path("baselink/a/filelink"), FILE_ATTRIBUTE_READONLY);
  EXPECT_EQ(Outside(), before);
}

TEST_F(SideFoldersTest, AFolderSwappedForALinkStopsTheNextChangeThere) {
  const auto scope = Sides("base");
  ASSERT_TRUE(CreateDirectoryW(tree.Path("base/a/b/first")));
  // The side folders opened base when the scope began, but a/b is walked anew for each change, so
  // the swap is noticed.
  fs::rename(tree.Host("base/a/b"), tree.Host("outside/moved"));
  fs::create_directory_symlink(tree.Host("outside/x"), tree.Host("base/a/b"));
  // Taken after the swap, because the moved folder is now part of outside.
  const std::string before = Outside();

  EXPECT_FALSE(CreateDirectoryW(tree.Path("base/a/b/second")));
  EXPECT_EQ(GetLastError(), ERROR_STOPPED_ON_SYMLINK);
  EXPECT_FALSE(
      CreateFileW(tree.Path("base/a/b/new.txt"), GENERIC_WRITE, 0, CREATE_NEW, 0).IsValid());
  EXPECT_FALSE(CreateUnnamedFile(tree.Path("base/a/b")).IsValid());
  EXPECT_EQ(GetLastError(), ERROR_STOPPED_ON_SYMLINK);
  EXPECT_EQ(Outside(), before);
  // The link itself is an item of the side: it may go.
  EXPECT_TRUE(RemoveDirectoryW(tree.Path("base/a/b")));
  // RemoveDirectoryW took away the link by its name in a; the folder it led to is still there.
  EXPECT_TRUE(tree.Exists("outside/x"));
}

}  // namespace
}  // namespace platform::win
