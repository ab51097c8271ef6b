// Entries found by folder and name, the list in name order, the activity text,
// the filtered items and the deletion-reason records.
#include <algorithm>

#include "base/CancelableSort.h"
#include "base/PackedWideText.h"
#include "base/RemoteUrls.h"
#include "base/TextHelpers.h"
#include "platform/win/Text.h"
#include "scan/SyncProfilePrep.h"
#include "ui/Progress.h"

namespace scan {

namespace {

// The "etc." entry comes on top of this, so the list can reach 101 items.
constexpr size_t kFilteredItemsShown = 100;

}  // namespace

// Searches the list from one end to the other and returns the index of the first match, or -1.
// Both texts are packed the way the entries keep them and compared byte by byte, so case matters.
int tSyncProfilePrep::FindEntry(std::u16string_view folder, std::u16string_view name,
                                bool Backward) const {
  WideString normalized = base::NormalizedFolderText(folder);
  if (normalized.ends_with(u'\\')) normalized.pop_back();
  const std::string packedFolder = base::PackWideString(normalized, 0);
  const std::string packedName = base::PackWideString(name, 0);
  const auto matches = [&](const std::unique_ptr<TFileListEntry>& entry) {
    return entry->Folder.Bytes() == packedFolder && entry->Name.Bytes() == packedName;
  };
  if (Backward) {
    const auto found = std::find_if(FileList.rbegin(), FileList.rend(), matches);
    // Converts a reverse position to a normal index: in a list of 5, a match at index 3 lies 4
    // steps from rend, and 4 - 1 is 3.
    return found == FileList.rend() ? -1 : int(FileList.rend() - found) - 1;
  }
  const auto found = std::find_if(FileList.begin(), FileList.end(), matches);
  return found == FileList.end() ? -1 : int(found - FileList.begin());
}

int CompareEntriesByName(const TFileListEntry& a, const TFileListEntry& b) {
  const int byName = base::CompareStrLocaleA(a.Name.Bytes(), b.Name.Bytes());
  // The folder decides between equal names, which gives files of the same name a fixed order.
  return byName != 0 ? byName : base::CompareStrLocaleA(a.Folder.Bytes(), b.Folder.Bytes());
}

// The pointers refer to entries FileList owns and are valid only as long as those entries exist.
// FileList itself keeps its order.
std::vector<TFileListEntry*> tSyncProfilePrep::SortedByName() {
  std::vector<TFileListEntry*> sorted;
  sorted.reserve(FileList.size());
  for (const auto& entry : FileList) sorted.push_back(entry.get());
  // A thread without a progress window passes null, and the sort then has no cancel flag to watch.
  const ui::TFProgress* progress = ui::ThreadProgress;
  base::SortListCancelable(
      &sorted,
      [](const TFileListEntry* a, const TFileListEntry* b) { return CompareEntriesByName(*a, *b); },
      true, progress ? &progress->Cancelled : nullptr);
  return sorted;
}

void tSyncProfilePrep::SetActivity(std::string_view text) {
  ActivityText = AnsiString(text);
}

void tSyncProfilePrep::SetActivityW(std::u16string_view text) {
  ActivityText = platform::win::WideToAnsi(text);
}

void tSyncProfilePrep::AddFilteredPath(const WideString& path, base::tKZFolderTraverse*,
                                       bool Unique) {
  // A path already listed is left out of the counter as well, not just out of the list.
  if (Unique && std::find(FilteredItems.begin(), FilteredItems.end(), path) != FilteredItems.end())
    return;
  // Item 101 is the "etc." entry. After that neither branch applies, and only the counter keeps
  // growing.
  if (FilteredItems.size() < kFilteredItemsShown)
    FilteredItems.push_back(path);
  else if (FilteredItems.size() == kFilteredItemsShown)
    FilteredItems.push_back(u"etc.");
  ++ItemsNotAdded;
  if (ui::TFListProgress* window = ui::FListProgress())
    window->lbFiltered.SetCaption(base::IntToStrWidth(ItemsFound + ItemsNotAdded - EntryCount, 0));
}

AnsiString DeletionReasonRecord(std::string_view reason, const TFileListEntry& entry) {
  const AnsiString left = base::DisplayPathOfA(entry.GetLeftBase());
  const AnsiString right = base::DisplayPathOfA(entry.GetRightBase());
  // The side where the file exists is the one that loses it and is named first. When both sides
  // have it, the left one is named.
  const bool foundLeft = entry.LeftExists;
  return AnsiString(reason) + "," +
         base::DisplayPathOfA(entry.GetFolder() + u"\\" + entry.GetName(false)) +
         ",should be deleted on," + (foundLeft ? left : right) + ",because it does not exist on," +
         (foundLeft ? right : left);
}

void tSyncProfilePrep::LogDeletionReason(std::string_view reason, const TFileListEntry& entry) {
  LogDeletion(DeletionReasonRecord(reason, entry));
}

}  // namespace scan
