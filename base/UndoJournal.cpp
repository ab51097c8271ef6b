/*
 * Keeps a file's old bytes in a journal before they are overwritten, and puts them back in a later
 * run if the update never finished. The two sides share only the byte layout: HeaderBytes and
 * AppendRecord build it, ParseHeader and CompleteRecords check it. A writer calls SaveOldBytes
 * before each write of its own, then makes the file durable and calls Discard.
 * RollBackInterruptedUpdate checks the header, then that the file is still the same one, replays
 * the complete records backwards and deletes the journal last.
 */
#include "base/UndoJournal.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/FileCopy.h"
#include "platform/win/Errors.h"
#include "platform/win/FileOperations.h"

namespace base {

namespace pw = platform::win;

namespace {

constexpr char kMagic[8] = {'V', 'R', 'L', 'D', 'U', 'N', 'D', 'O'};
// Goes up with any change of the layout, as ParseHeader reads its fields at fixed offsets.
constexpr std::uint32_t kVersion = 1;
constexpr size_t kDigestSize = 16;
// Magic, version, spare, old size, old time, device, inode; then the digest.
constexpr size_t kHeaderFields = 8 + 4 + 4 + 8 + 8 + 8 + 8;
// 48 bytes of fields and 16 of digest: the first record starts at offset 64.
constexpr size_t kHeaderSize = kHeaderFields + kDigestSize;
// Position, length, spare; then the old bytes and the digest of all of it.
constexpr size_t kRecordHead = 8 + 4 + 4;
// Old bytes per record: a cut of a large tail is kept in pieces of this size.
constexpr Int64 kRecordData = 1 << 20;

struct THeader {
  Int64 OldSize = 0;
  pw::FILETIME OldTime{};
  pw::FileIdentity Identity;
};

// Appends the value's bytes as they lie in memory, so the argument's type decides the width in the
// journal; hence the casts at the calls.
template <typename T>
void Put(std::string& out, T value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// Copies instead of casting the pointer, since `at` need not be aligned for T.
template <typename T>
T Take(const char* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

// Covers all that `bytes` holds so far, so it must be the last thing appended.
void AppendDigest(std::string& bytes) {
  std::uint8_t digest[kDigestSize];
  MD5Buffer(bytes.data(), bytes.size(), digest);
  bytes.append(reinterpret_cast<const char*>(digest), kDigestSize);
}

// The last 16 bytes are the MD5 of the rest.
bool DigestMatches(const std::string& bytes) {
  if (bytes.size() < kDigestSize) return false;
  std::uint8_t digest[kDigestSize];
  MD5Buffer(bytes.data(), bytes.size() - kDigestSize, digest);
  return std::memcmp(digest, bytes.data() + bytes.size() - kDigestSize, kDigestSize) == 0;
}

std::string HeaderBytes(const THeader& header) {
  std::string bytes(kMagic, sizeof kMagic);
  Put(bytes, kVersion);
  Put(bytes, std::uint32_t(0));
  Put(bytes, header.OldSize);
  Put(bytes, std::uint64_t(header.OldTime.Value()));
  Put(bytes, header.Identity.Device);
  Put(bytes, header.Identity.Inode);
  AppendDigest(bytes);
  return bytes;
}

// The size is compared first, which keeps the fixed offsets below inside `bytes`. `header` is
// filled only when all checks pass.
bool ParseHeader(const std::string& bytes, THeader& header) {
  if (bytes.size() != kHeaderSize || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0 ||
      Take<std::uint32_t>(bytes.data() + 8) != kVersion || !DigestMatches(bytes))
    return false;
  header.OldSize = Take<Int64>(bytes.data() + 16);
  header.OldTime = pw::FILETIME::FromValue(Take<std::uint64_t>(bytes.data() + 24));
  header.Identity.Device = Take<std::uint64_t>(bytes.data() + 32);
  header.Identity.Inode = Take<std::uint64_t>(bytes.data() + 40);
  return true;
}

// A short read counts as a failure, so callers never work on a partly filled buffer.
bool ReadExactly(pw::FileHandle& file, std::string& bytes, size_t count, Int64 offset) {
  bytes.resize(count);
  DWORD done = 0;
  return pw::ReadFileAt(file, bytes.data(), DWORD(count), offset, done) && done == count;
}

// One record of old bytes as the journal holds it.
struct TRecord {
  Int64 Position = 0;
  // Where the old bytes start in the journal. They are read again when restored, so the list stays
  // small however much was kept.
  Int64 DataOffset = 0;
  DWORD Length = 0;
};

// The records of a journal up to the first one cut off.
std::vector<TRecord> CompleteRecords(pw::FileHandle& journal, Int64 journalSize) {
  std::vector<TRecord> records;
  std::string bytes;
  Int64 offset = kHeaderSize;
  // A record of 1000 old bytes takes 16 + 1000 + 16 = 1032 bytes, so after one at offset 64 the
  // next starts at 1096.
  while (offset + Int64(kRecordHead + kDigestSize) <= journalSize) {
    if (!ReadExactly(journal, bytes, kRecordHead, offset)) break;
    const TRecord record{Take<Int64>(bytes.data()), offset + Int64(kRecordHead),
                         Take<DWORD>(bytes.data() + 8)};
    const Int64 size = Int64(kRecordHead) + record.Length + Int64(kDigestSize);
    // The length is not yet covered by a checked digest here, so it is bounded before it sizes the
    // second read, which takes in the whole record.
    if (record.Position < 0 || record.Length > kRecordData || offset + size > journalSize ||
        !ReadExactly(journal, bytes, size_t(size), offset) || !DigestMatches(bytes))
      break;
    records.push_back(record);
    offset += size;
  }
  return records;
}

// Puts the old bytes back, the latest record first, so that a range kept twice ends with
// its oldest bytes.
bool RestoreRecords(pw::FileHandle& journal, pw::FileHandle& file,
                    const std::vector<TRecord>& records) {
  std::string bytes;
  for (auto record = records.rbegin(); record != records.rend(); ++record) {
    if (!ReadExactly(journal, bytes, record->Length, record->DataOffset) ||
        !pw::WriteFileAt(file, bytes.data(), record->Length, record->Position))
      return false;
  }
  return true;
}

// The folder is flushed too: otherwise the journal of a finished update could come back after a
// power loss and undo it.
bool RemoveJournal(const WideString& path) {
  return pw::DeleteFileW(path) && pw::FlushFolderOf(path);
}

TRollBackResult Dropped(pw::FileHandle& journal, const WideString& path, DWORD& error) {
  pw::CloseHandle(journal);
  if (RemoveJournal(path)) return TRollBackResult::JournalDropped;
  error = pw::GetLastError();
  return TRollBackResult::Failed;
}

// To be called right after the failing call, before another one replaces the last error.
TRollBackResult Failed(DWORD& error) {
  error = pw::GetLastError();
  return TRollBackResult::Failed;
}

}  // namespace

WideString UndoJournalPath(const WideString& file) {
  return file + WideString(kUndoJournalSuffix);
}

std::u16string_view UndoJournalOwner(std::u16string_view name) {
  // A bare suffix names no file and gives an empty view. The result points into `name` and lives
  // no longer than its text.
  if (name.size() <= kUndoJournalSuffix.size() || !name.ends_with(kUndoJournalSuffix)) return {};
  return name.substr(0, name.size() - kUndoJournalSuffix.size());
}

// `path_` is built from `file_`, not from the moved parameter; this relies on `file_` being
// declared first.
TUndoJournal::TUndoJournal(WideString file)
    : file_(std::move(file)), path_(UndoJournalPath(file_)) {}

// Puts a general I/O error in place of 0, so that LastError never reads as success after a
// failure.
bool TUndoJournal::Fail() {
  error_ = pw::GetLastError();
  if (error_ == 0) error_ = pw::ERROR_IO_DEVICE;
  return false;
}

// Runs before the first write to the file, while its size and time are still the old ones.
// CREATE_NEW makes it fail if a journal is already there, so one left by an earlier update is not
// overwritten.
bool TUndoJournal::Begin(pw::FileHandle& file) {
  THeader header;
  pw::FILETIME creation{}, access{};
  if (!pw::GetFileTimesAndSize(file, &creation, &access, &header.OldTime, header.OldSize) ||
      !pw::GetFileIdentity(file, header.Identity))
    return Fail();
  // Nobody else opens the journal while it is written: a roll-back of another run waits.
  journal_ = pw::CreateFileW(path_, pw::GENERIC_READ | pw::GENERIC_WRITE, 0, pw::CREATE_NEW,
                             pw::FILE_FLAG_OWNER_ONLY);
  if (!journal_.IsValid()) return Fail();
  // Set before the header is written: from here on there is a file on the disk for Discard to
  // remove.
  started_ = true;
  oldSize_ = header.OldSize;
  const std::string bytes = HeaderBytes(header);
  DWORD done = 0;
  // Flushing the journal secures its bytes, flushing the folder its name; a roll-back needs both.
  if (!pw::WriteFile(journal_, bytes.data(), DWORD(bytes.size()), done) ||
      !pw::FlushFileBuffers(journal_) || !pw::FlushFolderOf(path_))
    return Fail();
  return true;
}

// Takes at most kRecordData bytes, all within the old size. It does not flush; SaveOldBytes does
// so once after the last piece.
bool TUndoJournal::AppendRecord(pw::FileHandle& file, Int64 position, Int64 count) {
  std::string bytes;
  Put(bytes, position);
  Put(bytes, DWORD(count));
  Put(bytes, std::uint32_t(0));
  bytes.resize(kRecordHead + size_t(count));
  DWORD done = 0;
  if (!pw::ReadFileAt(file, bytes.data() + kRecordHead, DWORD(count), position, done))
    return Fail();
  // The read itself succeeded, so the error for a short one is set by hand.
  if (done != count) {
    pw::SetLastError(pw::ERROR_HANDLE_EOF);
    return Fail();
  }
  AppendDigest(bytes);
  if (!pw::WriteFile(journal_, bytes.data(), DWORD(bytes.size()), done)) return Fail();
  return true;
}

bool TUndoJournal::SaveOldBytes(pw::FileHandle& file, Int64 position, Int64 count) {
  if (!started_ && !Begin(file)) return false;
  if (!journal_.IsValid()) {
    pw::SetLastError(pw::ERROR_INVALID_HANDLE);
    return Fail();
  }
  // A range kept before holds the oldest bytes already.
  if (saved_.contains(position)) return true;
  // With an old size of 5500, the range 5000 to 6000 keeps 500 bytes. One starting at 6000 keeps
  // none: the roll-back cuts that part off by restoring the size.
  const Int64 end = std::min(position + count, oldSize_);
  for (Int64 at = position; at < end; at += kRecordData) {
    if (!AppendRecord(file, at, std::min(kRecordData, end - at))) return false;
  }
  if (end > position && !pw::FlushFileBuffers(journal_)) return Fail();
  // Noted only once the bytes are durable, because a later call for this position returns true on
  // the strength of it.
  saved_.insert(position);
  return true;
}

// Without a journal there is nothing to remove, which is a success. If the removal fails, Started
// stays true.
bool TUndoJournal::Discard() {
  if (!started_) return true;
  pw::CloseHandle(journal_);
  if (!RemoveJournal(path_)) return Fail();
  started_ = false;
  return true;
}

void TUndoJournal::Close() {
  if (journal_.IsValid()) pw::CloseHandle(journal_);
}

TRollBackResult RollBackInterruptedUpdate(const WideString& file, DWORD& error) {
  error = 0;
  const WideString path = UndoJournalPath(file);
  // Opened without sharing, so it fails while an updater holds the journal, and in turn keeps
  // others out during the roll-back.
  pw::FileHandle journal =
      pw::CreateFileW(path, pw::GENERIC_READ | pw::GENERIC_WRITE, 0, pw::OPEN_EXISTING, 0);
  if (!journal.IsValid()) {
    const DWORD failure = pw::GetLastError();
    if (failure == pw::ERROR_FILE_NOT_FOUND || failure == pw::ERROR_PATH_NOT_FOUND)
      return TRollBackResult::NoJournal;
    error = failure;
    return failure == pw::ERROR_SHARING_VIOLATION ? TRollBackResult::Busy : TRollBackResult::Failed;
  }
  Int64 journalSize = 0;
  std::string bytes;
  THeader header;
  if (!pw::GetFileSizeEx(journal, journalSize)) return Failed(error);
  if (journalSize < Int64(kHeaderSize) || !ReadExactly(journal, bytes, kHeaderSize, 0) ||
      !ParseHeader(bytes, header))
    return Dropped(journal, path, error);

  pw::FileHandle target =
      pw::CreateFileW(file, pw::GENERIC_READ | pw::GENERIC_WRITE, 0, pw::OPEN_EXISTING, 0);
  pw::FileIdentity identity;
  if (!target.IsValid()) {
    const DWORD failure = pw::GetLastError();
    // Only a missing file makes the journal pointless. After any other failure to open, it stays
    // for a later attempt.
    if (failure == pw::ERROR_FILE_NOT_FOUND) return Dropped(journal, path, error);
    error = failure;
    return TRollBackResult::Failed;
  }
  if (!pw::GetFileIdentity(target, identity)) return Failed(error);
  // Replaced since (by a copy put in its place): the journal tells of a file gone.
  if (identity != header.Identity) return Dropped(journal, path, error);

  // The order matters. A file cut from 5500 to 1700 bytes grows back as its tail is written, and a
  // grown one is then cut to the old size. The time comes after these changes, which would alter
  // it, and the flush comes before the journal goes.
  if (!RestoreRecords(journal, target, CompleteRecords(journal, journalSize)) ||
      !pw::SetFileSize(target, header.OldSize) ||
      !pw::SetFileTime(target, nullptr, nullptr, &header.OldTime) ||
      !pw::FlushFileBuffers(target) || !pw::CloseHandle(target))
    return Failed(error);
  pw::CloseHandle(journal);
  // Until the journal is gone, a roll-back cut off part-way can be run again: it writes the same
  // old bytes to the same places.
  if (!RemoveJournal(path)) return Failed(error);
  return TRollBackResult::RolledBack;
}

}  // namespace base
