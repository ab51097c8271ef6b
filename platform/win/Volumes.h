// Drive types, volume labels and serial numbers, and sizes, from the mount
// table and the block devices behind it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/win/Types.h"

namespace platform::win {

inline constexpr DWORD DRIVE_UNKNOWN = 0;
inline constexpr DWORD DRIVE_NO_ROOT_DIR = 1;
inline constexpr DWORD DRIVE_REMOVABLE = 2;
inline constexpr DWORD DRIVE_FIXED = 3;
inline constexpr DWORD DRIVE_REMOTE = 4;
inline constexpr DWORD DRIVE_CDROM = 5;

inline constexpr DWORD FILE_CASE_SENSITIVE_SEARCH = 0x1;
inline constexpr DWORD FILE_CASE_PRESERVED_NAMES = 0x2;
inline constexpr DWORD FILE_UNICODE_ON_DISK = 0x4;
inline constexpr DWORD FILE_READ_ONLY_VOLUME = 0x80000;

// One line of the kernel's mount table.
struct MountEntry {
  std::string mountPoint;
  std::string fileSystem;  // "ext4", "nfs4", "vfat", ...
  std::string source;      // "/dev/sda1", "//server/share", ...
  unsigned major = 0;
  unsigned minor = 0;
  bool readOnly = false;
  std::string superOptions;  // the file system's own options ("username=ann,...")
};

// The mount that holds an absolute, resolved host path, from the text of
// /proc/self/mountinfo: the longest mount point above it, the last one where
// mounts are stacked.
std::optional<MountEntry> MountHoldingPath(std::string_view mountInfo, std::string_view hostPath);
// The same for an existing host path, links resolved, from this process's
// table; where the table does not show the mount (the root of a chroot, some
// containers), from MountFromFileSystem.
std::optional<MountEntry> MountOfHostPath(const std::string& hostPath);
// What the file system itself tells of the mount that holds an existing host
// path: its type (by the kernel's magic number; "ext4" for the whole ext
// family, "0x<hex>" for one this table does not know), its device and whether
// it is read-only. Mount point, source and options stay empty.
std::optional<MountEntry> MountFromFileSystem(const std::string& hostPath);

// Paths need not be roots here: on Linux a folder below a drive's root may
// lie on another mount, so callers pass the folder they mean. A network share
// of the drive table is always DRIVE_REMOTE; otherwise network file systems
// (NFS, SMB, SSHFS, ...) are DRIVE_REMOTE, CD and DVD file systems
// DRIVE_CDROM, a block device the kernel marks removable DRIVE_REMOVABLE, and
// the rest DRIVE_FIXED. A path that does not exist is DRIVE_NO_ROOT_DIR.
DWORD GetDriveTypeW(std::u16string_view path);

// Label and serial number come from the device's file-system label and UUID
// where it has them (a FAT or NTFS volume gives the serial Windows shows),
// else the label is empty and the serial is folded from the file-system id.
// Any pointer may be null.
bool GetVolumeInformationW(std::u16string_view path, WideString* label, DWORD* serialNumber,
                           DWORD* maxComponentLength, DWORD* fileSystemFlags,
                           WideString* fileSystemName);

bool GetDiskFreeSpaceExW(std::u16string_view path, UInt64* freeBytesAvailableToCaller,
                         UInt64* totalNumberOfBytes, UInt64* totalNumberOfFreeBytes);

}  // namespace platform::win
