// pendrelsync-addprofile: writes a local backup profile into a settings INI file through
// the program's own profile storage, so that a settings file can be made without the
// foreground program.
#include <algorithm>
#include <charconv>
#include <iostream>
#include <map>
#include <string>

#include "base/SettingsStore.h"
#include "platform/forms/Clock.h"
#include "platform/win/CommandLine.h"
#include "platform/win/HostPath.h"
#include "platform/win/Text.h"
#include "profile/SyncProfileBase.h"
#include "scheduler/ProfileShapes.h"

namespace {

namespace win = platform::win;

constexpr const char* kUsage =
    "usage: pendrelsync-addprofile --ini FILE --name NAME --left FOLDER --right FOLDER\n"
    "                              [--every-minutes N] [--copiers N] [--two-way]\n"
    "Stores a profile that copies new and changed files from the left folder to the right\n"
    "one. With --every-minutes the profile is scheduled at that interval, first due now.\n"
    "--copiers N copies up to N files at once (1 to 100; default 1). --two-way synchronises\n"
    "both ways and keeps the change-tracking database, so that deletions and changes on\n"
    "either side are carried to the other.\n";

constexpr const char* kSwitches[] = {"--two-way"};

std::map<std::string, std::string> ReadOptions(int argc, char** argv) {
  std::map<std::string, std::string> options;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (std::ranges::find(kSwitches, name) != std::end(kSwitches)) {
      options[name] = "yes";
    } else if (i + 1 < argc) {
      options[name] = argv[++i];
    } else {
      options[name] = "";
    }
  }
  return options;
}

// The option's number, `fallback` when it is absent; false for a value that is no number
// within [low, high].
bool ReadNumber(const std::string& text, int low, int high, int fallback, int& value) {
  value = fallback;
  if (text.empty()) return true;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  return error == std::errc() && end == text.data() + text.size() && value >= low && value <= high;
}

}  // namespace

int main(int argc, char** argv) {
  win::SetCommandLine(argc, argv);
  auto options = ReadOptions(argc, argv);
  for (const char* needed : {"--ini", "--name", "--left", "--right"}) {
    if (options[needed].empty()) {
      std::cerr << kUsage;
      return 2;
    }
  }
  int minutes = 0;
  int copiers = 1;
  // The stored profile keeps at most 100 copiers.
  if (!ReadNumber(options["--every-minutes"], 0, 1000000, 0, minutes) ||
      !ReadNumber(options["--copiers"], 1, 100, 1, copiers)) {
    std::cerr << kUsage;
    return 2;
  }

  const auto ini =
      std::make_shared<base::TKZIniFile>(win::WindowsFormOf(win::Utf8ToWide(options["--ini"])));
  base::KZUseIni.store(ini);
  base::KZUseIniRead.store(ini);
  profile::tSyncProfileBase p(win::Utf8ToWide(options["--name"]));
  p.SetAdvancedDefaults();
  p.CopierCount = copiers;
  p.LeftPath = win::WindowsFormOf(win::Utf8ToWide(options["--left"]));
  p.RightPath = win::WindowsFormOf(win::Utf8ToWide(options["--right"]));
  p.CopyLeftToRight = true;
  if (options.contains("--two-way")) scheduler::MakeTwoWay(p);
  if (minutes > 0) {
    p.TimerOn = true;
    p.IntervalMinutes = minutes;
    p.NextRun = platform::forms::RealClock().Now();
  }
  p.SaveToReg();
  base::KZUseIni.store(nullptr);
  base::KZUseIniRead.store(nullptr);
  std::cout << "Profile \"" << options["--name"] << "\" stored in " << options["--ini"] << '\n';
  return 0;
}
