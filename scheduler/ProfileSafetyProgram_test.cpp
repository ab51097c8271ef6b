// The program and its profile tool with settings that must not be taken as they come: ports
// that name no port, a damaged stored port, a pass phrase that is not the one a file was
// encrypted with, and destinations that are larger than their new source.
#include <filesystem>
#include <fstream>
#include <string>

#include "base/FileEncryption.h"
#include "base/Streams.h"
#include "scheduler/ProgramTesting.h"

namespace scheduler {
namespace {

using namespace program_testing;
using namespace std::chrono_literals;

class ProfileSafetyTest : public ProgramTest {
 protected:
  bool ProfileIsStored(const std::string& name) const {
    return ReadText(Settings()).find("opt_" + name + "=") != std::string::npos;
  }

  // The settings file with `text` written over the stored option value of the profile from
  // its column `column` (1-based) on.
  void OverwriteOptionColumns(const std::string& name, std::size_t column,
                              const std::string& text) {
    std::string settings = ReadText(Settings());
    const std::string key = "opt_" + name + "=";
    const std::size_t value = settings.find(key);
    ASSERT_NE(value, std::string::npos) << settings;
    settings.replace(value + key.size() + column - 1, text.size(), text);
    std::ofstream(Settings(), std::ios::binary | std::ios::trunc) << settings;
  }
};

// A URL whose port is no number from 1 to 65535 is refused, on either side and through
// --option too, and nothing is stored; the ends of the range are taken.
TEST_F(ProfileSafetyTest, TheProfileToolRefusesAPortThatIsNoPort) {
  const struct {
    const char* side;
    const char* url;
  } refused[] = {
      {"--right", "ftp://ann@127.0.0.1:0/backup"},
      {"--right", "ftp://ann@127.0.0.1:-1/backup"},
      {"--right", "ftp://ann@127.0.0.1:65536/backup"},
      {"--right", "ftp://ann@127.0.0.1:abc/backup"},
      {"--right", "ftp://ann@127.0.0.1:21x/backup"},
      {"--right", "ftp://ann@127.0.0.1:/backup"},
      {"--right", "webdav://ann@127.0.0.1:99999/dav"},
      {"--left", "sftp://ann@[::1]:0/backup"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.url);
    const bool left = std::string(c.side) == "--left";
    const auto [code, output] =
        Tool({"--ini", Settings(), "--name", "Bad", "--left", left ? c.url : Host("left"),
              "--right", left ? Host("right") : c.url});
    EXPECT_EQ(code, kExitCannotStart) << output;
    EXPECT_NE(output.find("port"), std::string::npos) << output;
    EXPECT_NE(output.find("1 to 65535"), std::string::npos) << output;
    EXPECT_FALSE(ProfileIsStored("Bad"));
  }

  for (const char* url : {"ftp://ann@127.0.0.1:1/backup", "ftp://ann@127.0.0.1:65535/backup"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(Tool({"--ini", Settings(), "--name", "Good", "--left", Host("left"), "--right", url,
                    "--replace"})
                  .first,
              kExitSuccess);
  }
  const auto [code, output] =
      Tool({"--ini", Settings(), "--name", "Good", "--option", "RightPath=ftp://ann@h:0/b"});
  EXPECT_EQ(code, kExitCannotStart) << output;
  EXPECT_TRUE(win::WideToUtf8(Stored("Good")->RightPath).ends_with("127.0.0.1:65535/backup"));
}

// A stored port that no server can have stops the profile before anything is reached, with
// the message of damaged settings, rather than a run that tries the server for minutes.
TEST_F(ProfileSafetyTest, ADamagedStoredPortIsRefusedWhenTheProfileIsRead) {
  constexpr std::size_t kRightPortColumn = 1319;
  for (const char* damage : {"99999", "abcde"}) {
    SCOPED_TRACE(damage);
    ASSERT_EQ(Tool({"--ini", Settings(), "--name", "Dav", "--left", Host("left"), "--right",
                    "webdav://ann@127.0.0.1/dav/backup", "--replace"})
                  .first,
              kExitSuccess);
    OverwriteOptionColumns("Dav", kRightPortColumn, damage);
    const auto started = std::chrono::steady_clock::now();
    const RunOutcome run = RunStoredProfile("Dav");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    EXPECT_EQ(run.exitCode, kExitCannotStart) << run.log;
    EXPECT_NE(run.log.find("The settings of profile \"Dav\" in " + Settings() +
                           " cannot be read: they are damaged."),
              std::string::npos)
        << run.log;
  }
}

// A plain content whose AES form decrypts with the key of `wrong` without a format error,
// into a size other than its own: what a wrong pass phrase makes of about 1 file in 16.
std::string ContentAWrongPassPhraseDecrypts(const std::string& right, const std::string& wrong) {
  const auto rightKey = base::CipherKeyFromPassPhrase(2, right);
  const auto wrongKey = base::CipherKeyFromPassPhrase(2, wrong);
  for (int i = 0; i < 4096; ++i) {
    const std::string content = "file number " + std::to_string(i);
    base::TMemoryStream plain(content);
    base::TMemoryStream sealed;
    base::EncryptStreamAES(plain, sealed, rightKey, true);
    base::TMemoryStream opened(sealed.Bytes());
    base::TMemoryStream garbage;
    try {
      base::EncryptStreamAES(opened, garbage, wrongKey, false);
    } catch (const base::ECipherException&) {
      continue;
    }
    if (garbage.Bytes().size() != content.size()) return content;
  }
  ADD_FAILURE() << "no content found";
  return "";
}

// Another pass phrase restores nothing, also for a file whose garbage has a plausible form:
// the size the stored name records tells it apart.
TEST_F(ProfileSafetyTest, AWrongPassPhraseRestoresNothingAndSaysSo) {
  const std::string passPhrase = "the right one", wrongPhrase = "the wrong one";
  scratch_.Folder().WriteFile("pass.txt", passPhrase + "\n");
  scratch_.Folder().WriteFile("wrong.txt", wrongPhrase + "\n");
  scratch_.Folder().WriteFile("left/slips.txt",
                              ContentAWrongPassPhraseDecrypts(passPhrase, wrongPhrase));
  StoreEncryptingProfile("Seal", "left", Host("right"), "CopyLeftToRight=yes", 2, "pass.txt");
  StoreEncryptingProfile("Wrong", "restored", Host("right"), "CopyRightToLeft=yes", 2, "wrong.txt");
  ASSERT_EQ(RunStoredProfile("Seal").exitCode, kExitSuccess);

  const RunOutcome wrong = RunStoredProfile("Wrong");
  EXPECT_EQ(wrong.exitCode, kExitRunFailed) << wrong.log;
  EXPECT_NE(wrong.log.find("wrong pass phrase or damaged file"), std::string::npos) << wrong.log;
  for (const char* plainName : {"slips.txt", "a.txt", "sub/b.txt"}) {
    EXPECT_FALSE(std::filesystem::exists(Host("restored/") + plainName)) << plainName;
  }
}

// In an unattended run a source that became smaller replaces its larger copy, either way, and
// a read-only destination is replaced too, unless the profile keeps such files: then the copy
// is refused and the run fails.
TEST_F(ProfileSafetyTest, AnUnattendedRunReplacesLargerAndReadOnlyFilesUnlessTheProfileKeepsThem) {
  const struct {
    const char* name;
    const char* direction;
    const char* source;
    const char* destination;
    bool readOnly;       // the destination is read-only, else larger than its new source
    const char* option;  // what the profile keeps, or nothing for the default
    bool replaced;
  } cases[] = {
      {"ToRight", "CopyLeftToRight=yes", "left", "right", false, nullptr, true},
      {"ToLeft", "CopyRightToLeft=yes", "right", "left", false, nullptr, true},
      {"Allowed", "CopyLeftToRight=yes", "left", "right", false, "AllowOverwriteLarger=yes", true},
      {"Kept", "CopyLeftToRight=yes", "left", "right", false, "AllowOverwriteLarger=no", false},
      {"ReadOnly", "CopyLeftToRight=yes", "left", "right", true, nullptr, true},
      {"ReadOnlyKept", "CopyRightToLeft=yes", "right", "left", true, "AllowOverwriteReadOnly=no",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string relativeSource = std::string(c.source) + "/changes.txt";
    const std::string source = Host(relativeSource);
    const std::string destination = Host(c.destination) + "/changes.txt";
    if (std::filesystem::exists(destination)) {
      std::filesystem::permissions(destination, std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::add);
      std::filesystem::remove(destination);
    }
    scratch_.Folder().WriteFile(relativeSource, "first content");
    std::vector<std::string> arguments = {
        "--ini",    Settings(),           "--name",   c.name,
        "--left",   Host("left"),         "--right",  Host("right"),
        "--option", "CopyLeftToRight=no", "--option", c.direction};
    if (c.option) arguments.insert(arguments.end(), {"--option", c.option});
    ASSERT_EQ(Tool(arguments).first, kExitSuccess);
    ASSERT_EQ(RunStoredProfile(c.name).exitCode, kExitSuccess);
    ASSERT_EQ(ReadText(destination), "first content");

    const std::string changed = c.readOnly ? "the second, longer content" : "short";
    scratch_.Folder().WriteFile(relativeSource, changed);
    std::filesystem::last_write_time(source, std::filesystem::last_write_time(destination) + 1min);
    if (c.readOnly) {
      std::filesystem::permissions(destination,
                                   std::filesystem::perms::owner_write |
                                       std::filesystem::perms::group_write |
                                       std::filesystem::perms::others_write,
                                   std::filesystem::perm_options::remove);
    }
    const RunOutcome run = RunStoredProfile(c.name);
    EXPECT_EQ(ReadText(destination), c.replaced ? changed : "first content") << run.log;
    EXPECT_EQ(run.exitCode, c.replaced ? kExitSuccess : kExitRunFailed) << run.log;
    const bool toldLarger =
        run.log.find("Larger file is not being overwritten: " + destination) != std::string::npos;
    EXPECT_EQ(toldLarger, !c.readOnly && !c.replaced) << run.log;
  }
}

}  // namespace
}  // namespace scheduler
