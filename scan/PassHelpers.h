// Small pieces the passes after the decisions share: one-sided tests, the reason text
// and an index of the file list by folder and name.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "base/FileListEntry.h"
#include "base/PackedWideText.h"
#include "scan/SyncProfilePrep.h"

namespace scan::passes {

inline bool FoundOnBoth(const TFileListEntry& e) {
  return e.LeftExists && e.RightExists;
}
inline bool FoundOnOneSide(const TFileListEntry& e) {
  return e.LeftExists != e.RightExists;
}
inline bool IsFolderEntry(const TFileListEntry& e) {
  return e.LeftIsFolder || e.RightIsFolder;
}
inline void SetActions(TFileListEntry& e, BYTE action) {
  e.Action = e.OriginalAction = action;
}
inline void SetReasonText(TFileListEntry& e, std::u16string_view text) {
  e.MoveTarget = base::TPackedText(base::PackWideString(text, 0));
}
// The folder as a reason text names it: "\" for the base folder.
inline WideString FolderOrRoot(const TFileListEntry& e) {
  WideString folder = e.GetFolder();
  return folder.empty() ? WideString(u"\\") : folder;
}

// First list index of each folder and name, as FindEntry finds them, built once per pass
// so that a pass over the whole list does not search the list per entry.
class TEntryIndex {
 public:
  explicit TEntryIndex(const TFileList& list) {
    index_.reserve(list.size());
    for (size_t i = 0; i < list.size(); ++i)
      index_.emplace(Key(list[i]->Folder.Bytes(), list[i]->Name.Bytes()), int(i));
  }
  // -1 when missing. The folder in any form FindEntry takes.
  int Find(std::u16string_view folder, std::u16string_view name) const {
    WideString normalized = base::NormalizedFolderText(folder);
    if (normalized.ends_with(u'\\')) normalized.pop_back();
    const auto found =
        index_.find(Key(base::PackWideString(normalized, 0), base::PackWideString(name, 0)));
    return found == index_.end() ? -1 : found->second;
  }

 private:
  static std::string Key(std::string_view folder, std::string_view name) {
    // The folder's length keeps keys apart whatever bytes a packed text holds.
    std::string key = std::to_string(folder.size());
    key.push_back(':');
    key.append(folder).append(name);
    return key;
  }
  std::unordered_map<std::string, int> index_;
};

}  // namespace scan::passes
