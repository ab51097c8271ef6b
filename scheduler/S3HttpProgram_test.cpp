// Whole runs of the program against S3 buckets and web sites: listings that do not complete,
// runs killed halfway, and what the next run makes of what they left.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/SettingsStore.h"
#include "base/Streams.h"
#include "scheduler/ProgramTesting.h"
#include "testing/TestServers.h"
#include "transports/s3/S3Storage.h"

namespace scheduler {
namespace {

using namespace program_testing;
using namespace std::chrono_literals;
using test_support::S3Server;
using test_support::S3ServerKind;

// Two-way profiles between "left" and the folder "backup" of a bucket.
class S3ProgramTest : public ProgramTest {
 protected:
  // Stores the two-way profile `name` with the bucket's folder as its right side.
  void StoreBucketProfile(const std::string& name, const S3Server& server,
                          const std::string& bucket, const std::string& secret) {
    UseSettingsFile([&] {
      base::WriteSetting("S3ServiceHost", server.ServiceHost(), "Main");
      base::WriteSetting("S3ServiceAddress", "127.0.0.1", "Main");
    });
    scratch_.Folder().WriteFile("secret.txt", secret + "\n");
    ASSERT_EQ(Tool({"--ini", Settings(), "--name", name, "--left", Host("left"), "--right",
                    std::string("s3://") + S3Server::kKeyId + "@" + bucket + "/backup", "--two-way",
                    "--password-file", Host("secret.txt")})
                  .first,
              kExitSuccess);
  }

