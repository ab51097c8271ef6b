// File-time comparison per million pairs: the three-way comparison, the tolerant match
// with hour shifts and minutes, against a plain integer comparison and against comparing
// the two times' local date texts, as the pair decision once did.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "base/FileTimeCompare.h"
#include "platform/win/FileTime.h"

namespace {

using platform::win::FILETIME;
using platform::win::Int64;
using platform::win::UInt64;

struct TTimePair {
  FILETIME First;
  FILETIME Second;
};

constexpr Int64 kSecond = 10'000'000;

// Pairs a scan meets: equal, a fraction apart, a second or two apart, an hour apart (a
// zone shift), minutes and days apart; spread over three years.
const std::vector<TTimePair>& Pairs() {
  static const std::vector<TTimePair> pairs = [] {
    static constexpr Int64 kOffsets[] = {0,
                                         kSecond / 3,
                                         kSecond,
                                         2 * kSecond,
                                         3600 * kSecond,
                                         -3601 * kSecond,
                                         90 * kSecond,
                                         86'400 * kSecond};
    const UInt64 start = 129'068'640'000'000'000ULL;  // 2010-01-01 UTC
    std::vector<TTimePair> result;
    for (int i = 0; i < 1000; ++i) {
      const UInt64 first = start + UInt64(i) * 94'608'000ULL * kSecond / 1000 + UInt64(i) * 7919;
      const Int64 offset = kOffsets[i % std::size(kOffsets)];
      result.push_back(
          {FILETIME::FromValue(first), FILETIME::FromValue(UInt64(Int64(first) + offset))});
    }
    return result;
  }();
  return pairs;
}

// Seconds per million pairs, shown as ms or us.
void CountPairs(benchmark::State& state) {
  const double perIteration = double(Pairs().size());
  state.SetItemsProcessed(state.iterations() * Int64(perIteration));
  state.counters["per_million_pairs"] =
      benchmark::Counter(perIteration / 1e6, benchmark::Counter::kIsIterationInvariantRate |
                                                 benchmark::Counter::kInvert);
}

// Times in a fixed zone with daylight saving, so that local days and hours are real work.
void UseCentralEurope() {
  ::setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  ::tzset();
}

void BM_CompareFileTimes(benchmark::State& state) {
  const bool tolerant = state.range(0) != 0;
  state.SetLabel(tolerant ? "tolerant" : "exact");
  for (auto _ : state)
    for (const TTimePair& pair : Pairs())
      benchmark::DoNotOptimize(base::CompareFileTimes(pair.First, pair.Second, tolerant));
  CountPairs(state);
}
BENCHMARK(BM_CompareFileTimes)->Arg(0)->Arg(1);

void BM_FileTimesMatch(benchmark::State& state) {
  UseCentralEurope();
  const bool hourShifts = state.range(0) != 0;
  const bool minuteMode = state.range(1) != 0;
  state.SetLabel(std::string("tolerance 2 s") + (hourShifts ? ", hour shifts" : "") +
                 (minuteMode ? ", minutes" : ""));
  for (auto _ : state)
    for (const TTimePair& pair : Pairs())
      benchmark::DoNotOptimize(
          base::FileTimesMatch(pair.First, pair.Second, true, hourShifts, minuteMode, 1, 2));
  CountPairs(state);
}
BENCHMARK(BM_FileTimesMatch)->Args({0, 0})->Args({1, 0})->Args({1, 1});

// Baseline: the two 64-bit values compared, nothing more.
void BM_RawCompareBaseline(benchmark::State& state) {
  state.SetLabel("64-bit compare");
  for (auto _ : state)
    for (const TTimePair& pair : Pairs()) {
      const UInt64 a = pair.First.Value(), b = pair.Second.Value();
      benchmark::DoNotOptimize(a < b ? -1 : (a > b ? 1 : 0));
    }
  CountPairs(state);
}
BENCHMARK(BM_RawCompareBaseline);

// Baseline: both times written as local date texts with seconds and the texts compared,
// as the comparison without tolerance once worked.
void BM_LocalTextCompareBaseline(benchmark::State& state) {
  UseCentralEurope();
  state.SetLabel("localtime_r + strftime + strcmp");
  const auto text = [](const FILETIME& time, char(&buffer)[64]) {
    const std::time_t seconds =
        std::time_t(time.Value() / UInt64(kSecond)) - std::time_t(11'644'473'600LL);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    std::strftime(buffer, sizeof buffer, "%d.%m.%Y %H:%M:%S", &local);
  };
  for (auto _ : state)
    for (const TTimePair& pair : Pairs()) {
      char a[64], b[64];
      text(pair.First, a);
      text(pair.Second, b);
      benchmark::DoNotOptimize(std::strcmp(a, b));
    }
  CountPairs(state);
}
BENCHMARK(BM_LocalTextCompareBaseline);

}  // namespace
