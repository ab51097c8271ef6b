// The copy primitive on a 1 GB file and on a tree of 10,000 small files, and
// the file copier on the 100,000-file tree, against cp in the same run.
// Copies land in a scratch folder beside the trees, which the next iteration
// replaces.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/FileCopy.h"
#include "base/WideFiles.h"
#include "bench/BenchTrees.h"
#include "engine/FileCopyClass.h"
#include "platform/win/HostPath.h"
#include "testing/SyncProfilePrepTesting.h"

namespace {

namespace fs = std::filesystem;

// The benchmarks share one pattern: empty an output folder while the timer is paused, then time
// the copying into it. The trees are listed once per process into relative paths, which lets the
// in-process loops create the folders before the first file, while the cp variants pass the tree's
// root to a shell. Output folders are told apart only by the suffix given here, so benchmarks that
// use the same suffix wipe each other's results and cannot run at the same time. The output of the
// last iteration stays on disk.
std::string Scratch(const std::string& name) {
  const fs::path folder = fs::temp_directory_path() / ("pendrelsync-bench-out-" + name);
  fs::remove_all(folder);
  fs::create_directories(folder);
  return folder.string();
}

void BM_CopyBigFilePrimitive(benchmark::State& state) {
  // Fetched before the loop, so writing the 1 GB file on a first run stays out of the timed part.
  const auto source = platform::win::WindowsPathOf(bench::BigFile());
  for (auto _ : state) {
    state.PauseTiming();
    const std::string out = Scratch("big");
    state.ResumeTiming();
    base::TCopyRequest request;
    request.Source = source;
    request.Destination = platform::win::WindowsPathOf(out + "/copy.bin");
    request.Silent = true;
    if (base::CopyOrCompareFile(request) != 0) state.SkipWithError("copy failed");
  }
  // The factor must equal the size BigFile makes, 2^30 = 1,073,741,824 bytes; five iterations
  // count as 5,368,709,120.
  state.SetBytesProcessed(state.iterations() * (int64_t(1) << 30));
}
BENCHMARK(BM_CopyBigFilePrimitive)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CopyBigFileCp(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const std::string out = Scratch("big");
    state.ResumeTiming();
    // The measured time includes starting the shell and cp. The single quotes keep paths with
    // spaces whole, and rely on the paths holding no single quote themselves.
    if (std::system(("cp '" + bench::BigFile() + "' '" + out + "/copy.bin'").c_str()) != 0) {
      state.SkipWithError("cp failed");
    }
  }
  state.SetBytesProcessed(state.iterations() * (int64_t(1) << 30));
}
BENCHMARK(BM_CopyBigFileCp)->Unit(benchmark::kMillisecond)->Iterations(5);

// The files of a tree, relative to its root, folders first.
struct SmallTree {
  // A path in the host's own form, with "/"; the benchmarks join it to a relative path first and
  // convert the result to a Windows path afterwards.
  std::string root;
  std::vector<std::string> folders;
  std::vector<std::string> files;
};

SmallTree ListTree(int files) {
  SmallTree result{bench::TreeOf(files), {}, {}};
  // The iterator yields a folder before what is in it, so a parent comes before its subfolders in
  // the list, though siblings come in no fixed order.
  for (const auto& entry : fs::recursive_directory_iterator(result.root)) {
    const std::string relative = fs::relative(entry.path(), result.root).string();
    (entry.is_directory() ? result.folders : result.files).push_back(relative);
  }
  return result;
}

const SmallTree& Small() {
  static const SmallTree tree = ListTree(10000);
  return tree;
}

