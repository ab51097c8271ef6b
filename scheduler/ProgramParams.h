// The program's command line as the main window reads it: every switch with its value
// position and length limit, the queue of profiles to run, and where "/INI=" points.
#pragma once

#include <optional>
#include <vector>

#include "platform/win/Types.h"

namespace scheduler {

using platform::win::WideString;

// What the command line asked for. Values are kept as typed; over-long ones are cut.
struct TProgramParams {
  WideString IniFilePath;  // "/INI=", resolved against the current folder
  WideString ImportFile;
  WideString LogFolder;  // "/LOGPATH=", or the folder of "/LOGFILE="
  WideString LogFile;
  WideString ChangeList;
  std::vector<WideString> RunQueue;  // "/RUN=" and "/RUNX=" names, in the order given

  bool RunnerMode = false;
  bool RunXGiven = false;
  bool AutoStart = false;
  bool Minimise = false;
  bool UFlag = false;
  bool SFlag = false;
  bool OFlag = false;
  bool RFlag = false;
  bool PFlag = false;
  bool InThisProcess = false;  // "/I"
  // A runner process that a scheduler started ("/P"); for a schedule unless a person asked
  // for the run ("/I").
  bool StartedByScheduler() const { return RunnerMode && PFlag; }
  bool ScheduledRunner() const { return StartedByScheduler() && !InThisProcess; }
  bool AskForPasswords = false;
  bool ShutdownAfterwards = false;
  bool NoTray = false;
  bool InstallTimer = false;
  bool InstallScheduler = false;
  WideString ExportRightPaths;

  bool ThreadRunner = false;  // "/T"
  bool LogSt = false;
  bool LogSec = false;
  bool LogTiming = false;
  bool LogShares = false;
  bool LogList = false;
  bool GuiTiming = false;
  bool LogFtp = false;
  bool NoDemangle = false;

  WideString LeftOverride;
  WideString RightOverride;
  WideString MaskOverride;

  // The global online-storage account and encryption phrase; never stored by the switches.
  bool GlobalAccountGiven = false;
  WideString GlobalUser;
  WideString GlobalPassword;
  WideString GlobalSubdomain;
  WideString GlobalEncryptionPhrase;
};

// Paths and names given on the command line are cut to this many characters.
inline constexpr size_t kMaxSwitchValue = 300;

// Parses the arguments (without the program's own path) from first to last; each is
// upper-cased for the comparison only. Unknown arguments are ignored; a later value
// overrides an earlier one, and every "/RUN=" or "/RUNX=" adds a name to the queue.
// currentFolder is the Windows-form folder that a relative "/INI=" value is taken from.
TProgramParams ProcessParams(const std::vector<WideString>& arguments,
                             const WideString& currentFolder);

// Whether the arguments ask for the usage text: one of them is "/?", "-h" or "--help".
bool AsksForUsage(const std::vector<WideString>& arguments);

// The first argument the program does not know; none when it knows them all. Known are
// the switch table of ProcessParams (any case), the mode switches read as typed ("/TIMERASAPP",
// "/STARTUP", "/SHOW", "/INSTALL", "/UNINSTALL", "/USER=", "/PASS=", ...), and a parameter
// NAME=value that stands in for the environment variable NAME (such as "TEMP=").
std::optional<WideString> FirstUnknownArgument(const std::vector<WideString>& arguments);

// A "/INI=" value as a full path: "\x" (not "\\") on the current folder's drive, an
// absolute path unchanged, anything else below the current folder with each leading ".\"
// dropped and each leading "..\" taking the folder one level up. A typed Linux path
// ("/etc/x.ini", "cfg/x.ini", "../x.ini") is read in its Windows form first.
WideString ResolveIniPath(const WideString& value, const WideString& currentFolder);

// Puts the process-wide switches of the parsed command line in force: the diagnostic
// switches, the thread-runner mode, the runner and "/P" flags, "/I" for the calling
// thread, and the "/MASK=" override. Call once on the main thread before threads start.
void ApplyProcessWideSwitches(const TProgramParams& params);

}  // namespace scheduler
