// The passes after the decisions over a decided list of 100,000 files: a one-way exact
// mirror whose left side renamed 1,000 files and 10 folders holding 5,000 files. Time of
// moved files and folders, the action passes, the preview, the folder tree and the deletion
// statistics; the moves and renames found against those made.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>

#include "base/PackedWideText.h"
#include "testing/SyncProfilePrepTesting.h"

namespace {

using platform::win::BYTE;
using platform::win::Int64;
using scan::TFileListEntry;
using scan::WideString;

// Times the passes that run over an already decided file list and checks what they find against
// what was planted in it. BuildDecidedList fills the profile's list through Add, planting renamed
// folders and files under known counts, and sorts it. BM_PassesAfterTheDecisions then runs the
// passes one after another over that same profile, so the list is rebuilt before each iteration
// with the benchmark's clock paused. The renames and moves are counted afterwards from the actions
// left on the entries and reported beside the expected numbers.
constexpr int kFolders = 1010;
// With the constants here, 1,000 ordinary folders of 95 files and 10 renamed ones of 500 files
// give 95,000 + 5,000 = 100,000 files.
constexpr int kFilesPerFolder = 95;
constexpr int kRenamedFolders = 10;           // each 50 files: 5,000 files
// The 10 has to equal kRenamedFolders: folders below that index take the other branch of
// BuildDecidedList and hold no singly renamed file.
constexpr int kRenamedFiles = kFolders - 10;  // one per folder outside the renamed ones
constexpr int kFilesInRenamedFolder = 500;

// Appends one entry, present on the sides given; the size and time of a missing side are left
// untouched. Two entries made with the same number get the same size and time, which is how the
// halves of a rename resemble each other.
TFileListEntry& Add(scan::TFileList& list, const WideString& folder, const WideString& name,
                    bool left, bool right, bool isFolder, int number) {
  auto entry = std::make_unique<TFileListEntry>();
  entry->Folder = base::TPackedText(base::PackWideString(folder, 0));
  entry->SetName(name);
  entry->NormalizeFolder();
  entry->LeftExists = entry->LeftPresent = left;
  entry->RightExists = entry->RightPresent = right;
  entry->LeftIsFolder = entry->RightIsFolder = isFolder;
  // FILETIME counts in units of 100 ns, so consecutive numbers lie one second apart.
  const platform::win::FILETIME time =
      platform::win::FILETIME::FromValue(133485408000000000ull + number * 10000000ull);
  // File number 5 gets 1,005 bytes, and no other file number gets that size.
  const Int64 size = isFolder ? 0 : 1000 + number;
  if (left) entry->LeftSize = size, entry->LeftTime = time;
  if (right) entry->RightSize = size, entry->RightTime = time;
  // As a one-way decision without the database leaves them.
  const BYTE action = left && right ? scan::cmUndetermined
                      : left        ? scan::cmLeftToRight
                                    : scan::cmRightToLeft;
  entry->Action = entry->OriginalAction = action;
  list.push_back(std::move(entry));
  return *list.back();
}

// Replaces the list with a fresh one and adds the time of the sort alone to sortSeconds, leaving
// out the time of creating the entries.
void BuildDecidedList(scan::tSyncProfilePrep& profile, double& sortSeconds) {
  scan::TFileList& list = profile.FileList;
  list.clear();
  int number = 0;
  for (int f = 0; f < kFolders; ++f) {
    const std::string number_text = std::to_string(f);
    const WideString folderName = u"dir" + WideString(number_text.begin(), number_text.end());
    const bool renamedFolder = f < kRenamedFolders;
    const int files = renamedFolder ? kFilesInRenamedFolder : kFilesPerFolder;
    const WideString newFolderName = folderName + u"-renamed";
    if (renamedFolder) {
      // The right side still has the old name and the left side already has the new one, as after
      // a rename on the left that was not yet mirrored.
      Add(list, u"", folderName, false, true, true, number);
      Add(list, u"", newFolderName, true, false, true, number);
    } else {
      Add(list, u"", folderName, true, true, true, number);
    }
    for (int i = 0; i < files; ++i, ++number) {
      const std::string text = "file" + std::to_string(i) + ".dat";
      const WideString fileName(text.begin(), text.end());
      if (renamedFolder) {
        // Both halves are added before number moves on, so they share size and time.
        Add(list, u"\\" + folderName, fileName, false, true, false, number);
        Add(list, u"\\" + newFolderName, fileName, true, false, false, number);
      } else if (i == 0) {
        // The first file of each ordinary folder is the renamed one: file0.dat on the right,
        // renamed-file0.dat on the left.
        Add(list, u"\\" + folderName, fileName, false, true, false, number);
        Add(list, u"\\" + folderName, u"renamed-" + fileName, true, false, false, number);
      } else {
        Add(list, u"\\" + folderName, fileName, true, true, false, number);
      }
    }
  }
  // The list building's main sort: a part of its time to weigh the passes against.
  const auto start = std::chrono::steady_clock::now();
  std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) {
    return TFileListEntry::CompareEntries(*a, *b) < 0;
  });
  sortSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Counts entries, not files: 1,000 folders of 97 entries and 10 of 1,002 make 107,020, since
  // both halves of a rename and the folders themselves are listed.
  profile.EntryCount = int(list.size());
  profile.LeftEntryCount = profile.RightEntryCount = profile.EntryCount;
  // Only files count here, 1,000 + 10 * 500 = 6,000 on each side.
  profile.LeftOnlyFileCount = profile.RightOnlyFileCount =
      kRenamedFiles + kRenamedFolders * kFilesInRenamedFolder;
}

