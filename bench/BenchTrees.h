// Test trees for the file benchmarks, made once by gentree.py and kept in the
// temporary folder between runs.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace bench {

// gentree.py: PENDRELSYNC_GENTREE, else beside the source tree in shared/bench.
inline std::string TreeGenerator() {
  if (const char* path = std::getenv("PENDRELSYNC_GENTREE")) return path;
  return std::string(SYNC_SOURCE_DIR) + "/../shared/bench/gentree.py";
}

// A tree of `files` files (PENDRELSYNC_BENCH_TREE for the 100,000-file tree).
inline std::string TreeOf(int files) {
  static std::map<int, std::string> made;
  if (const auto found = made.find(files); found != made.end()) return found->second;
  const char* given = files == 100000 ? std::getenv("PENDRELSYNC_BENCH_TREE") : nullptr;
  const std::string folder = given ? given
                                   : (std::filesystem::temp_directory_path() /
                                      ("pendrelsync-bench-tree-" + std::to_string(files)))
                                         .string();
  const std::string done = folder + ".complete";
  if (!std::filesystem::exists(done)) {
    std::filesystem::remove_all(folder);
    const std::string command =
        "python3 '" + TreeGenerator() + "' '" + folder + "' " + std::to_string(files);
    if (std::system(command.c_str()) == 0) std::ofstream{done};
  }
  return made[files] = folder;
}

}  // namespace bench
