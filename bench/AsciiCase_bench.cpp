// ASCII upper-casing of file names against a byte-by-byte baseline.
#include <benchmark/benchmark.h>

#include <string>

#include "base/TextHelpers.h"

namespace {

// Both benchmarks convert this one name, so their times compare directly; DoNotOptimize keeps the
// unused results from being optimized away.
const std::string kName = "Documents/Projects/2024/Quarterly Report - Final (v3).docx";

// Changes only "a" to "z", so digits, punctuation and bytes outside ASCII stay as they are.
std::string UpperBytewise(const std::string& text) {
  std::string result(text);
  for (auto& c : result)
    if (c >= 'a' && c <= 'z') c = char(c - 0x20);
  return result;
}

void BM_UpperCaseAscii(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(base::UpperCaseAscii(kName));
}

void BM_UpperBytewiseBaseline(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(UpperBytewise(kName));
}

}  // namespace

BENCHMARK(BM_UpperCaseAscii);
BENCHMARK(BM_UpperBytewiseBaseline);
