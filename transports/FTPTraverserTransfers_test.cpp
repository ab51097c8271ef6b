// The remote traverser's transfers over a scripted transport: resuming, the retry budget,
// the size check after a transfer, and the rename into place.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "base/RetryPause.h"
#include "base/StoredNames.h"
#include "platform/win/Errors.h"
#include "platform/win/Text.h"
#include "testing/Environment.h"
#include "testing/FakeTransport.h"
#include "transports/FTPFolderTraverse.h"

namespace transports {
namespace {

namespace pw = platform::win;
using test_support::FakeCall;
using test_support::FakeFault;
using test_support::FakeOperation;
using test_support::FakeRemoteServer;
using test_support::FakeTransport;
using test_support::RecordingSideOwner;

// The letters repeat every 23 bytes, 'a' to 'w', so data joined at a wrong offset no longer
// matches unless the shift is a multiple of 23. A resume at 100000 continues in the middle of a
// cycle (100000 % 23 is 19), which makes a restart from byte 0 visible there.
std::string Bytes(std::size_t size) {
  std::string data(size, '\0');
  for (std::size_t i = 0; i < size; ++i) data[i] = char('a' + i % 23);
  return data;
}

// Each test starts with a traverser already connected to an otherwise empty /data. A test scripts
// its faults with server_.Fail, runs Upload or Download, and then reads the outcome from three
// places: the files and calls in server_, the log in owner_ and the waits in pauses_.
class RemoteTransfersTest : public ::testing::Test {
 protected:
  RemoteTransfersTest() {
    // Set before Connect, which needs a transport. The fake transports share server_, so files and
    // scripted faults outlast a lost connection.
    SetTransportFactory(
        [this](int code) { return std::make_unique<FakeTransport>(server_, code); });
    server_.MakeFolder("/data");
    traverser_ = std::make_unique<tKZFTPFolderTraverse>(&owner_, method_code::kIndyFtp);
    TConnectOptions options;
    options.Unattended = true;
    // EXPECT and not ASSERT: the ASSERT macros return from the function, which a constructor does
    // not allow. After a failed connection the test body still runs.
    EXPECT_TRUE(traverser_->Connect(u"ftp://u:p@fake.test/data", settings_, options));
  }
  // The factory captured this, so it must not outlive the fixture. The body runs before the
  // members are destroyed.
  ~RemoteTransfersTest() override { SetTransportFactory(nullptr); }

  // What the engine hands over: a partial name, the source's time, resuming on.
  base::TTransferArguments Arguments(const WideString& source, const WideString& destination) {
    base::TTransferArguments arguments;
    arguments.Source = source;
    arguments.Destination = destination;
    // A pointer to the member, so it stays valid after this function returns. PartialPath builds
    // its name from the same time_, and the two must agree for a test to find the partial file.
    arguments.SourceFileTime = &time_;
    arguments.PartialName = true;
    arguments.Resume = true;
    return arguments;
  }

  // targetExists only tells the traverser that there is a destination. A test that passes true has
  // to put that file on server_ itself.
  void Upload(const std::string& data, bool targetExists = false,
              const WideString& name = u"f.bin") {
    local_.WriteFile("src.bin", data);
    base::TTransferArguments arguments =
        Arguments(local_.Path("src.bin"), u"ftp://fake.test/data/" + name);
    arguments.TargetExists = targetExists;
    traverser_->PutFile(arguments);
  }

  // listedSize is what an earlier listing would have said. It is independent of the file on
  // server_, so a test can make the two differ.
  void Download(Int64 listedSize) {
    base::TTransferArguments arguments =
        Arguments(u"ftp://fake.test/data/f.bin", local_.Path("dest.bin"));
    arguments.ExpectedSize = listedSize;
    traverser_->GetFile(arguments);
  }

  // One entry for each call, in order: the length gives the number of attempts and each value
  // where that attempt began, 0 being a start from the first byte.
  std::vector<Int64> Offsets(FakeOperation operation) const {
    std::vector<Int64> offsets;
    for (const FakeCall& call : server_.Calls(operation)) offsets.push_back(call.offset);
    return offsets;
  }

  // The name depends on the path, time_ and the size of the source, so size must be that of the
  // whole file and not of the part that arrived. The path is fixed, so this only fits uploads to
  // f.bin.
  std::string PartialPath(std::size_t size) const {
    return pw::WideToUtf8(base::PartialFileName(u"/data/f.bin", time_, Int64(size)));
  }

