// Listing and checksum requests answered by a second instance beside the right side.
#include "scheduler/ProgramTesting.h"

namespace scheduler {
namespace {

using namespace program_testing;

TEST_F(ProgramTest, ASideIsListedFromTheListingASecondInstanceAnswers) {
  scratch_.Folder().WriteFile("right/only-right.txt", "stays");
  StoreProfile("Listed", [](profile::tSyncProfileBase& p) { p.RightListingRemote = true; });
  std::optional<RemoteService> service(std::in_place, Host("right"), Host("service.out"));
  const RunOutcome run = RunStoredProfile("Listed");
  const std::string answered = service->Output();
  service.reset();

  ASSERT_EQ(run.exitCode, kExitSuccess) << run.log;
  EXPECT_NE(run.log.find("Sending remote listing request to"), std::string::npos) << run.log;
  EXPECT_NE(run.log.find("Remote listing file copied successfully."), std::string::npos) << run.log;
  EXPECT_NE(answered.find("Answered the listing request"), std::string::npos) << answered;
  ExpectSampleFilesCopied(run.log);
  EXPECT_EQ(ReadText(Host("right/only-right.txt")), "stays");
  EXPECT_TRUE(ExchangeFilesIn(Host("right")).empty());
}

// A hostile answer (here a name that climbs out of the side) fails the side; the run takes no
// action from it: nothing is copied to it and nothing deleted from it.
TEST_F(ProgramTest, ADamagedListingFailsTheSideAndNothingIsDoneFromIt) {
  scratch_.Folder().WriteFile("right/only-right.txt", "stays");
  StoreProfile("Listed", [](profile::tSyncProfileBase& p) {
    p.RightListingRemote = true;
    p.ExactMirror = p.AllowDeletions = true;
  });
  std::atomic<bool> ended{false};
  std::thread answerer([&] {
    const std::string prefix = "VRLD.listingrequest.$$$.";
    for (int step = 0; step < 1200 && !ended; ++step) {
      for (const std::string& name : ExchangeFilesIn(Host("right"))) {
        if (!name.starts_with(prefix) || name.ends_with(".new")) continue;
        const std::string listing = "VRLD.listing.$$$." + name.substr(prefix.size());
        scratch_.Folder().WriteFile("right/" + listing + ".tmp",
                                    "VRLDLS1.3\r\n\"DIR\":\r\n..\\..\\x\r\n"
                                    "A:00000020S:0000000000000001M:01D9A00089ABCDEF\r\n:::END\r\n");
        std::filesystem::rename(Host("right/" + listing + ".tmp"), Host("right/" + listing));
        return;
      }
      std::this_thread::sleep_for(50ms);
    }
  });
  const RunOutcome run = RunStoredProfile("Listed");
  ended = true;
  answerer.join();

  EXPECT_EQ(run.exitCode, kExitRunFailed) << run.log;
  EXPECT_NE(run.log.find("Right side: The remote listing is damaged: an item name is not a plain "
                         "name (line 3); the side was not listed and nothing was done from it."),
            std::string::npos)
      << run.log;
  EXPECT_FALSE(std::filesystem::exists(Host("right/a.txt")));
  EXPECT_EQ(ReadText(Host("right/only-right.txt")), "stays");
  EXPECT_FALSE(std::filesystem::exists(Host("x")));
  EXPECT_TRUE(ExchangeFilesIn(Host("right")).empty());
}

// Requests are answered for the served folders only: a path that climbs or passes through a
// link out of the folder is refused, and a listing asked for another folder is an access error.
TEST_F(ProgramTest, TheAnsweringInstanceAnswersForItsFoldersOnly) {
  scratch_.Folder().WriteFile("outside/secret.bin", "not to be read");
  scratch_.Folder().WriteFile("right/mine.bin", "to be read");
  std::filesystem::create_directory_symlink(Host("outside"), Host("right/linked"));
  scratch_.Folder().WriteFile("right/VRLD.checksumrequest.$$$",
                              "..\\outside\\secret.bin\r\nlinked\\secret.bin\r\nmine.bin");
  scratch_.Folder().WriteFile("right/VRLD.listingrequest.$$$.17.$$$",
                              "BASEPATH:" + win::WideToUtf8(win::WindowsPathOf(Host("outside"))) +
                                  "\r\nVRLD.listingrequest.$$$.end\r\n");
  std::ostringstream out;

  EXPECT_EQ(AnswerPendingRequests({win::WindowsPathOf(Host("right"))}, out), 2);

  EXPECT_EQ(ReadText(Host("right/mine.bin.VRLD.md5.$$$")).size(), 16u);
  EXPECT_FALSE(std::filesystem::exists(Host("outside/secret.bin.VRLD.md5.$$$")));
  EXPECT_FALSE(std::filesystem::exists(Host("secret.bin.VRLD.md5.$$$")));
  const std::string said = out.str();
  EXPECT_NE(said.find("Refused the checksum request for a path outside the folder: "
                      "..\\outside\\secret.bin"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("outside the folder: linked\\secret.bin"), std::string::npos) << said;
  EXPECT_EQ(ReadText(Host("right/VRLD.listing.$$$.17.$$$")),
            "VRLDLS1.3\r\n\"DIR\":\r\n\"ERR\":5\r\n:::END\r\n");
  EXPECT_FALSE(std::filesystem::exists(Host("right/VRLD.checksumrequest.$$$")));
  EXPECT_FALSE(std::filesystem::exists(Host("right/VRLD.listingrequest.$$$.17.$$$")));
}

// A 4 MB file whose source (left) changed in one slice and whose destination (right) is
// larger than a slice on either side.
class RemoteChecksumsTest : public ProgramTest {
 protected:
  void SetUp() override {
    scratch_.Folder().WriteFile("right/big.bin", old_);
    changed_[7 * kSlice + 4096] = '#';
    scratch_.Folder().WriteFile("left/big.bin", changed_);
    std::filesystem::last_write_time(
        Host("left/big.bin"),
        std::filesystem::last_write_time(Host("right/big.bin")) + std::chrono::seconds(10));
    StoreProfile("Remote", [](profile::tSyncProfileBase& p) {
      p.PartialFileUpdating = true;
      p.RemoteChecksums = true;
    });
  }

  const std::string old_ = SlicedContent(20, 0);
  std::string changed_ = old_;
};

TEST_F(RemoteChecksumsTest, ASecondInstanceBesideTheRightSideSparesReadingTheDestination) {
  std::optional<RemoteService> service(std::in_place, Host("right"), Host("service.out"));
  const long long before = IoCounterSoFar("rchar");
  const RunOutcome update = RunStoredProfile("Remote");
  const long long read = IoCounterSoFar("rchar") - before;
  const std::string answered = service->Output();
  service.reset();

  ASSERT_EQ(update.exitCode, kExitSuccess) << update.log;
  EXPECT_TRUE(ReadText(Host("right/big.bin")) == changed_);
  EXPECT_NE(update.log.find("Transfer amount saved due to partial file updating"),
            std::string::npos)
      << update.log;
  EXPECT_EQ(update.log.find("Not using partial file updating for big.bin"), std::string::npos)
      << update.log;
  EXPECT_NE(update.log.find("Read checksum file successfully"), std::string::npos) << update.log;
  EXPECT_NE(answered.find("Answered the checksum request"), std::string::npos) << answered;
  // The source once and the changed slice of the destination; reading the destination for
  // its checksums would double it.
  ASSERT_GE(before, 0) << "no I/O accounting";
  EXPECT_LT(read, (long long)(old_.size() * 3 / 2)) << read << " bytes read\n" << update.log;
  EXPECT_TRUE(ExchangeFilesIn(Host("right")).empty());
}

}  // namespace
}  // namespace scheduler
