// Runs killed with SIGKILL through the real program, over local folders and the loopback
// servers: the next run finds every file whole, takes away what the killed run left and
// completes, and a further run has nothing to do.
#include <set>

#include "base/Paths.h"
#include "scheduler/ProgramTesting.h"

namespace scheduler::program_testing {
namespace {

enum class TProtocol { kFtp, kSftp, kWebDav, kS3 };

std::string NameOf(TProtocol protocol) {
  switch (protocol) {
    case TProtocol::kFtp:
      return "Ftp";
    case TProtocol::kSftp:
      return "Sftp";
    case TProtocol::kWebDav:
      return "WebDav";
    case TProtocol::kS3:
      return "S3";
  }
  return "";
}

std::string RandomContent(std::mt19937& random, std::size_t size) {
  std::string content(size, '\0');
  for (char& byte : content) byte = char(random());
  return content;
}

using TFiles = std::map<std::string, std::string>;

// The files below `folder` by relative name ("sub/b.txt"), as the server keeps them there:
// with `suffix` (dropped) where it adds one, and nothing else of its own.
TFiles FilesBelow(const std::string& folder, const std::string& suffix = "") {
  TFiles files;
  if (!std::filesystem::exists(folder)) return files;
  for (const auto& item : std::filesystem::recursive_directory_iterator(folder)) {
    if (!item.is_regular_file()) continue;
    std::string name = std::filesystem::relative(item.path(), folder).string();
    if (!suffix.empty()) {
      if (!name.ends_with(suffix)) continue;
      name.resize(name.size() - suffix.size());
    }
    files[name] = ReadText(item.path());
  }
  return files;
}

std::vector<std::string> NamesOf(const TFiles& files) {
  std::vector<std::string> names;
  for (const auto& [name, content] : files) names.push_back(name);
  return names;
}

// Events of a folder that inotify reports, read as they come.
class FolderEvents {
 public:
  FolderEvents(const std::string& folder, uint32_t mask)
      : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    EXPECT_GE(::inotify_add_watch(fd_, folder.c_str(), mask), 0) << folder;
  }
  ~FolderEvents() { ::close(fd_); }
  FolderEvents(const FolderEvents&) = delete;
  FolderEvents& operator=(const FolderEvents&) = delete;

  // Waits for an event whose name `wanted` accepts; false after the limit or when `ended`
  // says there will be none.
  bool WaitFor(const std::function<bool(uint32_t, const std::string&)>& wanted,
               std::chrono::milliseconds limit, const std::function<bool()>& ended) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, 20) <= 0) {
        if (ended()) return false;
        continue;
      }
      for (const auto& [mask, name] : Read()) {
        if (wanted(mask, name)) return true;
      }
    }
    return false;
  }

  // The names of the events so far with any bit of `mask`.
  std::vector<std::string> NamesWith(uint32_t mask) {
    std::vector<std::string> names;
    for (const auto& [eventMask, name] : Read()) {
      if (eventMask & mask) names.push_back(name);
    }
    return names;
  }

 private:
  std::vector<std::pair<uint32_t, std::string>> Read() {
    std::vector<std::pair<uint32_t, std::string>> events;
    alignas(inotify_event) char buffer[8192];
    for (;;) {
      const ssize_t length = ::read(fd_, buffer, sizeof buffer);
      if (length <= 0) return events;
      for (ssize_t at = 0; at < length;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        events.emplace_back(event->mask, event->len > 0 ? std::string(event->name) : "");
        at += ssize_t(sizeof(inotify_event) + event->len);
      }
    }
  }

  int fd_;
};

