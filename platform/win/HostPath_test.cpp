/*
 * Checks the conversion between Windows-form and host paths in both directions, the errors of
 * paths that cannot be converted, and the reading of the drive table's text. The fixture sets a
 * known table before each of its tests and clears it afterwards, because the table belongs to the
 * whole process. Most tests run a list of cases through one function; in the one on kept folders
 * the order of the cases matters, as each conversion leaves folders behind for the next. No files
 * are touched: paths are converted by name alone.
 */
#include "platform/win/HostPath.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/win/Errors.h"
#include "platform/win/Text.h"

namespace platform::win {
namespace {

class HostPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The slash at the end of "/mnt/data/" is deliberate: the expected paths hold only if
    // SetDriveTable removes it.
    SetDriveTable({{u"D:", "/mnt/data/"}, {u"\\\\srv\\share", "/srv/share"}});
  }
  // An empty table leaves just "C:" on "/"; the environment variable is not read again.
  void TearDown() override { SetDriveTable({}); }
};

TEST_F(HostPathTest, WindowsPathsMapThroughTheDriveTable) {
  // In "D:\x\..\..\..\y" the first ".." removes "x" and the other two find nothing left to remove,
  // so "y" lands directly in "/mnt/data". The last two cases hold escaped characters, which turn
  // back into a byte that is not valid UTF-8, a colon and a backslash.
  struct Case {
    std::u16string_view windows;
    std::string host;
    bool root;
  } cases[] = {
      {u"C:\\home\\ann", "/home/ann", false},
      {u"c:/home//ann/", "/home/ann", false},
      {u"C:\\", "/", true},
      {u"C:", "/", true},
      {u"\\home\\ann", "/home/ann", false},
      {u"/home/ann/docs", "/home/ann/docs", false},
      {u"\\\\?\\C:\\a\\b", "/a/b", false},
      {u"\\\\?\\UNC\\srv\\share\\x", "/srv/share/x", false},
      // After a long-path prefix a path is absolute: it never climbs from the current folder.
      {u"\\\\?\\..\\..\\etc\\passwd", "/etc/passwd", false},
      {u"\\\\?\\tmp\\x", "/tmp/x", false},
      {u"\\\\?\\\\\\srv\\x", "/srv/x", false},
      {u"\\\\SRV\\Share", "/srv/share", true},
      {u"d:\\x\\.\\y", "/mnt/data/x/y", false},
      {u"D:\\x\\..\\..\\..\\y", "/mnt/data/y", false},
      {u"C:\\a\\b\\..", "/a", false},
      {u"a\\b\\..\\c", "a/c", false},
      {u"..\\x", "../x", false},
      {u"..\\..\\a\\..\\b", "../../b", false},
      {u"D:\\x\\..", "/mnt/data", true},
      {u".", ".", false},
      {u"C:\\a\\bad\xDCFF", "/a/bad\xFF", false},
      {u"C:\\a\\x\xF03Ay\xF05Cz", "/a/x:y\\z", false},
  };
  for (const auto& c : cases) {
    const auto host = ToHostPath(c.windows);
    ASSERT_TRUE(host) << WideToUtf8(c.windows);
    EXPECT_EQ(host->path, c.host);
    EXPECT_EQ(host->isVolumeRoot, c.root) << c.host;
  }
}

