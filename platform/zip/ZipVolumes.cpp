// Splitting a finished archive into volumes as ZIP's split format has them: the spanning
// signature first, every header whole on one volume, and each header's offset counted from
// the start of its volume.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/Errors.h"
#include "platform/win/Exception.h"
#include "platform/win/FileDescriptor.h"
#include "platform/win/HostPath.h"
#include "platform/win/Text.h"
#include "platform/zip/ZipArchive.h"

namespace platform::zip {

namespace win = platform::win;

namespace {

constexpr std::uint32_t kSpanningSignature = 0x08074b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kLargestComment = 65535;

// ZIP stores numbers low byte first. Putting them together byte by byte works for any machine
// order and alignment.
std::uint32_t Read16(const std::uint8_t* at) {
  return at[0] | (at[1] << 8);
}
std::uint32_t Read32(const std::uint8_t* at) {
  // The top byte is widened first: as an int, a value of 0x80 or more shifted by 24 would not fit.
  return at[0] | (at[1] << 8) | (at[2] << 16) | (std::uint32_t(at[3]) << 24);
}
// Stores the low 16 bits of the value and drops the rest.
void Write16(std::uint8_t* at, std::uint64_t value) {
  at[0] = std::uint8_t(value);
  at[1] = std::uint8_t(value >> 8);
}
void Write32(std::uint8_t* at, std::uint64_t value) {
  for (int i = 0; i < 4; ++i) at[i] = std::uint8_t(value >> (8 * i));
}

[[noreturn]] void Fail(const std::string& host, const char* what, DWORD code) {
  throw win::Exception(
      u"The ZIP package " + win::Utf8ToWide(host) + u" cannot be split: " + win::Utf8ToWide(what),
      code);
}

std::string HostPathOf(const WideString& path) {
  const auto host = win::ToHostPath(path);
  if (!host) throw win::Exception(u"The path cannot be used", 3);
  return host->path;
}

// Returns exactly `size` bytes or throws. pread may give fewer than asked or be interrupted by a
// signal, so the loop goes on from `done`; a file that ends too early counts as damaged, code 13.
// The descriptor's own position is neither used nor moved.
std::vector<std::uint8_t> ReadAt(int fd, const std::string& host, std::uint64_t offset,
                                 std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::pread(fd, bytes.data() + done, size - done, off_t(offset + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) Fail(host, "it cannot be read", got < 0 ? win::ErrorFromErrno(errno) : 13);
    done += std::size_t(got);
  }
  return bytes;
}

// The archive as one stream: the spanning signature, the file records as they are, then the
// central directory and its end record, which are rewritten once the cuts are known.
struct SplitLayout {
  // A stream offset is the archive offset plus 4, for the signature in front: records that end at
  // 7100 in the archive end at 7104 in the stream.
  std::uint64_t RecordsEnd = 0;  // in the archive: where the central directory starts
  std::vector<std::uint8_t> Directory;
  std::vector<std::uint8_t> End;
  std::vector<std::size_t> EntryStarts;     // of each central record, in Directory
  std::vector<std::uint64_t> LocalHeaders;  // stream offsets
  // Stream ranges that must stay on one volume.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> Whole;
  std::uint64_t StreamSize() const { return 4 + RecordsEnd + Directory.size() + End.size(); }
};

// False for an archive whose directory needs Zip64 records: it is left whole.
bool ReadLayout(int fd, const std::string& host, std::uint64_t size, SplitLayout& layout) {
  // The end record is 22 bytes plus a comment of up to 65535, so it must lie in the last 65557
  // bytes, or anywhere in a smaller file.
  const std::size_t tail = std::size_t(std::min<std::uint64_t>(size, kEndSize + kLargestComment));
  const std::vector<std::uint8_t> last = ReadAt(fd, host, size - tail, tail);
  std::size_t end = tail;
  // Searches backwards from the last place where 22 bytes fit. The comment length must also reach
  // exactly to the end of the file, so the signature's bytes alone, say inside a comment, do not
  // make a match. `end` still equal to `tail` means nothing was found.
  for (std::size_t i = tail >= kEndSize ? tail - kEndSize + 1 : 0; i-- > 0;) {
    if (Read32(&last[i]) == kEndSignature && i + kEndSize + Read16(&last[i + 20]) == tail) {
      end = i;
      break;
    }
  }
  if (end == tail) Fail(host, "it has no end record", kDamagedArchive);
  const std::uint64_t endOffset = size - tail + end;
  // A Zip64 locator is 20 bytes long and stands directly before the end record.
  if (endOffset >= 20 &&
      Read32(ReadAt(fd, host, endOffset - 20, 4).data()) == kZip64LocatorSignature)
    return false;
  const std::uint8_t* record = &last[end];
  const std::uint32_t entries = Read16(record + 10);
  const std::uint64_t directorySize = Read32(record + 12);
  layout.RecordsEnd = Read32(record + 16);
  // The archive must be a single volume whose directory ends where the end record starts. After
  // this check the file records, directory and end record cover every byte of the file, and the
  // directory's size is known to fit in it before ReadAt allocates that much.
  if (Read16(record + 4) != 0 || layout.RecordsEnd + directorySize != endOffset)
    Fail(host, "its directory is not where its end record says", kDamagedArchive);
  layout.End.assign(record, last.data() + tail);
  layout.Directory = ReadAt(fd, host, layout.RecordsEnd, std::size_t(directorySize));
  const auto& directory = layout.Directory;
  std::size_t at = 0;
  for (std::uint32_t n = 0; n < entries; ++n) {
    // The 46 fixed bytes must lie inside the directory before a field is read from them.
    if (at + 46 > directory.size() || Read32(&directory[at]) != kCentralSignature)
      Fail(host, "its directory is damaged", kDamagedArchive);
    const std::uint64_t local = Read32(&directory[at + 42]);
    // The local header is read for its own lengths: its extra field may differ from the central
    // one, so the directory cannot tell where this header ends.
    const std::vector<std::uint8_t> header = ReadAt(fd, host, local, 30);
    // A 12-byte name without an extra field gives 42 bytes. At archive offset 0 the range kept
    // whole is then 0 to 46, with the signature.
    const std::uint64_t headerSize = 30 + Read16(&header[26]) + Read16(&header[28]);
    layout.EntryStarts.push_back(at);
    layout.LocalHeaders.push_back(4 + local);
    // The spanning signature stays with the first header.
    layout.Whole.emplace_back(local == 0 ? 0 : 4 + local, 4 + local + headerSize);
    const std::size_t length = 46 + Read16(&directory[at + 28]) + Read16(&directory[at + 30]) +
                               Read16(&directory[at + 32]);
    layout.Whole.emplace_back(4 + layout.RecordsEnd + at, 4 + layout.RecordsEnd + at + length);
    at += length;
  }
  const std::uint64_t endStart = 4 + layout.RecordsEnd + directory.size();
  layout.Whole.emplace_back(endStart, endStart + layout.End.size());
  std::sort(layout.Whole.begin(), layout.Whole.end());
  return true;
}

// Volume starts in the stream: each volume as full as it may be without cutting a header.
std::vector<std::uint64_t> VolumeStarts(const SplitLayout& layout, std::uint64_t volumeSize) {
  std::vector<std::uint64_t> starts{0};
  const std::uint64_t total = layout.StreamSize();
  while (total - starts.back() > volumeSize) {
    std::uint64_t cut = starts.back() + volumeSize;
    for (const auto& [from, to] : layout.Whole) {
      // A cut strictly inside a header moves back to its start: with volumes of 100 and a header
      // from 90 to 130, the cut at 100 becomes 90. If the header begins the volume, moving back
      // would leave an empty volume and the loop would not advance, so the cut moves to the
      // header's end. A cut on a header's edge stays.
      if (from < cut && cut < to) cut = from > starts.back() ? from : to;
    }
    // A cut moved to the end of the stream leaves nothing for another volume.
    if (cut >= total) break;
    starts.push_back(cut);
  }
  return starts;
}

// Counts from 0, as ZIP numbers volumes, so index 0 is the file named .z01. With starts 0, 2000
// and 4000, offset 1999 gives 0 and offset 2000 gives 1. The starts must ascend from 0.
std::size_t VolumeOf(const std::vector<std::uint64_t>& starts, std::uint64_t offset) {
  return std::size_t(std::upper_bound(starts.begin(), starts.end(), offset) - starts.begin() - 1);
}

// Has to run after VolumeStarts and before a volume is written. Fields are overwritten in place
// and no length changes, so the cuts stay right.
void RewriteDirectory(SplitLayout& layout, const std::vector<std::uint64_t>& starts) {
  std::size_t onLast = 0;
  for (std::size_t n = 0; n < layout.EntryStarts.size(); ++n) {
    std::uint8_t* record = &layout.Directory[layout.EntryStarts[n]];
    // With starts 0, 2000 and 4000, a header at stream offset 4100 gets volume 2 and offset 100.
    const std::size_t volume = VolumeOf(starts, layout.LocalHeaders[n]);
    Write16(record + 34, volume);
    Write32(record + 42, layout.LocalHeaders[n] - starts[volume]);
    if (VolumeOf(starts, 4 + layout.RecordsEnd + layout.EntryStarts[n]) == starts.size() - 1)
      ++onLast;
  }
  const std::uint64_t directoryStart = 4 + layout.RecordsEnd;
  const std::size_t directoryVolume = VolumeOf(starts, directoryStart);
  std::uint8_t* end = layout.End.data();
  // The fields are this volume's number, the volume where the directory starts, the entries whose
  // records begin on this volume, and the directory's offset within its volume. The total entry
  // count and the directory size, at 10 and 12, stay as they were.
  Write16(end + 4, starts.size() - 1);
  Write16(end + 6, directoryVolume);
  Write16(end + 8, onLast);
  Write32(end + 16, directoryStart - starts[directoryVolume]);
}

// Writes the stream range [from, to) to `out`.
void CopyStream(int archive, int out, const std::string& host, const SplitLayout& layout,
                std::uint64_t from, std::uint64_t to) {
  std::array<std::uint8_t, 4> signature{};
  Write32(signature.data(), kSpanningSignature);
  std::vector<std::uint8_t> buffer(1 << 20);
  // A pass copies from one region and stops at its end or at `to`, so a range that spans several
  // regions takes several passes.
  while (from < to) {
    std::size_t count = 0;
    const std::uint8_t* bytes = nullptr;
    const std::uint64_t directoryStart = 4 + layout.RecordsEnd;
    const std::uint64_t endStart = directoryStart + layout.Directory.size();
    if (from < 4) {
      bytes = signature.data() + from;
      count = std::size_t(std::min<std::uint64_t>(4, to) - from);
    } else if (from < directoryStart) {
      count =
          std::size_t(std::min<std::uint64_t>({to, directoryStart, from + buffer.size()}) - from);
      // Subtracting 4 turns the stream offset back into an archive offset. The buffer takes the
      // size of what was read; it falls below 1 MiB only when this pass reaches `to` or the
      // directory, so no later read is held to the smaller size.
      buffer = ReadAt(archive, host, from - 4, count);
      bytes = buffer.data();
    } else if (from < endStart) {
      bytes = layout.Directory.data() + (from - directoryStart);
      count = std::size_t(std::min(to, endStart) - from);
    } else {
      bytes = layout.End.data() + (from - endStart);
      count = std::size_t(to - from);
    }
    if (!win::WriteAll(out, std::string_view(reinterpret_cast<const char*>(bytes), count)))
      Fail(host, "a volume cannot be written", win::GetLastError());
    from += count;
  }
}

void WriteVolume(int archive, const std::string& host, const std::string& target,
                 const SplitLayout& layout, std::uint64_t from, std::uint64_t to) {
  win::UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!out.IsOpen()) Fail(host, "a volume cannot be made", win::ErrorFromErrno(errno));
  CopyStream(archive, out.Get(), host, layout, from, to);
  // Syncing and a checked close bring out late write errors here, before SplitIntoVolumes renames
  // the last volume over the archive.
  if (!win::SyncFile(out.Get()) || !out.Close())
    Fail(host, "a volume cannot be written", win::GetLastError());
}

}  // namespace

