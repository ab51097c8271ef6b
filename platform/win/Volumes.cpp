// Volumes from /proc/self/mountinfo, /sys/dev/block and /dev/disk.
#include "platform/win/Volumes.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/win/Errors.h"
#include "platform/win/HostPath.h"
#include "platform/win/Text.h"

namespace platform::win {
namespace {

namespace fs = std::filesystem;

// "\040" and the like stand for blanks, tabs, line breaks and backslashes.
std::string DecodeOctalEscapes(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // All three octal digits must be present, so a backslash near the end of the text, or one
    // before other characters, is copied as it stands.
    const bool escape = text[i] == '\\' && i + 3 < text.size() &&
                        std::all_of(text.begin() + i + 1, text.begin() + i + 4,
                                    [](char c) { return c >= '0' && c <= '7'; });
    if (escape) {
      // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank. The loop then skips the three digits it has
      // used.
      out += char((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

// Splitting at white space keeps the fields whole only while blanks inside them are still escaped,
// so decoding has to come after this step.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

// Compares whole options between commas, so "ro" is not found inside "errors=remount-ro".
bool HasOption(const std::string& options, std::string_view wanted) {
  std::istringstream in(options);
  for (std::string option; std::getline(in, option, ',');) {
    if (option == wanted) return true;
  }
  return false;
}

std::optional<MountEntry> ParseMountLine(const std::string& line) {
  const auto words = Words(line);
  // A varying number of optional fields, such as "shared:5", stands before the lone "-", so the
  // fields after it are counted from there and not from the start of the line. File system and
  // source must follow it, or the line is dropped.
  const auto separator = std::find(words.begin(), words.end(), "-");
  if (words.size() < 6 || separator == words.end() || words.end() - separator < 3) {
    return std::nullopt;
  }
  MountEntry entry;
  if (std::sscanf(words[2].c_str(), "%u:%u", &entry.major, &entry.minor) != 2) return std::nullopt;
  entry.mountPoint = DecodeOctalEscapes(words[4]);
  entry.readOnly = HasOption(words[5], "ro");
  entry.fileSystem = separator[1];
  entry.source = DecodeOctalEscapes(separator[2]);
  // The last field may be absent; superOptions then stays empty.
  if (words.end() - separator > 3) entry.superOptions = separator[3];
  return entry;
}

// A match must end at a folder boundary: "/mnt/remotely" starts with "/mnt/remote" but is not
// below it. The root is handled apart because its own slash already is that boundary, and "/home"
// has no second one at index 1.
bool IsBelow(std::string_view path, std::string_view mountPoint) {
  if (mountPoint == "/") return path.starts_with('/');
  return path.starts_with(mountPoint) &&
         (path.size() == mountPoint.size() || path[mountPoint.size()] == '/');
}

std::string ReadText(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool IsRemovableDevice(const MountEntry& mount) {
  // Major number 0 marks mounts without a block device, such as tmpfs or network ones, so there is
  // nothing to look up.
  if (mount.major == 0) return false;
  std::error_code error;
  // The entry under /sys/dev/block is a link; its resolved path shows where the device sits below
  // its disk.
  const fs::path device = fs::canonical(
      "/sys/dev/block/" + std::to_string(mount.major) + ":" + std::to_string(mount.minor), error);
  if (error) return false;
  // Only the whole disk has the "removable" file. For a partition such as 8:17 the resolved folder
  // ends in "sdb/sdb1" and holds a file "partition", so the parent "sdb" is asked instead.
  const fs::path disk = fs::exists(device / "partition", error) ? device.parent_path() : device;
  return ReadText(disk / "removable").starts_with('1');
}

bool IsNetworkFileSystem(std::string_view type) {
  static constexpr std::string_view kTypes[] = {
      "nfs",         "nfs4",      "cifs",      "smb3", "smbfs",      "ncpfs",
      "afs",         "ceph",      "glusterfs", "9p",   "fuse.sshfs", "fuse.glusterfs",
      "fuse.rclone", "fuse.s3fs", "davfs"};
  return std::find(std::begin(kTypes), std::end(kTypes), type) != std::end(kTypes);
}

bool IsNetworkPath(std::u16string_view path) {
  // This prefix has to be tested first: a local path such as "\\?\C:\" also starts with two
  // backslashes and would otherwise count as a share.
  if (path.starts_with(u"\\\\?\\")) return path.starts_with(u"\\\\?\\UNC\\");
  return path.starts_with(u"\\\\") || path.starts_with(u"//");
}

bool IsCaseInsensitive(std::string_view type) {
  return type == "vfat" || type == "msdos" || type == "exfat";
}

WideString FileSystemName(std::string_view type) {
  if (type == "vfat") return u"FAT32";
  if (type == "msdos") return u"FAT";
  if (type == "exfat") return u"exFAT";
  if (type == "ntfs" || type == "ntfs3") return u"NTFS";
  // Types without a Windows counterpart keep their own name in capitals, so "ext4" becomes "EXT4".
  return Utf8ToWide(AsciiUpper(type));
}

// The name of the link in /dev/disk/<kind> that points to the mount's device.
std::optional<std::string> DeviceLinkName(const char* folder, const MountEntry& mount) {
  if (mount.major == 0) return std::nullopt;
  std::error_code error;
  // A folder that is missing or cannot be read sets the error and gives an empty loop, so the
  // result is none and nothing is thrown.
  for (const auto& link : fs::directory_iterator(folder, error)) {
    struct stat target {};
    // stat follows the link to the device node, whose st_rdev is the number of the device it
    // stands for; st_dev would be that of the file system holding the node.
    if (::stat(link.path().c_str(), &target) == 0 && S_ISBLK(target.st_mode) &&
        target.st_rdev == makedev(mount.major, mount.minor)) {
      return link.path().filename().string();
    }
  }
  return std::nullopt;
}

// udev writes "\x20" for a blank in label names.
std::string DecodeHexEscapes(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.substr(i).starts_with("\\x") && i + 3 < text.size() &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 3]))) {
      out += char(std::strtoul(std::string(text.substr(i + 2, 2)).c_str(), nullptr, 16));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

// The last eight hex digits of a UUID: the whole serial of a FAT volume
// ("ABCD-1234") and the low half of an NTFS one, as Windows shows them.
std::optional<DWORD> SerialFromUuid(std::string_view uuid) {
  std::string digits;
  for (char c : uuid) {
    if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
  }
  if (digits.empty()) return std::nullopt;
  // Sixteen digits keep their last eight, while "ABCD-1234" has exactly eight once the dash is
  // gone and gives 0xABCD1234.
  if (digits.size() > 8) digits = digits.substr(digits.size() - 8);
  return DWORD(std::strtoul(digits.c_str(), nullptr, 16));
}

// Folds the two halves of the id into one number with an exclusive or. A path that cannot be
// queried gives 0, which callers cannot tell from a real serial of 0.
DWORD SerialFromFileSystemId(const std::string& hostPath) {
  struct statfs info {};
  if (::statfs(hostPath.c_str(), &info) != 0) return 0;
  int parts[2];
  static_assert(sizeof parts == sizeof info.f_fsid);
  std::memcpy(parts, &info.f_fsid, sizeof parts);
  return DWORD(parts[0]) ^ DWORD(parts[1]);
}

// Kernel magic numbers of file systems and their names in the mount table.
std::string FileSystemTypeName(unsigned long magic) {
  static constexpr std::pair<unsigned long, std::string_view> kTypes[] = {
      {0xEF53, "ext4"},      {0x58465342, "xfs"},      {0x9123683E, "btrfs"},
      {0x01021994, "tmpfs"}, {0x794C7630, "overlay"},  {0x2FC12FC1, "zfs"},
      {0xF2F52010, "f2fs"},  {0x73717368, "squashfs"}, {0x4D44, "vfat"},
      {0x2011BAB0, "exfat"}, {0x5346544E, "ntfs"},     {0x7366746E, "ntfs3"},
      {0x9660, "iso9660"},   {0x15013346, "udf"},      {0x6969, "nfs"},
      {0xFF534D42, "cifs"},  {0xFE534D42, "smb3"},     {0x517B, "smbfs"},
      {0x01021997, "9p"},    {0x00C36400, "ceph"},     {0x65735546, "fuse"},
      {0x3153464A, "jfs"},   {0x52654973, "reiserfs"}, {0x28CD3D45, "cramfs"}};
  for (const auto& [number, name] : kTypes) {
    if (number == magic) return std::string(name);
  }
  // Room for "0x", the sixteen digits of a 64-bit number and the closing null.
  char hex[24];
  std::snprintf(hex, sizeof hex, "0x%lx", magic);
  return hex;
}

// The host path of an existing path, or none with the last error set.
std::optional<std::string> ExistingHostPath(std::u16string_view path) {
  const auto host = ToHostPath(path);
  if (!host) return std::nullopt;
  struct stat info {};
  if (::stat(host->path.c_str(), &info) != 0) {
    SetLastErrorForHostPath(errno, host->path);
    return std::nullopt;
  }
  return host->path;
}

}  // namespace

std::optional<MountEntry> MountHoldingPath(std::string_view mountInfo, std::string_view hostPath) {
  std::optional<MountEntry> best;
  std::istringstream lines{std::string(mountInfo)};
  for (std::string line; std::getline(lines, line);) {
    auto entry = ParseMountLine(line);
    // ">=" and not ">" lets a later line win over an earlier one with an equally long mount point,
    // which is how the topmost of stacked mounts is chosen. Lines that do not parse are passed
    // over.
    if (entry && IsBelow(hostPath, entry->mountPoint) &&
        (!best || entry->mountPoint.size() >= best->mountPoint.size())) {
      best = std::move(entry);
    }
  }
  return best;
}

std::optional<MountEntry> MountOfHostPath(const std::string& hostPath) {
  char resolved[PATH_MAX];
  // Mount points are compared as text, so links must be resolved first; a link in the home folder
  // that leads to a USB stick would otherwise be placed on the home folder's mount.
  if (!::realpath(hostPath.c_str(), resolved)) return std::nullopt;
  auto mount = MountHoldingPath(ReadText("/proc/self/mountinfo"), resolved);
  return mount ? mount : MountFromFileSystem(resolved);
}

std::optional<MountEntry> MountFromFileSystem(const std::string& hostPath) {
  struct statfs system {};
  struct stat info {};
  if (::statfs(hostPath.c_str(), &system) != 0 || ::stat(hostPath.c_str(), &info) != 0) {
    return std::nullopt;
  }
  MountEntry mount;
  mount.fileSystem = FileSystemTypeName(static_cast<unsigned long>(system.f_type));
  // The device number comes from stat, so that the lookups in /sys and /dev/disk work as they do
  // for an entry of the table.
  mount.major = ::major(info.st_dev);
  mount.minor = ::minor(info.st_dev);
  mount.readOnly = (system.f_flags & ST_RDONLY) != 0;
  return mount;
}

DWORD GetDriveTypeW(std::u16string_view path) {
  const auto host = ExistingHostPath(path);
  // Existence is tested before the form of the path, so a share that leads nowhere has no root and
  // is not reported as remote.
  if (!host) return DRIVE_NO_ROOT_DIR;
  // A share may be mapped to a local folder, so the spelling of the path decides here before the
  // mount is looked at.
  if (IsNetworkPath(path)) return DRIVE_REMOTE;
  const auto mount = MountOfHostPath(*host);
  if (!mount) return DRIVE_UNKNOWN;
  if (IsNetworkFileSystem(mount->fileSystem)) return DRIVE_REMOTE;
  if (mount->fileSystem == "iso9660" || mount->fileSystem == "udf") return DRIVE_CDROM;
  return IsRemovableDevice(*mount) ? DRIVE_REMOVABLE : DRIVE_FIXED;
}

namespace {

// The file-system figures of the volume holding a host path; sets the last error when none.
std::optional<struct statvfs> VolumeSizes(const std::string& host) {
  struct statvfs sizes {};
  if (::statvfs(host.c_str(), &sizes) != 0) {
    SetLastErrorFromErrno();
    return std::nullopt;
  }
  return sizes;
}

}  // namespace

bool GetVolumeInformationW(std::u16string_view path, WideString* label, DWORD* serialNumber,
                           DWORD* maxComponentLength, DWORD* fileSystemFlags,
                           WideString* fileSystemName) {
  const auto host = ExistingHostPath(path);
  if (!host) return false;
  const auto volume = VolumeSizes(*host);
  if (!volume) return false;
  const struct statvfs& sizes = *volume;
  // With no mount found, the empty entry has major 0: the label stays empty, the serial comes from
  // the file-system id and the file-system name is empty, but the call still succeeds.
  const MountEntry mount = MountOfHostPath(*host).value_or(MountEntry{});
  if (label) {
    *label =
        HostNameToWide(DecodeHexEscapes(DeviceLinkName("/dev/disk/by-label", mount).value_or("")));
  }
  if (serialNumber) {
    const auto uuid = DeviceLinkName("/dev/disk/by-uuid", mount);
    // A UUID without any hex digit counts as none and leads to the file-system id as well.
    const auto fromUuid = uuid ? SerialFromUuid(*uuid) : std::nullopt;
    *serialNumber = fromUuid ? *fromUuid : SerialFromFileSystemId(*host);
  }
  if (maxComponentLength) *maxComponentLength = DWORD(sizes.f_namemax);
  if (fileSystemFlags) {
    *fileSystemFlags = FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK;
    if (!IsCaseInsensitive(mount.fileSystem)) *fileSystemFlags |= FILE_CASE_SENSITIVE_SEARCH;
    // Either source is enough: the mount table's option or the flag that statvfs reports.
    if (mount.readOnly || (sizes.f_flag & ST_RDONLY)) *fileSystemFlags |= FILE_READ_ONLY_VOLUME;
  }
  if (fileSystemName) *fileSystemName = FileSystemName(mount.fileSystem);
  return true;
}

bool GetDiskFreeSpaceExW(std::u16string_view path, UInt64* freeBytesAvailableToCaller,
                         UInt64* totalNumberOfBytes, UInt64* totalNumberOfFreeBytes) {
  const auto host = ExistingHostPath(path);
  if (!host) return false;
  const auto volume = VolumeSizes(*host);
  if (!volume) return false;
  const struct statvfs& sizes = *volume;
  // statvfs counts blocks in units of f_frsize, not f_bsize. The counts are widened to 64 bits
  // before multiplying: 2,000,000 blocks of 4096 bytes are 8,192,000,000 bytes, more than 32 bits
  // hold.
  const UInt64 unit = sizes.f_frsize;
  // f_bavail leaves out the blocks reserved for the superuser, which f_bfree includes, so this
  // figure can be the smaller one.
  if (freeBytesAvailableToCaller) *freeBytesAvailableToCaller = UInt64(sizes.f_bavail) * unit;
  if (totalNumberOfBytes) *totalNumberOfBytes = UInt64(sizes.f_blocks) * unit;
  if (totalNumberOfFreeBytes) *totalNumberOfFreeBytes = UInt64(sizes.f_bfree) * unit;
  return true;
}

}  // namespace platform::win
