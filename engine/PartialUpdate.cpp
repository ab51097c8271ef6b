// Partial updating: slice digests, the changed-slice decision, the saved and
// transferred amounts, and the checksums kept in the database.
#include "engine/PartialUpdate.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/FileCopy.h"
#include "base/FileTimeCompare.h"
#include "base/KZFile.h"
#include "base/Paths.h"
#include "base/ThreadRunLog.h"
#include "engine/SyncResults.h"
#include "platform/win/Exception.h"
#include "scan/SyncDatabase.h"

namespace engine {

namespace {

std::string Number(Int64 value) {
  return std::to_string(value);
}

// A negative size counts as an empty file and gives no slices.
std::int32_t SlicesOf(Int64 size) {
  return base::SliceCount(std::max<Int64>(size, 0));
}

}  // namespace

void TPartialUpdateLogic::Init(tSyncResults* results) {
  results_ = results;
  Digests.clear();
  SliceCount = DigestBytes = SliceIndex = 0;
  CoveredSize = 0;
  ChecksumEntry = nullptr;
}

// Clears what belongs to one file. The results binding from Init and the Enabled and
// UseDestinationData switches stay as they are.
void TPartialUpdateLogic::Reset(bool direction) {
  DestinationChecksums.clear();
  Digests.clear();
  ChangedSlices.clear();
  CoveredSize = 0;
  SliceCount = 0;
  ChecksumEntry = nullptr;
  WorkFilePath.clear();
  DigestsKnown = false;
  CompareByReading = false;
  CountDirection = direction;
}

void TPartialUpdateLogic::Release() {
  ChangedSlices = {};
  Digests = {};
  DestinationChecksums = {};
}

// Keeps size, slice count and digest length in step: 4,000,000 bytes give 20 slices and 320 digest
// bytes.
void TPartialUpdateLogic::SizeFor(Int64 size) {
  CoveredSize = size;
  SliceCount = SlicesOf(size);
  DigestBytes = SliceCount * kSliceDigestSize;
}

void TPartialUpdateLogic::StartFile(Int64& blockSize, Int64 destinationSize, Int64 sourceSize) {
  // Digests is about to serve another file, so StoreChecksums must not take it for the earlier
  // entry's.
  ChecksumEntry = nullptr;
  if (Enabled) {
    // One block per slice, so that each AddData call can produce exactly one slice digest.
    blockSize = kSliceSize;
    if (CompareByReading && destinationSize < 0)
      throw platform::win::Exception(std::string_view("RemoteMD5Source but DstSize<0"));
    SizeFor(CompareByReading ? destinationSize : sourceSize);
    // Digests filled in advance for another size cannot be matched slice by slice. They are given
    // up, and AddData computes new ones from the data.
    if (DigestsKnown && static_cast<Int64>(Digests.size()) != DigestBytes) DigestsKnown = false;
    if (!DigestsKnown) Digests.assign(DigestBytes, '\0');
    ChangedSlices.assign(SliceCount, false);
  } else {
    CoveredSize = 0;
    SliceCount = DigestBytes = 0;
    ChangedSlices.clear();
  }
  SliceIndex = 0;
}

// A slice that either digest string does not fully reach counts as different, so missing reference
// data leads to a write, not a skip. Slice 2 uses bytes 32 to 47 and needs both strings to hold at
// least 48.
bool TPartialUpdateLogic::SliceDiffers(std::int32_t slice) const {
  const size_t end = static_cast<size_t>(slice + 1) * kSliceDigestSize;
  if (slice < 0 || DestinationChecksums.size() < end || Digests.size() < end) return true;
  const size_t start = end - kSliceDigestSize;
  return !CompareSliceDigest(Digests.data() + start, DestinationChecksums.data() + start);
}

// With digests known in advance, decides before any reading whether the destination block is
// needed: only if it runs past the destination's end or its digest differs. The length is cut at
// the source's end, so a 450,000-byte source has a block of 50,000 at position 400,000. Without
// known digests the length stays as passed and the block is read.
void TPartialUpdateLogic::PrepareBlock(Int64& blockLength, Int64 blockSize, Int64 sourceSize,
                                       Int64 destinationSize, Int64 position) {
  ReadDestinationBlock = true;
  if (!DigestsKnown) return;
  blockLength = std::min(sourceSize - position, blockSize);
  ReadDestinationBlock = position + blockLength > destinationSize || SliceDiffers(SliceIndex);
}

void TPartialUpdateLogic::AddData(const void* data, Int64 position, Int64 count,
                                  Int64 destinationSize) {
  // Set first, so that each early return below reports the slice as changed.
  SliceChanged = true;
  // Past the destination's end there is nothing to compare with by reading, so partial updating is
  // switched off.
  if (Enabled && CompareByReading && position + count > destinationSize) Enabled = false;
  if (!Enabled) return;
  // The position decides the slice, not the running count, which may be off after a jump in the
  // file.
  const auto slice = static_cast<std::int32_t>(position / kSliceSize);
  if (slice != SliceIndex) {
    if (DetailedLog)
      base::RunLogLine("Incorrect MD5 Slice Number Corrected: " + Number(SliceIndex) + " -> " +
                       Number(slice));
    SliceIndex = slice;
  }
  // From here SliceIndex is 1-based. Data at position 400,000 is slice 2, SliceIndex becomes 3,
  // and its digest fills bytes 32 to 47, the 16 bytes before 3 x 16.
  ++SliceIndex;
  if (!DigestsKnown) {
    const size_t end = static_cast<size_t>(SliceIndex) * kSliceDigestSize;
    if (Digests.size() < end) return;
    std::uint8_t digest[16];
    base::MD5Buffer(data, static_cast<size_t>(count), digest);
    std::memcpy(Digests.data() + end - kSliceDigestSize, digest, kSliceDigestSize);
  }
  if (UseDestinationData)
    SliceChanged = position + count > destinationSize || SliceDiffers(SliceIndex - 1);
}

// Adds the amount to the overall total in element 0 and to one direction: element 1 for left to
// right, 2 for right to left. Both additions stay inside one changing section, so the sums agree.
void TPartialUpdateLogic::Count(Int64 (&totals)[3], Int64 amount) {
  if (results_ == nullptr) return;
  tSyncResults::EnterChanging(results_);
  totals[0] += amount;
  totals[CountDirection ? 1 : 2] += amount;
  tSyncResults::LeaveChanging(results_);
}

void TPartialUpdateLogic::AddTransferredAmount(Int64 position, Int64 amount) {
  const Int64 slice = position / kSliceSize;
  if (slice >= 0 && slice < static_cast<Int64>(ChangedSlices.size())) ChangedSlices[slice] = true;
  // Checked here although Count checks too, because the argument already reaches into the results.
  if (results_ != nullptr) Count(results_->PartialSent, amount);
}

void TPartialUpdateLogic::AddSavedAmount(Int64 amount) {
  if (results_ != nullptr) Count(results_->PartialSaved, amount);
}

// Goes back from the position, at least one slice, to the nearest one marked as transferred. From
// 1,000,000 with only slice 2 marked it passes 800,000 and 600,000 and returns 400,000. A result
// of 0 does not tell whether slice 0 was marked or nothing was found.
Int64 TPartialUpdateLogic::PreviousChangedSlice(Int64 position) const {
  const Int64 start = position;
  for (;;) {
    position = std::max<Int64>(position - kSliceSize, 0);
    const Int64 slice = position / kSliceSize;
    if (position == 0 || slice >= static_cast<Int64>(ChangedSlices.size()) || ChangedSlices[slice])
      break;
  }
  if (DetailedLog && DiagnosticLog)
    base::RunLogLine("Previous written slice before " + Number(start / kSliceSize + 1) + " is " +
                     Number(position / kSliceSize + 1) + " (1-based)");
  return position;
}

bool TPartialUpdateLogic::CompareSliceDigest(const char* a, const char* b) {
  return std::memcmp(a, b, kSliceDigestSize) == 0;
}

// Relies on SizeFor having set CoveredSize, SliceCount and DigestBytes for this file. After a
// false return Digests may be partly filled.
bool TPartialUpdateLogic::ComputeFileChecksums(const WideString& path) {
  base::tWinFile64 file;
  file.FileName = path;
  if (!file.OpenRead(false)) return false;
  Digests.assign(DigestBytes, '\0');
  std::vector<std::uint8_t> buffer(kSliceSize);
  const Int64 total = static_cast<Int64>(SliceCount) * kSliceSize;
  for (std::int32_t slice = 0; slice < SliceCount; ++slice) {
    const Int64 remaining = CoveredSize - static_cast<Int64>(slice) * kSliceSize;
    // The last slice may be short: for 450,000 bytes the third read wants 50,000, and its digest
    // covers just those.
    const int wanted = static_cast<int>(std::min(remaining, kSliceSize));
    if (file.Read(buffer.data(), wanted) != wanted) return false;
    std::uint8_t digest[16];
    base::MD5Buffer(buffer.data(), static_cast<size_t>(wanted), digest);
    std::memcpy(Digests.data() + static_cast<size_t>(slice) * kSliceDigestSize, digest,
                kSliceDigestSize);
    if (ChecksumProgress) ChecksumProgress(static_cast<Int64>(slice + 1) * kSliceSize, total);
  }
  return file.Close();
}

// Brings the slice checksums of one database record up to date. It picks a local side to read,
// leaves a record that is already right, reuses digests at hand or computes them, and otherwise
// removes the stored ones.
void TPartialUpdateLogic::StoreChecksums(const TChecksumStore& store,
                                         const base::TFileListEntry& entry, int recordPosition,
                                         bool force) {
  scan::tSyncDatabase& database = *store.Database;
  scan::DatabaseLock lock(database);
  scan::TSyncDatabaseRecord record;
  if (!database.ReadRecord(recordPosition, record)) return;
  // Old checksums are removed rather than kept, since a later run would compare against content
  // the file may no longer have.
  auto dropChecksums = [&] {
    database.DeleteBinaryData(record, kSliceChecksumKind);
    database.WriteRecord(recordPosition, record);
  };
  if (!store.LeftLocal && !store.RightLocal) return dropChecksums();

  // Between two local sides the source of the copy is preferred; a single local side is used
  // whatever the action.
  bool rightSide = store.RightLocal && (entry.Action == base::cmRightToLeft || !store.LeftLocal);
  const WideString leftBase = entry.GetLeftBase(), rightBase = entry.GetRightBase();
  // If exactly one base is a network path, the other side is read instead, whatever the choice
  // above. With left \\server\docs and right D:\docs the right side is used.
  if (store.LeftLocal && store.RightLocal &&
      leftBase.starts_with(u"\\\\") != rightBase.starts_with(u"\\\\"))
    rightSide = leftBase.starts_with(u"\\\\");
  const Int64 size = rightSide ? entry.RightSize : entry.LeftSize;

  if (!force) {
    bool matches = false;
    if (store.DatabaseEntryMatches) {
      matches = store.DatabaseEntryMatches(record, entry, rightSide);
    } else {
      const auto slot = record.Entry(rightSide ? database.RightVolIdx : database.LeftVolIdx);
      matches = slot.FileSize == size &&
                base::CompareFileTimes(slot.FileTime, rightSide ? entry.RightTime : entry.LeftTime,
                                       true) == 0;
    }
    // Nothing to do when the record fits the file and either checksums are stored or the file is
    // too small to need them.
    if (matches && (size < MinPartialUpdateSize ||
                    database.FindPartRecord(kSliceChecksumKind, record.ID(), 0) >= 0))
      return;
  }

  // The entry's address tells whose digests are held. An empty string is a valid result only for
  // an empty file.
  bool haveDigests = ChecksumEntry == &entry && (!Digests.empty() || size == 0);
  if (!haveDigests) {
    SizeFor(size);
    ChecksumEntry = &entry;
    Digests.assign(DigestBytes, '\0');
    // Smaller files are not read; haveDigests stays false and any stored checksums are dropped
    // below.
    if (size >= MinPartialUpdateSize) {
      // A flat right side keeps its files without subfolders, so the entry's folder is left out of
      // the path.
      const WideString folder = rightSide && store.FlatRightSide ? WideString() : entry.GetFolder();
      WideString path = base::NormalizePath((rightSide ? rightBase : leftBase) + u"\\" + folder +
                                            u"\\" + entry.GetName(false));
      if (store.MapPathForReading) path = store.MapPathForReading(path, rightSide ? 1 : 0);
      haveDigests = ComputeFileChecksums(path);
    }
  }
  if (!haveDigests) return dropChecksums();
  database.AddBinaryData(record, kSliceChecksumKind, Digests);
  database.WriteRecord(recordPosition, record);
}

}  // namespace engine
