// Runs through an intermediate right path, to a folder and to a server.
#include "scheduler/ProgramTesting.h"

namespace scheduler {
namespace {

using namespace program_testing;

// A run through an intermediate right path brings the left side's new and changed files to
// the right side by way of that path, which it leaves without files; the left side stays. A
// file zipped on its way is zipped once, on its way to the right side.
TEST_F(ProgramTest, ARunThroughAnIntermediatePathDeliversTheFilesByWayOfIt) {
  const auto filesIn = [&](const std::string& folder) {
    std::vector<std::string> files;
    if (!std::filesystem::exists(Host(folder))) return files;
    for (const auto& item : std::filesystem::recursive_directory_iterator(Host(folder)))
      if (item.is_regular_file()) files.push_back(item.path().string());
    return files;
  };
  struct Case {
    const char* name;
    bool zipped;
  };
  for (const Case& relay : {Case{"Relay", false}, Case{"ZipRelay", true}}) {
    SCOPED_TRACE(relay.name);
    const std::string right = std::string(relay.name) + "-right";
    const std::string between = std::string(relay.name) + "-between";
    StoreProfile(relay.name, [&](profile::tSyncProfileBase& p) {
      p.RightPath = win::WindowsPathOf(Host(right));
      p.IntermediateRightPath = win::WindowsPathOf(Host(between));
      p.ZipCompression = relay.zipped;
    });
    // The content the right side holds for a left file.
    const auto stored = [&](const std::string& name, std::size_t size) {
      if (!relay.zipped) return ReadText(Host(right + "/" + name));
      const std::string zip = Host(right + "/" + name + ".s" + std::to_string(size) + ".zip");
      platform::zip::ZipReader reader(win::WindowsFormOf(win::Utf8ToWide(zip)), "");
      const std::string out = Host("entry.out");
      std::filesystem::remove(out);
      reader.ExtractEntry(0, win::WindowsFormOf(win::Utf8ToWide(out)));
      return ReadText(out);
    };
    scratch_.Folder().WriteFile("left/a.txt", "alpha");
    const RunOutcome first = RunStoredProfile(relay.name);
    ASSERT_EQ(first.exitCode, kExitSuccess) << first.log;
    EXPECT_EQ(stored("a.txt", 5), "alpha") << first.log;
    EXPECT_EQ(stored("sub/b.txt", 4), "beta");
    EXPECT_EQ(ReadText(Host("left/a.txt")), "alpha");
    EXPECT_EQ(filesIn(between), std::vector<std::string>()) << first.log;
    // The second stage's settings are the run's alone: the stored profile keeps its own.
    const auto storedProfile = Stored(relay.name);
    EXPECT_EQ(storedProfile->LeftPath, win::WindowsPathOf(Host("left")));
    EXPECT_EQ(storedProfile->MoveFilesMode, 0);

    scratch_.Folder().WriteFile("left/a.txt", "alpha, changed");
    const RunOutcome changed = RunStoredProfile(relay.name);
    ASSERT_EQ(changed.exitCode, kExitSuccess) << changed.log;
    EXPECT_EQ(stored("a.txt", 14), "alpha, changed") << changed.log;
    EXPECT_EQ(filesIn(between), std::vector<std::string>()) << changed.log;
    const RunOutcome again = RunStoredProfile(relay.name);
    EXPECT_NE(again.log.find("Short Results: Nothing to be done"), std::string::npos) << again.log;
  }
}

// The intermediate path of a server's side is a folder here: the files go there first and are
// then uploaded, and the password shows nowhere.
TEST_F(ProgramTest, ARunThroughAnIntermediatePathUploadsByWayOfALocalFolder) {
  test_support::FtpServer server(test_support::FtpServerKind::kPyftpdlib);
  const std::string& password = server.Options().password;
  const std::string url = FtpBackupFolder(server);
  ASSERT_EQ(Tool({"--ini", Settings(), "--name", "Relay", "--left", Host("left"), "--right", url,
                  "--password-file", Host("password.txt")})
                .first,
            kExitSuccess);
  UseSettingsFile([&] {
    profile::tSyncProfileBase p(u"Relay");
    ASSERT_TRUE(p.ReadFromReg());
    p.IntermediateRightPath = win::WindowsPathOf(Host("between"));
    p.SaveToReg();
  });
  const RunOutcome run = RunStoredProfile("Relay");
  ASSERT_EQ(run.exitCode, kExitSuccess) << run.log;
  EXPECT_EQ(ReadText(server.Root() + "/backup/a.txt"), "alpha") << run.log;
  EXPECT_EQ(ReadText(server.Root() + "/backup/sub/b.txt"), "beta") << run.log;
  EXPECT_FALSE(std::filesystem::exists(Host("between/a.txt"))) << run.log;
  EXPECT_EQ(run.log.find(password), std::string::npos) << run.log;
  const RunOutcome again = RunStoredProfile("Relay");
  EXPECT_NE(again.log.find("Short Results: Nothing to be done"), std::string::npos) << again.log;
}

}  // namespace
}  // namespace scheduler
