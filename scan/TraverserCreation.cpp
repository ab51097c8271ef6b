// The traversers through which a run reads and changes its sides, and the options a
// server that cannot carry them switches off for the run.
#include <algorithm>

#include "base/MainThread.h"
#include "base/Paths.h"
#include "base/RemoteUrls.h"
#include "platform/win/Text.h"
#include "scan/ListBuilding.h"
#include "scan/RemoteTraverser.h"
#include "scan/SyncProfilePrep.h"
#include "ui/FileUtilities.h"
#include "ui/UserIO.h"

namespace scan {

namespace pw = platform::win;

namespace {

// The entered URL with the folder or host name the server corrected.
WideString CorrectedUrl(const WideString& entered, const WideString& serverName,
                        const WideString& serverFolder) {
  const base::TUrlCredentials split = base::SplitCredentialsFromUrl(entered);
  const base::TUrlParts parts = base::SplitUrl(split.Url, true);
  WideString url = parts.Scheme + (serverName.empty() ? parts.Host : serverName);
  const WideString folder = serverFolder.empty() ? parts.Folder : serverFolder;
  // A folder without a leading slash gets one, so that it cannot run into the host name; with no
  // folder at all the URL ends after the host.
  if (!folder.empty()) url += folder.starts_with(u'/') ? folder : u"/" + folder;
  return split.Credentials.empty() ? url : base::InsertCredentialsIntoUrl(url, split.Credentials);
}

}  // namespace

// The options this server cannot carry are switched off in this profile object only.
static void SwitchOffUnsupported(tSyncProfilePrep& profile, tRemoteFolderTraverse& server,
                                 bool isDestination, bool isLeft) {
  // Stands before the return below, because a server that can move files may still be unable to
  // resume.
  if (!server.ResumeSupported()) profile.KeepIncompleteFiles = false;
  if (server.CanMoveFiles()) return;
  // Thrown inside CreateTraverser's try block, so it is logged and shown like a failed connection
  // and the side gets no traverser.
  if (profile.KeepBackupVersions && !profile.FilenameMangling) {
    throw EPrepException(
        "This server supports multiple file versions only in combination with the Filename "
        "Mangling option.");
  }
  // A side that is only read loses move detection too, unless the mirror options are on; mode 3
  // and a flat right side keep it. When both sides are such servers, the second call finds
  // DetectMoves already off and does not repeat the message.
  if (profile.DetectMoves && (isDestination || !profile.MirrorOptionsOn()) &&
      profile.MoveDetectionMode != 3 && !profile.FlatRightSide) {
    constexpr std::string_view text =
        "This server does not support Quellin or adjusting the location of moved files.";
    profile.LogLine(AnsiString(text));
    if (profile.UseQuellin && !profile.Unattended) ui::ESCWarning(AnsiString(text), false);
    profile.DetectMoves = false;
  }
  // What follows matters only on a side the run writes to, so a source keeps these options.
  if (!isDestination) return;
  profile.AdjustNameCase = false;
  profile.LogLine("This server does not support adjusting case in filenames.");
  profile.SyncEmptyFolders = false;
  profile.LogLine("This server does not support empty folders.");
  // A reference to this side's own flag: switching it off leaves the other side's flag and
  // MoveDeletedFiles as they are.
  bool& moveDeleted = isLeft ? profile.LeftMoveDeletedFiles : profile.RightMoveDeletedFiles;
  if (profile.MoveDeletedFiles && moveDeleted) {
    moveDeleted = false;
    constexpr std::string_view text =
        "This server does not support a folder for deleted files.\r\nFiles flagged for "
        "deletion will be deleted immediately.";
    profile.LogLine(AnsiString(text));
    if (!profile.Unattended) ui::ESCWarning(AnsiString(text), false);
  }
}

// Returns a connected traverser or throws, never null. Connect fills serverFolder and serverName
// with the server's corrections. The profile's options are not touched here; CreateTraverser does
// that, so extra connections made for copiers do not repeat the messages.
std::unique_ptr<tRemoteFolderTraverse> tSyncProfilePrep::ConnectRemoteSide(
    const WideString& path, profile::TFTPSettings& settings, WideString& serverFolder,
    WideString& serverName, tRemoteSideOwner& owner) {
  const WideString display = base::DisplayPathOfW(path);
  const TRemoteTraverserFactory factory = RemoteTraverserFactory();
  // An unset factory and a factory that returns null end in the same exception below.
  std::unique_ptr<tRemoteFolderTraverse> server = factory ? factory(settings, owner) : nullptr;
  if (!server) {
    throw EPrepException(u"Cannot access " + display +
                         u"\r\n(no transport for this kind of server is built in)");
  }
  if (!server->Connect(path, Unattended, IncludeSubfolders && RecursiveListingsAllowed(),
                       serverFolder, serverName)) {
    throw EPrepException(server->ErrorText.empty() ? u"Cannot access " + display
                                                   : u"Cannot access " + display + u"\r\n(" +
                                                         pw::AnsiToWide(server->ErrorText) + u")");
  }
  return server;
}

std::unique_ptr<base::tKZFolderTraverse> tSyncProfilePrep::CreateTraverser(
    const WideString& path, profile::TFTPSettings& settings, WideString& serverFolder,
    WideString& serverName, bool isDestination, bool IsLeft, bool ShowErrors) {
  // A local path leaves serverFolder and serverName empty, which MakeSideTraverser takes as
  // "nothing corrected".
  if (!base::IsRemoteUrl(path)) return std::make_unique<base::tKZWindowsFolderTraverse>();
  const WideString display = base::DisplayPathOfW(path);
  std::unique_ptr<tRemoteFolderTraverse> server;
  try {
    server = ConnectRemoteSide(path, settings, serverFolder, serverName, *this);
    // If this throws, the connected server is released as the exception leaves the block, since
    // nothing else owns it yet.
    SwitchOffUnsupported(*this, *server, isDestination, IsLeft);
  } catch (const KZFTPPasswordMissingException&) {
    // The dialog appears only from the main thread. This branch neither logs nor sets
    // LastErrorDetail; the caller learns of it through the rethrow.
    if (ShowErrors && base::IsMainThread()) {
      ui::ESCWarning(
          "Please specify username and password on the Internet Protocol Settings "
          "Dialog.",
          false);
    }
    throw;
  } catch (const pw::Exception& error) {
    WideString message = error.Message();
    if (message.find(u"11004") != WideString::npos) {
      message +=
          u"\r\nDomain name cannot be resolved. Please try entering the IP address "
          u"instead of the domain name.";
    }
    if (message.empty()) message = u"Cannot access " + display;
    if (!Unattended) {
      if (error.Address() != nullptr) {
        ui::ReportException(error, error.Address());
      } else {
        ui::ESCWarningW(display + u": " + message);
      }
    }
    // The first failure is kept: a later one is logged but does not replace the detail already
    // recorded.
    if (LastErrorDetail.empty()) LastErrorDetail = pw::WideToAnsi(display + u": " + message);
    LogLine("");
    LogLine("ERROR");
    LogLine(pw::WideToDisplayText(display + u": " + message));
    LogLine("");
    // Goes on to MakeSideTraverser, which turns it into StopReason and a false result.
    throw;
  }
  return server;
}

std::unique_ptr<tRemoteFolderTraverse> tSyncProfilePrep::ConnectCopierSide(
    bool left, profile::TFTPSettings& settings, tRemoteSideOwner& owner) {
  // Uses the effective path, which already holds the server's correction once MakeSideTraverser
  // has run. Corrections reported for this connection go into locals and are dropped.
  const WideString& path = left ? LeftPathExpanded : RightPathExpanded;
  WideString folder, name;
  try {
    return ConnectRemoteSide(path, settings, folder, name, owner);
  } catch (const std::exception& error) {  // a side's client raises its own kinds too
    LogLine(
        pw::WideToDisplayText(base::DisplayPathOfW(path) + u": " + pw::ExceptionMessage(error)));
    // Null is the only sign of failure for the caller; StopReason and LastErrorDetail stay
    // unchanged.
    return nullptr;
  }
}

// Keeps a path the server corrected in the stored profile, and nothing else: options the
// server switched off stay off for this run only.
static void SaveCorrectedPath(const tSyncProfilePrep& running, bool left, const WideString& path) {
  if (running.ProfileName.empty()) return;
  // Read afresh from the store, because saving the running object would also store the options
  // switched off for this run.
  profile::tSyncProfileBase stored(running.ProfileName);
  // Without this return a profile that could not be read would be written back with little more
  // than the path.
  if (!stored.ReadFromReg()) return;
  (left ? stored.LeftPath : stored.RightPath) = path;
  stored.SaveToReg();
}

bool tSyncProfilePrep::MakeSideTraverser(bool left) {
  std::unique_ptr<base::tKZFolderTraverse>& traverser = left ? LeftTraverser : RightTraverser;
  // A side that already has its traverser is not connected again, so a repeated call costs
  // nothing.
  if (traverser) return true;
  WideString& entered = left ? LeftPath : RightPath;
  WideString& effective = left ? LeftPathExpanded : RightPathExpanded;
  WideString folder, name;
  try {
    traverser = CreateTraverser(effective, left ? LeftFtp : RightFtp, folder, name,
                                left ? CopyRightToLeft : CopyLeftToRight, left, true);
  } catch (const std::exception&) {  // a side's client raises its own kinds too
    StopReason = "No access to " + base::DisplayPathOfA(effective);
    return false;
  }
  (left ? LeftBaseTraverser : RightBaseTraverser) = traverser.get();
  if (folder.empty() && name.empty()) return true;
  // The run uses the corrected address in any case. The entered path follows only without an
  // override, since with one the effective path did not come from the profile.
  effective = CorrectedUrl(effective, name, folder);
  if ((left ? LeftPathOverride : RightPathOverride).empty()) {
    // Corrected from its own text, not copied from the effective path, so its own credentials are
    // kept.
    entered = CorrectedUrl(entered, name, folder);
    SaveCorrectedPath(*this, left, entered);
  }
  return true;
}

void tSyncProfilePrep::TransferStatus(std::u16string_view text) {
  SetActivityW(text);
}

bool tSyncProfilePrep::CheckTransferCancel() {
  return CheckCancel(true);
}

bool tSyncProfilePrep::TransferWindowEnded() {
  return IsOutsideTimeWindow(true);
}

bool tSyncProfilePrep::ResumeTransfers() {
  // Read at the time of the call, so it is false once SwitchOffUnsupported has met a server that
  // cannot resume.
  return KeepIncompleteFiles;
}

void tSyncProfilePrep::TransferLogLine(std::string_view line) {
  // A list-building worker's lines join the run log through its buffer.
  if (TraceOn()) {
    TraceLine(line);
  } else {
    LogLine(line);
  }
}

int tSyncProfilePrep::ExtraListingConnections() {
  // Beyond this many, the server's own work on the listings contends for its processors.
  constexpr int kMostListingConnections = 8;
  // One copier gives 0 extra connections, 4 give 4 and 20 give 8.
  return CopierCount > 1 ? std::min(CopierCount, kMostListingConnections) : 0;
}

bool tSyncProfilePrep::MakeTraversers() {
  SetCheckpoint("MakeTrL0");
  if (!MakeSideTraverser(true)) return false;
  SetCheckpoint("MakeTrR0");
  if (!MakeSideTraverser(false)) {
    // This plain pointer refers to the object LeftTraverser owns, so it is cleared before that
    // object goes. After a failure on the right neither side is left half set up.
    LeftBaseTraverser = nullptr;
    LeftTraverser.reset();
    return false;
  }
  // Asked of the traversers themselves, and only here, where both are known to exist.
  LeftIsRemote = !LeftTraverser->HoldsLocalFiles();
  RightIsRemote = !RightTraverser->HoldsLocalFiles();
  return true;
}

}  // namespace scan
