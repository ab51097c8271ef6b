// Partial updating through the program: only the changed page is written, and a run killed
// during an update leaves the old or the new file.
#include "scheduler/ProgramTesting.h"

namespace scheduler {
namespace {

using namespace program_testing;

ino_t InodeOf(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

// A one-way profile with the database and partial updating, and a file it has copied once.
class PartialUpdateProgramTest : public ProgramTest {
 protected:
  void StorePartialProfile(double speedLimit = 0) {
    StoreProfile("Part", [&](profile::tSyncProfileBase& p) {
      p.UseQuellin = true;
      p.PartialFileUpdating = true;
      p.ObeySpeedLimit = speedLimit > 0;
      p.SpeedLimit = speedLimit;
    });
  }

  // What the program writes before it does anything: nothing, but a sanitizer's runtime
  // may write a file of its own at every start.
  long long StartUpWriteBytes() {
    const long long before = IoCounterSoFar("write_bytes");
    ProgramProcess help({"--help"}, Host("help.out"));
    EXPECT_EQ(help.WaitForExit(30s), kExitSuccess);
    return IoCounterSoFar("write_bytes") - before;
  }

  // The source gets `content`, newer than the destination.
  void ChangeSource(const std::string& content) {
    const auto before = std::filesystem::last_write_time(Host("left/big.bin"));
    scratch_.Folder().WriteFile("left/big.bin", content);
    std::filesystem::last_write_time(Host("left/big.bin"), before + std::chrono::seconds(10));
  }
};

TEST_F(PartialUpdateProgramTest, OnlyTheChangedPageIsWrittenAndTheDestinationIsUpdated) {
  const std::string old = SlicedContent(20, 0);
  std::string changed = old;
  changed[7 * kSlice + 4096] = '#';
  scratch_.Folder().WriteFile("left/big.bin", old);
  StorePartialProfile();
  ASSERT_EQ(RunStoredProfile("Part").exitCode, kExitSuccess);
  ChangeSource(changed);
  const ino_t inode = InodeOf(Host("right/big.bin"));

  const long long before = IoCounterSoFar("write_bytes");
  const RunOutcome update = RunStoredProfile("Part");
  const long long written = IoCounterSoFar("write_bytes") - before - StartUpWriteBytes();

  ASSERT_EQ(update.exitCode, kExitSuccess) << update.log;
  EXPECT_TRUE(ReadText(Host("right/big.bin")) == changed);
  EXPECT_NE(update.log.find("Transfer amount saved due to partial file updating"),
            std::string::npos)
      << update.log;
  // The changed page, its old bytes in the journal, the database and the log: less than one
  // slice of the 4 MB file.
  ASSERT_GE(before, 0) << "no I/O accounting";
  EXPECT_LT(written, (long long)kSlice) << update.log;
  const bool sharesBlocks = [&] {
    scratch_.Folder().WriteFile("probe", "x");
    return win::ReflinkFileW(win::WindowsPathOf(Host("probe")),
                             win::WindowsPathOf(Host("probe.clone")));
  }();
  if (!sharesBlocks) {
    EXPECT_EQ(InodeOf(Host("right/big.bin")), inode) << "updated in place";
  }
  EXPECT_FALSE(std::filesystem::exists(Host("right/big.bin.$vrldundo$")));
}

// A run killed at any moment of a partial update leaves the destination old or new, or
// with a journal that the next run's listing rolls back to the old content before it looks
// at the file; never a mixture. The kill moments come from a seeded random sequence; each
// seed's rounds are a test of their own, so that they run in parallel.
class PartialUpdateKillTest : public PartialUpdateProgramTest,
                              public ::testing::WithParamInterface<unsigned> {};

TEST_P(PartialUpdateKillTest, AKilledUpdateLeavesTheOldOrTheNewFileNeverAMixture) {
  const std::string first = SlicedContent(10, 0);
  // Every other slice differs: the update writes some slices and passes over others.
  std::string second = first;
  for (size_t k = 0; k < 10; k += 2) second[k * kSlice + 5] = '#';
  scratch_.Folder().WriteFile("left/big.bin", first);
  // About half a second per update.
  StorePartialProfile(4.0);
  StoreProfile("Check", [&](profile::tSyncProfileBase& p) {
    p.LeftPath = win::WindowsPathOf(Host("right"));
    p.RightPath = win::WindowsPathOf(Host("check"));
  });
  ASSERT_EQ(RunStoredProfile("Part").exitCode, kExitSuccess);
  std::mt19937 random(GetParam());
  int rolledBack = 0;
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string source = ReadText(Host("left/big.bin"));
    if (ReadText(Host("right/big.bin")) == source) {
      // The last update was complete: a run records it (the kill may have come before the
      // database was saved), and the source changes again.
      ASSERT_EQ(RunStoredProfile("Part").exitCode, kExitSuccess);
      ChangeSource(source == first ? second : first);
    }
    const std::string old = ReadText(Host("right/big.bin"));
    const std::string now = ReadText(Host("left/big.bin"));
    const int inotify = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(::inotify_add_watch(inotify, Host("right").c_str(), IN_CREATE), 0);
    {
      ProgramProcess killed({"/INI=" + Settings(), "/LOGPATH=" + Host("logs/killed"), "/RUN=Part"},
                            Host("killed.out"));
      // Until the update begins, or the run ends without one (a whole copy).
      for (int step = 0; step < 200; ++step) {
        if (WaitForNewFile(inotify, "big.bin.$vrldundo$", 50ms) || killed.WaitForExit(0ms) >= 0)
          break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(random() % 450));
      killed.Signal(SIGKILL);
      killed.WaitForExit(10s);
    }
    ::close(inotify);
    const bool journalLeft = std::filesystem::exists(Host("right/big.bin.$vrldundo$"));
    if (!journalLeft) {
      const std::string whole = ReadText(Host("right/big.bin"));
      EXPECT_TRUE(whole == old || whole == now) << "without a journal the file is whole";
    }
    // Every third round a run of another profile that reads the folder rolls the file back
    // in its listing; the other rounds use the same roll-back directly, which is quicker.
    if (round % 3 == 0) {
      const RunOutcome check = RunStoredProfile("Check");
      ASSERT_EQ(check.exitCode, kExitSuccess) << check.log;
      EXPECT_EQ(check.log.find("Restored the old content of ") != std::string::npos, journalLeft)
          << check.log;
      EXPECT_TRUE(ReadText(Host("check/big.bin")) == ReadText(Host("right/big.bin")));
    } else {
      win::DWORD error = 0;
      base::RollBackInterruptedUpdate(win::WindowsPathOf(Host("right/big.bin")), error);
      EXPECT_EQ(error, 0u);
    }
    const std::string after = ReadText(Host("right/big.bin"));
    EXPECT_TRUE(after == old || after == now);
    if (journalLeft && after == old) ++rolledBack;
    EXPECT_FALSE(std::filesystem::exists(Host("right/big.bin.$vrldundo$")));
  }
  EXPECT_GT(rolledBack, 0) << "no kill came during an update";
  // The profile goes on from whatever a kill left.
  const RunOutcome last = RunStoredProfile("Part");
  ASSERT_EQ(last.exitCode, kExitSuccess) << last.log;
  EXPECT_TRUE(ReadText(Host("right/big.bin")) == ReadText(Host("left/big.bin"))) << last.log;
}

INSTANTIATE_TEST_SUITE_P(Seeds, PartialUpdateKillTest, ::testing::Values(38u, 71u));

}  // namespace
}  // namespace scheduler
