// pendrelsync-addprofile: writes a local backup profile into a settings INI file through
// the program's own profile storage, so that a settings file can be made without the
// foreground program; sets and shows the stored options of a profile by name.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/Paths.h"
#include "base/RemoteUrls.h"
#include "base/SettingsStore.h"
#include "engine/ProfileRunClaim.h"
#include "platform/forms/Clock.h"
#include "platform/win/CommandLine.h"
#include "platform/win/HostPath.h"
#include "platform/win/Text.h"
#include "profile/OptionColumns.h"
#include "profile/SyncProfileBase.h"
#include "scan/DatabaseOpening.h"
#include "scheduler/ProfileShapes.h"
#include "transports/Certificates.h"
#include "transports/FTPFolderTraverse.h"
#include "transports/TransportHelpers.h"
#include "windows/VRLDCustomizeMain.h"

namespace {

namespace win = platform::win;
namespace method_code = transports::method_code;

constexpr const char* kUsage =
    "usage: pendrelsync-addprofile --ini FILE --name NAME --left SIDE --right SIDE\n"
    "                              [--every-minutes N] [--copiers N] [--two-way] [--replace]\n"
    "                              [--password-file FILE] [--key FILE]\n"
    "                              [--option NAME=VALUE]... [--password-stdin NAME]\n"
    "       pendrelsync-addprofile --ini FILE --name NAME --option NAME=VALUE...\n"
    "       pendrelsync-addprofile --ini FILE --show NAME\n"
    "       pendrelsync-addprofile --list-options\n"
    "Stores a profile that copies new and changed files from the left side to the right\n"
    "one. A side is a folder or a URL such as ftp://USER@HOST:PORT/FOLDER, or for a WebDAV\n"
    "server webdav://USER@HOST:PORT/FOLDER (davs:// over HTTPS); an http:// or https:// URL is\n"
    "a web site read through its pages, to be mirrored into a folder (left side); for an S3\n"
    "bucket s3://KEYID@BUCKET/FOLDER (the password is the secret key).\n"
    "The log-on password of a URL comes from the first line of --password-file FILE or from\n"
    "the environment variable PENDRELSYNC_PASSWORD, never from the command line. An\n"
    "sftp://USER@HOST:PORT/FOLDER side logs on by password, or with --key FILE by the SSH key\n"
    "pair FILE and FILE.pub (right side only); the server's host key must be in the user's\n"
    "~/.ssh/known_hosts or in the file the setting \"SFTPKnownHostsFile\" of section \"Main\"\n"
    "names.\n"
    "With --every-minutes the profile is scheduled at that interval, first due now.\n"
    "--copiers N copies up to N files at once (1 to 100; default 1). --two-way synchronises\n"
    "both ways and keeps the change-tracking database, so that deletions and changes on\n"
    "either side are carried to the other. A name that is stored already is refused;\n"
    "--replace stores the profile anew and deletes its old database, so that its next run\n"
    "compares the folders afresh (refused while the profile runs).\n"
    "--option NAME=VALUE sets a stored option by its name (repeatable): yes or no for a\n"
    "flag, a number, a text; without --left and --right it changes only those options of the\n"
    "stored profile NAME. --password-stdin NAME reads the password option NAME from the first\n"
    "line of standard input (passwords are not taken from the command line). --show NAME\n"
    "prints the stored profile's options as NAME=VALUE lines that --option takes back\n"
    "(passwords left out); "
    "--list-options lists the options with the values they take.\n";

constexpr const char* kValuedSwitches[] = {
    "--ini",     "--name",           "--left", "--right",         "--every-minutes",
    "--copiers", "--password-stdin", "--show", "--password-file", "--key"};
constexpr const char* kFlagSwitches[] = {"--two-way", "--replace", "--list-options"};
// Switches that describe a new profile, not a change of a stored one.
constexpr const char* kNewProfileSwitches[] = {"--every-minutes", "--copiers",       "--two-way",
                                               "--replace",       "--password-file", "--key"};
constexpr char16_t kPasswordVariable[] = u"PENDRELSYNC_PASSWORD";

template <std::size_t N>
bool Among(const char* const (&names)[N], const std::string& name) {
  return std::ranges::find(names, name) != std::end(names);
}

struct Options {
  std::map<std::string, std::string> Values;
  std::vector<std::string> Settings;  // the NAME=VALUE of each --option, in order
  bool Help = false;
  std::string Problem;  // a switch that cannot be taken; empty when all can

