// The switch table of the command line and the resolution of "/INI=" paths.
#include "scheduler/ProgramParams.h"

#include <algorithm>
#include <functional>
#include <string_view>

#include "base/ProgramSwitches.h"
#include "platform/win/HostPath.h"
#include "platform/win/Text.h"
#include "profile/NextRun.h"
#include "profile/ProgramLogs.h"

namespace scheduler {

namespace {

using Handler = std::function<void(TProgramParams&, const WideString& value)>;

// A switch matches an argument exactly, or as a prefix whose value starts at a 1-based
// position and runs for at most maxLength characters (0: to the end of the argument).
struct SwitchRule {
  // Must be written in upper case, because MatchingRule compares it with an upper-cased argument;
  // a lower-case letter here could never match.
  std::u16string_view text;
  bool prefix;
  // For a prefix rule this is the length of text plus one: "/INI=" has 5 characters, so its value
  // starts at 6. Exact rules put 0 here, which ValueOf never reads.
  size_t valueStart;
  size_t maxLength;
  Handler apply;
};

// ValueOf turns this into npos; passed to substr as it is, 0 would give an empty value instead of
// the whole rest.
constexpr size_t kRest = 0;

// Looks for backslashes only, so the path must already be in Windows form. "C:\logs\run.log" gives
// "C:\logs", "C:\run.log" gives "C:", and a bare file name gives an empty folder.
WideString FolderOf(const WideString& path) {
  const auto slash = path.find_last_of(u'\\');
  return slash == WideString::npos ? WideString() : path.substr(0, slash);
}

// The pointer to member is captured by value, since the handler runs long after this call has
// returned. A flag made this way can only be switched on, so repeating the switch changes nothing.
Handler Flag(bool TProgramParams::*field) {
  return [field](TProgramParams& p, const WideString&) { p.*field = true; };
}

// Assigns rather than appends, so a later switch replaces the earlier value, and an empty one such
// as "/IMPORT=" clears it.
Handler Text(WideString TProgramParams::*field) {
  return [field](TProgramParams& p, const WideString& value) { p.*field = value; };
}

// The flag is set even for an empty value, which lets "/SETFTPUSER=" be told apart from no account
// switch at all.
Handler GlobalAccount(WideString TProgramParams::*field) {
  return [field](TProgramParams& p, const WideString& value) {
    p.*field = value;
    p.GlobalAccountGiven = true;
  };
}

// Names are neither checked nor compared, so one given twice is queued twice. RunXGiven belongs to
// the whole command line: after "/RUNX=A /RUN=B" it is true and does not tell which name brought
// it.
void QueueRun(TProgramParams& p, const WideString& name, bool runX) {
  p.RunQueue.push_back(name);
  if (runX) p.RunXGiven = true;
  p.RunnerMode = true;
  p.AutoStart = true;
}

// Built on the first call and kept until the program ends, so the rule pointers that MatchingRule
// hands out stay valid. The first match wins, but the order of rows decides nothing as long as
// every prefix ends in "=": "/RUNX=A" does not start with "/RUN=".
const std::vector<SwitchRule>& SwitchTable() {
  static const std::vector<SwitchRule> table = {
      {u"/AUTOSTART", false, 0, 0,
       [](TProgramParams& p, const WideString&) { p.AutoStart = p.Minimise = true; }},
      {u"/INI=", true, 6, kMaxSwitchValue, Text(&TProgramParams::IniFilePath)},
      {u"/IMPORT=", true, 9, kMaxSwitchValue, Text(&TProgramParams::ImportFile)},
      {u"/LOGPATH=", true, 10, kMaxSwitchValue, Text(&TProgramParams::LogFolder)},
      {u"/LOGFILE=", true, 10, kMaxSwitchValue,
       [](TProgramParams& p, const WideString& value) {
         p.LogFile = value;
         // The typed value may use forward slashes, which FolderOf would not find, hence the
         // conversion first. LogFolder is shared with "/LOGPATH=", so whichever of the two
         // switches comes later decides it.
         p.LogFolder = FolderOf(platform::win::WindowsFormOf(value));
       }},
      {u"/RUN=", true, 6, kMaxSwitchValue,
       [](TProgramParams& p, const WideString& value) { QueueRun(p, value, false); }},
      {u"/RUNX=", true, 7, kMaxSwitchValue,
       [](TProgramParams& p, const WideString& value) { QueueRun(p, value, true); }},
      {u"/CHANGE=", true, 9, kRest, Text(&TProgramParams::ChangeList)},
      {u"/SHUTDOWN", false, 0, 0, Flag(&TProgramParams::ShutdownAfterwards)},
      {u"/M", false, 0, 0,
       [](TProgramParams& p, const WideString&) { p.Minimise = p.UFlag = true; }},
      {u"/U", false, 0, 0, Flag(&TProgramParams::UFlag)},
      {u"/O", false, 0, 0, Flag(&TProgramParams::OFlag)},
      {u"/R", false, 0, 0, Flag(&TProgramParams::RFlag)},
      {u"/S", false, 0, 0, [](TProgramParams& p, const WideString&) { p.UFlag = p.SFlag = true; }},
      {u"/P", false, 0, 0, Flag(&TProgramParams::PFlag)},
      {u"/NOTRAY", false, 0, 0, Flag(&TProgramParams::NoTray)},
      {u"/T", false, 0, 0, Flag(&TProgramParams::ThreadRunner)},
      {u"/I", false, 0, 0, Flag(&TProgramParams::InThisProcess)},
      {u"/LEFT=", true, 7, kMaxSwitchValue, Text(&TProgramParams::LeftOverride)},
      {u"/RIGHT=", true, 8, kMaxSwitchValue, Text(&TProgramParams::RightOverride)},
      {u"/MASK=", true, 7, kMaxSwitchValue, Text(&TProgramParams::MaskOverride)},
      {u"/LOGST", false, 0, 0, Flag(&TProgramParams::LogSt)},
      {u"/LOGSEC", false, 0, 0, Flag(&TProgramParams::LogSec)},
      {u"/LOGTIMING", false, 0, 0, Flag(&TProgramParams::LogTiming)},
      {u"/LOGSHARES", false, 0, 0, Flag(&TProgramParams::LogShares)},
      {u"/LOGLIST", false, 0, 0, Flag(&TProgramParams::LogList)},
      {u"/GUITIMING", false, 0, 0, Flag(&TProgramParams::GuiTiming)},
      {u"/LOGFTP", false, 0, 0, Flag(&TProgramParams::LogFtp)},
      {u"/NODEMANGLE", false, 0, 0, Flag(&TProgramParams::NoDemangle)},
      {u"/NOMINIMIZE", false, 0, 0,
       [](TProgramParams& p, const WideString&) { p.Minimise = false; }},
      {u"/ASKPASSWORDS", false, 0, 0, Flag(&TProgramParams::AskForPasswords)},
      {u"/INSTALLTIMER", false, 0, 0, Flag(&TProgramParams::InstallTimer)},
      {u"/INSTALLSERVICE", false, 0, 0, Flag(&TProgramParams::InstallTimer)},
      {u"/INSTALLSCHEDULER", false, 0, 0, Flag(&TProgramParams::InstallScheduler)},
      {u"/SETENCRPASS=", true, 14, kRest, GlobalAccount(&TProgramParams::GlobalEncryptionPhrase)},
      {u"/SETSUBDOMAIN=", true, 15, kRest, GlobalAccount(&TProgramParams::GlobalSubdomain)},
      {u"/SETFTPUSER=", true, 13, kRest, GlobalAccount(&TProgramParams::GlobalUser)},
      {u"/SETFTPPASS=", true, 13, kRest, GlobalAccount(&TProgramParams::GlobalPassword)},
      {u"/EXPORTRIGHTPATHS=", true, 19, kRest, Text(&TProgramParams::ExportRightPaths)},
  };
  return table;
}

// Expects the argument already upper-cased and returns null when no rule fits. Callers keep the
// original spelling for ValueOf, so only the comparison loses the case.
const SwitchRule* MatchingRule(const WideString& upperArgument) {
  for (const auto& rule : SwitchTable()) {
    // An exact rule needs the whole argument, so "/MX" is not "/M". A prefix rule also accepts an
    // argument that ends right after "=", giving an empty value.
    const bool matches =
        rule.prefix ? upperArgument.starts_with(rule.text) : upperArgument == rule.text;
    if (matches) return &rule;
  }
  return nullptr;
}

// Switches that the start-up reads before the table, exactly as typed: the process mode, the
// service installation and the scheduler window's own.
constexpr std::u16string_view kModeSwitches[] = {
    u"/TIMERASAPP", u"/STARTUP", u"/SHOW",     u"/INSTALL", u"/UNINSTALL",
    u"/NOSTART",    u"/CLICK",   u"/CLEARREG", u"/STOP",    u"/SIMAUTORESTART",
};
constexpr std::u16string_view kModePrefixes[] = {u"/USER=", u"/PASS="};

// Only recognises these switches and stores nothing; ProcessParams passes over them. The
// comparison is case-sensitive, so "/show" is not one of them.
bool IsModeSwitch(const WideString& argument) {
  return std::ranges::find(kModeSwitches, argument) != std::end(kModeSwitches) ||
         std::ranges::any_of(kModePrefixes,
                             [&](auto prefix) { return argument.starts_with(prefix); });
}

// "NAME=value" with NAME an environment variable's name: the command line's stand-in for it.
bool IsVariableParameter(const WideString& argument) {
  const auto equals = argument.find(u'=');
  // The first "=" ends the name, which must not be empty, while the value may be: "WinDir=" passes
  // and "=x" does not.
  if (equals == 0 || equals == WideString::npos) return false;
  const auto isNameCharacter = [](char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
           c == u'_';
  };
  // Reading the first character is valid because the check above guarantees at least one before
  // the "=".
  const bool startsWithDigit = argument[0] >= u'0' && argument[0] <= u'9';
  // A slash is not a name character, so a mistyped switch such as "/RUNN=Docs" is not mistaken for
  // a variable.
  return !startsWithDigit &&
         std::all_of(argument.begin(), argument.begin() + equals, isNameCharacter);
}

WideString ValueOf(const SwitchRule& rule, const WideString& argument) {
  // "/INI=" alone has 5 characters, fewer than its start of 6, and so yields an empty value.
  if (!rule.prefix || argument.size() < rule.valueStart) return {};
  const size_t length = rule.maxLength == kRest ? WideString::npos : rule.maxLength;
  // The 1-based start becomes a 0-based index: "/RUN=Docs" with start 6 is read from index 5,
  // giving "Docs". A length beyond the end is clipped by substr.
  return argument.substr(rule.valueStart - 1, length);
}

// Knows backslashes only, which is why ResolveIniPath replaces forward slashes before asking.
bool IsAbsoluteWindowsPath(std::u16string_view path) {
  const bool drive = path.size() >= 3 && path[1] == u':' && path[2] == u'\\';
  return drive || path.starts_with(u"\\\\");
}

WideString DriveOf(const WideString& folder) {
  if (folder.size() >= 2 && folder[1] == u':') return folder.substr(0, 2);
  if (folder.starts_with(u"\\\\")) {
    // "\\server\share" is the drive of a UNC folder.
    const auto server = folder.find(u'\\', 2);
    // When no backslash follows the server, npos is passed on, because npos + 1 would wrap to 0
    // and find the very first backslash. An npos share makes substr return the whole folder.
    const auto share = server == WideString::npos ? server : folder.find(u'\\', server + 1);
    return folder.substr(0, share);
  }
  // Reached for a folder with neither drive nor server, an empty one included.
  return u"C:";
}

}  // namespace

WideString ResolveIniPath(const WideString& value, const WideString& currentFolder) {
  WideString path = platform::win::WindowsFormOf(value);
  for (auto& c : path) {
    if (c == u'/') c = u'\\';
  }
  // Has to come before the next test, since a "\\server" path also starts with a single backslash.
  if (IsAbsoluteWindowsPath(path)) return path;
  if (path.starts_with(u"\\")) return DriveOf(currentFolder) + path;

  // Trailing backslashes go first, so that "D:\" becomes "D:" and the join at the end puts in
  // exactly one.
  WideString folder = currentFolder;
  while (!folder.empty() && folder.back() == u'\\') folder.pop_back();
  // Consumes leading steps only; a "..\" further inside the path is left as it stands. With
  // "D:\work\bin", "..\..\..\my.ini" shortens the folder to "D:\work", then "D:", then no further,
  // giving "D:\my.ini".
  for (;;) {
    if (path.starts_with(u".\\")) {
      path.erase(0, 2);
    } else if (path.starts_with(u"..\\")) {
      path.erase(0, 3);
      const auto slash = folder.find_last_of(u'\\');
      // Never above the drive: "C:" stays, as ".." at a root names the root.
      if (slash != WideString::npos && slash >= DriveOf(folder).size()) folder.erase(slash);
    } else {
      break;
    }
  }
  return folder + u"\\" + path;
}

// The help switches are in none of the lists that FirstUnknownArgument consults, so a caller must
// ask here first or they are reported as unknown.
bool AsksForUsage(const std::vector<WideString>& arguments) {
  return std::ranges::any_of(arguments, [](const WideString& argument) {
    return argument == u"/?" || argument == u"-h" || argument == u"--help";
  });
}

std::optional<WideString> FirstUnknownArgument(const std::vector<WideString>& arguments) {
  const auto unknown = std::ranges::find_if(arguments, [](const WideString& argument) {
    // Only the table lookup gets the upper-cased copy; mode switches are compared as typed.
    return !MatchingRule(platform::win::AsciiUpper(argument)) && !IsModeSwitch(argument) &&
           !IsVariableParameter(argument);
  });
  // An empty argument is itself unknown, so callers must test whether the optional holds a value,
  // not whether the text is empty.
  if (unknown == arguments.end()) return std::nullopt;
  return *unknown;
}

TProgramParams ProcessParams(const std::vector<WideString>& arguments,
                             const WideString& currentFolder) {
  TProgramParams params;
  // Handlers write straight into params, so order counts: "/M /NOMINIMIZE" ends with Minimise off,
  // the reverse with it on.
  for (const auto& argument : arguments) {
    const SwitchRule* rule = MatchingRule(platform::win::AsciiUpper(argument));
    if (rule) rule->apply(params, ValueOf(*rule, argument));
  }
  // Resolved after the loop, so only the last "/INI=" counts. An empty value must stay empty, as
  // resolving it would yield the current folder with a trailing backslash.
  if (!params.IniFilePath.empty()) {
    params.IniFilePath = ResolveIniPath(params.IniFilePath, currentFolder);
  }
  return params;
}

void ApplyProcessWideSwitches(const TProgramParams& params) {
  // Plain assignment: without its switch the setting is turned off, whatever it was before.
  base::ThreadRunnerMode = params.ThreadRunner;
  base::SilentStart = params.SFlag;
  if (params.ThreadRunner) {
    profile::SetProcessRoleLabel("THRDRUNNR");
    profile::TimerLogHeader("ProcessParams");
  }
  // These logging settings are combined with their present value, so one that is already on stays
  // on when its switch is missing.
  base::LogSecurityDetails = base::LogSecurityDetails || params.LogSec;
  base::LogShareDetails = base::LogShareDetails || params.LogShares;
  base::ListLogging = base::ListLogging || params.LogList;
  base::LogStatistics = base::LogStatistics || params.LogSt;
  base::TimingLogging = base::TimingLogging || params.LogTiming;
  base::NoDemangling = params.NoDemangle;
  profile::RunnerProcessFlag = params.RunnerMode;
  profile::PSwitchGiven = params.PFlag;
  profile::IgnoreWindowSwitch = params.InThisProcess;
}

}  // namespace scheduler
