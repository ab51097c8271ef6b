// pendrelsync-addprofile: writes a local backup profile into a settings INI file through
// the program's own profile storage, so that a settings file can be made without the
// foreground program.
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

namespace {

namespace win = platform::win;

constexpr const char* kUsage =
    "usage: pendrelsync-addprofile --ini FILE --name NAME --left FOLDER --right FOLDER\n"
    "                              [--every-minutes N]\n"
    "Stores a profile that copies new and changed files from the left folder to the right\n"
    "one. With --every-minutes the profile is scheduled at that interval, first due now.\n";

std::map<std::string, std::string> ReadOptions(int argc, char** argv) {
  std::map<std::string, std::string> options;
  for (int i = 1; i + 1 < argc; i += 2) options[argv[i]] = argv[i + 1];
  return options;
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
  const std::string& every = options["--every-minutes"];
  if (!every.empty() &&
      std::from_chars(every.data(), every.data() + every.size(), minutes).ec != std::errc()) {
    std::cerr << kUsage;
    return 2;
  }

  const auto ini =
      std::make_shared<base::TKZIniFile>(win::WindowsFormOf(win::Utf8ToWide(options["--ini"])));
  base::KZUseIni.store(ini);
  base::KZUseIniRead.store(ini);
  profile::tSyncProfileBase p(win::Utf8ToWide(options["--name"]));
  p.SetAdvancedDefaults();
  p.CopierCount = 1;
  p.LeftPath = win::WindowsFormOf(win::Utf8ToWide(options["--left"]));
  p.RightPath = win::WindowsFormOf(win::Utf8ToWide(options["--right"]));
  p.CopyLeftToRight = true;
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
