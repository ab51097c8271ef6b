// ZIP archives on libzip (only this folder calls it): writing a new archive in one step, and
// reading one as untrusted input.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/Types.h"

namespace platform::zip {

using platform::win::DWORD;
using platform::win::WideString;

// Failures are platform::win::Exception with a Windows code: the file system's code for a
// file that cannot be read or written (2, 3, 5, 112 ...), kWrongPassword for a missing or
// wrong password, kDamagedArchive for an archive that is broken or refused as unsafe.
inline constexpr DWORD kWrongPassword = 86;   // ERROR_INVALID_PASSWORD
inline constexpr DWORD kDamagedArchive = 13;  // ERROR_INVALID_DATA
inline constexpr DWORD kCancelled = 1223;     // ERROR_CANCELLED

// An open libzip archive, discarded unless committed.
struct ArchiveHandle;

enum class ZipCipher { None, Classic, Aes128, Aes192, Aes256 };

struct ZipWriteOptions {
  int Level = 6;  // Deflate level, 0 stores
  ZipCipher Cipher = ZipCipher::None;
  std::string Password;  // bytes as the archive stores them
  // An existing archive keeps its entries; one of the same name is replaced.
  bool Update = false;
};

// A new archive. The files are read when Commit runs; the archive then appears under its name
// in one step (the library writes a work file beside it and renames it), so a failed or killed
// commit never leaves a torn archive under that name. Not thread-safe; one thread at a time.
class ZipWriter {
 public:
  // An existing file of that name is replaced only by a successful Commit.
  ZipWriter(const WideString& path, ZipWriteOptions options);
  // Without Commit nothing is written.
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // `storedName` is UTF-8 with "/" between folders. An empty file is stored without a
  // password: there is nothing to hide, and readers that lack the cipher still open it.
  void AddFile(const WideString& sourcePath, std::string_view storedName);
  // `progress` is told the share written (0 to 1) now and then, and answers false to stop:
  // Commit then fails with kCancelled and writes nothing.
  void Commit(const std::function<bool(double)>& progress = {});

 private:
  std::unique_ptr<ArchiveHandle> archive_;
  ZipWriteOptions options_;
  WideString path_;
};

struct ZipEntry {
  std::string Name;  // as stored
  std::uint64_t Size = 0;
  std::uint64_t CompressedSize = 0;
  bool Folder = false;
  // A symbolic link as Unix archivers store one: its content is the link's target.
  bool Link = false;
};

// An archive read as untrusted input: its directory is checked when it opens, and no entry is
// unpacked to more bytes than it states. Deflate cannot expand data more than about 1032 times,
// so stated sizes that add up to more than kMaxExpansion times the archive are refused as a
// bomb (overlapping entries) before anything is written.
class ZipReader {
 public:
  static constexpr std::uint64_t kMaxExpansion = 1100;

  ZipReader(const WideString& path, std::string password);
  ~ZipReader();
  ZipReader(const ZipReader&) = delete;
  ZipReader& operator=(const ZipReader&) = delete;

  const std::vector<ZipEntry>& Entries() const { return entries_; }
  // Writes the entry into `target`, a new file (an existing one is an error, 80); a failure
  // removes what was written. CRC and AES authentication are checked.
  void ExtractEntry(std::size_t index, const WideString& target);
  // Reads every entry through as ExtractEntry does, writing nothing.
  void Test();

 private:
  template <typename Sink>
  void ReadEntry(std::size_t index, Sink&& sink);
  std::unique_ptr<ArchiveHandle> archive_;
  std::vector<ZipEntry> entries_;
  std::string password_;
  WideString path_;
};

// Split volumes: volume n (1, 2 ...) of a package "x.zip" is "x.z01", "x.z02" ...; the last
// volume keeps the package's own name. Volume 0 names the package itself.
WideString VolumeName(const WideString& packagePath, int volume);
// Splits a finished archive larger than `volumeSize` into volumes of at most that size (a
// header is never cut, so a volume may end a little earlier), as ZIP's split format has them;
// the number of volumes before the last. An archive that needs Zip64 records stays whole (0).
// A failure leaves the archive as it was.
int SplitIntoVolumes(const WideString& packagePath, std::uint64_t volumeSize);

}  // namespace platform::zip
