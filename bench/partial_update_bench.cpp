// Partial updating of a 1 GB file whose destination differs in one 200,000-byte
// slice: the source is read slice by slice, each slice's digest compared with
// the destination's stored digests, and only differing slices are written.
// Reports the bytes written and saved per run; the whole copy of the same file
// is in copy_bench. The second benchmark takes the same update through the
// copier, with the checksums in the run's database and the changed pages of the
// slice written into a clone of the destination that replaces it, or, where the
// file system shares no blocks, into the destination behind its undo journal.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/FileCopy.h"
#include "base/KZFile.h"
#include "bench/BenchTrees.h"
#include "engine/FileCopyClass.h"
#include "engine/PartialUpdate.h"
#include "engine/SyncResults.h"
#include "platform/win/FileInfo.h"
#include "platform/win/FileTime.h"
#include "platform/win/HostPath.h"
#include "scan/SyncSimpleMemDatabase.h"
#include "testing/SyncProfilePrepTesting.h"

namespace {

namespace fs = std::filesystem;
using platform::win::Int64;

constexpr Int64 kChangedAt = Int64(2684) * engine::kSliceSize;

// Overwrites the destination's changed slice with other bytes (or with the source's).
bool WriteSlice(const platform::win::WideString& path, char fill) {
  base::tWinFile64 file;
  file.FileName = path;
  const std::string bytes(engine::kSliceSize, fill);
  return file.OpenReadWrite() && file.Seek(kChangedAt) &&
         file.Write(bytes.data(), int(bytes.size())) == int(bytes.size()) && file.Close();
}

struct Fixture {
  platform::win::WideString source;
  platform::win::WideString destination;
  std::string digests;  // of the destination with its slice changed, as the database keeps them
};

const Fixture& Files() {
  static const Fixture fixture = [] {
    Fixture made;
    made.source = platform::win::WindowsPathOf(bench::BigFile());
    made.destination = platform::win::WindowsPathOf(
        (fs::temp_directory_path() / "pendrelsync-bench-partial.bin").string());
    base::TCopyRequest copy;
    copy.Source = made.source;
    copy.Destination = made.destination;
    copy.Silent = true;
    base::CopyOrCompareFile(copy);
    WriteSlice(made.destination, 'c');
    engine::TPartialUpdateLogic logic;
    logic.Init(nullptr);
    logic.Enabled = true;
    Int64 block = 0;
    logic.StartFile(block, 0, Int64(1) << 30);
    if (logic.ComputeFileChecksums(made.destination)) made.digests = logic.Digests;
    return made;
  }();
  return fixture;
}

void BM_PartialUpdateOneChangedSlice(benchmark::State& state) {
  const Fixture& files = Files();
  if (files.digests.empty()) return state.SkipWithError("no destination digests");
  engine::tSyncResults results;
  std::vector<char> buffer(engine::kSliceSize);
  Int64 written = 0;
  for (auto _ : state) {
    state.PauseTiming();
    WriteSlice(files.destination, 'c');
    results.Reset(0, 0, 0);
    state.ResumeTiming();
    engine::TPartialUpdateLogic logic;
    logic.Init(&results);
    logic.Reset(true);
    logic.Enabled = true;
    logic.UseDestinationData = true;
    logic.DestinationChecksums = files.digests;
    base::tWinFile64 source, destination;
    source.FileName = files.source;
    destination.FileName = files.destination;
    if (!source.OpenRead(false) || !destination.OpenReadWrite())
      return state.SkipWithError("open failed");
    const Int64 size = Int64(1) << 30;
    Int64 block = 0;
    logic.StartFile(block, size, size);
    written = 0;
    for (Int64 at = 0; at < size; at += block) {
      const int count = source.Read(buffer.data(), int(std::min(block, size - at)));
      logic.AddData(buffer.data(), at, count, size);
      if (logic.SliceChanged) {
        destination.Seek(at);
        destination.Write(buffer.data(), count);
        logic.AddTransferredAmount(at, count);
        written += count;
      } else {
        logic.AddSavedAmount(count);
      }
    }
    destination.Close();
  }
  state.counters["bytes_written"] = double(written);
  state.counters["bytes_saved"] = double(results.PartialSaved[0]);
  state.SetBytesProcessed(state.iterations() * (int64_t(1) << 30));
}
BENCHMARK(BM_PartialUpdateOneChangedSlice)->Unit(benchmark::kMillisecond)->Iterations(3);

// The run's database knows the destination with the digests of its changed slice.
void RecordDestination(scan::tSyncDatabase& database, const platform::win::WideString& name,
                       const platform::win::FILETIME& time, const std::string& digests) {
  scan::TDatabaseEntry entry;
  entry.Name = name;
  entry.Left = {true, false, false, time, Int64(1) << 30};
  entry.Right = entry.Left;
  const int position = database.WriteEntry(entry, true, scan::kAllBinaryData, true);
  scan::TSyncDatabaseRecord record;
  database.ReadRecord(position, record);
  database.AddBinaryData(record, engine::kSliceChecksumKind, digests);
  database.WriteRecord(position, record);
}

void BM_CopierPartialUpdate(benchmark::State& state) {
  const Fixture& files = Files();
  if (files.digests.empty()) return state.SkipWithError("no destination digests");
  scan::testing::RecordingHost host;
  scan::testing::TestProfile profile{host};
  profile.Unattended = true;
  auto database = std::make_unique<scan::tSyncSimpleMemDatabase>();
  database->Open(platform::win::WindowsPathOf(
                     (fs::temp_directory_path() / "pendrelsync-bench-partial.syncdb").string()),
                 false);
  database->LeftVolIdx = 1;
  database->RightVolIdx = 2;
  profile.Database = std::move(database);
  engine::TCopierRun run{profile};
  run.Options.PartialFileUpdating = true;
  engine::TFileCopyClass copier{run};
  run.Copier = &copier;
  platform::win::FILETIME sourceTime{};
  platform::win::FILETIME destTime = platform::win::FileTimeFromUnixTime(timespec{1700000000, 0});
  const platform::win::WideString name = u"pendrelsync-bench-partial.bin";
  RecordDestination(*profile.Database, name, destTime, files.digests);
  engine::TCopyRequest request;
  request.Direction = "L->R";
  request.FileName = name;
  request.SourcePath = files.source;
  request.DestPath = files.destination;
  request.DestFolder = files.destination.substr(0, files.destination.rfind(u'\\'));
  request.SourceSize = request.DestSize = Int64(1) << 30;
  request.DestExists = true;
  request.SourceTime = sourceTime;
  request.DestTime = destTime;
  Int64 written = 0;
  Int64 saved = 0;
  for (auto _ : state) {
    state.PauseTiming();
    WriteSlice(files.destination, 'c');
    platform::win::SetFileTimesW(files.destination, nullptr, nullptr, &destTime);
    engine::tSyncResults& results = *run.Results();
    results.Reset(0, 0, 0);
    state.ResumeTiming();
    const Int64 before = base::tDelphiFile::BytesWrittenOnThisThread();
    if (copier.FileCopy(request) != 0) return state.SkipWithError("copy failed");
    written = base::tDelphiFile::BytesWrittenOnThisThread() - before;
    saved = results.PartialSaved[0];
  }
  state.counters["bytes_written"] = double(written);
  state.counters["bytes_saved"] = double(saved);
  state.SetBytesProcessed(state.iterations() * (int64_t(1) << 30));
  profile.Database.reset();
}
BENCHMARK(BM_CopierPartialUpdate)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
