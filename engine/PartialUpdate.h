// Partial updating: a large file is cut into 200,000-byte slices, each known
// by its MD5 digest, and only slices whose digest differs from the reference
// (the destination's, from the change-tracking database or a remote
// checksum file) are written. The slice digests of synchronised files are
// kept in the database so that a later run need not read the destination.
//
// One record belongs to one copier and is used by the thread that runs the
// copier's request; StoreChecksums holds the database lock while it works.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/FileListEntry.h"
#include "base/SliceDigests.h"
#include "engine/CopyModeChoice.h"
#include "platform/win/Types.h"

namespace scan {
class tSyncDatabase;
class TSyncDatabaseRecord;
}  // namespace scan

namespace engine {

class tSyncResults;

using platform::win::AnsiString;
using platform::win::Int64;
using platform::win::WideString;

inline constexpr Int64 kSliceSize = 200000;
inline constexpr int kSliceDigestSize = 16;
// The binary-data kind of slice checksums in a database record.
inline constexpr std::uint8_t kSliceChecksumKind = 1;

// What storing checksums needs of the run besides the entry.
struct TChecksumStore {
  scan::tSyncDatabase* Database = nullptr;
  // A side is local when its traverser is not a remote one.
  bool LeftLocal = true;
  bool RightLocal = true;
  bool FlatRightSide = false;
  // The record's slot of that side matches the file (size, and time within the
  // profile's tolerance); default: equal size and a tolerant time comparison.
  std::function<bool(const scan::TSyncDatabaseRecord& record, const base::TFileListEntry& entry,
                     bool rightSide)>
      DatabaseEntryMatches;
  // The path as the side reads it (a shadow copy); default: unchanged.
  std::function<WideString(const WideString& path, int side)> MapPathForReading;
};

class TPartialUpdateLogic final : public base::tSliceDigests {
 public:
  // Working digests: slice k at bytes 16k to 16k + 15.
  std::string Digests;
  std::int32_t SliceCount = 0;
  std::int32_t DigestBytes = 0;
  Int64 CoveredSize = 0;
  // The entry whose digests StoreChecksums computed last.
  const base::TFileListEntry* ChecksumEntry = nullptr;
  // Slices fed to AddData so far; after a call, the 1-based number of the slice just fed.
  std::int32_t SliceIndex = 0;
  // Reference digests, 16 bytes per slice.
  std::string DestinationChecksums;
  // The remote checksum file in use; the copier deletes it when the file is done.
  WideString WorkFilePath;
  bool UseDestinationData = false;
  bool Enabled = false;
  // Digests holds the destination's digests, filled in advance.
  bool DigestsKnown = false;
  // The reference digests are the remote source's: the local destination is
  // read and compared block by block, and sizes refer to the destination.
  bool CompareByReading = false;
  bool ReadDestinationBlock = false;
  bool SliceChanged = false;
  // True: the amounts count as left to right, else as right to left.
  bool CountDirection = true;
  // Why partial updating is not used for the file.
  AnsiString Reason;
  std::vector<bool> ChangedSlices;
  // The run log's detailed lines (the thread's detailed-logging switch).
  bool DetailedLog = false;
  bool DiagnosticLog = false;
  // Progress of a checksum computation in the copier: slices done x 200,000 of the total.
  std::function<void(Int64 done, Int64 total)> ChecksumProgress;

  void Init(tSyncResults* results);
  void Reset(bool direction);
  void Release();
  void StartFile(Int64& blockSize, Int64 destinationSize, Int64 sourceSize) override;
  void PrepareBlock(Int64& blockLength, Int64 blockSize, Int64 sourceSize, Int64 destinationSize,
                    Int64 position);
  void AddData(const void* data, Int64 position, Int64 count, Int64 destinationSize) override;
  void AddTransferredAmount(Int64 position, Int64 amount) override;
  void AddSavedAmount(Int64 amount) override;
  bool IsEnabled() const override { return Enabled; }
  void Disable() override { Enabled = false; }
  void ResumeAtSlice(std::int32_t slice) override { SliceIndex = slice; }
  bool LastSliceChanged() const override { return SliceChanged; }
  Int64 PreviousChangedSlice(Int64 position) const;
  void StoreChecksums(const TChecksumStore& store, const base::TFileListEntry& entry,
                      int recordPosition, bool force);
  // Reads the file slice by slice into Digests (SliceCount slices); false on a short read.
  bool ComputeFileChecksums(const WideString& path);
  static bool CompareSliceDigest(const char* a, const char* b);

 private:
  void SizeFor(Int64 size);
  // The digests of slice `slice` differ, or the reference does not reach it.
  bool SliceDiffers(std::int32_t slice) const;
  void Count(Int64 (&totals)[3], Int64 amount);

  tSyncResults* results_ = nullptr;
};

}  // namespace engine
