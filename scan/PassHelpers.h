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
// The folder as a reason text names it: "\" for the base folder.
inline WideString FolderOrRoot(const TFileListEntry& e) {
  WideString folder = e.GetFolder();
  return folder.empty() ? WideString(u"\\") : folder;
}

// First list index of each folder and name, as FindEntry finds them, built once per pass
// so that a pass over the whole list does not search the list per entry. It holds views
// of the entries' texts: the list must keep its entries and their names meanwhile.
class TEntryIndex {
 public:
  // Only the entries a pass will look for, when it knows them.
  template <typename Wanted>
  TEntryIndex(const TFileList& list, Wanted wanted) {
    for (size_t i = 0; i < list.size(); ++i)
      if (wanted(*list[i]))
        index_.emplace(TKey{list[i]->Folder.Bytes(), list[i]->Name.Bytes()}, int(i));
  }
  // -1 when missing. The folder in any form FindEntry takes.
  int Find(std::u16string_view folder, std::u16string_view name) const {
    WideString normalized = base::NormalizedFolderText(folder);
    if (normalized.ends_with(u'\\')) normalized.pop_back();
    const std::string packedFolder = base::PackWideString(normalized, 0);
    const std::string packedName = base::PackWideString(name, 0);
    const auto found = index_.find(TKey{packedFolder, packedName});
    return found == index_.end() ? -1 : found->second;
  }

 private:
  struct TKey {
    std::string_view Folder, Name;
    bool operator==(const TKey&) const = default;
  };
  struct THash {
    size_t operator()(const TKey& key) const {
      const size_t folder = std::hash<std::string_view>()(key.Folder);
      return folder ^ (std::hash<std::string_view>()(key.Name) + 0x9e3779b97f4a7c15ull +
                       (folder << 6) + (folder >> 2));
    }
  };
  std::unordered_map<TKey, int, THash> index_;
};

// The entry's name begins with the prefix, read from its packed form.
inline bool NameStartsWith(const TFileListEntry& e, std::u16string_view prefix) {
  const std::string_view name = e.Name.Bytes();
  // Marked forms start with a zero byte; plain ones hold one Latin-1 byte per character.
  if (!name.empty() && name[0] == '\0') return base::UnpackWideString(name).starts_with(prefix);
  if (name.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (char16_t(static_cast<unsigned char>(name[i])) != prefix[i]) return false;
  return true;
}

// List indices by packed name, in list order.
inline TEntriesByName EntriesByName(const TFileList& list) {
  TEntriesByName byName;
  byName.reserve(list.size());
  for (size_t i = 0; i < list.size(); ++i) byName[list[i]->Name.Bytes()].push_back(int(i));
  return byName;
}

}  // namespace scan::passes
