/*
 * Runs the system and file utilities on a real folder tree and compares their answers with what
 * plain POSIX calls see there. The fixture builds the same small tree for each of its tests and
 * afterwards resets the process-wide settings they change: the command line, the TEMP variable and
 * the drive table. Names go into the utilities in Windows form through Path, while stat, utimensat
 * and symbolic links take the host form from tree.Host. Some tests are chains of steps, in which a
 * failed call must leave the tree ready for the next one.
 */
#include "base/SystemUtils.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>
#include <filesystem>

#include <fcntl.h>
#include <regex>

#include "base/WideFiles.h"
#include "platform/win/CommandLine.h"
#include "platform/win/Errors.h"
#include "platform/win/FileAttributes.h"
#include "platform/win/FileOperations.h"
#include "platform/win/FileTime.h"
#include "platform/win/HostPath.h"
#include "platform/win/Text.h"
#include "testing/TempTree.h"

namespace base {
namespace {

namespace win = platform::win;

constexpr DWORD kPatience = 60000;  // milliseconds; the programs below end at once

class SystemUtilsTest : public ::testing::Test {
 protected:
  // The contents of source.txt and target.txt differ, so a test can tell after a move whether the
  // old target survived or was replaced.
  void SetUp() override {
    tree.MakeFolder("folder");
    tree.WriteFile("empty.txt");
    tree.WriteFile("source.txt", "new");
    tree.WriteFile("target.txt", "old");
  }
  // These settings belong to the process, not to the fixture: a TEMP or drive table left behind
  // would steer the tests that run later.
  void TearDown() override {
    win::SetCommandLine(std::vector<WideString>{});
    win::SetEnvironmentVariable(u"TEMP", u"");
    win::SetDriveTable({});
  }

  WideString Path(const std::string& relative) const { return tree.Path(relative); }

