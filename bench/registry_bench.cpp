// One setting written into hives of 1,000, 10,000 and 100,000 values: each write reads,
// changes and replaces the whole hive file, so its time follows the file's size.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/win/CommandLine.h"
#include "platform/win/Registry.h"
#include "platform/win/TempFolder.h"
#include "platform/win/Text.h"

namespace {

namespace win = platform::win;

// A scratch folder for the user hive, removed at the end.
class ScratchHive {
 public:
  // Writes the hive file directly instead of through the registry calls, so that even 100,000
  // values are set up quickly. The random number in the folder's name keeps runs apart.
  explicit ScratchHive(int values)
      : folder_(win::PrivateTempFolder() + "/registry-bench-" +
                std::to_string(std::random_device{}())) {
    std::filesystem::create_directories(folder_ + "/pendrelsync");
    win::SetEnvironmentVariable(u"XDG_CONFIG_HOME", win::Utf8ToWide(folder_));
    std::ofstream hive(folder_ + "/pendrelsync/user.reg", std::ios::binary);
    hive << "PENDRELSYNC REGISTRY 1\n[]\n[Software]\n[Software\\Trevanto]\n";
    // These lines follow the last section header, so the values belong to the key that the
    // benchmark opens.
    for (int i = 0; i < values; ++i) {
      hive << "Setting" << i << "=sz:a value of an ordinary length, " << i << "\n";
    }
  }
  ~ScratchHive() { std::filesystem::remove_all(folder_); }
  ScratchHive(const ScratchHive&) = delete;
  ScratchHive& operator=(const ScratchHive&) = delete;

 private:
  std::string folder_;
};

void BM_WriteOneSetting(benchmark::State& state) {
  // Declared before the key, and has to outlive its use: the folder goes only when the function
  // returns, after the key is closed.
  const ScratchHive scratch(int(state.range(0)));
  win::HKEY key = 0;
  if (win::RegCreateKeyExA(win::HKEY_CURRENT_USER, "Software\\Trevanto", 0, win::KEY_ALL_ACCESS,
                           &key) != win::ERROR_SUCCESS) {
    state.SkipWithError("the hive cannot be opened");
    return;
  }
  unsigned round = 0;
  for (auto _ : state) {
    // The text differs in each round, and the terminating zero is part of the data: round 7 writes
    // two bytes.
    const std::string data = std::to_string(++round) + '\0';
    if (win::RegSetValueExA(key, "Written", win::REG_SZ,
                            reinterpret_cast<const win::BYTE*>(data.data()),
                            win::DWORD(data.size())) != win::ERROR_SUCCESS) {
      state.SkipWithError("the write failed");
      // Leaves the loop instead of returning, so that the key is still closed.
      break;
    }
  }
  win::RegCloseKey(key);
}
BENCHMARK(BM_WriteOneSetting)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
