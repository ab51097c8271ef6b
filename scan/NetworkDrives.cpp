// Network drives: the drive table's folder of a side, mounted by the configured command.
#include "scan/NetworkDrives.h"

#include "base/MainThread.h"
#include "base/ThreadRunLog.h"
#include "base/WideFiles.h"
#include "platform/win/CommandLine.h"
#include "platform/win/HostPath.h"
#include "platform/win/Process.h"
#include "platform/win/Text.h"
#include "scan/SyncProfilePrep.h"

namespace scan {

namespace win = platform::win;

namespace {

// The failure text in RunMountCommand spells this limit out as 60 seconds, so change both
// together.
constexpr DWORD kMountTimeLimitMs = 60'000;

WideString Upper(std::u16string_view text) {
  return win::AsciiUpper(text);
}

// The drive-table entry of the path's drive ("D:"), else of the share the connection names.
const win::DriveMapping* MappingFor(const std::vector<win::DriveMapping>& table,
                                    const WideString& path, const WideString& share) {
  // The first two characters are taken without checking for a colon. A path such as
  // "\\server\data" yields "\\", which normally matches no entry, so the share name decides; a
  // path shorter than two characters goes straight to the share.
  const WideString drive = path.size() >= 2 ? path.substr(0, 2) : WideString();
  // The drive is tried against the whole table first, so it wins even when the share's entry
  // stands earlier.
  for (const WideString& name : {drive, share}) {
    if (name.empty()) continue;
    for (const auto& mapping : table) {
      // The result points into the caller's table and is valid only as long as that table lives.
      if (Upper(mapping.name) == Upper(name)) return &mapping;
    }
  }
  return nullptr;
}

// Runs the mount command for the folder; true when it ended with 0 in time.
bool RunMountCommand(const std::vector<WideString>& command, const std::string& folder,
                     WideString& problem) {
  // The command must hold at least one word, since the first is the program and the rest are
  // copied as its arguments; ConnectNetworkDrive checks this before calling.
  std::vector<WideString> arguments(command.begin() + 1, command.end());
  arguments.push_back(win::HostTextToWide(folder));
  win::ProcessHandle process = win::StartProcess(command.front(), arguments);
  if (!process.IsValid()) {
    problem = u"the mount command cannot start: " +
              win::Utf8ToWide(win::SystemErrorText(win::GetLastError()));
    return false;
  }
  if (win::WaitForSingleObject(process, kMountTimeLimitMs) != win::WAIT_OBJECT_0) {
    win::AskProcessToEnd(process);
    problem = u"the mount command did not end within 60 seconds";
    return false;
  }
  DWORD exitCode = 0;
  win::GetExitCodeProcess(process, exitCode);
  // An exit code of 0 leaves `problem` as the caller set it; a code of 32, say, replaces it with a
  // text ending in 32.
  if (exitCode != 0)
    problem = u"the mount command ended with code " + win::AnsiToWide(std::to_string(exitCode));
  return exitCode == 0;
}

void RunLog(bool silent, const std::string& line) {
  if (!silent && base::RunLogOpen()) base::RunLogLine(line);
}

}  // namespace

std::vector<WideString> ConfiguredMountCommand() {
  const WideString text = win::GetEnvironmentVariable(u"PENDRELSYNC_MOUNT_COMMAND");
  return text.empty() ? std::vector<WideString>() : win::SplitParameters(text);
}

bool ConnectNetworkDrive(profile::TNetworkConnection& connection, const WideString& path,
                         bool silent, WideString& errorText, bool& failed) {
  // The user name and password stay with the system's mount configuration: they never go
  // on a command line.
  if (!connection.ConnectedName.empty() || connection.SharePath.empty()) return true;
  const std::string remote = win::WideToUtf8(connection.SharePath);
  // Kept in a local because `mapping` points into it until the end of the function.
  const auto table = win::DriveTable();
  const win::DriveMapping* mapping = MappingFor(table, path, connection.SharePath);
  const std::string folder = mapping ? mapping->hostRoot : std::string();
  const WideString name = mapping ? mapping->name : connection.SharePath;
  // A folder that already exists is enough, and no command is run. ConnectedByRun is left as it is
  // here, which tells this case from a folder mounted below.
  if (mapping && base::WideDirectoryExists(win::WindowsPathOf(folder))) {
    RunLog(silent, "Network drive is already connected correctly: " + win::WideToUtf8(name));
    connection.ConnectedName = name;
    return true;
  }
  // This first reason stands unless something more exact replaces it. If the command ends with 0
  // but the folder is still absent, the log therefore says that the folder is missing.
  WideString problem = mapping ? u"its folder " + win::HostTextToWide(folder) + u" is missing"
                               : u"the drive table names no folder for it";
  const auto command = ConfiguredMountCommand();
  bool mounted = false;
  if (mapping && !command.empty()) {
    // The exit code alone is not trusted: the folder is looked up again after the command, and
    // both must succeed.
    mounted = RunMountCommand(command, folder, problem) &&
              base::WideDirectoryExists(win::WindowsPathOf(folder));
  } else if (mapping) {
    problem += u" and no mount command is configured (PENDRELSYNC_MOUNT_COMMAND)";
  }
  if (mounted) {
    RunLog(silent, "Successfully connected network drive " + remote);
    connection.ConnectedName = name;
    connection.ConnectedByRun = true;
  } else {
    // The detailed reason goes to the run log alone; the caller gets a general text. ConnectedName
    // stays empty on failure, so a later call tries the drive again.
    RunLog(silent, "Error connecting network drive " + remote + ": " + win::WideToUtf8(problem));
    errorText = u"Error connecting network drive";
    failed = true;
  }
  RunLog(silent, "Local name used: " + win::WideToUtf8(name));
  RunLog(silent, "");
  return mounted;
}

// Connects the left side, then the right, and stops at the first failure, so the right is not
// tried when the left fails. NetworkChecked is set only once the loop has passed both sides; after
// a failure the next call starts over, and a side that did connect returns at once through its
// ConnectedName.
bool tSyncProfilePrep::ConnectNetworkVolumes() {
  if (NetworkChecked) return true;
  // A run fed by a monitor finds its drives connected by the monitor.
  const bool silent = Unattended || !base::IsMainThread();
  // The pairs hold pointers, so what ConnectNetworkDrive records is written to the profile's own
  // connections.
  for (auto [connection, path] :
       {std::pair{&LeftNet, &LeftPathExpanded}, std::pair{&RightNet, &RightPathExpanded}}) {
    if (!connection->Use || MonitorThread) continue;
    WideString errorText;
    bool failed = false;
    if (ConnectNetworkDrive(*connection, *path, silent, errorText, failed) && !failed) continue;
    LastResult = u"Unable to connect to network volume";
    // The failure is recorded in LastResult and RunStopped as well as returned, and the log line
    // below is written whatever `silent` says.
    RunStopped = true;
    LogLine("Unable to connect to network volume: " + win::WideToUtf8(connection->SharePath));
    return false;
  }
  NetworkChecked = true;
  return true;
}

}  // namespace scan