WideString VolumeName(const WideString& packagePath, int volume) {
  // The last two characters give way to at least two digits: x.zip becomes x.z02 for volume 2 and
  // x.z100 for volume 100. A name under 4 characters comes back unchanged.
  if (volume == 0 || packagePath.size() < 4) return packagePath;
  const std::string digits = (volume < 10 ? "0" : "") + std::to_string(volume);
  return packagePath.substr(0, packagePath.size() - 2) + win::AnsiToWide(digits);
}

int SplitIntoVolumes(const WideString& packagePath, std::uint64_t volumeSize) {
  const std::string host = HostPathOf(packagePath);
  win::UniqueFd archive(::open(host.c_str(), O_RDONLY | O_CLOEXEC));
  if (!archive.IsOpen()) Fail(host, "it cannot be opened", win::ErrorFromErrno(errno));
  const off_t size = ::lseek(archive.Get(), 0, SEEK_END);
  if (size < 0 || std::uint64_t(size) <= volumeSize) return 0;
  SplitLayout layout;
  if (!ReadLayout(archive.Get(), host, std::uint64_t(size), layout)) return 0;
  const std::vector<std::uint64_t> starts = VolumeStarts(layout, volumeSize);
  if (starts.size() < 2) return 0;
  RewriteDirectory(layout, starts);
  const int extra = int(starts.size() - 1);
  std::vector<std::string> written;
  try {
    for (int volume = 1; volume <= extra; ++volume) {
      // The name is listed before the file is made, so that a half-written volume is removed too.
      written.push_back(HostPathOf(VolumeName(packagePath, volume)));
      WriteVolume(archive.Get(), host, written.back(), layout, starts[volume - 1], starts[volume]);
    }
    // The last volume takes the package's own name in one step.
    written.push_back(host + ".last");
    // The archive is still being read, so the last volume is built in a file of its own beside it.
    WriteVolume(archive.Get(), host, written.back(), layout, starts.back(), layout.StreamSize());
    // The rename comes after all volumes are on disk; until then the whole package stands under
    // its name.
    if (::rename(written.back().c_str(), host.c_str()) != 0)
      Fail(host, "its last volume cannot be named", win::ErrorFromErrno(errno));
  } catch (...) {  // the partial volumes removed, the failure goes on
    // The result of unlink is ignored, as a listed file may never have been made.
    for (const std::string& path : written) ::unlink(path.c_str());
    throw;
  }
  return extra;
}

}  // namespace platform::zip
