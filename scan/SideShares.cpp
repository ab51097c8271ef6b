// The network shares of the sides: which share records are usable, whether a pair of
// shares matches, and share paths of one computer translated to the other.
#include "base/FileSecurity.h"
#include "base/Paths.h"
#include "base/ProgramSwitches.h"
#include "base/TextHelpers.h"
#include "base/ThreadRunLog.h"
#include "base/WidePathParts.h"
#include "platform/win/SecurityModel.h"
#include "platform/win/Text.h"
#include "scan/SyncProfilePrep.h"

namespace scan {
namespace {

namespace win = platform::win;
using win::SHARE_INFO_502;

// The value is that of DRIVE_REMOTE in Windows; IsBaseShare accepts only sides with this drive
// type.
constexpr int kRemoteDrive = 4;

WideString Quoted(std::u16string_view text) {
  return u"\"" + WideString(text) + u"\"";
}

// Detail lines need both the switch and an open run log. Callers build the text before either is
// tested. CheckShareIndex writes to the run log directly, so its messages do not depend on the
// switch.
void ShareLog(const WideString& line) {
  if (base::LogShareDetails && base::RunLogOpen()) base::RunLogLineW(line);
}

// Share indices count from 1: with two records, 1 and 2 are valid. The lower bound matters because
// 0 would pass the size test, and a table not marked as read has no valid index whatever it holds.
bool IsValidIndex(const std::vector<SHARE_INFO_502>& shares, bool read, int index) {
  return read && index >= 1 && std::size_t(index) <= shares.size();
}

// Call this only after IsValidIndex has accepted the index; there is no check here, and 0 would
// turn into a huge position.
const SHARE_INFO_502& ShareAt(const std::vector<SHARE_INFO_502>& shares, int index) {
  return shares[std::size_t(index - 1)];
}

// DaclsEqual receives bare pointers without lengths, so the bytes are checked against their stored
// size here first.
bool HasValidDescriptor(const SHARE_INFO_502& share) {
  return !share.securityDescriptor.empty() &&
         win::IsValidSelfRelativeSecurityDescriptor(share.securityDescriptor.data(),
                                                    DWORD(share.securityDescriptor.size()));
}

// The share's path and name stand for the base folder, given in UNC form.
bool StandsForBase(const SHARE_INFO_502& share, const WideString& shareBaseFolder,
                   const WideString& uncBaseFolder) {
  if (!base::WideSameTextW(share.path, shareBaseFolder)) return false;
  // The length is tested before the second character is read, so an empty or one-character folder
  // is no problem.
  const bool drivePath = uncBaseFolder.size() >= 2 && uncBaseFolder[1] == u':';
  if (uncBaseFolder.size() < 3 || drivePath) return true;
  return base::WideSameTextW(base::WideExtractShareName(uncBaseFolder), share.netname);
}

// One direction of the share-path translation; the side names its own minimum folder.
bool TranslateSharePath(bool mapping, const WideString& path, const WideString& fromFolder,
                        const WideString& toFolder, const char16_t* fromName,
                        const char16_t* toName, WideString& result) {
  // With mapping off this stays true and the path is handed back: having nothing to translate is
  // no failure.
  bool translated = true;
  if (mapping && !fromFolder.empty() && !toFolder.empty() &&
      base::IsPathInFolder(path, fromFolder, false)) {
    // With C:\l as the source, D:\r as the target and C:\l\docs as the path, the remainder is
    // "\docs". The joined text D:\r\\docs has a doubled backslash, which NormalizePath is there to
    // settle. The source is measured without its trailing slash, so the cut does not go past the
    // end of a path equal to the folder.
    result = base::NormalizePath(toFolder + u"\\" +
                                 path.substr(base::RemoveTrailingSlash(fromFolder).size()));
    ShareLog(u"Translated share path: " + Quoted(path) + u" -> " + Quoted(result) + u"\r\n" +
             fromName + u"=" + Quoted(fromFolder) + u",\r\n" + toName + u"=" + Quoted(toFolder));
  } else {
    // The result is filled on this branch too, so callers can use it even when the answer is
    // false.
    result = path;
    if (mapping) {
      translated = false;
      ShareLog(u"Path " + Quoted(path) +
               u" not translated due to missing infos or does not match:\r\n" + Quoted(fromFolder) +
               u".");
    }
  }
  while (result.size() > 3 && result.ends_with(u'\\')) result.pop_back();
  return translated;
}

bool CheckShareIndex(const std::vector<SHARE_INFO_502>& shares, bool read, int index,
                     const char16_t* side) {
  if (!IsValidIndex(shares, read, index)) {
    base::RunLogLineW(WideString(side) + u" side share index number invalid (" +
                      win::AnsiToWide(std::to_string(index)) + u") for");
    return false;
  }
  const SHARE_INFO_502& share = ShareAt(shares, index);
  // A missing descriptor is reported but does not make the index invalid, so a true answer does
  // not promise readable permissions.
  if (share.securityDescriptor.empty())
    base::RunLogLineW(WideString(side) +
                      u" side share index number OK but no security descriptor for\r\n   " +
                      share.netname);
  return true;
}

}  // namespace

// This pair tests silently and suits conditions; the Check pair gives the same answer but also
// writes to the run log.
bool tSyncProfilePrep::IsLeftShareIndex(int index) const {
  return IsValidIndex(LeftShares, LeftSharesRead, index);
}

bool tSyncProfilePrep::IsRightShareIndex(int index) const {
  return IsValidIndex(RightShares, RightSharesRead, index);
}

bool tSyncProfilePrep::CheckLeftShareIndex(int index) const {
  return CheckShareIndex(LeftShares, LeftSharesRead, index, u"Left");
}

bool tSyncProfilePrep::CheckRightShareIndex(int index) const {
  return CheckShareIndex(RightShares, RightSharesRead, index, u"Right");
}

// FileSharesOption08 switches the mapping on. The right-hand counterpart passes the same two
// folders in exchanged roles, and the names passed along serve only the log text.
bool tSyncProfilePrep::TranslateLeftSharePath(const WideString& path, WideString& result) const {
  return TranslateSharePath(FileSharesOption08(), path, LeftShareMinimumLocalFolder,
                            RightShareMinimumLocalFolder, u"LeftShareMinimumLocalFolder",
                            u"RightShareMinimumLocalFolder", result);
}

bool tSyncProfilePrep::TranslateRightSharePath(const WideString& path, WideString& result) const {
  return TranslateSharePath(FileSharesOption08(), path, RightShareMinimumLocalFolder,
                            LeftShareMinimumLocalFolder, u"RightShareMinimumLocalFolder",
                            u"LeftShareMinimumLocalFolder", result);
}

// A side counts only when files are copied onto it and its drive is remote. One matching side is
// enough: the right side can turn the answer true but never back to false.
bool tSyncProfilePrep::IsBaseShare(int left, int right) const {
  bool answer = false;
  if (CopyRightToLeft && IsLeftShareIndex(left) && LeftDriveType == kRemoteDrive)
    answer = StandsForBase(ShareAt(LeftShares, left), LeftShareBaseFolder, LeftUncBaseFolder);
  if (CopyLeftToRight && IsRightShareIndex(right) && RightDriveType == kRemoteDrive &&
      StandsForBase(ShareAt(RightShares, right), RightShareBaseFolder, RightUncBaseFolder))
    answer = true;
  return answer;
}

// True also covers the cases with nothing to compare: option off, or an index unusable on either
// side.
bool tSyncProfilePrep::SharePathsMatch(int left, int right) const {
  if (!FileSharesOption02() || !IsLeftShareIndex(left) || !IsRightShareIndex(right)) return true;
  const WideString& leftPath = ShareAt(LeftShares, left).path;
  const WideString& rightPath = ShareAt(RightShares, right).path;
  WideString translated;
  // With mapping off the translation succeeds and yields the left path itself, trimmed, so the two
  // paths are compared directly.
  if (TranslateLeftSharePath(leftPath, translated))
    return base::WideSameTextW(translated, rightPath);
  // This is reached only when mapping is on and the left path could not be translated. The right
  // path is then tried the other way round, and if that fails too the pair counts as matching.
  if (!TranslateRightSharePath(rightPath, translated)) return true;
  return base::WideSameTextW(leftPath, translated);
}

// The right share is asked first and the left one only if the right is unusable or not selected.
// Without a usable index the answer is false.
bool tSyncProfilePrep::ShareSelected(int left, int right) const {
  const auto selected = [this](const SHARE_INFO_502& share) {
    const bool answer = RelocateBasePath(share.path);
    ShareLog(u"Shared Folder " + share.path + u" selected: " + (answer ? u"TRUE" : u"FALSE"));
    return answer;
  };
  if (IsRightShareIndex(right) && selected(ShareAt(RightShares, right))) return true;
  if (IsLeftShareIndex(left)) return selected(ShareAt(LeftShares, left));
  return false;
}

// Doubt counts as a difference here, whereas SharePathsMatch treats it as a match. Only two valid
// descriptors with equal access lists give false.
bool tSyncProfilePrep::SharePermissionsDiffer(int left, int right, const WideString& name) const {
  if (!FileSharesOption04() || !IsLeftShareIndex(left) || !IsRightShareIndex(right)) return true;
  const SHARE_INFO_502& a = ShareAt(LeftShares, left);
  const SHARE_INFO_502& b = ShareAt(RightShares, right);
  if (!HasValidDescriptor(a) || !HasValidDescriptor(b)) return true;
  return !base::DaclsEqual(a.securityDescriptor.data(), b.securityDescriptor.data(), name, false);
}

}  // namespace scan
