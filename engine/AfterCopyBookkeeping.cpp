// What a finished copy brings up to date besides the files: the run's counters, the
// file-list entry, the change-tracking database, older versions on the right and the
// source folders a move may have emptied.
#include <algorithm>
#include <string>
#include <utility>

#include "base/Paths.h"
#include "base/StoredNames.h"
#include "base/ThreadRunLog.h"
#include "base/WidePathParts.h"
#include "engine/SyncProfileRun.h"
#include "platform/win/Locale.h"
#include "platform/win/Text.h"
#include "scan/SyncActions.h"
#include "ui/UserIO.h"

namespace engine {

namespace pw = platform::win;
using namespace base;  // the action codes

namespace {

// A zero time marks an effective time that was not obtained; the callers then keep the source
// file's time for the destination.
bool IsZeroTime(const FILETIME& time) {
  return time.dwLowDateTime == 0 && time.dwHighDateTime == 0;
}

// UpdateMovedRecord builds the key of the new place in the same way, so old and new records are
// looked up under the same form of path.
WideString DatabaseKeyOf(const TFileListEntry& entry, const WideString& name) {
  return NormalizePath(entry.GetFolder() + u"\\" + name, u'\\');
}

// Where a move or rename puts the entry: a move's target is its new folder; a rename's is
// a new name in the same folder, or a new path below the base when it holds a "\".
struct TNewPlace {
  WideString Folder;
  WideString Name;
};
// For an entry "a.txt" in folder "docs", a rename to "b.txt" gives docs and b.txt, while a move to
// "old" gives old and a.txt. The result depends on the entry's present folder and name, so take it
// before MoveEntryInList changes them.
TNewPlace NewPlaceOf(const TFileListEntry& entry, bool move) {
  const WideString target = entry.GetMoveTarget();
  if (move) return {target, entry.GetName(false)};
  if (target.find(u'\\') == WideString::npos) return {entry.GetFolder(), target};
  return {FolderOf(target), WideExtractFileName(target)};
}

// The second test relies on the numeric order of the action codes: any code placed between
// cmLeftToRightAfterRename and cmRenameRightCopyBoth counts as a copy.
bool IsCopyAction(BYTE action) {
  return action == cmLeftToRight || action == cmRightToLeft ||
         (action >= cmLeftToRightAfterRename && action <= cmRenameRightCopyBoth);
}

}  // namespace

// Collects what identifies the file on the right side into one request and leaves the search and
// removal to Removal(). The path is the stored path whose last part is the current name; after a
// copy it is the one just written.
void tSyncProfileRun::CleanUpOlderVersions(TFileListEntry& entry, const WideString& path,
                                           bool afterCopy) {
  // Only stored names that carry decorations leave older versions under other names.
  if (!(NamesDemangled || ZipCompression || FilenameMangling || EncryptionMode > 0)) return;
  const WideString destinationFolder =
      FlatRightSide ? entry.GetRightBase() : entry.GetRightBasePath(false);
  TFileRemoval::TCleanUpRequest cleanUp;
  cleanUp.EntryName = entry.GetName(false);
  cleanUp.DestinationFolder = destinationFolder;
  cleanUp.DestinationPath = path;
  cleanUp.RightBase = entry.GetRightBase();
  cleanUp.EntryFolder = entry.GetFolder();
  cleanUp.RightTime = entry.RightTime;
  // Zero keeps no older version; with KeepMultipleVersions on and MaxNumberedNames at 5, the
  // request carries 5.
  cleanUp.Keep = RemovalSettings.KeepMultipleVersions ? RemovalSettings.MaxNumberedNames : 0;
  // When versions go to a folder of their own, -1 replaces the count and the request names that
  // folder. Without a preceding copy, or with mangled names, the count from above stays.
  if (afterCopy && !FilenameMangling && RemovalSettings.KeepMultipleVersions &&
      RemovalSettings.VersionsInFolder) {
    cleanUp.Keep = -1;
    cleanUp.HoldingFolder =
        Removal().GetVersionsFolder(destinationFolder, entry.GetRightBase(), nullptr);
  }
  // A new plain size, or encryption switched on or off, gives the copy another stored name:
  // the name the listing found then holds the old content.
  std::vector<WideString> listedName;
  const WideString current = WideExtractFileName(path);
  const auto encrypted = [](DWORD decoration) {
    return (decoration & base::kDecorateEncryptionMethod) != 0;
  };
  // One encrypted name of the two is enough, which covers switching encryption on as well as off.
  // If neither carries the encryption decoration, no older name is passed.
  if (afterCopy && entry.RightPresent && !FilenameMangling &&
      (encrypted(entry.ItemFlags) ||
       encrypted(base::ParseStoredName(current, u'\\', false).Decoration))) {
    // Rebuilds the listed name from the entry's right size and time, so this must run before
    // UpdateEntryAfterCopy overwrites them with the new values.
    const WideString listed =
        base::DecorateFileName(entry.GetName(false), entry.ItemFlags, entry.NameFlags,
                               entry.RightSize, entry.RightTime, u'\\', entry.RightSize);
    if (listed != current) listedName.push_back(listed);
  }
  // The request holds only a pointer to the vector, which therefore has to live until the call
  // below returns.
  if (!listedName.empty()) cleanUp.OlderNames = &listedName;
  Removal().CleanUpOlderVersions(cleanUp);
}

// Books one finished copy in a fixed order: first the steps for the side written to, which still
// need the entry as it was listed, then the outcome and error count, and last the entry and its
// database record.
void tSyncProfileRun::PerformStuffAfterCopying(TFileCopyClass& copier) {
  SetCheckpoint("PSAC1");
  // A pool copier's item is booked while the loop stands at a later item: the booking
  // reads the copied item's action, and the loop gets its own back afterwards.
  struct LoopActionKept {
    // A reference to the run's member beside a copy of its old value: the destructor writes the
    // copy back on every way out, also when an exception leaves the function.
    BYTE& current;
    const BYTE kept;
    ~LoopActionKept() { current = kept; }
  } keep{CurrentAction, CurrentAction};
  CurrentAction = copier.Request.Action;
  try {
    if (!copier.Copy.ResultText.empty()) LastErrorDetail = pw::WideToAnsi(copier.Copy.ResultText);
    if (!copier.Copy.PackageTransferError.empty()) ResultNote = copier.Copy.PackageTransferError;
    if (TFileListEntry* entry = copier.Request.Entry) {
      if (copier.Copy.LeftToRight) {
        AfterCopyToRight(*entry, copier);
      } else {
        AfterCopyToLeft(*entry, copier);
      }
      TCopyOutcome outcome = OutcomeOf(copier);
      CountItemError(*entry, outcome);
      // Both conditions are needed: the entry takes over the new state only if the result was
      // accepted and the copier reported 0.
      if (ProcessActionResult(*entry, &outcome, copier.LastResult) && copier.LastResult == 0) {
        UpdateEntryAfterCopy(*entry, copier);
      } else if (copier.Copy.DestTouched) {
        // The copy did not count as done but the destination was changed, so the stored record may
        // no longer describe that file and is dropped.
        RecordFailedEntry(*entry);
      }
    }
  } catch (const platform::win::Exception& error) {
    if (base::RunLogOpen()) {
      base::RunLogLine("");
      base::RunLogLineW(u"Exception in PerformStuffAfterCopying: Exception, " + error.Message());
    }
  }
  // Set after the catch, so a platform exception during booking does not keep the copier from
  // becoming ready, and last, because the steps above still read its Request and Copy.
  copier.CopierState = csReady;
  SetCheckpoint("PSACX");
}

void tSyncProfileRun::AfterCopyToRight(TFileListEntry& entry, TFileCopyClass& copier) {
  if (copier.LastResult != 0) return;
  tSyncResults* results = ResultsOf(*this);
  // RightPresent still holds what the listing found, since UpdateEntryAfterCopy runs later. It
  // separates a replaced file, which is counted, from a new one, which only marks the entry as
  // handled.
  if (entry.RightPresent) {
    if (results) {
      tSyncResults::EnterChanging(results);
      ++results->ReplacedOnRight;
      tSyncResults::LeaveChanging(results);
    }
  } else {
    entry.SetStateBits(scan::kStateHandled);
  }
  // A source renamed for the copy gets a record of its own under the new name. Both sides start
  // out equal, and the right one then takes the time and size read back from the destination, if
  // there are any.
  if (!copier.Copy.RenamedSourcePath.empty() && !KeepDatabaseUnchanged && Database) {
    scan::TDatabaseEntry renamed = scan::DatabaseEntryOf(entry, cmLeftToRight);
    renamed.Name = WideExtractFileName(copier.Copy.RenamedSourcePath);
    renamed.Right = renamed.Left;
    if (DetectUnchangedRight && !IsZeroTime(copier.Copy.EffectiveTimeRight)) {
      renamed.Right.FileTime = copier.Copy.EffectiveTimeRight;
      if (ReadBackEffectiveTimes && copier.Copy.EffectiveSizeRight > 0) {
        renamed.Right.FileSize = copier.Copy.EffectiveSizeRight;
      }
    }
    Database->WriteEntry(renamed, false, 4, true);
  }
  // A cancelled run keeps the counter and the record from above but starts no clean-up and adds no
  // folder.
  if (CheckCancel(false)) return;
  CleanUpOlderVersions(entry, copier.Copy.WrittenDestPath, true);
  // An entry directly in the base has an empty folder and is skipped, so the base folder itself
  // does not become a candidate here.
  if ((copier.Request.Action == cmLeftToRight || copier.Request.Action == cmDeleteFromSource) &&
      !entry.GetFolder().empty() && MoveFilesMode > 0 && CopyLeftToRight &&
      RemoveFoldersEmptiedByMoves) {
    AddFolderForDeletion(EmptyFolderCandidatesLeft,
                         NormalizePath(entry.GetLeftBase() + u"\\" + entry.GetFolder()), false);
  }
}

// Booked only for a copy that succeeded: a failed copy to the left must not leave a record
// that says the file exists on both sides.
void tSyncProfileRun::AfterCopyToLeft(TFileListEntry& entry, TFileCopyClass& copier) {
  if (copier.LastResult != 0) return;
  tSyncResults* results = ResultsOf(*this);
  if (entry.LeftPresent) {
    if (results) {
      tSyncResults::EnterChanging(results);
      ++results->ReplacedOnLeft;
      tSyncResults::LeaveChanging(results);
    }
  } else {
    entry.SetStateBits(scan::kStateHandled);
  }
  if (!copier.Copy.RenamedSourcePath.empty() && !KeepDatabaseUnchanged && Database) {
    scan::TDatabaseEntry renamed = scan::DatabaseEntryOf(entry, cmRightToLeft);
    renamed.Name = WideExtractFileName(copier.Copy.RenamedSourcePath);
    renamed.Left = renamed.Right;
    // Unlike in the copy to the right, the effective time counts here only with UseQuellin on.
    if (UseQuellin && DetectUnchangedLeft && !IsZeroTime(copier.Copy.EffectiveTimeLeft)) {
      renamed.Left.FileTime = copier.Copy.EffectiveTimeLeft;
      if (ReadBackEffectiveTimes && copier.Copy.EffectiveSizeLeft > 0) {
        renamed.Left.FileSize = copier.Copy.EffectiveSizeLeft;
      }
    }
    Database->WriteEntry(renamed, false, 4, true);
  }
  if ((copier.Request.Action == cmRightToLeft || copier.Request.Action == cmDeleteFromSource) &&
      !entry.GetFolder().empty() && MoveFilesMode > 0 && CopyRightToLeft &&
      RemoveFoldersEmptiedByMoves) {
    AddFolderForDeletion(EmptyFolderCandidatesRight,
                         FlatRightSide ? entry.GetRightBase() : entry.GetRightBasePath(false),
                         false);
  }
}

// Goes by the entry's ResultAction, not by the action the copier was asked for. It first brings
// the entry up to date in memory and then writes the record from it.
void tSyncProfileRun::UpdateEntryAfterCopy(TFileListEntry& entry, TFileCopyClass& copier) {
  if (!Database) return;
  const BYTE executed = entry.ResultAction;
  if (executed == cmNot) return;
  bool write = false;
  // Makes the destination side of the entry equal to the source side, then corrects time and size
  // by what was read back. With 1000 bytes on the left and an effective right size of 1032,
  // RightSize becomes 1032 if ReadBackEffectiveTimes is on, else it stays 1000.
  const auto takeOver = [&](bool toRight) {
    const bool readBack =
        UseQuellin && ((toRight ? DetectUnchangedRight : DetectUnchangedLeft) ||
                       copier.Copy.SourceReplacedByDest || copier.Copy.EffectiveTimeFromServer);
    const FILETIME& effective =
        toRight ? copier.Copy.EffectiveTimeRight : copier.Copy.EffectiveTimeLeft;
    const Int64 effectiveSize =
        toRight ? copier.Copy.EffectiveSizeRight : copier.Copy.EffectiveSizeLeft;
    if (toRight) {
      entry.RightPresent = entry.LeftPresent;
      entry.RightIsFolder = entry.LeftIsFolder;
      entry.RightIsLink = entry.LeftIsLink;
      entry.RightSize = entry.LeftSize;
    } else {
      entry.LeftPresent = entry.RightPresent;
      entry.LeftIsFolder = entry.RightIsFolder;
      entry.LeftIsLink = entry.RightIsLink;
      entry.LeftSize = entry.RightSize;
    }
    FILETIME& destinationTime = toRight ? entry.RightTime : entry.LeftTime;
    Int64& destinationSize = toRight ? entry.RightSize : entry.LeftSize;
    if (readBack && !IsZeroTime(effective)) {
      destinationTime = effective;
      if (ReadBackEffectiveTimes && effectiveSize > 0) destinationSize = effectiveSize;
      // Here the source side takes the destination's values too, so that the record shows both
      // sides equal.
      if (copier.Copy.SourceReplacedByDest) {
        (toRight ? entry.LeftTime : entry.RightTime) = destinationTime;
        (toRight ? entry.LeftSize : entry.RightSize) = destinationSize;
      }
    } else {
      destinationTime = toRight ? entry.LeftTime : entry.RightTime;
    }
  };
  switch (executed) {
    case cmLeftToRight:
      // In the first stage of an intermediate run neither the entry nor the database changes.
      if (IntermediateFirstStage) return;
      SetCheckpoint("UpEAC1");
      takeOver(true);
      write = true;
      break;
    case cmRightToLeft:
      SetCheckpoint("UpEAC2");
      if (IntermediateFirstStage) return;
      takeOver(false);
      write = true;
      break;
    case cmMove:
      // The preview's check is set on every move the run carries out, so it tells nothing
      // here; the files a folder rename took along never come this way.
      if (entry.MovePaired && !entry.GetMoveTarget().empty() &&
          entry.GetMoveTarget() != entry.GetFolder()) {
        UpdateMovedRecord(entry, true);
      }
      break;
    case cmDelete:
      // An old version leaves the presence flags alone and write at false, so the file's record is
      // not touched.
      if (entry.State & scan::kStateOldVersion) break;
      entry.LeftPresent = false;
      entry.RightPresent = false;
      write = true;
      break;
    case cmRename:
      if (!entry.LeftIsFolder && entry.GetMoveTarget() != entry.GetName(false)) {
        UpdateMovedRecord(entry, false);
      }
      break;
    default:
      break;
  }
  SetCheckpoint("UpEAC3");
  const int moveMode = DatabaseKeyByPart ? SavedMoveMode : MoveFilesMode;
  // In a move the source no longer exists after the copy. This has to follow takeOver, which
  // copies the source's presence to the destination: done earlier, both sides would be recorded as
  // absent.
  if (moveMode > 0) {
    if (executed == cmLeftToRight) entry.LeftPresent = false;
    if (executed == cmRightToLeft) entry.RightPresent = false;
  }
  if (write && !KeepDatabaseUnchanged) {
    SetCheckpoint("UpEAC4");
    const int position =
        Database->WriteEntry(scan::DatabaseEntryOf(entry, executed), true, 1, !PartialFileUpdating);
    // The next run updates the file in slices against these checksums.
    if (PartialFileUpdating && position > 0) copier.StoreChecksumsOf(entry, position);
    SetCheckpoint("UpEAC5");
    Database->SplitIfLarge(-1);
  }
  SetCheckpoint("UpEACX");
}

// Handles a move or rename in two halves: the record at the old key is flagged at once, and the
// one at the new key is queued for WritePendingMovedRecords.
void tSyncProfileRun::UpdateMovedRecord(TFileListEntry& entry, bool move) {
  SetCheckpoint("UpMvd");
  // Held to the end of the function, so the position found below is still the right one when the
  // record is written back.
  scan::DatabaseLock lock(*Database);
  scan::TSyncDatabaseRecord record;
  // Must come before MoveEntryInList, which may give the entry its new folder and name; the old
  // key could not be built after that.
  if (const int old = Database->FindRecord(DatabaseKeyOf(entry, entry.GetName(false)), record);
      old > 0) {
    for (const int slot : {Database->LeftVolIdx, Database->RightVolIdx}) {
      if (slot <= 0) continue;
      scan::TSyncDatabaseVolumeEntry side = record.Entry(slot);
      // An assignment, which drops the side's other flag bits, whereas WriteMovedRecord adds its
      // bit to those present.
      side.Flags = 1;
      record.SetEntry(slot, side);
    }
    Database->WriteRecord(old, record);
  }
  const TNewPlace place = NewPlaceOf(entry, move);
  TMovedRecord moved;
  moved.Key = NormalizePath(place.Folder + u"\\" + place.Name, u'\\');
  // The left side supplies time and size if it is present, otherwise the right.
  const bool left = entry.LeftPresent;
  moved.Time = left ? entry.LeftTime : entry.RightTime;
  moved.Size = left ? entry.LeftSize : entry.RightSize;
  moved.ActionTime = RunClockNow();
  // No entry comes back when the one listed at the new place is to be deleted; NewEntry then stays
  // empty, and no new record is created for that key.
  if (const TFileListEntry* listed = MoveEntryInList(entry, move)) {
    moved.NewEntry = scan::DatabaseEntryOf(*listed, cmMove);
  }
  PendingMovedRecords.push_back(std::move(moved));
  SetCheckpoint("UpMvdX");
}

void tSyncProfileRun::WritePendingMovedRecords() {
  if (PendingMovedRecords.empty()) return;
  // Empties the member before any writing, so each queued record is handled once; without a
  // database the queue is simply discarded.
  std::vector<TMovedRecord> pending = std::exchange(PendingMovedRecords, {});
  if (!Database) return;
  // In the database's order of keys (case folded), so that each part is loaded once.
  for (TMovedRecord& moved : pending) moved.SortKey = pw::CharUpperW(moved.Key);
  // Compares the folded keys filled in just above; records with equal keys may come out in either
  // order.
  std::sort(pending.begin(), pending.end(),
            [](const TMovedRecord& a, const TMovedRecord& b) { return a.SortKey < b.SortKey; });
  scan::DatabaseLock lock(*Database);
  for (const TMovedRecord& moved : pending) WriteMovedRecord(moved);
}

void tSyncProfileRun::WriteMovedRecord(const TMovedRecord& moved) {
  scan::TSyncDatabaseRecord record;
  const int found = Database->FindRecord(moved.Key, record);
  // With no record at the new key, the whole entry saved by UpdateMovedRecord is written instead
  // of changing single sides.
  if (found <= 0) {
    if (moved.NewEntry && !KeepDatabaseUnchanged) {
      Database->WriteEntry(*moved.NewEntry, true, 1, !PartialFileUpdating);
    }
    return;
  }
  for (const int slot : {Database->RightVolIdx, Database->LeftVolIdx}) {
    if (slot <= 0) continue;
    scan::TSyncDatabaseVolumeEntry side = record.Entry(slot);
    // Adds to the flags already there: a side with 1 becomes 3. Both sides then get the same time
    // and size, as the move leaves them alike.
    side.Flags |= 2;
    side.FileTime = moved.Time;
    side.FileSize = moved.Size;
    side.LastAction = cmMove;
    side.ActionTime = moved.ActionTime;
    record.SetEntry(slot, side);
  }
  Database->WriteRecord(found, record);
}

// Finds the entry that stands for the file at its new place. If the list has none there, the
// passed entry itself is changed to the new folder and name and returned, so callers must not
// expect its old path afterwards.
const TFileListEntry* tSyncProfileRun::MoveEntryInList(TFileListEntry& entry, bool move) {
  const TNewPlace place = NewPlaceOf(entry, move);
  const int index = FindEntry(place.Folder, place.Name, false);
  if (index < 0) {
    SetEntryFolder(entry, place.Folder);
    entry.SetName(place.Name);
    entry.MirrorMissingSide();
    return &entry;
  }
  TFileListEntry* listed = FileList[size_t(index)].get();
  if (listed->Action == cmDelete) return nullptr;
  listed->MirrorMissingSide();
  return listed;
}

// Depends on CurrentAction being the copied item's action, which PerformStuffAfterCopying sets for
// the time of the booking. For a copy it deletes the record under the entry's key, so no outdated
// state stays in the database; other actions leave it as it is.
void tSyncProfileRun::RecordFailedEntry(TFileListEntry& entry) {
  if (!Database || !IsCopyAction(CurrentAction)) return;
  scan::DatabaseLock lock(*Database);
  WideString key = DatabaseKeyOf(entry, entry.GetName(false));
  const int position = Database->LocateKey(key, true, false);
  if (position > 0) Database->DeleteRecord(position);
}

}  // namespace engine