// Profiles between "left" and the folder "backup" of a loopback server.
class ServerKillTest : public ProgramTest {
 protected:
  // Starts the server and stores the profile `name` to it, one way or both ways.
  void StoreServerProfile(TProtocol protocol, const std::string& name, bool twoWay) {
    protocol_ = protocol;
    std::vector<std::string> arguments{"--ini",  Settings(),   "--name",  name,
                                       "--left", Host("left"), "--right", RightUrl()};
    if (protocol == TProtocol::kSftp) {
      arguments.insert(arguments.end(), {"--key", sftp_->ClientKey().privateKey});
    } else {
      arguments.insert(arguments.end(), {"--password-file", Host("password.txt")});
    }
    if (twoWay) arguments.push_back("--two-way");
    const auto [code, text] = Tool(arguments);
    ASSERT_EQ(code, kExitSuccess) << text;
    if (twoWay) DateLeftFiles();
  }

  // The side's files as the server keeps them.
  TFiles ServerFiles() const { return FilesBelow(ServerFolder(), ServerSuffix()); }

  // What the server adds to the name of the file that holds a stored file.
  std::string ServerSuffix() const { return protocol_ == TProtocol::kS3 ? "._S3rver_object" : ""; }

  // Writes a file on the server as another client would; dated as changed unless
  // `backDate` is false (then it has the time of its writing).
  void WriteOnServer(const std::string& relative, const std::string& content,
                     bool backDate = true) {
    if (protocol_ == TProtocol::kS3) {
      transports::TS3Storage storage(s3_->kKeyId, s3_->kSecret);
      storage.S3ServiceHost = s3_->ServiceHost();
      storage.Resolve = s3_->Resolve({kBucket});
      base::TMemoryStream stream{std::string(content)};
      storage.PutObject(kBucket, "backup/" + relative, false, false, true, stream);
      return;
    }
    const std::string path = ServerFolder() + "/" + relative;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    if (backDate) DateAsChanged(path);
  }

  // Dates a file minutes later than every change before, on either side, in the middle of a
  // minute of the past: a listing's times to the minute show the change, and the changed
  // file is the newer one.
  void DateAsChanged(const std::string& path) {
    later_ += std::chrono::minutes(2);
    std::filesystem::last_write_time(path, MidMinute(later_));
  }

  // A time in the middle of a minute, `offset` from the current one: a server that lists
  // times to the minute shows it as it is.
  static std::filesystem::file_time_type MidMinute(std::chrono::minutes offset) {
    const auto minute = std::chrono::floor<std::chrono::minutes>(std::chrono::system_clock::now());
    return std::chrono::file_clock::from_sys(minute + offset + std::chrono::seconds(30));
  }

  // Dates every file of the left side as the first change, for a two-way profile.
  void DateLeftFiles() {
    for (const auto& item : std::filesystem::recursive_directory_iterator(Host("left"))) {
      if (item.is_regular_file()) std::filesystem::last_write_time(item.path(), MidMinute(later_));
    }
  }

  // Where the server keeps the side's files on this machine.
  std::string ServerFolder() const {
    switch (protocol_) {
      case TProtocol::kFtp:
        return ftp_->Root() + "/backup";
      case TProtocol::kSftp:
        return sftp_->Root() + "/backup";
      case TProtocol::kWebDav:
        return webDav_->Root() + "/backup";
      case TProtocol::kS3:
        return s3_->Folder() + "/data/" + kBucket + "/backup";
    }
    return "";
  }

  TFiles LeftFiles() const { return FilesBelow(Host("left")); }

  static constexpr const char* kBucket = "pendrel-kills";
  TProtocol protocol_ = TProtocol::kFtp;
  std::chrono::minutes later_{-120};