void BM_CopySmallFilesPrimitive(benchmark::State& state) {
  const SmallTree& tree = Small();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string out = Scratch("small");
    state.ResumeTiming();
    // Making the folders is timed as well, because cp -r also makes them as part of its work.
    for (const auto& folder : tree.folders) {
      base::WideForceDirectories(platform::win::WindowsPathOf(out + "/" + folder));
    }
    for (const auto& file : tree.files) {
      base::TCopyRequest request;
      request.Source = platform::win::WindowsPathOf(tree.root + "/" + file);
      request.Destination = platform::win::WindowsPathOf(out + "/" + file);
      request.Silent = true;
      if (base::CopyOrCompareFile(request) != 0) state.SkipWithError("copy failed");
    }
  }
  state.counters["files"] = double(tree.files.size());
}
BENCHMARK(BM_CopySmallFilesPrimitive)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CopySmallFilesCp(benchmark::State& state) {
  const SmallTree& tree = Small();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string out = Scratch("small");
    state.ResumeTiming();
    // The "/." copies what is in the root and not the root itself, so files land directly in the
    // output folder, laid out as the primitive's loop leaves them.
    if (std::system(("cp -r '" + tree.root + "/.' '" + out + "'").c_str()) != 0) {
      state.SkipWithError("cp failed");
    }
  }
}
BENCHMARK(BM_CopySmallFilesCp)->Unit(benchmark::kMillisecond)->Iterations(5);

// The 100,000-file tree, as the copy loop would hand it over: folders first.
const SmallTree& Large() {
  static const SmallTree tree = ListTree(100000);
  return tree;
}

// A host that keeps no record of the calls.
class QuietHost : public scan::testing::RecordingHost {
 public:
  bool HostStopRequested() override { return false; }
};

void BM_CopyTreeCopier(benchmark::State& state) {
  const SmallTree& tree = Large();
  QuietHost host;
  scan::testing::TestProfile profile(host);
  profile.Unattended = true;
  // The copier is built on the run, so the run's pointer back to it can be set only afterwards.
  // Both serve all files and iterations, which keeps their setup out of the timing.
  engine::TCopierRun run(profile);
  engine::TFileCopyClass copier(run);
  run.Copier = &copier;
  copier.BufferCapacity = 1048576;
  int64_t bytes = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::string out = Scratch("tree");
    state.ResumeTiming();
    for (const auto& folder : tree.folders) {
      base::WideForceDirectories(platform::win::WindowsPathOf(out + "/" + folder));
    }
    for (const auto& file : tree.files) {
      engine::TCopyRequest request;
      request.Direction = "L->R";
      request.SourcePath = platform::win::WindowsPathOf(tree.root + "/" + file);
      request.DestPath = platform::win::WindowsPathOf(out + "/" + file);
      // Cuts at the last backslash: "Z:\out\dir000\a.dat" gives the folder "Z:\out\dir000" and,
      // one character further on, the name "a.dat". A path without a backslash would make the
      // second substr throw.
      request.DestFolder = request.DestPath.substr(0, request.DestPath.rfind(u'\\'));
      request.FileName = request.DestPath.substr(request.DestFolder.size() + 1);
      // No real size is given here; the bytes are counted from what the copier reports after the
      // copy.
      request.SourceSize = -1;
      if (copier.FileCopy(request) != 0) state.SkipWithError("copy failed");
      bytes += copier.Copy.ActualSourceSize;
    }
  }
  state.counters["files"] = double(tree.files.size());
  // The sum already covers all iterations, so it is not multiplied by their number as in the
  // big-file benchmarks.
  state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_CopyTreeCopier)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_CopyTreeCpA(benchmark::State& state) {
  const SmallTree& tree = Large();
  for (auto _ : state) {
    state.PauseTiming();
    const std::string out = Scratch("tree");
    state.ResumeTiming();
    // Unlike -r, -a also keeps modes, times and links, so this cp does more work for each file.
    if (std::system(("cp -a '" + tree.root + "/.' '" + out + "'").c_str()) != 0) {
      state.SkipWithError("cp failed");
    }
  }
  state.counters["files"] = double(tree.files.size());
}
BENCHMARK(BM_CopyTreeCpA)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