  bool Has(const std::string& name) const { return Values.contains(name); }
  std::string operator[](const std::string& name) const {
    const auto found = Values.find(name);
    return found == Values.end() ? std::string() : found->second;
  }
  // Whether the options store a new profile, rather than change or show a stored one.
  bool StoresNew() const { return Has("--left") || Has("--right"); }
};

// What the switches leave out or ask at once that cannot go together; empty when nothing.
std::string ModeProblem(const Options& options) {
  const auto missing = [&options](std::initializer_list<const char*> needed) -> std::string {
    for (const char* name : needed) {
      if (options[name].empty()) return std::string("the switch \"") + name + "\" is missing";
    }
    return "";
  };
  if (options.Has("--list-options")) return "";
  if (options.Has("--show")) {
    if (options.StoresNew() || !options.Settings.empty() || options.Has("--password-stdin") ||
        options.Has("--password-file")) {
      return "--show only prints a stored profile; change it in a run of its own";
    }
    return missing({"--ini"});
  }
  if (options.StoresNew()) return missing({"--ini", "--name", "--left", "--right"});
  if (const std::string problem = missing({"--ini", "--name"}); !problem.empty()) return problem;
  for (const char* name : kNewProfileSwitches) {
    if (options.Has(name)) {
      return std::string("\"") + name +
             "\" stores a new profile: give --left and --right too, or change a stored "
             "profile with --option alone";
    }
  }
  if (options.Settings.empty() && !options.Has("--password-stdin")) {
    return "give --left and --right to store a new profile, or --option to change a stored one";
  }
  return "";
}

Options ReadOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc && options.Problem.empty(); ++i) {
    const std::string name = argv[i];
    if (name == "--help" || name == "-h") {
      options.Help = true;
    } else if (Among(kFlagSwitches, name)) {
      options.Values[name] = "yes";
    } else if (name != "--option" && !Among(kValuedSwitches, name)) {
      options.Problem = "unknown switch \"" + name + "\"";
    } else if (i + 1 >= argc) {
      options.Problem = "the switch \"" + name + "\" needs a value";
    } else if (name == "--option") {
      options.Settings.push_back(argv[++i]);
    } else {
      options.Values[name] = argv[++i];
    }
  }
  if (options.Problem.empty()) options.Problem = ModeProblem(options);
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

int Fail(const std::string& problem) {
  std::cerr << "pendrelsync-addprofile: " << problem << '\n';
  return 2;
}

// ---- Options by name.

struct OptionSetting {
  const profile::OptionField* field;
  std::string text;
};

// The field an option names and whether the tool may set it; the problem, for the user,
// when not.
std::optional<std::string> SettableField(const std::string& name,
                                         const profile::OptionField*& field) {
  field = profile::FindOptionField(name);
  if (!field) return "unknown option \"" + name + "\"; --list-options lists the options";
  if (field->derived) {
    return name + " follows other settings when the profile is stored; it cannot be set";
  }
  return std::nullopt;
}

// The settings of the command line's --option switches, each checked against its field.
std::optional<std::string> ReadCommandLineSettings(const Options& options,
                                                   std::vector<OptionSetting>& settings) {
  for (const std::string& setting : options.Settings) {
    const auto equals = setting.find('=');
    if (equals == std::string::npos) return "--option takes NAME=VALUE, not \"" + setting + "\"";
    const std::string name = setting.substr(0, equals);
    const profile::OptionField* field = nullptr;
    if (auto problem = SettableField(name, field)) return problem;
    if (field->kind == profile::OptionKind::Secret) {
      return name + " is a password and is not taken from the command line, where other " +
             "users can read it; give --password-stdin " + name +
             " and write it to the tool's standard input";
    }
    settings.push_back({field, setting.substr(equals + 1)});
  }
  return std::nullopt;
}

