/*
 * Checks the choice of a mount from a fixed mount table, then drive types, sizes and volume
 * information for real temporary folders. The table test does not depend on the machine, so it can
 * name exact results; the tests on real folders compare figures with each other or with a second
 * way of getting them. The share test changes the process-wide drive table and empties it again at
 * its end.
 */
#include "platform/win/Volumes.h"

#include <gtest/gtest.h>

#include "platform/win/Errors.h"
#include "platform/win/HostPath.h"
#include "testing/TempTree.h"

namespace platform::win {
namespace {

// Covers an escaped blank, an optional field before the "-" (shared:5), a read-only mount, two
// mounts stacked on one folder and a line that cannot be parsed. The stacked pair must keep its
// order, as the later one has to win.
constexpr std::string_view kMountInfo =
    "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
    "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
    "30 27 8:17 / /media/usb\\040stick rw,nosuid shared:5 - vfat /dev/sdb1 rw\n"
    "31 27 0:50 / /mnt/remote ro,relatime - cifs //server/share rw\n"
    "32 27 0:51 / /mnt/stacked rw - ext4 /dev/sdc1 rw\n"
    "33 27 0:52 / /mnt/stacked rw - tmpfs tmpfs rw\n"
    "garbage line\n";

TEST(MountTable, TheLongestAndLastMountHoldsAPath) {
  // "/media/usb" and "/mnt/remotely" share their text with a longer or shorter mount point without
  // lying below it, so both must fall back to "/".
  struct Case {
    std::string_view path;
    std::string_view mountPoint;
    std::string_view fileSystem;
  } cases[] = {
      {"/home/ann", "/", "ext4"},     {"/media/usb stick/docs", "/media/usb stick", "vfat"},
      {"/media/usb", "/", "ext4"},    {"/mnt/remote", "/mnt/remote", "cifs"},
      {"/mnt/remotely", "/", "ext4"}, {"/mnt/stacked/x", "/mnt/stacked", "tmpfs"},
  };
  for (const auto& c : cases) {
    const auto mount = MountHoldingPath(kMountInfo, c.path);
    ASSERT_TRUE(mount) << c.path;
    EXPECT_EQ(mount->mountPoint, c.mountPoint) << c.path;
    EXPECT_EQ(mount->fileSystem, c.fileSystem) << c.path;
  }
  const auto usb = MountHoldingPath(kMountInfo, "/media/usb stick");
  EXPECT_EQ(usb->source, "/dev/sdb1");
  // Both numbers come from the field "8:17".
  EXPECT_EQ(usb->major, 8u);
  EXPECT_EQ(usb->minor, 17u);
  EXPECT_FALSE(usb->readOnly);
  EXPECT_TRUE(MountHoldingPath(kMountInfo, "/mnt/remote/x")->readOnly);
  EXPECT_FALSE(MountHoldingPath("", "/x"));
}

TEST(Volumes, ALocalFolderHasATypeSizesAndVolumeInformation) {
  test_support::TempTree tree;
  const DWORD type = GetDriveTypeW(tree.Path());
  EXPECT_NE(type, DRIVE_UNKNOWN);
  EXPECT_NE(type, DRIVE_NO_ROOT_DIR);

  UInt64 available = 0, total = 0, free = 0;
  ASSERT_TRUE(GetDiskFreeSpaceExW(tree.Path(), &available, &total, &free));
  EXPECT_GT(total, 0u);
  // Blocks reserved for the superuser count as free but not as available, hence available <= free
  // <= total.
  EXPECT_LE(free, total);
  EXPECT_LE(available, free);

  WideString label, fileSystem;
  DWORD serial = 0, maxLength = 0, flags = 0;
  ASSERT_TRUE(GetVolumeInformationW(tree.Path(), &label, &serial, &maxLength, &flags, &fileSystem));
  EXPECT_EQ(maxLength, 255u);
  EXPECT_FALSE(fileSystem.empty());
  EXPECT_TRUE(flags & FILE_CASE_PRESERVED_NAMES);
  DWORD again = 0;
  // Passes null for everything but the serial, which must also come out the same on a second call.
  ASSERT_TRUE(GetVolumeInformationW(tree.Path(), nullptr, &again, nullptr, nullptr, nullptr));
  EXPECT_EQ(again, serial);
}

// Where the mount table does not show a folder's mount (a chroot's root), its
// type and device come from the file system itself, as the table would give them.
TEST(Volumes, TheFileSystemTellsTheMountTheTableDoesNotShow) {
  test_support::TempTree tree;
  const auto fromTable = MountOfHostPath(tree.Root());
  const auto fromFileSystem = MountFromFileSystem(tree.Root());
  ASSERT_TRUE(fromTable && fromFileSystem);
  EXPECT_EQ(fromFileSystem->major, fromTable->major);
  EXPECT_EQ(fromFileSystem->minor, fromTable->minor);
  EXPECT_EQ(fromFileSystem->readOnly, fromTable->readOnly);
  // ext2, ext3 and ext4 share one magic number, so an ext3 folder is "ext3" in the table but
  // "ext4" from the file system.
  const bool extFamily = fromTable->fileSystem.starts_with("ext");
  EXPECT_EQ(fromFileSystem->fileSystem, extFamily ? "ext4" : fromTable->fileSystem);
  EXPECT_TRUE(fromFileSystem->mountPoint.empty());
  EXPECT_FALSE(MountFromFileSystem(tree.Host("missing")));
}

TEST(Volumes, SharesAreRemoteAndMissingPathsHaveNoRoot) {
  test_support::TempTree tree;
  // The share leads to a local folder, so DRIVE_REMOTE can only come from how the path is written.
  SetDriveTable({{u"\\\\host\\share", tree.Root()}});
  EXPECT_EQ(GetDriveTypeW(u"\\\\host\\share\\"), DRIVE_REMOTE);
  EXPECT_EQ(GetDriveTypeW(u"\\\\?\\UNC\\host\\share"), DRIVE_REMOTE);
  EXPECT_EQ(GetDriveTypeW(u"\\\\other\\share\\"), DRIVE_NO_ROOT_DIR);
  EXPECT_EQ(GetDriveTypeW(u"Q:\\"), DRIVE_NO_ROOT_DIR);
  EXPECT_EQ(GetDriveTypeW(tree.Path("missing")), DRIVE_NO_ROOT_DIR);
  EXPECT_FALSE(GetDiskFreeSpaceExW(tree.Path("missing"), nullptr, nullptr, nullptr));
  // The folder above exists and only the last part is missing; an unmapped drive such as Q: gives
  // ERROR_PATH_NOT_FOUND instead. The error must be read before another call can replace it.
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(GetVolumeInformationW(u"Q:\\", nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  SetDriveTable({});
}

}  // namespace
}  // namespace platform::win
