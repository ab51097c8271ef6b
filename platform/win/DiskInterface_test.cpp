/*
 * Runs the lookup against a made-up sysfs tree and udev database in a temporary folder, so the
 * results do not depend on the disks of the machine. The fixture builds device folders, number
 * links and udev records, and its type query passes both roots to the code under test. The last
 * test alone uses the real system, through paths that have no disk.
 */
#include "platform/win/DiskInterface.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include "testing/TempTree.h"

namespace platform::win {
namespace {

namespace fs = std::filesystem;

// A small sysfs and udev database: /sys/dev/block/<maj:min> links to the device folder.
class FakeSysfs : public ::testing::Test {
 protected:
  // With an empty root the paths below would start at "/sys" of the real machine, so setup stops
  // before it creates anything.
  void SetUp() override {
    ASSERT_FALSE(root_.empty());
    fs::create_directories(Sys() + "/dev/block");
    fs::create_directories(Udev());
  }

  std::string Sys() const { return root_ + "/sys"; }
  std::string Udev() const { return root_ + "/udev"; }

  // A disk with one partition (minor + 1) under the given device path.
  void AddDisk(const std::string& devicePath, unsigned major, unsigned minor) {
    // The bus folders in devicePath are what the lookup by path searches, so they must look like
    // real sysfs paths.
    const std::string disk = Sys() + "/devices/" + devicePath;
    fs::create_directories(disk + "/part1");
    std::ofstream(disk + "/dev") << major << ":" << minor << "\n";
    std::ofstream(disk + "/part1/dev") << major << ":" << minor + 1 << "\n";
    // The presence of this file marks the folder as a partition; its content is not read.
    std::ofstream(disk + "/part1/partition") << "1\n";
    Link(disk, major, minor);
    Link(disk + "/part1", major, minor + 1);
  }
  void Link(const std::string& target, unsigned major, unsigned minor) {
    fs::create_symlink(target,
                       Sys() + "/dev/block/" + std::to_string(major) + ":" + std::to_string(minor));
  }
  void SetUdevBus(unsigned major, unsigned minor, const std::string& bus) {
    // Other lines come before ID_BUS, so the reader has to search past them. Opening the file
    // again truncates it, which lets a test replace the bus.
    std::ofstream(Udev() + "/b" + std::to_string(major) + ":" + std::to_string(minor))
        << "S:disk/by-id/x\nE:ID_TYPE=disk\nE:ID_BUS=" << bus << "\n";
  }
  std::string TypeOf(unsigned major, unsigned minor) {
    return BlockDeviceInterfaceType(major, minor, Sys(), Udev());
  }

  test_support::TempTree tree_;
  // Initialised from tree_, so it must stay declared after it.
  const std::string root_ = tree_.Root();
};

TEST_F(FakeSysfs, PartitionsAreTypedByTheirDisk) {
  AddDisk("pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/block/sda", 8, 0);
  AddDisk("pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0/block/sdb", 8, 16);
  AddDisk("pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0/nvme0n1", 259, 0);
  AddDisk("pci0000:00/0000:00:05.0/virtio2/block/vda", 254, 0);
  AddDisk("virtual/block/loop0", 7, 0);
  // Covers partitions and a whole disk. 8:17 has "/usb2" as well as "/target6:0:0" in its path and
  // must be USB. 7:1 exists but has no bus folder, while 8:99 has no link at all.
  const struct {
    unsigned major, minor;
    const char* expected;
  } cases[] = {
      {8, 1, "IDE"},    {8, 0, "IDE"},     {8, 17, "USB"},     {259, 1, "SCSI"},
      {254, 1, "SCSI"}, {7, 1, "Unknown"}, {8, 99, "Unknown"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TypeOf(c.major, c.minor), c.expected) << c.major << ":" << c.minor;
  }
}

TEST_F(FakeSysfs, UdevBusWinsOverThePath) {
  AddDisk("pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0/block/sda", 8, 0);
  // The path says ata, so "USB" can only come from the udev record. It is stored for 8:0 but asked
  // for through 8:1, which shows that the number of the disk is used.
  SetUdevBus(8, 0, "usb");
  EXPECT_EQ(TypeOf(8, 1), "USB");
  SetUdevBus(8, 0, "ieee1394");
  EXPECT_EQ(TypeOf(8, 1), "1394");
}

TEST_F(FakeSysfs, StackedVolumesAreTypedByTheirFirstDisk) {
  AddDisk("pci0000:00/0000:00:14.0/usb2/2-1/host6/target6:0:0/6:0:0:0/block/sdb", 8, 16);
  // The mapper's own path has no bus folder, so a right answer needs the step through slaves.
  const std::string mapper = Sys() + "/devices/virtual/block/dm-0";
  fs::create_directories(mapper + "/slaves");
  std::ofstream(mapper + "/dev") << "253:0\n";
  // The slave is a partition, so the lookup must go down from dm-0 to 8:17 and then up to the disk
  // 8:16.
  fs::create_symlink(Sys() +
                         "/devices/pci0000:00/0000:00:14.0/usb2/2-1/host6/target6:0:0/"
                         "6:0:0:0/block/sdb/part1",
                     mapper + "/slaves/sdb1");
  Link(mapper, 253, 0);
  EXPECT_EQ(TypeOf(253, 0), "USB");
}

TEST(DiskInterfaceType, PathsNotOnADiskAreUnknown) {
  EXPECT_EQ(DiskInterfaceType("/proc"), "Unknown");
  EXPECT_EQ(DiskInterfaceType("/no/such/path/at/all"), "Unknown");
}

}  // namespace
}  // namespace platform::win
