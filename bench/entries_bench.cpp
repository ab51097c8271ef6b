// Memory per file-list entry: the entry itself and the heap its texts take,
// for the 100,000-file tree listed as the scan lists it (one folder text per
// folder shared by its entries, one name per entry).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/FileListEntry.h"
#include "base/FolderTraverse.h"
#include "base/PackedWideText.h"
#include "bench/BenchTrees.h"
#include "platform/win/HostPath.h"

namespace {

using base::TFileListEntry;
using base::TPackedText;
using base::WideString;

// Walks the tree with an explicit stack of relative folder paths, makes one entry per listed item
// and divides the heap totals by the number of entries. A folder's text is added once when the
// folder is taken up, a name once per entry, and the counters in a pass over the finished list.
// The base text shared by all entries is left out of the total.
void BM_FileListEntryMemory(benchmark::State& state) {
  const WideString root = platform::win::WindowsPathOf(bench::TreeOf(100000));
  base::tKZWindowsFolderTraverse traverser;
  std::vector<TFileListEntry> list;
  size_t textBytes = 0;
  for (auto _ : state) {
    list.clear();
    textBytes = 0;
    const TPackedText base(base::PackWideString(root, 0));
    std::vector<WideString> folders{u""};
    while (!folders.empty()) {
      // Moved out before pop_back destroys the element; taking from the back makes the walk
      // depth-first.
      const WideString relative = std::move(folders.back());
      folders.pop_back();
      const TPackedText folder(base::PackWideString(relative, 0));
      textBytes += folder.HeapBytes();
      base::TSearchRecW record;
      // The root's relative path is empty and others start with a backslash, so "\dir000" is
      // searched as root + "\dir000\*".
      for (int result = traverser.FindFirst(root + relative + u"\\*", base::faAnyFile, record, {});
           result == 0; result = traverser.FindNext(record)) {
        // Without this, "." would be pushed as a subfolder of itself and the walk would never end.
        if (record.Name == u"." || record.Name == u"..") continue;
        // The reference holds only until the next emplace_back, which may move the entries.
        TFileListEntry& entry = list.emplace_back();
        entry.LeftBase = entry.RightBase = base;
        entry.Folder = folder;
        entry.SetNameFromFindData(record);
        entry.LeftSize = record.Size;
        entry.LeftTime = record.FindData.ftLastWriteTime;
        entry.LeftIsFolder = (record.Attr & base::faDirectory) != 0;
        if (entry.LeftIsFolder) {
          entry.CreateCounters();
          folders.push_back(relative + u"\\" + record.Name);
        }
        textBytes += entry.Name.HeapBytes();
      }
      traverser.FindClose(record);
    }
  }
  size_t counters = 0;
  for (const auto& entry : list)
    counters += entry.GetCounters() ? sizeof(base::TFolderCounters) : 0;
  const double entries = double(list.size());
  state.counters["entries"] = entries;
  state.counters["sizeof_entry"] = double(sizeof(TFileListEntry));
  state.counters["text_heap_per_entry"] = double(textBytes) / entries;
  state.counters["counters_heap_per_entry"] = double(counters) / entries;
}
BENCHMARK(BM_FileListEntryMemory)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
