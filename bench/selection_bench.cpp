// A profile's selection of the files of a listing: include and exclude masks and the
// subfolder selection, per name test.
#include <benchmark/benchmark.h>

#include <array>
#include <string>
#include <vector>

#include "base/MaskLists.h"
#include "profile/SyncProfileBase.h"

namespace {

using profile::WideString;

// The final profile class keeps its selection items relative to the base folders.
class ScheduledProfile : public profile::tSyncProfileBase {
 public:
  bool UsesRelativeItems() const override { return true; }
};

// One file in the forms the tests need: the folder selection takes the full folder path and the
// name, the masks take the name and the path below the base.
struct TListedFile {
  WideString Folder;  // full path, as the list builder passes it
  WideString Name;
  WideString RelativePath;  // below the base, with the name
};

// A listing of a user's data folder: names of many kinds in selected and other folders.
std::vector<TListedFile> Listing() {
  static const std::array<std::u16string_view, 12> stems = {
      u"report",   u"Data",     u"IMG_",  u"notes",  u"README", u"data-backup",
      u"Rechnung", u"~$letter", u"setup", u"thumbs", u"index",  u"Übersicht"};
  static const std::array<std::u16string_view, 12> extensions = {
      u".txt", u".dat",  u".JPG", u".md", u".tmp",  u".dot",
      u".pdf", u".docx", u".exe", u".db", u".html", u".xlsx"};
  static const std::array<std::u16string_view, 8> folders = {
      u"Projects\\2024\\Offers", u"Photos\\2023\\Holiday",  u"Documents", u"src\\lib\\cache",
      u"Music\\Albums",          u"Projects\\Archive\\Old", u"Mail",      u"Photos\\2024"};
  std::vector<TListedFile> files;
  // Stems change with every file, extensions with every third and folders with every seventh, so
  // the kinds mix. File 10 becomes index9141.md in Photos\2023\Holiday: 79190 % 10007 is 9141, 10
  // / 3 picks the fourth extension and 10 / 7 the second folder.
  for (int i = 0; i < 1000; ++i) {
    const std::string number = std::to_string(i * 7919 % 10007);
    const WideString name = WideString(stems[i % stems.size()]) +
                            WideString(number.begin(), number.end()) +
                            WideString(extensions[(i / 3) % extensions.size()]);
    const WideString folder(folders[(i / 7) % folders.size()]);
    // The relative path starts with a backslash, so even a top folder has one on both sides, as a
    // mask like *\cache\* expects.
    files.push_back({u"C:\\Users\\ann\\Data\\" + folder, name, u"\\" + folder + u"\\" + name});
  }
  return files;
}

// The order matters: masks are set before the mask lists are built, and base paths and items
// before the items are loaded. The benchmark labels repeat the number of masks and items, so they
// have to change along with these texts.
void SetUp(ScheduledProfile& profile) {
  profile.LeftPathExpanded = u"C:\\Users\\ann\\Data";
  profile.RightPathExpanded = u"D:\\Backup\\Data";
  profile.FileMasks = u"*.doc;*.docx;*.xls*;*.pdf;*.txt;*.jpg;*.png;*.md;*.dat;[a-m]*.html";
  profile.ExcludeMasks =
      u"*.tmp;~$*;*.bak;Thumbs.db;*\\cache\\*;.git;node_modules;*.o;*.log;desktop.ini";
  profile.BuildMaskLists();
  profile.UseSubfolderSelection = true;
  // The items are full folder paths without the drive, separated by commas. Five of the eight
  // folders of the listing lie at or below one named here; src, Music and Projects\Archive do not,
  // so the selection also has names to turn down.
  profile.BaseFolderItems =
      u"\\Users\\ann\\Data\\Projects\\2024*,\\Users\\ann\\Data\\Projects\\2023*,"
      u"\\Users\\ann\\Data\\Photos\\2024*,\\Users\\ann\\Data\\Photos\\2023\\Holiday,"
      u"\\Users\\ann\\Data\\Documents*,\\Users\\ann\\Data\\Mail*?,\\Users\\ann\\Data\\Notes,"
      u"\\Users\\ann\\Data\\Letters*,\\Users\\ann\\Data\\Invoices*,\\Users\\ann\\Data\\Taxes*,"
      u"\\Users\\ann\\Data\\Scans,\\Users\\ann\\Data\\Recipes*,\\Users\\ann\\Data\\Travel*,"
      u"\\Users\\ann\\Data\\School*,\\Users\\ann\\Data\\Work\\Contracts*,"
      u"\\Users\\ann\\Data\\Work\\Slides,\\Users\\ann\\Data\\Garden<plan.pdf|list.txt>,"
      u"\\Users\\ann\\Data\\Car*,\\Users\\ann\\Data\\House*,\\Users\\ann\\Data\\Health*/";
  profile.LoadBaseFolderItems(true);
}

// What the list builder asks of each listed file.
bool Selected(const ScheduledProfile& profile, const TListedFile& file) {
  // The tests run from left to right and stop at the first that fails, so the subfolder selection
  // is asked only about names that passed both masks. The measured time therefore depends on the
  // mix in the listing.
  return base::MatchesMaskObjects(file.Name, file.RelativePath, profile.IncludeMaskList.get(),
                                  true) &&
         !base::MatchesMaskObjects(file.Name, file.RelativePath, profile.ExcludeMaskList.get(),
                                   false) &&
         profile.SelectedFolderIncluded(file.Folder, file.Name, false, false, false, true) != 0;
}

// Nanoseconds per name test.
void CountTests(benchmark::State& state, std::size_t testsPerIteration) {
  // The rate is inverted into time per test: an iteration of 1,000 names that takes 0.5 ms gives
  // 500 ns.
  state.SetItemsProcessed(state.iterations() * testsPerIteration);
  state.counters["time_per_test"] =
      benchmark::Counter(double(testsPerIteration), benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

// The masks alone, for comparison.
void BM_ProfileMasks(benchmark::State& state) {
  ScheduledProfile profile;
  // Building the lists and the listing stays outside the timed loop, so only the matching is
  // measured.
  SetUp(profile);
  const std::vector<TListedFile> files = Listing();
  std::size_t selected = 0;
  for (auto _ : state)
    for (const TListedFile& file : files)
      selected += base::MatchesMaskObjects(file.Name, file.RelativePath,
                                           profile.IncludeMaskList.get(), true) &&
                  !base::MatchesMaskObjects(file.Name, file.RelativePath,
                                            profile.ExcludeMaskList.get(), false);
  // Uses the sum, since the compiler could otherwise drop the matching whose result nobody reads.
  benchmark::DoNotOptimize(selected);
  state.SetLabel("10 include and 10 exclude masks");
  CountTests(state, files.size());
}
// The same iterations and names as in the selection benchmark, so the difference between the two
// is what the subfolder selection adds.
BENCHMARK(BM_ProfileMasks)->Iterations(1000);

void BM_ProfileSelection(benchmark::State& state) {
  ScheduledProfile profile;
  SetUp(profile);
  const std::vector<TListedFile> files = Listing();
  std::size_t selected = 0;
  // Adds 1 for each selected file; the sum runs over all iterations.
  for (auto _ : state)
    for (const TListedFile& file : files) selected += Selected(profile, file);
  benchmark::DoNotOptimize(selected);
  state.SetLabel("10 include and 10 exclude masks, 20 selected subfolders");
  CountTests(state, files.size());
}
// 1,000 iterations of 1,000 names: a million name tests.
BENCHMARK(BM_ProfileSelection)->Iterations(1000);

}  // namespace
