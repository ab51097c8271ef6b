// Packages that a two-way profile with "UnpackZipFiles" brings to the left: what they may
// write there, and what the next run makes of the package.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win/HostPath.h"
#include "platform/win/Text.h"
#include "platform/zip/ZipArchive.h"
#include "scheduler/ProgramTesting.h"

namespace scheduler {
namespace {

using namespace program_testing;
namespace pzip = platform::zip;
namespace fs = std::filesystem;

struct PackageEntry {
  std::string name;
  std::string content;
  bool link = false;  // a symbolic link to `content`, as Unix archivers store one
};

// Unix archivers mark a link by its mode in the high half of the external attributes, with
// Unix as the system that made the entry.
void MarkAsLink(std::string& archive, const std::string& name) {
  for (std::size_t at = archive.find("PK\x01\x02"); at != std::string::npos;
       at = archive.find("PK\x01\x02", at + 4)) {
    std::uint16_t nameLength = 0;
    std::memcpy(&nameLength, archive.data() + at + 28, 2);
    if (archive.compare(at + 46, nameLength, name) != 0) continue;
    archive[at + 5] = 3;
    const std::uint32_t linkMode = 0120777u << 16;
    std::memcpy(archive.data() + at + 38, &linkMode, 4);
  }
}

class ZipUnpackProgramTest : public ProgramTest {
 protected:
  // Left two folders down, so that climbing names land in the scratch folder.
  std::string Left() const { return Host("up/side/left"); }

  void StoreRestoreProfile() {
    fs::create_directories(Left());
    ASSERT_EQ(Tool({"--ini", Settings(), "--name", "Restore", "--left", Left(), "--right",
                    Host("right"), "--two-way", "--option", "UnpackZipFiles=yes"})
                  .first,
              kExitSuccess);
  }

  // Writes the package into the right folder, its entries stored as they are.
  void WritePackage(const std::string& name, const std::vector<PackageEntry>& entries) {
    const std::string path = Host("right/" + name);
    fs::create_directories(fs::path(path).parent_path());
    {
      pzip::ZipWriter writer(Windows(path),
                             {.Level = 0, .Cipher = {}, .Password = {}, .Update = false});
      for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string source = Host("sources/" + std::to_string(i));
        scratch_.Folder().WriteFile("sources/" + std::to_string(i), entries[i].content);
        writer.AddFile(Windows(source), entries[i].name);
      }
      writer.Commit();
    }
    std::string archive = ReadText(path);
    for (const PackageEntry& entry : entries)
      if (entry.link) MarkAsLink(archive, entry.name);
    scratch_.Folder().WriteFile("right/" + name, archive);
  }

  // Every file below `folder` that lies outside the left base folder.
  std::vector<std::string> FilesOutsideLeft(const std::string& folder) const {
    std::vector<std::string> outside;
    for (const auto& item : fs::recursive_directory_iterator(folder)) {
      const std::string path = item.path().string();
      if (!item.is_directory() && !path.starts_with(Left() + "/")) outside.push_back(path);
    }
    return outside;
  }

  static std::u16string Windows(const std::string& path) {
    return win::WindowsFormOf(win::Utf8ToWide(path));
  }
};

// Entries that would land outside the left side, links and what lies below them are refused,
// each with a line that names it and the package; the rest of the package is unpacked, and the
// run does not count as a success.
TEST_F(ZipUnpackProgramTest, HostileEntriesAreRefusedAndTheRestIsUnpacked) {
  StoreRestoreProfile();
  scratch_.Folder().WriteFile("up/victim.txt", "precious");
  const std::vector<PackageEntry> hostile = {
      {"../../victim.txt", "overwritten"},
      {"..\\..\\backslashed.txt", "climbed"},
      {Host("up/absolute.txt"), "absolute"},
      {win::WideToUtf8(Windows(Host("up/drive.txt"))), "drive"},
      {"link", "../..", true},
      {"link/through.txt", "through the link"},
  };
  std::vector<PackageEntry> entries = {{"good.txt", "good"}};
  entries.insert(entries.end(), hostile.begin(), hostile.end());
  entries.push_back({"sub/inner.txt", "inner"});
  WritePackage("backup.zip", entries);
  // A handed-over package names its files from the folder above its own.
  WritePackage("Incoming PendrelSync Packages/handed.zip", {{"../handed.txt", "handed"}});

  const RunOutcome restore = RunStoredProfile("Restore");
  EXPECT_EQ(restore.exitCode, kExitRunFailed) << restore.log;
  EXPECT_NE(restore.log.find("2 copied, 6 failed"), std::string::npos) << restore.log;
  EXPECT_EQ(ReadText(Left() + "/good.txt"), "good");
  EXPECT_EQ(ReadText(Left() + "/handed.txt"), "handed");
  EXPECT_EQ(ReadText(Left() + "/sub/inner.txt"), "inner");
  EXPECT_EQ(ReadText(Host("up/victim.txt")), "precious");
  EXPECT_EQ(FilesOutsideLeft(Host("up")), std::vector<std::string>{Host("up/victim.txt")});
  EXPECT_FALSE(fs::exists(fs::symlink_status(Left() + "/link"))) << "no link, no file for it";
  for (const PackageEntry& entry : hostile) {
    const std::string line = "ZIP entry \"" + entry.name + "\" of " + Left() + "/backup.zip";
    EXPECT_NE(restore.log.find(line), std::string::npos) << entry.name << "\n" << restore.log;
  }
}

// The unpacked package stays on the left as it is on the right, so that the next run takes it
// neither for the user's deletion nor for new, and the backup keeps it.
TEST_F(ZipUnpackProgramTest, TheNextRunKeepsThePackageOnBothSides) {
  StoreRestoreProfile();
  WritePackage("backup.zip", {{"good.txt", "good"}, {"sub/inner.txt", "inner"}});
  const std::string package = ReadText(Host("right/backup.zip"));

  const RunOutcome restore = RunStoredProfile("Restore");
  ASSERT_EQ(restore.exitCode, kExitSuccess) << restore.log;
  EXPECT_EQ(ReadText(Left() + "/sub/inner.txt"), "inner");

  for (int run = 0; run < 2; ++run) {
    const RunOutcome next = RunStoredProfile("Restore");
    EXPECT_EQ(next.exitCode, kExitSuccess) << next.log;
    EXPECT_EQ(ReadText(Host("right/backup.zip")), package) << next.log;
    EXPECT_EQ(ReadText(Left() + "/backup.zip"), package) << next.log;
    EXPECT_EQ(ReadText(Host("right/good.txt")), "good") << "the unpacked files are the left's";
  }
}

}  // namespace
}  // namespace scheduler
