// Mask matching per million names: compiled masks, mask lists, and fnmatch(3) as the baseline.
#include <benchmark/benchmark.h>
#include <fnmatch.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "base/MaskLists.h"
#include "base/WildcardMasks.h"
#include "platform/win/Text.h"

namespace {

using base::WideString;

// The same 1000 generated names go through compiled masks, masks given as text and fnmatch, and
// the time is scaled to a million names. The variants differ in where preparation falls: mask
// objects and the compiled list are built before the timed loop, while the text variants pass the
// mask text again for each name. For fnmatch, names and paths are turned into UTF-8 beforehand, so
// the conversion is not charged to it. DoNotOptimize keeps the compiler from dropping calls whose
// results are not used.
struct TNamedFile {
  WideString Name;
  WideString RelativePath;
};

// A mix of the names a backup scan meets, in a few folders, some deep.
std::vector<TNamedFile> SampleFiles() {
  static const std::array<std::u16string_view, 12> stems = {
      u"report",   u"Data",     u"IMG_",  u"notes",  u"README", u"data-backup",
      u"Rechnung", u"~$letter", u"setup", u"thumbs", u"index",  u"Übersicht"};
  static const std::array<std::u16string_view, 12> extensions = {
      u".txt", u".dat",  u".JPG", u".md", u"",      u".dot",
      u".pdf", u".docx", u".exe", u".db", u".html", u".xlsx"};
  static const std::array<std::u16string_view, 5> folders = {
      u"", u"projects\\2024\\", u"Photos\\Holiday\\", u"src\\lib\\cache\\", u"docs\\old\\"};
  std::vector<TNamedFile> files;
  for (int i = 0; i < 1000; ++i) {
    // 7919 and the prime 10007 share no factor, so the 1000 numbers all differ; the largest
    // product, 7,911,081, fits an int. For i = 7 the number is 55433 % 10007 = 5398.
    const std::string number = std::to_string(i * 7919 % 10007);
    WideString name = WideString(stems[i % stems.size()]) +
                      WideString(number.begin(), number.end()) +
                      WideString(extensions[(i / 3) % extensions.size()]);
    // Stem, extension and folder change at different paces, every 1, 3 and 5 names, so they mix
    // instead of moving in step. For i = 7 the path is "projects\2024\~$letter5398.JPG".
    files.push_back({name, WideString(folders[(i / 5) % folders.size()]) + name});
  }
  return files;
}

const std::vector<TNamedFile>& Files() {
  static const std::vector<TNamedFile> files = SampleFiles();
  return files;
}

constexpr std::array<std::u16string_view, 4> kMasks = {u"*.txt", u"*.*", u"data*.d?t",
                                                       u"[!~]*.doc?"};
// The same five entries appear in CompiledMaskList and in the fnmatch list, where ".bak" is
// written out as "*.bak"; a change here has to be made there too for the comparison to hold.
constexpr std::u16string_view kMaskList = u"*.tmp;~$*;*\\cache\\*;Docs\\Old;.bak";

// Seconds per million names, shown as ms or us.
void CountNames(benchmark::State& state, std::size_t namesPerIteration) {
  state.SetItemsProcessed(state.iterations() * namesPerIteration);
  // The library multiplies by the iterations, divides by the time and inverts the result. With
  // 1000 names in 50 us, 0.001 million / 0.00005 s is 20 million names per second, shown as 0.05 s
  // per million.
  state.counters["per_million_names"] = benchmark::Counter(
      double(namesPerIteration) / 1e6,
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_MaskObject(benchmark::State& state) {
  const base::TMaskObject mask{WideString(kMasks[state.range(0)])};
  state.SetLabel(platform::win::WideToUtf8(kMasks[state.range(0)]));
  for (auto _ : state)
    for (const TNamedFile& file : Files()) benchmark::DoNotOptimize(mask.Matches(file.Name));
  CountNames(state, Files().size());
}
// DenseRange includes both ends, so 0 to 3 covers the four masks, and a mask added to kMasks gets
// its own run.
BENCHMARK(BM_MaskObject)->DenseRange(0, kMasks.size() - 1);

void BM_MatchesWideMask(benchmark::State& state) {
  const std::u16string_view mask = kMasks[state.range(0)];
  state.SetLabel(platform::win::WideToUtf8(mask) + ", compiled for each name");
  for (auto _ : state)
    for (const TNamedFile& file : Files())
      benchmark::DoNotOptimize(base::MatchesWideMask(file.Name, mask));
  CountNames(state, Files().size());
}
BENCHMARK(BM_MatchesWideMask)->DenseRange(0, kMasks.size() - 1);

base::TMaskObjectList CompiledMaskList() {
  base::TMaskObjectList list;
  for (std::u16string_view mask : {u"*.tmp", u"~$*", u"*\\cache\\*", u"Docs\\Old", u"*.bak"})
    list.emplace_back(WideString(mask));
  return list;
}

void BM_MaskObjectList(benchmark::State& state) {
  const base::TMaskObjectList list = CompiledMaskList();
  state.SetLabel("5 compiled entries");
  for (auto _ : state)
    for (const TNamedFile& file : Files())
      benchmark::DoNotOptimize(
          base::MatchesMaskObjects(file.Name, file.RelativePath, &list, false));
  CountNames(state, Files().size());
}
BENCHMARK(BM_MaskObjectList);

void BM_MaskListText(benchmark::State& state) {
  state.SetLabel("5 entries as text");
  for (auto _ : state)
    for (const TNamedFile& file : Files())
      benchmark::DoNotOptimize(base::MatchesMaskList(file.Name, file.RelativePath, kMaskList, u""));
  CountNames(state, Files().size());
}
BENCHMARK(BM_MaskListText);

// The C library's matcher on UTF-8 names, ignoring case, for the same masks.
void BM_FnmatchBaseline(benchmark::State& state) {
  // fnmatch needs a real dot for "*.*", so a name without an extension does not match it here;
  // "[!~]" stands for one character other than "~".
  const std::string mask = platform::win::WideToUtf8(kMasks[state.range(0)]);
  std::vector<std::string> names;
  for (const TNamedFile& file : Files()) names.push_back(platform::win::WideToUtf8(file.Name));
  state.SetLabel(mask + ", fnmatch");
  for (auto _ : state)
    for (const std::string& name : names)
      benchmark::DoNotOptimize(::fnmatch(mask.c_str(), name.c_str(), FNM_CASEFOLD));
  CountNames(state, names.size());
}
BENCHMARK(BM_FnmatchBaseline)->DenseRange(0, kMasks.size() - 1);

// The same five entries for fnmatch: name masks on the name, path masks
// (with "/", since "\\" escapes there) on the relative path.
void BM_FnmatchListBaseline(benchmark::State& state) {
  struct TUtf8File {
    std::string Name, RelativePath;
  };
  std::vector<TUtf8File> files;
  for (const TNamedFile& file : Files()) {
    std::string path = platform::win::WideToUtf8(file.RelativePath);
    // Replacing single bytes is sound in UTF-8, where the byte of a backslash never occurs inside
    // a longer character such as the "Ü" of "Übersicht".
    std::ranges::replace(path, '\\', '/');
    files.push_back({platform::win::WideToUtf8(file.Name), path});
  }
  const auto matches = [](const TUtf8File& file) {
    // The first hit ends the search, so a name caught by "*.tmp" costs one call, and a file that
    // matches nothing costs all five.
    for (const char* mask : {"*.tmp", "~$*", "*.bak"})
      if (::fnmatch(mask, file.Name.c_str(), FNM_CASEFOLD) == 0) return true;
    for (const char* mask : {"*/cache/*", "docs/old/*"})
      if (::fnmatch(mask, file.RelativePath.c_str(), FNM_CASEFOLD) == 0) return true;
    return false;
  };
  state.SetLabel("5 entries, fnmatch");
  for (auto _ : state)
    for (const TUtf8File& file : files) benchmark::DoNotOptimize(matches(file));
  CountNames(state, files.size());
}
BENCHMARK(BM_FnmatchListBaseline);

}  // namespace
