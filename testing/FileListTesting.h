// Hand-built file lists for the tests of the passes after the decisions: entries by
// relative path, the sides they were found on, an action, sizes and times.
#pragma once

#include <string_view>

#include "base/PackedWideText.h"
#include "scan/SyncProfilePrep.h"

namespace scan::testing {

enum Sides { kLeft = 1, kRight = 2, kBoth = 3 };

// 2024-01-01 00:00 UTC plus seconds.
inline FILETIME TimeAt(int seconds) {
  return FILETIME::FromValue(133485408000000000ull + platform::win::UInt64(seconds) * 10000000ull);
}

// Appends an entry for "\folder\name" (or "name" in the base folder); a missing side has
// size 0 and no time. Entries must be added in the list's order.
inline TFileListEntry& AddEntry(tSyncProfilePrep& profile, std::u16string_view path, int sides,
                                BYTE action, Int64 size = 100, int seconds = 0,
                                bool folder = false) {
  auto entry = std::make_unique<TFileListEntry>();
  const size_t slash = path.rfind(u'\\');
  const std::u16string_view folderText =
      slash == std::u16string_view::npos ? std::u16string_view() : path.substr(0, slash);
  entry->Folder = base::TPackedText(base::PackWideString(folderText, 0));
  entry->SetName(slash == std::u16string_view::npos ? path : path.substr(slash + 1));
  entry->NormalizeFolder();
  entry->LeftBase = base::TPackedText(base::PackWideString(u"C:\\left", 0));
  entry->RightBase = base::TPackedText(base::PackWideString(u"C:\\right", 0));
  entry->LeftExists = entry->LeftPresent = sides & kLeft;
  entry->RightExists = entry->RightPresent = sides & kRight;
  entry->LeftIsFolder = entry->RightIsFolder = folder;
  if (sides & kLeft) {
    entry->LeftSize = size;
    entry->LeftTime = TimeAt(seconds);
  }
  if (sides & kRight) {
    entry->RightSize = size;
    entry->RightTime = TimeAt(seconds);
  }
  entry->Action = entry->OriginalAction = action;
  profile.FileList.push_back(std::move(entry));
  ++profile.EntryCount;
  return *profile.FileList.back();
}

inline TFileListEntry& AddFolderEntry(tSyncProfilePrep& profile, std::u16string_view path,
                                      int sides, BYTE action) {
  return AddEntry(profile, path, sides, action, 0, 0, true);
}

}  // namespace scan::testing
