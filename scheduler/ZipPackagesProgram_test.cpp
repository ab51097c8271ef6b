// ZIP packages and zipped copies: packages and their volumes, a package transfer that fails or
// is killed, and a zipping run that is killed.
#include "scheduler/ProgramTesting.h"

namespace scheduler {
namespace {

using namespace program_testing;

// Short for a content in a comparison: its size and a hash.
std::string Digest(const std::string& content) {
  return std::to_string(content.size()) + ":" + std::to_string(std::hash<std::string>{}(content));
}

// The files of every package in the folder (digests by their stored names), opened with the
// password; a split package is joined first as Info-ZIP joins one.
std::map<std::string, std::string> PackedFiles(const std::string& folder,
                                               const std::string& password) {
  namespace pzip = platform::zip;
  std::map<std::string, std::string> files;
  for (const auto& item : std::filesystem::directory_iterator(folder)) {
    std::string path = item.path().string();
    if (item.path().extension() != ".zip") continue;
    if (std::filesystem::exists(item.path().parent_path() /
                                (item.path().stem().string() + ".z01"))) {
      const std::string joined = folder + "/../joined.zip";
      std::filesystem::remove(joined);
      const std::string join = "zip -q -s 0 '" + path + "' --out '" + joined + "'";
      EXPECT_EQ(std::system(join.c_str()), 0) << path;
      path = joined;
    }
    pzip::ZipReader reader(win::WindowsFormOf(win::Utf8ToWide(path)), password);
    for (std::size_t i = 0; i < reader.Entries().size(); ++i) {
      const std::string out = folder + "/../entry.out";
      std::filesystem::remove(out);
      reader.ExtractEntry(i, win::WindowsFormOf(win::Utf8ToWide(out)));
      files[reader.Entries()[i].Name] = Digest(ReadText(out));
    }
  }
  return files;
}

// A package profile collects the files it copies right into ZIP packages of at most
// ZipMaxFiles files, whose entries only the pass phrase opens; a package larger than
// ZipVolumeSize is split into volumes. The next run finds nothing to do, as nothing it packed is
// on the right as a file of its own, and the packages come back unpacked as they were.
TEST_F(ProgramTest, PackagesGoRightWithTheirFilesAndComeBackByteIdentical) {
  namespace pzip = platform::zip;
  const std::string passPhrase = "package sesame 9";
  std::mt19937 random(53);
  std::string big(5000, '\0');
  for (char& byte : big) byte = char(random());
  scratch_.Folder().WriteFile("left/sub/big.bin", big);
  scratch_.Folder().WriteFile("left/empty.txt", "");
  scratch_.Folder().WriteFile("left/c.txt", "gamma");
  scratch_.Folder().WriteFile("pass.txt", passPhrase + "\n");
  StoreEncryptingProfile("Pack", "left", Host("right"), "CopyLeftToRight=yes", 6, "pass.txt",
                         {"--option", "UseZipPackages=yes", "--option", "ZipMaxFiles=2"});
  StoreEncryptingProfile("Split", "left", Host("split"), "CopyLeftToRight=yes", 0, "pass.txt",
                         {"--option", "UseZipPackages=yes", "--option", "ZipVolumeSize=2000"});
  StoreEncryptingProfile("Unpack", "restored", Host("right"), "CopyRightToLeft=yes", 6, "pass.txt",
                         {"--option", "UnpackZipFiles=yes"});
  StoreEncryptingProfile("Handover", "left", Host("handover"), "CopyLeftToRight=yes", 0, "pass.txt",
                         {"--option", "UseZipPackages=yes", "--option", "PackageTransferMode=yes"});
  std::map<std::string, std::string> left = {{"a.txt", "alpha"},
                                             {"sub/b.txt", "beta"},
                                             {"sub/big.bin", big},
                                             {"empty.txt", ""},
                                             {"c.txt", "gamma"}};
  for (auto& [name, content] : left) content = Digest(content);

  const RunOutcome pack = RunStoredProfile("Pack");
  ASSERT_EQ(pack.exitCode, kExitSuccess) << pack.log;
  EXPECT_FALSE(std::filesystem::exists(Host("right/a.txt")));
  std::size_t packages = 0;
  for (const auto& item : std::filesystem::directory_iterator(Host("right"))) {
    EXPECT_EQ(item.path().extension(), ".zip") << item.path();
    ++packages;
    pzip::ZipReader reader(win::WindowsFormOf(win::Utf8ToWide(item.path().string())), "");
    EXPECT_LE(reader.Entries().size(), 2u);
    const auto emptyEntry = [&](const pzip::ZipEntry& entry) { return entry.Size == 0; };
    for (std::size_t i = 0; i < reader.Entries().size(); ++i) {
      if (emptyEntry(reader.Entries()[i])) continue;
      try {
        reader.ExtractEntry(i, win::WindowsFormOf(win::Utf8ToWide(Host("nopass.out"))));
        ADD_FAILURE() << "an entry opened without the pass phrase";
      } catch (const win::Exception& error) {
        EXPECT_EQ(error.Code(), pzip::kWrongPassword);
      }
    }
  }
  EXPECT_EQ(packages, 3u);
  EXPECT_EQ(PackedFiles(Host("right"), passPhrase), left);

  const RunOutcome again = RunStoredProfile("Pack");
  EXPECT_NE(again.log.find("Short Results: Nothing to be done"), std::string::npos) << again.log;

  const RunOutcome split = RunStoredProfile("Split");
  ASSERT_EQ(split.exitCode, kExitSuccess) << split.log;
  std::vector<std::string> volumes;
  for (const auto& item : std::filesystem::directory_iterator(Host("split"))) {
    volumes.push_back(item.path().extension().string());
    EXPECT_LE(std::filesystem::file_size(item.path()), 2000u) << item.path();
  }
  std::sort(volumes.begin(), volumes.end());
  EXPECT_EQ(volumes, (std::vector<std::string>{".z01", ".z02", ".zip"})) << split.log;
  EXPECT_EQ(PackedFiles(Host("split"), ""), left);

  // Handed over, packages wait in the incoming folder, their files stored to be unpacked
  // into the folder above it.
  const RunOutcome handover = RunStoredProfile("Handover");
  ASSERT_EQ(handover.exitCode, kExitSuccess) << handover.log;
  std::vector<std::string> handedOver;
  for (const auto& item : std::filesystem::recursive_directory_iterator(Host("handover"))) {
    if (!item.is_regular_file()) continue;
    handedOver.push_back(item.path().parent_path().filename().string());
    pzip::ZipReader reader(win::WindowsFormOf(win::Utf8ToWide(item.path().string())), "");
    for (const pzip::ZipEntry& entry : reader.Entries())
      EXPECT_TRUE(entry.Name.starts_with("../")) << entry.Name;
  }
  EXPECT_EQ(handedOver, std::vector<std::string>{"Incoming PendrelSync Packages"}) << handover.log;

  const RunOutcome unpack = RunStoredProfile("Unpack");
  ASSERT_EQ(unpack.exitCode, kExitSuccess) << unpack.log;
  for (const auto& [name, digest] : left)
    EXPECT_EQ(Digest(ReadText(Host("restored/" + name))), digest) << name;
  // The packages stay beside their files, as they are on the right.
  for (const auto& item : std::filesystem::directory_iterator(Host("right")))
    EXPECT_EQ(ReadText(Host("restored/" + item.path().filename().string())), ReadText(item.path()));

  for (const std::string& text : {pack.log, again.log, unpack.log, ReadText(Settings())})
    EXPECT_EQ(text.find(passPhrase), std::string::npos);
}

// A package that cannot reach the right side (its file system is full) stays whole in the
// temporary folder, the package there before stays as it was, and the next run delivers it
// first. A run killed while it packs or hands a package over leaves only whole packages.
TEST_F(ProgramTest, APackageTransferThatFailsOrIsKilledLeavesOnlyWholePackages) {
  const test_support::MountedTmpfs tmpfs;
  if (!tmpfs.Unavailable().empty()) GTEST_SKIP() << tmpfs.Unavailable();
  namespace pzip = platform::zip;
  const std::string right = tmpfs.Tree().Root() + "/right";
  StoreProfile("Pack", [&](profile::tSyncProfileBase& p) {
    p.RightPath = win::WindowsPathOf(right);
    p.UseZipPackages = true;
  });
  const auto packages = [&] {
    std::map<std::string, std::vector<std::string>> found;
    for (const auto& item : std::filesystem::directory_iterator(right)) {
      if (item.path().extension() != ".zip") continue;
      pzip::ZipReader reader(win::WindowsFormOf(win::Utf8ToWide(item.path().string())), "");
      reader.Test();
      for (const pzip::ZipEntry& entry : reader.Entries())
        found[item.path().filename().string()].push_back(entry.Name);
    }
    return found;
  };
  std::mt19937 random(53);
  const auto randomBytes = [&](std::size_t size) {
    std::string bytes(size, '\0');
    for (char& byte : bytes) byte = char(random());
    return bytes;
  };
  ASSERT_EQ(RunStoredProfile("Pack").exitCode, kExitSuccess);
  const auto first = packages();
  ASSERT_EQ(first.size(), 1u);

  tmpfs.Tree().WriteFile("filler", std::string(12 << 20, 'f'));
  scratch_.Folder().WriteFile("left/big.bin", randomBytes(6 << 20));
  const RunOutcome full = RunStoredProfile("Pack");
  EXPECT_EQ(full.exitCode, kExitRunFailed) << full.log;
  EXPECT_NE(full.log.find("ZIP Package transfer error"), std::string::npos) << full.log;
  EXPECT_EQ(packages(), first);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(right), {}), 1);

