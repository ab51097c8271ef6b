// Field access, key order and the small binary formats of the database records.
#include "scan/SyncDatabaseRecords.h"

#include <algorithm>

#include "base/TextHelpers.h"

namespace scan {

// The byte at `offset` is the length and the text follows it. The view points into `Bytes`, so it
// holds only while this record lives and the field is not rewritten.
std::string_view TSyncDatabaseRecord::ShortString(int offset, int capacity) const {
  const int length = std::min<int>(Bytes[std::size_t(offset)], capacity);
  return {reinterpret_cast<const char*>(&Bytes[std::size_t(offset) + 1]), std::size_t(length)};
}

// Text beyond the capacity is cut without notice: a 300-byte key leaves its first 255 bytes and a
// length byte of 255. `text` must not be a view into this same field, which is cleared before the
// copy.
void TSyncDatabaseRecord::PutShortString(int offset, int capacity, std::string_view text) {
  const std::size_t length = std::min<std::size_t>(text.size(), std::size_t(capacity));
  // Clears the length byte and the whole field, so no tail of a longer earlier text stays in the
  // stored bytes.
  std::memset(&Bytes[std::size_t(offset)], 0, std::size_t(capacity) + 1);
  Bytes[std::size_t(offset)] = std::uint8_t(length);
  std::memcpy(&Bytes[std::size_t(offset) + 1], text.data(), length);
}

TSyncDatabaseVolumeEntry TSyncDatabaseRecord::Entry(int slot) const {
  // Slots count from 1: slot 1 starts at 232 + 29 = 261, right after the stored key, and slot 5
  // ends at 405, just before the part count. Slot 0 would land inside the key.
  const int at = EntryOffset(slot);
  TSyncDatabaseVolumeEntry entry;
  entry.LastAction = Bytes[std::size_t(at)];
  entry.ActionTime = Get<double>(at + 1);
  entry.FileTime.dwLowDateTime = Get<std::uint32_t>(at + 9);
  entry.FileTime.dwHighDateTime = Get<std::uint32_t>(at + 13);
  entry.FileSize = Get<Int64>(at + 17);
  entry.Flags = Get<std::int32_t>(at + 25);
  return entry;
}

void TSyncDatabaseRecord::SetEntry(int slot, const TSyncDatabaseVolumeEntry& entry) {
  // Must keep the same offsets as Entry; the fields are packed without padding, hence the byte
  // copies in Put.
  const int at = EntryOffset(slot);
  Bytes[std::size_t(at)] = entry.LastAction;
  Put(at + 1, entry.ActionTime);
  Put(at + 9, std::uint32_t(entry.FileTime.dwLowDateTime));
  Put(at + 13, std::uint32_t(entry.FileTime.dwHighDateTime));
  Put(at + 17, entry.FileSize);
  Put(at + 25, entry.Flags);
}

TSyncDatabaseRecord EmptyHeader() {
  TSyncDatabaseRecord header;
  header.SetVersion(kDatabaseFormatVersion);
  return header;
}

namespace {

bool LeavesRoot(std::string_view key) {
  // At least one character must follow the prefix: "\..\x" leaves the root, "\..\" alone does not.
  return key.size() >= 5 && key.substr(0, 4) == "\\..\\";
}

}  // namespace

int CompareDatabaseKeys(std::string_view a, std::string_view b) {
  const bool aLeaves = LeavesRoot(a);
  const bool bLeaves = LeavesRoot(b);
  // Decided before any text comparison, so the keys that leave the root form one block at the end:
  // "\..\a" sorts after "\z".
  if (aLeaves != bLeaves) return aLeaves ? 1 : -1;
  const int order = base::CompareTextLocaleA(a, b);
  return order != 0 ? order : base::CompareStrLocaleA(a, b);
}

// The word keeps the "stored with a time stamp" bit at 0x8; in the entry flags 0x8 is
// the deleted-folder mark, so that bit travels as 0x20.
std::int32_t ManglingInfoToDbFlags(std::uint32_t manglingInfo) {
  // Bits outside the mask are dropped. For example, 0x18 becomes 0x10 | 0x20 = 0x30.
  std::int32_t flags = std::int32_t(manglingInfo & (0x10 | 0x80 | 0x100 | 0x200 | 0x400));
  if (manglingInfo & 0x8) flags |= 0x20;
  return flags;
}

// Takes a whole entry's flags, since the valid, present, folder, deleted-folder and link bits are
// masked out: 0x33 gives 0x18.
std::uint32_t DbFlagsToManglingInfo(std::int32_t flags) {
  std::uint32_t info = std::uint32_t(flags) & (0x10 | 0x80 | 0x100 | 0x200 | 0x400);
  if (flags & 0x20) info |= 0x8;
  return info;
}

std::string PackAlternateVersions(const std::vector<TAlternateVersionItem>& items) {
  // Fixed 24-byte items in list order with no count stored, so the reader derives the count from
  // the length; an empty list gives an empty string.
  std::string bytes(items.size() * 24, '\0');
  char* at = bytes.data();
  for (const auto& item : items) {
    const std::uint32_t low = item.FileTime.dwLowDateTime;
    const std::uint32_t high = item.FileTime.dwHighDateTime;
    std::memcpy(at, &low, 4);
    std::memcpy(at + 4, &high, 4);
    std::memcpy(at + 8, &item.Size, 8);
    std::memcpy(at + 16, &item.VolumeSlot, 4);
    std::memcpy(at + 20, &item.Flags, 4);
    at += 24;
  }
  return bytes;
}

std::vector<TAlternateVersionItem> UnpackAlternateVersions(std::string_view bytes) {
  // Rounds down, so an incomplete last item is ignored: 50 bytes give two items, and fewer than 24
  // give none.
  std::vector<TAlternateVersionItem> items(bytes.size() / 24);
  const char* at = bytes.data();
  for (auto& item : items) {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
    std::memcpy(&low, at, 4);
    std::memcpy(&high, at + 4, 4);
    item.FileTime = FILETIME{low, high};
    std::memcpy(&item.Size, at + 8, 8);
    std::memcpy(&item.VolumeSlot, at + 16, 4);
    std::memcpy(&item.Flags, at + 20, 4);
    at += 24;
  }
  return items;
}

}  // namespace scan