// The first line of a password's input, without its line end; nothing when there is none.
std::optional<std::string> FirstLine(std::istream& input) {
  std::string line;
  if (!std::getline(input, line)) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// The password option --password-stdin names, from the first line of standard input.
std::optional<std::string> ReadPasswordFromInput(const std::string& name,
                                                 std::vector<OptionSetting>& settings) {
  const profile::OptionField* field = nullptr;
  if (auto problem = SettableField(name, field)) return problem;
  if (field->kind != profile::OptionKind::Secret) {
    return "--password-stdin takes a password option; " + name + " is none: give --option " + name +
           "=VALUE";
  }
  const std::optional<std::string> password = FirstLine(std::cin);
  if (!password) return "no password on standard input for " + name;
  settings.push_back({field, *password});
  return std::nullopt;
}

// Sets the options on the profile and checks that its option value keeps each one as given;
// the problem, for the user, when one cannot be set or kept (the profile may then hold some
// of them, and must not be stored).
std::optional<std::string> ApplySettings(const std::vector<OptionSetting>& settings,
                                         profile::tSyncProfileBase& p) {
  for (const OptionSetting& setting : settings) {
    if (auto problem = profile::SetOptionFromText(*setting.field, p, setting.text)) {
      return problem;
    }
  }
  profile::tSyncProfileBase kept;
  kept.Decode(p.EncodeOptions(true));
  for (const OptionSetting& setting : settings) {
    // The list sections keep their texts as they are.
    if (!profile::FindColumnOfField(*setting.field)) continue;
    const std::string given = profile::OptionValueText(*setting.field, p);
    const std::string stored = profile::OptionValueText(*setting.field, kept);
    if (given != stored) {
      const bool secret = setting.field->kind == profile::OptionKind::Secret;
      return std::string(setting.field->name) + "=" + (secret ? "..." : given) +
             " cannot be kept with the profile's other settings" +
             (secret ? "" : ": it would read \"" + stored + "\"") + " (" + setting.field->name +
             ": " + profile::OptionMeaning(*setting.field) + ")";
    }
  }
  return std::nullopt;
}

int ListOptions() {
  for (const profile::OptionField* field : profile::StoredOptionFields()) {
    std::cout << std::left << std::setw(32) << field->name << ' ' << std::setw(12)
              << profile::OptionKindName(field->kind) << ' ' << profile::OptionMeaning(*field)
              << "; " << profile::AcceptedValuesText(*field) << '\n';
  }
  return 0;
}

// A folder as its Linux path, any other value (a URL with its user) as --option takes it.
std::string ShownValue(const profile::OptionField& field, profile::tSyncProfileBase& p) {
  const std::string value = profile::OptionValueText(field, p);
  if (field.kind != profile::OptionKind::Path || base::IsRemoteUrlA(value)) return value;
  return base::DisplayPathOfA(win::Utf8ToWide(value));
}

int ShowProfile(const Options& options) {
  const std::string name = options["--show"];
  profile::tSyncProfileBase p(win::Utf8ToWide(name));
  if (!p.ReadFromReg()) return Fail("no profile \"" + name + "\" is stored in " + options["--ini"]);
  for (const profile::OptionField* field : profile::StoredOptionFields()) {
    // Passwords are never shown; what follows other settings is not set.
    if (field->derived) continue;
    if (profile::HoldsPassword(*field, p)) {
      if (field->kind == profile::OptionKind::Path) {
        std::cerr << field->name << " is left out: its URL holds a password\n";
      }
      continue;
    }
    std::cout << field->name << '=' << ShownValue(*field, p) << '\n';
  }
  return 0;
}

// ---- Storing.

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

// ---- Sides.

struct SidePaths {
  win::WideString left;
  win::WideString right;
  // The transport method of each side: the one its URL's scheme names, else the default.
  int leftMethod = 0;
  int rightMethod = 0;
};

// A WebDAV side given as webdav:// or davs:// is stored as the http:// or https:// URL it
// stands for, served by the WebDAV transport; an http:// or https:// side is a read-only web
// site, served by the HTTP transport; s3:// (the bucket as host) is served by the S3
// transport. Other sides keep their URL and method.
int TakeWebScheme(win::WideString& url) {
  struct WebScheme {
    std::u16string_view given;
    std::u16string_view stored;
    int method;
  };
  static constexpr WebScheme kSchemes[] = {{u"webdav://", u"http://", method_code::kWebDav},
                                           {u"davs://", u"https://", method_code::kWebDav},
                                           {u"http://", u"http://", method_code::kHttp},
                                           {u"https://", u"https://", method_code::kHttp}};
  for (const WebScheme& scheme : kSchemes) {
    if (win::StartsWithAsciiIgnoringCase(url, scheme.given)) {
      url = win::WideString(scheme.stored) + url.substr(scheme.given.size());
      return scheme.method;
    }
  }
  // An ftp:// side gets the FTP transport that sets times with MFMT, compresses with MODE Z
  // and lists a tree in parts: what most servers offer. A stored profile without a method
  // keeps the default one.
  if (win::StartsWithAsciiIgnoringCase(url, u"ftp://")) return method_code::kIndyFtp;
  return win::StartsWithAsciiIgnoringCase(url, u"s3://") ? method_code::kS3 : 0;
}

// The log-on password of the URL sides: the first line of --password-file, else the
// environment variable; nothing when neither gives one.
std::optional<std::string> ReadSidePassword(const Options& options,
                                            std::optional<std::string>& password) {
  if (!options.Has("--password-file")) {
    const win::WideString variable = win::GetEnvironmentVariable(kPasswordVariable);
    if (!variable.empty()) password = win::WideToUtf8(variable);
    return std::nullopt;
  }
  const std::string file = options["--password-file"];
  std::ifstream input(file);
  password = FirstLine(input);
  if (!password || password->empty()) {
    return "--password-file: no password could be read from the first line of " + file;
  }
  return std::nullopt;
}

// A side as the profile stores it: a folder in its Windows form, or a URL with the password
// put in beside its user, as the profile keeps a log-on (scrambled when stored).
std::optional<std::string> SidePath(const std::string& side, const std::string& text,
                                    const std::optional<std::string>& password,
                                    win::WideString& path, int& transportMethod) {
  win::WideString given = win::Utf8ToWide(text);
  transportMethod = TakeWebScheme(given);
  if (!base::IsRemoteUrl(given)) {
    path = win::WindowsFormOf(given);
    return std::nullopt;
  }
  if (!base::SplitUrl(given, false).Password.empty()) {
    return "the URL of " + side +
           " holds a password; a password is never taken from the command line, where other "
           "users can read it: give the URL without it (ftp://USER@HOST:PORT/FOLDER) and the "
           "password in --password-file FILE or the environment variable PENDRELSYNC_PASSWORD";
  }
  const base::TUrlCredentials split = base::SplitCredentialsFromUrl(given);
  path = split.Credentials.empty() || !password
             ? given
             : base::InsertCredentialsIntoUrl(
                   split.Url, split.Credentials + u":" + win::Utf8ToWide(*password));
  return std::nullopt;
}

// Both sides as the profile stores them; the problem, for the user, when one cannot be.
std::optional<std::string> ReadSidePaths(const Options& options, SidePaths& sides) {
  std::optional<std::string> password;
  if (auto problem = ReadSidePassword(options, password)) return problem;
  if (auto problem =
          SidePath("--left", options["--left"], password, sides.left, sides.leftMethod)) {
    return problem;
  }
  if (auto problem =
          SidePath("--right", options["--right"], password, sides.right, sides.rightMethod)) {
    return problem;
  }
  const auto named = [](const win::WideString& path) {
    return base::IsRemoteUrl(path) && !base::SplitCredentialsFromUrl(path).Credentials.empty();
  };
  if (options.Has("--password-file") && !named(sides.left) && !named(sides.right)) {
    return "--password-file is given, but neither side is a URL with a user "
           "(ftp://USER@HOST:PORT/FOLDER)";
  }
  return std::nullopt;
}

// A side's URL that names a port no server can have: a server must not be reached, and
// sent the log-on, on another port in its place. The problem, for the user; nothing when
// both sides are fine.
std::optional<std::string> SidePortProblem(const profile::tSyncProfileBase& p) {
  const std::pair<const char*, const win::WideString*> sides[] = {{"left", &p.LeftPath},
                                                                  {"right", &p.RightPath}};
  for (const auto& [side, path] : sides) {
    if (!base::IsRemoteUrl(*path)) continue;
    if (const auto problem = transports::UrlPortProblem(*path)) {
      return std::string("the URL of the ") + side + " side cannot be used: " + *problem +
             "; give the server's port, or none for the usual port of the URL's kind";
    }
  }
  return std::nullopt;
}

constexpr int kSftpPasswordLogOn = 4;
constexpr int kSftpKeyLogOn = 2;

bool IsSftpUrl(const win::WideString& path) {
  std::string scheme = win::WideToUtf8(path.substr(0, 7));
  std::ranges::transform(scheme, scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  return scheme == "sftp://";
}

// An sftp:// side uses the SFTP transport on port 22 unless its URL names another.
void ShapeSftpSide(const win::WideString& path, profile::TFTPSettings& ftp) {
  if (!IsSftpUrl(path)) return;
  ftp.TransportMethod = method_code::kSftp;
  ftp.Port = 22;
  ftp.SftpAuthTypes = kSftpPasswordLogOn;
}

// The private key file of --key, made absolute; the problem, for the user, when the right
// side cannot log on with it.
std::optional<std::string> KeyPairFile(const Options& options, const SidePaths& sides,
                                       std::string& privateKey) {
  if (!options.Has("--key")) return std::nullopt;
  if (!IsSftpUrl(sides.right)) {
    return "--key logs on to an sftp:// right side, and --right is none";
  }
  privateKey = std::filesystem::absolute(options["--key"]).string();
  for (const std::string& file : {privateKey, privateKey + ".pub"}) {
    if (!std::ifstream(file)) {
      return "--key: the key file " + file +
             " cannot be read; give the private key, whose public key is beside it with the "
             "ending .pub";
    }
  }
  return std::nullopt;
}

// The key pair as the entry of the certificate list named after the profile, which the right
// side logs on with.
void UseKeyPair(const std::string& privateKey, profile::tSyncProfileBase& p) {
  const std::string name =
      win::WideToUtf8(p.ProfileName).substr(0, transports::TCertificates::kMaxNameLength);
  transports::ClientCertificates.Load();
  if (const int stored = transports::ClientCertificates.Find(name); stored > 0) {
    transports::ClientCertificates.Delete(stored);
  }
  transports::ClientCertificates.Add(name, privateKey, privateKey + ".pub");
  p.RightFtp.Certificate = name;
  p.RightFtp.SftpAuthTypes = kSftpKeyLogOn;
}

// A new profile as the switches describe it.
void ShapeNewProfile(const Options& options, const SidePaths& sides, int minutes, int copiers,
                     profile::tSyncProfileBase& p) {
  p.SetAdvancedDefaults();
  // The ports as the stored value reads them back, so that a later change of another option
  // leaves their columns as they are.
  for (profile::TFTPSettings* ftp : {&p.LeftFtp, &p.RightFtp}) ftp->Port = ftp->ProxyPort = 21;
  // Servers name files in UTF-8 as this system does: a name in any script keeps its bytes.
  using profile::option_bits::kUtf8Names;
  if (base::IsRemoteUrl(sides.left)) p.LeftFtp.OptionBits |= kUtf8Names;
  if (base::IsRemoteUrl(sides.right)) p.RightFtp.OptionBits |= kUtf8Names;
  ShapeSftpSide(sides.left, p.LeftFtp);
  ShapeSftpSide(sides.right, p.RightFtp);
  p.CopierCount = copiers;
  p.LeftPath = sides.left;
  p.RightPath = sides.right;
  if (sides.leftMethod) p.LeftFtp.TransportMethod = sides.leftMethod;
  if (sides.rightMethod) p.RightFtp.TransportMethod = sides.rightMethod;
  p.CopyLeftToRight = true;
  // A real-time profile first compares its folders in full: changes alone miss the files
  // that were there before monitoring began.
  p.EngineOption1256Bit2 = true;
  if (options.Has("--two-way")) scheduler::MakeTwoWay(p);
  // A server may list times only to the minute, or to the day for older files: with the
  // database, the time it lists for an upload is read back, so that the next run knows the
  // file as unchanged rather than copying it again.
  if (p.UseQuellin) {
    p.DetectUnchangedLeft = base::IsRemoteUrl(p.LeftPath);
    p.DetectUnchangedRight = base::IsRemoteUrl(p.RightPath);
  }
  if (minutes > 0) {
    p.TimerOn = true;
    p.IntervalMinutes = minutes;
    p.NextRun = platform::forms::RealClock().Now();
  }
}

// Stores the profile the options describe; 0, or 2 with the reason told.
int StoreProfile(const Options& options, const std::vector<OptionSetting>& settings, int minutes,
                 int copiers) {
  SidePaths sides;
  if (const auto problem = ReadSidePaths(options, sides)) return Fail(*problem);
  std::string privateKey;
  if (const auto problem = KeyPairFile(options, sides, privateKey)) return Fail(*problem);
  profile::tSyncProfileBase p(win::Utf8ToWide(options["--name"]));
  ShapeNewProfile(options, sides, minutes, copiers, p);
  if (const auto problem = ApplySettings(settings, p)) return Fail(*problem);
  if (const auto problem = SidePortProblem(p)) return Fail(*problem);
  std::optional<engine::TProfileRunClaim> claim;
  if (const auto problem = MakeRoomFor(options, claim)) return Fail(*problem);
  if (!privateKey.empty()) UseKeyPair(privateKey, p);
  p.SaveToReg();
  std::cout << "Profile \"" << options["--name"] << "\" stored in " << options["--ini"] << '\n';
  return 0;
}

// Changes the given options of a stored profile; the others stay as they are.
int ChangeProfile(const Options& options, const std::vector<OptionSetting>& settings) {
  const std::string name = options["--name"];
  profile::tSyncProfileBase p(win::Utf8ToWide(name));
  if (!p.ReadFromReg()) {
    return Fail("no profile \"" + name + "\" is stored in " + options["--ini"] +
                "; give --left and --right to store a new one");
  }
  if (const auto problem = ApplySettings(settings, p)) return Fail(*problem);
  if (const auto problem = SidePortProblem(p)) return Fail(*problem);
  p.SaveToReg();
  std::cout << "Profile \"" << name << "\" changed in " << options["--ini"] << '\n';
  return 0;
}

// The settings store on the INI file while the tool works.
class SettingsFileScope {
 public:
  explicit SettingsFileScope(const std::string& path)
      : ini_(std::make_shared<base::TKZIniFile>(win::WindowsFormOf(win::Utf8ToWide(path)))) {
    base::KZUseIni.store(ini_);
    base::KZUseIniRead.store(ini_);
  }
  ~SettingsFileScope() {
    base::KZUseIni.store(nullptr);
    base::KZUseIniRead.store(nullptr);
  }
  SettingsFileScope(const SettingsFileScope&) = delete;
  SettingsFileScope& operator=(const SettingsFileScope&) = delete;

 private:
  std::shared_ptr<base::TKZIniFile> ini_;
};

int Run(const Options& options) {
  if (options.Has("--list-options")) return ListOptions();
  std::vector<OptionSetting> settings;
  if (const auto problem = ReadCommandLineSettings(options, settings)) return Fail(*problem);
  if (options.Has("--password-stdin")) {
    if (const auto problem = ReadPasswordFromInput(options["--password-stdin"], settings)) {
      return Fail(*problem);
    }
  }
  int minutes = 0;
  int copiers = 1;
  // The stored profile keeps at most 100 copiers.
  if (!ReadNumber(options["--every-minutes"], 0, 1000000, 0, minutes))
    return Refuse("--every-minutes takes a number of minutes");
  if (!ReadNumber(options["--copiers"], 1, 100, 1, copiers))
    return Refuse("--copiers takes a number from 1 to 100");

  const SettingsFileScope scope(options["--ini"]);
  if (options.Has("--show")) return ShowProfile(options);
  if (!options.StoresNew()) return ChangeProfile(options, settings);
  return StoreProfile(options, settings, minutes, copiers);
}

}  // namespace

int main(int argc, char** argv) {
  win::SetCommandLine(argc, argv);
  // Profiles it stores carry the product name the program runs under.
  const windows::TProgramBranding branding(std::cerr, "pendrelsync-addprofile");
  if (const windows::TForm1* applied = windows::AppliedBranding())
    windows::ApplyBrandedProductName(*applied);
  const Options options = ReadOptions(argc, argv);
  if (options.Help) {
    std::cout << kUsage;
    return 0;
  }
  if (!options.Problem.empty()) return Refuse(options.Problem);
  return Run(options);
}