// A thread keeps the folders it converted lately; the names in them, and a new table, must
// come out as a whole conversion would.
TEST_F(HostPathTest, NamesInKeptFoldersFollowTheirFolderAndTheTable) {
  // The case with a NUL gives its length, since a view made from the bare literal would end before
  // the NUL. Of the later folders, "D:\w" takes the slot of "D:\y", so "D:\y\b" has to convert its
  // folder afresh.
  struct Case {
    std::u16string_view windows;
    std::optional<std::string> host;  // none: the conversion fails
  } inTurn[] = {
      {u"D:\\x\\a", "/mnt/data/x/a"},
      {u"D:\\x\\b", "/mnt/data/x/b"},
      {u"D:\\x\\..", "/mnt/data"},
      {u"D:\\x\\.", "/mnt/data/x"},
      {u"D:\\x\\", "/mnt/data/x"},
      {std::u16string_view(u"D:\\x\\c\0", 7), std::nullopt},
      {u"D:\\x\\..\\x\\c", "/mnt/data/x/c"},
      {u"D:\\a", "/mnt/data/a"},
      {u"C:\\a", "/a"},
      // More folders in turn than a thread keeps.
      {u"D:\\y\\a", "/mnt/data/y/a"},
      {u"C:\\x\\a", "/x/a"},
      {u"D:\\x\\d", "/mnt/data/x/d"},
      {u"\\\\srv\\share\\x\\a", "/srv/share/x/a"},
      {u"D:\\z\\a", "/mnt/data/z/a"},
      {u"D:\\w\\a", "/mnt/data/w/a"},
      {u"D:\\y\\b", "/mnt/data/y/b"},
      {u"C:\\x\\b", "/x/b"},
  };
  for (const auto& c : inTurn) {
    const auto host = ToHostPath(c.windows);
    ASSERT_EQ(host.has_value(), c.host.has_value()) << WideToUtf8(c.windows);
    if (host) {
      EXPECT_EQ(host->path, *c.host);
    }
  }
  // Makes sure "D:\x" is kept just before the table changes, so that a folder left over from the
  // old table would show in the next conversion.
  ASSERT_EQ(ToHostPath(u"D:\\x\\a")->path, "/mnt/data/x/a");
  SetDriveTable({{u"D:", "/other"}});
  EXPECT_EQ(ToHostPath(u"D:\\x\\b")->path, "/other/x/b");
  SetDriveTable({});
  // Cleared so that the error checked below can only come from this conversion.
  SetLastError(0);
  EXPECT_FALSE(ToHostPath(u"D:\\x\\b"));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(HostPathTest, UnknownDrivesSharesAndBadNamesFailWithTheirErrors) {
  struct Case {
    std::u16string_view windows;
    // "\\srv" fails like an unknown share because it names a server alone. The NUL case again
    // needs its length, 6, to reach past the NUL.
    DWORD error;
  } cases[] = {
      {u"", ERROR_PATH_NOT_FOUND},
      {u"E:\\x", ERROR_PATH_NOT_FOUND},
      {u"\\\\other\\share\\x", ERROR_BAD_NETPATH},
      {u"\\\\srv", ERROR_BAD_NETPATH},
      {std::u16string_view(u"C:\\a\0b", 6), ERROR_INVALID_NAME},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(ToHostPath(c.windows));
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST_F(HostPathTest, HostPathsComeBackInWindowsForm) {
  struct Case {
    std::string host;
    std::u16string_view windows;
  } cases[] = {
      {"/", u"C:\\"},
      {"/home/ann", u"C:\\home\\ann"},
      {"/mnt/data", u"D:\\"},
      {"/mnt/data/x/y", u"D:\\x\\y"},
      {"/mnt/database", u"C:\\mnt\\database"},
      {"/srv/share/a", u"\\\\srv\\share\\a"},
      {"rel/x", u"rel\\x"},
      {"/a/x:y\xFF", u"C:\\a\\x\xF03Ay\xDCFF"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WindowsPathOf(c.host), c.windows) << c.host;
    // Absolute paths must also survive the way back, including "D:\" for the bare root and the
    // escaped colon and byte.
    if (c.host.starts_with('/')) {
      EXPECT_EQ(ToHostPath(c.windows)->path, c.host);
    }
  }
}

TEST_F(HostPathTest, TypedLinuxPathsTakeTheirWindowsForm) {
  EXPECT_EQ(WindowsFormOf(u"/home/ann/docs"), u"C:\\home\\ann\\docs");
  EXPECT_EQ(WindowsFormOf(u"/mnt/data/x"), u"D:\\x");
  EXPECT_EQ(WindowsFormOf(u"/"), u"C:\\");
  EXPECT_EQ(WindowsFormOf(u"C:\\x"), u"C:\\x");
  EXPECT_EQ(WindowsFormOf(u"\\\\srv\\share"), u"\\\\srv\\share");
  EXPECT_EQ(WindowsFormOf(u"docs/x"), u"docs/x");
}

TEST_F(HostPathTest, AnOverriddenDriveCLeavesRootedPathsOnTheHostRoot) {
  // With "C:" moved to "/home" no entry covers "/etc", so it comes back as the rooted "\etc",
  // which ToHostPath takes from the host's root again.
  SetDriveTable({{u"C:", "/home"}});
  EXPECT_EQ(ToHostPath(u"C:\\ann")->path, "/home/ann");
  EXPECT_EQ(ToHostPath(u"\\etc")->path, "/etc");
  EXPECT_EQ(WindowsPathOf("/home/ann"), u"C:\\ann");
  EXPECT_EQ(WindowsPathOf("/etc"), u"\\etc");
}

TEST_F(HostPathTest, DisplayFormsAreTheLinuxPathsTheUserKnows) {
  const struct {
    std::u16string_view windows;
    std::string shown;
  } cases[] = {
      {u"C:\\home\\ann\\notes.txt", "/home/ann/notes.txt"},
      {u"D:\\x", "/mnt/data/x"},
      {u"\\\\srv\\share\\y", "/srv/share/y"},
      {u"\\\\?\\C:\\tmp", "/tmp"},
      {u"Q:\\unmapped", "Q:\\unmapped"},
  };
  for (const auto& c : cases) EXPECT_EQ(DisplayFormOfPath(c.windows), c.shown) << c.shown;
  // The name is built with HostNameToWide because it holds a byte that is not valid UTF-8; the
  // display shows that byte as the four characters "\xff".
  EXPECT_EQ(DisplayFormOfPath(u"C:\\tmp\\" + HostNameToWide("a:b?\xFF")), "/tmp/a:b?\\xff");

  // A value that the failing conversion does not set itself, so a lost restore would be noticed.
  SetLastError(1234);
  DisplayFormOfPath(u"Q:\\unmapped");
  EXPECT_EQ(GetLastError(), 1234u);
}

// Needs no fixture, since ParseDriveTable returns its result and leaves the table in use alone.
// The empty entry between the two semicolons appears in neither list.
TEST(DriveTableText, ReadsLettersAndSharesAndReportsWhatItLeavesOut) {
  std::vector<WideString> rejected;
  const auto table = ParseDriveTable(
      u"D=/mnt/data;\\\\server\\share=/mnt/share/;;e:=/e;X=relative;bogus;\\\\lonely=/x;"
      u"//nas/backup=/srv/nas",
      &rejected);
  const std::vector<DriveMapping> expected = {{u"D:", "/mnt/data"},
                                              {u"\\\\server\\share", "/mnt/share"},
                                              {u"E:", "/e"},
                                              {u"\\\\nas\\backup", "/srv/nas"}};
  EXPECT_EQ(table, expected);
  EXPECT_EQ(rejected, (std::vector<WideString>{u"X=relative", u"bogus", u"\\\\lonely=/x"}));
}

}  // namespace
}  // namespace platform::win
