// System and file utilities over the platform layer.
#include "base/SystemUtils.h"

#include <random>

#include "base/BasicUtils.h"
#include "base/Paths.h"
#include "base/TextHelpers.h"
#include "base/WideFiles.h"
#include "base/WidePathParts.h"
#include "platform/win/ComputerName.h"
#include "platform/win/Errors.h"
#include "platform/win/FileAttributes.h"
#include "platform/win/FileInfo.h"
#include "platform/win/FileOperations.h"
#include "platform/win/HostPath.h"
#include "platform/win/Locale.h"
#include "platform/win/NetworkConnections.h"
#include "platform/win/NetworkShares.h"
#include "platform/win/NewFile.h"
#include "platform/win/ProcessInfo.h"
#include "platform/win/TempPath.h"
#include "platform/win/Text.h"
#include "platform/win/Volumes.h"

namespace base {
namespace {

namespace win = platform::win;

// Finds temporary names, starts programs, translates drives to network names, examines files and
// volumes and words system errors, all through the platform layer. Failed lookups mostly come back
// as empty texts, zeros or the unchanged path; exceptions are kept for a missing temporary folder
// or file and a malformed drive. The network functions build on each other: a share search asks
// for the server, which asks for the machine of the path, which may ask for the connection of its
// drive. The last drive, machine and volume answers are kept per thread, so the volume facts must
// be read on the thread that asked for the name.
constexpr DWORD kClearableAttributes = faReadOnly | faHidden | faSysFile;

WideString NumberText(std::uint64_t value) {
  return win::AnsiToWide(std::to_string(value));
}

// The limit must be at least 1, because the distribution includes its upper bound and 0 - 1 would
// wrap to the largest unsigned value. Each thread seeds an engine of its own once, so no lock is
// needed.
unsigned RandomBelow(unsigned limit) {
  thread_local std::mt19937 engine{std::random_device{}()};
  return std::uniform_int_distribution<unsigned>(0, limit - 1)(engine);
}

// The server of a "\\server\..." text: from its third character to the next "\".
WideString ServerOf(std::u16string_view unc) {
  if (unc.size() < 3) return {};
  const std::u16string_view rest = unc.substr(2);
  // With no further backslash the search gives npos, and the minimum limits the name to 1000
  // characters. "\\srv\pub" gives "srv".
  return WideString(rest.substr(0, std::min<size_t>(rest.find(u'\\'), 1000)));
}

// "C:" without a folder.
bool IsBareDrive(std::string_view path) {
  return path.size() == 2 && path[1] == ':';
}

// The thread's last answers of the lookups that ask the system.
struct LastLookup {
  // Tells an unused entry from a stored one; without it, an empty path would match the empty input
  // of a fresh entry.
  bool valid = false;
  WideString input;
  WideString result;
};
// One entry per thread is enough for runs of questions about the same drive, and it stands until
// the thread asks with another input.
thread_local LastLookup tLastDriveLookup;
thread_local LastLookup tLastMachineLookup;

struct VolumeFacts {
  DWORD serialNumber = 0;
  DWORD fileSystemFlags = 0;
};
// Filled by VolumeName and read afterwards through LastVolumeSerialNumber and
// LastVolumeFileSystemFlags.
thread_local VolumeFacts tLastVolume;

constexpr int kMaxVolumeAttempts = 10;

AnsiString VolumeName(std::string_view path, std::span<const AnsiString> alternatives,
                      int attempt) {
  const AnsiString root = VolumeRootA(TrimBlanks(path));
  // Cleared before the query, so a failure leaves zeros and not the facts of an earlier volume.
  // VolumeRootA comes first and may throw, in which case the earlier facts remain.
  tLastVolume = VolumeFacts{};
  if (root.size() <= 1) return {};
  // The volume query wants a root that ends in a backslash. "C:" gets one here, while VolumeRootA
  // has already given one to network roots.
  const WideString query = win::AnsiToWide(IsBareDrive(root) ? root + "\\" : root);
  WideString label;
  if (win::GetVolumeInformationW(query, &label, &tLastVolume.serialNumber, nullptr,
                                 &tLastVolume.fileSystemFlags, nullptr)) {
    return win::WideToAnsi(label);
  }
  // Only an invalid name is worth another folder; any other error ends the search. The error is
  // read directly after the query, before another call can replace it.
  if (win::GetLastError() != win::ERROR_INVALID_NAME || attempt >= kMaxVolumeAttempts) return {};
  const bool hasAlternative = size_t(attempt) < alternatives.size();
  if (!hasAlternative && attempt > 0) return {};
  const WideString folder = hasAlternative ? win::AnsiToWide(alternatives[attempt]) : u"C:\\";
  // Each level puts back the folder it found, so when the recursion unwinds the first caller's
  // folder is current again.
  const WideString saved = win::GetCurrentDirectoryW();
  if (!win::SetCurrentDirectoryW(folder)) return {};
  AnsiString result = VolumeName(path, alternatives, attempt + 1);
  win::SetCurrentDirectoryW(saved);
  return result;
}

AnsiString Surrounded(std::string_view prefix, const AnsiString& message, std::string_view suffix) {
  if (prefix.empty() && suffix.empty()) return message;
  return AnsiString(prefix) + message + AnsiString(suffix);
}

// Only the low 32 bits of the code are used. The closing line break is removed so that a suffix
// can follow on the same line and ErrorCodeFromMessageA can find the text inside a longer one.
AnsiString MessageOf(Int64 code) {
  AnsiString message = win::SystemErrorText(DWORD(code));
  if (message.size() > 2 && message.ends_with("\r\n")) message.resize(message.size() - 2);
  return message;
}

}  // namespace

// --- Temporary files and memory ------------------------------------------------------

WideString GetTempFolder() {
  const AnsiString temp = GetParamOrEnv("TEMP");
  // TEMP takes precedence over the private folder, which is asked for only when TEMP is empty.
  if (!temp.empty()) return win::WindowsFormOf(win::AnsiToWide(temp));
  const WideString privateFolder = win::GetTempPathW();
  if (privateFolder.empty()) {
    throw KZUtilsException(
        u"There is no temporary folder: no private folder can be made in $TMPDIR (or /tmp). "
        u"Set TEMP to a folder for temporary files.");
  }
  return RemoveTrailingBackslash(privateFolder);
}

WideString GetUniqueTempFileName() {
  const WideString folder = GetTempFolder();
  // Temporary files may hold anything the program handles: a folder made for them is private.
  WideForcePrivateDirectories(folder);
  for (unsigned attempt = 1; attempt <= 1000; ++attempt) {
    // The attempt number follows the random one: 4711 on attempt 3 gives "KZTEMP47113.$$$".
    const WideString candidate = NormalizePath(
        folder + u"\\KZTEMP" + NumberText(RandomBelow(100'000)) + NumberText(attempt) + u".$$$");
    // The file is created and not merely looked for, so the name is taken as soon as it is
    // returned and the caller receives an existing file. A name already in use leads to the next
    // attempt.
    if (win::CreateNewFileW(candidate)) return candidate;
    if (win::GetLastError() != win::ERROR_FILE_EXISTS) break;  // the folder takes no files
  }
  throw KZUtilsException(u"No temp file name can be generated");
}

Int64 GetAllocatedMemorySize() {
  return win::ResidentBytes();
}

Int64 GetAvailableMemorySize() {
  return win::AvailableMemoryBytes();
}

// --- Starting programs -------------------------------------------------------------------

StartedProgram ShellExecuteProgram(std::u16string_view file, std::u16string_view parameters,
                                   bool closeHandle, bool hidden, bool runAsAdministrator) {
  win::StartOptions options;
  options.hidden = hidden;
  options.runAsAdministrator = runAsAdministrator;
  options.expandEnvironment = true;
  StartedProgram started;
  started.process = win::StartProcess(file, parameters, options);
  if (!started.process.IsValid()) return started;
  // The id is read while the process object is still open, so it remains available after the
  // handle is closed. Without closeHandle, the open handle goes to the caller in the result.
  started.processId = DWORD(started.process.ProcessId());
  if (closeHandle) started.process.Close();
  return started;
}

StartedProgram ShellExecuteProgramA(std::string_view file, std::string_view parameters,
                                    bool closeHandle, bool hidden, bool runAsAdministrator) {
  return ShellExecuteProgram(win::AnsiToWide(file), win::AnsiToWide(parameters), closeHandle,
                             hidden, runAsAdministrator);
}

// --- Network names -------------------------------------------------------------------------

WideString ExpandDriveToUnc(std::u16string_view path, bool fallBackToShares) {
  // The comparison is exact, so "x:" and "X:" are separate questions. A path for which nothing was
  // found is remembered too, with itself as the result.
  if (tLastDriveLookup.valid && tLastDriveLookup.input == path) return tLastDriveLookup.result;
  WideString result(path), remote;
  // Only the first two characters are looked up, and the answer replaces the whole text. A folder
  // after the drive would be lost, which is why MappedDriveToUnc passes the drive alone.
  if (win::WNetGetConnectionW(path.substr(0, 2), remote)) result = remote;
  if (result == path && fallBackToShares) result = LocalPathToShareUnc(result);
  tLastDriveLookup = LastLookup{true, WideString(path), result};
  return result;
}

bool MappedDriveToUnc(WideString& path, bool fallBackToShares) {
  if (path.size() < 2 || path[1] != u':') return false;
  const WideString drive = path.substr(0, 2);
  const WideString unc = ExpandDriveToUnc(drive, fallBackToShares);
  // Getting the drive back unchanged means neither a connection nor a share was found, and the
  // caller's path stays as it was.
  if (unc == drive) return false;
  // With X: connected to "\\srv\pub", "X:\docs\a.txt" becomes "\\srv\pub\docs\a.txt".
  path = unc + path.substr(2);
  return true;
}

WideString LocalPathToShareUnc(std::u16string_view path) {
  const NetApiServer server = GetServerForNetApi(path);
  WideString wanted = win::CharUpperW(path);
  // A shared drive is listed by its root, so "C:" must become "C:\" to match.
  if (wanted.size() == 2 && wanted[1] == u':') wanted += u'\\';
  std::vector<win::SHARE_INFO_502> shares;
  const WideString* serverName = server.serverArgument ? &*server.serverArgument : nullptr;
  // Level 502 includes the local folder of each share. If the list cannot be had, the path comes
  // back unchanged, the same answer as for a folder that is not shared.
  if (win::NetShareEnum(serverName, 502, shares) != 0) return WideString(path);
  for (const auto& share : shares) {
    const AnsiString folder = NormalizePathA(win::WideToAnsi(share.path));
    // Whole paths are compared in upper case, so only the shared folder itself matches, not one
    // below it. The first match wins.
    if (win::CharUpperW(win::AnsiToWide(folder)) == wanted) {
      return server.uncName + u"\\" + share.netname;
    }
  }
  return WideString(path);
}

WideString GetNetworkConnection(std::u16string_view localDevice) {
  WideString remote;
  return win::WNetGetConnectionW(localDevice, remote) ? remote : WideString();
}

WideString GetNetworkUserName(std::u16string_view resource) {
  WideString user;
  if (!win::WNetGetUserW(resource, user)) return {};
  const size_t backslash = user.rfind(u'\\');
  // "DOMAIN\ann" gives "ann"; a name without a backslash is returned whole.
  return backslash == WideString::npos ? user : user.substr(backslash + 1);
}

WideString GetMachineOfPath(std::u16string_view path) {
  // The root serves as the key, so all paths on one drive share an answer.
  const WideString root = NormalizePath(WideExtractFileDrive(path) + u"\\");
  // An empty machine name is not reused, so a failed lookup is tried again next time.
  if (tLastMachineLookup.valid && tLastMachineLookup.input == root &&
      !tLastMachineLookup.result.empty()) {
    return tLastMachineLookup.result;
  }
  WideString machine;
  if (path.size() > 3 && path[1] != u':' && path.starts_with(u"\\\\")) {
    machine = ServerOf(path);
  } else if (win::GetDriveTypeW(root) == win::DRIVE_REMOTE) {
    // No share fallback here: it asks for the machine of this very root again.
    machine = ServerOf(ExpandDriveToUnc(root, false));
  } else {
    machine = ComputerName();
  }
  tLastMachineLookup = LastLookup{true, root, machine};
  return machine;
}

NetApiServer GetServerForNetApi(std::u16string_view path) {
  const WideString machine = GetMachineOfPath(path);
  const WideString computer = ComputerName();
  // A machine that could not be found counts as this computer. For this computer the server
  // argument stays empty, which LocalPathToShareUnc turns into the null pointer that means the
  // local machine to NetShareEnum.
  if (!machine.empty() && !WideSameTextW(machine, computer)) {
    return NetApiServer{u"\\\\" + machine, u"\\\\" + machine};
  }
  return NetApiServer{u"\\\\" + computer, std::nullopt};
}

// --- Files and volumes -------------------------------------------------------------------------

FileSizeAndTime GetFileSizeAndTime(std::u16string_view path) {
  FileSizeAndTime result;
  TSearchRecW record;
  if (WideFindFirst(path, faAnyFile, record) == 0) {
    if (record.Attr & faDirectory) {
      // -2 marks a folder, whose write time is left unset; GetFolderTime gives that. When nothing
      // is found, the result keeps its initial values.
      result.size = -2;
    } else {
      result.size = record.Size;
      result.lastWrite = record.FindData.ftLastWriteTime;
    }
  }
  WideFindClose(record);
  return result;
}

std::optional<FILETIME> GetFolderTime(std::u16string_view path) {
  std::optional<FILETIME> time;
  TSearchRecW record;
  if (WideFindFirst(path, faAnyFile, record) == 0 && (record.Attr & faDirectory))
    time = record.FindData.ftLastWriteTime;
  WideFindClose(record);
  return time;
}

bool CanFindPath(std::u16string_view path) {
  TSearchRecW record;
  const DWORD result = WideFindFirst(path, faAnyFile, record);
  WideFindClose(record);
  // A search that ran but matched no entry still counts, because the place itself could be
  // reached.
  return result == 0 || result == win::ERROR_NO_MORE_FILES;
}

void ClearFileAttributes(std::u16string_view path) {
  const DWORD attributes = WideGetFileAttributes(path);
  if (attributes == win::INVALID_FILE_ATTRIBUTES) {
    // Even when the attributes cannot be read, setting the plain ones is still tried.
    WideSetFileAttributes(path, win::FILE_ATTRIBUTE_NORMAL);
  } else if (attributes & kClearableAttributes) {
    // Only read-only, hidden and system are removed; other attributes, such as archive, stay. A
    // file with none of the three is not written to.
    WideSetFileAttributes(path, attributes & ~kClearableAttributes);
  }
}

MoveResult MoveFileWide(std::u16string_view oldPath, std::u16string_view newPath, bool replace) {
  // Replacing also allows a move to another volume by copying. Without it the flags are 0, so an
  // existing target or another volume makes the move fail.
  const DWORD flags = replace ? win::MOVEFILE_REPLACE_EXISTING | win::MOVEFILE_COPY_ALLOWED : 0;
  if (win::MoveFileExW(AddLongPathPrefix(oldPath), AddLongPathPrefix(newPath), flags)) {
    return MoveResult{true, 0};
  }
  return MoveResult{false, win::GetLastError()};
}

MoveResult MoveFileRetry(std::u16string_view oldPath, std::u16string_view newPath, bool replace) {
  const MoveResult first = MoveFileWide(oldPath, newPath, replace);
  const bool missing =
      first.error == win::ERROR_FILE_NOT_FOUND || first.error == win::ERROR_PATH_NOT_FOUND;
  // Clearing attributes cannot help a target that was not to be replaced,
  // and must not change it.
  const bool keptTarget = !replace && (first.error == win::ERROR_ALREADY_EXISTS ||
                                       first.error == win::ERROR_FILE_EXISTS);
  // A missing path cannot be helped by other attributes either, so the first result stands. For
  // other errors the attributes of both sides are cleared and the move is tried exactly once more.
  if (first.moved || missing || keptTarget) return first;
  ClearFileAttributes(oldPath);
  ClearFileAttributes(newPath);
  return MoveFileWide(oldPath, newPath, replace);
}

WideString ReadSymbolicLink(std::u16string_view path) {
  WideString target;
  return win::GetSymbolicLinkTargetW(AddLongPathPrefix(path), target) ? target : WideString();
}

AnsiString VolumeRootA(std::string_view path) {
  if (path.size() == 2) {
    // Two characters can only be a drive, so "ab" throws while "D:" is returned as it is.
    if (path[1] != ':') throw KZUtilsException(u"Invalid path");
    return AnsiString(path);
  }
  // "D:\a\b" gives "D:" without a backslash, and a text that begins with a single backslash gives
  // an empty root.
  if (!path.starts_with("\\\\")) return AnsiString(path.substr(0, path.find('\\')));
  // The search starts behind the two leading backslashes. "\\srv\pub\x" gives "\\srv\pub\", and
  // "\\srv\pub" gets the missing backslash, so both lead to the same root.
  const size_t serverEnd = path.find('\\', 2);
  const size_t shareEnd = serverEnd == path.npos ? path.npos : path.find('\\', serverEnd + 1);
  if (shareEnd == path.npos) return AnsiString(path) + "\\";
  return AnsiString(path.substr(0, shareEnd + 1));
}

AnsiString GetVolumeNameA(std::string_view path, std::span<const AnsiString> alternativeFolders) {
  return VolumeName(path, alternativeFolders, 0);
}

// Zero before the thread's first volume query and after one that failed.
DWORD LastVolumeSerialNumber() {
  return tLastVolume.serialNumber;
}

DWORD LastVolumeFileSystemFlags() {
  return tLastVolume.fileSystemFlags;
}

AnsiString FindDriveByVolumeLabel(std::string_view label) {
  // A drive that cannot be read also gives an empty name, so an empty label would match the first
  // such drive.
  if (label.empty()) return {};
  const WideString wanted = win::AnsiToWide(label);
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    const AnsiString drive(1, letter);
    // The first match from C on wins and is returned as a letter without a colon. Each query
    // overwrites the volume facts, so after a match they describe the drive found.
    if (WideSameTextW(win::AnsiToWide(GetVolumeNameA(drive + ":")), wanted)) return drive;
  }
  return {};
}

Int64 GetDiskTotalSize(std::string_view path) {
  WideString query = win::AnsiToWide(path);
  // The disk space query needs a closing backslash on a network path.
  if (query.starts_with(u"\\\\")) query = AddTrailingBackslash(query);
  win::UInt64 total = 0;
  return win::GetDiskFreeSpaceExW(query, nullptr, &total, nullptr) ? Int64(total) : 0;
}

// --- System error texts --------------------------------------------------------------------------

AnsiString GetSystemErrorText(std::string_view prefix, std::string_view suffix, bool force,
                              Int64 code) {
  // Read before anything else, since later calls may change it. It takes precedence over the
  // argument: with a last error of 5 and a code of 32, the text is that of 5.
  const DWORD lastError = win::GetLastError();
  return SystemErrorTextForCodeA(prefix, suffix, force, lastError != 0 ? lastError : code);
}

AnsiString LastErrorText(bool force, Int64 code) {
  return GetSystemErrorText("", "", force, code);
}

AnsiString ErrorTextWithPrefix(std::string_view prefix, Int64 code) {
  return GetSystemErrorText(prefix, "", false, code);
}

AnsiString SystemErrorTextForCodeA(std::string_view prefix, std::string_view suffix, bool force,
                                   Int64 code) {
  // Without force, code 0 gives an entirely empty text, leaving out the prefix and suffix as well.
  if (!force && code == 0) return {};
  return Surrounded(prefix, MessageOf(code), suffix);
}

Int64 ErrorCodeFromMessageA(std::string_view message, Int64 defaultCode) {
  if (message == "Error writing to temp file") return win::ERROR_HANDLE_DISK_FULL;
  for (const DWORD code : {win::ERROR_SHARING_VIOLATION, win::ERROR_LOCK_VIOLATION}) {
    // The system's own wording is searched for within the message, so this works only while both
    // use the same language. The code found is returned in place of the default.
    if (message.find(MessageOf(code)) != std::string_view::npos) return code;
  }
  return defaultCode;
}

// --- This computer
// ------------------------------------------------------------------------------------

WideString ComputerName() {
  // The system is asked once per process. The fallback is not stored, so it is looked up on each
  // call while the system's name is empty.
  static const WideString systemName = win::GetComputerNameW();
  if (!systemName.empty()) return systemName;
  return win::AnsiToWide(GetParamOrEnv("COMPUTERNAME"));
}

}  // namespace base