 private:
  // Starts the server and answers the right side's URL; its log-on is in "password.txt",
  // the settings file knows the server.
  std::string RightUrl() {
    switch (protocol_) {
      case TProtocol::kFtp:
        ftp_.emplace(test_support::FtpServerKind::kPyftpdlib);
        return FtpBackupFolder(*ftp_);
      case TProtocol::kSftp: {
        sftp_.emplace();
        std::filesystem::create_directory(sftp_->Root() + "/backup");
        scratch_.Folder().WriteFile("known_hosts", sftp_->KnownHostsLine());
        UseSettingsFile(
            [&] { base::WriteSetting("SFTPKnownHostsFile", Host("known_hosts"), "Main"); });
        return "sftp://" + sftp_->User() + "@127.0.0.1:" + std::to_string(sftp_->Port()) +
               "/backup";
      }
      case TProtocol::kWebDav:
        webDav_.emplace(test_support::WebDavServerKind::kNginx);
        std::filesystem::create_directory(webDav_->Root() + "/backup");
        scratch_.Folder().WriteFile("password.txt", webDav_->Options().password + "\n");
        return "webdav://" + webDav_->Options().user +
               "@127.0.0.1:" + std::to_string(webDav_->Port()) + "/dav/backup";
      case TProtocol::kS3:
        s3_.emplace();
        UseSettingsFile([&] {
          base::WriteSetting("S3ServiceHost", s3_->ServiceHost(), "Main");
          base::WriteSetting("S3ServiceAddress", "127.0.0.1", "Main");
        });
        scratch_.Folder().WriteFile("password.txt", std::string(s3_->kSecret) + "\n");
        return std::string("s3://") + s3_->kKeyId + "@" + kBucket + "/backup";
    }
    return "";
  }

  std::optional<test_support::FtpServer> ftp_;
  std::optional<test_support::SshServer> sftp_;
  std::optional<test_support::WebDavServer> webDav_;
  std::optional<test_support::S3Server> s3_;
};

constexpr const char* kNothingToDo = "Short Results: Nothing to be done";

// The moment of an upload that replaces a file on the server at which the run is killed.
enum class TReplaceMoment {
  kOldMovedAside,  // the old file has moved out of the way
  kNewInPlace,     // the new file has its name, the old one is still there
  kBodyUnderWay,   // the server takes the new bytes in a file of its own; the old one has its name
};

// Whether a name the server folder reports marks the moment for the file `name`; the server
// keeps a file under its name and `suffix`.
bool MarksMoment(TReplaceMoment moment, const std::string& name, std::string reported,
                 const std::string& suffix) {
  if (moment == TReplaceMoment::kBodyUnderWay) {
    return reported.starts_with(name + suffix) && reported != name + suffix;
  }
  if (!reported.ends_with(suffix)) return false;
  reported.resize(reported.size() - suffix.size());
  if (moment == TReplaceMoment::kNewInPlace) return reported == name;
  return reported.starts_with(name) && reported != name &&
         reported.find(".incomplete") == std::string::npos;
}

}  // namespace

// A two-way run killed while an upload replaces a file on the server. The next run takes
// away what the kill left: beside the new file the old one goes, and alone it takes its name
// back for the run to replace; it never reaches this side as a file of the user's, and
// files of the user's with like names stay on both sides.
class KilledReplacementTest
    : public ServerKillTest,
      public ::testing::WithParamInterface<std::tuple<TProtocol, TReplaceMoment>> {};

