// Listing a tree of 100,000 files through the local traverser, against find
// printing each file's size and time, in the same run. The tree is made once
// with gentree.py (PENDRELSYNC_BENCH_TREE names another folder to use).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/FolderTraverse.h"
#include "bench/BenchTrees.h"
#include "platform/win/HostPath.h"

namespace {

using base::TSearchRecW;
using base::WideString;

// Walks the tree as the scan does: one listing per folder, folders below
// listed after their parent.
long ListTree(base::tKZFolderTraverse& traverser, const WideString& root) {
  long entries = 0;
  std::vector<WideString> folders{root};
  while (!folders.empty()) {
    const WideString folder = std::move(folders.back());
    folders.pop_back();
    TSearchRecW record;
    for (int result = traverser.FindFirst(folder + u"\\*", base::faAnyFile, record, {});
         result == 0; result = traverser.FindNext(record)) {
      if (record.Name == u"." || record.Name == u"..") continue;
      ++entries;
      if ((record.Attr & base::faDirectory) && !(record.Attr & 0x400)) {
        folders.push_back(folder + u"\\" + record.Name);
      }
    }
    traverser.FindClose(record);
  }
  return entries;
}

void BM_ListTreeTraverser(benchmark::State& state) {
  const std::string tree = bench::TreeOf(100000);
  const WideString root = platform::win::WindowsPathOf(tree);
  base::tKZWindowsFolderTraverse traverser;
  long entries = 0;
  for (auto _ : state) entries = ListTree(traverser, root);
  state.counters["entries"] = double(entries);
}
BENCHMARK(BM_ListTreeTraverser)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_ListTreeFind(benchmark::State& state) {
  const std::string command = "find '" + bench::TreeOf(100000) + "' -printf '%s %T@\\n' >/dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("find failed");
  }
}
BENCHMARK(BM_ListTreeFind)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace
