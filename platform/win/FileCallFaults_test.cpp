// Faults on cue for every kind of file call, for one thread or the whole process.
#include "platform/win/FileCallFaults.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>

#include "platform/win/Errors.h"
#include "platform/win/FileHandles.h"
#include "platform/win/FileInfo.h"
#include "platform/win/FileOperations.h"
#include "platform/win/NewFile.h"
#include "testing/TempTree.h"

namespace platform::win {
namespace {

constexpr DWORD kInjected = ERROR_IO_DEVICE;

// Holds one open file, and Call makes a real file call of the wanted kind on it or beside it. The
// tests arm a fault and see which calls still succeed.
class FileCallFaultsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree.WriteFile("file.txt", "content");
    handle = CreateFileW(tree.Path("file.txt"), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING, 0);
    ASSERT_TRUE(handle.IsValid());
  }
  // Both fault tables outlive the fixture, so a fault left armed would make calls in later tests
  // fail.
  void TearDown() override { ClearCallFailures(); }

  // One call of the kind; whether it succeeded. A failed one must have changed nothing, which
  // the next call of the kind relies on.
  bool Call(FileCall call) {
    const FILETIME time{0x12345678, 0x01D00000};
    char buffer[4];
    DWORD done = 0;
    switch (call) {
      case FileCall::kRead:
        // The file has 7 bytes at first, so without going back to the start a second read of 4
        // would get just 3 and count as failed.
        return SetFilePointerEx(handle, 0, nullptr, FILE_BEGIN) &&
               ReadFile(handle, buffer, sizeof buffer, done) && done == sizeof buffer;
      case FileCall::kWrite:
        return WriteFile(handle, "more", 4, done);
      case FileCall::kCreate:
        // The number goes up even when the call fails, so every attempt asks for a new name.
        return CreateNewFileW(tree.Path("new" + std::to_string(++made_)));
      case FileCall::kRename:
        return Rename();
      case FileCall::kDelete:
        // Made afresh each time, since a successful deletion takes it away.
        tree.WriteFile("doomed.txt");
        return DeleteFileW(tree.Path("doomed.txt"));
      case FileCall::kSetTime:
        return SetFileTime(handle, nullptr, nullptr, &time);
      case FileCall::kFlush:
        return FlushFileBuffers(handle);
    }
    return false;
  }

  test_support::TempTree tree;
  FileHandle handle;

 private:
  // Renames the file to and fro.
  bool Rename() {
    const std::string next = name_ == "file.txt" ? "renamed.txt" : "file.txt";
    if (!MoveFileExW(tree.Path(name_), tree.Path(next), 0)) return false;
    name_ = next;
    return true;
  }

  int made_ = 0;
  std::string name_ = "file.txt";
};

// Nothing ties this list to the enumeration, so a new kind must be added by hand to be tested.
constexpr FileCall kEveryKind[] = {FileCall::kRead,   FileCall::kWrite,  FileCall::kCreate,
                                   FileCall::kRename, FileCall::kDelete, FileCall::kSetTime,
                                   FileCall::kFlush};

TEST_F(FileCallFaultsTest, EachKindFailsAfterItsSuccessesWithTheChosenErrorUntilCleared) {
  for (const FileCall call : kEveryKind) {
    SCOPED_TRACE(int(call));
    // One success is allowed: the first call lowers the count to 0, and from then on each call is
    // due to fail.
    FailCallsAfter(call, 1, kInjected);
    EXPECT_TRUE(Call(call));
    // Two failures in a row show that the fault stays armed after it has fired.
    for (int again = 0; again < 2; ++again) {
      // Reset so that the error seen below cannot be left over from the round before.
      SetLastError(0);
      EXPECT_FALSE(Call(call));
      EXPECT_EQ(GetLastError(), kInjected);
    }
    for (const FileCall other : kEveryKind) {
      // While one kind is armed, all the others must work, which shows that the kinds are counted
      // apart.
      EXPECT_TRUE(other == call || Call(other)) << "kind " << int(other) << " is not faulted";
    }
    ClearCallFailure(call);
    EXPECT_TRUE(Call(call));
  }
}

// A run's worker threads meet a fault set for the whole process, not one set for a thread.
TEST_F(FileCallFaultsTest, AFaultForTheWholeProcessReachesOtherThreadsAndOneForAThreadDoesNot) {
  const auto onOtherThread = [&](FileCall call) {
    bool succeeded = false;
    // The join comes before the result is read and keeps the fixture's members in use by one
    // thread at a time.
    std::thread([&] { succeeded = Call(call); }).join();
    return succeeded;
  };
  for (const FileCall call : {FileCall::kWrite, FileCall::kRename, FileCall::kFlush}) {
    SCOPED_TRACE(int(call));
    {
      const ScopedCallFault fault(call, 0, kInjected);
      // The new thread has a fault table of its own with nothing armed, so its call passes, while
      // the same call on this thread fails.
      EXPECT_TRUE(onOtherThread(call));
      EXPECT_FALSE(Call(call));
    }
    {
      // The earlier fault ended with its scope, so both failures here come from the process's
      // table.
      const ScopedCallFault fault(call, 0, kInjected, FaultReach::kWholeProcess);
      EXPECT_FALSE(onOtherThread(call));
      EXPECT_FALSE(Call(call));
    }
    // The destructor has cleared the shared entry, so a new thread's calls succeed again as well.
    EXPECT_TRUE(onOtherThread(call));
    EXPECT_TRUE(Call(call));
  }
}

}  // namespace
}  // namespace platform::win
