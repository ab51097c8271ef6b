// Building and deciding the whole file list of two identical 100,000-file trees,
// without and with a change-tracking database, and once through the whole list
// building, against rsync's dry run over the same trees in the same run. Reports
// wall time and the peak resident memory. The second tree is a hard-linked copy of
// the first: the same names, sizes and times, made once beside it.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/SystemUtils.h"
#include "bench/BenchTrees.h"
#include "platform/win/HostPath.h"
#include "platform/win/Text.h"
#include "scan/ListBuilding.h"
#include "scan/SyncSimpleMemDatabase.h"
#include "testing/SyncProfilePrepTesting.h"

namespace {

namespace pw = platform::win;
using Clock = std::chrono::steady_clock;

// Peak resident memory since the last reset, in MB.
double PeakMegabytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}
double ResidentMegabytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}
void ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
}

// The twin of the 100,000-file tree, made once.
std::string Twin() {
  const std::string tree = bench::TreeOf(100000);
  const std::string twin = tree + "-twin";
  if (!std::filesystem::exists(twin + ".complete")) {
    std::filesystem::remove_all(twin);
    const std::string command = "cp -al '" + tree + "' '" + twin + "'";
    if (std::system(command.c_str()) == 0) std::ofstream{twin + ".complete"};
  }
  return twin;
}

class BenchProfile : public scan::testing::TestProfile {
 public:
  explicit BenchProfile(scan::testing::RecordingHost& host) : TestProfile(host) {
    CopyLeftToRight = true;
    Unattended = true;
    LeftTraverser = std::make_unique<base::tKZWindowsFolderTraverse>();
    RightTraverser = std::make_unique<base::tKZWindowsFolderTraverse>();
    LeftBaseText = pw::WideToUtf8(pw::WindowsPathOf(bench::TreeOf(100000)));
    RightBaseText = pw::WideToUtf8(pw::WindowsPathOf(Twin()));
  }
};

// Builds and decides the list; the entries it kept.
std::size_t BuildList(scan::tSyncProfilePrep& profile) {
  scan::tSyncProfilePrep::TTraverseLevel level;
  level.LeftBase = pw::Utf8ToWide(profile.LeftBaseText);
  level.RightBase = pw::Utf8ToWide(profile.RightBaseText);
  level.LeftBaseText = profile.LeftBaseText;
  level.RightBaseText = profile.RightBaseText;
  bool skipped = false, hasFiles = false;
  auto thread = scan::TTraverseThread::Launch(profile, level, &skipped, &hasFiles);
  scan::WaitForTraverseThread(profile, thread);
  return profile.FileList.size();
}

void Report(benchmark::State& state, double seconds, double before, std::size_t entries, int runs) {
  state.counters["wall_s"] = seconds / runs;
  state.counters["peak_MB"] = PeakMegabytes();
  state.counters["peak_growth_MB"] = PeakMegabytes() - before;
  state.counters["entries_kept"] = double(entries);
}

// A traverser of a class of its own, whose folders are not read ahead by other threads:
// each folder is listed in turn on the list-building thread.
struct InTurnTraverser : base::tKZWindowsFolderTraverse {};

// readAhead 0 lists each folder in turn.
void BM_DecideWithoutDatabase(benchmark::State& state) {
  Twin();
  scan::testing::RecordingHost host;
  double seconds = 0, before = 0;
  std::size_t entries = 0;
  int runs = 0;
  for (auto _ : state) {
    BenchProfile profile(host);
    if (state.range(0) == 0) {
      profile.LeftTraverser = std::make_unique<InTurnTraverser>();
      profile.RightTraverser = std::make_unique<InTurnTraverser>();
    }
    ResetPeak();
    before = ResidentMegabytes();
    const auto start = Clock::now();
    entries = BuildList(profile);
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    ++runs;
  }
  Report(state, seconds, before, entries, runs);
}
BENCHMARK(BM_DecideWithoutDatabase)
    ->ArgName("readAhead")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

// The database as a previous run left it: every file of the tree on both sides.
void SeedDatabase(const pw::WideString& name) {
  scan::tSyncSimpleMemDatabase database;
  database.Open(name, false);
  if (database.FileRecordCount >= 100000) return;
  database.LeftVolIdx = 1;
  database.RightVolIdx = 2;
  const std::string tree = bench::TreeOf(100000);
  for (const auto& item : std::filesystem::recursive_directory_iterator(tree)) {
    std::string relative = "\\" + std::filesystem::relative(item.path(), tree).string();
    for (char& c : relative)
      if (c == '/') c = '\\';
    const auto slash = relative.rfind('\\');
    scan::TDatabaseEntry entry;
    entry.Folder = pw::Utf8ToWide(relative.substr(0, slash));
    entry.Name = pw::Utf8ToWide(relative.substr(slash + 1));
    const auto info = base::GetFileSizeAndTime(pw::WindowsPathOf(item.path().string()));
    for (scan::TDatabaseEntrySide* side : {&entry.Left, &entry.Right}) {
      side->Found = true;
      side->Folder = info.size == -2;
      side->FileSize = info.size == -2 ? 0 : info.size;
      side->FileTime = info.lastWrite;
    }
    database.WriteEntry(entry, true, 0, false);
  }
  database.Close(false, 0);
}

void BM_DecideWithDatabase(benchmark::State& state) {
  Twin();
  const pw::WideString name = pw::WindowsPathOf(
      (std::filesystem::temp_directory_path() / "pendrelsync-bench-decide.syncdb").string());
  SeedDatabase(name);
  scan::testing::RecordingHost host;
  double seconds = 0, before = 0;
  std::size_t entries = 0;
  int runs = 0;
  for (auto _ : state) {
    BenchProfile profile(host);
    ResetPeak();
    before = ResidentMegabytes();
    const auto start = Clock::now();
    auto database = std::make_unique<scan::tSyncSimpleMemDatabase>();
    database->Open(name, true);
    database->LeftVolIdx = 1;
    database->RightVolIdx = 2;
    profile.Database = std::move(database);
    profile.UseQuellin = true;
    entries = BuildList(profile);
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    ++runs;
  }
  Report(state, seconds, before, entries, runs);
}
BENCHMARK(BM_DecideWithDatabase)->Unit(benchmark::kMillisecond)->Iterations(3);

// The same listing through the whole list building: base paths, database folder, drives,
// traversers, the base-folder checks, the worker thread and the main sort.
void BM_DriverWithoutDatabase(benchmark::State& state) {
  scan::testing::RecordingHost host;
  double seconds = 0, before = 0;
  std::size_t entries = 0;
  int runs = 0;
  for (auto _ : state) {
    scan::testing::TestProfile profile(host, u"Bench");
    profile.LeftPath = pw::WindowsPathOf(bench::TreeOf(100000));
    profile.RightPath = pw::WindowsPathOf(Twin());
    profile.CopyLeftToRight = true;
    profile.Unattended = true;
    ResetPeak();
    before = ResidentMegabytes();
    const auto start = Clock::now();
    if (!profile.BuildFileList(true, true, true, true, 0, false)) {
      state.SkipWithError("the list building failed");
      return;
    }
    entries = profile.FileList.size();
    seconds += std::chrono::duration<double>(Clock::now() - start).count();
    ++runs;
  }
  Report(state, seconds, before, entries, runs);
}
BENCHMARK(BM_DriverWithoutDatabase)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RsyncDryRun(benchmark::State& state) {
  const std::string command =
      "rsync -a --delete -n '" + bench::TreeOf(100000) + "/' '" + Twin() + "/' >/dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("rsync failed");
  }
}
BENCHMARK(BM_RsyncDryRun)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
