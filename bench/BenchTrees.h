// Test trees for the file benchmarks, made once by gentree.py and kept in the
// temporary folder between runs.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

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

// The 1 GB file of the copy benchmarks: a fixed pattern, made once.
inline const std::string& BigFile() {
  static const std::string path = [] {
    namespace fs = std::filesystem;
    const std::string file = (fs::temp_directory_path() / "pendrelsync-bench-1g.bin").string();
    constexpr size_t kSize = size_t(1) << 30;
    if (!fs::exists(file) || fs::file_size(file) != kSize) {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      std::vector<char> block(1 << 20);
      for (size_t i = 0; i < block.size(); ++i) block[i] = char(i * 2654435761u >> 24);
      for (size_t done = 0; done < kSize; done += block.size())
        out.write(block.data(), block.size());
    }
    return file;
  }();
  return path;
}

}  // namespace bench
