// Profile options over local folders: older versions, deleted files kept, copy-all-or-nothing,
// folder times, the verification report, the speed limit, empty folders, permissions, links
// and special files, and the temporary copy a killed run leaves.
#include "scheduler/ProgramTesting.h"

namespace scheduler {
namespace {

using namespace program_testing;

// A profile that keeps older versions keeps the replaced destination under a numbered name.
TEST_F(ProgramTest, AReplacedFileIsKeptAsAnOlderVersionWhenTheProfileSaysSo) {
  StoreProfile("Versions", [](profile::tSyncProfileBase& p) { p.KeepBackupVersions = true; });
  scratch_.Folder().WriteFile("left/v.txt", "first");
  ASSERT_EQ(RunStoredProfile("Versions").exitCode, kExitSuccess);
  scratch_.Folder().WriteFile("left/v.txt", "second, longer");
  const RunOutcome run = RunStoredProfile("Versions");
  EXPECT_EQ(run.exitCode, kExitSuccess) << run.log;
  EXPECT_EQ(ReadText(Host("right/v.txt")), "second, longer");
  EXPECT_EQ(ReadText(Host("right/v.$1$.txt")), "first") << run.log;
}

// A mirror that keeps deleted files moves them into the profile's folder for them; deleting
// them outright would lose what the profile was set up to keep.
TEST_F(ProgramTest, AMirrorMovesDeletedFilesIntoTheFolderTheProfileNames) {
  std::filesystem::create_directories(Host("deleted"));
  StoreProfile("Keeping", [this](profile::tSyncProfileBase& p) {
    p.ExactMirror = true;
    p.MoveDeletedFiles = true;
    p.MoveDeletedFilesInto = win::WindowsPathOf(Host("deleted"));
  });
  scratch_.Folder().WriteFile("left/gone.txt", "keep me");
  ASSERT_EQ(RunStoredProfile("Keeping").exitCode, kExitSuccess);
  std::filesystem::remove(Host("left/gone.txt"));
  const RunOutcome run = RunStoredProfile("Keeping");
  EXPECT_EQ(run.exitCode, kExitSuccess) << run.log;
  EXPECT_FALSE(std::filesystem::exists(Host("right/gone.txt")));
  EXPECT_EQ(ReadText(Host("deleted/gone.txt")), "keep me") << run.log;
}

// "Copy Only If All Files Copyable" copies all or nothing. Another process holds a source
// open sharing nothing, which keeps it from the run whoever runs it (root too); the check
// names it and the run copies nothing, makes no folder and leaves no test file. Without the
// option the other files are copied.
TEST_F(ProgramTest, CopyOnlyIfAllFilesCopyableCopiesNothingWhenOneSourceCannotBeRead) {
  scratch_.Folder().WriteFile("left/held.txt", "held");
  const WideString held = win::WindowsPathOf(Host("left/held.txt"));
  const win::FileHandle holder =
      win::CreateFileW(held, win::GENERIC_READ, 0, win::OPEN_EXISTING, 0);
  ASSERT_TRUE(holder.IsValid());
  StoreProfile("AllOrNothing", [](profile::tSyncProfileBase& p) { p.PrecheckCopyability = true; });

  const RunOutcome refused = RunStoredProfile("AllOrNothing");

  EXPECT_EQ(refused.exitCode, kExitRunFailed) << refused.log;
  EXPECT_NE(refused.log.find("Unable to read file - stopping due to the checkbox \"Copy Only If "
                             "All Files Copyable\": " +
                             Host("left/held.txt")),
            std::string::npos)
      << refused.log;
  EXPECT_TRUE(std::filesystem::is_empty(Host("right"))) << refused.log;

  StoreProfile("AllOrNothing", [](profile::tSyncProfileBase& p) { p.PrecheckCopyability = false; });
  const RunOutcome partial = RunStoredProfile("AllOrNothing");
  EXPECT_EQ(ReadText(Host("right/a.txt")), "alpha") << partial.log;
  EXPECT_EQ(ReadText(Host("right/sub/b.txt")), "beta") << partial.log;
  EXPECT_FALSE(std::filesystem::exists(Host("right/held.txt")));
}

// A destination that cannot take a write stops the check too, and the test write leaves
// nothing behind in a destination that can. A symbolic link, which no run copies, is no
// reason to stop.
TEST_F(ProgramTest, CopyOnlyIfAllFilesCopyableTestsDestinationsWithoutLeavingAnything) {
  std::filesystem::create_symlink("a.txt", Host("left/link.txt"));
  scratch_.Folder().WriteFile("right/a.txt", "old");
  std::filesystem::last_write_time(
      Host("right/a.txt"),
      std::filesystem::last_write_time(Host("left/a.txt")) - std::chrono::hours(1));
  const WideString busy = win::WindowsPathOf(Host("right/a.txt"));
  StoreProfile("Destinations", [](profile::tSyncProfileBase& p) { p.PrecheckCopyability = true; });
  {
    const win::FileHandle holder =
        win::CreateFileW(busy, win::GENERIC_READ, 0, win::OPEN_EXISTING, 0);
    ASSERT_TRUE(holder.IsValid());
    const RunOutcome refused = RunStoredProfile("Destinations");
    EXPECT_EQ(refused.exitCode, kExitRunFailed) << refused.log;
    EXPECT_NE(refused.log.find("Unable to write to file - stopping due to the checkbox \"Copy "
                               "Only If All Files Copyable\": " +
                               Host("right/a.txt")),
              std::string::npos)
        << refused.log;
    EXPECT_EQ(ReadText(Host("right/a.txt")), "old");
    EXPECT_FALSE(std::filesystem::exists(Host("right/sub")));
  }
  const RunOutcome copied = RunStoredProfile("Destinations");
  EXPECT_EQ(copied.exitCode, kExitSuccess) << copied.log;
  EXPECT_EQ(ReadText(Host("right/a.txt")), "alpha");
  std::vector<std::string> names;
  for (const auto& item : std::filesystem::recursive_directory_iterator(Host("right")))
    names.push_back(std::filesystem::relative(item.path(), Host("right")).string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "sub", "sub/b.txt"}));
}

