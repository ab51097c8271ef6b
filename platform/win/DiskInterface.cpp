// Disk interface types: udev's ID_BUS of the whole disk, else the device's sysfs path.
#include "platform/win/DiskInterface.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <utility>

namespace platform::win {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUnknown = "Unknown";
// Device mapper and RAID volumes are followed down to a disk at most this deep.
constexpr int kMaxStackedDevices = 4;

// A file that is missing or cannot be read gives an empty string, because getline then leaves the
// line empty. InterfaceTypeOf depends on this when it picks the device number to look up.
std::string FirstLine(const fs::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string TypeOfBus(const std::string& bus) {
  static const std::array<std::pair<const char*, const char*>, 5> kBuses = {{
      {"ata", "IDE"},
      {"scsi", "SCSI"},
      {"nvme", "SCSI"},
      {"usb", "USB"},
      {"ieee1394", "1394"},
  }};
  for (const auto& [name, type] : kBuses) {
    if (bus == name) return type;
  }
  // Empty means the bus is absent or not in the table, which sends InterfaceTypeOf on to the sysfs
  // path.
  return {};
}

// Checked in this order: a USB stick also shows SCSI host and target folders.
std::string TypeOfSysfsPath(const std::string& path) {
  // Each mark starts with a slash and so matches only the start of a folder name: "/ata" is found
  // in "/ata1/host0" but not in "/sata1".
  static const std::array<std::pair<const char*, const char*>, 6> kMarks = {{
      {"/usb", "USB"},
      {"/firewire", "1394"},
      {"/ata", "IDE"},
      {"/nvme", "SCSI"},
      {"/virtio", "SCSI"},
      {"/target", "SCSI"},
  }};
  for (const auto& [mark, type] : kMarks) {
    if (path.find(mark) != std::string::npos) return type;
  }
  return kUnknown;
}

// The database keeps one text file per block device, named like "b8:0". Its property lines start
// with "E:", and 9 is the length of "E:ID_BUS=".
std::string UdevBus(const std::string& udevRoot, const std::string& device) {
  std::ifstream in(udevRoot + "/b" + device);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("E:ID_BUS=", 0) == 0) return line.substr(9);
  }
  return {};
}

std::string InterfaceTypeOf(const std::string& device, const std::string& sysRoot,
                            const std::string& udevRoot, int depth) {
  std::error_code error;
  // Resolving the link matters twice: the real path contains the bus folders that TypeOfSysfsPath
  // looks for, and its parent is the real parent device.
  fs::path node = fs::canonical(fs::path(sysRoot) / "dev" / "block" / device, error);
  if (error) return kUnknown;
  // Only a partition has this entry, and its folder lies inside that of its disk: 8:1 in
  // ".../sda/sda1" moves up to ".../sda", whose dev file says 8:0.
  if (fs::exists(node / "partition", error)) node = node.parent_path();
  const std::string disk = FirstLine(node / "dev");

  // The first call has depth 0, so four steps down are possible. A device reached at depth 4 is
  // typed by its own bus or path.
  if (depth < kMaxStackedDevices && fs::is_directory(node / "slaves", error)) {
    for (const auto& slave : fs::directory_iterator(node / "slaves", error)) {
      // The loop returns in its first round, so one underlying device decides for the whole
      // volume. With an empty slaves folder it never runs and the device itself is typed.
      return InterfaceTypeOf(FirstLine(slave.path() / "dev"), sysRoot, udevRoot, depth + 1);
    }
  }
  if (std::string type = TypeOfBus(UdevBus(udevRoot, disk.empty() ? device : disk));
      !type.empty()) {
    return type;
  }
  return TypeOfSysfsPath(node.string());
}

}  // namespace

std::string BlockDeviceInterfaceType(unsigned major, unsigned minor, const std::string& sysRoot,
                                     const std::string& udevRoot) {
  return InterfaceTypeOf(std::to_string(major) + ":" + std::to_string(minor), sysRoot, udevRoot, 0);
}

std::string DiskInterfaceType(const std::string& hostPath) {
  struct stat info {};
  // st_dev is the device of the file system that holds the path. File systems without a block
  // device have numbers that sysfs does not list, which end as "Unknown".
  if (::stat(hostPath.c_str(), &info) != 0) return kUnknown;
  return BlockDeviceInterfaceType(major(info.st_dev), minor(info.st_dev));
}

}  // namespace platform::win