TEST_P(KilledReplacementTest, TheNextRunLeavesNothingOfTheKilledRunBehind) {
  const auto [protocol, moment] = GetParam();
  std::mt19937 random(7);
  scratch_.Folder().WriteFile("left/big.bin", RandomContent(random, 4 << 20));
  scratch_.Folder().WriteFile("left/a.txt.bak", "the user's backup of a.txt");
  scratch_.Folder().WriteFile("left/report.bak", "the user's report");
  StoreServerProfile(protocol, "Up", /*twoWay=*/true);
  ASSERT_NO_FATAL_FAILURE();
  const RunOutcome first = RunStoredProfile("Up");
  ASSERT_EQ(first.exitCode, kExitSuccess) << first.log;
  const std::string changed = RandomContent(random, (4 << 20) + 1);
  scratch_.Folder().WriteFile("left/big.bin", changed);

  {
    FolderEvents events(ServerFolder(), IN_MOVED_TO | IN_CREATE);
    ProgramProcess killed({"/INI=" + Settings(), "/LOGPATH=" + Host("logs/killed"), "/RUN=Up"},
                          Host("killed.out"));
    const bool reached = events.WaitFor(
        [&](uint32_t, const std::string& name) {
          return MarksMoment(moment, "big.bin", name, ServerSuffix());
        },
        60s, [&] { return killed.WaitForExit(0ms) >= 0; });
    killed.Signal(SIGKILL);
    killed.WaitForExit(20s);
    ASSERT_TRUE(reached) << ReadText(Host("killed.out"));
  }
  const std::vector<std::string> killedLeft = NamesOf(ServerFiles());

  const RunOutcome next = RunStoredProfile("Up");
  ASSERT_EQ(next.exitCode, kExitSuccess) << next.log;
  const RunOutcome further = RunStoredProfile("Up");
  EXPECT_NE(further.log.find(kNothingToDo), std::string::npos) << further.log;
  const std::vector<std::string> names = {"a.txt", "a.txt.bak", "big.bin", "report.bak",
                                          "sub/b.txt"};
  const TFiles server = ServerFiles();
  EXPECT_EQ(NamesOf(server), names)
      << "after the kill: " << ::testing::PrintToString(killedLeft) << "\n"
      << next.log;
  EXPECT_EQ(NamesOf(LeftFiles()), names) << next.log;
  EXPECT_TRUE(server.count("big.bin") && server.at("big.bin") == changed);
  EXPECT_TRUE(ReadText(Host("left/big.bin")) == changed);
  EXPECT_EQ(ReadText(Host("left/report.bak")), "the user's report");
  EXPECT_EQ(ReadText(Host("left/a.txt.bak")), "the user's backup of a.txt");
  EXPECT_EQ(next.log.find(win::WideToUtf8(base::kCredentialsMarker)), std::string::npos)
      << next.log;
}

// The FTP server renames onto an existing file: the old one never moves aside there. An upload
// to a bucket goes straight to its key, so the old object never moves aside either; it keeps
// its name while the new bytes are under way.
INSTANTIATE_TEST_SUITE_P(
    Moments, KilledReplacementTest,
    ::testing::Values(std::make_tuple(TProtocol::kFtp, TReplaceMoment::kNewInPlace),
                      std::make_tuple(TProtocol::kSftp, TReplaceMoment::kOldMovedAside),
                      std::make_tuple(TProtocol::kSftp, TReplaceMoment::kNewInPlace),
                      std::make_tuple(TProtocol::kWebDav, TReplaceMoment::kOldMovedAside),
                      std::make_tuple(TProtocol::kWebDav, TReplaceMoment::kNewInPlace),
                      std::make_tuple(TProtocol::kS3, TReplaceMoment::kBodyUnderWay),
                      std::make_tuple(TProtocol::kS3, TReplaceMoment::kNewInPlace)),
    [](const auto& info) {
      switch (std::get<1>(info.param)) {
        case TReplaceMoment::kOldMovedAside:
          return NameOf(std::get<0>(info.param)) + "OldMovedAside";
        case TReplaceMoment::kNewInPlace:
          return NameOf(std::get<0>(info.param)) + "NewInPlace";
        case TReplaceMoment::kBodyUnderWay:
          return NameOf(std::get<0>(info.param)) + "BodyUnderWay";
      }
      return std::string();
    });

