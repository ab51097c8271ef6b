// The interface type of the physical disk behind a path, from sysfs and udev.
#pragma once

#include <string>

namespace platform::win {

// "IDE", "SCSI", "USB" or "1394" for the disk that holds the host path; "Unknown" when the
// path is not on a local disk (network, memory and overlay file systems) or the disk's bus
// cannot be told.
std::string DiskInterfaceType(const std::string& hostPath);

// The same for the block device major:minor, reading sysfs and the udev database under the
// given roots.
std::string BlockDeviceInterfaceType(unsigned major, unsigned minor,
                                     const std::string& sysRoot = "/sys",
                                     const std::string& udevRoot = "/run/udev/data");

}  // namespace platform::win
