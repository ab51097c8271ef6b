// Binding the change-tracking database to the run's base folders: the listing state of
// the run, the base-folder checks, and what happens when the database was made for
// other folders.
#include "base/KZCheckpoints.h"
#include "base/Paths.h"
#include "base/ProgramSwitches.h"
#include "base/RemoteUrls.h"
#include "base/ThreadRunLog.h"
#include "platform/win/Text.h"
#include "scan/DatabaseOpening.h"
#include "scan/ListBuildingText.h"
#include "scan/RemoteTraverser.h"
#include "scan/SyncProfilePrep.h"

namespace scan {

namespace pw = platform::win;

namespace {

// Upper limit for the delete loop in CheckDatabasePaths, so that files which cannot be removed do
// not keep it running forever.
constexpr int kDeleteRounds = 999;

const char* YesNo(bool value) {
  return value ? "J" : "N";
}

bool IsHttpListing(bool remote, base::tKZFolderTraverse* traverser) {
  if (!remote) return false;
  tRemoteFolderTraverse* server = GetRemoteTraverser(traverser);
  // The lookup may return a server other than the traverser passed in; only a traverser that is
  // itself the server counts.
  return server != nullptr && server == traverser && server->IsHttp();
}

// A base path and its stored root differ in kind: one a URL, the other not.
bool KindDiffers(const WideString& basePath, const WideString& root) {
  // An empty root was never stored and so differs from nothing.
  return !root.empty() && base::IsRemoteUrl(basePath) != base::IsRemoteUrl(root);
}

}  // namespace

bool tSyncProfilePrep::CheckBaseFoldersAccess(WideString& leftBase, WideString& rightBase,
                                              bool RetryAllowed) {
  const bool left = CheckLeftBasePath(leftBase, rightBase, RetryAllowed);
  // The right side is checked only once the left has passed, so a failing left side is the only
  // one reported.
  const bool right = left && CheckRightBasePath(leftBase, rightBase, RetryAllowed);
  SetCheckpoint("Check-AA");
  return left && right;
}

// Prepares the listing state, checks the base folders and ties the open database to them. False
// means a base folder could not be reached; a run without a database succeeds. If the database
// belongs to other folders, another one is chosen, opened and bound before the run goes on.
bool tSyncProfilePrep::BindDatabaseVolumes(bool MasksActive, WideString& leftBase,
                                           bool RetryAllowed, WideString& rightBase) {
  BuildMaskLists();
  // Read only after BuildMaskLists, since it depends on which lists are empty.
  FiltersActive =
      MasksActive && (!FileMasks.empty() || !ExcludeMasks.empty() || !FolderMasks.empty());
  ComparedPairs = 0;
  LeftIsHttpListing = IsHttpListing(LeftIsRemote, LeftTraverser.get());
  RightIsHttpListing = IsHttpListing(RightIsRemote, RightTraverser.get());
  FilteredItems.clear();
  if (!PartText.empty() && !PartFolderText.ends_with(u'\\')) PartFolderText += u'\\';
  AccessErrorShown = false;

  if (!CheckBaseFoldersAccess(leftBase, rightBase, RetryAllowed)) return false;
  if (!Database) return true;
  const auto bind = [&] {
    // A database keyed by part is bound to DatabaseKeyPath instead of the left base. The stored
    // roots are passed right before left.
    Database->BindVolumes(DatabaseKeyByPart ? DatabaseKeyPath : leftBase, rightBase, false,
                          DatabaseRightBasePath, DatabaseLeftBasePath);
    HasDatabaseBasePaths = true;
  };
  const bool bindingUnknown = DatabaseBindingUnknown();
  if (!bindingUnknown) bind();
  // The order of this test matters: with an unknown binding bind() was skipped, so OffsetsMatch()
  // must not be asked.
  if (bindingUnknown || !Database->OffsetsMatch()) {
    const WideString boundName = DatabaseFileName();
    if (!CheckDatabasePaths(/*Ask=*/false, /*CancelAllowed=*/true, /*RetryWithDefaultName=*/true)) {
      // Set before the throw, so that whoever catches it finds the run marked as not worth
      // repeating.
      NoRetry = true;
      throw EPrepException(
          "Database paths do not match. Please check the settings on Special->Database tab "
          "sheet.");
    }
    if (DatabaseFileName() != boundName) {
      LogLine("The database " + pw::WideToAnsi(boundName) +
              " was kept for other folders than the profile's; it is left as it is.");
    }
    // CheckDatabasePaths has closed the database and may have changed its name, so it is opened
    // again and bound anew; volume indices from the earlier binding do not carry over.
    OpenDatabase(/*CreateIfMissing=*/true, /*FreeIfMissing=*/false, /*AskOutdated=*/false,
                 /*PreferExisting=*/true, /*RaiseOnFailure=*/true, KeepDatabaseUnchanged);
    if (Database) bind();
  }
  if (!Database) return true;
  LogLine("Using reference database in file " + base::DisplayPathOfA(Database->BaseName) + " (" +
          Database->GetSizeText() + ")\r\n");
  if (base::LogStatistics) {
    LogLine("Volume indices used for Quellin database: " + std::to_string(Database->LeftVolIdx) +
            ", " + std::to_string(Database->RightVolIdx));
  }
  Database->ThirdVolIdx = 0;
  return true;
}

// Records whose folders the profile does not name (its stored roots were lost, say by
// storing the profile anew) cannot be told to be this pair's.
bool tSyncProfilePrep::DatabaseBindingUnknown() {
  // One stored root is enough to count as known. An empty database is never unknown, as it has no
  // records that could belong to another pair.
  return DatabaseLeftBasePath.empty() && DatabaseRightBasePath.empty() && Database &&
         Database->DatabaseIsOpen && !Database->IsEmpty();
}

// Answers 2 without asking, which CheckDatabasePaths takes as a new name, so this version never
// leads to a deletion. Answers count the options from 1; 0 means cancelled.
int tSyncProfilePrep::ChooseDatabaseAction(const WideString& /*text*/,
                                           const std::array<WideString, 3>& /*options*/,
                                           bool /*CancelAllowed*/) {
  return 2;
}

// Checks whether the profile's database fits its base folders and, if not, applies the choice
// made. Only choice 0 gives false. Once the check itself has run, the database is closed, so a
// caller that needs it must open it again.
bool tSyncProfilePrep::CheckDatabasePaths(bool Ask, bool CancelAllowed, bool RetryWithDefaultName) {
  base::TraceCheckpoint(std::string("CheckDatabasePaths(") + YesNo(Ask) + "," +
                        YesNo(CancelAllowed) + "," + YesNo(RetryWithDefaultName) + ")");
  if (!NeedsDatabase()) return true;
  const bool ignoreNames = IgnoreProfileDatabaseNames();
  // Cleared before hadOwnName and name are worked out, so both already describe the default name.
  if (ignoreNames) DeviatingDatabaseName.clear();
  const bool hadOwnName = UseDeviatingDatabaseName && !DeviatingDatabaseName.empty();
  const WideString name = DatabaseFileName();
  const auto forgetBinding = [this] {
    DeviatingDatabaseName.clear();
    DatabaseLeftBasePath.clear();
    DatabaseRightBasePath.clear();
    HasDatabaseBasePaths = false;
  };

  // Opened read-only and without creating anything: a missing database must not come into being
  // through the check.
  const bool open = Database && (Database->DatabaseIsOpen ||
                                 OpenDatabase(/*CreateIfMissing=*/false, /*FreeIfMissing=*/false,
                                              /*AskOutdated=*/false, /*PreferExisting=*/false,
                                              /*RaiseOnFailure=*/false, /*ReadOnly=*/true));
  if (!open) {
    base::TraceCheckpoint("CheckDatabasePaths CP 1");
    if (Ask) {
      base::TraceCheckpoint("CheckDatabasePaths CP 2");
      forgetBinding();
      UseDeviatingDatabaseName = false;
      // Tries once more under the default name. Passing false for the retry ends the recursion
      // after one step.
      if (hadOwnName && RetryWithDefaultName) CheckDatabasePaths(Ask, CancelAllowed, false);
      base::TraceCheckpoint("CheckDatabasePaths CP 3");
    }
    base::TraceCheckpoint("CheckDatabasePaths CP 4");
    return true;
  }

  base::TraceCheckpoint("CheckDatabasePaths CP 5");
  // Asked while the database is still open, since a closed one never counts as unknown.
  const bool bindingUnknown = DatabaseBindingUnknown();
  if (LeftPathExpanded.empty()) ResolveBasePaths(true);
  base::TraceCheckpoint("CheckDatabasePaths CP 6");
  // The trial binding works on copies, so the stored roots remain as they were for the comparison
  // of kinds below.
  WideString leftRoot = DatabaseLeftBasePath;
  WideString rightRoot = DatabaseRightBasePath;
  Database->BindVolumes(LeftPathExpanded, RightPathExpanded, false, rightRoot, leftRoot);
  base::TraceCheckpoint("CheckDatabasePaths CP 7");
  bool match = Database->OffsetsMatch() && !bindingUnknown;
  // Where profile names are ignored, a base such as C:\data against a stored URL, or the reverse,
  // is a mismatch even if the offsets agree.
  if (ignoreNames && (KindDiffers(LeftPathExpanded, DatabaseLeftBasePath) ||
                      KindDiffers(RightPathExpanded, DatabaseRightBasePath))) {
    match = false;
  }
  base::TraceCheckpoint(std::string("CheckDatabasePaths OffsetsOK=") + YesNo(match));
  Database->Close(false, ClockNow());

  int choice = 0;
  if (Unattended) {
    // Nobody can answer in an unattended run, so a match is reused and a mismatch gets a new name;
    // the deleting branch is never taken.
    choice = match ? 1 : 2;
  } else if (match && !Ask) {
    return true;
  } else {
    // Deleting a database always takes the user's answer, also where the program ignores
    // the profiles' own database names.
    const std::array<WideString, 3> options =
        match ? std::array<WideString, 3>{u"Continue using the existing database.",
                                          u"Create a new database with a different name.",
                                          u"Delete the existing database and create a new one."}
              : std::array<WideString, 3>{u"Ignore mismatch and re-use the database.",
                                          u"Create a new database with a different name.",
                                          u"Delete the existing database and create a new one."};
    const WideString text =
        match ? (hadOwnName ? u"A database for this profile exists, named\r\n" + name
                            : WideString(u"A database for this profile exists. How would you "
                                         u"like to proceed?"))
              : (hadOwnName ? u"A database for this profile exists but the paths do not match. "
                              u"Name:\r\n" +
                                  name
                            : WideString(u"A database for this profile exists but the paths do not "
                                         u"match. How would you like to proceed?"));
    choice = ChooseDatabaseAction(text, options, CancelAllowed);
  }
  base::TraceCheckpoint("CheckDatabasePaths Choice=" + std::to_string(choice));
  switch (choice) {
    case 0:
      return false;
    case 1:
      // A matching database keeps its name and roots; only reuse in spite of a mismatch clears
      // them.
      if (!match) forgetBinding();
      break;
    case 2:
      FindNewDatabaseName();
      break;
    default:
      // Each round opens the database for writing, closes it and deletes its files. Since opening
      // creates nothing, it fails once no database is left under the name, and that ends the loop.
      for (int round = 0; round < kDeleteRounds; ++round) {
        if (!OpenDatabase(/*CreateIfMissing=*/false, /*FreeIfMissing=*/false, /*AskOutdated=*/false,
                          /*PreferExisting=*/false, /*RaiseOnFailure=*/false, /*ReadOnly=*/false))
          break;
        base::TraceCheckpoint("CheckDatabasePaths CP 8");
        Database->Close(false, ClockNow());
        Database->DeleteFiles();
      }
      base::TraceCheckpoint("CheckDatabasePaths CP 9");
      forgetBinding();
      break;
  }
  base::TraceCheckpoint("CheckDatabasePaths DONE");
  return true;
}

}  // namespace scan
