// Whether a side's base folder can be reached, creating it where the profile allows, and
// the renaming of stored names that repeat their extensions before ".zip".
#include <optional>

#include "base/Paths.h"
#include "base/RemoteUrls.h"
#include "base/SettingsStore.h"
#include "base/SystemUtils.h"
#include "base/WideFiles.h"
#include "base/WidePathParts.h"
#include "platform/win/Locale.h"
#include "platform/win/Text.h"
#include "scan/RemoteTraverser.h"
#include "scan/SyncActions.h"
#include "scan/SyncProfilePrep.h"
#include "ui/UserIO.h"

namespace scan {

namespace pw = platform::win;

namespace {

// Errors that say the place cannot be reached at all: access denied, network path not
// found, network busy, network unreachable.
bool Unreachable(std::int32_t error) {
  // CheckBasePath treats these codes alike: a base that fails with one of them is neither reported
  // as not found nor created, and goes on to the cannot-access report.
  return error == 5 || error == 53 || error == 54 || error == 55;
}

// "X:\" or "\\server\share".
WideString RootOf(const WideString& path) {
  // "C:\data\x" gives "C:\", and "\\server\share\dir" is cut before the backslash that follows the
  // share, giving "\\server\share". A path that ends at the server or the share is returned whole,
  // and a path of neither form falls through to a single backslash.
  if (path.size() >= 2 && path[1] == u':') return path.substr(0, 2) + u"\\";
  if (path.starts_with(u"\\\\")) {
    const size_t server = path.find(u'\\', 2);
    if (server == WideString::npos) return path;
    const size_t share = path.find(u'\\', server + 1);
    return share == WideString::npos ? path : path.substr(0, share);
  }
  return u"\\";
}

// The folder may be made here: the drive or share and the folder above it exist, so a
// base on a volume that is not there (an unmounted disk, a missing share) is never made
// on whatever lies below its mount point's parent.
bool MayCreateLocally(const WideString& path) {
  const WideString folder = base::StripTrailingBackslash(path);
  const WideString root = RootOf(folder);
  // A base that is itself the root has nothing above it to be made in, so it is refused even
  // before the volume is looked at.
  if (folder == base::StripTrailingBackslash(root) || !base::WideDirectoryExists(root))
    return false;
  // At most the last level may be missing: for "C:\a\b" the folder "C:\a" has to exist already.
  const WideString parent = base::StripTrailingBackslash(base::WideExtractFilePath(folder));
  return !parent.empty() && base::WideDirectoryExists(parent);
}

// One side as CheckBasePath sees it, so that a single body serves left and right. BaseCreated and
// OtherBase are references into the profile and the caller's arguments, so a view must not outlive
// the call it is built for.
struct SideView {
  bool Left;
  base::tKZFolderTraverse* Traverser;
  base::tKZFolderTraverse* BaseTraverser;
  bool Remote;
  bool CopiesTowards;
  bool CopiesAway;
  bool& BaseCreated;
  const WideString& OtherBase;
};

}  // namespace

// Carries one base folder's security and times over to the other, where the profile asks
// for it: it copies one way only, with security, onto volumes that keep it.
static void CarryBaseSecurity(tSyncProfilePrep& profile, const WideString& from,
                              const WideString& to, bool toRight) {
  // The target must exist before anything can be carried over, which is why CheckBasePath calls
  // this only after an existing folder was found or a new one was made.
  if (!profile.CopySecurity() || !profile.LeftSupportsSecurity || !profile.RightSupportsSecurity ||
      !(profile.SecurityOptions & 128) || !base::WideDirectoryExists(to)) {
    return;
  }
  profile.MatchTimeOrSecurity(from, to, true, toRight, false,
                              toRight ? cmLeftToRight : cmRightToLeft);
}

// One body for both sides.
static bool CheckBasePath(tSyncProfilePrep& profile, const SideView& side, WideString& path,
                          bool report) {
  base::tKZFolderTraverse* traverser = side.Traverser;
  // A side without a traverser counts as not existing; it can't be created either and ends in the
  // report at the bottom.
  bool exists = traverser != nullptr && traverser->FolderExists(path, false);
  if (!exists && traverser != nullptr && path.size() >= 2 && path[1] == u':') {
    // A mapped drive letter may be unknown where the run executes while its share is reachable, so
    // the UNC form is tried next. On success it replaces the caller's path, and later steps work
    // with the share.
    WideString unc = path;
    if (base::MappedDriveToUnc(unc, false) && traverser->FolderExists(unc, false)) {
      path = unc;
      exists = true;
    }
  }
  if (exists) {
    // In a one-way run away from this side, this side is the source of the security. If the other
    // base does not exist yet nothing happens here, and the creation branch of the other side's
    // check carries it over instead.
    if (side.CopiesAway && !side.CopiesTowards) {
      CarryBaseSecurity(profile, path, side.OtherBase, side.Left);
    }
    return true;
  }
  if (side.Left) profile.SetCheckpoint("Trav-AAB");

  const std::int32_t error = traverser ? traverser->ErrorCode : 0;
  // This must come before any creation. A folder that the database knows files in, or that has
  // changes pending, is reported as not found, because a fresh empty folder in its place would
  // look as if those files had been deleted.
  if (!Unreachable(error) &&
      (profile.DatabaseKnowsFilesIn(path, side.Left) || profile.RealTimeChangesPending())) {
    profile.BaseFolderNotFound(side.Left, path);
    return false;
  }
  // The spaces around the number keep it from matching inside a longer number in the error text.
  if (!side.Left && traverser && traverser->ErrorText.find(" 401 ") != AnsiString::npos) {
    profile.RightAuthFailed = true;
  }
  // Creation is considered only for a side that receives files. The test for an existing volume
  // and parent applies to local paths alone, since a remote path has neither.
  const bool considered = traverser != nullptr && !Unreachable(error) && side.CopiesTowards &&
                          (side.Remote || MayCreateLocally(path));
  bool result = false;
  if (considered) {
    // The right side with a new folder for each run is created without asking, so no question has
    // to be announced for it.
    if (!profile.Unattended && (side.Left || !profile.CreateNewFolderEachTime)) {
      profile.Host.BeforeQuestion();
    }
    // A cancelled run leaves here without the cannot-access report.
    if (profile.CheckCancel(true)) {
      profile.BaseFolderMissing = true;
      return false;
    }
    const char* sideText = side.Left ? "Cannot access left path" : "Cannot access right path";
    bool create = false;
    if (!side.Left && profile.CreateNewFolderEachTime) {
      create = true;
    } else if (profile.IsUnattended()) {
      // Unattended runs create the folder unless the setting is present: any value that is not
      // empty forbids it, even "0".
      create = base::ReadSetting("NeverCreateBaseFoldersUnattended", "Main", false).empty();
    } else {
      create =
          ui::UserDecision(AnsiString(sideText) + ":\r\n" + base::DisplayPathOfA(path) +
                               ". Should I try to create the folder?",
                           /*defaultAnswer=*/false, /*allowCancel=*/false, /*unused=*/false, 0);
      // A refusal also leaves result false, so the cannot-access report below still follows.
      if (!create) profile.BaseFolderMissing = true;
    }
    if (create) {
      if (side.Remote) {
        tRemoteFolderTraverse* remote = GetRemoteTraverser(side.BaseTraverser);
        if (remote != nullptr) remote->ForceDirectories(path);
      } else {
        DWORD error = 0;
        profile.SyncMakeSurePathExists(path, error);
        // Only a one-way run into this side takes the other base's security; toRight is true when
        // the folder just made is the right one.
        if (!side.CopiesAway) CarryBaseSecurity(profile, side.OtherBase, path, !side.Left);
      }
      side.BaseCreated = true;
      // Success is decided by looking for the folder again, not by what the creating calls
      // returned.
      result = traverser->FolderExists(path, true);
      if (side.Left && result) profile.SetCheckpoint("Trav-AAD");
    }
  }
  if (!result) {
    if (side.Left) {
      profile.CannotAccessLeftPath(report, report, path);
    } else {
      profile.CannotAccessRightPath(report, report, path);
    }
  }
  return result;
}

bool tSyncProfilePrep::CheckLeftBasePath(WideString& leftBase, const WideString& rightBase,
                                         bool report) {
  return CheckBasePath(*this,
                       {true, LeftTraverser.get(), LeftBaseTraverser, LeftIsRemote, CopyRightToLeft,
                        CopyLeftToRight, LeftBaseCreated, rightBase},
                       leftBase, report);
}

// The mirror of the left check, with the two copy directions exchanged and rightBase as the path
// that may be rewritten.
bool tSyncProfilePrep::CheckRightBasePath(const WideString& leftBase, WideString& rightBase,
                                          bool report) {
  return CheckBasePath(*this,
                       {false, RightTraverser.get(), RightBaseTraverser, RightIsRemote,
                        CopyLeftToRight, CopyRightToLeft, RightBaseCreated, leftBase},
                       rightBase, report);
}

namespace {

// An empty text is not a number, so a size part with no digits, as in ".s.", is rejected.
bool Digits(std::u16string_view text) {
  if (text.empty()) return false;
  for (char16_t c : text) {
    if (c < u'0' || c > u'9') return false;
  }
  return true;
}

// The caller has checked the text with Digits and passes at most eight characters, so the largest
// value is 99999999 and fits an int.
int Number(std::u16string_view digits) {
  int value = 0;
  for (char16_t c : digits) value = value * 10 + (c - u'0');
  return value;
}

// ".dYYYYMMDD-tHHMMSS." at the position, with a plausible date and time.
bool TimeStampAt(const WideString& lower, size_t p) {
  // The pattern is exactly 19 characters: the dot and "d" at 0 and 1, the date at 2 to 9, "-t" at
  // 10 and 11, the time at 12 to 17 and the closing dot at 18. The text must be lower case
  // already.
  if (p + 19 > lower.size()) return false;
  const std::u16string_view s(lower.data() + p, 19);
  if (s[0] != u'.' || s[1] != u'd' || s[10] != u'-' || s[11] != u't' || s[18] != u'.') return false;
  const auto date = s.substr(2, 8);
  const auto time = s.substr(12, 6);
  if (!Digits(date) || !Digits(time)) return false;
  const int month = Number(date.substr(4, 2));
  const int day = Number(date.substr(6, 2));
  // Years start at 1800. The day is checked against 31 whatever the month, so 20240231 passes
  // while 20241307 fails on its month.
  return Number(date) > 17999999 && month >= 1 && month <= 12 && day >= 1 && day <= 31 &&
         Number(time.substr(0, 2)) <= 23 && Number(time.substr(2, 2)) <= 59 &&
         Number(time.substr(4, 2)) <= 59;
}

// The dot belongs to the result: ".doc.zip" gives ".zip", and a text without a dot gives an empty
// string.
WideString LastExtension(const WideString& text) {
  const size_t dot = text.rfind(u'.');
  return dot == WideString::npos ? WideString() : text.substr(dot);
}

// The proper form of a stored name that repeats extensions before ".zip"; none when the
// name is fine.
std::optional<WideString> WithoutRedundantEncodings(const WideString& name) {
  if (name.size() < 29) return std::nullopt;
  // Positions found in the lower-case copy are used to cut the original name, so both must have
  // the same length.
  const WideString lower = pw::CharLowerW(name);
  for (size_t p = 0; p + 19 <= lower.size(); ++p) {
    if (!TimeStampAt(lower, p)) continue;
    // For "report.d20240105-t101010.doc.s1234.doc.zip" the stamp is at 6, textStart is 25, textEnd
    // is 28 and sizeEnd is 34. That leaves ".doc.zip" as rest, and the result ends in
    // ".doc.s1234.zip".
    const size_t textStart = p + 19;
    const size_t textEnd = lower.find(u'.', textStart);
    if (textEnd == WideString::npos || textEnd + 1 >= lower.size() || lower[textEnd + 1] != u's') {
      continue;
    }
    const size_t sizeEnd = lower.find(u'.', textEnd + 2);
    if (sizeEnd == WideString::npos ||
        !Digits(std::u16string_view(lower).substr(textEnd + 2, sizeEnd - textEnd - 2))) {
      continue;
    }
    const WideString rest = name.substr(sizeEnd);
    WideString extension = LastExtension(rest);
    // A name still marked as incomplete is left as it is, whatever extensions come before the
    // mark.
    if (pw::CharLowerW(extension) == u".incomplete") return std::nullopt;
    const WideString lowerExtension = pw::CharLowerW(extension);
    // The length test comes first, so indexing the second character is valid. For
    // ".doc.zip.1crypt" the last extension ".1crypt" is joined with the one before it, giving
    // ".zip.1crypt".
    if (rest.size() > extension.size() && extension.size() == 7 && lowerExtension[1] >= u'0' &&
        lowerExtension[1] <= u'9' && lowerExtension.substr(2) == u"crypt") {
      extension = LastExtension(rest.substr(0, rest.size() - extension.size())) + extension;
    }
    // When rest is no longer than the extension, nothing is repeated: ".s1234.zip" is already in
    // its proper form.
    if (pw::CharLowerW(extension).find(u".zip") == WideString::npos ||
        rest.size() <= extension.size()) {
      return std::nullopt;
    }
    return name.substr(0, textStart) + name.substr(textStart, textEnd - textStart) + u".s" +
           name.substr(textEnd + 2, sizeEnd - textEnd - 2) + extension;
  }
  return std::nullopt;
}

}  // namespace

// The question is put once and its answer is kept in the profile for later names. An unattended
// run stores a refusal without asking, so it renames nothing.
void tSyncProfilePrep::RenameRedundantEncodings(const WideString& rightFolder,
                                                base::TSearchRecW& item) {
  const std::optional<WideString> newName = WithoutRedundantEncodings(item.Name);
  if (!newName || !RightTraverser) return;
  if (!EncodingQuestionAsked) {
    EncodingRenameAnswer =
        !Unattended &&
        ui::UserDecision(pw::WideToAnsi(u"Redundant encodings were found on the right-hand side. "
                                        u"Would you like to rename files such as \r\n\r\n" +
                                        item.Name + u"\r\n\r\nto\r\n\r\n" + *newName + u" ?"),
                         /*defaultAnswer=*/false, /*allowCancel=*/false, /*unused=*/false, 0);
    EncodingQuestionAsked = true;
  }
  if (!EncodingRenameAnswer) return;
  SetActivityW(u"Renaming to " + *newName);
  const WideString oldPath = rightFolder + RightTraverser->PathDelimiter() + item.Name;
  // The item takes the new name only after the rename has succeeded, in both places that hold it,
  // so the entry keeps matching the file on disk.
  if (RightTraverser->RenameFolder(oldPath, *newName) == base::kRenameDone) {
    item.Name = *newName;
    item.FindData.cFileName = *newName;
  }
}

}  // namespace scan
