// The part files of a database as the disk holds them, for tests that check which parts a run
// replaced (header only: the testing library itself links no list building).
#pragma once

#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>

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

}  // namespace test_support
