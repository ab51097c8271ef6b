// Runs fed by a real-time monitor: the action list built from the monitor's change items
// instead of a listing of both sides, and the clean-up of duplicate actions on one path.
#include <algorithm>
#include <limits>
#include <memory>

#include "base/BasicUtils.h"
#include "base/DateTexts.h"
#include "base/FileTimeCompare.h"
#include "base/MaskLists.h"
#include "base/Paths.h"
#include "base/RemoteUrls.h"
#include "base/SettingsStore.h"
#include "base/SystemUtils.h"
#include "base/WideFiles.h"
#include "base/WidePathParts.h"
#include "platform/win/DateTime.h"
#include "platform/win/Exception.h"
#include "platform/win/FileAttributes.h"
#include "platform/win/Text.h"
#include "profile/ProgramLogs.h"
#include "scan/ListBuilding.h"
#include "scan/ListBuildingText.h"
#include "scan/PassHelpers.h"
#include "scan/SyncProfilePrep.h"

namespace scan {

namespace win = platform::win;
using passes::SetActions;

namespace {

// Turns a monitor's queue of changes into FileList entries with actions, or reports that both
// sides have to be listed. ListFromRealTimeChanges finds the monitor and guards the attempt;
// ProcessRealTimeChanges checks queued items against selection, disk and filters, gives the entry
// an action and lets CompletePair work on the pair. WithholdStaleDeletion then reconsiders
// deletions, and DropDuplicateActions settles conflicts once the list is complete. The queue is
// shared state that is rewritten during the walk, so its positions must stay fixed until the
// handled items are removed at the end.
constexpr std::int32_t kAdded = 1, kRemoved = 2, kRenamedOld = 4, kRenamedNew = 5;
// TDateTime counts in days, so a delay of 5 minutes becomes 5/1440 of a day.
constexpr double kMinute = 1.0 / 1440.0;
// What editors and office programs write before the file itself, and their lock files.
constexpr char16_t kDefaultTemporaryFileMasks[] = u"~$*;*.tmp;*.temp;*.swp;*~;.~lock.*#";

AnsiString Shown(const WideString& path) {
  return base::DisplayPathOfA(path);
}

// A path without a backslash is returned whole, and one that ends in a backslash gives an empty
// name.
WideString LastPart(const WideString& path) {
  const size_t slash = path.rfind(u'\\');
  return slash == WideString::npos ? path : path.substr(slash + 1);
}

// Gives "sub\deep" for "\sub\deep\x.txt" and an empty text for "x.txt". Leading backslashes are
// removed because the callers put exactly one in front again.
WideString FolderPart(const WideString& path) {
  const size_t slash = path.rfind(u'\\');
  WideString folder = slash == WideString::npos ? WideString() : path.substr(0, slash);
  while (!folder.empty() && folder.front() == u'\\') folder.erase(0, 1);
  return folder;
}

// What the disk says of one changed item now; `found` is what a listing of its folder gives
// for it, which the profile's filters judge.
struct TItemState {
  // Stays at -1 when nothing was found. A folder gets -2, which ProcessRealTimeChanges replaces
  // with 0 before the size reaches an entry.
  Int64 size = -1;
  FILETIME lastWrite{};
  bool exists = false;
  bool folder = false;
  win::WIN32_FIND_DATAW found{};
};

TItemState ItemStateOf(const WideString& path, bool remote, TDateTime now) {
  TItemState state;
  if (remote) {
    state.lastWrite = base::DateTimeToFileTime(now);
    return state;
  }
  base::TSearchRecW record;
  if (base::WideFindFirst(path, base::faAnyFile, record) == 0) {
    state.exists = true;
    state.folder = record.Attr & base::faDirectory;
    state.size = state.folder ? -2 : record.Size;
    if (!state.folder) state.lastWrite = record.FindData.ftLastWriteTime;
    state.found = record.FindData;
  }
  base::WideFindClose(record);
  return state;
}

// A blank setting selects the default masks, so emptying it does not turn the check off;
// RealTimeSkipTempFiles does that.
WideString TemporaryFileMasks() {
  const WideString masks =
      base::TrimBlanksWide(win::AnsiToWide(base::ReadSetting("TemporaryFileMasks", "Main", false)));
  return masks.empty() ? WideString(kDefaultTemporaryFileMasks) : masks;
}

// Names an editor gives a file while it saves it: the temporary masks, or an 8-character name
// without extension for a file that has one.
bool IsTemporaryRenameTarget(const WideString& target, const WideString& from,
                             const WideString& masks) {
  if (base::MatchesMaskList(target, u"", masks, u"")) return true;
  // "report.docx" renamed to "A1B2C3D4" counts as temporary; "README" renamed to the same name
  // does not, because it had no extension to lose.
  return from.find(u'.') != WideString::npos && target.find(u'.') == WideString::npos &&
         target.size() == 8;
}

// An item may be stored as "sub\a.txt" or "\sub\a.txt", while the change's name is compared as it
// arrives; both spellings have to match.
bool IsIncludeItem(const std::vector<WideString>& items, const WideString& relative) {
  const WideString rooted = u"\\" + relative;
  return std::any_of(items.begin(), items.end(),
                     [&](const WideString& item) { return item == relative || item == rooted; });
}

}  // namespace

// Only looks at the monitor. The request for a complete run is left in place here, because
// ListFromRealTimeChanges takes it when the run starts.
bool tSyncProfilePrep::RealTimeChangesPending() {
  if (!IsRealTime() || !ScheduledRun) return false;
  const TRealTimeChangeList* monitor = FindNetworkMonitor(ProfileName);
  return monitor && monitor->ChangeCount() > 0 && !monitor->CompleteRunRequested();
}

bool tSyncProfilePrep::ListFromRealTimeChanges() {
  if (!IsRealTime() || !ScheduledRun) return false;
  MonitorThread = FindNetworkMonitor(ProfileName);
  if (!MonitorThread) {
    profile::TimerLogW(u" Profile " + ProfileName + u", normal run.");
    return false;
  }
  // Read once, before any work. If the run falls back to a full listing, just this many items are
  // removed: with 12 counted and 3 more arriving meanwhile, those 3 stay queued for the next run.
  const int count = MonitorThread->ChangeCount();
  const bool completeRun = MonitorThread->TakeCompleteRunRequest();
  profile::TimerLog(" Profile " + win::WideToUtf8(ProfileName) +
                    ", RTChanges=" + std::to_string(count) +
                    ", Ignore=" + (completeRun ? "J" : "N") + ", DetailedCh=J");
  bool built = false;
  if (count > 0 && !completeRun) {
    // Both flags hold while the changes are processed and are cleared again below when no list was
    // built, so the full listing does not run as a change list.
    ChangeListRun = RealTimeRun = true;
    try {
      built = ProcessRealTimeChanges(LeftPathExpanded, RightPathExpanded);
    } catch (const std::exception& error) {  // any failure falls back to listing both sides
      LogLine("Real-time changes could not be used, listing both sides: " +
              win::WideToUtf8(win::ExceptionMessage(error)));
      // Processing may have failed halfway. Entries already appended must go, together with their
      // count, or the full listing would start on top of them.
      FileList.clear();
      EntryCount = 0;
    }
    if (!built) ChangeListRun = RealTimeRun = false;
  }
  profile::TimerLog(" Profile " + win::WideToUtf8(ProfileName) +
                    ", NeedFullRun=" + (built ? "N" : "J"));
  // The full listing that follows covers every change recorded so far.
  if (!built) MonitorThread->RemoveChanges(count);
  return built;
}

// Walks the queue by position and returns true when it gets to the end; failures leave as
// exceptions, which ListFromRealTimeChanges turns into a full listing. Checks that need only the
// path come before the disk is read, and filters that need attributes come after it. A path
// normally ends up with one entry, which later changes of the batch take over or leave alone.
bool tSyncProfilePrep::ProcessRealTimeChanges(const WideString& leftBase,
                                              const WideString& rightBase) {
  TRealTimeChangeList& monitor = *MonitorThread;
  const TDateTime now = ClockNow();
  const WideString temporaryMasks = RealTimeSkipTempFiles ? TemporaryFileMasks() : WideString();
  int i = 0;
  int stop = std::numeric_limits<int>::max();
  // Relies on the item's new entry being the last in FileList. An entry that an earlier change
  // created is kept, since it does not belong to this item alone.
  const auto removeNewEntry = [&](bool isNew) {
    if (!isNew) return;
    FileList.pop_back();
    --EntryCount;
  };
  // The count is read again on each pass, so changes recorded during the walk are handled too,
  // until a delayed deletion sets the stop.
  for (; i < stop && i < monitor.ChangeCount(); ++i) {
    TNotifyRec item = monitor.GetChange(i);
    // An empty name with action 0 is how the temporary-name step further down blanks an item it
    // has used up.
    if (item.name.empty() || item.action == 0) continue;
    const bool right = item.side == 1;
    const WideString& sideBase = right ? rightBase : leftBase;
    const bool remote = right ? RightIsRemote : LeftIsRemote;
    WideString path = base::NormalizePath(sideBase + u"\\" + item.name);
    const WideString folder = FolderPart(item.name);
    const WideString name = LastPart(item.name);
    const bool includeItem = IsIncludeItem(IncludeItems, item.name);
    TraceLine(std::to_string(i) + ". " + Shown(path));

    if (!(right && FlatRightSide) &&
        (!ExcludeItems.empty() || !base::TrimBlanksWide(BaseFolderItems).empty()) &&
        SelectedFolderIncluded(u"\\" + folder, name, false, false, right, false) <= 0 &&
        !includeItem) {
      TraceLine("Skipping (deselected):" + Shown(path));
      continue;
    }

    // An entry found here comes from an earlier change in the list. A planned copy already covers
    // further changes, so a file added and then modified twice is copied once. Entries with
    // cmDelete, cmRename or cmNot are taken over instead: a file deleted and then created again
    // turns its deletion into a copy.
    const int existing = FindEntry(u"\\" + folder, name, true);
    bool reuseExisting = false;
    if (existing >= 0 && FileList[static_cast<size_t>(existing)]->Action != cmDelete) {
      const BYTE action = FileList[static_cast<size_t>(existing)]->Action;
      if (item.action == kRemoved) {
        TraceLine("Ignoring deletion:" + Shown(path));
        continue;
      }
      if (action != cmNot && action != cmRename) {
        TraceLine("Ignoring duplicate action:" + Shown(path));
        continue;
      }
      reuseExisting = true;
    }

    // A file renamed earlier in this batch is found under its old name.
    WideString changePath = item.name;
    if (RealTimeRenames) {
      // Searched from the back, so that the latest rename leading to this path counts when there
      // are several. The move target is a bare name and has to be joined with the entry's folder
      // before it can be compared.
      for (auto it = FileList.rbegin(); it != FileList.rend(); ++it) {
        const TFileListEntry& e = **it;
        if (e.Action != cmRename) continue;
        const WideString target =
            base::NormalizePath(sideBase + u"\\" + base::StripTrailingBackslash(e.GetFolder()) +
                                u"\\" + e.GetMoveTarget());
        if (target != path) continue;
        path = base::NormalizePath(sideBase + u"\\" + e.GetRelativePath(true));
        changePath = base::NormalizePath(e.GetFolder() + u"\\" + e.GetName(false));
        break;
      }
    }

    TItemState state = ItemStateOf(path, remote, now);
    const bool existedFirst = state.exists;
    // The old name may be in use again, for example when an editor renames a.txt to a.bak and then
    // writes a new a.txt. The item must still be handled as a rename, not as a copy of the new
    // file.
    if (RealTimeRenames && item.action == kRenamedOld) state.exists = false;
    // A removed path that exists again skips this block and is copied like any other changed file.
    if (!state.exists) {
      if (item.action == kRenamedOld && !RealTimeRenames) {
        TraceLine("Renames are disabled for real-time");
        // The old name is dropped and the next item, taken as the new name, becomes an addition,
        // so the following pass treats the renamed file as a new one.
        if (i + 1 < monitor.ChangeCount()) {
          monitor.SetChange(i + 1, kAdded, monitor.GetChange(i + 1).name);
        }
        continue;
      }
      if (item.action == kRemoved && RealTimeDeletions) {
        const TDateTime due = item.time + RealTimeDeletionDelay * kMinute;
        if (now < due) {
          // The delayed deletion is appended to the queue being walked. Fixing the end at the
          // length before the first append keeps the loop from meeting it again: with 3 items
          // queued, stop becomes 3, the deletion lands at position 3, and it remains there after
          // the first 3 are removed.
          if (stop == std::numeric_limits<int>::max()) stop = monitor.ChangeCount();
          // Passes on the event's own time, not the current one. The due time is computed from it
          // again on the next run; a deletion of 10:00 with a delay of 5 minutes stays due at
          // 10:05 however often it is queued.
          monitor.AddChange(item.name, item.action, item.side, item.time, due);
          TraceLine("Delaying deletion until " +
                    win::WideToUtf8(win::FormatDateTime(u"yyyy-mm-dd hh:nn:ss", due)) +
                    " for file " + Shown(path));
          continue;
        }
      } else if (item.action != kRenamedOld) {
        TraceLine(item.action == kRemoved
                      ? "Source file no longer exists but real-time deletions are disabled: " +
                            Shown(path)
                      : "Source file no longer exists, so it is ignored: " + Shown(path));
        continue;
      }
    }
    if (state.folder) state.size = 0;
    if (state.exists && !state.folder && state.size < 0) {
      TraceLine("Ignoring (size=" + std::to_string(state.size) + "): " + Shown(path));
      continue;
    }
    // These filters judge the attributes and data found on the disk, so they can apply only to an
    // item that exists on a side that was read. With temporary files skipped, hidden files are
    // left out as well.
    if (!includeItem && state.exists && !remote &&
        (!AttributeFilterPasses(state.found.dwFileAttributes) || !FiltersOK(state.found) ||
         (RealTimeSkipTempFiles && (state.found.dwFileAttributes & win::FILE_ATTRIBUTE_HIDDEN)))) {
      TraceLine("Ignoring (filtered): " + Shown(path));
      continue;
    }
    if (!includeItem && RealTimeSkipTempFiles && !state.folder &&
        base::MatchesMaskList(name, u"\\" + item.name, temporaryMasks, u"")) {
      TraceLine("Ignoring temp file: " + win::WideToUtf8(name));
      continue;
    }
    // A removed path can no longer show on the disk whether it was a file or a folder, which the
    // masks depend on. Removals are therefore judged after CompletePair, and old names of renames
    // once their action is set.
    if (!includeItem && item.action != kRemoved && item.action != kRenamedOld &&
        !PassesMasks(name, u"\\" + item.name, nullptr, true, state.folder)) {
      TraceLine("Ignoring (deselected): " + Shown(path));
      continue;
    }

    const bool isNew = !reuseExisting && existing < 0;
    if (isNew) AppendChangedEntry(folder, name);
    // FileList holds pointers, so this reference survives growth of the list. It does not survive
    // removeNewEntry, which frees the entry; the branches that call it leave the pass at once.
    TFileListEntry& entry =
        isNew || existing < 0 ? *FileList.back() : *FileList[static_cast<size_t>(existing)];

    if (state.exists && (changePath == item.name || base::WideFileExists(path))) {
      // The copy leads away from the side that changed: a change on the right gives cmRightToLeft.
      SetActions(entry, right ? cmRightToLeft : cmLeftToRight);
    } else if (item.action == kRemoved) {
      SetActions(entry, cmDelete);
      state.exists = false;
    } else if (item.action == kRenamedOld && i + 1 < monitor.ChangeCount() &&
               monitor.GetChange(i + 1).action == kRenamedNew) {
      // Needs the new name directly behind the old one. Only its last part is kept, so the move
      // target is a name within the entry's own folder.
      SetActions(entry, cmRename);
      entry.MoveOrigin = 1;
      entry.MovePaired = true;
      SetReasonText(entry, LastPart(monitor.GetChange(i + 1).name));
      state.exists = false;
      ++i;  // the new name is consumed with the old one
      if (!existedFirst && !RealTimeRenames) state.exists = false;
    } else {
      SetActions(entry, cmUndetermined);
    }

    if (item.action == kRenamedOld && !includeItem &&
        !PassesMasks(name, u"\\" + changePath, nullptr, true, state.folder)) {
      TraceLine("Ignoring (deselected 2): " + Shown(path));
      removeNewEntry(isNew);
      continue;
    }
    // Saved through a temporary name: the file keeps its name and counts as changed.
    if (RealTimeSkipTempFiles && item.action == kRenamedOld && !includeItem && !state.folder &&
        entry.Action == cmRename && !entry.GetMoveTarget().empty() &&
        IsTemporaryRenameTarget(entry.GetMoveTarget(), name, temporaryMasks)) {
      TraceLine("Ignoring temp file: " + win::WideToUtf8(entry.GetMoveTarget()) +
                " (as rename from " + win::WideToUtf8(name) + ")");
      // The old name's item becomes an addition and the new name's is blanked. With the old name
      // at 4 and the new one at 5, i goes from 5 to 3 and the loop's increment leads back to 4,
      // where the file is handled as changed. The entry made for the rename is removed first, so
      // that pass builds its own.
      monitor.SetChange(i - 1, kAdded, item.name);
      monitor.SetChange(i, 0, u"");
      i -= 2;
      removeNewEntry(isNew);
      continue;
    }

    TGivenSide given;
    given.Right = right;
    given.Exists = state.exists;
    given.Folder = state.folder;
    given.Size = state.size;
    given.Time = state.lastWrite;
    bool isFolder = state.folder;
    // What was read of the changed side reaches CompletePair in two ways: a left item is written
    // into the entry here, a right item travels in `given`.
    if (!right) {
      entry.LeftExists = entry.LeftPresent = state.exists;
      entry.LeftSize = state.size;
      entry.LeftTime = state.lastWrite;
      entry.LeftIsFolder = state.folder;
    }
    CompletePair(entry, right ? &given : nullptr, isFolder, !right);

    if (item.action == kRemoved && !includeItem &&
        !PassesMasks(name, u"\\" + item.name, nullptr, true, isFolder)) {
      TraceLine("Ignoring (deselected 3): " + Shown(path));
      removeNewEntry(isNew);
      continue;
    }
    if (isFolder && !IncludeSubfolders) {
      TraceLine("Ignoring subfolders");
      SetActions(entry, cmNot);
    }
    // After a rename, the changed side no longer has the old name. If the other side lacks it too,
    // there is nothing to rename there, and the file can only be copied under its new name.
    if (!entry.LeftExists && !entry.RightExists) {
      TraceLine("Neither source nor destination file seems to exist:\r\n     ");
      if (entry.Action == cmRename) {
        // The file is known only under its new name now: handled again as an addition.
        const WideString newName = LastPart(monitor.GetChange(i).name);
        monitor.SetChange(i, kAdded, folder.empty() ? newName : folder + u"\\" + newName);
        // Here i stands on the new name, so a single step back is enough for the loop's increment
        // to return to the rewritten item.
        i -= 1;
      }
      SetActions(entry, cmNot);
    } else if (entry.Action == cmDelete) {
      WithholdStaleDeletion(entry, right, item.time);
    }
    if (Database && UseQuellin && item.action != kRemoved && entry.Action != cmRename &&
        !MirrorOptionsOn()) {
      QuellinDecision(entry);
    }
    const bool createFolder =
        isFolder && (entry.Action == cmLeftToRight || entry.Action == cmRightToLeft);
    TraceLine(createFolder ? "To perform: create " + win::WideToUtf8(entry.GetRelativePath(true))
                           : "To perform: " + std::string(SyncActionName(entry.Action)) + " " +
                                 win::WideToUtf8(entry.GetRelativePath(true)));
  }
  TraceLine("");
  // Removal waits until now because the steps above address items by position. Deletions delayed
  // in this run lie behind i and stay queued.
  monitor.RemoveChanges(i);
  DropDuplicateActions();
  monitor.ClearIgnoreList();
  return true;
}

// Puts the entry at the back of FileList, where ProcessRealTimeChanges picks it up and may take it
// off again. The folder is expected without a leading backslash, as FolderPart returns it; the
// root is an empty text.
void tSyncProfilePrep::AppendChangedEntry(const WideString& folder, const WideString& name) {
  auto entry = std::make_unique<TFileListEntry>();
  entry->LeftBase = base::TPackedText(base::PackWideString(win::Utf8ToWide(LeftBaseText), 0));
  entry->RightBase = base::TPackedText(base::PackWideString(win::Utf8ToWide(RightBaseText), 0));
  entry->Folder =
      base::TPackedText(base::PackWideString(base::NormalizedFolderText(u"\\" + folder), 0));
  entry->SetName(name);
  entry->NormalizeFolder();
  DeepestLevel = std::max(DeepestLevel, entry->Depth);
  FileList.push_back(std::move(entry));
  ++EntryCount;
  ++ItemsFound;
}

// A deletion is withheld when the file that remains is newer than the deletion: the newer
// file goes back to the side where it was deleted when that direction is on.
void tSyncProfilePrep::WithholdStaleDeletion(TFileListEntry& entry, bool rightItem,
                                             TDateTime eventTime) {
  // The item's side is where the file was deleted, so the file that remains is on the opposite
  // side.
  const FILETIME remaining = rightItem ? entry.LeftTime : entry.RightTime;
  TraceLine("Examining delete action, timestamps L/R: " +
            win::WideToUtf8(base::FileTimeToText(entry.LeftTime, true, true)) + "/" +
            win::WideToUtf8(base::FileTimeToText(entry.RightTime, true, true)) + ", action time: " +
            win::WideToUtf8(base::FileTimeToText(base::DateTimeToFileTime(eventTime), true, true)));
  const bool remainingExists = rightItem ? entry.LeftExists : entry.RightExists;
  // A file as old as the deletion, or older, lets it stand. If the right file was deleted at 10:00
  // and the left one saved at 10:30, the left file is copied back, or nothing happens when copying
  // left to right is off.
  if (!remainingExists ||
      base::CompareFileTimes(remaining, base::DateTimeToFileTime(eventTime), true) <= 0)
    return;
  if (rightItem) {
    TraceLine("Left file is newer, not deleting");
    SetActions(entry, CopyLeftToRight ? cmLeftToRight : cmNot);
  } else {
    TraceLine("Right file is newer, not deleting");
    SetActions(entry, CopyRightToLeft ? cmRightToLeft : cmNot);
  }
}

// Compares deletions and renames with the whole list and sets the losing entry to cmNot. Nothing
// is erased, so the running loop stays valid, and an entry already dropped no longer matches as a
// partner because its action has changed.
void tSyncProfilePrep::DropDuplicateActions() {
  bool changed = false;
  // The name is passed separately because a deletion looks for its own name, while a rename looks
  // for another entry that already bears its target name.
  const auto samePlace = [](const TFileListEntry& a, const TFileListEntry& b,
                            const WideString& name) {
    return &a != &b && a.GetFolder() == b.GetFolder() && b.GetName(false) == name;
  };
  for (auto& pointer : FileList) {
    TFileListEntry& e = *pointer;
    const bool foundLeft = e.LeftExists;
    if (e.Action == cmDelete) {
      // The side that still has the file tells the direction: a file left only on the left was
      // deleted on the right, and a copy from left to right would bring it back. The copy wins
      // over the deletion.
      const BYTE copy = foundLeft ? cmLeftToRight : cmRightToLeft;
      const auto partner = std::find_if(FileList.begin(), FileList.end(), [&](const auto& f) {
        return samePlace(e, *f, e.GetName(false)) && f->Action == copy;
      });
      if (partner == FileList.end()) continue;
      SetActions(e, cmNot);
      LogLine("Ignoring deletion because it will be copied: " +
              win::WideToUtf8(e.GetRelativePath(true)));
      changed = true;
    } else if (e.Action == cmRename) {
      // The old name still being on the left means that the rename happened on the right, so a
      // competing copy of the new name comes from the right.
      const BYTE copyTowards = foundLeft ? cmRightToLeft : cmLeftToRight;
      const WideString target = e.GetMoveTarget();
      const auto partner = std::find_if(FileList.begin(), FileList.end(), [&](const auto& f) {
        return samePlace(e, *f, target) && f->Action != cmDelete && f->Action == copyTowards;
      });
      if (partner == FileList.end()) continue;
      TFileListEntry& f = **partner;
      const FILETIME renamedTime = foundLeft ? e.LeftTime : e.RightTime;
      const FILETIME copiedTime = foundLeft ? f.RightTime : f.LeftTime;
      const bool tolerant = !ExactTimes && !(e.ItemFlags & 0x8000);
      // Compares the file still under its old name with the copy's source under the new name. The
      // rename is kept only if the old-named file is clearly newer; with equal or matching times
      // the rename is dropped and the copy runs.
      const bool renamedIsNewer =
          base::CompareFileTimes(renamedTime, copiedTime, tolerant) > 0 &&
          !base::FileTimesMatch(renamedTime, copiedTime, TimeMatchRules(), false);
      TFileListEntry& dropped = renamedIsNewer ? f : e;
      const char* reason =
          renamedIsNewer ? " because it will be renamed: " : " because it will be copied: ";
      LogLine("Ignoring " + std::string(SyncActionName(dropped.Action)) + reason +
              win::WideToUtf8(dropped.GetRelativePath(true)));
      SetActions(dropped, cmNot);
      changed = true;
    }
  }
  if (changed) LogLine("");
}

}  // namespace scan
