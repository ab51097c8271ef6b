// Whole runs of the program against servers whose listings give times coarser than the
// local side's: a change inside the listing's uncertain window is never taken for "no
// change", in a backup or both ways, and a file's own upload is not sent again.
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "scheduler/ProgramTesting.h"

namespace scheduler {
namespace {

using namespace program_testing;

enum class RemoteKind {
  kFtpListOnly,        // listings to the minute; MDTM gives a file's time to the second
  kFtpMachineListing,  // MLSD: times to the second
  kWebDav,             // nginx: times to the second, each file keeps its upload's time
};

struct RemoteCase {
  const char* name;
  RemoteKind kind;
  // Seconds after a file's time at which the side's listing cannot tell another time from it:
  // within the listed minute, or within the time tolerance of a server that keeps upload times.
  int unclearAfter;
};

std::string PrintCase(const ::testing::TestParamInfo<RemoteCase>& info) {
  return info.param.name;
}

void PrintTo(const RemoteCase& remote, std::ostream* out) {
  *out << remote.name;
}

// Seconds since 1970 of a whole minute three hours ago: recent enough that LIST shows its
// time of day, and a round start for times inside that minute.
std::time_t MinuteThreeHoursAgo() {
  const std::time_t now = std::time(nullptr) - 3 * 3600;
  return now - now % 60;
}

void SetFileTime(const std::string& path, std::time_t seconds, long nanoseconds = 0) {
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

std::time_t FileTime(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info.st_mtim.tv_sec;
}

void Rewrite(const std::string& path, const std::string& content, std::time_t seconds) {
  std::ofstream(path, std::ios::trunc) << content;
  SetFileTime(path, seconds);
}

class RemoteTimesProgramTest : public ProgramTest,
                               public ::testing::WithParamInterface<RemoteCase> {
 protected:
  // Starts the server of the case and stores `name` between "left" and its folder "backup".
  void StoreProfile(const std::string& name, bool twoWay) {
    std::string url;
    if (GetParam().kind == RemoteKind::kWebDav) {
      dav_ = std::make_unique<test_support::WebDavServer>(test_support::WebDavServerKind::kNginx);
      std::filesystem::create_directory(dav_->Root() + "/backup");
      scratch_.Folder().WriteFile("password.txt", dav_->Options().password + "\n");
      url = "webdav://" + dav_->Options().user + "@127.0.0.1:" + std::to_string(dav_->Port()) +
            "/dav/backup";
      backup_ = dav_->Root() + "/backup";
    } else {
      ftp_ = std::make_unique<test_support::FtpServer>(
          GetParam().kind == RemoteKind::kFtpListOnly
              ? test_support::FtpServerKind::kPyftpdlibListOnly
              : test_support::FtpServerKind::kPyftpdlib);
      url = FtpBackupFolder(*ftp_);
      backup_ = ftp_->Root() + "/backup";
    }
    std::vector<std::string> arguments{"--ini",           Settings(),          "--name",  name,
                                       "--left",          Host("left"),        "--right", url,
                                       "--password-file", Host("password.txt")};
    if (twoWay) arguments.push_back("--two-way");
    ASSERT_EQ(Tool(arguments).first, kExitSuccess);
  }

  std::string Backup(const std::string& relative) const { return backup_ + "/" + relative; }

  static bool NothingToDo(const RunOutcome& run) {
    return run.log.find("Short Results: Nothing to be done") != std::string::npos;
  }

  std::unique_ptr<test_support::FtpServer> ftp_;
  std::unique_ptr<test_support::WebDavServer> dav_;
  std::string backup_;
};

using BackupTimesTest = RemoteTimesProgramTest;

// A local file rewritten with the same size at a time the server's listing cannot tell from
// its upload's goes to the server again.
TEST_P(BackupTimesTest, ASameSizeRewriteSoonAfterItsUploadIsUploadedAgain) {
  const std::time_t minute = MinuteThreeHoursAgo();
  SetFileTime(Host("left/a.txt"), minute + 5);
  StoreProfile("Backup", false);
  const RunOutcome first = RunStoredProfile("Backup");
  ASSERT_EQ(first.exitCode, kExitSuccess) << first.log;
  ASSERT_EQ(ReadText(Backup("a.txt")), "alpha") << first.log;
  // The server's copy carries the file's time, as where the server takes the time sent.
  SetFileTime(Backup("a.txt"), minute + 5);

  Rewrite(Host("left/a.txt"), "ALPHA", minute + 5 + GetParam().unclearAfter);
  const RunOutcome second = RunStoredProfile("Backup");
  EXPECT_EQ(second.exitCode, kExitSuccess) << second.log;
  EXPECT_EQ(ReadText(Backup("a.txt")), "ALPHA") << second.log;
}

INSTANTIATE_TEST_SUITE_P(Servers, BackupTimesTest,
                         ::testing::Values(RemoteCase{"FtpListOnly", RemoteKind::kFtpListOnly, 40},
                                           RemoteCase{"FtpMachineListing",
                                                      RemoteKind::kFtpMachineListing, 40},
                                           RemoteCase{"WebDav", RemoteKind::kWebDav, 1}),
                         PrintCase);

using FtpTimesTest = RemoteTimesProgramTest;

// A file edited on the server within the minute of the last run is never overwritten by the
// older local copy: it comes here, or the run reports a conflict. One edit keeps the size,
// one changes it.
TEST_P(FtpTimesTest, AServerEditWithinTheMinuteOfTheLastRunIsNotOverwritten) {
  const std::time_t minute = MinuteThreeHoursAgo();
  SetFileTime(Host("left/a.txt"), minute + 5);
  SetFileTime(Host("left/sub/b.txt"), minute + 5);
  StoreProfile("Both", true);
  const RunOutcome first = RunStoredProfile("Both");
  ASSERT_EQ(first.exitCode, kExitSuccess) << first.log;
  ASSERT_EQ(FileTime(Backup("a.txt")), minute + 5) << "the upload keeps the file's time";

  const std::time_t edit = minute + 5 + GetParam().unclearAfter;
  Rewrite(Backup("a.txt"), "ALPHA", edit);
  Rewrite(Backup("sub/b.txt"), "beta, longer", edit);
  const RunOutcome second = RunStoredProfile("Both");
  EXPECT_EQ(ReadText(Backup("a.txt")), "ALPHA") << second.log;
  EXPECT_EQ(ReadText(Backup("sub/b.txt")), "beta, longer") << second.log;
  const bool conflict = second.log.find("CONFLICT") != std::string::npos;
  if (!conflict) {
    EXPECT_EQ(second.exitCode, kExitSuccess) << second.log;
    EXPECT_EQ(ReadText(Host("left/a.txt")), "ALPHA") << second.log;
    EXPECT_EQ(ReadText(Host("left/sub/b.txt")), "beta, longer") << second.log;
  }
}

// A file's time in the last half second of a minute counts in that minute, as a listing shows
// it: its upload is not sent again at every run.
TEST_P(FtpTimesTest, AFileOfTheLastHalfSecondOfAMinuteIsUploadedOnce) {
  const std::time_t minute = MinuteThreeHoursAgo();
  SetFileTime(Host("left/a.txt"), minute + 59, 700'000'000);
  StoreProfile("Late", false);
  const RunOutcome first = RunStoredProfile("Late");
  ASSERT_EQ(first.exitCode, kExitSuccess) << first.log;
  ASSERT_EQ(ReadText(Backup("a.txt")), "alpha") << first.log;
  for (int run = 0; run < 2; ++run) {
    const RunOutcome again = RunStoredProfile("Late");
    EXPECT_EQ(again.exitCode, kExitSuccess) << again.log;
    EXPECT_TRUE(NothingToDo(again)) << again.log;
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, FtpTimesTest,
                         ::testing::Values(RemoteCase{"FtpListOnly", RemoteKind::kFtpListOnly, 40},
                                           RemoteCase{"FtpMachineListing",
                                                      RemoteKind::kFtpMachineListing, 40}),
                         PrintCase);

}  // namespace
}  // namespace scheduler