// Copying into a folder gives it a new time; after the copying each destination folder in
// which something changed, at any depth, carries its source folder's time again.
TEST_F(ProgramTest, FoldersTheRunChangedCarryTheirSourceFoldersTimesAgain) {
  scratch_.Folder().WriteFile("left/sub/deep/deeper/c.txt", "gamma");
  const auto old = std::filesystem::last_write_time(Host("left/a.txt")) - std::chrono::hours(48);
  const std::vector<std::string> folders = {"sub", "sub/deep", "sub/deep/deeper"};
  for (size_t i = 0; i < folders.size(); ++i)
    std::filesystem::last_write_time(Host("left/" + folders[i]), old - std::chrono::hours(i));
  StoreProfile("FolderTimes", [](profile::tSyncProfileBase& p) { p.CompareFolderTimes = true; });

  const RunOutcome run = RunStoredProfile("FolderTimes");

  ASSERT_EQ(run.exitCode, kExitSuccess) << run.log;
  ASSERT_EQ(ReadText(Host("right/sub/deep/deeper/c.txt")), "gamma");
  for (const std::string& folder : folders) {
    EXPECT_EQ(std::filesystem::last_write_time(Host("right/" + folder)),
              std::filesystem::last_write_time(Host("left/" + folder)))
        << folder << "\n"
        << run.log;
  }
}

// The verification report after a run names the files the sides still differ in, and none
// when they match.
TEST_F(ProgramTest, TheVerificationReportNamesTheFilesInWhichTheSidesDiffer) {
  scratch_.Folder().WriteFile("right/old.txt", "only here");
  scratch_.Folder().WriteFile("right/sub/older.txt", "only here too");
  StoreProfile("Verify", [](profile::tSyncProfileBase& p) { p.VerifyAfterRun = true; });

  const RunOutcome differing = RunStoredProfile("Verify");

  EXPECT_EQ(differing.exitCode, kExitSuccess) << differing.log;
  const auto has = [](const std::string& log, const std::string& text) {
    return log.find(text) != std::string::npos;
  };
  EXPECT_TRUE(has(differing.log, "Verification Results for Profile Verify")) << differing.log;
  EXPECT_TRUE(has(differing.log, "        2 Files    |          4 Files")) << differing.log;
  EXPECT_TRUE(has(differing.log,
                  "Files found only on right-hand side (2)\r\n\\old.txt \r\n"
                  "\\sub\\older.txt \r\n\r\n"))
      << differing.log;
  EXPECT_TRUE(has(differing.log, "Differing files (not identical):             0"));
  EXPECT_FALSE(has(differing.log, "Files found only on left-hand side (")) << differing.log;

  std::filesystem::remove(Host("right/old.txt"));
  std::filesystem::remove(Host("right/sub/older.txt"));
  const RunOutcome identical = RunStoredProfile("Verify");
  EXPECT_EQ(identical.exitCode, kExitSuccess) << identical.log;
  EXPECT_TRUE(has(identical.log, "Files found only on right-hand side:         0"))
      << identical.log;
  EXPECT_TRUE(has(identical.log, "Differing files (not identical):             0"));
  EXPECT_FALSE(has(identical.log, "hand side (")) << identical.log;
}

