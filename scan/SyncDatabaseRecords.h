// The change-tracking database's 456-byte records as other installations read and
// write them: the header with the volume table, file records with one entry per
// volume slot, and the part records that carry binary data; the key order.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/Types.h"

namespace scan {

using platform::win::FILETIME;
using platform::win::Int64;
using platform::win::TDateTime;

static_assert(std::endian::native == std::endian::little, "records are stored little-endian");

inline constexpr int kDatabaseRecordSize = 456;
inline constexpr std::int32_t kDatabaseFormatVersion = 15;
inline constexpr int kVolumeSlotCount = 5;
inline constexpr int kPartPayloadSize = 430;
inline constexpr int kKeyBytesInRecord = 255;

// Record kinds; kAllBinaryData names kinds 1 to 3 together and is never stored.
enum : std::uint8_t {
  kFileRecord = 0,
  kChecksumData = 1,
  kAlternateVersionData = 2,
  kLongNameData = 3,
  kAllBinaryData = 4,
};

// Bits of a volume entry's flags.
enum : std::int32_t {
  kEntryValid = 0x1,
  kEntryPresent = 0x2,
  kEntryFolder = 0x4,
  kEntryDeletedFolder = 0x8,
  kEntrySymbolicLink = 0x40,
  kEntryManglingBits = 0x10 | 0x20 | 0x80 | 0x100 | 0x200 | 0x400,
};

// A slot's flag: the volume is a removable drive.
inline constexpr std::int32_t kSlotRemovable = 1;

// What one volume slot recorded about an item (29 bytes in a file record).
struct TSyncDatabaseVolumeEntry {
  std::uint8_t LastAction = 0;
  TDateTime ActionTime = 0;
  FILETIME FileTime;
  Int64 FileSize = 0;
  std::int32_t Flags = 0;
  friend bool operator==(const TSyncDatabaseVolumeEntry&,
                         const TSyncDatabaseVolumeEntry&) = default;
};

// One record, any kind, exactly as stored. Readers clamp the length bytes of short
// strings to their fields, so a damaged file cannot make them read past a field.
class TSyncDatabaseRecord {
 public:
  std::array<std::uint8_t, kDatabaseRecordSize> Bytes{};

  std::uint8_t Kind() const { return Bytes[0]; }
  void SetKind(std::uint8_t kind) { Bytes[0] = kind; }

  // --- File records
  std::int32_t ID() const { return Get<std::int32_t>(1); }
  void SetID(std::int32_t id) { Put(1, id); }
  // The stored key bytes: the whole key, or the first 255 bytes of a longer one.
  std::string_view StoredKey() const { return ShortString(5, kKeyBytesInRecord); }
  void SetStoredKey(std::string_view key) { PutShortString(5, kKeyBytesInRecord, key); }
  TSyncDatabaseVolumeEntry Entry(int slot) const;
  void SetEntry(int slot, const TSyncDatabaseVolumeEntry& entry);
  void ClearEntry(int slot) { std::memset(&Bytes[EntryOffset(slot)], 0, 29); }
  std::int32_t PartCount() const { return Get<std::int32_t>(406); }
  void SetPartCount(std::int32_t count) { Put(406, count); }

  // --- Part records
  std::int32_t OwnerID() const { return Get<std::int32_t>(1); }
  void SetOwnerID(std::int32_t id) { Put(1, id); }
  std::int32_t Index() const { return Get<std::int32_t>(5); }
  void SetIndex(std::int32_t index) { Put(5, index); }
  std::uint16_t ThisSize() const { return Get<std::uint16_t>(9); }
  void SetThisSize(std::uint16_t size) { Put(9, size); }
  std::int32_t TotalSize() const { return Get<std::int32_t>(13); }
  void SetTotalSize(std::int32_t size) { Put(13, size); }
  const std::uint8_t* Payload() const { return &Bytes[17]; }
  std::uint8_t* Payload() { return &Bytes[17]; }

  // --- The header (record 0); slots count from 1
  std::string_view Sys(int slot) const { return ShortString(16 * (slot - 1), 15); }
  void SetSys(int slot, std::string_view text) { PutShortString(16 * (slot - 1), 15, text); }
  std::int32_t VolID(int slot) const { return Get<std::int32_t>(76 + 4 * slot); }
  void SetVolID(int slot, std::int32_t id) { Put(76 + 4 * slot, id); }
  std::string_view Vol(int slot) const { return ShortString(100 + 21 * (slot - 1), 20); }
  void SetVol(int slot, std::string_view text) { PutShortString(100 + 21 * (slot - 1), 20, text); }
  TDateTime LastUsed(int slot) const { return Get<double>(200 + 8 * slot); }
  void SetLastUsed(int slot, TDateTime time) { Put(200 + 8 * slot, time); }
  std::int32_t SlotFlags(int slot) const { return Get<std::int32_t>(244 + 4 * slot); }
  void SetSlotFlags(int slot, std::int32_t flags) { Put(244 + 4 * slot, flags); }
  std::int32_t NextFileID() const { return Get<std::int32_t>(268); }
  void SetNextFileID(std::int32_t id) { Put(268, id); }
  Int64 SlotSize(int slot) const { return Get<Int64>(264 + 8 * slot); }
  void SetSlotSize(int slot, Int64 size) { Put(264 + 8 * slot, size); }
  std::int32_t Version() const { return Get<std::int32_t>(312); }
  void SetVersion(std::int32_t version) { Put(312, version); }
  std::int32_t FileRecordCount() const { return Get<std::int32_t>(316); }
  void SetFileRecordCount(std::int32_t count) { Put(316, count); }

  template <typename T>
  T Get(int offset) const {
    T value;
    std::memcpy(&value, &Bytes[std::size_t(offset)], sizeof value);
    return value;
  }
  template <typename T>
  void Put(int offset, T value) {
    std::memcpy(&Bytes[std::size_t(offset)], &value, sizeof value);
  }
  std::string_view ShortString(int offset, int capacity) const;
  void PutShortString(int offset, int capacity, std::string_view text);

  static constexpr int EntryOffset(int slot) { return 232 + 29 * slot; }
};
static_assert(sizeof(TSyncDatabaseRecord) == kDatabaseRecordSize);

// A zeroed header of the current format.
TSyncDatabaseRecord EmptyHeader();

// The order of keys: a key that leaves the root ("\..\" and more) after every other;
// otherwise the locale's order ignoring case, ties broken with case. The locale order is
// this build's fixed one (platform Locale), not the host's collation, so parts written
// on one machine stay sorted, and binary search finds their keys, on every other.
int CompareDatabaseKeys(std::string_view a, std::string_view b);

// The stored name's mangling-information word and a right entry's flag bits.
std::int32_t ManglingInfoToDbFlags(std::uint32_t manglingInfo);
std::uint32_t DbFlagsToManglingInfo(std::int32_t flags);

// One item of the alternate versions kept at the destination (24 bytes each).
struct TAlternateVersionItem {
  FILETIME FileTime;
  Int64 Size = 0;
  std::int32_t VolumeSlot = 0;
  std::int32_t Flags = 0;  // mangling information as entry flags
  friend bool operator==(const TAlternateVersionItem&, const TAlternateVersionItem&) = default;
};
std::string PackAlternateVersions(const std::vector<TAlternateVersionItem>& items);
std::vector<TAlternateVersionItem> UnpackAlternateVersions(std::string_view bytes);

}  // namespace scan
