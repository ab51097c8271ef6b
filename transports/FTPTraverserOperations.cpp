// The remote traverser's names and paths, its folder and file operations, and the status
// and progress the transport reports through it.
#include <algorithm>
#include <chrono>
#include <optional>

#include "base/BasicUtils.h"
#include "base/MainThread.h"
#include "base/Paths.h"
#include "base/ProgramSwitches.h"
#include "base/RemoteUrls.h"
#include "base/SyncFileHelpers.h"
#include "base/TextHelpers.h"
#include "platform/win/Errors.h"
#include "platform/win/Exception.h"
#include "platform/win/Locale.h"
#include "platform/win/Text.h"
#include "profile/PumpingLock.h"
#include "transports/Certificates.h"
#include "transports/FTPFolderTraverse.h"
#include "transports/ListingFailureCode.h"
#include "transports/SyncFTP.h"
#include "ui/SyncMainFormBase.h"

namespace transports {

namespace pw = platform::win;

namespace {

// The character a ":" of a server name becomes locally, where names cannot hold ":".
constexpr char16_t kColonSubstitute = u'\u00F7';

// Characters a server name may hold and a local name holds in their escaped form (U+F000 +
// code, as local names keep them), so that a file of such a name pairs with its copy. The
// separators and ":" are left out: a listing skips names that hold them.
constexpr std::u16string_view kEscapedNameCharacters = u"*?\"<>|";
// The escaped form is a plain sum: "?" (0x3F) becomes U+F03F, and subtracting the base gives it
// back.
constexpr char16_t kNameEscapeBase = u'\uF000';

// Works in place and keeps the length, as one character is swapped for one. Other characters, ":"
// included, pass unchanged.
void EscapeNameCharacters(WideString& name) {
  for (char16_t& c : name) {
    if (kEscapedNameCharacters.find(c) != std::u16string_view::npos)
      c = char16_t(kNameEscapeBase + c);
  }
}

void UnescapeNameCharacters(WideString& name) {
  for (char16_t& c : name) {
    // The range check comes first because the subtraction makes sense only above the base. A
    // character in the range that stands for none of the six stays as it is, so a name that really
    // holds such a character is not altered.
    if (c > kNameEscapeBase && c < kNameEscapeBase + 0x80 &&
        kEscapedNameCharacters.find(char16_t(c - kNameEscapeBase)) != std::u16string_view::npos) {
      c = char16_t(c - kNameEscapeBase);
    }
  }
}

bool Contains(std::u16string_view text, std::u16string_view part) {
  return text.find(part) != std::u16string_view::npos;
}

// The parent of a server path ("/" when it has none) and the name below it.
struct TServerPathParts {
  WideString Folder;
  WideString Name;
};

// Splits at the last slash: "/a/b.txt" gives "/a" and "b.txt", "/b" gives "/" and "b", and "b"
// gives "/" and "b". For "/" the name is empty, which callers must expect.
TServerPathParts SplitServerPath(const WideString& serverPath) {
  const std::size_t slash = serverPath.rfind(u'/');
  if (slash == WideString::npos) return {u"/", serverPath};
  TServerPathParts parts{serverPath.substr(0, slash), serverPath.substr(slash + 1)};
  if (parts.Folder.empty()) parts.Folder = u"/";
  return parts;
}

std::uint64_t SteadyMilliseconds() {
  using namespace std::chrono;
  // A steady clock, because the value is only compared with earlier ones and must not jump when
  // the system time is set.
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// One progress report at a time per thread: a report may pump messages, and what runs
// then must not report into the half-done one.
thread_local bool progressReportRunning = false;

}  // namespace

// --- Names and paths -------------------------------------------------------------------------

AnsiString tKZFTPFolderTraverse::EncodeServerName(const WideString& name) const {
  const int bits = Settings.OptionBits;
  WideString local = name;
  // Undone whatever the options say, since DecodeServerName escapes regardless of them too. It
  // comes first so that the replacements below see the characters the server uses.
  UnescapeNameCharacters(local);
  if (bits & option_bits::kReplaceNames) {
    if (bits & option_bits::kReplaceColon)
      std::replace(local.begin(), local.end(), kColonSubstitute, u':');
    if ((bits & option_bits::kCustomPairs) && ReplacementPairs) {
      // The list alternates local text and server text. The condition i + 1 < size leaves an
      // unpaired last item out: of three items only the first two are used. Pairs run in order, so
      // a later one sees what an earlier one wrote.
      for (std::size_t i = 0; i + 1 < ReplacementPairs->size(); i += 2) {
        base::ReplaceAllExact(local, (*ReplacementPairs)[i], (*ReplacementPairs)[i + 1]);
      }
    }
  }
  AnsiString bytes;
  if (bits & option_bits::kUtf8Names) {
    bytes = pw::WideToUtf8(local);
  } else {
    bytes = pw::WideToAnsi(local);
    // A character the code page lacks would reach the server as "?": send UTF-8 instead.
    if (bytes.find('?') != AnsiString::npos && local.find(u'?') == WideString::npos) {
      bytes = pw::WideToUtf8(local);
    }
  }
  // Covers a conversion that gives nothing for a name that has characters; an empty name stays
  // empty.
  if (bytes.empty() && !local.empty()) bytes = pw::WideToAnsi(local);
  return bytes;
}

WideString tKZFTPFolderTraverse::DecodeServerName(const AnsiString& bytes) const {
  const int bits = Settings.OptionBits;
  WideString name =
      (bits & option_bits::kUtf8Names) ? pw::Utf8ToWide(bytes) : pw::AnsiToWide(bytes);
  if (bits & option_bits::kReplaceNames) {
    if (bits & option_bits::kReplaceColon)
      std::replace(name.begin(), name.end(), u':', kColonSubstitute);
    if ((bits & option_bits::kCustomPairs) && ReplacementPairs) {
      // The same pairs as in EncodeServerName with the roles swapped: the second text of a pair is
      // looked for and the first is put in.
      for (std::size_t i = 0; i + 1 < ReplacementPairs->size(); i += 2) {
        base::ReplaceAllExact(name, (*ReplacementPairs)[i + 1], (*ReplacementPairs)[i]);
      }
    }
  }
  // Bytes that do not convert as UTF-8 may give an empty text; reading them in the code page keeps
  // the entry from losing its name.
  if (name.empty() && !bytes.empty()) name = pw::AnsiToWide(bytes);
  // Comes last so that the custom pairs above are matched against the server's own characters, not
  // their escaped forms.
  EscapeNameCharacters(name);
  return name;
}

WideString tKZFTPFolderTraverse::MakeServerPath(const WideString& path) const {
  WideString slashed = path;
  std::replace(slashed.begin(), slashed.end(), u'\\', u'/');
  WideString result;
  // A path that already starts with the base is not put below it a second time, so a result of
  // this method can be passed in again.
  if (!ServerBasePath.empty() && !slashed.starts_with(ServerBasePath)) {
    result = base::NormalizePath(ServerBasePath + u"/" + base::UrlFolderPath(slashed), u'/');
  } else {
    result = base::UrlFolderPath(slashed);
    if (!result.starts_with(u'/')) result.insert(result.begin(), u'/');
  }
  while (result.size() > 1 && result.back() == u'/') result.pop_back();
  // Trailing slashes are gone by now, except in a lone "/". SplitServerPath depends on that, as
  // "/a/" would give it an empty name, and so does the comparison with EnteredFolder.
  return result;
}

bool tKZFTPFolderTraverse::PathIsBelowServerBase(const WideString& path) const {
  // Compares the text as given, without turning backslashes round, and counts any path as below an
  // empty base.
  return ServerBasePath.empty() || path.starts_with(ServerBasePath);
}

WideString tKZFTPFolderTraverse::ServerPathOf(const WideString& pathOrUrl) const {
  if (!base::IsRemoteUrl(pathOrUrl)) return MakeServerPath(pathOrUrl);
  return MakeServerPath(base::SplitUrl(pathOrUrl, Settings.ExtraFlag).Folder);
}

// Moves the parts behind "]" into the brackets, joined by dots. "/DISK:[USER]/a/b" becomes
// "DISK:[USER.a.b]", or "DISK:[USER.a]b" when the last part is a file. Without VMS mode or without
// a "]" the path comes back unchanged.
WideString tKZFTPFolderTraverse::ToVmsPath(const WideString& path, bool lastIsFile) const {
  if (!VmsPathMode) return path;
  const std::size_t bracket = path.find(u']');
  if (bracket == WideString::npos) return path;
  WideString directory = path.substr(0, bracket);
  std::vector<WideString> components;
  std::size_t start = bracket + 1;
  while (start <= path.size()) {
    // When no slash follows, min turns npos into the end of the path, so start ends up one past it
    // and the loop stops. Doubled slashes give no empty component.
    const std::size_t slash = std::min(path.find(u'/', start), path.size());
    if (slash > start) components.push_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  WideString file;
  if (lastIsFile && !components.empty()) {
    file = components.back();
    components.pop_back();
  }
  for (const WideString& component : components) directory += u"." + component;
  WideString result = directory + u"]" + file;
  // The leading slash came from MakeServerPath and has no place in front of a device name.
  if (Contains(result, u":[") && result.starts_with(u'/')) result.erase(0, 1);
  return result;
}

bool tKZFTPFolderTraverse::IsPermanentError(const WideString& message) {
  // Judges by wording alone, so it works for any exception type. The message is put in capitals
  // first, which lets "No such file" match "NO SUCH". A match makes DoFTPChangeDir give up without
  // a retry.
  return base::ContainsAnyOf(
      pw::CharUpperW(message),
      {u"NO SUCH", u"NOT FOUND", u"NOT EXIST", u"NOT SUPPORT", u"404", u"505", u"550", u"FORBIDDEN",
       u"REDIRECTION", u"CANCEL", u"ABORT", u"ILLEGAL", u"ACCESS DENIED"});
}

// --- Folders -----------------------------------------------------------------------------------

void tKZFTPFolderTraverse::DoFTPChangeDir(const WideString& folder, bool retryAllowed) {
  // Where the transport does not change folders, only the connection matters, and EnteredFolder is
  // left alone.
  if (!ChangesFolders) {
    EnsureConnected();
    return;
  }
  if (!IncludeSubfolders && folder == u"/.") return;
  base::ProtocolLogLine(" DoFTPChangeDir(" + pw::WideToUtf8(folder) + ")");
  // Cleared before the attempt, because after a failed change the folder the connection is in is
  // unknown. WasLastEntered must not vouch for the old one.
  EnteredFolder.clear();
  for (int attempt = 0;; ++attempt) {
    try {
      // The guard lives inside the try block, so it is released before a handler runs. The
      // waiting, message handling and reconnecting below therefore do not hold up others that need
      // the section.
      std::optional<profile::PumpingLockGuard> guard;
      if (ProfileRun) guard.emplace(ProfileRun->FolderChangeSection());
      Transport->FTPChangeDir(EncodeServerName(ToVmsPath(folder, false)));
      EnteredFolder = folder;
      return;
    } catch (const EKZFTPCanceled&) {
      // Stands before the general handler so that a cancel leaves at once and is not taken for a
      // failure worth repeating.
      throw;
    } catch (const std::exception& error) {
      // Messages are handled before the check, so that a cancel the user has just asked for is
      // noticed before another attempt.
      ui::ProcessMessagesIfMainThread();
      CheckCancel();
      // attempt counts from 0, so FTPRetries of 2 allows three tries: two failures are waited out
      // and the third is thrown on.
      if (!retryAllowed || attempt >= FTPRetries.load() ||
          IsPermanentError(pw::ExceptionMessage(error))) {
        throw;
      }
      WaitBeforeRetry(attempt);
      // An exception from here leaves the method, as a handler is not covered by its own try. A
      // failed reconnect thus ends the attempts.
      EnsureConnected();
      CheckCancel();
    }
  }
}

int tKZFTPFolderTraverse::SetCurrentFolder(const WideString& path) {
  SetTransportTimeout();
  // The first folder asked for becomes the root, even if changing into it fails below.
  if (RootUrl.empty()) RootUrl = path;
  try {
    DoFTPChangeDir(ServerPathOf(path), true);
    ErrorCode = 0;
    return 0;
  } catch (const EKZFTPCanceled&) {
    throw;
  } catch (const std::exception& error) {
    const WideString message = pw::ExceptionMessage(error);
    ErrorText = pw::WideToAnsi(message);
    const std::string shownPath = pw::WideToUtf8(base::DisplayPathOf(path, false));
    const std::string failure = pw::WideToUtf8(message) + " in ChDir(" + shownPath + ")";
    // Callers check folders that may not be there yet before they make them: the server
    // saying so is an answer, not a failure of the run.
    if (SaysPathNotThere(error)) {
      base::ProtocolLogLine(" Not there: " + failure);
    } else {
      LogException("FTP Exception (1): " + failure);
    }
    const WideString upper = pw::CharUpperW(message);
    // The order decides when a text fits twice: "SOCKET" gives 55 before "AUTHORI" can give 5. Any
    // other failure counts as path not found, 3.
    ErrorCode = Contains(upper, u"SOCKET") ? 55 : Contains(upper, u"AUTHORI") ? 5 : 3;
    base::ProtocolLogLine(" ChDir(" + shownPath + ")=" + std::to_string(ErrorCode));
    return ErrorCode;
  }
}

bool tKZFTPFolderTraverse::FolderExists(const WideString& path, bool refresh) {
  // What the transport remembers about folders could answer for one that has changed since.
  if (refresh && Transport) Transport->ForgetKnownFolders();
  if (SetCurrentFolder(path) == 0) return true;
  if (VmsPathMode || !Contains(ServerBasePath + path, u":[")) return false;
  // A path with ":[" that failed in the usual form is tried once more in VMS form. The mode stays
  // on if that works, so later calls use it directly, and is taken back if it does not.
  VmsPathMode = true;
  if (SetCurrentFolder(path) == 0) return true;
  VmsPathMode = false;
  return false;
}

// Leaves the connection in the parent folder and returns the bare name, not yet encoded. The name
// is good only as long as the connection stays there.
WideString tKZFTPFolderTraverse::ChangeIntoFolderOf(const WideString& serverPath) {
  const TServerPathParts parts = SplitServerPath(serverPath);
  DoFTPChangeDir(parts.Folder, true);
  return parts.Name;
}

bool tKZFTPFolderTraverse::AddressesFilesByPath() const {
  // VMS mode is ruled out because its paths put the file name behind a bracket and not behind a
  // slash, as PathAddressOf does.
  return ChangesFolders && !VmsPathMode && Transport->AddressesFilesByPath();
}

std::optional<AnsiString> tKZFTPFolderTraverse::PathAddressOf(const WideString& serverPath) const {
  if (!AddressesFilesByPath()) return std::nullopt;
  const TServerPathParts parts = SplitServerPath(serverPath);
  AnsiString folder = EncodeServerName(parts.Folder);
  // Only the root ends in a slash here: "/b" gives "/" and "b", which must join to "/b" and not to
  // "//b".
  if (!folder.ends_with('/')) folder += '/';
  return folder + EncodeServerName(parts.Name);
}

// Prefers the full path, which costs no command. Otherwise it changes folder and returns a bare
// name, so the address must be used before anything else changes the folder.
AnsiString tKZFTPFolderTraverse::AddressOf(const WideString& serverPath) {
  if (std::optional<AnsiString> path = PathAddressOf(serverPath)) return *std::move(path);
  return EncodeServerName(ChangeIntoFolderOf(serverPath));
}

// Adds the number of folders made to count without resetting it, so the caller sets its start. It
// falls back to VMS form under the same conditions as FolderExists.
bool tKZFTPFolderTraverse::ForceDirectories(const WideString& path, int& count, bool raiseErrors,
                                            bool pathIsFile) {
  SetTransportTimeout();
  if (ForceDirectoriesLocked(path, count, raiseErrors, pathIsFile)) return true;
  if (VmsPathMode || !Contains(ServerBasePath + path, u":[")) return false;
  VmsPathMode = true;
  if (ForceDirectoriesLocked(path, count, raiseErrors, pathIsFile)) return true;
  VmsPathMode = false;
  return false;
}

bool tKZFTPFolderTraverse::ForceDirectoriesLocked(const WideString& path, int& count,
                                                  bool raiseErrors, bool pathIsFile) {
  try {
    std::optional<profile::PumpingLockGuard> guard;
    // The section is held across the whole chain of checks and creations. DoFTPChangeDir enters it
    // again on the same thread, and so do the calls for the parents, so it has to allow nested
    // entry.
    if (ProfileRun) guard.emplace(ProfileRun->FolderChangeSection());
    return ForceDirectoriesCore(path, count, raiseErrors, pathIsFile);
  } catch (const EKZFTPCanceled&) {
    throw;
  } catch (const std::exception&) {
    CheckCancel();
    // One repeat over a restored connection. Folders made before the failure are found by it and
    // not counted twice, and what it throws goes to the caller.
    EnsureConnected();
    return ForceDirectoriesCore(path, count, raiseErrors, pathIsFile);
  }
}

bool tKZFTPFolderTraverse::ForceDirectoriesCore(const WideString& path, int& count,
                                                bool raiseErrors, bool pathIsFile) {
  // The end of the recursion: once no parent is left, there is nothing more to make.
  if (path.empty()) return true;
  WideString folder = path;
  if (pathIsFile && !base::CutToParentPath(folder, u"/")) return true;
  // The remembered folder is asked first as it costs no command; changing into the folder is the
  // test for whether it exists.
  if (WasLastEntered(folder) || SetCurrentFolder(folder) == 0) return true;
  const std::size_t slash = folder.rfind(u'/');
  const WideString parent = slash == WideString::npos ? WideString() : folder.substr(0, slash);
  // Climbs until a folder exists and makes the missing ones on the way back. For "/a/b/c" with
  // only "/a" present, c and b fail, a is found, then b and c are made and count grows by 2.
  if (!ForceDirectories(base::RemoveTrailingSlash(parent), count, raiseErrors, false)) return false;
  try {
    const TServerPathParts parts = SplitServerPath(ServerPathOf(folder));
    // The failed change above and the work on the parents leave the current folder open, so the
    // parent is entered again before the new folder is made by its bare name.
    DoFTPChangeDir(parts.Folder, true);
    Transport->FTPMakeDir(EncodeServerName(parts.Name));
    ++count;
    return true;
  } catch (const EKZFTPCanceled&) {
    throw;
  } catch (const std::exception& error) {
    if (raiseErrors) throw;
    RememberFailure(error);
    return false;
  }
}

// Where files are named by their paths, the connection stays in the folder it last changed
// into, which was there then: changing into it again before each file would cost a command
// per file.
bool tKZFTPFolderTraverse::WasLastEntered(const WideString& folder) const {
  return AddressesFilesByPath() && !EnteredFolder.empty() && EnteredFolder == ServerPathOf(folder);
}

bool tKZFTPFolderTraverse::CreateFolder(const WideString& path, int& count, bool pathNamesFile,
                                        bool raiseErrors) {
  // The two flags change places between the signatures; both are bool, so the compiler would not
  // notice a mix-up.
  return ForceDirectories(path, count, raiseErrors, pathNamesFile);
}

bool tKZFTPFolderTraverse::ForceDirectories(const WideString& folderPath) {
  int count = 0;
  return ForceDirectories(folderPath, count, false, false);
}

// --- Files -------------------------------------------------------------------------------------

bool tKZFTPFolderTraverse::DeleteOnce(const WideString& path) {
  try {
    const TServerPathParts parts = SplitServerPath(ServerPathOf(path));
    DoFTPChangeDir(parts.Folder, true);
    // A path without a name, such as the root, sends no delete and still counts as done.
    if (!parts.Name.empty()) Transport->FTPDeleteFile(EncodeServerName(parts.Name));
    return true;
  } catch (const EKZFTPCanceled&) {
    throw;
  } catch (const std::exception& error) {
    RememberFailure(error);
    // Capitals make the search below independent of the server's spelling. They also stay in the
    // text that DeleteFile later copies to ErrorText.
    LastErrorText = pw::WideToAnsi(pw::CharUpperW(pw::AnsiToWide(LastErrorText)));
    // A file that is already gone counts as deleted.
    if (LastErrorText.find("NO SUCH") != AnsiString::npos ||
        LastErrorText.find("NOT FOUND") != AnsiString::npos) {
      LastErrorText.clear();
      return true;
    }
    return false;
  }
}

bool tKZFTPFolderTraverse::FTPDelete(const WideString& path) {
  SetTransportTimeout();
  // Up to two attempts with a reconnect and a look at the listing between them, because a delete
  // may have worked although its reply was lost.
  if (DeleteOnce(path)) return true;
  if (Settings.OptionBits & option_bits::kNoSizeCheck) return false;
  // Kept because the steps that follow may overwrite or empty the text, and the caller should
  // still learn why the delete failed.
  const AnsiString firstFailure = LastErrorText;
  try {
    EnsureConnected();
  } catch (const EKZFTPCanceled&) {
    throw;
  } catch (const std::exception& error) {
    RememberFailure(error);
    return false;
  }
  // Only a listing that succeeded without the file shows that it is gone; a listing that
  // failed tells nothing, and the second attempt decides.
  switch (TravGetFileSize(path, false, 0, 0).State) {
    case TListedState::kAbsent:
      LastErrorText.clear();
      return true;
    case TListedState::kPresent:
    case TListedState::kUnknown:
      break;
  }
  if (DeleteOnce(path)) return true;
  if (LastErrorText.empty()) LastErrorText = firstFailure;
  return false;
}

bool tKZFTPFolderTraverse::DeleteFile(const WideString& path) {
  if (FTPDelete(path)) return true;
  ErrorCode = pw::ERROR_ACCESS_DENIED;
  ErrorText = LastErrorText;
  return false;
}

bool tKZFTPFolderTraverse::FTPRename(const WideString& oldPath, const WideString& newPath,
                                     const FILETIME* fileTime) {
  SetTransportTimeout();
  try {
    const TServerPathParts from = SplitServerPath(ServerPathOf(oldPath));
    DoFTPChangeDir(from.Folder, true);
    // A slash marks the new name as a path; without one the file keeps its folder and just changes
    // its name.
    const bool newIsPath = Contains(newPath, u"/");
    const WideString newServerPath = newIsPath ? ServerPathOf(newPath) : WideString();
    const TServerPathParts to =
        newIsPath ? SplitServerPath(newServerPath) : TServerPathParts{from.Folder, newPath};
    WideString oldName = from.Name;
    WideString newName = to.Name;
    while (oldName.starts_with(u'/')) oldName.erase(0, 1);
    while (newName.starts_with(u'/')) newName.erase(0, 1);
    // When either name is empty nothing is sent and the result is still true.
    if (!oldName.empty() && !newName.empty()) {
      // The connection is in the old folder, so a bare name is enough within it. Moving "/a/x.txt"
      // to "/b/y.txt" sends "x.txt" and "/b/y.txt"; renaming it to "/a/y.txt" sends "x.txt" and
      // "y.txt".
      const WideString target = to.Folder != from.Folder ? ToVmsPath(newServerPath, true) : newName;
      Transport->FTPRename(EncodeServerName(oldName), EncodeServerName(target), fileTime);
    }
    return true;
  } catch (const EKZFTPCanceled&) {
    throw;
  } catch (const std::exception& error) {
    RememberFailure(error);
    return false;
  }
}

void tKZFTPFolderTraverse::RenameWithRetry(const WideString& oldPath, const WideString& newPath,
                                           const FILETIME* fileTime) {
  SetTransportTimeout();
  if (FTPRename(oldPath, newPath, fileTime)) return;
  // FTPRename reports ordinary failures as false, so a cancel requested meanwhile has to be looked
  // for before reconnecting.
  CheckCancel();
  try {
    EnsureConnected();
  } catch (const EKZFTPCanceled&) {
    throw;
  } catch (const std::exception&) {
    // The second attempt reports what still fails.
  }
  if (!FTPRename(oldPath, newPath, fileTime)) throw EKZFTPError(u"Rename failed");
}

int tKZFTPFolderTraverse::RenameFile(const WideString& oldPath, const WideString& newPathOrName) {
  // Gives 0 for success and 3 otherwise. The server is not asked at all when the transport cannot
  // rename.
  return Transport->RenameSupported() && FTPRename(oldPath, newPathOrName, nullptr) ? 0 : 3;
}

int tKZFTPFolderTraverse::RenameFolder(const WideString& oldPath, const WideString& newPathOrName) {
  return RenameFile(oldPath, newPathOrName);
}

// --- What the side can do ------------------------------------------------------------------

bool tKZFTPFolderTraverse::SupportsFileTimes(bool strict) {
  if (!Transport) return false;
  const int support = Transport->TimeSettingSupport();
  // Mode 0 detects support; any other mode sends times whenever the server takes them.
  if (Settings.ExtraMode < 1) return support >= (strict ? 3 : 2);
  return support != 0;
}

bool tKZFTPFolderTraverse::TogglePassiveMode() {
  if (!Transport || !Transport->TogglePassiveMode()) return false;
  // Changed only after the transport has switched, so that the settings and the connection keep
  // agreeing.
  Settings.Passive = !Settings.Passive;
  return true;
}

bool tKZFTPFolderTraverse::CanResume() {
  return Transport->ResumeSupported();
}
bool tKZFTPFolderTraverse::ResumeSupported() {
  return Transport->ResumeSupported();
}
bool tKZFTPFolderTraverse::CanRename() {
  return Transport->CanMoveFiles();
}
bool tKZFTPFolderTraverse::CanMoveFiles() {
  return Transport->CanMoveFiles();
}
bool tKZFTPFolderTraverse::CanRenameFolders() {
  return CanRename() && Transport->RenameSupported();
}
bool tKZFTPFolderTraverse::IsHttp() {
  return Transport->IsReadOnlyWebSite();
}
void tKZFTPFolderTraverse::HarvestLinksOf(const WideString& folderUrl, const WideString& page) {
  // The page is named relative to its folder, so that folder must be entered first.
  // SetCurrentFolder has put the reason into ErrorText when it returns a code.
  if (SetCurrentFolder(folderUrl) != 0) throw EKZFTPError(ErrorText);
  Transport->HarvestPageLinks(EncodeServerName(page));
}
bool tKZFTPFolderTraverse::IsReadOnlySide() {
  return Transport->IsReadOnlyWebSite();
}
bool tKZFTPFolderTraverse::SupportsFolders() {
  return Transport->HasRealFolders();
}

Int64 tKZFTPFolderTraverse::GetFreeSpace(const WideString& /*path*/) {
  return Transport ? Transport->FTPGetFreeSpace() : -1;
}

void tKZFTPFolderTraverse::AdjustFreeSpace(Int64 change) {
  // A negative value is no amount of space, as with the -1 above, so it is not counted up or down.
  if (Transport && Transport->FreeSpace >= 0) Transport->FreeSpace += change;
}

// --- Status and progress -------------------------------------------------------------------

void tKZFTPFolderTraverse::TransferStatus(const WideString& text, bool pump) {
  // Lives to the end of the method, so that the calls into ProfileRun below do not pump messages
  // either when the caller forbids it.
  std::optional<profile::PumpingSuppressedScope> noPumping;
  if (!pump) noPumping.emplace();
  base::ProtocolLogLine(pw::WideToUtf8(text));
  // These two texts go to the log but not to the status display.
  if (text == u"Starting FTP transfer" || text == u"Transfer complete") return;
  if (!base::ThreadRunnerMode.load()) {
    StatusText = text.substr(0, 255);
    StatusPending = true;
  }
  if (ProfileRun) ProfileRun->TransferStatus(text);
  if (pump) ui::ProcessMessagesIfMainThread();
}

void tKZFTPFolderTraverse::BeginTransferProgress(Int64 bytesBase, Int64 bytesTotal,
                                                 base::tTransferCopier* copier) {
  // bytesBase is what was there before this transfer. With a base of 400 and a total of 1000, a
  // report of 100 bytes means 500 done, or 50 percent.
  BytesBase = bytesBase;
  BytesDone = bytesBase;
  BytesTotal = bytesTotal;
  SkippedUpTo = 0;
  Copier = copier;
  TransferRunning = true;
}

void tKZFTPFolderTraverse::EndTransferProgress() {
  TransferRunning = false;
  // The copier belongs to the caller and may be gone after the transfer, so a late report must not
  // find it.
  Copier = nullptr;
}

void tKZFTPFolderTraverse::TransferProgress(bool pump, Int64 skippedUpTo, Int64 bytesDone) {
  // Reports without bytes are dropped, and so are those that arrive while another one on this
  // thread is still handling messages.
  if (bytesDone == 0 || progressReportRunning || !Transport) return;
  progressReportRunning = true;
  try {
    // Because exceptions end here, a cancel cannot stop the transfer by throwing; ReportProgress
    // calls FTPAbort for that.
    ReportProgress(pump, skippedUpTo, bytesDone);
  } catch (const std::exception&) {
    // A progress report never fails the transfer it reports on.
  }
  progressReportRunning = false;
}

void tKZFTPFolderTraverse::ReportProgress(bool pump, Int64 skippedUpTo, Int64 bytesDone) {
  std::optional<profile::PumpingSuppressedScope> noPumping;
  if (!pump) noPumping.emplace();
  const std::uint64_t now = SteadyMilliseconds();
  // Limits display and cancel checks to about one a second, however often the transport reports.
  bool due = now - LastProgressTick > 1000;
  if (due) LastProgressTick = now;
  PumpMessages = base::IsMainThread() && pump && due;
  // Keeps the highest value seen, so a report with a smaller one cannot move the mark back.
  SkippedUpTo = std::max(SkippedUpTo, skippedUpTo);
  // Looked at on each report, due or not, so a transfer does not run on for up to a second after
  // its window has ended.
  if (ProfileRun && ProfileRun->TransferWindowEnded()) {
    Abort();
    Transport->FTPAbort();
    return;
  }
  if (due && !SizeEnquiryRunning && ListingInProgress) ShowListingProgress(bytesDone);
  if (TransferRunning) {
    BytesDone = BytesBase + bytesDone;
    // The report that completes the transfer is shown even if the last one was less than a second
    // ago; otherwise the display could stop short of the end.
    if (BytesDone == BytesTotal) due = true;
    if (due) ShowTransferProgress();
  }
  // Before the cancel check, so that a cancel handled here takes effect in the same report.
  if (pump) ui::ProcessMessagesIfMainThread();
  if (due && (AbortRequested() || (ProfileRun && ProfileRun->CheckTransferCancel()))) {
    // Abort once, then only on every sixth due report while the transfer still runs.
    if (AbortCountdown > 0) {
      --AbortCountdown;
    } else {
      Transport->FTPAbort();
      AbortCountdown = 5;
    }
  }
}

void tKZFTPFolderTraverse::ShowListingProgress(Int64 bytes) {
  WideString text;
  if (Transport->RecursiveListing) {
    // Shown from the first due report on, while a plain listing has to pass 100000 bytes before it
    // is mentioned.
    text = u"Downloading recursive listing: " + pw::AnsiToWide(base::SizeToShortText(" ", bytes));
  } else if (bytes > 100000) {
    text = u"Downloading listing: " + pw::AnsiToWide(base::SizeToShortText(" ", bytes));
  } else {
    return;
  }
  if (!base::ThreadRunnerMode.load()) {
    StatusText = text;
    StatusPending = true;
  }
  if (ProfileRun) ProfileRun->TransferStatus(text);
}

void tKZFTPFolderTraverse::ShowTransferProgress() {
  // Without a total there is nothing to divide by, and the byte count itself is stored.
  Percent = BytesTotal > 0 ? int(BytesDone * 100 / BytesTotal) : int(BytesDone);
  if (!Copier) return;
  Int64 position = BytesDone;
  // Lets two passes share one bar. With 600 of 1000 bytes done, HalveProgress shows 300, in the
  // first half, and HalveSum shows 800, in the second.
  if (HalveProgress)
    position = BytesDone / 2;
  else if (HalveSum)
    position = (BytesTotal + BytesDone) / 2;
  // Capped because more bytes than the expected total may arrive, for example when the file has
  // grown.
  Copier->UpdateTransferProgress(std::min(position, BytesTotal), BytesTotal, SkippedUpTo);
}

void tKZFTPFolderTraverse::ReportTransferStart(bool pump, Int64 /*startOffset*/) {
  // The start offset is not used; the call just gives the window a chance to handle messages
  // before the data flows.
  std::optional<profile::PumpingSuppressedScope> noPumping;
  if (!pump) noPumping.emplace();
  if (pump) ui::ProcessMessagesIfMainThread();
}

}  // namespace transports
