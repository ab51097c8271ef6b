// System and file utilities: the temporary folder and unique temporary files,
// starting programs, network names of drives and machines (the share
// functions are in platform/win/NetworkShares.h), file size and time, moves with a retry, volume
// labels and sizes, system error texts and the computer name.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "platform/win/Exception.h"
#include "platform/win/Process.h"
#include "platform/win/Types.h"

namespace base {

using platform::win::AnsiString;
using platform::win::DWORD;
using platform::win::FILETIME;
using platform::win::Int64;
using platform::win::WideString;

// The failures these utilities raise.
class KZUtilsException : public platform::win::Exception {
 public:
  using Exception::Exception;
};

// --- Temporary files and memory ------------------------------------------------------

// The TEMP parameter of the command line or the TEMP variable (a Windows-form
// or a typed Linux path); without either, this user's private temporary folder.
// Throws KZUtilsException when there is none of the three.
WideString GetTempFolder();
// Creates and returns a new empty file "KZTEMP" + random number + attempt +
// ".$$$" in the temporary folder (made first when missing, private to this
// user like the file). Throws KZUtilsException "No temp file name can be generated" when no
// name is free after 1000 attempts or the folder takes no files.
WideString GetUniqueTempFileName();
// Bytes of memory the program holds now (its resident set); what a growing list adds to.
Int64 GetAllocatedMemorySize();
// Bytes the system can still give to programs; -1 when unknown.
Int64 GetAvailableMemorySize();

// --- Starting programs -------------------------------------------------------------------

struct StartedProgram {
  DWORD processId = 0;                   // 0 when the program did not start
  platform::win::ProcessHandle process;  // not valid when closed at once
  explicit operator bool() const { return processId != 0; }
};

// Starts a program with its parameters ("%NAME%" references expanded), no
// shell. With closeHandle the program runs on alone and only its id comes
// back. Running as administrator is not available: the start fails then, and
// the last error is 50. On failure the result is empty and the last error
// says why.
StartedProgram ShellExecuteProgram(std::u16string_view file, std::u16string_view parameters,
                                   bool closeHandle, bool hidden, bool runAsAdministrator);
StartedProgram ShellExecuteProgramA(std::string_view file, std::string_view parameters,
                                    bool closeHandle, bool hidden, bool runAsAdministrator);

// --- Network names -------------------------------------------------------------------------

// The network name of the drive a path begins with ("\\server\share", without
// the rest of the path); else, with fallBackToShares, the share of this
// machine for that exact folder; else the path unchanged. The last answer is
// kept per thread.
WideString ExpandDriveToUnc(std::u16string_view path, bool fallBackToShares);
// Replaces the drive of a path by its network name; false (and the path
// unchanged) when it has none.
bool MappedDriveToUnc(WideString& path, bool fallBackToShares);
// "\\" + machine + "\" + share of a share of exactly that folder, or the path.
WideString LocalPathToShareUnc(std::u16string_view path);
// The network name of a drive ("X:"); empty on error.
WideString GetNetworkConnection(std::u16string_view localDevice);
// The user name of a network connection without its domain; empty on error.
WideString GetNetworkUserName(std::u16string_view resource);
// The machine that holds a path: the server of a network path or network
// drive, else this computer. The last answer is kept per thread.
WideString GetMachineOfPath(std::u16string_view path);

struct NetApiServer {
  WideString uncName;                        // "\\" + machine
  std::optional<WideString> serverArgument;  // none for this computer
};
NetApiServer GetServerForNetApi(std::u16string_view path);

// --- Files and volumes -------------------------------------------------------------------------

struct FileSizeAndTime {
  Int64 size = -1;  // -1 nothing found, -2 a folder
  FILETIME lastWrite;
};
FileSizeAndTime GetFileSizeAndTime(std::u16string_view path);
// The last-write time of the folder at the path; none when no folder is there.
std::optional<FILETIME> GetFolderTime(std::u16string_view path);
// A search for the path starts, or finds only that there is nothing more.
bool CanFindPath(std::u16string_view path);
// Removes read-only, hidden and system when any of them is set.
void ClearFileAttributes(std::u16string_view path);

struct MoveResult {
  bool moved = false;
  DWORD error = 0;
};
// Without replacing, a move between volumes fails.
MoveResult MoveFileWide(std::u16string_view oldPath, std::u16string_view newPath, bool replace);
// MoveFileWide, and once more after clearing read-only, hidden and system on
// both paths, unless the first attempt failed for a missing path (2, 3) or
// for a target that was not to be replaced.
MoveResult MoveFileRetry(std::u16string_view oldPath, std::u16string_view newPath, bool replace);

// The target a symbolic link holds, as written there (a relative target stays
// relative); empty, with the last error set, for anything but a link. Never
// throws: pairs of links are decided by their targets.
WideString ReadSymbolicLink(std::u16string_view path);

// "X:" for a drive path, "\\server\share\" for a network path, else the
// text before the first "\". Throws KZUtilsException "Invalid path" for two
// characters that are no drive.
AnsiString VolumeRootA(std::string_view path);
// The label of the volume that holds the path's root; empty when there is
// none. On an invalid name (123) it tries again from the alternative folders
// ("C:\" when none is given), at most ten times.
AnsiString GetVolumeNameA(std::string_view path,
                          std::span<const AnsiString> alternativeFolders = {});
// Serial number and file-system flags of the calling thread's last
// GetVolumeNameA.
DWORD LastVolumeSerialNumber();
DWORD LastVolumeFileSystemFlags();
// The letter of the first drive from C to Z with that label (ignoring case);
// empty when none.
AnsiString FindDriveByVolumeLabel(std::string_view label);
// Total bytes of the volume that holds the path; 0 on failure.
Int64 GetDiskTotalSize(std::string_view path);

// --- System error texts --------------------------------------------------------------------------

// The message of the thread's last error, or of the code when that is 0;
// empty when both are 0 unless forced. Prefix and suffix go around it.
AnsiString GetSystemErrorText(std::string_view prefix, std::string_view suffix, bool force,
                              Int64 code);
AnsiString LastErrorText(bool force, Int64 code);
AnsiString ErrorTextWithPrefix(std::string_view prefix, Int64 code);
// The message of the code alone.
AnsiString SystemErrorTextForCodeA(std::string_view prefix, std::string_view suffix, bool force,
                                   Int64 code);
// 39 for "Error writing to temp file", 32 or 33 for a text holding the
// message of a sharing or lock violation, else the default. Only for a text
// that arrives without its code: an exception carries its own (Code()).
Int64 ErrorCodeFromMessageA(std::string_view message, Int64 defaultCode);

// --- This computer

// The Windows this system answers as: Windows 7 in the numbering of the
// system-information library (NT 4 is 9, Vista 15), so the wide, long-path
// file calls are always the ones used.
inline constexpr platform::win::BYTE kWindowsVersionCode = 17;
// ------------------------------------------------------------------------------------

// The computer's name (at most 15 characters); the COMPUTERNAME parameter or
// variable when the system gives none.
WideString ComputerName();

}  // namespace base