  test_support::ScratchRegistry registry_;
  std::vector<int> pauses_;
  // Records the waits instead of sleeping. It captures this and is declared after pauses_, so it
  // is gone before the vector it writes to.
  base::ScopedRetryPause pause_{[this](int ms) { pauses_.push_back(ms); }};
  test_support::TempTree local_;
  FakeRemoteServer server_;
  RecordingSideOwner owner_;
  profile::TFTPSettings settings_;
  FILETIME time_ = FakeRemoteServer::TimeOf(1700000000);
  // Declared last and so destroyed first: it was given a pointer to owner_, and its transports
  // refer to server_.
  std::unique_ptr<tKZFTPFolderTraverse> traverser_;
};

// A wait may be recorded in slices, such as the 250 ms entries of the short download below. The
// sum checks its length whatever the slicing.
int TotalMs(const std::vector<int>& pauses) {
  return std::accumulate(pauses.begin(), pauses.end(), 0);
}

// cutAfter counts from where each attempt began, so cuts of 100000 lead to puts at 0, 100000 and
// 200000. Pieces of that size renew the retries and cost no wait. Pieces of 10000 do not: the
// third cut ends the upload after 1000 + 2000 ms, with 3 * 10000 bytes on the server.
TEST_F(RemoteTransfersTest, AnInterruptedUploadResumesAtTheServersSizeAndProgressRenewsTheRetries) {
  struct Case {
    Int64 cutAfter;
    int cuts;
    std::vector<Int64> offsets;
    bool completes;
    int waitedMs;  // FTPRetries is 2: waits of 1 s and 2 s, then the error
  };
  const std::vector<Case> cases = {
      {100000, 2, {0, 100000, 200000}, true, 0},
      {10000, 3, {0, 10000, 20000}, false, 3000},
  };
  const std::string data = Bytes(300000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cutAfter);
    // Emptied for each case: a partial file left by the one before has the same name and would be
    // resumed.
    server_.Remove("/data");
    server_.MakeFolder("/data");
    server_.ForgetCalls();
    pauses_.clear();
    server_.Fail(FakeFault{.operation = FakeOperation::kPut,
                           .times = c.cuts,
                           .text = "Socket Error # 10054\r\nConnection reset by peer.",
                           .cutAfter = c.cutAfter,
                           .dropsConnection = true});
    // The counter runs on from case to case, so only its growth is compared. Every put but the
    // first is a retry: three offsets mean two retries.
    const int retriesBefore = ThreadTransferRetries();
    if (c.completes) {
      Upload(data);
      EXPECT_EQ(server_.Read("/data/f.bin"), data);
      EXPECT_FALSE(server_.Find(PartialPath(data.size())));
    } else {
      EXPECT_THROW(Upload(data), EKZFTPSocketError);
      EXPECT_FALSE(server_.Find("/data/f.bin"));
      // What arrived is kept for the next run to resume.
      EXPECT_EQ(server_.Read(PartialPath(data.size())), data.substr(0, 30000));
    }
    EXPECT_EQ(Offsets(FakeOperation::kPut), c.offsets);
    EXPECT_EQ(ThreadTransferRetries() - retriesBefore, int(c.offsets.size()) - 1);
    EXPECT_EQ(TotalMs(pauses_), c.waitedMs);
  }
}

// The faults are met in the order they were scripted. The first put breaks off at 100000, the
// second asks to resume there and is refused, and the third starts again at 0.
TEST_F(RemoteTransfersTest, AServerThatRefusesToResumeGetsTheWholeFileOnce) {
  const std::string data = Bytes(200000);
  server_.Fail(FakeFault{.operation = FakeOperation::kPut,
                         .text = "426 Connection closed; transfer aborted",
                         .cutAfter = 100000});
  server_.Fail(FakeFault{.operation = FakeOperation::kPut, .text = "504 RESUME is NOT allowed"});
  Upload(data);
  EXPECT_EQ(Offsets(FakeOperation::kPut), (std::vector<Int64>{0, 100000, 0}));
  EXPECT_EQ(server_.Read("/data/f.bin"), data);
}

// The partial file has the source's full size, so there is nothing left to send. The exact list of
// paths shows that it was moved and not copied.
TEST_F(RemoteTransfersTest, APartialFileThatIsAlreadyWholeIsOnlyRenamed) {
  const std::string data = Bytes(5000);
  server_.WriteFile(PartialPath(data.size()), data, time_);
  Upload(data);
  EXPECT_TRUE(server_.Calls(FakeOperation::kPut).empty());
  EXPECT_EQ(server_.PathsBelow("/data"), std::vector<std::string>{"/data/f.bin"});
  EXPECT_EQ(server_.Read("/data/f.bin"), data);
}

// What a transfer the server called complete left is no prefix to continue: the server may
// have sent other bytes than it should.
TEST_F(RemoteTransfersTest, ADownloadThatEndsShortIsReadAgainTwiceThenSentWholeAgain) {
  const std::string data = Bytes(1000);
  server_.WriteFile("/data/f.bin", data, time_);
  // The server ends the data one byte early and calls the transfer complete.
  server_.Fail(FakeFault{.operation = FakeOperation::kGet, .text = "", .cutAfter = 999});
  Download(1000);
  EXPECT_EQ(local_.ReadFile("dest.bin"), data);
  // The second read starts at 0 and not at 999, although resuming is on.
  EXPECT_EQ(Offsets(FakeOperation::kGet), (std::vector<Int64>{0, 0}));
  // 1000 ms in all. The slices themselves are compared here, so a change in how a wait is divided
  // fails this test.
  EXPECT_EQ(pauses_, (std::vector<int>{250, 250, 250, 250}));
  EXPECT_TRUE(owner_.Logged("Transfer incomplete, dest size=999, src size=1000"));
}

TEST_F(RemoteTransfersTest, ADestinationLargerThanTheSourceIsDeletedAndFailsAfterTheRetries) {
  // The file grew on the server after it was listed.
  server_.WriteFile("/data/f.bin", Bytes(1000), time_);
  // Caught by hand because the text of the error is checked too, not just its type.
  try {
    Download(900);
    FAIL() << "a download larger than listed passed";
  } catch (const EKZFTPIncomplete& error) {
    EXPECT_EQ(pw::WideToUtf8(error.Message()), "Transfer error, dest size=1000, src size=900");
  }
  // One retry, again from the first byte. The file on the server stays at 1000 bytes, so the
  // second attempt ends as the first did.
  EXPECT_EQ(Offsets(FakeOperation::kGet), (std::vector<Int64>{0, 0}));
  EXPECT_TRUE(owner_.Logged("Copied file too big on dest (1000>900) - deleting:"));
  EXPECT_FALSE(local_.Exists("dest.bin"));
}

TEST_F(RemoteTransfersTest, AnUploadWhoseSizeCannotBeCheckedFails) {
  // Every listing after the first (the look for a partial file) fails.
  server_.Fail(FakeFault{.operation = FakeOperation::kList, .skip = 1, .times = -1});
  EXPECT_THROW(Upload("new"), EKZFTPIncomplete);
  EXPECT_TRUE(owner_.Logged("Transfer incomplete, dest size=unknown, src size=3"));
  // All the data may have arrived, but without a confirmed size it does not get the final name.
  EXPECT_FALSE(server_.Find("/data/f.bin"));
}

TEST_F(RemoteTransfersTest, ATimeOutNearTheEndPassesOnlyWhenTheServerHasTheWholeFile) {
  struct Case {
    Int64 cutAfter;
    std::size_t puts;
  };
  // Without the size check after transfers, the time-out rule alone decides.
  traverser_->Settings.AsciiTransfer = true;
  const std::string data = Bytes(100000);
  // In the first case all 100000 bytes arrive before the time-out, and one put is enough. In the
  // second 99900 arrive, and a second put has to complete the file.
  for (const Case& c : {Case{Int64(data.size()), 1}, Case{Int64(data.size()) - 100, 2}}) {
    SCOPED_TRACE(c.cutAfter);
    server_.Remove("/data/f.bin");
    server_.ForgetCalls();
    server_.Fail(FakeFault{.operation = FakeOperation::kPut,
                           .text = "Read Timeout: the server sent nothing for 20 seconds.",
                           .cutAfter = c.cutAfter});
    Upload(data);
    EXPECT_EQ(server_.Read("/data/f.bin"), data);
    EXPECT_EQ(server_.Calls(FakeOperation::kPut).size(), c.puts);
  }
}

TEST_F(RemoteTransfersTest, TheNewFileTakesTheNameOnlyWhenTheServerRenamesIt) {
  struct Case {
    WideString name;
    bool usersBak;  // the user keeps a file of the backup's name
    bool renameRefused;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {u"f.bin", false, false, "new"},
      {u"f.bin", true, false, "new"},
      // A ".bak" file is not backed up to "f.bak.bak": the old one goes first.
      {u"f.bak", false, false, "new"},
      {u"f.bin", false, true, "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(pw::WideToUtf8(c.name) + (c.usersBak ? " beside .bak" : "") +
                 (c.renameRefused ? " refused" : ""));
    const std::string path = "/data/" + pw::WideToUtf8(c.name);
    server_.Remove("/data");
    server_.WriteFile(path, "old", FakeRemoteServer::TimeOf(1600000000));
    if (c.usersBak) server_.WriteFile(path + ".bak", "user's", time_);
    if (c.renameRefused) {
      // Only renames that involve the partial name are refused. Whatever was done with the old
      // file before that, it has to be under its own name again at the end.
      server_.Fail(FakeFault{.operation = FakeOperation::kRename,
                             .pathPart = ".incomplete",
                             .times = -1,
                             .text = "553 Rename refused"});
      EXPECT_THROW(Upload("new", true, c.name), EKZFTPError);
      EXPECT_TRUE(owner_.Logged("Renaming failed: "));
    } else {
      Upload("new", true, c.name);
      // The old file was written with another time, so this shows that the new file carries the
      // source's time.
      EXPECT_EQ(server_.Find(path)->time.Value(), time_.Value());
    }
    EXPECT_EQ(server_.Read(path), c.expected);
    // A refused rename keeps the whole new file under its partial name for the next run.
    std::vector<std::string> left = {path};
    if (c.usersBak) left.push_back(path + ".bak");
    if (c.renameRefused) left.push_back(PartialPath(3));
    // The list is exact and ordered: a leftover backup of the old file would fail the case just as
    // a missing file would.
    EXPECT_EQ(server_.PathsBelow("/data"), left);
    if (c.usersBak) {
      EXPECT_EQ(server_.Read(path + ".bak"), "user's");
    }
  }
}

TEST_F(RemoteTransfersTest, ACancelledRunLeavesTheOldDestination) {
  server_.WriteFile("/data/f.bin", "old", time_);
  // Set before the upload starts, with the old file in place and the traverser told that it
  // exists.
  owner_.cancel = true;
  EXPECT_THROW(Upload(Bytes(100000), true), EKZFTPCanceled);
  EXPECT_EQ(server_.Read("/data/f.bin"), "old");
  EXPECT_TRUE(owner_.Logged("Transfer canceled around "));
}

TEST_F(RemoteTransfersTest, SingleFileOperationsTellAMissingFileFromAFailedLook) {
  server_.WriteFile("/data/f.bin", "12345", time_);
  Int64 size = 0;
  FILETIME time{};
  EXPECT_TRUE(traverser_->GetFileSizeAndTime(u"ftp://fake.test/data/f.bin", size, time));
  EXPECT_EQ(size, 5);
  EXPECT_FALSE(traverser_->GetFileSizeAndTime(u"ftp://fake.test/data/none.bin", size, time));
  // Both failures return false, so ErrorCode alone tells a caller whether the file is missing or
  // could not be looked for.
  EXPECT_EQ(traverser_->ErrorCode, int(pw::ERROR_FILE_NOT_FOUND));
  // This fault is not lifted again, so the folder removals below also run while listings fail.
  server_.Fail(FakeFault{.operation = FakeOperation::kList, .times = -1});
  EXPECT_FALSE(traverser_->GetFileSizeAndTime(u"ftp://fake.test/data/f.bin", size, time));
  EXPECT_NE(traverser_->ErrorCode, int(pw::ERROR_FILE_NOT_FOUND));

  server_.MakeFolder("/data/sub/inner");
  EXPECT_FALSE(traverser_->RemoveFolder(u"ftp://fake.test/data/sub"));
  EXPECT_EQ(traverser_->ErrorCode, int(pw::ERROR_DIR_NOT_EMPTY));
  // Removal is not recursive: the empty inner folder goes, while its parent was refused for having
  // content.
  EXPECT_TRUE(traverser_->RemoveFolder(u"ftp://fake.test/data/sub/inner"));
  EXPECT_FALSE(server_.Find("/data/sub/inner"));
}

}  // namespace
}  // namespace transports
