// AppleDouble files and the Mac streams they carry.
#include "base/MacStreams.h"

#include <cstdint>

#include "platform/win/Errors.h"

namespace base {

namespace {

// These arrays contain zero bytes, so they are always used with sizeof; read as C strings they
// would end early.
constexpr char kMagic[] = {0x00, 0x05, 0x16, 0x07};
constexpr char kVersion[] = {0x00, 0x02, 0x00, 0x00};
constexpr char kAfpHeader[] = {'A', 'F', 'P', 0, 0x00, 0x00, 0x01, 0x00};
constexpr size_t kFinderInfoSize = 32;
constexpr size_t kAfpHeaderSize = 16;
constexpr std::uint32_t kFinderInfoId = 9;
constexpr std::uint32_t kResourceForkId = 2;
constexpr std::uint32_t kMaxEntries = 20;
constexpr platform::win::DWORD kNotSupported = 50;

// Appends the lowest "bytes" bytes of the value, highest first: 38 in 4 bytes gives 00 00 00 26.
void PutBE(std::string& out, std::uint32_t value, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8)
    out += static_cast<char>((value >> shift) & 0xFF);
}

// Does not check bounds, so callers must first make sure that "bytes" bytes exist from "at".
// Without the unsigned cast, a byte of 0x80 or more could be sign-extended and overwrite the
// higher bits.
std::uint32_t GetBE(std::string_view in, size_t at, int bytes) {
  std::uint32_t value = 0;
  for (int i = 0; i < bytes; ++i) value = (value << 8) | static_cast<unsigned char>(in[at + i]);
  return value;
}

// Expects exactly 32 bytes of Finder information, which gives 8 + 8 + 32 + 12 = 60 bytes.
std::string AfpInfoStream(std::string_view finderInfo) {
  std::string stream(kAfpHeader, sizeof kAfpHeader);
  stream.append(kAfpHeaderSize - sizeof kAfpHeader, '\0');
  stream.append(finderInfo);
  stream.append(12, '\0');
  return stream;
}

}  // namespace

std::optional<std::string> AppleDoubleFromAfpStreams(std::string_view afpInfo,
                                                     const std::string* resourceFork) {
  // 48 bytes are enough: the 12 closing bytes of the stream are neither required nor carried over.
  if (afpInfo.size() < kAfpHeaderSize + kFinderInfoSize ||
      afpInfo.substr(0, sizeof kAfpHeader) != std::string_view(kAfpHeader, sizeof kAfpHeader))
    return std::nullopt;
  const std::uint32_t entries = resourceFork != nullptr ? 2 : 1;
  // The fixed header takes 4 + 4 + 16 + 2 = 26 bytes and each entry 12, so the data starts at 38
  // with one entry and at 50 with two.
  const std::uint32_t finderOffset = 26 + 12 * entries;
  std::string file(kMagic, sizeof kMagic);
  file.append(kVersion, sizeof kVersion);
  file.append(16, '\0');
  PutBE(file, entries, 2);
  PutBE(file, kFinderInfoId, 4);
  PutBE(file, finderOffset, 4);
  PutBE(file, kFinderInfoSize, 4);
  if (resourceFork != nullptr) {
    PutBE(file, kResourceForkId, 4);
    // The fork follows the Finder information directly, at 50 + 32 = 82. The appends below must
    // keep this order.
    PutBE(file, finderOffset + kFinderInfoSize, 4);
    PutBE(file, static_cast<std::uint32_t>(resourceFork->size()), 4);
  }
  file.append(afpInfo.substr(kAfpHeaderSize, kFinderInfoSize));
  if (resourceFork != nullptr) file += *resourceFork;
  return file;
}

std::optional<TAfpStreams> AfpStreamsFromAppleDouble(std::string_view appleDouble) {
  // 26 bytes guarantee that the entry count at offset 24 can be read.
  if (appleDouble.size() < 26 ||
      appleDouble.substr(0, sizeof kMagic) != std::string_view(kMagic, sizeof kMagic))
    return std::nullopt;
  const std::uint32_t entries = GetBE(appleDouble, 24, 2);
  // Proves that the whole entry table lies inside the input, which the unchecked reads in the loop
  // rely on.
  if (entries < 1 || entries > kMaxEntries || appleDouble.size() < 26 + 12 * entries)
    return std::nullopt;
  TAfpStreams streams;
  for (std::uint32_t i = 1; i <= entries; ++i) {
    // Entries count from 1, so the first lies at 14 + 12 = 26, right after the header.
    const size_t at = 14 + 12 * i;
    const std::uint32_t id = GetBE(appleDouble, at, 4);
    const std::uint32_t offset = GetBE(appleDouble, at + 4, 4);
    const std::uint32_t length = GetBE(appleDouble, at + 8, 4);
    // Entries of other kinds are skipped before the range check, so their offsets and lengths
    // cannot cause a refusal.
    if (id != kFinderInfoId && id != kResourceForkId) continue;
    // The length stated for Finder information is ignored; 32 bytes are needed and taken whatever
    // it says.
    const size_t wanted = id == kFinderInfoId ? kFinderInfoSize : length;
    // The offset is compared first so that the unsigned subtraction cannot wrap.
    if (offset > appleDouble.size() || appleDouble.size() - offset < wanted) return std::nullopt;
    if (id == kFinderInfoId)
      streams.AfpInfo = AfpInfoStream(appleDouble.substr(offset, kFinderInfoSize));
    else
      streams.ResourceFork = std::string(appleDouble.substr(offset, length));
  }
  return streams;
}

bool AfpStreamsToAppleDouble(const WideString& /*source*/, const WideString& /*target*/) {
  return platform::win::FailWith(kNotSupported);
}

void AppleDoubleToAfpStreams(const WideString& /*appleDouble*/, const WideString& /*destination*/) {
}

}  // namespace base