  std::filesystem::remove(tmpfs.Tree().Root() + "/filler");
  const RunOutcome retry = RunStoredProfile("Pack");
  EXPECT_EQ(retry.exitCode, kExitSuccess) << retry.log;
  EXPECT_NE(retry.log.find("Completed previous transfer."), std::string::npos) << retry.log;
  EXPECT_NE(retry.log.find("Short Results: Nothing to be done"), std::string::npos) << retry.log;
  const auto delivered = packages();
  ASSERT_EQ(delivered.size(), 2u);
  for (const auto& [name, entries] : delivered) {
    if (!first.contains(name)) {
      EXPECT_EQ(entries, std::vector<std::string>{"big.bin"});
    }
  }

  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    scratch_.Folder().WriteFile("left/big.bin", randomBytes(6 << 20));
    ProgramProcess killed({"/INI=" + Settings(), "/LOGPATH=" + Host("logs/killed"), "/RUN=Pack"},
                          Host("killed.out"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300 + random() % 1500));
    killed.Signal(SIGKILL);
    killed.WaitForExit(10s);
    packages();
  }
}

// A run killed while it zips or stores a file leaves no ZIP file under its stored name, or a
// whole one; the next run stores it whole.
TEST_F(ProgramTest, AKilledZippingRunLeavesNoTornZipFile) {
  std::mt19937 random(53);
  std::string content(8 << 20, '\0');
  for (char& byte : content) byte = char(random());
  scratch_.Folder().WriteFile("left/big.bin", content);
  StoreProfile("Zip", [](profile::tSyncProfileBase& p) { p.ZipCompression = true; });
  const std::string stored = Host("right/big.bin.s" + std::to_string(content.size()) + ".zip");
  const auto storedWhole = [&] {
    platform::zip::ZipReader reader(win::WindowsFormOf(win::Utf8ToWide(stored)), "");
    const std::string out = Host("entry.out");
    std::filesystem::remove(out);
    reader.ExtractEntry(0, win::WindowsFormOf(win::Utf8ToWide(out)));
    return ReadText(out) == content;
  };
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::filesystem::remove(stored);
    {
      ProgramProcess killed({"/INI=" + Settings(), "/LOGPATH=" + Host("logs/killed"), "/RUN=Zip"},
                            Host("killed.out"));
      std::this_thread::sleep_for(std::chrono::milliseconds(200 + random() % 1500));
      killed.Signal(SIGKILL);
      killed.WaitForExit(10s);
    }
    if (std::filesystem::exists(stored)) {
      EXPECT_TRUE(storedWhole());
    }
  }
  const RunOutcome next = RunStoredProfile("Zip");
  ASSERT_EQ(next.exitCode, kExitSuccess) << next.log;
  EXPECT_TRUE(storedWhole()) << next.log;
}

}  // namespace
}  // namespace scheduler