TEST_F(ProgramTest, AStoredSpeedLimitBoundsTheRateOfTheCopy) {
  constexpr double kMebibytesPerSecond = 0.1;
  const std::string content(150 * 1024, 'x');  // about 1.5 s at the limit
  scratch_.Folder().WriteFile("left/big.bin", content);
  StoreProfile("Slow", [&](profile::tSyncProfileBase& p) {
    p.ObeySpeedLimit = true;
    p.SpeedLimit = kMebibytesPerSecond;
  });

  const auto start = std::chrono::steady_clock::now();
  const RunOutcome run = RunStoredProfile("Slow");
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

  ASSERT_EQ(run.exitCode, kExitSuccess) << run.log;
  EXPECT_EQ(ReadText(Host("right/big.bin")), content);
  constexpr double kBound = 1.5 * kMebibytesPerSecond * 1024 * 1024;  // bytes per second
  EXPECT_LT(double(content.size()) / elapsed.count(), kBound) << elapsed.count() << " s";
  // The copier's own measure, which leaves out the program's start and the listing.
  std::smatch rate;
  ASSERT_TRUE(std::regex_search(
      run.log, rate, std::regex(R"(Transfer rate for fastest file *: ([0-9.,]+) kB/sec)")))
      << run.log;
  std::string kilobytes = rate[1];
  std::erase(kilobytes, ',');
  EXPECT_LT(std::stod(kilobytes) * 1024, kBound) << run.log;
}

// Empty folders are made on the side the profile copies to: a one-way profile makes the left
// ones on the right, a two-way profile makes each side's on the other.
TEST_F(ProgramTest, EmptyFoldersAreMadeOnTheSidesTheProfileCopiesTo) {
  const struct {
    const char* profile;
    bool twoWay;
  } cases[] = {{"OneWay", false}, {"TwoWay", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.profile);
    const std::string left = std::string("left-") + c.profile;
    const std::string right = std::string("right-") + c.profile;
    for (const std::string& folder : {left + "/empty", left + "/deep/er", right + "/right-only"}) {
      scratch_.Folder().MakeFolder(folder);
    }
    StoreProfile(c.profile, [&](profile::tSyncProfileBase& p) {
      p.LeftPath = win::WindowsPathOf(Host(left));
      p.RightPath = win::WindowsPathOf(Host(right));
      if (c.twoWay) MakeTwoWay(p);
    });

    const RunOutcome run = RunStoredProfile(c.profile);

    ASSERT_EQ(run.exitCode, kExitSuccess) << run.log;
    EXPECT_TRUE(std::filesystem::is_directory(Host(right + "/empty"))) << run.log;
    EXPECT_TRUE(std::filesystem::is_directory(Host(right + "/deep/er"))) << run.log;
    EXPECT_EQ(std::filesystem::is_directory(Host(left + "/right-only")), c.twoWay) << run.log;
  }
}

mode_t ModeOf(const std::string& path) {
  struct stat status {};
  EXPECT_EQ(::stat(path.c_str(), &status), 0) << path;
  return status.st_mode & 07777;
}

// Copies are never more open than their sources, and the folders the program makes for
// itself are its user's alone, whatever the umask the program starts with.
class ProgramPermissionsTest : public ProgramTest, public ::testing::WithParamInterface<mode_t> {};

TEST_P(ProgramPermissionsTest, NewCopiesGetTheirSourcesPermissions) {
  const struct {
    const char* path;  // below "left" and "right"
    mode_t mode;
    bool folder;
  } sources[] = {
      {"private", 0700, true}, {"private/key", 0600, false}, {"group-read", 0640, false},
      {"shared", 0755, true},  {"shared/tool", 0751, false}, {"read-only", 0444, false},
  };
  for (const auto& source : sources) {
    const std::string path = "left/" + std::string(source.path);
    if (source.folder) {
      scratch_.Folder().MakeFolder(path);
    } else {
      scratch_.Folder().WriteFile(path, source.path);
    }
    ASSERT_EQ(::chmod(Host(path).c_str(), source.mode), 0);
  }
  StoreProfile("Private", [](profile::tSyncProfileBase& p) { MakeTwoWay(p); });

  const RunOutcome run = RunStoredProfile("Private", GetParam());

  ASSERT_EQ(run.exitCode, kExitSuccess) << run.log;
  for (const auto& source : sources) {
    EXPECT_EQ(ModeOf(Host("right/" + std::string(source.path))), source.mode) << source.path;
  }
  const std::string programFolder = Host("config/Vorelda");
  for (const std::string& own :
       {programFolder, programFolder + "/Database", LogFolder("Private", 1)}) {
    EXPECT_EQ(ModeOf(own), 0700u) << own;
  }
}

INSTANTIATE_TEST_SUITE_P(Umasks, ProgramPermissionsTest, ::testing::Values(0000, 0022),
                         [](const auto& info) {
                           return info.param == 0 ? "umask000" : "umask022";
                         });

