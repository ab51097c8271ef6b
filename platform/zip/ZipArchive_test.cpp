/*
 * Round-trips archives through ZipWriter, ZipReader and SplitIntoVolumes on real files in a
 * temporary tree, then checks how the same calls fail. A test writes its sources into the tree,
 * commits an archive and opens it with a fresh reader. Failures are compared by Windows code,
 * which CodeOfFailure takes from the thrown exception, and by what is left on disk. The split test
 * also needs the zip command on the PATH, since that tool joins the volumes again.
 */
#include "platform/zip/ZipArchive.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "platform/win/Exception.h"
#include "testing/TempTree.h"

namespace platform::zip {
namespace {

// Runs the action and turns a platform exception into its code; 0 means that nothing was thrown.
// An exception of another type passes through and fails the test by itself.
DWORD CodeOfFailure(const std::function<void()>& action) {
  try {
    action();
  } catch (const platform::win::Exception& error) {
    return error.Code();
  }
  return 0;
}

// Bytes that do not compress, so that writing them takes its time.
std::string Bytes(std::size_t size) {
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 random(7);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = char(random());
  return bytes;
}

// Expects data.bin and empty to be in the tree already. The order of the AddFile calls sets the
// entry indexes: the tests read data.bin as 0 and the empty file as 1.
void WriteArchive(const test_support::TempTree& tree, ZipWriteOptions options) {
  ZipWriter writer(tree.Path("a.zip"), std::move(options));
  writer.AddFile(tree.Path("data.bin"), "sub/data.bin");
  writer.AddFile(tree.Path("empty"), "empty");
  writer.Commit();
}

TEST(ZipArchive, EachCipherRoundTripsAndRefusesAWrongPassword) {
  for (const ZipCipher cipher : {ZipCipher::None, ZipCipher::Classic, ZipCipher::Aes128,
                                 ZipCipher::Aes192, ZipCipher::Aes256}) {
    SCOPED_TRACE(int(cipher));
    test_support::TempTree tree;
    const std::string content = Bytes(300000);
    tree.WriteFile("data.bin", content);
    tree.WriteFile("empty");
    WriteArchive(tree, {.Level = 9, .Cipher = cipher, .Password = "right"});

    ZipReader reader(tree.Path("a.zip"), "right");
    ASSERT_EQ(reader.Entries().size(), 2u);
    EXPECT_EQ(reader.Entries()[0].Name, "sub/data.bin");
    reader.ExtractEntry(0, tree.Path("out"));
    EXPECT_EQ(tree.ReadFile("out"), content);
    // An empty file is stored without a password.
    ZipReader(tree.Path("a.zip"), "").ExtractEntry(1, tree.Path("out-empty"));
    EXPECT_EQ(tree.ReadFile("out-empty"), "");

    if (cipher == ZipCipher::None) continue;
    for (const char* password : {"", "wrong"}) {
      const DWORD code = CodeOfFailure(
          [&] { ZipReader(tree.Path("a.zip"), password).ExtractEntry(0, tree.Path("bad")); });
      // The classic cipher's one check byte lets 1 wrong password in 256 through to the CRC.
      if (cipher == ZipCipher::Classic && code == kDamagedArchive) continue;
      EXPECT_EQ(code, kWrongPassword) << password;
      // Both passwords use the same target, so a file left by the first would turn the second
      // failure into code 80.
      EXPECT_FALSE(tree.Exists("bad")) << "nothing is left of a failed extraction";
    }
  }
}

// Sets a 32-bit field in every local and central header of the archive's only entry.
void PatchSizes(std::string& archive, std::uint32_t compressed, std::uint32_t size) {
  // Copies the value in the machine's own byte order, which is ZIP's order on a little-endian
  // machine. The fields need not be aligned, hence memcpy.
  const auto put = [&](std::size_t at, std::uint32_t value) {
    std::memcpy(archive.data() + at, &value, 4);
  };
  for (std::size_t at = archive.find("PK\x03\x04"); at != std::string::npos;
       at = archive.find("PK\x03\x04", at + 4)) {
    put(at + 18, compressed);
    put(at + 22, size);
  }
  // A central header has one more 2-byte field in front, so its sizes sit at 20 and 24 instead of
  // 18 and 22. Both kinds are changed alike: the headers agree with each other and disagree with
  // the data.
  for (std::size_t at = archive.find("PK\x01\x02"); at != std::string::npos;
       at = archive.find("PK\x01\x02", at + 4)) {
    put(at + 20, compressed);
    put(at + 24, size);
  }
}

TEST(ZipArchive, ArchivesThatLieAreRefusedAndWriteNothing) {
  // Of the stated sizes only the third exceeds kMaxExpansion: 1100 times an archive of little more
  // than 1000 bytes is about 1.2 million, and 0x7fffffff is over 2 billion. The sizes 10 and 1010
  // stay under that limit and have to be caught by other checks.
  struct Case {
    const char* name;
    std::uint32_t compressed, size;
  };
  // A stored entry of 1000 bytes, its headers changed.
  for (const Case& lie : {Case{"states fewer bytes than it holds", 1000, 10},
                          Case{"states more bytes than it holds", 1000, 1010},
                          Case{"states a bomb's size", 1000, 0x7fffffff}}) {
    SCOPED_TRACE(lie.name);
    test_support::TempTree tree;
    tree.WriteFile("data.bin", Bytes(1000));
    {
      // Level 0 stores the data as it is, so the true compressed and plain sizes are both 1000.
      ZipWriter writer(tree.Path("a.zip"), {.Level = 0, .Cipher = ZipCipher::None, .Password = ""});
      writer.AddFile(tree.Path("data.bin"), "data.bin");
      writer.Commit();
    }
    std::string archive = *tree.ReadFile("a.zip");
    PatchSizes(archive, lie.compressed, lie.size);
    tree.WriteFile("a.zip", archive);
    EXPECT_EQ(
        CodeOfFailure([&] { ZipReader(tree.Path("a.zip"), "").ExtractEntry(0, tree.Path("out")); }),
        kDamagedArchive);
    EXPECT_FALSE(tree.Exists("out"));
  }
}

TEST(ZipArchive, AFailedOrStoppedCommitLeavesTheOldArchive) {
  struct Case {
    const char* name;
    bool sourceGone;
    bool stop;
    DWORD code;
  };
  for (const Case& failure :
       {Case{"source gone", true, false, 2u}, Case{"stopped", false, true, kCancelled}}) {
    SCOPED_TRACE(failure.name);
    test_support::TempTree tree;
    tree.WriteFile("a.zip", "old");
    tree.WriteFile("data.bin", Bytes(2000000));
    ZipWriter writer(tree.Path("a.zip"), {});
    writer.AddFile(tree.Path("data.bin"), "data.bin");
    // AddFile has already accepted the path. The file is read in Commit, so its absence shows
    // there, as code 2 (file not found).
    if (failure.sourceGone) std::filesystem::remove(tree.Host("data.bin"));
    double shown = 0;
    EXPECT_EQ(CodeOfFailure([&] {
                writer.Commit([&](double share) {
                  shown = share;
                  return !failure.stop || share < 0.5;
                });
              }),
              failure.code);
    EXPECT_EQ(tree.ReadFile("a.zip"), "old");
    if (failure.stop) {
      EXPECT_GE(shown, 0.5);
    }
    // The tree may hold a.zip alone when the source was removed, or a.zip and data.bin otherwise;
    // one more file would be a leftover.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tree.Root()),
                            std::filesystem::directory_iterator()),
              failure.sourceGone ? 1 : 2)
        << "no work file is left";
  }
}