// A download that replaces a local file puts the new one in its place in one step: the
// file's name is never missing, and a kill at any moment leaves the old file or the new one.
TEST_F(ServerKillTest, ADownloadReplacesTheLocalFileWithoutRemovingItFirst) {
  std::mt19937 random(11);
  scratch_.Folder().WriteFile("left/big.bin", RandomContent(random, 2 << 20));
  StoreServerProfile(TProtocol::kFtp, "Down", /*twoWay=*/true);
  ASSERT_NO_FATAL_FAILURE();
  ASSERT_EQ(RunStoredProfile("Down").exitCode, kExitSuccess);
  const std::string changed = RandomContent(random, 2 << 20);
  WriteOnServer("big.bin", changed);

  FolderEvents events(Host("left"), IN_DELETE | IN_MOVED_FROM);
  const RunOutcome run = RunStoredProfile("Down");
  ASSERT_EQ(run.exitCode, kExitSuccess) << run.log;
  EXPECT_TRUE(ReadText(Host("left/big.bin")) == changed) << run.log;
  const std::vector<std::string> gone = events.NamesWith(IN_DELETE | IN_MOVED_FROM);
  EXPECT_EQ(std::count(gone.begin(), gone.end(), "big.bin"), 0) << ::testing::PrintToString(gone);
}

// A two-way run killed after an upload but before its database record leaves the server's
// file with a time of the server's: the next run finds it changed on both sides. Where the
// bytes are the same, read from the server where it states no digest, the pair is settled and
// later changes are copied again; a file of the same size that differs stays a conflict.
class UnrecordedUploadTest : public ServerKillTest,
                             public ::testing::WithParamInterface<TProtocol> {};

TEST_P(UnrecordedUploadTest, IsSettledWhenBothSidesHoldTheSameBytes) {
  StoreServerProfile(GetParam(), "Kill", /*twoWay=*/true);
  ASSERT_NO_FATAL_FAILURE();
  const RunOutcome first = RunStoredProfile("Kill");
  ASSERT_EQ(first.exitCode, kExitSuccess) << first.log;
  ASSERT_EQ(ServerFiles(), LeftFiles()) << first.log;

  // What the killed run did: a file edited here went up and kept the server's time. And a
  // file changed on both sides, alike in size only.
  const auto editHere = [&](const std::string& file, const std::string& content) {
    scratch_.Folder().WriteFile("left/" + file, content);
    DateAsChanged(Host("left/" + file));
  };
  editHere("a.txt", "ALPHA");
  WriteOnServer("a.txt", "ALPHA");
  editHere("sub/b.txt", "BETA");
  WriteOnServer("sub/b.txt", "Beta");

  const RunOutcome settled = RunStoredProfile("Kill");
  EXPECT_FALSE(LogsConflictOf(settled.log, "a.txt")) << settled.log;
  EXPECT_TRUE(LogsConflictOf(settled.log, "b.txt")) << settled.log;
  EXPECT_EQ(ReadText(Host("left/sub/b.txt")), "BETA");
  EXPECT_EQ(ServerFiles()["sub/b.txt"], "Beta");

  editHere("a.txt", "later");
  const RunOutcome later = RunStoredProfile("Kill");
  EXPECT_FALSE(LogsConflictOf(later.log, "a.txt")) << later.log;
  EXPECT_EQ(ServerFiles()["a.txt"], "later") << later.log;
}

INSTANTIATE_TEST_SUITE_P(Protocols, UnrecordedUploadTest,
                         ::testing::Values(TProtocol::kFtp, TProtocol::kSftp, TProtocol::kWebDav),
                         [](const auto& info) { return NameOf(info.param); });

