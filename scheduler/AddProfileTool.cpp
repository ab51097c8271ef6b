// pendrelsync-addprofile: writes a local backup profile into a settings INI file through
// the program's own profile storage, so that a settings file can be made without the
// foreground program.
#include <algorithm>
#include <charconv>
#include <iostream>
#include <map>
#include <optional>
#include <string>

#include "base/SettingsStore.h"
#include "engine/ProfileRunClaim.h"
#include "platform/forms/Clock.h"
#include "platform/win/CommandLine.h"
#include "platform/win/HostPath.h"
#include "platform/win/Text.h"
#include "profile/SyncProfileBase.h"
#include "scan/DatabaseOpening.h"
#include "scheduler/ProfileShapes.h"

namespace {

namespace win = platform::win;

constexpr const char* kUsage =
    "usage: pendrelsync-addprofile --ini FILE --name NAME --left FOLDER --right FOLDER\n"
    "                              [--every-minutes N] [--copiers N] [--two-way] [--replace]\n"
    "Stores a profile that copies new and changed files from the left folder to the right\n"
    "one. With --every-minutes the profile is scheduled at that interval, first due now.\n"
    "--copiers N copies up to N files at once (1 to 100; default 1). --two-way synchronises\n"
    "both ways and keeps the change-tracking database, so that deletions and changes on\n"
    "either side are carried to the other. A name that is stored already is refused;\n"
    "--replace stores the profile anew and deletes its old database, so that its next run\n"
    "compares the folders afresh (refused while the profile runs).\n";

constexpr const char* kValuedSwitches[] = {"--ini",   "--name",          "--left",
                                           "--right", "--every-minutes", "--copiers"};
constexpr const char* kFlagSwitches[] = {"--two-way", "--replace"};

template <std::size_t N>
bool Among(const char* const (&names)[N], const std::string& name) {
  return std::ranges::find(names, name) != std::end(names);
}

struct Options {
  std::map<std::string, std::string> Values;
  bool Help = false;
  std::string Problem;  // a switch that cannot be taken; empty when all can

  bool Has(const std::string& name) const { return Values.contains(name); }
  std::string operator[](const std::string& name) const {
    const auto found = Values.find(name);
    return found == Values.end() ? std::string() : found->second;
  }
};

Options ReadOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc && options.Problem.empty(); ++i) {
    const std::string name = argv[i];
    if (name == "--help" || name == "-h") {
      options.Help = true;
    } else if (Among(kFlagSwitches, name)) {
      options.Values[name] = "yes";
    } else if (!Among(kValuedSwitches, name)) {
      options.Problem = "unknown switch \"" + name + "\"";
    } else if (i + 1 < argc) {
      options.Values[name] = argv[++i];
    } else {
      options.Problem = "the switch \"" + name + "\" needs a value";
    }
  }
  for (const char* needed : {"--ini", "--name", "--left", "--right"}) {
    if (options.Problem.empty() && options[needed].empty())
      options.Problem = std::string("the switch \"") + needed + "\" is missing";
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

int Refuse(const std::string& problem) {
  std::cerr << "pendrelsync-addprofile: " << problem << "\n" << kUsage;
  return 2;
}

// Makes room for a profile of the name: nothing to do for a new name; a stored one only
// with --replace, and then its old database goes, under the profile's run claim, which
// `claim` keeps until the new profile is stored, so that no run of it is under way. The
// problem, for the user, when it cannot be done.
std::optional<std::string> MakeRoomFor(const Options& options,
                                       std::optional<engine::TProfileRunClaim>& claim) {
  const std::string name = options["--name"];
  profile::tSyncProfileBase stored(win::Utf8ToWide(name));
  if (!stored.ReadFromReg()) return std::nullopt;
  if (!options.Has("--replace")) {
    return "the profile \"" + name + "\" is stored already in " + options["--ini"] +
           "; give --replace to store it anew (its database then starts afresh)";
  }
  win::WideString problem;
  claim = engine::TProfileRunClaim::TryTake(stored.ProfileName, problem);
  if (claim && scan::DeleteDatabaseOf(stored, problem)) return std::nullopt;
  return "cannot replace the profile \"" + name + "\": " + win::WideToUtf8(problem);
}

// Stores the profile the options describe; 0, or 2 with the reason told.
int StoreProfile(const Options& options, int minutes, int copiers) {
  std::optional<engine::TProfileRunClaim> claim;
  if (const auto problem = MakeRoomFor(options, claim)) {
    std::cerr << "pendrelsync-addprofile: " << *problem << '\n';
    return 2;
  }
  profile::tSyncProfileBase p(win::Utf8ToWide(options["--name"]));
  p.SetAdvancedDefaults();
  p.CopierCount = copiers;
  p.LeftPath = win::WindowsFormOf(win::Utf8ToWide(options["--left"]));
  p.RightPath = win::WindowsFormOf(win::Utf8ToWide(options["--right"]));
  p.CopyLeftToRight = true;
  if (options.Has("--two-way")) scheduler::MakeTwoWay(p);
  if (minutes > 0) {
    p.TimerOn = true;
    p.IntervalMinutes = minutes;
    p.NextRun = platform::forms::RealClock().Now();
  }
  p.SaveToReg();
  std::cout << "Profile \"" << options["--name"] << "\" stored in " << options["--ini"] << '\n';
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  win::SetCommandLine(argc, argv);
  const Options options = ReadOptions(argc, argv);
  if (options.Help) {
    std::cout << kUsage;
    return 0;
  }
  if (!options.Problem.empty()) return Refuse(options.Problem);
  int minutes = 0;
  int copiers = 1;
  // The stored profile keeps at most 100 copiers.
  if (!ReadNumber(options["--every-minutes"], 0, 1000000, 0, minutes))
    return Refuse("--every-minutes takes a number of minutes");
  if (!ReadNumber(options["--copiers"], 1, 100, 1, copiers))
    return Refuse("--copiers takes a number from 1 to 100");

  const auto ini =
      std::make_shared<base::TKZIniFile>(win::WindowsFormOf(win::Utf8ToWide(options["--ini"])));
  base::KZUseIni.store(ini);
  base::KZUseIniRead.store(ini);
  const int exitCode = StoreProfile(options, minutes, copiers);
  base::KZUseIni.store(nullptr);
  base::KZUseIniRead.store(nullptr);
  return exitCode;
}
