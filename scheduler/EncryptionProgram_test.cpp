// Encrypted copies (the program's own encryption and AES ZIP files) to a folder and to an FTP
// server, and back byte for byte.
#include "scheduler/ProgramTesting.h"

namespace scheduler {
namespace {

using namespace program_testing;

// Files go to an encrypting right side in the stored encrypted form and come back as they
// were; another pass phrase brings nothing back, and the pass phrase shows nowhere.
TEST_F(ProgramTest, EncryptedCopiesGoRightAndComeBackByteIdentical) {
  const std::string passPhrase = "open sesame 42";
  const std::string large = std::string(200003, 'L') + "end";
  scratch_.Folder().WriteFile("left/large.bin", large);
  scratch_.Folder().WriteFile("left/empty.txt", "");
  scratch_.Folder().WriteFile("pass.txt", passPhrase + "\n");
  scratch_.Folder().WriteFile("other.txt", "not the pass phrase\n");
  // Copiers in parallel encrypt each with its own progress and the run's one key.
  StoreEncryptingProfile("Seal", "left", Host("right"), "CopyLeftToRight=yes", 2, "pass.txt",
                         {"--copiers", "3"});
  StoreEncryptingProfile("Open", "restored", Host("right"), "CopyRightToLeft=yes", 2, "pass.txt");
  StoreEncryptingProfile("Wrong", "wrong", Host("right"), "CopyRightToLeft=yes", 2, "other.txt");

  const RunOutcome seal = RunStoredProfile("Seal");
  ASSERT_EQ(seal.exitCode, kExitSuccess) << seal.log;
  // The stored name carries the plain size and the method; the content is whole blocks.
  const std::string sealed = ReadText(Host("right/a.txt.s5.2crypt"));
  EXPECT_EQ(sealed.size(), 16u) << seal.log;
  EXPECT_EQ(sealed.find("alpha"), std::string::npos);
  EXPECT_EQ(ReadText(Host("right/sub/b.txt.s4.2crypt")).size(), 16u);
  EXPECT_EQ(ReadText(Host("right/large.bin.s200006.2crypt")).size(), 200016u);
  EXPECT_FALSE(std::filesystem::exists(Host("right/a.txt")));
  // An empty file has nothing to hide and keeps its name.
  EXPECT_TRUE(std::filesystem::exists(Host("right/empty.txt")));
  const RunOutcome again = RunStoredProfile("Seal");
  EXPECT_NE(again.log.find("Short Results: Nothing to be done"), std::string::npos) << again.log;
  // A changed size is a new stored name: the one of the old content goes.
  scratch_.Folder().WriteFile("left/a.txt", "alpha, longer");
  const RunOutcome changed = RunStoredProfile("Seal");
  EXPECT_EQ(changed.exitCode, kExitSuccess) << changed.log;
  EXPECT_EQ(ReadText(Host("right/a.txt.s13.2crypt")).size(), 16u) << changed.log;
  EXPECT_FALSE(std::filesystem::exists(Host("right/a.txt.s5.2crypt"))) << changed.log;
  EXPECT_EQ(std::filesystem::status(Host("right/a.txt.s13.2crypt")).permissions(),
            std::filesystem::status(Host("left/a.txt")).permissions());

  const RunOutcome open = RunStoredProfile("Open");
  EXPECT_EQ(open.exitCode, kExitSuccess) << open.log;
  EXPECT_EQ(ReadText(Host("restored/a.txt")), "alpha, longer") << open.log;
  EXPECT_EQ(ReadText(Host("restored/sub/b.txt")), "beta");
  EXPECT_EQ(ReadText(Host("restored/large.bin")), large);
  EXPECT_TRUE(std::filesystem::exists(Host("restored/empty.txt")));
  // The stored file keeps the time to the tenth of a microsecond, as the system's file times do.
  EXPECT_LT(abs(std::filesystem::last_write_time(Host("restored/a.txt")) -
                std::filesystem::last_write_time(Host("left/a.txt"))),
            std::chrono::nanoseconds(100));

  const RunOutcome wrong = RunStoredProfile("Wrong");
  EXPECT_EQ(wrong.exitCode, kExitRunFailed) << wrong.log;
  EXPECT_NE(wrong.log.find("could not be decrypted"), std::string::npos) << wrong.log;
  for (const char* plainName : {"wrong/a.txt", "wrong/sub/b.txt", "wrong/large.bin"}) {
    EXPECT_FALSE(std::filesystem::exists(Host(plainName))) << plainName;
  }

  for (const std::string& text : {seal.log, again.log, open.log, wrong.log, ReadText(Settings())}) {
    EXPECT_EQ(text.find(passPhrase), std::string::npos);
  }
}

// With ZIP encryption each file goes right as a ZIP file of its own whose entry only the pass
// phrase opens, and comes back as it was; another pass phrase brings nothing back, and a
// stored ZIP file's entry names never choose where its content lands.
TEST_F(ProgramTest, ZippedCopiesGoRightAsAesZipFilesAndComeBackByteIdentical) {
  namespace pzip = platform::zip;
  const std::string passPhrase = "zip sesame 7";
  const std::string large = std::string(300000, 'Z') + "end";
  scratch_.Folder().WriteFile("left/large.bin", large);
  scratch_.Folder().WriteFile("left/empty.txt", "");
  scratch_.Folder().WriteFile("pass.txt", passPhrase + "\n");
  scratch_.Folder().WriteFile("other.txt", "not the pass phrase\n");
  StoreEncryptingProfile("Pack", "left", Host("right"), "CopyLeftToRight=yes", 6, "pass.txt");
  StoreEncryptingProfile("Unpack", "restored", Host("right"), "CopyRightToLeft=yes", 6, "pass.txt");
  StoreEncryptingProfile("Wrong", "wrong", Host("right"), "CopyRightToLeft=yes", 6, "other.txt");

  const RunOutcome pack = RunStoredProfile("Pack");
  ASSERT_EQ(pack.exitCode, kExitSuccess) << pack.log;
  EXPECT_FALSE(std::filesystem::exists(Host("right/a.txt")));
  const auto readEntry = [&](const std::string& stored, const std::string& password) {
    pzip::ZipReader reader(win::WindowsFormOf(win::Utf8ToWide(Host(stored))), password);
    EXPECT_EQ(reader.Entries().size(), 1u) << stored;
    const std::string out = Host("entry.out");
    std::filesystem::remove(out);
    reader.ExtractEntry(0, win::WindowsFormOf(win::Utf8ToWide(out)));
    return ReadText(out);
  };
  EXPECT_EQ(readEntry("right/a.txt.s5.zip", passPhrase), "alpha") << pack.log;
  EXPECT_EQ(readEntry("right/sub/b.txt.s4.zip", passPhrase), "beta");
  EXPECT_EQ(readEntry("right/large.bin.s300003.zip", passPhrase), large);
  EXPECT_EQ(readEntry("right/empty.txt.s0.zip", ""), "");
  try {
    readEntry("right/a.txt.s5.zip", "");
    ADD_FAILURE() << "the entry opened without the pass phrase";
  } catch (const win::Exception& error) {
    EXPECT_EQ(error.Code(), pzip::kWrongPassword);
  }
  const RunOutcome again = RunStoredProfile("Pack");
  EXPECT_NE(again.log.find("Short Results: Nothing to be done"), std::string::npos) << again.log;

  // A stored ZIP file of another making whose entry climbs out of the folder.
  {
    scratch_.Folder().WriteFile("c.bin", "climber");
    pzip::ZipWriter writer(win::WindowsFormOf(win::Utf8ToWide(Host("right/c.txt.s7.zip"))),
                           {.Level = 6, .Cipher = pzip::ZipCipher::Aes256, .Password = passPhrase});
    writer.AddFile(win::WindowsFormOf(win::Utf8ToWide(Host("c.bin"))), "../../escaped.txt");
    writer.Commit();
  }
  const RunOutcome unpack = RunStoredProfile("Unpack");
  EXPECT_EQ(unpack.exitCode, kExitSuccess) << unpack.log;
  EXPECT_EQ(ReadText(Host("restored/a.txt")), "alpha") << unpack.log;
  EXPECT_EQ(ReadText(Host("restored/sub/b.txt")), "beta");
  EXPECT_EQ(ReadText(Host("restored/large.bin")), large);
  EXPECT_EQ(ReadText(Host("restored/empty.txt")), "");
  EXPECT_EQ(ReadText(Host("restored/c.txt")), "climber");
  EXPECT_FALSE(std::filesystem::exists(Host("escaped.txt")));
  EXPECT_FALSE(std::filesystem::exists(scratch_.Folder().Root() + "/../escaped.txt"));
  EXPECT_LT(abs(std::filesystem::last_write_time(Host("restored/a.txt")) -
                std::filesystem::last_write_time(Host("left/a.txt"))),
            std::chrono::nanoseconds(100));

  const RunOutcome wrong = RunStoredProfile("Wrong");
  EXPECT_EQ(wrong.exitCode, kExitRunFailed) << wrong.log;
  EXPECT_NE(wrong.log.find("Password problem with ZIP file"), std::string::npos) << wrong.log;
  for (const char* plainName : {"wrong/a.txt", "wrong/sub/b.txt", "wrong/large.bin"}) {
    EXPECT_FALSE(std::filesystem::exists(Host(plainName))) << plainName;
  }
  // Moved back, a stored ZIP file arrives unpacked and leaves the right side.
  std::filesystem::create_directories(Host("zipped"));
  {
    pzip::ZipWriter writer(win::WindowsFormOf(win::Utf8ToWide(Host("zipped/d.txt.s5.zip"))),
                           {.Level = 9, .Cipher = pzip::ZipCipher::None, .Password = ""});
    writer.AddFile(win::WindowsFormOf(win::Utf8ToWide(Host("left/a.txt"))), "d.txt");
    writer.Commit();
  }
  StoreEncryptingProfile("Fetch", "fetched", Host("zipped"), "CopyRightToLeft=yes", 0, "pass.txt",
                         {"--option", "MoveFilesMode=1", "--option", "ZipCompression=yes"});
  const RunOutcome fetch = RunStoredProfile("Fetch");
  EXPECT_EQ(fetch.exitCode, kExitSuccess) << fetch.log;
  EXPECT_EQ(ReadText(Host("fetched/d.txt")), "alpha") << fetch.log;
  EXPECT_FALSE(std::filesystem::exists(Host("zipped/d.txt.s5.zip"))) << fetch.log;

  for (const std::string& text :
       {pack.log, again.log, unpack.log, wrong.log, fetch.log, ReadText(Settings())}) {
    EXPECT_EQ(text.find(passPhrase), std::string::npos);
  }
}

// A server side stores the encrypted form too, and gives the files back as they were.
TEST_F(ProgramTest, EncryptedCopiesGoToAnFtpServerAndComeBack) {
  test_support::FtpServer server(test_support::FtpServerKind::kPyftpdlib);
  std::filesystem::create_directory(server.Root() + "/backup");
  scratch_.Folder().WriteFile("password.txt", server.Options().password + "\n");
  scratch_.Folder().WriteFile("pass.txt", "triple secret\n");
  const std::string url = "ftp://" + server.Options().user +
                          "@127.0.0.1:" + std::to_string(server.Port()) +
                          server.RemotePath("backup");
  const std::vector<std::string> logOn = {"--password-file", Host("password.txt")};
  StoreEncryptingProfile("Up", "left", url, "CopyLeftToRight=yes", 1, "pass.txt", logOn);
  StoreEncryptingProfile("Down", "restored", url, "CopyRightToLeft=yes", 1, "pass.txt", logOn);

  const RunOutcome up = RunStoredProfile("Up");
  EXPECT_EQ(up.exitCode, kExitSuccess) << up.log;
  EXPECT_EQ(ReadText(server.Root() + "/backup/a.txt.s5.1crypt").size(), 8u) << up.log;
  EXPECT_EQ(ReadText(server.Root() + "/backup/sub/b.txt.s4.1crypt").size(), 8u);
  const RunOutcome again = RunStoredProfile("Up");
  EXPECT_NE(again.log.find("Short Results: Nothing to be done"), std::string::npos) << again.log;
  const RunOutcome down = RunStoredProfile("Down");
  EXPECT_EQ(down.exitCode, kExitSuccess) << down.log;
  EXPECT_EQ(ReadText(Host("restored/a.txt")), "alpha") << down.log;
  EXPECT_EQ(ReadText(Host("restored/sub/b.txt")), "beta");
  EXPECT_EQ(up.log.find("triple secret"), std::string::npos);
}

}  // namespace
}  // namespace scheduler
