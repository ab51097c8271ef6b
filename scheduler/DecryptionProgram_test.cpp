// Encrypted copies through whole runs of the program: a profile without a pass phrase uses no
// key, and a decrypted ".zip" that is no ZIP file does not reach the left side while a zipped
// and encrypted file comes back.
#include <gtest/gtest.h>

#include "scheduler/ProgramTesting.h"

namespace scheduler {
namespace {

using namespace program_testing;

// Runs stored profiles end to end around one "right" folder: "Seal" encrypts into it, then another
// profile copies back from it or tries to add to it, and the tests compare exit code, log and
// files. "Seal" has to run first, since the later runs work on what it stored. The constructor
// writes the pass phrase file that the sealing and opening profiles share, while
// StoreWithoutPassPhrase makes the profiles that lack one.
class DecryptionProgramTest : public ProgramTest {
 protected:
  DecryptionProgramTest() { scratch_.Folder().WriteFile("pass.txt", "Seal-Phrase-4\n"); }

  // A profile with file encryption but no pass phrase.
  void StoreWithoutPassPhrase(const std::string& name, const std::string& left,
                              const std::string& direction) {
    // A folder that is already there is accepted, as "more" is in the second case.
    std::filesystem::create_directories(Host(left));
    // `direction` comes last because "Bare" passes CopyLeftToRight=yes after the "no" given here
    // and counts on the later value.
    ASSERT_EQ(Tool({"--ini", Settings(), "--name", name, "--left", Host(left), "--right",
                    Host("right"), "--option", "EncryptionMode=2", "--option", "CopyLeftToRight=no",
                    "--option", direction})
                  .first,
              kExitSuccess);
  }
};

TEST_F(DecryptionProgramTest, AnEmptyPassPhraseIsNeverAKey) {
  StoreEncryptingProfile("Seal", "left", Host("right"), "CopyLeftToRight=yes", 2, "pass.txt");
  ASSERT_EQ(RunStoredProfile("Seal").exitCode, kExitSuccess);
  // The 5 is the plain size of "alpha" and the 2 the encryption mode. Without this stored file, a
  // missing restored/a.txt would prove nothing about "Open".
  ASSERT_TRUE(std::filesystem::exists(Host("right/a.txt.s5.2crypt")));
  scratch_.Folder().WriteFile("more/c.txt", "gamma");

  const struct {
    const char* name;
    const char* left;
    const char* direction;
    const char* refusal;
    const char* absent;
  } cases[] = {
      {"Open", "restored", "CopyRightToLeft=yes",
       "The file could not be decrypted: the profile "
       "has no pass phrase",
       "restored/a.txt"},
      {"Bare", "more", "CopyLeftToRight=yes",
       "The file could not be encrypted: the profile has no "
       "pass phrase",
       "right/c.txt.s5.2crypt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StoreWithoutPassPhrase(c.name, c.left, c.direction);
    const RunOutcome run = RunStoredProfile(c.name);
    EXPECT_EQ(run.exitCode, kExitRunFailed) << run.log;
    EXPECT_NE(run.log.find(c.refusal), std::string::npos) << run.log;
    // The path is what a run with a key would have written: the plain file for "Open", the
    // encrypted name for "Bare", with 5 for "gamma".
    EXPECT_FALSE(std::filesystem::exists(Host(c.absent))) << run.log;
  }
}

TEST_F(DecryptionProgramTest, ADecryptedZipFileThatDoesNotOpenIsDropped) {
  // The content encrypts like any other; only the name makes the opening run expect a ZIP file.
  scratch_.Folder().WriteFile("left/notes.zip", "not a ZIP file");
  StoreEncryptingProfile("Seal", "left", Host("right"), "CopyLeftToRight=yes", 2, "pass.txt");
  StoreEncryptingProfile("Open", "restored", Host("right"), "CopyRightToLeft=yes", 2, "pass.txt");
  ASSERT_EQ(RunStoredProfile("Seal").exitCode, kExitSuccess);

  const RunOutcome open = RunStoredProfile("Open");

  // Both profiles use the same pass phrase, so the failure comes from the check after decryption,
  // and one bad file is enough to fail the run.
  EXPECT_EQ(open.exitCode, kExitRunFailed) << open.log;
  EXPECT_NE(open.log.find("Decrypted zip file is corrupt and has been deleted: "),
            std::string::npos)
      << open.log;
  EXPECT_FALSE(std::filesystem::exists(Host("restored/notes.zip"))) << open.log;
  // The stored file stays, and the other files come back.
  EXPECT_TRUE(std::filesystem::exists(Host("right/notes.zip.s14.2crypt")));
  EXPECT_EQ(ReadText(Host("restored/a.txt")), "alpha") << open.log;
}

TEST_F(DecryptionProgramTest, AZippedAndEncryptedFileComesBack) {
  scratch_.Folder().WriteFile("zipped/notes.txt", "zipped notes");
  StoreEncryptingProfile("Seal", "zipped", Host("right"), "CopyLeftToRight=yes", 2, "pass.txt",
                         {"--option", "ZipCompression=yes"});
  StoreEncryptingProfile("Open", "restored", Host("right"), "CopyRightToLeft=yes", 2, "pass.txt",
                         {"--option", "ZipCompression=yes"});
  const RunOutcome seal = RunStoredProfile("Seal");
  ASSERT_EQ(seal.exitCode, kExitSuccess) << seal.log;
  // The file is zipped first and encrypted second, as the order of the endings shows; 12 is the
  // length of "zipped notes", not of the ZIP file.
  ASSERT_TRUE(std::filesystem::exists(Host("right/notes.txt.s12.zip.2crypt"))) << seal.log;

  const RunOutcome open = RunStoredProfile("Open");

  EXPECT_EQ(open.exitCode, kExitSuccess) << open.log;
  EXPECT_EQ(ReadText(Host("restored/notes.txt")), "zipped notes") << open.log;
}

}  // namespace
}  // namespace scheduler