  test_support::TempTree tree;
};

TEST_F(SystemUtilsTest, AMissingTemporaryFolderIsMadePrivate) {
  // With an empty mask the system takes no permission bits away, so the 0700 checked below comes
  // from the mode the function asks for. The old mask returns right after the call, before a
  // failed assertion can leave the test.
  const mode_t oldMask = ::umask(0);
  win::SetEnvironmentVariable(u"TEMP", Path("made/for/temp"));
  const WideString file = GetUniqueTempFileName();
  ::umask(oldMask);
  EXPECT_TRUE(file.starts_with(Path("made/for/temp") + u"\\KZTEMP"));
  for (const char* folder : {"made", "made/for", "made/for/temp"}) {
    struct stat info {};
    ASSERT_EQ(::stat(tree.Host(folder).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << folder;
  }
}

// Run in a fresh process, where no private temporary folder was made before.
TEST(SystemUtilsWithoutTemp, TemporaryFilesFailClearlyWithoutAPrivateFolder) {
  // The threadsafe style runs the test program anew for the death test instead of only forking, so
  // the statement meets no earlier state.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit code 3 marks the expected exception and 0 a call that returned, so a missing exception
  // fails on the code. The text is then looked for in what the child wrote to stderr.
  EXPECT_EXIT(
      {
        win::SetEnvironmentVariable(u"TEMP", u"");
        win::SetEnvironmentVariable(u"TMPDIR", u"/nonexistent-folder-for-temporary-files");
        try {
          GetUniqueTempFileName();
        } catch (const KZUtilsException& error) {
          std::fprintf(stderr, "%s\n", win::WideToUtf8(error.Message()).c_str());
          std::_Exit(3);
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(3), "Set TEMP to a folder");
}

TEST_F(SystemUtilsTest, TheTempParameterWinsOverTheVariable) {
  win::SetEnvironmentVariable(u"TEMP", u"/from/environment");
  EXPECT_EQ(GetTempFolder(), uR"(C:\from\environment)");
  // The parameter name is in small letters and still matches. The variable stays set, so only
  // precedence explains the new answer.
  win::SetCommandLine({u"program", u"temp=/from/parameter"});
  EXPECT_EQ(GetTempFolder(), uR"(C:\from\parameter)");

  win::SetCommandLine(std::vector<WideString>{});
  win::SetEnvironmentVariable(u"TEMP", u"");
  const WideString own = GetTempFolder();
  const auto host = win::ToHostPath(own);
  ASSERT_TRUE(host);
  struct stat info {};
  ASSERT_EQ(::stat(host->path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_FALSE(own.ends_with(u'\\'));
}

TEST_F(SystemUtilsTest, UniqueTempFilesAreCreatedNotOnlyNamed) {
  win::SetEnvironmentVariable(u"TEMP", win::HostTextToWide(tree.Host("made/on/demand")));
  const WideString first = GetUniqueTempFileName();
  const WideString second = GetUniqueTempFileName();
  EXPECT_NE(first, second);
  // Random number and attempt stand side by side with at least one digit each, hence two digits as
  // the least.
  const std::wregex pattern(LR"(KZTEMP\d{2,6}\.\$\$\$)");
  for (const auto& name : {first, second}) {
    EXPECT_TRUE(first.starts_with(Path("made/on/demand") + u"\\")) << win::WideToUtf8(name);
    const std::u16string_view file = std::u16string_view(name).substr(name.rfind(u'\\') + 1);
    EXPECT_TRUE(std::regex_match(std::wstring(file.begin(), file.end()), pattern))
        << win::WideToUtf8(file);
    const auto host = win::ToHostPath(name);
    ASSERT_TRUE(host);
    struct stat info {};
    ASSERT_EQ(::stat(host->path.c_str(), &info), 0);
    // A regular file with mode 0600 shows that the name was claimed on disk; a mere name could be
    // taken by another program before its use.
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
  }

  win::SetEnvironmentVariable(u"TEMP", win::HostTextToWide(tree.Host("empty.txt")));
  EXPECT_THROW(GetUniqueTempFileName(), KZUtilsException);
}

TEST_F(SystemUtilsTest, SizeAndTimeTellFoldersAndMissingPathsApart) {
  const FileSizeAndTime folder = GetFileSizeAndTime(Path("folder"));
  EXPECT_EQ(folder.size, -2);
  EXPECT_EQ(folder.lastWrite, FILETIME{});
  EXPECT_EQ(GetFileSizeAndTime(Path("missing")).size, -1);
  EXPECT_EQ(GetFileSizeAndTime(Path("nofolder/missing")).size, -1);

  // Access and write time lie 86400 seconds apart, so mixing up the two would show in the check of
  // lastWrite.
  const timespec times[2] = {{0, 0}, {86400, 0}};  // 2 January 1970: no DOS date
  ASSERT_EQ(::utimensat(AT_FDCWD, tree.Host("empty.txt").c_str(), times, 0), 0);
  const FileSizeAndTime empty = GetFileSizeAndTime(Path("empty.txt"));
  EXPECT_EQ(empty.size, 0);
  EXPECT_EQ(empty.lastWrite, win::FileTimeFromUnixTime({86400, 0}));
  EXPECT_EQ(GetFileSizeAndTime(Path("source.txt")).size, 3);

  EXPECT_TRUE(CanFindPath(Path("folder")));
  EXPECT_TRUE(CanFindPath(Path("") + u"\\*.txt"));
  EXPECT_FALSE(CanFindPath(Path("") + u"\\*.none"));
  EXPECT_FALSE(CanFindPath(Path("missing")));
}

TEST_F(SystemUtilsTest, MovesWithRetry) {
  // The read-only mark serves as a probe: as long as it is still there, no retry has cleared the
  // attributes.
  ASSERT_EQ(WideSetFileAttributes(Path("target.txt"), faReadOnly | faArchive), 0u);

  const MoveResult missing = MoveFileRetry(Path("missing.txt"), Path("target.txt"), true);
  EXPECT_FALSE(missing.moved);
  EXPECT_EQ(missing.error, win::ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(WideGetFileAttributes(Path("target.txt")) & faReadOnly, faReadOnly);

  // Not to be replaced: fails with 183 and leaves the target as it was.
  const MoveResult kept = MoveFileRetry(Path("source.txt"), Path("target.txt"), false);
  EXPECT_FALSE(kept.moved);
  EXPECT_EQ(kept.error, win::ERROR_ALREADY_EXISTS);
  EXPECT_EQ(WideGetFileAttributes(Path("target.txt")) & faReadOnly, faReadOnly);
  EXPECT_EQ(tree.ReadFile("target.txt"), "old");

  // A read-only target refuses the first attempt; the second replaces it.
  EXPECT_EQ(MoveFileWide(Path("source.txt"), Path("target.txt"), true).error,
            win::ERROR_ACCESS_DENIED);
  // Relies on the failed attempt above having left both files in place. The retry clears the mark,
  // then moves, so source.txt disappears.
  const MoveResult replaced = MoveFileRetry(Path("source.txt"), Path("target.txt"), true);
  EXPECT_TRUE(replaced.moved);
  EXPECT_EQ(replaced.error, 0u);
  EXPECT_EQ(tree.ReadFile("target.txt"), "new");
  EXPECT_FALSE(tree.Exists("source.txt"));

  EXPECT_EQ(MoveFileRetry(Path("target.txt"), Path("nofolder/x"), false).error,
            win::ERROR_PATH_NOT_FOUND);
}

TEST_F(SystemUtilsTest, ClearingAttributes) {
  // Two marks are set to show the selection: read-only goes and archive stays.
  ASSERT_EQ(WideSetFileAttributes(Path("empty.txt"), faReadOnly | faArchive), 0u);
  ClearFileAttributes(Path("empty.txt"));
  EXPECT_EQ(WideGetFileAttributes(Path("empty.txt")), faArchive);
  ClearFileAttributes(Path("missing.txt"));
  EXPECT_FALSE(tree.Exists("missing.txt"));
  EXPECT_EQ(ReadSymbolicLink(Path("empty.txt")), u"");
  // Nothing exists at the target, which shows that the link is read and not followed.
  std::filesystem::create_symlink("../elsewhere/target.txt", tree.Host("link"));
  EXPECT_EQ(ReadSymbolicLink(Path("link")), u"..\\elsewhere\\target.txt");
}

TEST_F(SystemUtilsTest, VolumeRootsLabelsAndSizes) {
  struct Case {
    std::string_view path, root;
  } cases[] = {
      {R"(C:\data\x)", "C:"},
      {"C:", "C:"},
      {R"(\\srv\share\x)", R"(\\srv\share\)"},
      {R"(\\srv\share)", R"(\\srv\share\)"},
      {R"(\\srv)", R"(\\srv\)"},
      {"data", "data"},
  };
  for (const auto& c : cases) EXPECT_EQ(VolumeRootA(c.path), c.root) << c.path;
  EXPECT_THROW(VolumeRootA("ab"), KZUtilsException);

  const AnsiString folder = win::WideToAnsi(Path("folder"));
  // The label depends on the machine and is not checked; the call is made for the flags it
  // records.
  GetVolumeNameA(folder);
  EXPECT_NE(LastVolumeFileSystemFlags(), 0u);
  EXPECT_EQ(GetVolumeNameA("x"), "");
  // The failed lookup has cleared the flags of the successful one before it.
  EXPECT_EQ(LastVolumeFileSystemFlags(), 0u);
  EXPECT_EQ(GetVolumeNameA(R"(Q:\x)"), "");
  EXPECT_EQ(FindDriveByVolumeLabel(""), "");
  EXPECT_EQ(FindDriveByVolumeLabel("no volume has this label"), "");

  // An invalid name makes it try again from the alternative folders, which
  // leaves the current folder as it was.
  const WideString before = win::GetCurrentDirectoryW();
  const AnsiString alternatives[] = {folder, folder};
  // The explicit length 4 keeps the zero character inside the name; without it the text would end
  // after "/a".
  EXPECT_EQ(GetVolumeNameA(std::string("/a\0b", 4), alternatives), "");
  EXPECT_EQ(win::GetCurrentDirectoryW(), before);

  EXPECT_GT(GetDiskTotalSize(folder), 0);
  EXPECT_EQ(GetDiskTotalSize(R"(Q:\)"), 0);
  EXPECT_EQ(GetDiskTotalSize(R"(\\nowhere\share)"), 0);
}

TEST_F(SystemUtilsTest, ErrorTexts) {
  win::SetLastError(0);
  EXPECT_EQ(GetSystemErrorText("", "", false, 0), "");
  EXPECT_EQ(LastErrorText(true, 0), "The operation completed successfully.");
  EXPECT_EQ(GetSystemErrorText("(", ")", false, 2), "(The system cannot find the file specified.)");
  // From here the last error 5 takes precedence over the code 2 passed in; SystemErrorTextForCodeA
  // still goes by its code alone.
  win::SetLastError(5);
  EXPECT_EQ(LastErrorText(false, 2), "Access is denied.");
  EXPECT_EQ(ErrorTextWithPrefix("Error: ", 2), "Error: Access is denied.");
  EXPECT_EQ(SystemErrorTextForCodeA("", "", false, 3),
            "The system cannot find the path specified.");
  EXPECT_EQ(SystemErrorTextForCodeA("", "", false, 0), "");

  // The temp file text must match in full, so one blank at its end already gives the default 7.
  // The messages for 32 and 33 are found anywhere in a text.
  EXPECT_EQ(ErrorCodeFromMessageA("Error writing to temp file", 7), 39);
  EXPECT_EQ(ErrorCodeFromMessageA("Error writing to temp file ", 7), 7);
  EXPECT_EQ(ErrorCodeFromMessageA("Copy failed: " + win::SystemErrorText(32), 7), 32);
  EXPECT_EQ(ErrorCodeFromMessageA(win::SystemErrorText(33) + " (x)", 7), 33);
  EXPECT_EQ(ErrorCodeFromMessageA("", 7), 7);
}

TEST_F(SystemUtilsTest, NetworkNamesFromTheDriveTable) {
  // Drive D: and the share stand for the same host folder, and this common folder gives D: its
  // network name.
  win::SetDriveTable({{u"D:", tree.Host("folder")}, {uR"(\\nas\data)", tree.Host("folder")}});
  WideString local = uR"(C:\x)";
  EXPECT_FALSE(MappedDriveToUnc(local, true));
  EXPECT_EQ(local, uR"(C:\x)");
  EXPECT_EQ(ExpandDriveToUnc(uR"(D:\sub)", false), uR"(\\nas\data)");
  WideString mapped = uR"(D:\sub\file)";
  EXPECT_TRUE(MappedDriveToUnc(mapped, false));
  EXPECT_EQ(mapped, uR"(\\nas\data\sub\file)");
  EXPECT_EQ(GetNetworkConnection(u"D:"), uR"(\\nas\data)");
  EXPECT_EQ(GetNetworkConnection(u"Q:"), u"");
  EXPECT_EQ(GetNetworkUserName(u"D:"), u"");  // not an SMB mount

  EXPECT_EQ(GetMachineOfPath(uR"(\\nas\data\sub)"), u"nas");
  EXPECT_EQ(GetMachineOfPath(uR"(C:\home)"), ComputerName());
  // For another machine both fields hold its name; for this computer uncName is still filled while
  // the argument stays empty.
  const NetApiServer remote = GetServerForNetApi(uR"(\\nas\data\sub)");
  EXPECT_EQ(remote.uncName, uR"(\\nas)");
  EXPECT_EQ(remote.serverArgument, WideString(uR"(\\nas)"));
  const NetApiServer here = GetServerForNetApi(uR"(C:\home)");
  EXPECT_EQ(here.uncName, u"\\\\" + ComputerName());
  EXPECT_FALSE(here.serverArgument);

  // The share functions are missing here.
  EXPECT_EQ(LocalPathToShareUnc(uR"(C:\home)"), uR"(C:\home)");
}

TEST_F(SystemUtilsTest, StartingPrograms) {
  // The reference is expanded before the start, so sh receives "exit 3" and the exit code proves
  // that the value arrived.
  win::SetEnvironmentVariable(u"SYSTEM_UTILS_EXIT", u"3");
  StartedProgram kept =
      ShellExecuteProgram(u"sh", uR"(-c "exit %SYSTEM_UTILS_EXIT%")", false, true, false);
  ASSERT_TRUE(kept);
  ASSERT_TRUE(kept.process.IsValid());
  EXPECT_EQ(win::WaitForSingleObject(kept.process, kPatience), win::WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(win::GetExitCodeProcess(kept.process, code));
  EXPECT_EQ(code, 3u);
  win::SetEnvironmentVariable(u"SYSTEM_UTILS_EXIT", u"");

  const StartedProgram closed = ShellExecuteProgramA("true", "", true, false, false);
  EXPECT_TRUE(closed);
  EXPECT_FALSE(closed.process.IsValid());

  EXPECT_FALSE(ShellExecuteProgram(u"true", u"", true, false, true));
  EXPECT_EQ(win::GetLastError(), win::ERROR_NOT_SUPPORTED);
  EXPECT_FALSE(ShellExecuteProgram(u"no-such-program-here", u"", true, false, false));
  EXPECT_EQ(win::GetLastError(), win::ERROR_FILE_NOT_FOUND);
}

TEST(SystemUtilsFacts, ComputerAndMemory) {
  const WideString name = ComputerName();
  EXPECT_FALSE(name.empty());
  EXPECT_LE(name.size(), 15u);
  EXPECT_GE(GetAllocatedMemorySize(), 0);
  EXPECT_GT(GetAvailableMemorySize(), 0);
}

// The list building measures its growth by this: memory a worker thread fills must show,
// whichever allocator serves the thread.
TEST(SystemUtilsFacts, MemoryFilledByAThreadCountsAsHeld) {
  // 64 MiB stands out from the usual changes of the resident size; half of it is enough below, as
  // other pages may be released meanwhile.
  constexpr std::size_t kFilled = 64 << 20;
  const Int64 before = GetAllocatedMemorySize();
  std::vector<char> block;
  // Writing every byte makes the pages resident. The vector belongs to the outer scope, so its
  // memory outlives the thread and is still held when measured.
  std::thread([&] { block.assign(kFilled, 'x'); }).join();
  EXPECT_GE(GetAllocatedMemorySize() - before, Int64(kFilled / 2));
}

}  // namespace
}  // namespace base
