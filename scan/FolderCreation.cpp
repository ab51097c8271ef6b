// Folders made on a side with their missing parents, and destinations made to match
// their source's times, attributes, owner, group and permissions.
#include <algorithm>

#include "base/FileSecurity.h"
#include "base/KZFile.h"
#include "base/NowText.h"
#include "base/Paths.h"
#include "base/ProgramSwitches.h"
#include "base/RemoteUrls.h"
#include "base/ThreadRunLog.h"
#include "base/WideFiles.h"
#include "base/WidePathParts.h"
#include "platform/win/Errors.h"
#include "platform/win/FileAttributes.h"
#include "platform/win/FileHandles.h"
#include "platform/win/Locale.h"
#include "platform/win/Text.h"
#include "scan/ListBuildingText.h"
#include "scan/SyncProfilePrep.h"

namespace scan {
namespace {

namespace win = platform::win;

// Turns a code into report text: 5 with the label u"Error Code=" gives "Error Code=5, Msg=" and
// then the system's text for 5.
WideString CodeAndMessage(Int64 code, const char16_t* codeLabel) {
  return codeLabel + win::AnsiToWide(std::to_string(code)) + u", Msg=" +
         win::AnsiToWide(win::SystemErrorText(DWORD(code)));
}

// Which parts of the security an action writes.
struct SecurityParts {
  bool Owner = false;
  bool Group = false;
  bool Permissions = false;
};

// For the two copy directions the profile's own options decide; the narrower actions name their
// parts themselves, whatever those options say. cmGrpPerm, for example, gives group and
// permissions but not owner. Any other action yields no part at all.
SecurityParts PartsFor(const tSyncProfilePrep& profile, BYTE action) {
  switch (action) {
    case cmLeftToRight:
    case cmRightToLeft:
      return {profile.CopyOwner(), profile.CopyGroup(), profile.CopyPermissions()};
    case cmOwner:
      return {true, false, false};
    case cmGroup:
      return {false, true, false};
    case cmPermissions:
      return {false, false, true};
    case cmOwnPerm:
      return {true, false, true};
    case cmGrpPerm:
      return {false, true, true};
    default:
      return {};
  }
}

void TimingLog(const WideString& text) {
  if (base::TimingLogging && base::RunLogOpen())
    base::RunLogLineW(win::AnsiToWide(base::NowText(u"hh:nn:ss.zzz")) + u": " + text);
}

// A folder (a new one mostly) that has the source's attributes already needs no
// writing; a hidden bit may come from the name alone, so it is always written.
bool SameFolderAttributes(const base::tKZFileStat* former, Int64 formerError,
                          const base::tKZFileStat& wanted) {
  const auto* before = dynamic_cast<const base::tWinFile64Stat*>(former);
  const auto* after = dynamic_cast<const base::tWinFile64Stat*>(&wanted);
  if (!before || !after || formerError != 0) return false;
  // NORMAL is masked out because it only says that no other attribute is set: a folder read as
  // NORMAL and one read as 0 must compare equal.
  constexpr std::int32_t kCompared =
      std::int32_t(win::kSettableFileAttributes) & ~std::int32_t(win::FILE_ATTRIBUTE_NORMAL);
  const std::int32_t bits = after->Attributes & kCompared;
  return (before->Attributes & kCompared) == bits && !(bits & win::FILE_ATTRIBUTE_HIDDEN) &&
         after->Attributes != base::tWinFile64Stat::kUnknownAttributes;
}

// A folder made for a copy is as open as its source, never more, whatever the umask.
void GivePermissionsOfSource(const WideString& source, const WideString& destination) {
  base::tWinFile64 from;
  from.FileName = source;
  base::tWinFile64 to;
  to.FileName = destination;
  if (from.OpenWithBackupSemantics(false) && to.OpenWithBackupSemantics(false) &&
      win::GivePermissionsOf(from.Handle, to.Handle)) {
    return;
  }
  base::RunLogLineW(u"Unable to set permissions for " + base::DisplayPathOfW(destination) + u", " +
                    CodeAndMessage(win::GetLastError(), u"Error Code="));
}

}  // namespace

// Copies security, then attributes, then times through one open handle per side. Nothing is
// returned: failures to open either side or to set security go to the run log, and the caller
// carries on.
void tSyncProfilePrep::MatchTimeOrSecurity(const WideString& source, const WideString& destination,
                                           bool isFolder, bool toRight, bool useShadow,
                                           BYTE action) {
  if (base::IsRemoteUrl(source) || base::IsRemoteUrl(destination)) return;
  Checkpoint("MatchT1");
  base::tWinFile64 from;
  // Replace rules rename files only, so a folder is read under its own name.
  MapPathForReading(source, useShadow, from.FileName, isFolder, !toRight);
  Checkpoint("MatchT2");
  base::tWinFile64 to;
  to.FileName = destination;
  // Read before anything is changed: these values decide whether protection must be lifted,
  // whether a folder's attributes need writing, and what is put back if an open fails.
  const std::unique_ptr<base::tKZFileStat> former = to.GetStat(false);
  // Kept apart because the later open of the destination reports through the same LastError.
  const Int64 formerError = to.LastError;
  // True only while the destination has been made writable and its final attributes are not yet
  // written. Whoever adds a way out between here and the end must keep the restoring step
  // reachable.
  bool restoreProtection = false;
  if (to.LastError == 0 && to.IsProtected(*former))
    restoreProtection = to.SetWritableAttributes(*former);
  Checkpoint("MatchT3");
  // This gate stands above the action: even cmOwner or cmPermissions writes no security unless all
  // four conditions hold.
  const bool wantSecurity = CopySecurity() && base::FileSecurityAvailable && LeftSupportsSecurity &&
                            RightSupportsSecurity;
  // The source is only read: its security is readable without write access here.
  if (!from.OpenWithBackupSemantics(false)) {
    base::RunLogLineW(u"Unable to open for reading attributes: " +
                      base::DisplayPathOfW(from.FileName) + u"\r\n" +
                      CodeAndMessage(from.LastError, u"Error Code = "));
  } else if (!to.OpenWithBackupSemantics(true)) {
    base::RunLogLineW(u"Unable to open for setting attributes: " +
                      base::DisplayPathOfW(destination) + u"\r\n" +
                      CodeAndMessage(to.LastError, u"Error Code = "));
  } else {
    const std::unique_ptr<base::tKZFileStat> stat = from.GetStat(wantSecurity);
    // Security is written before the attributes, while a protection lifted above is still off;
    // setting a source's read-only bit first would end that state too early.
    if (wantSecurity) MatchSecurity(*stat, to, toRight, action);
    Checkpoint("MatchT5");
    // Files always get their attributes. A folder may skip them only if its protection was not
    // lifted: with source and destination both read-only the comparison finds them equal, yet the
    // bit on disk has just been cleared, so skipping would leave the folder writable.
    if (!isFolder || restoreProtection || !SameFolderAttributes(former.get(), formerError, *stat))
      to.SetAttributes(*stat);
    if (!(isFolder && KeepFolderTimes)) to.WriteTimes(*stat);
    // The source's attributes have replaced the old ones, so the restore below must not put the
    // former ones back over them.
    restoreProtection = false;
  }
  // Reached with the flag still set only when one of the two opens failed.
  if (restoreProtection) to.SetAttributes(*former);
}

// Works on the caller's stat: translated accounts are put into its Security, which SetSecurity
// then writes. The caller uses the same object afterwards for attributes and times.
void tSyncProfilePrep::MatchSecurity(base::tKZFileStat& stat, base::tWinFile64& destination,
                                     bool toRight, BYTE action) {
  Checkpoint("MatchT4");
  const SecurityParts parts = PartsFor(*this, action);
  auto* source = dynamic_cast<base::tWinFile64Stat*>(&stat);
  // Only this stat type carries the Security used below; for another type nothing is written.
  if (!source) return;
  if (MapSecurityAccounts())
    base::TranslateFileSecuritySids(source->Security, destination.FileName,
                                    toRight ? SecurityAccountMapping : WideString());
  if (base::LogSecurityDetails && parts.Permissions)
    base::LogAclListing(source->Security.Dacl, source->Security.Computer,
                        u"MatchTimeOrSecurity setting " + destination.FileName);
  if (!destination.SetSecurity(stat, parts.Owner, parts.Group, parts.Permissions))
    base::RunLogLineW(u"Unable to set security for " + base::DisplayPathOfW(destination.FileName) +
                      u", " + CodeAndMessage(destination.LastError, u"Error Code="));
}

// The folders about to be made, registered with a real-time monitor so that making them
// does not count as a change of the user's.
std::vector<int> tSyncProfilePrep::IgnoreFoldersToBeMade(const WideString& path) {
  std::vector<int> ids;
  if (!MonitorThread) return ids;
  for (WideString folder = base::StripTrailingBackslash(path);
       !folder.empty() && !base::WideDirectoryExists(folder);
       folder = base::StripTrailingBackslash(base::WideExtractFilePath(folder))) {
    // A path alone does not tell which side the monitor will see it on, so both are registered; an
    // id of 0 is not kept.
    for (const std::uint8_t side : {0, 1}) {
      if (const int id = MonitorThread->AddIgnoreItem(1, folder, side)) ids.push_back(id);
    }
    // Without a backslash there is no parent left to climb to.
    if (folder.find(u'\\') == WideString::npos) break;
  }
  return ids;
}

// True also when the folder was there already; only folders made by this call are recorded. The
// error is 0 unless making failed, and ownerOnly has no effect on a remote path.
bool tSyncProfilePrep::SyncMakeSurePathExists(const WideString& path, DWORD& error,
                                              bool ownerOnly) {
  TimingLog(u"SyncMakeSurePathExists(" + path + u")");
  bool made = false;
  error = 0;
  if (base::IsRemoteUrl(path)) {
    base::tKZFolderTraverse* traverser = RemoteSideFor(path);
    int count = 0;
    made = traverser && traverser->CreateFolder(path, count, false, false);
    if (!made) error = traverser ? DWORD(traverser->ErrorCode) : DWORD(3);
  } else {
    int count = 0;
    std::vector<WideString> createdNow;
    // Must come before the making, since the walk finds only folders that are still missing.
    const std::vector<int> ignored = IgnoreFoldersToBeMade(path);
    made = ownerOnly ? base::WideForcePrivateDirectories(path, count, &createdNow)
                     : base::WideForceDirectories(path, count, &createdNow);
    // The items get their end time whether or not the making worked. Ids exist only if there is a
    // monitor, so the pointer needs no test here.
    for (const int id : ignored) MonitorThread->SetIgnoreItemTime(id, ClockNow() + kMonitorGrace);
    if (!made) error = DWORD(base::LastCreateDirError());
    // The lock covers both the first creation of the list and the inserts. Parents made before a
    // failure deeper down are recorded too.
    const std::lock_guard guard(CreatedFoldersLock);
    if (!CreatedFolders) CreatedFolders = std::make_unique<std::vector<WideString>>();
    for (WideString& folder : createdNow) {
      // The list stays sorted and free of duplicates, which this search relies on. The position is
      // looked up anew for each folder because an insert invalidates it.
      const auto at = std::ranges::lower_bound(*CreatedFolders, folder);
      if (at == CreatedFolders->end() || *at != folder)
        CreatedFolders->insert(at, std::move(folder));
    }
  }
  TimingLog(u"SyncMakeSurePathExists done");
  return made;
}

// With one local side the answer is the other side's traverser. With two remote sides the path
// belongs to the right if it contains the right base's display path, ignoring case; otherwise, or
// if that base is empty, to the left.
base::tKZFolderTraverse* tSyncProfilePrep::RemoteSideFor(const WideString& path) const {
  if (!LeftIsRemote) return RightBaseTraverser;
  if (!RightIsRemote) return LeftBaseTraverser;
  const WideString right = base::DisplayPathOf(RightPathExpanded, false);
  const bool onRight =
      !right.empty() &&
      win::CharUpperW(base::DisplayPathOf(path, false)).find(win::CharUpperW(right)) !=
          WideString::npos;
  return onRight ? RightBaseTraverser : LeftBaseTraverser;
}

// The result and the error speak only of making the folder; trouble in matching it shows up in the
// run log alone.
bool tSyncProfilePrep::CreateFolderMatching(const WideString& source, const WideString& destination,
                                            BYTE action, DWORD& error) {
  Checkpoint("CreateOr");
  const bool local = !base::IsRemoteUrl(destination);
  // A local source's mode is given to the folder, private until then; for a remote source
  // the folder gets the mode any new folder gets.
  const bool modeOfSource = local && !base::IsRemoteUrl(source);
  // Has to be asked before the making, as afterwards a new folder cannot be told from an old one.
  // An old one does not get the source's mode in the step below, but is still matched.
  const bool existed = local && base::WideDirectoryExists(destination);
  const bool made = SyncMakeSurePathExists(destination, error, modeOfSource);
  if (made) {
    if (modeOfSource && !existed) GivePermissionsOfSource(source, destination);
    Checkpoint("CreateMa");
    MatchTimeOrSecurity(source, destination, true, action == cmLeftToRight, true, action);
  }
  Checkpoint("CreateDn");
  return made;
}

}  // namespace scan
