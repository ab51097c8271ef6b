// The change-tracking database at 100,000 and 1,000,000 files: building it as the run's
// bookkeeping does, saving, reopening with a lookup of every key, walking every record in
// key order, and saving after one change. Reports times, file sizes and the peak memory
// of the reopened database.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/win/HostPath.h"
#include "platform/win/Text.h"
#include "scan/SyncActions.h"
#include "scan/SyncSimpleMemDatabase.h"

namespace {

namespace pw = platform::win;
using Clock = std::chrono::steady_clock;

// For each size, a first database instance is filled and closed to write its files, then a second
// one opens the same base name for the lookups, the walk and the save after one change. Record i
// is computed from i alone, so a key can be rebuilt at any point without keeping a list of paths.
// The phases must stay in this order, since the later ones use the files or the open instance left
// by the earlier ones. Memory figures come from Linux's /proc.
double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Peak resident memory since the last reset, in MB.
double PeakMegabytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    // The value follows the six-character label in kB; stod skips the blanks before it and stops
    // at the unit. "VmHWM: 123456 kB" gives 123456 / 1024 = 120.5625.
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}
void ResetPeak() {
  // Writing 5 makes Linux lower the recorded peak to the current resident size. The temporary
  // stream is closed at the end of the statement, so the reset has happened on return.
  std::ofstream("/proc/self/clear_refs") << "5";
}

// Paths like a generated tree: 1000 files per folder, folders two levels deep.
std::u16string FilePath(int i) {
  char text[64];
  // For i = 123456 the parts are 12, 123 % 10 = 3 and i itself, which gives
  // "\dir012\sub03\file0123456.dat".
  std::snprintf(text, sizeof text, "\\dir%03d\\sub%02d\\file%07d.dat", i / 10000, (i / 1000) % 10,
                i);
  return pw::Utf8ToWide(text);
}

scan::TDatabaseEntry EntryOf(int i) {
  const std::u16string path = FilePath(i);
  // The folder keeps its leading backslash and loses the trailing one, so folder, backslash and
  // name together give the FilePath(i) used for lookups.
  const auto slash = path.rfind(u'\\');
  scan::TDatabaseEntry entry;
  entry.Folder = path.substr(0, slash);
  entry.Name = path.substr(slash + 1);
  // Time and size both grow with i, so records differ; even at i = 999,999 the low word stays
  // within 32 bits.
  entry.Left = {true, false, false, pw::FILETIME{0x12345678u + unsigned(i), 0x01D00000}, 1000 + i};
  entry.Right = entry.Left;
  entry.RecordedAction = scan::cmLeftToRight;
  return entry;
}

double FolderMegabytes(const std::filesystem::path& folder) {
  std::uintmax_t bytes = 0;
  for (const auto& file : std::filesystem::directory_iterator(folder)) bytes += file.file_size();
  return double(bytes) / (1024.0 * 1024.0);
}

void BM_Database(benchmark::State& state) {
  const int count = int(state.range(0));
  const auto folder = std::filesystem::temp_directory_path() / "pendrel-database-bench";
  for (auto _ : state) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const pw::WideString base = pw::WindowsPathOf((folder / "Bench.syncdb").string());

    auto start = Clock::now();
    {
      // The inner scope destroys this instance before the peak is reset, so its live data is not
      // counted with the reopened database.
      scan::tSyncSimpleMemDatabase database;
      database.Open(base, false);
      database.LeftVolIdx = 1;
      database.RightVolIdx = 2;
      for (int i = 0; i < count; ++i) {
        database.WriteEntry(EntryOf(i), false, scan::kAllBinaryData, true);
        database.SplitIfLarge(-1);
      }
      state.counters["build_s"] = SecondsSince(start);
      start = Clock::now();
      database.Close(false, 0);
      state.counters["save_s"] = SecondsSince(start);
    }
    state.counters["files_MB"] = FolderMegabytes(folder);

    ResetPeak();
    // Read right after the reset, this is the current resident size, including memory the
    // allocator still holds from the build.
    const double before = PeakMegabytes();
    start = Clock::now();
    scan::tSyncSimpleMemDatabase database;
    database.Open(base, false);
    int found = 0;
    scan::TSyncDatabaseRecord record;
    for (int i = 0; i < count; ++i) found += database.FindRecord(FilePath(i), record) > 0;
    state.counters["open_lookups_s"] = SecondsSince(start);
    if (found != count) state.SkipWithError("a key was not found");

    start = Clock::now();
    database.LoadFirstPart();
    int walked = 0;
    // A true result counts as one record, not one part, which is why the total is compared with
    // count.
    for (int position = 0; database.NextPart(position);) ++walked;
    state.counters["walk_s"] = SecondsSince(start);
    if (walked != count) state.SkipWithError("the walk missed records");
    state.counters["reopened_peak_MB"] = PeakMegabytes();
    state.counters["reopened_growth_MB"] = PeakMegabytes() - before;
    state.counters["parts"] = database.PartCount();

    // One changed record: only its part is written again.
    start = Clock::now();
    database.FindRecord(FilePath(count / 3), record);
    database.WriteEntry(EntryOf(count / 3), true, scan::kAllBinaryData, true);
    database.Close(false, 0);
    state.counters["save_one_change_s"] = SecondsSince(start);
  }
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_Database)->Arg(100'000)->Arg(1'000'000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