void BM_PassesAfterTheDecisions(benchmark::State& state) {
  scan::testing::RecordingHost host;
  scan::testing::TestProfile profile(host);
  profile.CopyLeftToRight = true;
  profile.ExactMirror = true;
  profile.DetectMoves = true;
  int renames = 0, folderRenames = 0, moves = 0;
  std::map<std::string, double> seconds;
  for (auto _ : state) {
    state.PauseTiming();
    BuildDecidedList(profile, seconds["list_sort"]);
    // Set back so that the counts of one iteration do not carry into the next.
    profile.LeftMovedFolderCount = profile.RightMovedFolderCount = 0;
    host.Calls.clear();
    state.ResumeTiming();
    // Adds up each pass under its own name, apart from the benchmark's clock, which sees only
    // their sum.
    const auto timed = [&](const char* name, auto pass) {
      const auto start = std::chrono::steady_clock::now();
      pass();
      seconds[name] +=
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };
    timed("moved_files", [&] { profile.FindMovedFiles(); });
    timed("moved_folders", [&] { profile.FindMovedFolders(); });
    timed("mirror", [&] { profile.SetExactMirrorDeletions(); });
    timed("renames", [&] { profile.DetectRenamedFiles(); });
    timed("locking", [&] { profile.HandleLockingFiles(); });
    // Has no entry of its own among the named times, but still counts in the benchmark's total.
    profile.DropActionsAgainstDirection();
    timed("preview", [&] { profile.PrepSyncPreview(true, false); });
    timed("tree", [&] { profile.BuildFolderTree(); });
    timed("statistics", [&] { profile.CalcDeletionStatistics(nullptr, nullptr); });
    state.PauseTiming();
    // Started again each time, so the counters show the last iteration and not a sum.
    renames = folderRenames = moves = 0;
    for (const auto& e : profile.FileList) {
      if (e->Action == scan::cmRename) (e->LeftIsFolder ? folderRenames : renames) += 1;
      if (e->Action == scan::cmMove && e->MovePaired) ++moves;
    }
    state.ResumeTiming();
  }
  state.counters["file_renames"] = renames;
  state.counters["file_renames_expected"] = kRenamedFiles;
  state.counters["folder_renames"] = folderRenames;
  state.counters["folder_renames_expected"] = kRenamedFolders;
  state.counters["moves_with_folder"] = moves;
  state.counters["entries"] = double(profile.FileList.size());
  // The sums cover all iterations and are averaged here: 0.6 s over 3 iterations is shown as 200
  // ms. The sort appears too, although it ran while the benchmark's clock was paused.
  for (const auto& [name, total] : seconds)
    state.counters[name + "_ms"] = 1000 * total / double(state.iterations());
}
BENCHMARK(BM_PassesAfterTheDecisions)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