  // Puts an object as another client of the bucket would.
  static void PutObject(const S3Server& server, const std::string& bucket, const std::string& key,
                        const std::string& content) {
    transports::TS3Storage storage(S3Server::kKeyId, S3Server::kSecret);
    storage.S3ServiceHost = server.ServiceHost();
    storage.Resolve = server.Resolve({bucket});
    base::TMemoryStream source(content);
    storage.PutObject(bucket, key, false, false, true, source);
  }
};

// A folder whose listing names the same place to go on from, again and again, cannot be
// listed: the run fails that folder and deletes nothing on either side.
TEST_F(S3ProgramTest, AListingThatDoesNotAdvanceFailsTheFolderAndDeletesNothing) {
  S3Server server(S3ServerKind::kScripted, {"--stuck-marker", "backup/sub/"});
  StoreBucketProfile("Stuck", server, "scripted", S3Server::kSecret);
  const RunOutcome first = RunStoredProfile("Stuck");
  ASSERT_EQ(first.exitCode, kExitSuccess) << first.log;

  for (const char* key : {"backup/sub/c1.txt", "backup/sub/c2.txt", "backup/sub/c3.txt"}) {
    PutObject(server, "scripted", key, "more");
  }
  const auto deletions = [&] {
    const std::vector<std::string> requests = server.Requests();
    return std::count_if(requests.begin(), requests.end(),
                         [](const std::string& line) { return line.starts_with("DELETE"); });
  };
  const auto deletionsBefore = deletions();
  const RunOutcome stuck = RunStoredProfile("Stuck");
  EXPECT_EQ(stuck.exitCode, kExitRunFailed) << stuck.log;
  EXPECT_NE(stuck.log.find("FAILED PATHS"), std::string::npos) << stuck.log;
  EXPECT_NE(stuck.log.find("does not advance"), std::string::npos) << stuck.log;
  EXPECT_EQ(ReadText(Host("left/sub/b.txt")), "beta") << stuck.log;
  EXPECT_EQ(ReadText(Host("left/a.txt")), "alpha") << stuck.log;
  EXPECT_EQ(deletions(), deletionsBefore) << stuck.log;
}

// Keys that climb out of the folder, or name nothing, are no entries of it: each is skipped
// with a line naming it, and the rest of the folder is synchronised.
TEST_F(S3ProgramTest, KeysThatClimbOutOfTheFolderAreSkippedWithALineEach) {
  S3Server server(S3ServerKind::kScripted, {"--object", "backup/../escape.txt", "--object",
                                            "backup/./dot.txt", "--object", "backup/ok.txt"});
  StoreBucketProfile("Climb", server, "scripted", S3Server::kSecret);
  const RunOutcome run = RunStoredProfile("Climb");
  EXPECT_EQ(ReadText(Host("left/ok.txt")), "planted") << run.log;
  EXPECT_FALSE(std::filesystem::exists(Host("escape.txt"))) << run.log;
  for (const char* name : {"\"..\"", "\".\""}) {
    EXPECT_NE(run.log.find(std::string("Skipped the server's entry ") + name), std::string::npos)
        << name << "\n"
        << run.log;
  }
}

// A run killed after an upload but before its database record leaves the bucket's file with
// the upload's time: the next run finds it changed on both sides. Where the bytes are the
// same by the object's MD5 the pair is settled, and later changes are copied again; a file
// of the same size that differs stays a conflict.
TEST_F(S3ProgramTest, AnUploadTheDatabaseNeverLearntIsSettledByItsDigest) {
  S3Server server;
  StoreBucketProfile("Kill", server, "pendrel-runs", S3Server::kSecret);
  const RunOutcome first = RunStoredProfile("Kill");
  ASSERT_EQ(first.exitCode, kExitSuccess) << first.log;
  const auto object = [&](const std::string& key) {
    return ReadText(server.Folder() + "/data/pendrel-runs/backup/" + key + "._S3rver_object");
  };
  ASSERT_EQ(object("a.txt"), "alpha") << first.log;

  // What the killed run did, a while after the last one: a file edited earlier went
  // up, and its record never came. And a file changed on both sides, alike in size only.
  std::this_thread::sleep_for(3s);
  const auto edit = [&](const std::string& file, const std::string& content) {
    scratch_.Folder().WriteFile(file, content);
    std::filesystem::last_write_time(
        Host(file), std::filesystem::last_write_time(Host(file)) - std::chrono::seconds(90));
  };
  edit("left/a.txt", "ALPHA");
  PutObject(server, "pendrel-runs", "backup/a.txt", "ALPHA");
  edit("left/sub/b.txt", "BETA");
  PutObject(server, "pendrel-runs", "backup/sub/b.txt", "Beta");

  const RunOutcome settled = RunStoredProfile("Kill");
  EXPECT_FALSE(LogsConflictOf(settled.log, "a.txt")) << settled.log;
  EXPECT_TRUE(LogsConflictOf(settled.log, "b.txt")) << settled.log;
  EXPECT_EQ(ReadText(Host("left/sub/b.txt")), "BETA");
  EXPECT_EQ(object("sub/b.txt"), "Beta");

  // Later than the tolerance of times after the upload.
  std::this_thread::sleep_for(3s);
  scratch_.Folder().WriteFile("left/a.txt", "later");
  const RunOutcome later = RunStoredProfile("Kill");
  EXPECT_EQ(object("a.txt"), "later") << later.log;
  EXPECT_FALSE(LogsConflictOf(later.log, "a.txt")) << later.log;
}

// A secret key the service refuses is named as the cause, not only the service's "Forbidden".
TEST_F(S3ProgramTest, AWrongSecretKeyIsNamedAsTheCause) {
  S3Server server;
  StoreBucketProfile("Wrong", server, "pendrel-runs", "not-the-secret");
  const RunOutcome run = RunStoredProfile("Wrong");
  EXPECT_EQ(run.exitCode, kExitRunFailed) << run.log;
  EXPECT_NE(run.log.find("the S3 service refused the access key id or the secret key"),
            std::string::npos)
      << run.log;
  EXPECT_EQ(run.log.find("not-the-secret"), std::string::npos) << run.log;
}

// Mirrors of a web site's folder "site" into "mirror".
class WebSiteProgramTest : public ProgramTest {
 protected:
  void StoreMirrorProfile(const std::string& name, const std::string& url,
                          const std::vector<std::string>& options = {}) {
    std::vector<std::string> arguments = {"--ini",  Settings(), "--name",  name,
                                          "--left", url,        "--right", Host("mirror")};
    for (const std::string& option : options) {
      arguments.push_back("--option");
      arguments.push_back(option);
    }
    ASSERT_EQ(Tool(arguments).first, kExitSuccess);
  }