// Split volumes are what Info-ZIP's reader joins into the archive they came from; a package
// no larger than a volume, or a Zip64 one, stays whole.
TEST(ZipArchive, SplitVolumesJoinBackIntoTheArchive) {
  test_support::TempTree tree;
  const std::string content = Bytes(7000);
  tree.WriteFile("data.bin", content);
  tree.WriteFile("empty");
  WriteArchive(tree, {.Level = 0, .Cipher = ZipCipher::Aes256, .Password = "right"});
  EXPECT_EQ(SplitIntoVolumes(tree.Path("a.zip"), 100000), 0);

  const int extra = SplitIntoVolumes(tree.Path("a.zip"), 2000);
  // Stored at level 0, the 7000 bytes plus headers and AES data stay under 8000. At 2000 a volume
  // that takes four volumes, three of them before the last.
  ASSERT_EQ(extra, 3);
  std::uintmax_t total = 0;
  for (int volume = 0; volume <= extra; ++volume) {
    const std::string name = volume == 0 ? "a.zip" : "a.z0" + std::to_string(volume);
    const std::uintmax_t size = std::filesystem::file_size(tree.Root() + "/" + name);
    EXPECT_LE(size, 2000u) << name;
    total += size;
  }
  EXPECT_EQ(VolumeName(u"C:\\p\\x.zip", 2), u"C:\\p\\x.z02");
  const std::string join = "cd '" + tree.Root() + "' && zip -q -s 0 a.zip --out joined.zip";
  ASSERT_EQ(std::system(join.c_str()), 0);
  ZipReader reader(tree.Path("joined.zip"), "right");
  ASSERT_EQ(reader.Entries().size(), 2u);
  reader.ExtractEntry(0, tree.Path("out"));
  EXPECT_EQ(tree.ReadFile("out"), content);
  EXPECT_EQ(CodeOfFailure(
                [&] { ZipReader(tree.Path("joined.zip"), "").ExtractEntry(0, tree.Path("x")); }),
            kWrongPassword);
  EXPECT_GT(total, 7000u);
}

}  // namespace
}  // namespace platform::zip
