// Deletion statistics per folder: how many folders on each side would lose all of their
// shown files, or more than the folder percentage limit, with a memo line for each.
#include "base/KZCheckpoints.h"
#include "base/PackedWideText.h"
#include "base/TextHelpers.h"
#include "scan/SyncProfilePrep.h"

namespace scan {

namespace {

// Index 0 is the left side and 1 the right, in both arrays.
struct TFolderDeletions {
  int Files[2] = {0, 0};
  int Deletions[2] = {0, 0};
};

}  // namespace

// Walks the list once and judges a folder when the next one begins, so entries of one folder must
// lie together to be counted together. SafetyCounts holds folders losing all files in 0 and 1, and
// those over the limit in 2 and 3, left before right.
void tSyncProfilePrep::CalcDeletionStatistics(platform::forms::TMemo* leftMemo,
                                              platform::forms::TMemo* rightMemo) {
  base::TraceCheckpoint("CalcF-1");
  for (std::int32_t& count : SafetyCounts) count = 0;
  platform::forms::TMemo* memos[2] = {leftMemo, rightMemo};
  for (platform::forms::TMemo* memo : memos)
    if (memo) memo->Lines.clear();

  const auto judge = [&](std::string_view folder, const TFolderDeletions& counts) {
    for (int side = 0; side < 2; ++side) {
      const int files = counts.Files[side], deletions = counts.Deletions[side];
      // This also keeps the division below from meeting zero files.
      if (deletions <= 0 || files <= 0) continue;
      if (deletions == files) {
        ++SafetyCounts[side];
      } else {
        // Whole percent, rounded down: 2 of 3 files give 66, and 1 of 200 gives 0.
        const int percent = deletions * 100 / files;
        if (!FolderDeletionShareAsks(percent)) continue;
        ++SafetyCounts[2 + side];
      }
      if (!memos[side]) continue;
      const WideString title =
          folder.empty() ? WideString(u"base folder") : base::UnpackWideString(folder);
      memos[side]->Lines.push_back(title + u": " + base::IntToStrWidth(deletions, 0) + u" File(s)");
    }
  };

  // No entry's folder is three backslashes.
  std::string_view current = "\\\\\\";
  bool started = false;
  TFolderDeletions counts;
  for (const auto& item : FileList) {
    const TFileListEntry& e = *item;
    if (!started || e.Folder.Bytes() != current) {
      if (started) judge(current, counts);
      started = true;
      current = e.Folder.Bytes();
      counts = TFolderDeletions();
    }
    if (!e.StateBit4() || e.LeftIsFolder) continue;
    const bool found[2] = {e.LeftExists, e.RightExists};
    // A delete action counts on each side where the file exists, so one entry can add a deletion
    // to both.
    const bool deleted = e.Action == cmDelete && !(e.State & kStateOldVersion);
    for (int side = 0; side < 2; ++side) {
      if (!found[side]) continue;
      ++counts.Files[side];
      if (deleted) ++counts.Deletions[side];
    }
  }
  // The last folder has no successor to trigger its judgement, so it is judged here; an empty list
  // has none.
  if (started) judge(current, counts);
  base::TraceCheckpoint("CalcF-42");
}

}  // namespace scan
