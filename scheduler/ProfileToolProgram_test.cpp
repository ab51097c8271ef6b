// The profile tool (pendrelsync-addprofile): what it refuses, stored options by name, and URL
// sides with their passwords.
#include "scheduler/ProgramTesting.h"

namespace scheduler {
namespace {

using namespace program_testing;

// The profile tool: its usage, switches it does not know, and a name that is taken, which
// only "--replace" stores anew, with a new database.
TEST_F(ProgramTest, TheProfileToolRefusesWhatItCannotStoreAsAsked) {
  const auto tool = [&](std::vector<std::string> arguments) { return Tool(arguments); };
  const std::vector<std::string> both = {"--ini",   Settings(),    "--name",
                                         "Both",    "--left",      Host("left"),
                                         "--right", Host("right"), "--two-way"};
  const auto with = [&](std::vector<std::string> more) {
    more.insert(more.begin(), both.begin(), both.end());
    return more;
  };
  for (const char* help : {"--help", "-h"}) {
    const auto [code, text] = tool({help});
    EXPECT_EQ(code, 0) << help;
    EXPECT_NE(text.find("usage: pendrelsync-addprofile"), std::string::npos) << text;
  }
  const auto [bogusCode, bogusText] = tool(with({"--bogus-switch", "1"}));
  EXPECT_EQ(bogusCode, 2);
  EXPECT_NE(bogusText.find("--bogus-switch"), std::string::npos) << bogusText;
  EXPECT_FALSE(std::filesystem::exists(Settings()));

  ASSERT_EQ(tool(both).first, 0);
  ProgramProcess first({"/INI=" + Settings(), "/RUN=Both"}, Host("first.out"));
  ASSERT_EQ(first.WaitForExit(60s), kExitSuccess) << ReadText(Host("first.out"));

  std::vector<std::string> moved = both;
  moved[7] = Host("new-right");
  const auto [takenCode, takenText] = tool(moved);
  EXPECT_EQ(takenCode, 2);
  EXPECT_NE(takenText.find("--replace"), std::string::npos) << takenText;
  EXPECT_EQ(Stored("Both")->RightPath, win::WindowsPathOf(Host("right")));

  moved.push_back("--replace");
  const auto [replaceCode, replaceText] = tool(moved);
  ASSERT_EQ(replaceCode, 0) << replaceText;
  ProgramProcess second({"/INI=" + Settings(), "/RUN=Both"}, Host("second.out"));
  EXPECT_EQ(second.WaitForExit(60s), kExitSuccess) << ReadText(Host("second.out"));
  EXPECT_NE(ReadText(Host("second.out")).find("Both: 2 copied"), std::string::npos)
      << ReadText(Host("second.out"));
  EXPECT_EQ(ReadText(Host("new-right/sub/b.txt")), "beta");
}

// The option value stored for the profile in the settings file's text, with its run-state
// columns blanked, and the file's other lines.
std::string StoredOptionValue(const std::string& settings, const std::string& name) {
  const std::string key = "\nopt_" + name + "=";
  const auto at = settings.find(key);
  if (at == std::string::npos) return "no option value";
  const auto start = at + key.size();
  std::string value = settings.substr(start, settings.find('\n', start) - start);
  for (const auto& [first, last] : profile::RunStateColumns()) {
    value.replace(first - 1, last - first + 1, last - first + 1, ' ');
  }
  return value;
}
std::string WithoutOptionValues(const std::string& settings) {
  return std::regex_replace(settings, std::regex("\nopt_[^\n]*"), "\nopt_");
}

// The value with a field's column set to the bytes.
std::string WithColumn(std::string value, const char* field, const std::string& bytes) {
  value.replace(profile::ColumnOfField(*profile::FindOptionField(field)).column - 1, bytes.size(),
                bytes);
  return value;
}

// The profile tool sets stored options by name, on a new profile and on a stored one, where
// the option alone changes; --show prints them in the form --option takes back.
TEST_F(ProgramTest, TheProfileToolSetsAndShowsStoredOptionsByName) {
  const auto [storeCode, storeText] =
      Tool({"--ini", Settings(), "--name", "P", "--left", Host("left"), "--right", Host("right"),
            "--option", "PartialFileUpdating=yes", "--option", "DetectMoves=yes", "--option",
            "TimeWindow.WindowStart=22:30", "--option", "MaxAgeDays=30", "--option",
            "FileMasks=*.txt;*.doc"});
  ASSERT_EQ(storeCode, 0) << storeText;
  {
    const auto stored = Stored("P");
    EXPECT_TRUE(stored->PartialFileUpdating);
    EXPECT_TRUE(stored->DetectMoves);
    EXPECT_NEAR(stored->TimeWindow.WindowStart, 22.5 / 24, 1e-6);
    EXPECT_EQ(stored->MaxAgeDays, 30);
    EXPECT_EQ(stored->FileMasks, u"*.txt;*.doc");
  }
  const auto [listCode, list] = Tool({"--list-options"});
  EXPECT_EQ(listCode, 0);
  EXPECT_TRUE(std::regex_search(list, std::regex("\nPartialFileUpdating +flag +.*yes or no\n")))
      << list;
  EXPECT_TRUE(std::regex_search(list, std::regex("\nCopierCount +number +.*from 1 to 100\n")));

  const auto [showCode, shown] = Tool({"--ini", Settings(), "--show", "P"});
  ASSERT_EQ(showCode, 0) << shown;
  for (const char* line :
       {"\nPartialFileUpdating=yes\n", "\nDetectMoves=yes\n", "\nTimeWindow.WindowStart=22:30\n",
        "\nMaxAgeDays=30\n", "\nCopierCount=1\n", "\nTimerOn=no\n", "\nFileMasks=*.txt;*.doc\n",
        "\nExcludeMasks=\n"}) {
    EXPECT_NE(shown.find(line), std::string::npos) << line << shown;
  }

  const std::string before = ReadText(Settings());
  const auto [changeCode, changeText] =
      Tool({"--ini", Settings(), "--name", "P", "--option", "KeepBackupVersions=yes"});
  ASSERT_EQ(changeCode, 0) << changeText;
  const std::string after = ReadText(Settings());
  EXPECT_EQ(StoredOptionValue(after, "P"),
            WithColumn(StoredOptionValue(before, "P"), "KeepBackupVersions", "J"));
  EXPECT_EQ(WithoutOptionValues(after), WithoutOptionValues(before));
  EXPECT_TRUE(Stored("P")->KeepBackupVersions);

  // What --show printed before the change, fed back, gives the settings of then.
  std::vector<std::string> feedBack = {"--ini", Settings(), "--name", "P"};
  std::istringstream lines(shown);
  for (std::string line; std::getline(lines, line);) {
    feedBack.insert(feedBack.end(), {"--option", line});
  }
  const auto [feedCode, feedText] = Tool(feedBack);
  ASSERT_EQ(feedCode, 0) << feedText;
  EXPECT_EQ(StoredOptionValue(ReadText(Settings()), "P"), StoredOptionValue(before, "P"));
}

// An option the tool cannot set as asked is refused with the reason and the values it takes,
// and the stored profile stays as it was; a password comes from standard input only and is
// never shown.
TEST_F(ProgramTest, TheProfileToolRefusesAnOptionItCannotSetAndTakesPasswordsFromInput) {
  ASSERT_EQ(
      Tool({"--ini", Settings(), "--name", "P", "--left", Host("left"), "--right", Host("right")})
          .first,
      0);
  const std::string before = ReadText(Settings());
  const std::pair<const char*, std::vector<const char*>> refused[] = {
      {"NoSuchOption=1", {"\"NoSuchOption\"", "--list-options"}},
      {"CopierCount=0", {"CopierCount", "from 1 to 100"}},
      {"PartialFileUpdating=maybe", {"PartialFileUpdating", "yes or no"}},
      {"NextRun=tomorrow", {"NextRun", "YYYY-MM-DD HH:MM:SS"}},
      {"EncryptionPassword=zip-secret", {"--password-stdin EncryptionPassword"}},
      {"LeftNet.UserName=ann", {"LeftNet.UserName", "LeftNet.Use is yes"}},
      {"UseDeviatingDatabaseName=yes", {"cannot be set"}},
      {"PartialFileUpdating", {"NAME=VALUE"}},
      {"RightPath=sftp://ann:zip-secret@backup.example/x", {"RightPath", "without a password"}},
  };
  for (const auto& [setting, told] : refused) {
    SCOPED_TRACE(setting);
    const auto [code, text] = Tool({"--ini", Settings(), "--name", "P", "--option", setting});
    EXPECT_EQ(code, 2) << text;
    for (const char* part : told) EXPECT_NE(text.find(part), std::string::npos) << text;
    EXPECT_EQ(text.find("zip-secret"), std::string::npos) << text;
    EXPECT_EQ(ReadText(Settings()), before);
  }
  const auto [unknownCode, unknownText] =
      Tool({"--ini", Settings(), "--name", "Q", "--option", "TimerOn=yes"});
  EXPECT_EQ(unknownCode, 2);
  EXPECT_NE(unknownText.find("no profile \"Q\""), std::string::npos) << unknownText;

  scratch_.Folder().WriteFile("password.txt", "zip-secret\n");
  const auto [passwordCode, passwordText] =
      Tool({"--ini", Settings(), "--name", "P", "--password-stdin", "EncryptionPassword"},
           Host("password.txt"));
  ASSERT_EQ(passwordCode, 0) << passwordText;
  EXPECT_EQ(Stored("P")->EncryptionPassword, u"zip-secret");
  const auto [showCode, shown] = Tool({"--ini", Settings(), "--show", "P"});
  ASSERT_EQ(showCode, 0);
  EXPECT_EQ(shown.find("zip-secret"), std::string::npos);
  EXPECT_EQ(shown.find("EncryptionPassword"), std::string::npos);
  EXPECT_NE(shown.find("\nPartialFileUpdating=no\n"), std::string::npos) << shown;

  StoreProfile("Remote", [](profile::tSyncProfileBase& p) {
    p.RightPath = u"sftp://ann:zip-secret@backup.example/x";
  });
  const auto [remoteCode, remoteShown] = Tool({"--ini", Settings(), "--show", "Remote"});
  ASSERT_EQ(remoteCode, 0);
  EXPECT_EQ(remoteShown.find("zip-secret"), std::string::npos) << remoteShown;
  EXPECT_NE(remoteShown.find("RightPath is left out"), std::string::npos) << remoteShown;
}

// A side may be a URL: its log-on password comes from a file or the environment, never from
// the command line, and is stored beside the URL's user, scrambled in the settings file.
TEST_F(ProgramTest, TheProfileToolStoresAUrlSideWithThePasswordFromAFileOrTheEnvironment) {
  const std::string password = "pa:ss@w/rd";
  scratch_.Folder().WriteFile("password.txt", password + "\r\n");
  const std::string url = "ftp://tester@127.0.0.1:2121/backup/dir";
  struct Case {
    const char* name;
    std::vector<std::string> switches;
    const char* environment;  // PENDRELSYNC_PASSWORD, or nullptr
    std::u16string stored;
  };
  const std::u16string withPassword = u"ftp://tester:pa:ss@w/rd{.:CRED:.}127.0.0.1:2121/backup/dir";
  const Case cases[] = {
      {"File", {"--password-file", Host("password.txt")}, "not this one", withPassword},
      {"Environment", {}, "pa:ss@w/rd", withPassword},
      // The profile keeps a log-on behind its marker, with or without a password.
      {"None", {}, nullptr, u"ftp://tester{.:CRED:.}127.0.0.1:2121/backup/dir"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<test_support::ScopedEnvironment> variable;
    if (c.environment) variable.emplace("PENDRELSYNC_PASSWORD", c.environment);
    std::vector<std::string> arguments{"--ini",  Settings(),   "--name",  c.name,
                                       "--left", Host("left"), "--right", url};
    arguments.insert(arguments.end(), c.switches.begin(), c.switches.end());
    const auto [code, text] = Tool(arguments);
    ASSERT_EQ(code, 0) << text;
    EXPECT_EQ(Stored(c.name)->RightPath, c.stored);
    EXPECT_EQ(Stored(c.name)->LeftPath, win::WindowsPathOf(Host("left")));
    EXPECT_EQ(Stored(c.name)->RightFtp.TransportMethod, 2);
  }
  EXPECT_EQ(ReadText(Settings()).find(password), std::string::npos);
  // The database of a two-way profile keeps the times the server lists for its side.
  ASSERT_EQ(Tool({"--ini", Settings(), "--name", "Both", "--left", Host("left"), "--right", url,
                  "--two-way"})
                .first,
            0);
  EXPECT_TRUE(Stored("Both")->DetectUnchangedRight);
  EXPECT_FALSE(Stored("Both")->DetectUnchangedLeft);
  // The server's names are UTF-8, as the local ones.
  EXPECT_EQ(Stored("Both")->RightFtp.OptionBits & 1, 1);
  EXPECT_EQ(Stored("Both")->LeftFtp.OptionBits & 1, 0);

  const std::string before = ReadText(Settings());
  const std::pair<std::vector<std::string>, const char*> refused[] = {
      {{"--right", "ftp://tester:" + password + "@127.0.0.1:2121/dir"}, "--password-file FILE"},
      {{"--right", Host("right"), "--password-file", Host("password.txt")}, "URL with a user"},
      {{"--right", url, "--password-file", Host("missing.txt")}, "missing.txt"},
  };
  for (const auto& [switches, told] : refused) {
    SCOPED_TRACE(told);
    std::vector<std::string> arguments{"--ini",   Settings(), "--name",
                                       "Refused", "--left",   Host("left")};
    arguments.insert(arguments.end(), switches.begin(), switches.end());
    const auto [code, text] = Tool(arguments);
    EXPECT_EQ(code, 2) << text;
    EXPECT_NE(text.find(told), std::string::npos) << text;
    EXPECT_EQ(text.find(password), std::string::npos) << text;
    EXPECT_EQ(ReadText(Settings()), before);
  }
}

}  // namespace
}  // namespace scheduler
