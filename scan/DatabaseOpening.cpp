// Opening a profile's change-tracking database: its name and folder, the newest copy of
// it, and what a run does when it cannot be opened.
#include "scan/DatabaseOpening.h"

#include <mutex>
#include <new>

#include "base/FileCopy.h"
#include "base/Paths.h"
#include "base/RemoteUrls.h"
#include "base/SettingsStore.h"
#include "base/SystemUtils.h"
#include "base/WideFiles.h"
#include "base/WidePathParts.h"
#include "platform/win/CommandLine.h"
#include "platform/win/DateTime.h"
#include "platform/win/FileOperations.h"
#include "platform/win/Text.h"
#include "profile/ProgramLogs.h"
#include "scan/ListBuildingText.h"
#include "scan/SyncProfilePrep.h"
#include "scan/SyncSimpleMemDatabase.h"
#include "ui/UserIO.h"

namespace scan {

namespace pw = platform::win;

namespace {

// Guards defaultFolder. InitDatabaseFolder, DefaultDatabaseFolder and ForgetDefaultDatabaseFolder
// each take it before they touch that string.
std::mutex defaultFolderMutex;
// Empty means not decided yet. InitDatabaseFolder fills it once and then leaves it alone until it
// is cleared.
WideString defaultFolder;

constexpr std::string_view kCannotOpen = "Cannot open database.";
constexpr std::string_view kTooLarge =
    "Database too large. Check if you can turn off Quellin, Caching, and Partial File Updating "
    "or split the profile into smaller ones.";
constexpr std::string_view kNewDatabaseQuestion =
    "Would you like to continue with a new, empty database?";

// Drops the trailing backslash so that two results can be compared as plain text:
// C:\db\Docs.syncdb becomes C:\db.
WideString FolderOf(const WideString& fileName) {
  return base::StripTrailingBackslash(base::WideExtractFilePath(fileName));
}

// The newer of the candidate's first part and its old single file; 0 when neither exists.
TDateTime CandidateTime(const WideString& candidate) {
  // Zero stands for no database, so callers use the result both as an existence test and as an
  // age. With the single file at 100.5 and part0 at 101.25 the result is 101.25.
  TDateTime time = 0;
  for (const WideString& file : {candidate + u"part0", candidate}) {
    TDateTime fileTime = 0;
    if (base::WideFileDateTimeTry(file, fileTime) && fileTime > time) time = fileTime;
  }
  return time;
}

// Copies through a temporary name, so that the configured place never holds half a file.
bool CopyDatabaseFile(const WideString& source, const WideString& destination) {
  const WideString temporary = destination + u".$$$";
  base::TCopyRequest request;
  request.Source = source;
  request.Destination = temporary;
  request.Silent = true;
  if (base::CopyOrCompareFile(request) != 0) {
    // The destination has not been touched yet, so a failed copy leaves the file that was there
    // before as it was.
    base::WideDeleteFile(temporary);
    return false;
  }
  return base::MoveFileRetry(temporary, destination, true).moved;
}

// The single file, the index, then the parts until one is missing, each with the journal
// of a save that did not end; a journal the copy replaces a part under goes.
bool CopyDatabaseFiles(const WideString& from, const WideString& to) {
  // One failed file does not stop the rest. In the lines below the copy stands before "&&
  // allCopied", since the other order would skip every later copy after the first failure.
  bool allCopied = true;
  for (const char16_t* suffix : {u"", u"idx"}) {
    if (base::WideFileExists(from + suffix)) {
      allCopied = CopyDatabaseFile(from + suffix, to + suffix) && allCopied;
    }
  }
  // The loop ends at the first missing number: with part0, part1 and part3 present, part3 would
  // stay behind.
  for (int part = 0; base::WideFileExists(from + u"part" + IntText(part)); ++part) {
    const WideString name = u"part" + IntText(part);
    const WideString journal = name + u".journal";
    // A journal left at the destination belongs to the part being replaced. If it stayed, opening
    // the new part would apply the old part's records to it.
    pw::DeleteFileW(to + journal);
    allCopied = CopyDatabaseFile(from + name, to + name) && allCopied;
    if (base::WideFileExists(from + journal))
      allCopied = CopyDatabaseFile(from + journal, to + journal) && allCopied;
  }
  return allCopied;
}

}  // namespace

WideString DatabaseFolderSetting() {
  return pw::AnsiToWide(base::ReadSetting("DatabasePath", "Main", false));
}

void SetDatabaseFolderSetting(const WideString& folder) {
  base::WriteSetting("DatabasePath", pw::WideToAnsi(folder), "Main");
}

// Only this one bit is tested, so the others do not matter: 2 and 3 give true, 1 and 4 give false.
bool IgnoreProfileDatabaseNames() {
  return (SettingNumber(base::ReadSetting("GlobalSettings", "Main", false), 0) & 2) != 0;
}

// Decision and creation happen under one lock, so that threads calling at the same time agree on
// one folder. A later call returns at once, even if a Database folder has appeared beside the
// program since.
void InitDatabaseFolder() {
  std::lock_guard lock(defaultFolderMutex);
  if (!defaultFolder.empty()) return;
  const WideString programFolder = base::WideExtractFilePath(pw::ParamStr(0));
  const WideString inProgram = base::NormalizePath(programFolder + u"\\Database");
  // With an empty program folder, inProgram would name a Database folder at the root of a drive,
  // so it is not considered then.
  defaultFolder = !programFolder.empty() && base::WideDirectoryExists(inProgram)
                      ? inProgram
                      : base::StripTrailingBackslash(GetDefaultDatabaseFolder());
  base::WideForcePrivateDirectories(defaultFolder);
}

WideString DefaultDatabaseFolder() {
  std::lock_guard lock(defaultFolderMutex);
  return defaultFolder;
}

void ForgetDefaultDatabaseFolder() {
  std::lock_guard lock(defaultFolderMutex);
  defaultFolder.clear();
}

WideString DatabaseFolder() {
  const WideString configured = DatabaseFolderSetting();
  return configured.empty() ? GetDefaultDatabaseFolder() : configured;
}

WideString DatabaseFileNameOf(const profile::tSyncProfileBase& profile) {
  const bool ownName = profile.UseDeviatingDatabaseName && !profile.DeviatingDatabaseName.empty() &&
                       !IgnoreProfileDatabaseNames();
  const WideString name = ownName ? profile.DeviatingDatabaseName : profile.ProfileName;
  // The result is a base name rather than one particular file: the profile Docs gives Docs.syncdb,
  // and the files on disk append part0, idx and so on to it.
  return base::NormalizePath(base::StripTrailingBackslash(DatabaseFolder()) + u"\\" +
                             base::MakeFileNameSafeFlat(name) + u".syncdb");
}

WideString tSyncProfilePrep::DatabaseFileName() {
  return DatabaseFileNameOf(*this);
}

// Tries the configured place, then the default one, and stops at the first failure. When the
// second fails, the first is already deleted. Finding nothing in either place counts as success.
bool DeleteDatabaseOf(const profile::tSyncProfileBase& profile, WideString& problem) {
  const WideString configured = DatabaseFileNameOf(profile);
  InitDatabaseFolder();
  const WideString inDefault =
      base::NormalizePath(DefaultDatabaseFolder() + u"\\" + base::WideExtractFileName(configured));
  for (const WideString& name : {configured, inDefault}) {
    if (CandidateTime(name) == 0) continue;
    try {
      tSyncSimpleMemDatabase().DeleteUnopened(name);
    } catch (const pw::Exception& error) {
      problem = u"Cannot delete the database " + name + u": " + error.Message();
      return false;
    }
  }
  return true;
}

// Picks the newest copy, opens it and then judges its age. Some failure handlers change the stored
// folder or the profile's database name and call this method again from the start, so the steps
// before Open must bear being run more than once.
bool tSyncProfilePrep::OpenDatabase(bool CreateIfMissing, bool FreeIfMissing, bool AskOutdated,
                                    bool PreferExisting, bool RaiseOnFailure, bool ReadOnly) {
  if (!Database) return false;
  const WideString configured = DatabaseFileName();
  // Databases name the user's files: a folder made for them is the user's alone.
  DWORD folderError = 0;
  SyncMakeSurePathExists(FolderOf(configured), folderError, true);

  WideString fileName = configured;
  // Taken before Open, which may write to the files. DatabaseTime is set from this value at the
  // end and has to tell the age the database had before this run.
  TDateTime chosenTime = CandidateTime(configured);
  InitDatabaseFolder();
  const WideString defaultName =
      base::NormalizePath(DefaultDatabaseFolder() + u"\\" + base::WideExtractFileName(configured));
  if (FolderOf(defaultName) != FolderOf(configured)) {
    const TDateTime defaultTime = CandidateTime(defaultName);
    // On equal times the configured copy wins. When neither exists both times are 0, and the
    // configured name stays as well.
    if (defaultTime > chosenTime) {
      fileName = defaultName;
      chosenTime = defaultTime;
    }
  }
  // Only a complete copy switches the name back to the configured place. After a failed one the
  // newer database is opened where it lies, in the default folder.
  if (fileName != configured && PreferExisting && CopyDatabaseFiles(fileName, configured)) {
    fileName = configured;
  }
  if (!CreateIfMissing && !base::WideFileExists(fileName) &&
      !base::WideFileExists(fileName + u"part0")) {
    Database->DatabaseIsOpen = false;
    // Callers that pass FreeIfMissing must expect a null Database afterwards; another call then
    // returns false at the first check.
    if (FreeIfMissing) Database.reset();
    return false;
  }
  profile::TimerLogW(pw::DateTimeToStr(ClockNow()) + u" opening database: " +
                     base::DisplayPathOfW(fileName) + u", RO:" + (ReadOnly ? u"J" : u"N") +
                     u" for profile " + ProfileName);
  try {
    Database->Open(fileName.substr(0, 255), ReadOnly);
  } catch (const ESyncDatabaseFolderException& error) {
    const WideString fallback = base::StripTrailingBackslash(GetDefaultDatabaseFolder(true));
    // Storing the fallback makes the retry, and later runs too, look there. If the refused folder
    // already is the fallback, a retry would meet the same refusal, so the error is logged and
    // false returned, whatever RaiseOnFailure says.
    if (base::NormalizePath(fallback) != FolderOf(fileName)) {
      SetDatabaseFolderSetting(fallback);
      return OpenDatabase(CreateIfMissing, FreeIfMissing, AskOutdated, PreferExisting,
                          RaiseOnFailure, ReadOnly);
    }
    LogLine(pw::WideToDisplayText(error.Message()));
    if (!Unattended) ui::ESCWarningW(error.Message());
    return false;
  } catch (const std::bad_alloc& error) {
    LogLine(AnsiString(kTooLarge) + "\r\n " + base::DisplayPathOfA(fileName) + "\r\n");
    // A new name leaves the old files in place and sends the retry to a different path. Without
    // CreateIfMissing the retry could not create anything there, so the question is not asked.
    if (!Unattended && CreateIfMissing &&
        ui::UserDecision(AnsiString(kTooLarge) + "\r\n\r\n" + AnsiString(kNewDatabaseQuestion),
                         /*defaultAnswer=*/true, /*allowCancel=*/false, /*unused=*/false, 0)) {
      FindNewDatabaseName();
      return OpenDatabase(CreateIfMissing, FreeIfMissing, AskOutdated, PreferExisting,
                          RaiseOnFailure, ReadOnly);
    }
    StopReason = AnsiString(kCannotOpen) + ": " + error.what();
    // Running out of memory raises even when RaiseOnFailure is false, unlike the general failure
    // below.
    throw EPrepException(kTooLarge);
  } catch (const pw::Exception& error) {
    const AnsiString message = pw::WideToDisplayText(error.Message());
    LogLine(AnsiString(kCannotOpen) + "\r\n" + message + "\r\n " + base::DisplayPathOfA(fileName) +
            "\r\n");
    profile::TimerLogW(pw::DateTimeToStr(ClockNow()) + u" " + pw::AnsiToWide(kCannotOpen) + u": " +
                       error.Message() + u" DB:" + base::DisplayPathOfW(fileName) + u", Profile:" +
                       ProfileName);
    if (!Unattended && CreateIfMissing &&
        ui::UserDecision(AnsiString(kCannotOpen) + "\r\n" + message + "\r\n\r\n" +
                             AnsiString(kNewDatabaseQuestion),
                         /*defaultAnswer=*/true, /*allowCancel=*/false, /*unused=*/false, 0)) {
      FindNewDatabaseName();
      return OpenDatabase(CreateIfMissing, FreeIfMissing, AskOutdated, PreferExisting,
                          RaiseOnFailure, ReadOnly);
    }
    // Reached when nobody could be asked, creation was not wanted or the user declined. Callers
    // that can go on without a database pass false here and get a plain false back.
    if (!RaiseOnFailure) return false;
    StopReason = AnsiString(kCannotOpen) + ": " + message;
    throw EPrepException(StopReason);
  }
  DatabaseTime = chosenTime;

  // A time of 0 means no file existed before Open, and a database without records holds nothing
  // stale, so neither is outdated. A database from 100.0 with one record and a last run at 101.5
  // gives -1.
  const bool outdated = DatabaseTime > 0 && DatabaseTime < PreviousLastRun &&
                        (Database->PartCount() > 1 || Database->RecordCount > 0);
  DatabaseOutdated = outdated ? -1 : 0;
  if (outdated) {
    LogLine("Database seems to be outdated: " + pw::WideToAnsi(pw::DateTimeToStr(DatabaseTime)) +
            ", Last Run: " + pw::WideToAnsi(pw::DateTimeToStr(PreviousLastRun)));
    // Yes, the default answer, keeps the -1; No clears the mark, so the stored list counts as
    // current. Unattended runs are not asked and keep the -1.
    if (!Unattended && CacheDestinationListing && AskOutdated &&
        !ui::UserDecision("The database for the destination cache seems to be outdated.\r\n\r\n"
                          "Should the file list be read directly from the server,\r\nwhich can "
                          "take a while?",
                          /*defaultAnswer=*/true, /*allowCancel=*/false, /*unused=*/false, 30)) {
      DatabaseOutdated = 0;
    }
  }
  Database->UseRightOffset = false;
  Database->KeyBasePath = LeftPathExpanded;
  return true;
}

}  // namespace scan
