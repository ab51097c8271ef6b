// The copier on real files: plain copies, replaced destinations, resuming,
// injected read and write faults, a changing source, folders, moves, cancel.
#include "engine/FileCopyClass.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>

#include "base/Paths.h"
#include "base/RemoteUrls.h"
#include "base/StoredNames.h"
#include "base/ThreadRunLog.h"
#include "engine/ZipPackages.h"
#include "platform/win/DateTime.h"
#include "platform/win/Errors.h"
#include "platform/win/FileCallFaults.h"
#include "platform/win/FileHandles.h"
#include "platform/win/FileInfo.h"
#include "platform/win/Text.h"
#include "testing/CopierTesting.h"
#include "testing/Environment.h"
#include "testing/RunLogCapture.h"

namespace engine {
namespace {

namespace fs = std::filesystem;
namespace win = platform::win;
using testing::CopierBench;
using testing::Pattern;

// Windows error codes that the tests inject as faults. The choice decides the path taken: the
// copier treats 112 and 23 as permanent and gives up at once, while 64 is retried when the run
// allows it, so a retry test has to inject 64.
constexpr DWORD kDiskFull = 112;
constexpr DWORD kCrcError = 23;
constexpr DWORD kNetNameDeleted = 64;
constexpr DWORD kIoDevice = 1117;

// A failed transfer to a server: the words of its error tell which side failed and how, so
// that a source another program holds is booked as locked, not as a failed transfer.
TEST(FileCopyClassTest, ATransferErrorIsClassifiedByItsWords) {
  // The opening words outweigh the reason that follows them: "Permission denied" after "CANNOT
  // OPEN SOURCE FILE" gives 32 on side 1, but after a server's "550" it gives 99 on side 2. The
  // row for code 33 builds its message from the system's own text, so it holds whatever wording
  // SystemErrorText returns.
  struct Case {
    std::string message;
    Int64 code;
    int side;
  };
  const Case cases[] = {
      {"CANNOT OPEN SOURCE FILE: /home/a.txt: Permission denied", 32, 1},
      {"Unable to open local file /home/a.txt: No such file or directory", 32, 1},
      {"500 Internal Server Error", 5, 2},
      {"Upload failed: " + win::SystemErrorText(33), 33, 1},
      {"Socket Error # 10054\r\nConnection reset by peer.", 99, 2},
      {"550 Permission denied", 99, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const TTransferFailure failure = ClassifyTransferError(c.message);
    EXPECT_EQ(failure.Code, c.code);
    EXPECT_EQ(failure.Side, c.side);
  }
}

TEST(FileCopyClassTest, CopiesAreByteIdenticalAndCarryTheSourceTime) {
  // The sizes cover a copy with no block, a one-byte block, exactly one full buffer, and 48 full
  // buffers with a 17-byte tail (3145745 = 48 * 65536 + 17).
  for (const size_t size : {size_t(0), size_t(1), size_t(65536), size_t(3 * 1048576 + 17)}) {
    SCOPED_TRACE(size);
    CopierBench bench;
    bench.copier.BufferCapacity = 65536;
    const std::string content = Pattern(size);
    bench.tree.WriteFile("source.bin", content);
    // Finer than the 100 ns that a FILETIME keeps: the copy has the source's time all the same.
    ASSERT_TRUE(bench.tree.SetModified("source.bin", 1600000000, 123456789));
    bench.tree.MakeFolder("out");

    EXPECT_EQ(bench.Copy("source.bin", "out/copy.bin"), 0);
    EXPECT_EQ(bench.Read("out/copy.bin"), content);
    // The time is compared as a timespec because a detour through FILETIME would cut the
    // nanoseconds to 123456700.
    const timespec copied = bench.tree.Modified("out/copy.bin");
    EXPECT_EQ(copied.tv_sec, 1600000000);
    EXPECT_EQ(copied.tv_nsec, 123456789);
    EXPECT_EQ(fs::directory_iterator(bench.tree.Host("out"))->path().filename(), "copy.bin");
    EXPECT_EQ(bench.copier.CopierState, csDone);
    // The field is -1 until the source has been read, so for the empty file this also checks that
    // a size of 0 is reported as a known size.
    EXPECT_EQ(bench.copier.Copy.ActualSourceSize, Int64(size));
  }
}

// Also a new file, which is written without a name until it is complete.
TEST(FileCopyClassTest, AFailedWriteLeavesTheOldDestinationAndNoWorkFile) {
  for (const bool existing : {true, false}) {
    // The cast gives both list elements the type DWORD, without which the braced list has no
    // single type to deduce. Neither code is retried, so the first failure settles the copy.
    for (const DWORD error : {kDiskFull, DWORD(5)}) {
      SCOPED_TRACE(::testing::Message() << "existing " << existing << ", error " << error);
      CopierBench bench;
      bench.copier.BufferCapacity = 65536;
      bench.tree.WriteFile("source.bin", Pattern(1048576, 2));
      if (existing) bench.tree.WriteFile("dest.bin", "the old destination");
      // The count is the number of writes let through first, so with 0 the very first write fails.
      // It is set after the bench has written its files and applies to the copy's own writes.
      win::FailWritesAfter(0, error);

      EXPECT_EQ(bench.Copy("source.bin", "dest.bin"), Int64(error));
      win::ClearWriteFailure();
      EXPECT_EQ(bench.Read("dest.bin"), existing ? "the old destination" : "<missing>");
      // The whole folder is compared, so a leftover under whatever temporary name shows up. The
      // two-name vector needs its parentheses because the macro would otherwise split its
      // arguments at the comma inside the braces.
      EXPECT_EQ(bench.Names(), existing ? (std::vector<std::string>{"dest.bin", "source.bin"})
                                        : std::vector<std::string>{"source.bin"});
      EXPECT_EQ(bench.copier.Copy.PackageTransferError, u"writing problems (full?)");
      EXPECT_EQ(bench.run.WriteFailureCount, 1);
    }
  }
}

// A copy whose flush or naming fails leaves the destination as it was, old or missing, with no
// work file, and fails with the error; on a pool copier's worker too, which a fault set for
// the whole run reaches.
TEST(FileCopyClassTest, AFailedFlushOrNamingLeavesTheOldDestinationAndNoWorkFile) {
  for (const bool parallel : {false, true}) {
    for (const bool existing : {true, false}) {
      for (const win::FileCall call : {win::FileCall::kFlush, win::FileCall::kRename}) {
        SCOPED_TRACE(::testing::Message() << "parallel " << parallel << ", existing " << existing
                                          << ", kind " << int(call));
        CopierBench bench;
        // Asks for the flush of the finished copy, so that the kFlush fault has a call to hit.
        bench.run.Options.FlushAfterCopy = true;
        bench.copier.Parallel = parallel;
        bench.tree.WriteFile("source.bin", Pattern(100000, 5));
        if (existing) bench.tree.WriteFile("dest.bin", "the old destination");
        // Set after the files are in place and lifted at the end of the round. The worker makes
        // its calls on its own thread, which a fault limited to this thread would miss. With no
        // old destination, the kRename fault has to catch the step that gives the unnamed copy its
        // name.
        const win::ScopedCallFault fault(
            call, 0, kIoDevice,
            parallel ? win::FaultReach::kWholeProcess : win::FaultReach::kThisThread);

        // On a parallel copier this value says only that the request was handed over. The outcome
        // is in LastResult, which may be read once the event has been signalled; the time limit
        // turns a worker that does not answer into a failed assertion.
        Int64 result = bench.Copy("source.bin", "dest.bin");
        if (parallel) {
          EXPECT_EQ(result, PendingCopyResult);
          ASSERT_TRUE(bench.run.CopierEvent.WaitFor(std::chrono::seconds(20)));
          result = bench.copier.LastResult;
        }
        EXPECT_EQ(result, Int64(kIoDevice));
        EXPECT_EQ(bench.Read("dest.bin"), existing ? "the old destination" : "<missing>");
        EXPECT_EQ(bench.Names(), existing ? (std::vector<std::string>{"dest.bin", "source.bin"})
                                          : std::vector<std::string>{"source.bin"});
      }
    }
  }
}

TEST(FileCopyClassTest, AFileUnderTheTemporaryNameIsNeverTouched) {
  CopierBench bench;
  bench.tree.WriteFile("source.txt", "new");
  bench.tree.WriteFile("copy.tx$", "someone's file");
  bench.tree.WriteFile("copy.txt.$$$", "another one");
  EXPECT_EQ(bench.Copy("source.txt", "copy.txt"), 0);
  EXPECT_EQ(bench.Read("copy.txt"), "new");
  EXPECT_EQ(bench.Read("copy.tx$"), "someone's file");
  EXPECT_EQ(bench.Read("copy.txt.$$$"), "another one");
  // Three files existed before the copy and four exist after it, so the copy's own temporary file
  // has been renamed or removed, whatever name it took beside the two occupied ones.
  EXPECT_EQ(bench.Names(),
            (std::vector<std::string>{"copy.tx$", "copy.txt", "copy.txt.$$$", "source.txt"}));
}

TEST(FileCopyClassTest, AnInterruptedCopyResumesFromItsVerifiedEnd) {
  CopierBench bench;
  // Keeps the unfinished copy under its ".incomplete" name after the failure; the second copy can
  // pick up nothing without it.
  bench.run.Options.ResumeTransfers = true;
  bench.copier.BufferCapacity = 65536;
  // Whole ranges of 8 MiB: the third write fails.
  const std::string content = Pattern(17 * 1048576 + 5, 3);
  bench.tree.WriteFile("source.bin", content);
  // The source splits into ranges of 8 MiB, 8 MiB and 1 MiB plus 5 bytes. Two writes pass and the
  // last one fails, which leaves a large partial file to resume.
  win::FailWritesAfter(2, kDiskFull);

  EXPECT_EQ(bench.Copy("source.bin", "dest.bin"), kDiskFull);
  win::ClearWriteFailure();
  EXPECT_FALSE(bench.tree.Exists("dest.bin"));
  // The partial file is found by its ending, since the rest of its name depends on the source's
  // time and size. The source must therefore stay unchanged between the two copies, or the second
  // would look for another name.
  std::string partialName;
  for (const auto& name : bench.Names()) {
    if (name.ends_with(".incomplete")) partialName = name;
  }
  ASSERT_FALSE(partialName.empty());
  const Int64 partialSize = bench.Size(partialName);
  // Makes sure that plenty of intact content remains once the last 3000 bytes are spoiled;
  // otherwise a resume point above 0 could not be expected.
  ASSERT_GT(partialSize, 3 * 1048576);
  // A crash may leave garbage at the end: the resume must not trust it.
  {
    // Opened for reading and writing together, because output mode alone would empty the file. The
    // size stays the same, so only the content can reveal the damage.
    std::fstream torn(bench.tree.Host(partialName),
                      std::ios::in | std::ios::out | std::ios::binary);
    torn.seekp(partialSize - 3000);
    torn << std::string(3000, 'X');
  }

  EXPECT_EQ(bench.Copy("source.bin", "dest.bin"), 0);
  // The resume may start no later than the first spoiled byte: a partial file of 16777216 bytes
  // would allow 16774216 at most. The check for more than 0 that follows shows that the copy
  // continued and did not begin again.
  EXPECT_LE(bench.copier.Copy.ResumeStart, partialSize - 3000);
  EXPECT_GT(bench.copier.Copy.ResumeStart, 0);
  // Compared inside EXPECT_TRUE so that a mismatch does not print 17 MiB of content.
  EXPECT_TRUE(bench.Read("dest.bin") == content);
  EXPECT_FALSE(bench.tree.Exists(partialName));
}

// A new file's copy takes its temporary name for the retry, and continues under it.
TEST(FileCopyClassTest, ATransientWriteErrorIsRetriedFromAVerifiedPoint) {
  for (const bool existing : {true, false}) {
    SCOPED_TRACE(existing ? "existing" : "new");
    CopierBench bench;
    bench.run.Options.RetryOnErrors = true;
    bench.run.Options.RetryMinutes = 1;
    bench.copier.BufferCapacity = 65536;
    const std::string content = Pattern(12 * 1048576, 4);
    bench.tree.WriteFile("source.bin", content);
    if (existing) bench.tree.WriteFile("dest.bin", "old");
    // The 12 MiB source takes a range of 8 MiB and one of 4 MiB. The first write passes and the
    // second fails, so the retry has written content to verify and continue from.
    win::FailWritesAfter(1, kNetNameDeleted);
    // The fault ends at the first pause of the wait, so the first retry already succeeds. That
    // makes the pause count exact: one wait of 5 seconds in steps of a tenth of a second is 50
    // pauses.
    bench.OnPause = [] { win::ClearWriteFailure(); };

    EXPECT_EQ(bench.Copy("source.bin", "dest.bin"), 0);
    EXPECT_TRUE(bench.Read("dest.bin") == content);
    EXPECT_EQ(bench.Pauses, 50);
    EXPECT_EQ(bench.Names(), (std::vector<std::string>{"dest.bin", "source.bin"}));
  }
}

TEST(FileCopyClassTest, ReadErrorsArePermanentOrRetried) {
  struct Case {
    DWORD error;
    bool retryOn;
    bool recovers;  // the fault clears at the first pause
    Int64 result;
    int pauses;
  };
  const Case cases[] = {
      {kCrcError, true, true, kCrcError, 0},                 // permanent: never retried
      {kNetNameDeleted, false, true, kNetNameDeleted, 0},    // no retry, nobody to ask
      {kNetNameDeleted, true, true, 0, 50},                  // retried after 5 s, then copied
      {kNetNameDeleted, true, false, kNetNameDeleted, 600},  // a minute of 5-second waits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    CopierBench bench;
    bench.run.Options.RetryOnErrors = c.retryOn;
    bench.run.Options.RetryMinutes = 1;
    // Without retries the copier could otherwise turn to the user; this makes the second case end
    // with the error.
    bench.run.Options.NoQuestions = true;
    bench.copier.BufferCapacity = 65536;
    const std::string content = Pattern(300000, 5);
    bench.tree.WriteFile("source.bin", content);
    bench.tree.WriteFile("dest.bin", "old");
    // One read passes before the error starts, so the copy fails after reading has begun and not
    // at its first read.
    win::FailReadsAfter(1, c.error);
    if (c.recovers) bench.OnPause = [] { win::ClearReadFailure(); };

    EXPECT_EQ(bench.Copy("source.bin", "dest.bin"), c.result);
    EXPECT_EQ(bench.Pauses, c.pauses);
    EXPECT_EQ(bench.Read("dest.bin"), c.result == 0 ? content : "old");
    EXPECT_EQ(bench.Names(), (std::vector<std::string>{"dest.bin", "source.bin"}));
    // A read error counts against the source side (1), although the copy was also writing; a
    // successful copy leaves the side at 0.
    EXPECT_EQ(bench.copier.Copy.ErrorSide, c.result != 0 ? 1 : 0);
  }
}

// It grows or shrinks after the first block or range, before the last range is copied.
TEST(FileCopyClassTest, ASourceThatChangesDuringTheCopyFailsTheItem) {
  for (const bool grows : {true, false}) {
    for (const bool existing : {true, false}) {
      SCOPED_TRACE(std::string(grows ? "grows" : "shrinks") + (existing ? ", existing" : ", new"));
      test_support::RunLogCapture log;
      CopierBench bench;
      bench.copier.BufferCapacity = 65536;
      // 9 MiB make one range of 8 MiB and a last one of 1 MiB, which leaves a moment between the
      // two for the change.
      bench.tree.WriteFile("source.bin", Pattern(9 * 1048576, 6));
      if (existing) bench.tree.WriteFile("dest.bin", "old");
      bool changed = false;
      bench.run.OnFileBytes = [&](Int64 done) {
        // The order of the two tests matters. A report of 0 bytes returns before the flag is
        // touched, so the change waits for the first real progress; from then on the exchange
        // returns true and the source is altered just once.
        if (done == 0 || std::exchange(changed, true)) return;
        if (grows) {
          std::ofstream(bench.tree.Host("source.bin"), std::ios::app) << "grown";
        } else {
          // The new end lies 100 bytes past the first range, so what is already copied stays valid
          // and the last range finds 100 bytes where 1 MiB was expected.
          std::filesystem::resize_file(bench.tree.Host("source.bin"), 8 * 1048576 + 100);
        }
      };

      EXPECT_EQ(bench.Copy("source.bin", "dest.bin"), kSourceChanging);
      EXPECT_EQ(bench.copier.Copy.ErrorSide, 1);
      // The item's last word is why it failed, not the Windows error that shares its code.
      const std::string text = log.Text();
      EXPECT_NE(text.find("File may be changing"), std::string::npos) << text;
      EXPECT_NE(text.find("ERROR: The source file changed while it was copied"), std::string::npos)
          << text;
      EXPECT_EQ(text.find("Access is denied"), std::string::npos) << text;
      EXPECT_EQ(bench.Read("dest.bin"), existing ? "old" : "<missing>");
      EXPECT_EQ(bench.Names(), existing ? (std::vector<std::string>{"dest.bin", "source.bin"})
                                        : std::vector<std::string>{"source.bin"});
    }
  }
}

TEST(FileCopyClassTest, AMissingDestinationFolderIsMadeOrTheItemFails) {
  CopierBench bench;
  bench.tree.WriteFile("source.txt", "data");
  // Two folder levels are missing, so making just the last one would not be enough.
  EXPECT_EQ(bench.Copy("source.txt", "new/deeper/copy.txt"), 0);
  EXPECT_EQ(bench.Read("new/deeper/copy.txt"), "data");

  // A file stands where the folder belongs: nothing can make it.
  bench.tree.WriteFile("blocker", "a file");
  // The exact code is left open; what is fixed is that the failure belongs to the destination side
  // and carries the folder message, not that of a failed write.
  const Int64 result = bench.Copy("source.txt", "blocker/copy.txt");
  EXPECT_NE(result, 0);
  EXPECT_EQ(bench.copier.Copy.ErrorSide, 2);
  EXPECT_TRUE(bench.copier.Copy.DestFailed);
  EXPECT_EQ(bench.copier.Copy.PackageTransferError,
            u"Error creating folder on the destination volume.");
}

TEST(FileCopyClassTest, AMoveRenamesOnOneFileSystemAndNeverRunsTheCopy) {
  CopierBench bench;
  bench.run.Options.MoveFilesMode = 1;
  std::int32_t deleted = 0;
  bench.tree.WriteFile("source.txt", "moved content");
  bench.tree.WriteFile("dest.txt", "old");
  auto request = bench.Request("source.txt", "dest.txt");
  // The request's counters are null by default and the copier then counts nothing, so the test
  // supplies one. A move settled by renaming must add to it as well, since the source has gone
  // from its place.
  request.SourceDeletedCounter = &deleted;

  EXPECT_EQ(bench.copier.FileCopy(request), 0);
  EXPECT_EQ(bench.Read("dest.txt"), "moved content");
  EXPECT_FALSE(bench.tree.Exists("source.txt"));
  // Shows that the rename alone settled the request. A copy followed by a deletion would leave the
  // same files but would have set this flag.
  EXPECT_FALSE(bench.copier.Copy.CopyAttempted);
  EXPECT_EQ(deleted, 1);
}

// The run keeps versions of replaced files, or not; the replaced "a.txt" then
// lives on as its first version beside it, also when it came after the listing.
TEST(FileCopyClassTest, AReplacedDestinationIsKeptAsAVersionWhenTheRunKeepsVersions) {
  for (const int variant : {0, 1, 2, 3}) {
    // Variants 0 and 1 keep versions, 2 and 3 do not; the even ones list the destination and the
    // odd ones do not.
    const bool keepVersions = variant < 2;
    const bool listed = variant % 2 == 0;
    SCOPED_TRACE(::testing::Message() << "versions " << keepVersions << ", listed " << listed);
    CopierBench bench;
    TRemovalOptions settings;
    settings.KeepMultipleVersions = keepVersions;
    settings.LeftBase = settings.RightBase = bench.tree.Path();
    bench.run.RunRemoval = std::make_unique<TFileRemoval>(settings, TRemovalHooks{});
    bench.tree.WriteFile("source.txt", "new content");
    // Built before "a.txt" exists, so in the unlisted rounds the request says that there is no
    // destination. The copier has to notice the file that came later and still keep its version.
    // The listed rounds build the request again once the file is there.
    TCopyRequest request = bench.Request("source.txt", "a.txt");
    bench.tree.WriteFile("a.txt", "old content");
    if (listed) request = bench.Request("source.txt", "a.txt");

    EXPECT_EQ(bench.copier.FileCopy(request), 0);
    EXPECT_EQ(bench.Read("a.txt"), "new content");
    // The expected name comes from the same function that the removal code offers, so the test
    // does not depend on the form of version names. The path uses backslashes, and what follows
    // the last one is the name to look for in the folder.
    const WideString version =
        TFileRemoval::VersionName(bench.tree.Path(), bench.tree.Path("a.txt"), 1);
    const std::string versionName = win::WideToAnsi(version.substr(version.rfind(u'\\') + 1));
    if (keepVersions) {
      EXPECT_EQ(bench.Read(versionName), "old content");
      EXPECT_EQ(bench.Names(), (std::vector<std::string>{versionName, "a.txt", "source.txt"}));
    } else {
      EXPECT_EQ(bench.Names(), (std::vector<std::string>{"a.txt", "source.txt"}));
    }
  }
}

// Numbered names: an existing destination stays, the file goes to the first
// free numbered name, and with every number taken the item fails untouched.
TEST(FileCopyClassTest, NumberedNamesLeaveTheDestinationAndFailWhenAllAreTaken) {
  CopierBench bench;
  bench.run.Options.MoveFilesMode = 3;
  // With these default options two numbers are available: the first copy takes "$1$", and once
  // "$2$" exists as well no free name is left.
  bench.run.RunRemoval = std::make_unique<TFileRemoval>(TRemovalOptions{}, TRemovalHooks{});
  bench.tree.WriteFile("a.txt", "first");
  bench.tree.WriteFile("source.txt", "second");
  EXPECT_EQ(bench.Copy("source.txt", "a.txt"), 0);
  EXPECT_EQ(bench.Read("a.txt"), "first");
  EXPECT_EQ(bench.Read("a.$1$.txt"), "second");

  bench.tree.WriteFile("a.$2$.txt", "third");
  bench.tree.WriteFile("source.txt", "fourth");
  // The failure must come before anything is changed: the source keeps its new content, and the
  // listing shows neither a third number nor a work file.
  EXPECT_EQ(bench.Copy("source.txt", "a.txt"), kNameTaken);
  EXPECT_EQ(bench.Read("source.txt"), "fourth");
  EXPECT_EQ(bench.Names(),
            (std::vector<std::string>{"a.$1$.txt", "a.$2$.txt", "a.txt", "source.txt"}));
}

TEST(FileCopyClassTest, AMoveAcrossFileSystemsCopiesThenDeletesTheSource) {
  // Renaming works only within one file system, so the destination is placed on a second one,
  // usually held in memory. Where that folder is missing the test is skipped, because a
  // destination on the same file system would take the rename path.
  test_support::TempTree other("/dev/shm");
  if (other.Root().empty() || fs::status(other.Root()).type() != fs::file_type::directory) {
    GTEST_SKIP() << "no second file system";
  }
  CopierBench bench;
  bench.run.Options.MoveFilesMode = 1;
  bench.tree.WriteFile("source.txt", "moved across");
  // The name "unused" merely fills the request; the path and folder are then pointed at the other
  // file system. Both must be replaced together, as the copier uses the folder as well as the full
  // path.
  auto request = bench.Request("source.txt", "unused");
  request.DestPath = other.Path("dest.txt");
  request.DestFolder = other.Path();

  EXPECT_EQ(bench.copier.FileCopy(request), 0);
  EXPECT_TRUE(bench.copier.Copy.MoveNotSameDevice);
  EXPECT_TRUE(bench.copier.Copy.CopyAttempted);
  EXPECT_EQ(other.ReadFile("dest.txt"), "moved across");
  EXPECT_FALSE(bench.tree.Exists("source.txt"));
}

// The source of a move goes only once its copy's name is on the disk; a flush of that name
// or a deletion that fails keeps the source beside the whole copy and is reported.
TEST(FileCopyClassTest, AMoveAcrossFileSystemsKeepsItsSourceUntilTheCopyIsOnTheDisk) {
  test_support::TempTree other("/dev/shm");
  if (other.Root().empty() || fs::status(other.Root()).type() != fs::file_type::directory) {
    GTEST_SKIP() << "no second file system";
  }
  struct Case {
    const char* step;
    win::FileCall call;
    int successes;  // the copy's own flush comes first
  } const cases[] = {
      {"the flush of the copy's name", win::FileCall::kFlush, 1},
      {"the source's deletion", win::FileCall::kDelete, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    CopierBench bench;
    bench.run.Options.MoveFilesMode = 1;
    std::int32_t deleted = 0;
    bench.tree.WriteFile("source.txt", "moved across");
    auto request = bench.Request("source.txt", "unused");
    request.DestPath = other.Path("dest.txt");
    request.DestFolder = other.Path();
    request.SourceDeletedCounter = &deleted;
    test_support::RunLogCapture log;
    const win::ScopedCallFault fault(c.call, c.successes, kIoDevice);

    // The request still succeeds, because the copy is whole. The error is found in
    // SourceDeleteResult, and the counter of deleted sources stays at 0.
    EXPECT_EQ(bench.copier.FileCopy(request), 0);
    EXPECT_EQ(bench.copier.Copy.SourceDeleteResult, Int64(kIoDevice));
    EXPECT_EQ(other.ReadFile("dest.txt"), "moved across");
    EXPECT_EQ(bench.Read("source.txt"), "moved across");
    EXPECT_EQ(deleted, 0);
    EXPECT_NE(log.Text().find("DELETE ERROR " + bench.tree.Host("source.txt") + ": "),
              std::string::npos)
        << log.Text();
    // Both rounds share the second tree, so the copy is removed to give the next round a missing
    // destination again. The standard library's removal does not pass through the faulted call
    // layer, so it works while the deletion fault is still set.
    fs::remove(other.Host("dest.txt"));
  }
}

TEST(FileCopyClassTest, ACancelledCopyLeavesNothingBehind) {
  CopierBench bench;
  bench.copier.BufferCapacity = 65536;
  // Cancelled once 8 MiB are copied, with more to come.
  bench.tree.WriteFile("source.bin", Pattern(17 * 1048576, 7));
  bench.run.OnFileBytes = [&](Int64 done) {
    // The request to cancel comes from inside the copy's own progress report, so the copier has to
    // notice it between two ranges while its work file is open.
    if (done > 0) bench.profile.CancelRequest = 1;
  };
  EXPECT_EQ(bench.Copy("source.bin", "dest.bin"), kCopyCancelled);
  EXPECT_EQ(bench.Names(), (std::vector<std::string>{"source.bin"}));
}

TEST(FileCopyClassTest, ParallelRequestsRunOnTheWorkerAndReportThroughTheEvent) {
  CopierBench bench;
  bench.copier.Parallel = true;
  bench.tree.WriteFile("a.txt", "first");
  bench.tree.WriteFile("b.txt", "second");
  for (const std::string name : {"a", "b"}) {
    // The bench and its event serve both requests, so the event is reset before the request is
    // handed over. Reset afterwards, it could wipe out the signal of a worker that is already
    // done; left set, it would let the second wait return at once.
    bench.run.CopierEvent.ResetEvent();
    EXPECT_EQ(bench.Copy(name + ".txt", name + ".copy"), PendingCopyResult);
    ASSERT_TRUE(bench.run.CopierEvent.WaitFor(std::chrono::seconds(20)));
    EXPECT_EQ(bench.copier.CopierState, csDone);
    EXPECT_EQ(bench.copier.LastResult, 0);
    // After a finished request the owner takes its turn and marks the copier ready for the next
    // one.
    bench.copier.CopierState = csReady;
  }
  EXPECT_EQ(bench.Read("b.copy"), "second");
}

// A worker names files as the run's thread does: the unfinished copy that the run's naming
// settings name is picked up by a copy on the worker too.
TEST(FileCopyClassTest, AWorkerNamesUnfinishedCopiesAsTheRunsThreadDoes) {
  const test_support::ScopedTimeZone zone("Europe/Berlin");  // local time is not UTC
  CopierBench bench;
  bench.copier.Parallel = true;
  bench.run.Options.ResumeTransfers = true;
  bench.tree.WriteFile("source.txt", "SOURCE!");
  win::WIN32_FILE_ATTRIBUTE_DATA source;
  ASSERT_TRUE(win::GetFileAttributesExW(bench.tree.Path("source.txt"), source));
  const base::TNamingSettings before = base::NamingSettings;
  // Changed on the run's thread before the request is handed over, so the worker has to take these
  // settings along. The time zone set above makes names in UTC and in local time differ; with any
  // other setting the worker would look for a different name.
  base::NamingSettings.UseUtc = true;
  // The name is formed from the destination, the source's time and its size of 7 bytes.
  const WideString partial =
      base::PartialFileName(bench.tree.Path("dest.txt"), source.ftLastWriteTime, 7);
  // The content has the source's 7 bytes in length but different letters, so the final file tells
  // which one was used: "PARTIAL" means that the unfinished copy was picked up, "SOURCE!" that it
  // was missed.
  bench.tree.WriteFile(win::WideToUtf8(partial.substr(partial.rfind(u'\\') + 1)), "PARTIAL");

  bench.run.CopierEvent.ResetEvent();
  EXPECT_EQ(bench.Copy("source.txt", "dest.txt"), PendingCopyResult);
  ASSERT_TRUE(bench.run.CopierEvent.WaitFor(std::chrono::seconds(20)));
  base::NamingSettings = before;
  EXPECT_EQ(bench.copier.LastResult, 0);
  EXPECT_EQ(bench.Read("dest.txt"), "PARTIAL");
}

TEST(FileCopyClassTest, AWorkerHandsItsQuestionToTheOwner) {
  CopierBench bench;
  bench.copier.Parallel = true;
  // Somebody must be there to answer, or the failed folder would end the request without a
  // question.
  bench.profile.Unattended = false;
  bench.tree.WriteFile("source.txt", "data");
  bench.tree.WriteFile("blocker", "a file");
  bench.run.CopierEvent.ResetEvent();
  EXPECT_EQ(bench.Copy("source.txt", "blocker/copy.txt"), PendingCopyResult);
  ASSERT_TRUE(bench.run.CopierEvent.WaitFor(std::chrono::seconds(20)));
  EXPECT_EQ(bench.copier.CopierState, csChoice);
  EXPECT_NE(bench.copier.QuestionText.find(u"Error creating folder"), WideString::npos);

  // The order matters: the event is reset first so that it can signal the end of the request, then
  // the answer and the busy state are stored, and the worker is woken last. A state written after
  // the wake-up could overwrite the worker's csDone, and an answer written late could be missed.
  bench.run.CopierEvent.ResetEvent();
  bench.copier.Answer = 3;
  bench.copier.CopierState = csBusy;
  bench.copier.WakeEvent->SetEvent();
  ASSERT_TRUE(bench.run.CopierEvent.WaitFor(std::chrono::seconds(20)));
  EXPECT_EQ(bench.copier.CopierState, csDone);
  EXPECT_NE(bench.copier.LastResult, 0);
}

TEST(FileCopyClassTest, ErrorsArePermanentByCodeAndByWhatIsLeftOfThePath) {
  test_support::TempTree tree;
  tree.MakeFolder("there");
  tWinFile64 inExistingFolder;
  inExistingFolder.FileName = tree.Path("there/missing.txt");
  tWinFile64 inMissingTree;
  inMissingTree.FileName = u"\\nonexistent-share-root\\a\\b.txt";
  // For codes 2 and 3 the path decides. A folder that exists proves that the place can be reached
  // and the file is really missing, so retrying is pointless; where nothing of the path is found,
  // the whole volume or share may be away for a while.
  EXPECT_TRUE(TFileCopyClass::IsPermanentError(&inExistingFolder, 2));
  EXPECT_FALSE(TFileCopyClass::IsPermanentError(&inMissingTree, 2));
  EXPECT_TRUE(TFileCopyClass::IsPermanentError(&inExistingFolder, 3));
  EXPECT_FALSE(TFileCopyClass::IsPermanentError(&inMissingTree, 3));
  // These codes settle the matter by themselves, so no file is needed and a null pointer is
  // accepted.
  for (const Int64 code : {5, 14, 23, 32, 33, 39, 87, 108, 112, 123}) {
    EXPECT_TRUE(TFileCopyClass::IsPermanentError(nullptr, code)) << code;
  }
  // The last value is 4294967301, whose lower 32 bits are 5. It must not count as error 5, so the
  // code has to be compared in its full 64 bits.
  for (const Int64 code : {Int64(53), Int64(64), Int64(121), (Int64(1) << 32) | 5}) {
    EXPECT_FALSE(TFileCopyClass::IsPermanentError(nullptr, code)) << code;
  }
}

TEST(FileCopyClassTest, ACopyLogsItsLineAndAFailureItsResult) {
  CopierBench bench;
  test_support::TempTree logFolder;
  // The log belongs to the thread, so it receives the lines of copies that run on the caller's
  // thread, as both do here.
  base::TThreadRunLog& log = base::ThreadRunLog();
  log.File.Assign(logFolder.Path("run.log"));
  log.File.Rewrite();
  log.Open = true;
  bench.tree.WriteFile("source.txt", "twelve bytes");
  EXPECT_EQ(bench.Copy("source.txt", "copy.txt"), 0);
  EXPECT_EQ(bench.Copy("missing.txt", "other.txt"), 2);
  log.File.Close();
  log.Open = false;

  const std::string text = logFolder.ReadFile("run.log").value_or("");
  const std::string copied =
      "COPY L->R " + base::DisplayPathOfA(bench.tree.Path("source.txt")) + "  (";
  const std::string failed = "COPY L->R " + base::DisplayPathOfA(bench.tree.Path("missing.txt"));
  EXPECT_NE(text.find(copied), std::string::npos) << text;
  // The error is searched for from the failed copy's own line onward, so that it is tied to that
  // copy and not to earlier text.
  const size_t failedAt = text.find(failed);
  ASSERT_NE(failedAt, std::string::npos) << text;
  EXPECT_NE(text.find("ERROR 2", failedAt), std::string::npos) << text;
}

TEST(FileCopyClassTest, TheSpeedLimitShrinksTheBlockButNotBelow1024Bytes) {
  const struct {
    double limit;
    Int64 block;
  } cases[] = {{0, 65536}, {0.002, 2097}, {0.0005, 1024}, {100, 65536}};
  // The limit counts in units of 1048576 bytes: 0.002 gives 2097.15, cut to 2097, and 0.0005 gives
  // 524, which is raised to 1024. A limit of 100 would allow far more than a block, so the block
  // stays at 65536, as it does for 0, which means no limit.
  for (const auto& c : cases) {
    CopierBench bench;
    bench.run.Limit = c.limit;
    bench.copier.AllocateBuffer();
    EXPECT_EQ(bench.copier.BufferSize, c.block) << c.limit;
    EXPECT_GE(Int64(bench.copier.CopyBuffer.size()), c.block);
  }
}

TEST(FileCopyClassTest, ByteProgressCountsListedSizesUpToThePlan) {
  CopierBench bench;
  tSyncResults& results = *bench.run.Results();
  // A 1,000-byte file staged into 600 bytes counts half of its listed size at 300.
  bench.copier.SizeAtStart = 1000;
  bench.copier.UpdateProgressTotals(300, 600, 0);
  // The plan caps what is reported.
  results.BytesToCopy = 10000;
  results.AddBytesCopied(true, 9990);
  bench.copier.SizeAtStart = 50;
  bench.copier.UpdateProgressTotals(50, 50, 0);
  // The first report is 1000 * 300 / 600 = 500. The second would be 9990 + 50 = 10040 and is held
  // at the planned 10000.
  EXPECT_EQ(bench.run.ByteTotals, (std::vector<Int64>{500, 10000}));

  // A package transfer shows its own line and leaves the run's total alone.
  bench.run.CopyingPackage = true;
  bench.copier.UpdateProgressTotals(300, 600, 0);
  EXPECT_EQ(bench.run.ByteTotals.size(), 2u);
  ASSERT_EQ(bench.run.Statuses.size(), 1u);
  EXPECT_EQ(bench.run.Statuses[0].substr(0, 13), u"Copying ZIP: ");
  // The last 9 characters hold the percentage, padded to a fixed width; 300 of 600 bytes make 50.
  EXPECT_EQ(bench.run.Statuses[0].substr(bench.run.Statuses[0].size() - 9), u"( 50.00%)");
}

// A side that holds no local files: its transfers are the default refusals unless a test
// gives it one.
class TransferSide : public base::tKZWindowsFolderTraverse {
 public:
  // This answer sends the copier through the side's PutFile and GetFile and away from the local
  // block copy, although the class is otherwise a local side working on the test's own folder.
  bool HoldsLocalFiles() override { return false; }
  bool CanMoveFiles() override { return Moves; }
  void PutFile(base::TTransferArguments& arguments) override {
    // Unless the test accepts transfers, the base class raises its refusal here and the call is
    // not recorded. An accepted upload is recorded and nothing more: no file is written.
    if (!Accept) tKZFolderTraverse::PutFile(arguments);
    Uploads.push_back(arguments);
  }
  void GetFile(base::TTransferArguments& arguments) override {
    if (!Accept) tKZFolderTraverse::GetFile(arguments);
    Downloads.push_back(arguments);
    // A download brings no bytes by itself; a test that needs the arrived file writes it in this
    // callback.
    if (OnDownload) OnDownload();
  }
  bool Accept = false;
  bool Moves = true;
  std::function<void()> OnDownload;
  std::vector<base::TTransferArguments> Uploads, Downloads;
};

// The copy of "source.bin" to "dest.bin" between a local side and such a side.
struct SideCopy {
  CopierBench bench;
  TransferSide side;
  base::tKZWindowsFolderTraverse local;

  // The request keeps plain pointers to the two sides held here, so this object must outlive the
  // copy. The remote side becomes the destination for an upload and the source for a download.
  TCopyRequest Request(bool toSide) {
    TCopyRequest request = bench.Request("source.bin", "dest.bin");
    request.SourceTraverser = toSide ? static_cast<base::tKZFolderTraverse*>(&local) : &side;
    request.DestTraverser = toSide ? static_cast<base::tKZFolderTraverse*>(&side) : &local;
    return request;
  }
};

TEST(FileCopyClassTest, ASideWithoutTransfersFailsTheCopyAndWritesNothing) {
  for (const bool toSide : {true, false}) {
    SCOPED_TRACE(toSide ? "upload" : "download");
    SideCopy copy;
    copy.bench.tree.WriteFile("source.bin", "data");

    EXPECT_EQ(copy.bench.copier.FileCopy(copy.Request(toSide)), kCopyTransferFailed);
    EXPECT_EQ(copy.bench.copier.Copy.ResultText,
              toSide ? u"Copying to is not supported on this side."
                     : u"Copying from is not supported on this side.");
    EXPECT_EQ(copy.bench.Names(), std::vector<std::string>{"source.bin"});
  }
}

TEST(FileCopyClassTest, ASidesTransferGetsTheCopysPathsAndReportsToTheCopier) {
  SideCopy copy;
  copy.side.Accept = true;
  copy.bench.tree.WriteFile("source.bin", "data");
  TCopyRequest request = copy.Request(true);
  // No "dest.bin" exists in the folder, so TargetExists can be true only if the transfer passes on
  // what the request says.
  request.DestExists = true;

  EXPECT_EQ(copy.bench.copier.FileCopy(request), 0);
  ASSERT_EQ(copy.side.Uploads.size(), 1u);
  const base::TTransferArguments& upload = copy.side.Uploads[0];
  EXPECT_EQ(upload.Source, copy.bench.tree.Path("source.bin"));
  EXPECT_EQ(upload.Destination, copy.bench.tree.Path("dest.bin"));
  EXPECT_TRUE(upload.TargetExists);
  EXPECT_EQ(upload.ExpectedSize, 4);
  // The pointer is what the side reports its byte progress to, through the copier's transfer
  // interface.
  EXPECT_EQ(upload.Copier, static_cast<base::tTransferCopier*>(&copy.bench.copier));
  // The run's bookkeeping after the copy finds where it went.
  EXPECT_EQ(copy.bench.copier.Copy.WrittenDestPath, copy.bench.tree.Path("dest.bin"));
  EXPECT_TRUE(copy.side.Downloads.empty());
}

TEST(FileCopyClassTest, AnUploadKeepsTheDestinationsVersionOnTheSideOrDoesNotReplaceIt) {
  for (const bool moves : {true, false}) {
    SCOPED_TRACE(moves ? "the side renames" : "the side cannot rename");
    SideCopy copy;
    copy.side.Accept = true;
    copy.side.Moves = moves;
    TRemovalOptions settings;
    settings.KeepMultipleVersions = true;
    TRemovalHooks hooks;
    // The upload goes to the right, so the removal code must find the same side under that index
    // to rename the old file there.
    hooks.Sides[kRightSide] = &copy.side;
    copy.bench.run.RunRemoval = std::make_unique<TFileRemoval>(settings, hooks);
    copy.bench.tree.WriteFile("source.bin", "new");
    copy.bench.tree.WriteFile("dest.bin", "old");
    // Converts Unix seconds to a FILETIME: 11644473600 seconds lie between 1601 and 1970, and a
    // second has 10000000 units of 100 ns.
    copy.bench.destTime = FILETIME::FromValue((1600000000ull + 11644473600ull) * 10000000ull);
    TCopyRequest request = copy.Request(true);

    if (moves) {
      EXPECT_EQ(copy.bench.copier.FileCopy(request), 0);
      EXPECT_EQ(copy.side.Uploads.size(), 1u);
      const std::vector<std::string> names = copy.bench.Names();
      ASSERT_EQ(names.size(), 2u);
      // The length test excludes the plain "dest.bin", which also fits the start and the ending
      // but has 8 characters. "dest." and ".bin" together have 9, so a longer name has something
      // between them.
      EXPECT_TRUE(names[0].starts_with("dest.") && names[0].ends_with(".bin") &&
                  names[0].size() > 9)
          << names[0];
      EXPECT_EQ(copy.bench.Read(names[0]), "old");
    } else {
      // Without a rename the old version cannot be set aside, so the copier stops before the
      // upload. Going on would replace the one existing copy of the old content.
      EXPECT_EQ(copy.bench.copier.FileCopy(request), 50);
      EXPECT_TRUE(copy.bench.copier.Copy.ResultText.starts_with(
          u"The destination's previous version could not be kept: "));
      EXPECT_TRUE(copy.side.Uploads.empty());
      EXPECT_EQ(copy.bench.Read("dest.bin"), "old");
    }
  }
}

TEST(FileCopyClassTest, ADownloadedFileGetsTheSourcesTime) {
  SideCopy copy;
  copy.side.Accept = true;
  // The file is written during the transfer and so carries the current time; the expected time can
  // come only from the copier setting it afterwards.
  copy.side.OnDownload = [&] { copy.bench.tree.WriteFile("dest.bin", "remote"); };
  copy.bench.tree.WriteFile("source.bin", "remote");
  copy.bench.sourceTime = FILETIME::FromValue((1600000000ull + 11644473600ull) * 10000000ull);

  EXPECT_EQ(copy.bench.copier.FileCopy(copy.Request(false)), 0);
  ASSERT_EQ(copy.side.Downloads.size(), 1u);
  EXPECT_EQ(copy.side.Downloads[0].Destination, copy.bench.tree.Path("dest.bin"));
  EXPECT_EQ(copy.bench.tree.Modified("dest.bin").tv_sec, 1600000000);
}

// Package names, where packages go and what they hold: the stem by mode, the time part made
// safe for a file name (none for a single package), names inside a package below the left
// base, and completion at the count or size limit.
TEST(ZipPackagesTest, NamesFoldersAndLimitsFollowTheSettings) {
  TZipPackageSettings settings;
  settings.ProfileName = u"Docs: daily";
  settings.ThreadId = 42;
  const TDateTime now = 46000.5;
  // Built with the same functions as the package name, so the expectation holds for whatever date
  // format the system uses.
  const WideString time = u" " + base::MakeFileNameSafeFlat(win::DateTimeToStr(now));
  EXPECT_EQ(PackageFileName(settings, u"C:\\t", now), u"C:\\t\\Backup 42" + time + u".zip");
  settings.NameFromProfile = true;
  EXPECT_EQ(PackageFileName(settings, u"C:\\t", now),
            u"C:\\t\\" + base::MakeFileNameSafeFlat(u"Docs: daily") + time + u".zip");
  settings.SinglePackage = true;
  EXPECT_EQ(PackageFileName(settings, u"C:\\t", now),
            u"C:\\t\\" + base::MakeFileNameSafeFlat(u"Docs: daily") + u".zip");
  // The settings add up from step to step, so this also shows the precedence: transfer mode
  // replaces the stem taken from the profile and brings back the time part that SinglePackage had
  // removed.
  settings.TransferMode = true;
  EXPECT_EQ(PackageFileName(settings, u"C:\\t", now),
            u"C:\\t\\VRLD ZIP Package 42" + time + u".zip");

  EXPECT_EQ(IncomingPackagesFolder(u"D:\\b", false), u"D:\\b");
  EXPECT_EQ(IncomingPackagesFolder(u"D:\\b", true), u"D:\\b\\Incoming PendrelSync Packages");
  // The base matches regardless of letter case and with or without a closing backslash, and
  // separators become forward slashes. A file outside the base keeps just its name, so no drive or
  // foreign folder gets into the package.
  EXPECT_EQ(StoredNameInPackage(u"C:\\L\\sub\\a.txt", u"c:\\l", u"a.txt", false), "sub/a.txt");
  EXPECT_EQ(StoredNameInPackage(u"C:\\L\\sub\\a.txt", u"C:\\L\\", u"a.txt", true), "../sub/a.txt");
  EXPECT_EQ(StoredNameInPackage(u"E:\\x\\a.txt", u"C:\\L", u"a.txt", false), "a.txt");
  EXPECT_EQ(ZipErrorText(u"", 12), u"Cannot ZIP  (access problem)");
  EXPECT_EQ(ZipErrorText(u"p.zip", 5), u"Cannot ZIP : p.zip (error 5)");

  struct Limit {
    std::int32_t maxFiles;
    Int64 volumeSize;
    std::int32_t files;
    Int64 bytes;
    bool complete;
  };
  for (const Limit& limit :
       {Limit{0, 0, 100000, Int64(1) << 40, false}, Limit{2, 0, 1, 10, false},
        Limit{2, 0, 2, 10, true}, Limit{0, 3000, 5, 2999, false}, Limit{0, 3000, 1, 3000, true}}) {
    settings.MaxFiles = limit.maxFiles;
    settings.VolumeSize = limit.volumeSize;
    EXPECT_EQ(PackageComplete(settings, limit.files, limit.bytes), limit.complete)
        << limit.maxFiles << " " << limit.volumeSize << " " << limit.files << " " << limit.bytes;
  }
}

}  // namespace
}  // namespace engine