  std::vector<std::string> MirrorEntries(const std::string& folder = "mirror") const {
    std::vector<std::string> names;
    for (const auto& item : std::filesystem::recursive_directory_iterator(Host(folder))) {
      names.push_back(std::filesystem::relative(item.path(), Host(folder)).string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  test_support::WebSiteServer server_;
};

// A folder the site no longer has leaves the exact mirror with the page kept for it.
TEST_F(WebSiteProgramTest, AFolderTheSiteRemovedLeavesTheMirror) {
  std::filesystem::create_directories(server_.Root() + "/site/gone/deeper");
  std::ofstream(server_.Root() + "/site/a.txt") << "alpha";
  std::ofstream(server_.Root() + "/site/gone/b.txt") << "beta";
  std::ofstream(server_.Root() + "/site/gone/deeper/c.txt") << "gamma";
  StoreMirrorProfile("Web", server_.Url("/site"), {"ExactMirror=yes", "AllowDeletions=yes"});
  const RunOutcome first = RunStoredProfile("Web");
  ASSERT_EQ(first.exitCode, kExitSuccess) << first.log;
  ASSERT_EQ(ReadText(Host("mirror/gone/deeper/c.txt")), "gamma") << first.log;

  std::filesystem::remove_all(server_.Root() + "/site/gone");
  const RunOutcome removal = RunStoredProfile("Web");
  EXPECT_EQ(removal.exitCode, kExitSuccess) << removal.log;
  EXPECT_EQ(MirrorEntries(), (std::vector<std::string>{"a.txt"})) << removal.log;
}

// Waits until a file of the folder whose name starts with `prefix` holds some bytes.
bool WaitForBytesOf(const std::string& folder, const std::string& prefix,
                    std::chrono::milliseconds limit) {
  return WaitUntil(
      [&] {
        std::error_code error;
        for (const auto& item : std::filesystem::directory_iterator(folder, error)) {
          if (item.path().filename().string().starts_with(prefix) && item.file_size(error) > 0)
            return true;
        }
        return false;
      },
      limit);
}

// A run killed while a file comes from the site leaves no part of it under its own name, and
// the next run brings it whole.
TEST_F(WebSiteProgramTest, AKilledDownloadLeavesNoTornFileUnderItsName) {
  const std::string content(8 << 20, 'w');
  std::filesystem::create_directories(server_.Root() + "/slow/site");
  std::ofstream(server_.Root() + "/slow/site/big.bin") << content;
  StoreMirrorProfile("Slow", server_.Url("/slow/site"));
  {
    ProgramProcess killed({"/INI=" + Settings(), "/LOGPATH=" + Host("killed-logs"), "/RUN=Slow"},
                          Host("killed.out"));
    const bool downloading = WaitForBytesOf(Host("mirror"), "big.bin", 30s);
    killed.Signal(SIGKILL);
    EXPECT_EQ(killed.WaitForExit(20s), -1);
    ASSERT_TRUE(downloading) << ReadText(Host("killed.out"));
  }
  if (std::filesystem::exists(Host("mirror/big.bin"))) {
    EXPECT_EQ(std::filesystem::file_size(Host("mirror/big.bin")), content.size());
  }

  const RunOutcome next = RunStoredProfile("Slow");
  EXPECT_EQ(next.exitCode, kExitSuccess) << next.log;
  EXPECT_TRUE(ReadText(Host("mirror/big.bin")) == content) << next.log;
  EXPECT_EQ(MirrorEntries(), (std::vector<std::string>{"big.bin"})) << next.log;
}

}  // namespace
}  // namespace scheduler