// A run killed while it overwrites a local file leaves its temporary copy; the next run of
// the profile removes it even when it has nothing to copy.
TEST_F(ProgramTest, AKilledRunsTemporaryCopyGoesWithTheNextRunThatHasNothingToCopy) {
  StoreDueProfile("Big");
  ASSERT_EQ(RunStoredProfile("Big").exitCode, kExitSuccess);
  scratch_.Folder().WriteFile("left/big", std::string(32 << 20, 'n'));
  scratch_.Folder().WriteFile("right/big", "old");
  std::filesystem::last_write_time(
      Host("right/big"),
      std::filesystem::last_write_time(Host("left/big")) - std::chrono::hours(2));
  {
    FolderEvents events(Host("right"), IN_CREATE);
    ProgramProcess killed({"/INI=" + Settings(), "/LOGPATH=" + Host("logs/killed"), "/RUN=Big"},
                          Host("killed.out"));
    const bool overwriting =
        events.WaitFor([](uint32_t, const std::string& name) { return name == "big.$$$"; }, 20s,
                       [] { return false; });
    killed.Signal(SIGKILL);
    EXPECT_EQ(killed.WaitForExit(20s), -1);
    ASSERT_TRUE(overwriting) << ReadText(Host("killed.out"));
  }
  ASSERT_TRUE(std::filesystem::exists(Host("right/big.$$$")));
  // The user takes the new file back: there is nothing left to copy.
  std::filesystem::remove(Host("left/big"));

  const RunOutcome next = RunStoredProfile("Big");
  ASSERT_EQ(next.exitCode, kExitSuccess) << next.log;
  EXPECT_NE(next.log.find(kNothingToDo), std::string::npos) << next.log;
  EXPECT_FALSE(std::filesystem::exists(Host("right/big.$$$"))) << next.log;
  EXPECT_EQ(ReadText(Host("right/big")), "old");
  EXPECT_NE(next.log.find("Removed the temporary copy an earlier run left: "), std::string::npos)
      << next.log;
}

// The kill campaign: a profile copies a few larger files to a server, one way or both ways,
// and each round changes some of them (both ways: on either side) and kills the run at a
// seeded moment within the time a whole run takes. The files on both sides are always an
// old or a new content; the next run completes and leaves the sides equal, with nothing of
// the killed run left; a further run has nothing to do. Each (protocol, direction, seed) is a
// test of its own, so that they run in parallel.
class KillCampaignTest
    : public ServerKillTest,
      public ::testing::WithParamInterface<std::tuple<TProtocol, bool, unsigned>> {
 protected:
  static constexpr int kRounds = 2;
  static constexpr int kBigFiles = 3;
  static constexpr std::size_t kBigSize = 3 << 19;

  static std::string BigName(int i) { return "big" + std::to_string(i) + ".bin"; }

  // Each file on either side is a content it had or has to get: never torn.
  void ExpectWholeFiles(const TFiles& files,
                        const std::map<std::string, std::set<std::string>>& contents) {
    for (const auto& [name, content] : files) {
      const auto known = contents.find(name);
      if (known == contents.end()) continue;  // leftovers are for the next run to remove
      EXPECT_TRUE(known->second.count(content)) << name << " is torn";
    }
  }
};