// The stored profile "Demo" run once over sides that hold links and special files.
class ProgramSidesTest : public ProgramTest {
 protected:
  ProgramSidesTest() { StoreDueProfile("Demo"); }
};

TEST_F(ProgramSidesTest, NothingIsWrittenThroughALinkBelowTheDestination) {
  scratch_.Folder().MakeFolder("outside");
  std::filesystem::create_directory_symlink(Host("outside"), Host("right/sub"));
  const RunOutcome run = RunStoredProfile("Demo");
  const std::string& log = run.log;
  EXPECT_TRUE(std::filesystem::is_empty(Host("outside"))) << log;
  EXPECT_TRUE(std::filesystem::is_symlink(Host("right/sub")));
  EXPECT_EQ(ReadText(Host("right/a.txt")), "alpha");
  EXPECT_EQ(run.exitCode, kExitRunFailed) << log;
  EXPECT_NE(log.find("Skipped symbolic link: "), std::string::npos) << log;
  EXPECT_NE(log.find("stopped after reaching a symbolic link"), std::string::npos) << log;
}

TEST_F(ProgramSidesTest, LinksAndSpecialFilesOfTheSourceAreSkippedWithALogLineEach) {
  ASSERT_EQ(::mkfifo(Host("left/sub/pipe").c_str(), 0600), 0);
  std::filesystem::create_symlink(Host("left/a.txt"), Host("left/link.txt"));
  const RunOutcome run = RunStoredProfile("Demo");
  const std::string& log = run.log;
  EXPECT_EQ(run.exitCode, kExitSuccess) << log;
  EXPECT_EQ(ReadText(Host("right/sub/b.txt")), "beta");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(Host("right/sub/pipe"))));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(Host("right/link.txt"))));
  const auto lineWith = [&](const std::string& start) {
    const size_t at = log.find(start);
    return at == std::string::npos ? std::string() : log.substr(at, log.find('\n', at) - at);
  };
  EXPECT_NE(lineWith("Skipped special file (device, pipe or socket): ").find("pipe"),
            std::string::npos)
      << log;
  EXPECT_NE(lineWith("Skipped symbolic link: ").find("link.txt"), std::string::npos) << log;
}

// A run killed while it overwrites a file leaves its temporary copy; the next run of the
// profile removes it, and only it: a file that merely looks alike stays.
TEST_F(ProgramTest, TheNextRunRemovesTheTemporaryCopyOfAKilledRun) {
  scratch_.Folder().WriteFile("left/big", std::string(32 << 20, 'n'));
  scratch_.Folder().WriteFile("right/big", "old");
  std::filesystem::last_write_time(
      Host("right/big"),
      std::filesystem::last_write_time(Host("left/big")) - std::chrono::hours(1));
  scratch_.Folder().WriteFile("right/notes.$$$", "the user's own");
  // Two seconds of copying at the limit, which the kill comes within however fast the disk.
  StoreProfile("Big", [](profile::tSyncProfileBase& p) {
    p.ObeySpeedLimit = true;
    p.SpeedLimit = 16;
  });
  const RunLogs logs(Host("logs"));
  const auto runArguments =
      std::vector<std::string>{"/INI=" + Settings(), "/LOGPATH=" + logs.Folder(), "/RUN=Big"};
  const int inotify = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(::inotify_add_watch(inotify, Host("right").c_str(), IN_CREATE), 0);
  {
    ProgramProcess killed(runArguments, Host("killed.out"));
    const bool overwriting = WaitForNewFile(inotify, "big.$$$", 20s);
    killed.Signal(SIGKILL);
    EXPECT_EQ(killed.WaitForExit(20s), -1);
    ::close(inotify);
    ASSERT_TRUE(overwriting) << ReadText(Host("killed.out"));
  }
  ASSERT_TRUE(std::filesystem::exists(Host("right/big.$$$")));
  const RunLogs nextLogs(Host("next-logs"));

  ProgramProcess next({"/INI=" + Settings(), "/LOGPATH=" + nextLogs.Folder(), "/RUN=Big"},
                      Host("next.out"));
  EXPECT_EQ(next.WaitForExit(60s), kExitSuccess) << ReadText(Host("next.out"));
  EXPECT_EQ(std::filesystem::file_size(Host("right/big")), size_t(32 << 20));
  std::vector<std::string> right;
  for (const auto& item : std::filesystem::directory_iterator(Host("right")))
    right.push_back(item.path().filename().string());
  std::sort(right.begin(), right.end());
  EXPECT_EQ(right, (std::vector<std::string>{"a.txt", "big", "notes.$$$", "sub"}));
  EXPECT_NE(nextLogs.Text().find("Removed the temporary copy an earlier run left: "),
            std::string::npos)
      << nextLogs.Text();
}

}  // namespace
}  // namespace scheduler
