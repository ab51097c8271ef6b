// Hand-offs through the parallel copier pool: 10,000 copies that finish at once, with one
// and with three copiers, so that a finished copier the run fails to notice shows as a
// 250 ms stall. The baseline is the same number of copies done by the run's own thread.
#include <benchmark/benchmark.h>

#include "testing/SyncProfileRunTesting.h"

namespace {

constexpr int kCopies = 10000;

void BM_PoolHandOffs(benchmark::State& state) {
  scan::testing::RecordingHost host;
  int missed = 0;
  for (auto _ : state) {
    engine::testing::PoolRun run{host};
    run.CopierCount = int(state.range(0));
    for (int i = 0; i < kCopies; ++i)
      static_cast<engine::testing::TestCopier*>(run.GetFreeCopier())->Start();
    run.WaitForCopiers(true);
    missed += run.MissedWakeUps;
  }
  state.SetItemsProcessed(state.iterations() * kCopies);
  state.counters["missed_wakeups"] = missed;
}
BENCHMARK(BM_PoolHandOffs)->Arg(1)->Arg(3)->Unit(benchmark::kMillisecond);

// The baseline: the run's thread does each copy itself.
void BM_SerialCopies(benchmark::State& state) {
  engine::testing::PoolCounters counters;
  for (auto _ : state) {
    for (int i = 0; i < kCopies; ++i) {
      ++counters.running;
      --counters.running;
      ++counters.done;
    }
  }
  state.SetItemsProcessed(state.iterations() * kCopies);
}
BENCHMARK(BM_SerialCopies)->Unit(benchmark::kMillisecond);

}  // namespace
