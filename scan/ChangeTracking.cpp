// The change-tracking decision: a pair compared with what the database recorded
// after the last run tells a deletion from a new file and a change on one side
// from a change on both.
#include "base/DateTexts.h"
#include "base/FileTimeCompare.h"
#include "base/Paths.h"
#include "base/SyncFileHelpers.h"
#include "platform/win/Text.h"
#include "scan/ListBuilding.h"

namespace scan {

using platform::win::WideToUtf8;

namespace {

// A recorded time before 1949-04-12 is an empty or damaged record.
constexpr TDateTime kEarliestRecordedTime = 18000;

const char* YesNo(bool value) {
  return value ? "J" : "N";
}

AnsiString TimeText(const FILETIME& time) {
  return WideToUtf8(base::FileTimeToText(time, true, true));
}

AnsiString SizeText(Int64 size) {
  return base::SizeToTextWithBytes(size);
}

// Decision details are traced only while LogDatabaseDecisions is on; conflicts go to TraceLine
// directly and are logged regardless.
void LogState(std::string_view line) {
  if (LogDatabaseDecisions) TraceLine(line);
}

bool Present(const TSyncDatabaseVolumeEntry& side) {
  return side.Flags & kEntryPresent;
}

}  // namespace

// Adjusts the action the listing chose for one pair. It compares each side with its database
// record, then settles one-sided changes, changes on both sides and finally deletions, in that
// order. A return or break without an assignment keeps the listed action, so the order of the
// checks decides which rule wins.
void tSyncProfilePrep::QuellinDecision(TFileListEntry& entry) {
  if (!Database || entry.LeftFlag256() || entry.RightFlag512()) return;
  const WideString key =
      base::NormalizePath(entry.GetFolder() + u"\\" + entry.GetName(false), u'\\');
  // Only the log lines of pairs that act name the pair.
  const auto path = [&key] { return platform::win::WideToDisplayText(key); };
  TSyncDatabaseRecord record;
  const bool known = Database->FindRecord(key, record) > 0;
  if (!known) ++DatabaseDecisionCount;
  // Set before the return for cmNot, so pairs with nothing to do also carry whether their record
  // is up to date.
  entry.DatabaseCurrent = known && entry.LeftExists && entry.RightExists &&
                          Database->RecordIsCurrent(record, DatabaseSidesOf(entry, cmNot));
  const bool folder = entry.LeftIsFolder || entry.RightIsFolder;
  if (entry.Action == cmNot) return;
  // A folder on both sides has no content to compare; only one missing on a side needs a decision.
  if (folder && entry.LeftExists == entry.RightExists) return;

  if (!known) {
    LogState("File " + path() + " NOT FOUND IN QUELLIN DATABASE.");
    LogState(AnsiString("  Lexists=") + YesNo(entry.LeftExists) +
             " Rexists=" + YesNo(entry.RightExists) +
             ", CopyMode now:" + AnsiString(SyncActionName(entry.Action)) +
             "\r\n  LTime=" + TimeText(entry.LeftTime) + ", RTime=" + TimeText(entry.RightTime));
    // Without a record there is no telling a new file from a deletion, so the listed action stands
    // unless the pair exists on both sides and such pairs are to be conflicts.
    if (!QuellinNewOnBothConflict || !entry.LeftExists || !entry.RightExists) return;
    const bool bothArchive = (entry.LeftAttributes & 0x20) && (entry.RightAttributes & 0x20);
    const bool olderThanLastRun = base::FileTimeToDateTime(entry.LeftTime) < LastRun ||
                                  base::FileTimeToDateTime(entry.RightTime) < LastRun;
    // With the date check on, a pair counts as new on both sides only if both files carry the
    // archive attribute (0x20) or neither is older than the last run. One file from before LastRun
    // without that attribute on both is enough to leave the action alone.
    if (QuellinNewOnBothDateCheck && !bothArchive && olderThanLastRun) return;
    MarkConflict(entry, "The file is new on both sides but has a different size and/or timestamp.");
    return;
  }

  // These are copies, so clearing bogus presence changes what is compared here and not the record.
  TSyncDatabaseVolumeEntry left = record.Entry(Database->LeftVolIdx);
  TSyncDatabaseVolumeEntry right = record.Entry(Database->RightVolIdx);
  tSyncDatabase::ClearBogusPresence(left);
  tSyncDatabase::ClearBogusPresence(right);
  bool lExistChanged = Present(left) != entry.LeftExists;
  bool rExistChanged = Present(right) != entry.RightExists;
  // In mode 0 a file missing now and already recorded as missing still counts as newly gone if its
  // record carries the deleted-folder flag. Without this it would not reach the deletion branch
  // below.
  if (QuellinMode == 0) {
    if (!entry.LeftExists && !lExistChanged && (left.Flags & kEntryDeletedFolder))
      lExistChanged = true;
    if (!entry.RightExists && !rExistChanged && (right.Flags & kEntryDeletedFolder))
      rExistChanged = true;
  }
  // A side that is missing or has just appeared is never "modified"; its existence change says
  // that already. A size of -1 is unknown, and then the time alone decides.
  const auto modified = [&](bool found, bool existChanged, Int64 size, const FILETIME& time,
                            const TSyncDatabaseVolumeEntry& old) {
    if (folder || !found || existChanged) return false;
    if (size != -1 && size != old.FileSize) return true;
    return !SameFileTime(time, old.FileTime, entry.ItemFlags);
  };
  const bool lModified =
      modified(entry.LeftExists, lExistChanged, entry.LeftSize, entry.LeftTime, left);
  const bool rModified =
      modified(entry.RightExists, rExistChanged, entry.RightSize, entry.RightTime, right);
  entry.LeftExistChanged = lExistChanged;
  entry.RightExistChanged = rExistChanged;
  entry.LeftModified = lModified;
  entry.RightModified = rModified;
  const bool bothFound = entry.LeftExists && entry.RightExists;
  const int nowOrder = base::CompareFileTimes(
      entry.LeftTime, entry.RightTime, !ExactTimes && !(entry.ItemFlags & kItemMinutePrecision));
  // One side now holds exactly what the other held before: the change was copied.
  const bool leftEqualsOldRight = bothFound && right.FileSize == entry.LeftSize &&
                                  SameFileTime(entry.LeftTime, right.FileTime, entry.ItemFlags) &&
                                  nowOrder < 0;
  const bool rightEqualsOldLeft = bothFound && left.FileSize == entry.RightSize &&
                                  SameFileTime(entry.RightTime, left.FileTime, entry.ItemFlags) &&
                                  nowOrder > 0;

  // Measured against an empty or damaged record, any file looks modified. The action stays as
  // listed, although the entry's change flags are already set.
  if ((lModified && base::FileTimeToDateTime(left.FileTime) < kEarliestRecordedTime) ||
      (rModified && base::FileTimeToDateTime(right.FileTime) < kEarliestRecordedTime))
    return;

  // A conflict is reopened only when exactly one side changed. If both switches are on and only
  // the left changed, the first line does nothing and the second sets left to right; if neither
  // changed, both give cmNot.
  if (bothFound && !folder && !(entry.Action == cmConflict && lModified == rModified)) {
    if (DetectUnchangedLeft && !lModified) entry.Action = rModified ? cmRightToLeft : cmNot;
    if (DetectUnchangedRight && !rModified) entry.Action = lModified ? cmLeftToRight : cmNot;
  }
  // Matching times with different sizes name no newer side, and the direction taken for
  // them would copy the side that kept its old content over the change the database saw:
  // the side that changed since the last run is copied instead.
  const bool copies = entry.Action == cmLeftToRight || entry.Action == cmRightToLeft;
  // For example, both sides were recorded with 100 bytes and the left now has 120 at the same
  // time. Only lModified is true, so a listed right-to-left copy is turned into left to right.
  if (bothFound && !folder && copies && nowOrder == 0 && entry.LeftSize != entry.RightSize &&
      lModified != rModified)
    entry.Action = lModified ? cmLeftToRight : cmRightToLeft;
  LogState("File " + path() + "\r\n Lexists=" + YesNo(entry.LeftExists) +
           " Rexists=" + YesNo(entry.RightExists) + ", Lexistchanged=" + YesNo(lExistChanged) +
           " Rexistchanged=" + YesNo(rExistChanged) + ", CopyMode now:" +
           AnsiString(SyncActionName(entry.Action)) + "\r\n Lmodified=" + YesNo(lModified) +
           ", LoldTime=" + TimeText(left.FileTime) + ", LnowTime=" + TimeText(entry.LeftTime) +
           "\r\n Rmodified=" + YesNo(rModified) + ", RoldTime=" + TimeText(right.FileTime) +
           ", RnowTime=" + TimeText(entry.RightTime) + "\r\n");

  // An existence change counts as a change too, so a file that appeared on one side while the
  // other was edited is also caught. MarkConflict may still resolve the pair by itself, and the
  // return keeps the deletion rules from touching its result.
  if (bothFound && !folder && (lModified || lExistChanged) && (rModified || rExistChanged) &&
      QuellinDetectBothChanged && !leftEqualsOldRight && !rightEqualsOldLeft) {
    const AnsiString text =
        "Originally L: " + TimeText(left.FileTime) + ", Size " + SizeText(left.FileSize) +
        " / R: " + TimeText(right.FileTime) + ", Size " + SizeText(right.FileSize) +
        "\r\nNow L: " + TimeText(entry.LeftTime) + ", Size " + SizeText(entry.LeftSize) +
        " / R: " + TimeText(entry.RightTime) + ", Size " + SizeText(entry.RightSize) + ".\r\n";
    TraceLine("File changed on both sides since last synchronization: " + path() + "\r\n" + text);
    MarkConflict(entry, text);
    return;
  }

  // In a base folder created by this run everything is missing, which would look like a mass
  // deletion; such runs take no deletion from the database.
  const bool baseCreated = LeftBaseCreated || RightBaseCreated;
  const bool leftMissing = !entry.LeftExists && entry.RightExists && lExistChanged;
  const bool rightMissing = entry.LeftExists && !entry.RightExists && rExistChanged;
  if (baseCreated || (!leftMissing && !rightMissing)) return;

  // The deletion stays a candidate only while the surviving side is unchanged;
  // a change there wins and is copied back. The database learns of the deletion
  // only when the run carries it out.
  if (leftMissing) {
    if (rModified) {
      entry.Action = cmRightToLeft;
      LogState(" Right side modified, therefore not deleting but copying R2L.");
      return;
    }
    // The record says this side's file was deleted after the time the file now carries, for
    // instance an action at 45000.5 against a file time of 45000.25. It is therefore not taken as
    // the recorded survivor, and the listed action stays.
    if (right.LastAction == cmDelete &&
        right.ActionTime > base::FileTimeToDateTime(entry.RightTime)) {
      LogState(" Last right action=Delete @ " + std::to_string(right.ActionTime) +
               " > Right File Time (" + TimeText(entry.RightTime) + ") -> not deleting.");
      return;
    }
  } else {
    if (lModified) {
      entry.Action = cmLeftToRight;
      LogState(" Left side modified, therefore not deleting but copying L2R.");
      return;
    }
    if (left.LastAction == cmDelete && left.ActionTime > base::FileTimeToDateTime(entry.LeftTime)) {
      LogState(" Last left action=Delete @ " + std::to_string(left.ActionTime) +
               " > Left File Time (" + TimeText(entry.LeftTime) + ") -> not deleting.");
      return;
    }
  }

  switch (QuellinMode) {
    case 0: {
      // The side that still holds the file keeps it: a withheld deletion there.
      const bool fresh = entry.LeftExists ? LeftDatabaseFresh : RightDatabaseFresh;
      if (!fresh) {
        ++(entry.LeftExists ? LeftDeletionsWithheld : RightDeletionsWithheld);
        entry.ItemFlags |= DeletionWithheld;
        entry.Action = cmNot;
        LogState(entry.LeftExists ? " -> desired action: nothing (A)."
                                  : " -> desired action: nothing (B).");
      }
      LogState(" -> desired action: nothing, but mode stays at " +
               AnsiString(SyncActionName(entry.Action)));
      break;
    }
    case 1:
    case 4: {
      // A deletion travels like a copy towards the side that still has the file: a file left only
      // on the right is deleted only if copying left to right is allowed. Real-time runs decide no
      // deletions here.
      const bool towardsHolder =
          (entry.RightExists && CopyLeftToRight) || (entry.LeftExists && CopyRightToLeft);
      if (!towardsHolder || RealTimeRun) break;
      const AnsiString details = AnsiString(", RightIsRem=") + YesNo(RightIsRemote) +
                                 ", UseRightIdx:" + std::to_string(Database->RightVolIdx) +
                                 ", Database.rvx:" + std::to_string(Database->RightVolIdx) +
                                 ", RightFlags=" + std::to_string(right.Flags);
      // The last check before deleting; if it does not confirm, the listed action stays, which may
      // be a copy back.
      if (!DoubleCheckDeletion(entry)) {
        LogState("Deletion ignored" + details);
        break;
      }
      LogState("Deleting" + details);
      LogDeletionReason("Quellin", entry);
      entry.Action = entry.OriginalAction = cmDelete;
      // The traverser can be null, hence the test. A folder on a side that does not support
      // folders cannot be deleted as one and becomes undetermined.
      base::tKZFolderTraverse* holder =
          entry.LeftExists ? LeftTraverser.get() : RightTraverser.get();
      if (folder && holder && !holder->SupportsFolders())
        entry.Action = entry.OriginalAction = cmUndetermined;
      break;
    }
    default:
      LogState(" -> desired action: " + std::to_string(QuellinMode) + ", mode stays at " +
               AnsiString(SyncActionName(entry.Action)));
  }
}

// Turns a suspected conflict into an action according to QuellinConflictMode. Pairs equal in size
// and time are left untouched, and equal sizes are first compared by digest, so only a real
// difference reaches the switch.
void tSyncProfilePrep::MarkConflict(TFileListEntry& entry, const AnsiString& text) {
  const bool timesSame =
      (IgnoreTimeWhenSameSize && SameSizeInBlocks(entry.LeftSize, entry.RightSize)) ||
      SameFileTime(entry.LeftTime, entry.RightTime, entry.ItemFlags);
  if (timesSame && entry.LeftSize == entry.RightSize) return;
  const WideString path =
      base::NormalizePath(entry.GetFolder() + u"\\" + entry.GetName(false), u'\\');
  // A server that keeps its own upload time (an upload whose record a killed run never
  // wrote) lists a file the same in every byte as changed: the pair stands as it is, and
  // the database learns both sides.
  if (entry.LeftSize == entry.RightSize && SameContentByDigest(entry)) {
    entry.Action = cmNot;
    TraceLine("Same content on both sides: " + platform::win::WideToDisplayText(path));
    return;
  }
  // Only modes 0 and 6 leave a conflict to the user, and only they raise the counters and set a
  // reason text. Modes 1 to 3 resolve it silently, and any other value keeps the action.
  switch (QuellinConflictMode) {
    case 0:
    case 6:
      entry.Action = cmConflict;
      ++LeftConflictCount;
      ++RightConflictCount;
      TraceLine("CONFLICT (Quellin): " + platform::win::WideToDisplayText(path) + "\r\n");
      SetReasonText(entry,
                    platform::win::Utf8ToWide(
                        "File changed on both sides since last synchronization:\r\n\r\n" + text +
                        "\r\nPlease set the desired copying direction manually with F8 or F9."));
      // Mode 6 also collects the paths for a later note; the list is created with the first one,
      // so a null DecisionNotes means there were none.
      if (QuellinConflictMode == 6 && !SuppressDecisionNotes) {
        if (!DecisionNotes) DecisionNotes = std::make_unique<std::vector<WideString>>();
        DecisionNotes->push_back(path);
      }
      break;
    case 1:
      entry.Action = cmLeftToRight;
      break;
    case 2:
      entry.Action = cmRightToLeft;
      break;
    case 3:
      entry.Action = KeepBothAction(entry);
      break;
    default:
      break;
  }
}

BYTE tSyncProfilePrep::KeepBothAction(const TFileListEntry& entry) const {
  if (CopyLeftToRight && CopyRightToLeft) {
    // && binds before ||, so a remote left side always means renaming on the right. With only the
    // right remote the left is renamed, which puts the rename on the local side in both cases.
    // With both local, a pair listed left to right renames the left file and any other the right
    // one.
    return (entry.Action != cmLeftToRight && !RightIsRemote) || LeftIsRemote ? cmRenameRightCopyBoth
                                                                             : cmRenameLeftCopyBoth;
  }
  // With a single direction allowed only the receiving side may change, and with none there is
  // nothing to do.
  if (CopyLeftToRight) return cmLeftToRightAfterRename;
  if (CopyRightToLeft) return cmRightToLeftAfterRename;
  return cmNot;
}

}  // namespace scan
