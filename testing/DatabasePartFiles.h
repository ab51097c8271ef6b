// The part files of a database as the disk holds them, for tests that check which parts a run
// replaced, and the paths it books as present (header only: the testing library itself links
// no list building).
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "base/PackedWideText.h"
#include "platform/win/Text.h"
#include "scan/SyncSimpleMemDatabase.h"

namespace test_support {

// A part file: its inode (a new one when the part was replaced) and content.
struct TStoredPart {
  ino_t inode = 0;
  std::string content;
  bool operator==(const TStoredPart&) const = default;
};

// The part files of the database whose files start with `databaseBase`, by part number.
inline std::map<int, TStoredPart> StoredParts(const std::string& databaseBase) {
  std::map<int, TStoredPart> parts;
  for (int part = 0;; ++part) {
    const std::string file = databaseBase + "part" + std::to_string(part);
    struct stat info {};
    if (::stat(file.c_str(), &info) != 0) return parts;
    std::ifstream in(file, std::ios::binary);
    parts[part] = {info.st_ino, std::string(std::istreambuf_iterator<char>(in), {})};
  }
}

// The parts but for the header record, whose volumes' last-use stamp every run writes.
inline std::map<int, TStoredPart> WithoutHeader(std::map<int, TStoredPart> parts) {
  parts[0].content.erase(0, scan::kDatabaseRecordSize);
  return parts;
}

// The paths the database with that base (in its Windows form) holds as present on a side, as
// "a/b.txt".
inline std::vector<std::string> RecordedAsPresent(const WideString& databaseBase) {
  scan::tSyncSimpleMemDatabase database;
  std::vector<std::string> paths;
  if (!database.Open(databaseBase, true)) return {"cannot open the database"};
  database.ForEachFileRecord([&](int, scan::TSyncDatabaseRecord& record) {
    bool present = false;
    for (int slot = 1; slot < scan::kVolumeSlotCount; ++slot)
      present = present || (record.Entry(slot).Flags & scan::kEntryPresent);
    std::string path =
        platform::win::WideToUtf8(base::UnpackWideString(database.GetRecordPath(record)));
    std::replace(path.begin(), path.end(), '\\', '/');
    if (present) paths.push_back(path.starts_with('/') ? path.substr(1) : path);
    return true;
  });
  database.Close(false, 0);
  return paths;
}

}  // namespace test_support
