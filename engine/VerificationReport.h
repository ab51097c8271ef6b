// The verification report: what a compare-only list building found of both sides, as the
// run log, the run summary and the "Verification Results" viewer show it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "base/FileListEntry.h"
#include "platform/win/Types.h"

namespace engine {

using platform::win::AnsiString;
using platform::win::Int64;
using platform::win::WideString;

// The counts the head of the report shows.
struct TVerificationTotals {
  std::int32_t LeftFiles = 0;
  std::int32_t RightFiles = 0;
  Int64 LeftSkippedFiles = 0;
  Int64 RightSkippedFiles = 0;
  std::int32_t LeftFolders = 0;
  std::int32_t RightFolders = 0;
  Int64 LeftSkippedFolders = 0;
  Int64 RightSkippedFolders = 0;
  std::int32_t LeftEmptyFolders = 0;
  std::int32_t RightEmptyFolders = 0;
  std::int32_t LeftOnlyFolders = 0;
  std::int32_t RightOnlyFolders = 0;
  std::int32_t LeftOnlyFiles = 0;
  std::int32_t RightOnlyFiles = 0;
  std::int32_t DifferingFiles = 0;
  std::int32_t ComparisonFailures = 0;
  bool BinaryCompareMode = false;
};

// Each detailed list shows at most this many items, then a marker line.
inline constexpr std::size_t kVerificationListLimit = 1001;

// Why a verification run skipped the entry, from its name flags: "(filtered by mask)" and the
// like, empty for none.
AnsiString SkipReasonText(const base::TFileListEntry& entry);

// The head: profile, base folders, the side-by-side totals and the counts of differences.
std::vector<WideString> VerificationHead(const WideString& profileName, const WideString& leftBase,
                                         const WideString& rightBase,
                                         const TVerificationTotals& totals);

// Appends the four detailed lists (folders and files found on one side only), each only when
// its count is above 0. `stopped` is asked every 100 entries of a walk; once it says yes, the
// list in hand ends and the others are left out.
void AppendVerificationLists(std::vector<WideString>& lines,
                             const std::vector<std::unique_ptr<base::TFileListEntry>>& list,
                             const TVerificationTotals& totals,
                             const std::function<bool()>& stopped);

}  // namespace engine
