// The pair decision: the action of an entry that both sides hold, its time and
// size tests, the binary comparison, the completion of one entry from the disk
// and the double check before a deletion.
#include <atomic>

#include "base/FileCopy.h"
#include "base/FileTimeCompare.h"
#include "base/MainThread.h"
#include "base/PackedWideText.h"
#include "base/Paths.h"
#include "base/RemoteUrls.h"
#include "base/SyncFileHelpers.h"
#include "base/SystemUtils.h"
#include "base/TextHelpers.h"
#include "base/WideFiles.h"
#include "platform/win/FileAttributes.h"
#include "platform/win/FileTime.h"
#include "platform/win/Text.h"
#include "scan/ListBuilding.h"
#include "scan/RemoteTraverser.h"

namespace scan {

using platform::win::Utf8ToWide;
using platform::win::WideToUtf8;

namespace {

constexpr DWORD kLowAttributeBits = 0x7F;

// 1 left to right only, 2 right to left only, 3 both or neither.
int Direction(const tSyncProfilePrep& p) {
  if (p.CopyLeftToRight && !p.CopyRightToLeft) return cmLeftToRight;
  if (p.CopyRightToLeft && !p.CopyLeftToRight) return cmRightToLeft;
  return cmUndetermined;
}

// The low seven attribute bits differ, and both are known.
bool AttributesDiffer(const TFileListEntry& entry) {
  return entry.LeftAttributes != DWORD(-1) && entry.RightAttributes != DWORD(-1) &&
         ((entry.LeftAttributes ^ entry.RightAttributes) & kLowAttributeBits);
}

bool OneWay(const tSyncProfilePrep& p) {
  return p.CopyLeftToRight != p.CopyRightToLeft;
}

bool Tolerant(const tSyncProfilePrep& p, DWORD itemFlags) {
  return !p.ExactTimes && !(itemFlags & kItemMinutePrecision);
}

bool TimesMatch(const tSyncProfilePrep& p, const FILETIME& a, const FILETIME& b, DWORD itemFlags) {
  return base::FileTimesMatch(a, b, p.TimeMatchRules(), itemFlags & kItemMinutePrecision);
}

WideString SidePath(const TFileListEntry& entry, bool right) {
  const WideString base = right ? entry.GetRightBase() : entry.GetLeftBase();
  return base::NormalizePath(base + u"\\" + entry.GetFolder() + u"\\" + entry.GetName(false),
                             u'\\');
}

// The entry's URL on a remote side: the separators the URL uses.
WideString RemoteSidePath(const TFileListEntry& entry, bool right) {
  const WideString base = right ? entry.GetRightBase() : entry.GetLeftBase();
  return base::NormalizePath(base + u"/" + entry.GetFolder() + u"/" + entry.GetName(false));
}

// The MD5 of a server's file of `size` bytes: as the server states it, else of its bytes
// read once through the traverser, never held whole. False where it states none and the
// read brings a different size.
bool ServerContentMd5(tRemoteFolderTraverse& server, const WideString& url, Int64 size,
                      std::string& md5Hex) {
  if (server.ContentMd5(url, md5Hex)) return true;
  base::TMd5Stream content(size);
  base::TTransferArguments download;
  download.Source = url;
  download.Stream = &content;
  download.ExpectedSize = size;
  server.GetToStream(download);
  if (content.Size() != size) return false;
  md5Hex = content.HexDigest();
  return true;
}

AnsiString DisplayPath(const TFileListEntry& entry) {
  return WideToUtf8(entry.DisplayText(entry.GetLeftBase(), entry.GetRightBase()));
}

// A time to the second inside the minute or the day a listing shows as `listed`: the
// listing cannot tell the two apart.
bool InListedSpan(const FILETIME& listed, const FILETIME& other) {
  constexpr platform::win::UInt64 kTicksPerMinute = 60 * platform::win::kFileTimeTicksPerSecond;
  return base::InListedDay(listed, other) ||
         (other.Value() >= listed.Value() && other.Value() - listed.Value() < kTicksPerMinute);
}

// A listing to the minute, or for older files to the day, cannot tell the times inside that
// minute or day apart: the file of a remote side listed so, found on both sides.
bool ListedToTheMinute(const tSyncProfilePrep& p, const TFileListEntry& entry, bool right) {
  return (entry.ItemFlags & kItemMinutePrecision) && (right ? p.RightIsRemote : p.LeftIsRemote) &&
         entry.LeftExists && entry.RightExists && !entry.LeftIsFolder && !entry.RightIsFolder;
}

// The side's time as the database recorded it after the last run.
bool RecordedTime(tSyncProfilePrep& p, const TFileListEntry& entry, bool right, FILETIME& time) {
  if (!p.Database) return false;
  TSyncDatabaseRecord record;
  const WideString key =
      base::NormalizePath(entry.GetFolder() + u"\\" + entry.GetName(false), u'\\');
  if (p.Database->FindRecord(key, record) <= 0) return false;
  const TSyncDatabaseVolumeEntry side =
      record.Entry(right ? p.Database->RightVolIdx : p.Database->LeftVolIdx);
  if (!(side.Flags & kEntryPresent)) return false;
  time = side.FileTime;
  return true;
}

// The side's listed minute or day holds the other side's time or the time recorded for the
// side: a change inside it cannot be seen.
bool MinuteMayHideChange(tSyncProfilePrep& p, const TFileListEntry& entry, bool right) {
  if (!ListedToTheMinute(p, entry, right)) return false;
  const FILETIME& listed = right ? entry.RightTime : entry.LeftTime;
  FILETIME recorded{};
  return InListedSpan(listed, right ? entry.LeftTime : entry.RightTime) ||
         (RecordedTime(p, entry, right, recorded) && InListedSpan(listed, recorded));
}

// Where a listed minute or day may hide a change, the server is asked for the file's time to the
// second; once every such side has told it, the pair is compared to the second like any
// other.
void SettleMinuteTimes(tSyncProfilePrep& p, TFileListEntry& entry) {
  bool settled = true;
  for (const bool right : {false, true}) {
    if (!ListedToTheMinute(p, entry, right)) continue;
    tRemoteFolderTraverse* server =
        GetRemoteTraverser(right ? p.RightTraverser.get() : p.LeftTraverser.get());
    FILETIME exact{};
    if (MinuteMayHideChange(p, entry, right) && server &&
        server->ExactFileTime(RemoteSidePath(entry, right), exact)) {
      (right ? entry.RightTime : entry.LeftTime) = exact;
    } else {
      settled = false;
    }
  }
  if (settled) entry.ItemFlags &= ~kItemMinutePrecision;
}

// Equal by the minute or day a listing shows, or by the tolerance against a server that dates each
// upload by its arrival: the source may have changed since its last copy.
bool MayHaveChangedSinceCopy(tSyncProfilePrep& p, const TFileListEntry& entry) {
  if (MinuteMayHideChange(p, entry, false) || MinuteMayHideChange(p, entry, true)) return true;
  const bool toRight = p.CopyLeftToRight;
  base::tKZFolderTraverse* destination = toRight ? p.RightTraverser.get() : p.LeftTraverser.get();
  if (!(toRight ? p.RightIsRemote : p.LeftIsRemote) || !destination ||
      destination->SupportsFileTimes(false))
    return false;
  return base::CompareFileTimes(toRight ? entry.LeftTime : entry.RightTime,
                                toRight ? entry.RightTime : entry.LeftTime, false) > 0;
}

// The binary comparison's progress, and the stop that the copy loop watches.
struct CompareWatch {
  tSyncProfilePrep* profile;
  std::atomic<bool> stop{false};
};

void CompareProgress(const WideString&, void* object, Int64 total, Int64 done) {
  auto* watch = static_cast<CompareWatch*>(object);
  if (total <= 0) return;
  watch->profile->ComparedPairs = std::int32_t(done * 100 / total);
  if (watch->profile->CheckCancel(true)) watch->stop = true;
}

}  // namespace

void SetReasonText(TFileListEntry& entry, std::u16string_view text) {
  entry.MoveTarget = base::TPackedText(base::PackWideString(text, 0));
}

bool tSyncProfilePrep::SameFileTime(const FILETIME& left, const FILETIME& right,
                                    DWORD itemFlags) const {
  return base::CompareFileTimes(left, right, Tolerant(*this, itemFlags)) == 0 ||
         TimesMatch(*this, left, right, itemFlags);
}

bool tSyncProfilePrep::SameSizeInBlocks(Int64 a, Int64 b) const {
  if (a < 0 || b < 0) return true;
  const Int64 g = SizeGranularity;
  if (g > 0) return (a + g - 1) / g == (b + g - 1) / g;
  return a == b;
}

int tSyncProfilePrep::AskSameTimeDifferentSize(const WideString&) {
  return 1;
}

namespace {

// Links are decided by their targets; an unreadable link is left alone.
BYTE DecideLinks(tSyncProfilePrep& p, TFileListEntry& entry) {
  if (base::IsRemoteUrl(entry.GetLeftBase()) || base::IsRemoteUrl(entry.GetRightBase()))
    return cmNot;
  const WideString left = base::ReadSymbolicLink(SidePath(entry, false));
  const WideString right = base::ReadSymbolicLink(SidePath(entry, true));
  if (left == right) return cmNot;
  const int d = Direction(p);
  if (d != cmUndetermined) return BYTE(d);
  const int c =
      base::CompareFileTimes(entry.LeftTime, entry.RightTime, Tolerant(p, entry.ItemFlags));
  if (c > 0) return cmLeftToRight;
  if (c < 0) return cmRightToLeft;
  TraceLine("CONFLICT: SymLink " + platform::win::WideToDisplayText(entry.GetName(false)));
  return cmConflict;
}

BYTE DecideFolder(tSyncProfilePrep& p, TFileListEntry& entry) {
  BYTE action = cmUndetermined;
  if (p.CompareFolderTimes && FolderTimesCompared && OneWay(p) &&
      base::CompareFileTimes(entry.LeftTime, entry.RightTime, Tolerant(p, entry.ItemFlags)) != 0 &&
      !TimesMatch(p, entry.LeftTime, entry.RightTime, entry.ItemFlags))
    action = cmAdjustFolderTime;
  if (p.CompareAttributes && action == cmUndetermined && AttributesDiffer(entry))
    action = cmAttributes;
  return action;
}

// A share's record on one side can be copied: it is listed and has its permissions.
bool UsableShare(const tSyncProfilePrep& p, bool right, int index) {
  if (!(right ? p.IsRightShareIndex(index) : p.IsLeftShareIndex(index))) return false;
  return !(right ? p.RightShares : p.LeftShares)[std::size_t(index - 1)].securityDescriptor.empty();
}

// A share listed on both sides; the entry's sizes hold its positions in the two share tables.
BYTE DecideShare(tSyncProfilePrep& p, TFileListEntry& entry) {
  const int left = int(entry.LeftSize), right = int(entry.RightSize);
  const AnsiString share = "Share " + entry.GetNameA(false);
  const bool selectedOnly = p.ShareSelectedFoldersOnly();
  const bool selected = selectedOnly && p.ShareSelected(left, right);
  const bool baseShare = p.IsBaseShare(left, right);
  if ((selectedOnly && !selected) || baseShare) {
    TraceLine(share + " ignored. ShareSelectedFoldersOnly=" + (selectedOnly ? "1" : "0") +
              ", FileShareSelected=" + (selected ? "1" : "0") +
              ", IsBaseShare=" + (baseShare ? "1" : "0"));
    return cmNot;
  }
  const bool pathsMatch = p.SharePathsMatch(left, right);
  if (pathsMatch && !p.SharePermissionsDiffer(left, right, entry.GetName(false))) {
    TraceLine(share + " ignored because it is identical on both sides.");
    return cmNot;
  }
  switch (Direction(p)) {
    case cmLeftToRight:
      if (UsableShare(p, false, left)) return pathsMatch ? cmPermissions : cmLeftToRight;
      TraceLine(share + " ignored (1).");
      return cmNot;
    case cmRightToLeft:
      if (UsableShare(p, true, right)) return pathsMatch ? cmPermissions : cmRightToLeft;
      TraceLine(share + " ignored (2).");
      return cmNot;
    default:
      SetReasonText(entry, u"Shares do not match. Profile is bidirectional");
      TraceLine("CONFLICT: " + share);
      return cmConflict;
  }
}

}  // namespace

void tSyncProfilePrep::DecideAction(TFileListEntry& entry) {
  if (entry.Action != cmUndetermined) return;
  BYTE action = cmUndetermined;
  if (entry.LeftIsLink || entry.RightIsLink) {
    action = DecideLinks(*this, entry);
  } else if (entry.LeftIsFolder) {
    action = DecideFolder(*this, entry);
  } else if (entry.FlagBit13()) {
    action = DecideShare(*this, entry);
  } else {
    action = DecideFile(entry);
  }
  entry.Action = entry.OriginalAction = action;
}

BYTE tSyncProfilePrep::DecideFile(TFileListEntry& entry) {
  if (entry.ItemFlags & kItemMinutePrecision) SettleMinuteTimes(*this, entry);
  const bool leftUnfinished = entry.LeftFlag256();
  const bool rightUnfinished = entry.RightFlag512();
  const bool noDatabase = !Database;
  const bool sameSize = SameSizeInBlocks(entry.LeftSize, entry.RightSize);
  int b;
  if ((CompareBySize ||
       (CompareBySizeWhenEmpty && (entry.LeftSize == 0 || entry.RightSize == 0))) &&
      noDatabase) {
    b = entry.LeftSize > entry.RightSize ? 1 : entry.LeftSize < entry.RightSize ? -1 : 0;
  } else if (rightUnfinished && !leftUnfinished) {
    b = 1;
  } else if (leftUnfinished && !rightUnfinished) {
    b = -1;
  } else {
    b = base::CompareFileTimes(entry.LeftTime, entry.RightTime, Tolerant(*this, entry.ItemFlags));
  }
  // Equal already: the local times, costly to work out, cannot change that.
  if (b != 0 && !leftUnfinished && !rightUnfinished && sameSize &&
      (IgnoreTimeWhenSameSize ||
       TimesMatch(*this, entry.LeftTime, entry.RightTime, entry.ItemFlags)))
    b = 0;
  if (CopyUnchangedOneWay && b == 0 && OneWay(*this)) b = CopyLeftToRight ? 1 : -1;
  // Copied again rather than left stale.
  if (b == 0 && OneWay(*this) && !IgnoreTimeWhenSameSize && !leftUnfinished && !rightUnfinished &&
      MayHaveChangedSinceCopy(*this, entry))
    b = CopyLeftToRight ? 1 : -1;

  BYTE action = cmUndetermined;
  if (b > 0) {
    if (entry.LeftPresent) action = cmLeftToRight;
  } else if (b < 0) {
    if (entry.RightPresent) action = cmRightToLeft;
  } else if (sameSize) {
    action = DecideEqualFiles(entry, leftUnfinished, rightUnfinished);
  } else {
    action = DecideSizesDiffer(entry, leftUnfinished, rightUnfinished);
  }
  if (ArchiveBitOnly) {
    if (action == cmLeftToRight && !(entry.LeftAttributes & platform::win::FILE_ATTRIBUTE_ARCHIVE))
      action = cmNot;
    if (action == cmRightToLeft && !(entry.RightAttributes & platform::win::FILE_ATTRIBUTE_ARCHIVE))
      action = cmNot;
  }
  return action;
}

BYTE tSyncProfilePrep::DecideEqualFiles(TFileListEntry& entry, bool leftUnfinished,
                                        bool rightUnfinished) {
  BYTE action;
  if (leftUnfinished && !rightUnfinished) {
    action = cmRightToLeft;
  } else if (rightUnfinished && !leftUnfinished) {
    action = cmLeftToRight;
  } else if (BinaryComparison) {
    action = CompareContents(entry);
  } else {
    action = MoveFilesMode >= 2 ? BYTE(Direction(*this)) : BYTE(cmNot);
  }
  if (CompareAttributes && action == cmNot && AttributesDiffer(entry)) action = cmAttributes;
  return action;
}

BYTE tSyncProfilePrep::CompareContents(TFileListEntry& entry) {
  Checkpoint("PreBC");
  ComparedPairs = 0;
  DecisionNote = entry.GetName(false);
  CompareWatch watch{this};
  const Int64 result = base::CompareFileContents(SidePath(entry, false), SidePath(entry, true),
                                                 true, base::IsMainThread(), nullptr, &watch.stop,
                                                 &CompareProgress, &watch);
  DecisionNote.clear();
  ComparedPairs = 0;
  if (result == 0) {
    Checkpoint("BC0");
    entry.ItemFlags |= kItemBinaryEqual;
    return cmNot;
  }
  ++BinaryCompareCount;
  if (result == base::kCompareContentDiffers) {
    Checkpoint("BC1");
    entry.ItemFlags |= kItemBinaryDifferent;
    TraceLine("ERROR: Binary Comparison failed for " + DisplayPath(entry));
    if (!CopyLeftToRight) return cmRightToLeft;
    if (CopyRightToLeft) {
      SetReasonText(entry, u"Binary comparison failed, and profile is bidirectional.");
      return cmConflict;
    }
    return cmLeftToRight;
  }
  Checkpoint("BC3");
  if (result > 0) {
    TraceLine("ERROR: Binary Comparison could not be performed for " + DisplayPath(entry) + "\r\n" +
              base::SystemMessageText(DWORD(result), false));
  }
  return cmNot;
}

BYTE tSyncProfilePrep::DecideSizesDiffer(TFileListEntry& entry, bool leftUnfinished,
                                         bool rightUnfinished) {
  if (Database || OneWay(*this)) return CopyLeftToRight ? cmLeftToRight : cmRightToLeft;
  if (entry.RightSize == 0 || (rightUnfinished && !leftUnfinished)) return cmLeftToRight;
  if (entry.LeftSize == 0 || (leftUnfinished && !rightUnfinished)) return cmRightToLeft;
  if (!SizeQuestionAsked && !IsUnattended()) {
    const int choice = AskSameTimeDifferentSize(
        u"What should be done with files that have the same timestamp but different sizes?");
    if (choice == 2) SizeAnswerToRight = true;
    if (choice == 3) SizeAnswerToLeft = true;
  }
  SizeQuestionAsked = true;
  if (SizeAnswerToRight) return cmLeftToRight;
  if (SizeAnswerToLeft) return cmRightToLeft;
  SetReasonText(entry, u"Size different, timestamp identical, profile is bidirectional.");
  TraceLine("CONFLICT: " + platform::win::WideToDisplayText(entry.GetName(false)) +
            "\r\n   (Size different, timestamp identical)");
  return cmConflict;
}

bool tSyncProfilePrep::DoubleCheckDeletion(TFileListEntry& entry) {
  if (entry.LeftExists && entry.RightExists) return false;
  bool stands = true;
  const auto stillThere = [&](bool right) {
    const bool found = right ? entry.RightExists : entry.LeftExists;
    const bool folder = right ? entry.RightIsFolder : entry.LeftIsFolder;
    const WideString base = right ? entry.GetRightBase() : entry.GetLeftBase();
    if (found || folder || base::IsRemoteUrl(base)) return false;
    const WideString path = SidePath(entry, right);
    return base::WideFileExists(path) || base::CanFindPath(path);
  };
  if (stillThere(false) || stillThere(true)) stands = false;
  if (stands) return true;
  if (AllowDeleteNonMatching && DeleteNonMatching) return false;
  entry.Action = entry.OriginalAction = cmNot;
  entry.LeftExists = entry.RightExists = true;
  LogDeletion("NOT deleted due to DoubleCheck," +
              platform::win::WideToDisplayText(entry.GetFolder() + u"\\" + entry.GetName(false)) +
              ",exists both on," + platform::win::WideToDisplayText(entry.GetLeftBase()) +
              ",and on," + platform::win::WideToDisplayText(entry.GetRightBase()));
  return false;
}

void tSyncProfilePrep::CompletePair(TFileListEntry& entry, const TGivenSide* given, bool& isFolder,
                                    bool decide) {
  Checkpoint("CompP");
  const bool rightGiven = given && given->Right;
  if (rightGiven) {
    entry.RightExists = entry.RightPresent = given->Exists;
    if (given->Time) entry.RightTime = *given->Time;
    entry.RightSize = given->Size;
    entry.RightAttributes = given->Attributes;
    entry.RightIsFolder = given->Folder;
    if (!entry.LeftExists) entry.LeftIsFolder = given->Folder;
  }
  // A deletion or a rename keeps its action: deciding it again would turn a
  // file deleted on one side into a copy back from the other.
  const auto keepAction = [&] { return entry.Action == cmRename || IsDeletion(entry.Action); };
  bool leftQueried = false;
  if (!entry.LeftExists) {
    leftQueried = true;
    entry.LeftExists = QuerySide(entry, false, isFolder, decide);
    entry.LeftPresent = entry.LeftExists;
    if (entry.LeftExists && decide && !keepAction()) {
      entry.Action = cmUndetermined;
      DecideAction(entry);
    }
  }
  Checkpoint("CompPX");
  if (!rightGiven && !entry.RightExists) {
    entry.RightExists = QuerySide(entry, true, isFolder, decide);
    entry.RightPresent = entry.RightExists;
    if (entry.RightExists && decide && !keepAction()) {
      entry.Action = cmUndetermined;
      DecideAction(entry);
    }
  }
  if (entry.Action == cmDelete && rightGiven && !leftQueried)
    entry.LeftExists = entry.LeftPresent = true;
  if (!entry.LeftExists) entry.LeftIsFolder = entry.RightIsFolder;
  if (!entry.RightExists) entry.RightIsFolder = entry.LeftIsFolder;
  CountCompletedSides(entry);
}

// One side of an entry from the disk, or through a remote side's traverser.
bool tSyncProfilePrep::QuerySide(TFileListEntry& entry, bool right, bool& isFolder, bool decide) {
  const bool remote = right ? RightIsRemote : LeftIsRemote;
  const WideString path = remote ? RemoteSidePath(entry, right) : SidePath(entry, right);
  bool found = false;
  if (!remote) {
    const base::FileSizeAndTime info = base::GetFileSizeAndTime(path);
    found = info.size >= 0 || info.size == -2;
    (right ? entry.RightSize : entry.LeftSize) = info.size == -2 ? 0 : info.size;
    (right ? entry.RightTime : entry.LeftTime) = info.lastWrite;
    (right ? entry.RightAttributes : entry.LeftAttributes) =
        found ? base::WideGetFileAttributes(path) : 0;
    if (info.size == -2) {
      (right ? entry.RightIsFolder : entry.LeftIsFolder) = true;
      isFolder = true;
    }
  } else if ((right ? CopyRightToLeft : CopyLeftToRight) || !decide) {
    tRemoteFolderTraverse* server =
        GetRemoteTraverser(right ? RightTraverser.get() : LeftTraverser.get());
    if (server) found = QueryRemoteSide(*server, entry, right, isFolder);
  }
  if (!found) TraceLine("Does not seem to exist: " + base::DisplayPathOfA(path));
  return found;
}

// One side of an entry as its server tells it. A folder or file counts as there only when
// the server says so; a server that fails leaves the side not found.
bool tSyncProfilePrep::QueryRemoteSide(tRemoteFolderTraverse& server, TFileListEntry& entry,
                                       bool right, bool& isFolder) {
  const WideString url = RemoteSidePath(entry, right);
  try {
    if (server.FolderExists(url, false)) {
      (right ? entry.RightIsFolder : entry.LeftIsFolder) = true;
      isFolder = true;
      return true;
    }
    if (isFolder || !server.FileExists(url, 1)) return false;
    (right ? entry.RightSize : entry.LeftSize) = server.LastFoundSize;
    (right ? entry.RightTime : entry.LeftTime) = server.LastFoundTime;
    return true;
  } catch (const std::exception& e) {  // a side's client raises its own kinds too
    TraceLine("Exception checking " + AnsiString(right ? "right" : "left") + "-hand side for " +
              base::DisplayPathOfA(url) + ": " + e.what());
    return false;
  }
}

bool tSyncProfilePrep::SameContentByDigest(const TFileListEntry& entry) {
  if (LeftIsRemote == RightIsRemote) return false;
  const bool serverRight = RightIsRemote;
  tRemoteFolderTraverse* server =
      GetRemoteTraverser(serverRight ? RightTraverser.get() : LeftTraverser.get());
  if (!server) return false;
  const Int64 size = serverRight ? entry.RightSize : entry.LeftSize;
  std::string serverMd5;
  try {
    if (!ServerContentMd5(*server, RemoteSidePath(entry, serverRight), size, serverMd5))
      return false;
  } catch (const std::exception& e) {  // a side's client raises its own kinds too
    TraceLine("Exception taking the digest of the server's " + DisplayPath(entry) + ": " +
              e.what());
    return false;
  }
  return base::FileMatchesMd5Hex(SidePath(entry, !serverRight), serverMd5);
}

void tSyncProfilePrep::CountCompletedSides(const TFileListEntry& entry) {
  if (entry.LeftExists) {
    ++(entry.LeftIsFolder ? LeftFolderCount : LeftFileCount);
    ++LeftEntryCount;
  }
  if (entry.RightExists) {
    ++(entry.RightIsFolder ? RightFolderCount : RightFileCount);
    ++RightEntryCount;
  }
  if (entry.LeftExists != entry.RightExists && !entry.LeftIsFolder) {
    ++(entry.LeftExists ? LeftOnlyFileCount : RightOnlyFileCount);
  }
}

}  // namespace scan