TEST_P(KillCampaignTest, EveryKilledRunIsCompletedByTheNextOne) {
  const auto [protocol, twoWay, seed] = GetParam();
  std::mt19937 random(seed);
  TFiles expected = {{"a.txt", "alpha"}, {"sub/b.txt", "beta"}};
  for (int i = 0; i < kBigFiles; ++i) {
    expected[BigName(i)] = RandomContent(random, kBigSize);
    scratch_.Folder().WriteFile("left/" + BigName(i), expected[BigName(i)]);
  }
  StoreServerProfile(protocol, "Kill", twoWay);
  ASSERT_NO_FATAL_FAILURE();
  const auto started = std::chrono::steady_clock::now();
  const RunOutcome first = RunStoredProfile("Kill");
  ASSERT_EQ(first.exitCode, kExitSuccess) << first.log;
  const auto wholeRun = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - started);
  // Both ways, a change is newer than the copy it replaces: one way, the copy goes where the
  // source is newer than a server's own upload time. Where the server keeps the times it is
  // given, changes are dated minutes apart, as its listing to the minute shows them; where it
  // keeps its upload time, they keep the time of their writing, after every upload before.
  const bool backDate = twoWay && protocol != TProtocol::kWebDav && protocol != TProtocol::kS3;

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::map<std::string, std::set<std::string>> contents;
    for (const auto& [name, content] : expected) contents[name].insert(content);
    for (int i = 0; i < kBigFiles; ++i) {
      const std::string& name = BigName(i);
      // Larger each round: a smaller file is a question of its own to an unattended run.
      expected[name] = RandomContent(random, kBigSize + (round + 1) * 4096 + random() % 4096);
      contents[name].insert(expected[name]);
      if (twoWay && (i + round) % 2 == 1) {
        WriteOnServer(name, expected[name], backDate);
      } else {
        scratch_.Folder().WriteFile("left/" + name, expected[name]);
        if (backDate) DateAsChanged(Host("left/" + name));
      }
    }
    const auto killAfter = std::chrono::milliseconds(random() % wholeRun.count());
    {
      ProgramProcess killed({"/INI=" + Settings(), "/LOGPATH=" + Host("logs/killed"), "/RUN=Kill"},
                            Host("killed.out"));
      std::this_thread::sleep_for(killAfter);
      killed.Signal(SIGKILL);
      killed.WaitForExit(20s);
    }
    SCOPED_TRACE("killed after " + std::to_string(killAfter.count()) + " ms of a run of " +
                 std::to_string(wholeRun.count()) + " ms");
    ExpectWholeFiles(LeftFiles(), contents);
    ExpectWholeFiles(ServerFiles(), contents);
    const std::vector<std::string> killedLeft = NamesOf(ServerFiles());

    const RunOutcome next = RunStoredProfile("Kill");
    ASSERT_EQ(next.exitCode, kExitSuccess) << next.log;
    const RunOutcome further = RunStoredProfile("Kill");
    EXPECT_NE(further.log.find(kNothingToDo), std::string::npos) << further.log << next.log;
    EXPECT_TRUE(LeftFiles() == expected)
        << ::testing::PrintToString(NamesOf(LeftFiles())) << next.log;
    EXPECT_TRUE(ServerFiles() == expected)
        << ::testing::PrintToString(NamesOf(ServerFiles())) << "\nafter the kill "
        << ::testing::PrintToString(killedLeft) << "\n"
        << next.log;
  }
}

static std::string CampaignName(
    const ::testing::TestParamInfo<std::tuple<TProtocol, bool, unsigned>>& info) {
  return NameOf(std::get<0>(info.param)) + (std::get<1>(info.param) ? "TwoWay" : "OneWay") +
         "Seed" + std::to_string(std::get<2>(info.param));
}

INSTANTIATE_TEST_SUITE_P(Shards, KillCampaignTest,
                         ::testing::Values(std::make_tuple(TProtocol::kFtp, false, 3u),
                                           std::make_tuple(TProtocol::kFtp, false, 29u),
                                           std::make_tuple(TProtocol::kFtp, true, 3u),
                                           std::make_tuple(TProtocol::kFtp, true, 29u),
                                           std::make_tuple(TProtocol::kSftp, false, 3u),
                                           std::make_tuple(TProtocol::kSftp, false, 29u),
                                           std::make_tuple(TProtocol::kSftp, true, 3u),
                                           std::make_tuple(TProtocol::kSftp, true, 29u),
                                           std::make_tuple(TProtocol::kWebDav, false, 3u),
                                           std::make_tuple(TProtocol::kWebDav, false, 29u),
                                           std::make_tuple(TProtocol::kS3, false, 3u),
                                           std::make_tuple(TProtocol::kS3, false, 29u)),
                         CampaignName);

// A bucket, and a WebDAV server that cannot take file times, list the time of the upload,
// which a killed two-way run never recorded: the next run settles such an equal pair.
INSTANTIATE_TEST_SUITE_P(UploadTimeTwoWay, KillCampaignTest,
                         ::testing::Values(std::make_tuple(TProtocol::kWebDav, true, 3u),
                                           std::make_tuple(TProtocol::kWebDav, true, 29u),
                                           std::make_tuple(TProtocol::kS3, true, 3u),
                                           std::make_tuple(TProtocol::kS3, true, 29u)),
                         CampaignName);

}  // namespace scheduler::program_testing
