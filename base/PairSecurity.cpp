// The security comparison of the two files of a pair.
#include "base/PairSecurity.h"

#include <memory>
#include <string>

#include "base/KZFile.h"
#include "base/Paths.h"
#include "base/StoredNames.h"
#include "base/SyncFileHelpers.h"
#include "base/ThreadRunLog.h"
#include "base/WidePathParts.h"

namespace base {

namespace {

struct TPairFiles {
  WideString LeftName;
  WideString RightName;
};

// An entry without a name stands for the two base paths themselves. Otherwise the left file has
// the plain name and the right one the decorated name, whichever way the pair is synchronized.
TPairFiles PairFileNames(const WideString& leftPath, const WideString& rightPath,
                         const TFileListEntry& entry) {
  const WideString name = entry.GetName(false);
  if (name.empty()) return {leftPath, rightPath};
  const WideString stored =
      DecorateFileName(name, entry.ItemFlags, entry.NameFlags, entry.RightSize, entry.RightTime,
                       u'\\', entry.LeftSize);
  return {NormalizePath(leftPath + u"\\" + name), NormalizePath(rightPath + u"\\" + stored)};
}

// Takes the code from the file object, so it must run before another operation on that file can
// change it.
void LogUnreadable(const tKZFile& file) {
  if (!RunLogOpen()) return;
  RunLogLineW(u"Unable to read attributes for " + file.FileName);
  RunLogLine("Error Code = " + std::to_string(file.LastError) +
             ", Msg=" + SystemMessageText(platform::win::DWORD(file.LastError), true));
}

// Security is read through the handle's name; reading needs no write access,
// so files and folders without write permission are compared too.
std::unique_ptr<tKZFile> OpenForSecurity(const WideString& path) {
  auto file = NewWinFile64();
  file->FileName = path;
  // Windows opens a folder handle only with backup semantics, and folders are compared here like
  // files. A failed open still returns the object, so the caller must ask IsOpen and can read the
  // error from it.
  static_cast<tDelphiFile&>(*file).OpenWithBackupSemantics(false);
  return file;
}

// Reworks the source's list to what it would be after inheriting from the
// target's folder, read once per folder into the cache.
void InheritFromTargetFolder(KZFileSecurityObject& source, const WideString& targetPath,
                             bool isFolder, int maxAddedDenyEntries,
                             KZFileSecurityObject& parentCache) {
  const WideString folder = WideExtractFileDir(targetPath);
  // A path that is its own folder has no parent to inherit from, and a bare server name is no
  // folder with a list.
  if (folder == targetPath || IsUncServerRoot(folder)) return;
  // The cache does not record which folder it was read from, so the caller must pass an empty one
  // when the target folder changes. If it is still empty after the read, the source stays as it is
  // and the next pair tries again.
  if (FileSecurityIsEmpty(parentCache) && ReadFileSecurity(parentCache, folder)) {
    LogAclListing(parentCache.Dacl, parentCache.Computer, u"ComparePerm / GOT PARENT: " + folder);
  }
  if (!FileSecurityIsEmpty(parentCache)) {
    TryToInherit(source, parentCache, isFolder, maxAddedDenyEntries);
  }
}

// The owner is tested before the group, so a differing owner hides a differing group: if owner,
// group and permissions all differ, the result is cmOwnPerm. With everything equal the entry keeps
// the action it had.
BYTE SecurityAction(bool ownerEqual, bool groupEqual, bool permissionsEqual, BYTE current) {
  if (!ownerEqual) return permissionsEqual ? cmOwner : cmOwnPerm;
  if (!groupEqual) return permissionsEqual ? cmGroup : cmGrpPerm;
  if (!permissionsEqual) return cmPermissions;
  return current;
}

}  // namespace

void CompareFileSecurityOfPair(const WideString& leftPath, const WideString& rightPath,
                               TFileListEntry& entry, const TPairSecurityOptions& options,
                               KZFileSecurityObject& parentCache) {
  const TPairFiles names = PairFileNames(leftPath, rightPath, entry);
  auto left = OpenForSecurity(names.LeftName);
  auto right = OpenForSecurity(names.RightName);
  const bool leftOpen = left->IsOpen();
  const bool rightOpen = right->IsOpen();
  // One unreadable side is enough to give up, leaving the entry's action and direction bit
  // unchanged. Both sides are tested first, so each failure gets its own log lines.
  if (!leftOpen || !rightOpen) {
    if (!leftOpen) LogUnreadable(*left);
    if (!rightOpen) LogUnreadable(*right);
    return;
  }
  auto leftStat = left->GetStat(true);
  auto rightStat = right->GetStat(true);
  // These references lead into the stat objects, which must therefore live until the comparison is
  // done.
  auto& leftSecurity = static_cast<tWinFile64Stat&>(*leftStat).Security;
  auto& rightSecurity = static_cast<tWinFile64Stat&>(*rightStat).Security;

  // The source is changeable because translating and inheriting rework it in memory to what the
  // target should receive; the target is only read.
  KZFileSecurityObject& source = options.LeftToRight ? leftSecurity : rightSecurity;
  const KZFileSecurityObject& target = options.LeftToRight ? rightSecurity : leftSecurity;
  const WideString& targetPath = options.LeftToRight ? names.RightName : names.LeftName;
  const bool isFolder = entry.LeftIsFolder || entry.RightIsFolder;
  // Translation comes before inheritance, so it does not touch entries taken from the target's
  // folder, which already belong to the target's side.
  if (options.Translate) TranslateFileSecuritySids(source, targetPath, options.TargetDomain);
  if (options.Inherit) {
    InheritFromTargetFolder(source, targetPath, isFolder, options.MaxAddedDenyEntries, parentCache);
  }

  // A part that is not to be compared counts as equal. With the owner comparison off, files that
  // differ in owner and permissions give cmPermissions, not cmOwnPerm.
  const bool ownerEqual = !options.CompareOwner || OwnersEqual(source, target);
  const bool groupEqual = !options.CompareGroup || GroupsEqual(source, target);
  const bool permissionsEqual = !options.ComparePermissions || AclsEqual(source, target, isFolder);
  entry.Action = SecurityAction(ownerEqual, groupEqual, permissionsEqual, entry.Action);
  // The bit is written in both directions, even when nothing differs, so no value from an earlier
  // comparison remains.
  if (options.LeftToRight) {
    entry.ClearStateBits(kStateSecurityFromRight);
  } else {
    entry.SetStateBits(kStateSecurityFromRight);
  }
}

}  // namespace base
