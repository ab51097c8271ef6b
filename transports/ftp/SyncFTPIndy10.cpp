// The FTP transport of method code 2.
#include "transports/ftp/SyncFTPIndy10.h"

#include <utility>

#include "base/BasicUtils.h"
#include "base/SystemUtils.h"
#include "platform/win/FileHandles.h"
#include "platform/win/Text.h"
#include "profile/GlobalOptions.h"
#include "transports/FTPFolderTraverse.h"
#include "transports/LocalFileStream.h"
#include "transports/TransportHelpers.h"
#include "transports/ftp/FtpClientSupport.h"
#include "transports/ftp/MachineListing.h"
#include "transports/ftp/SubtreeListing.h"

namespace transports {
namespace {

namespace ftp = platform::ftp;
namespace pw = platform::win;

// Uploads of less than this report no progress; larger transfers report from here on.
constexpr Int64 kSmallTransfer = 32768;
constexpr int kDefaultBufferSize = 1024;

// The custom command of the setting with a blank and the name, else the standard one.
AnsiString CommandFor(const char* setting, std::string_view standard, const AnsiString& name) {
  // A setting of "SITE DEL" with the name a.txt gives "SITE DEL a.txt"; an empty one gives "DELE
  // a.txt" where the standard command is DELE.
  const AnsiString custom = TrimmedMainSetting(setting);
  return (custom.empty() ? AnsiString(standard) : custom) + " " + name;
}

ftp::AuthCommand AuthCommandOf(int setting) {
  // The cast relies on the enumerators 1 to 4 having the numbers of the setting, so the two must
  // change together. Values such as 0 or 5 become Auto.
  return setting >= 1 && setting <= 4 ? ftp::AuthCommand(setting) : ftp::AuthCommand::Auto;
}

}  // namespace

// The lister is built on *Client, so Client must stay declared before SubtreeLister in the class:
// members are built in that order and destroyed in reverse.
TdmSyncFTP_Indy10::TdmSyncFTP_Indy10()
    : Client(std::make_unique<ftp::Session>(ftp::SessionOptions{})), SubtreeLister(*Client) {
  ConnectClientEvents();
}

TdmSyncFTP_Indy10::~TdmSyncFTP_Indy10() = default;

void TdmSyncFTP_Indy10::ConnectClientEvents() {
  Client->onLog = [](std::string_view line) { base::ProtocolLogLine(line); };
  Client->onStatus = [this](std::string_view text) {
    // Status texts are shown from FTPConnect until the first listing that succeeds, which clears
    // Verbose.
    if (Verbose) ReportStatus(pw::AnsiToWide(text), true);
  };
  Client->events.workBegin = [this](bool download, std::int64_t announced) {
    OnWorkBegin(download, announced);
  };
  Client->events.work = [this](std::int64_t done) { OnWork(done); };
}

// Busy is up while the operation runs, so FTPAbort knows that the client has something to stop.
// Unlike a plain call to the client, failures leave here with their transport kind, which the
// callers use to tell a cancel from the rest.
template <typename Operation>
auto TdmSyncFTP_Indy10::Guarded(Operation operation) -> decltype(operation()) {
  TFlagScope busy(Busy);
  return WithTransportErrors(operation);
}

void TdmSyncFTP_Indy10::FTPSetParameters(const TTransportParameters& parameters) {
  Settings = parameters.Settings;
  ExclusiveLocalAccess = parameters.ExclusiveLocalAccess;
  const profile::TFTPSettings& settings = parameters.Settings;
  ftp::SessionOptions options = ClientOptionsFor(parameters);
  options.auth = AuthCommandOf(settings.AuthCommand);
  options.tlsOptions.clientCertificate = ClientCertificateOf(settings);
  const std::optional<ftp::ProxyForm> proxyForm = ProxyFormOf(settings.ProxyType);
  // An unknown form cannot be raised as an error until FTPConnect, so its number is kept. The
  // options then say no proxy, and FTPConnect must refuse before it would connect past the proxy.
  UnsupportedProxyType = proxyForm ? 0 : settings.ProxyType;
  options.proxy.form = proxyForm.value_or(ftp::ProxyForm::None);
  options.proxy.user = settings.ProxyUser;
  options.proxy.password = settings.ProxyPassword;
  Client->SetOptions(std::move(options));
}

void TdmSyncFTP_Indy10::FTPConnect(int timeoutMs, bool) {
  TimeSettingFailed = false;
  AbortRequested = false;
  IsConnected = false;
  Verbose = true;
  // The answer belongs to one server and session, so the next question about resuming probes
  // again.
  ResumeProbe.reset();
  Client->Disconnect();
  // Stands after the old session is closed and before a new one is opened, so a refused proxy type
  // leaves no connection behind.
  if (UnsupportedProxyType != 0) RaiseUnsupportedProxyType(UnsupportedProxyType);
  Client->SetTimeout(timeoutMs);
  Guarded([&] { Client->Connect(); });
  FeatReply = Client->FeatReply();
  // Set last, so a failed connect leaves the flag false.
  IsConnected = true;
}

void TdmSyncFTP_Indy10::FTPDisconnect() {
  AbortRequested = false;
  IsConnected = false;
  Client->Disconnect();
}

bool TdmSyncFTP_Indy10::FTPConnected() {
  return Client->Connected();
}

AnsiString TdmSyncFTP_Indy10::FTPRetrieveCurrentDir() {
  return Guarded([&] { return Client->PrintWorkingDirectory(); });
}

void TdmSyncFTP_Indy10::FTPChangeDir(const AnsiString& folder) {
  AbortRequested = false;
  Guarded([&] {
    Client->Command("CWD " + (folder.empty() ? AnsiString("/") : folder), {200, 250});
  });
  // Follows the accepted CWD; the tree listings start from this folder, so it must not run ahead
  // of the server.
  CurrentFolder = folder;
}

void TdmSyncFTP_Indy10::FTPListDirectory(const AnsiString& specifier, bool, bool allowRecursive) {
  int mode = Settings.ListingMode;
  if (!allowRecursive) profile::NonRecursiveListMode(mode);
  // A flag left from an earlier abort would stop the machine tree listing at once and silence
  // OnWork.
  AbortRequested = false;
  TransferStarting = false;
  ResumeOffset = 0;
  Listing.reset();
  const AnsiString command = ListingCommandFor(mode, RecursiveListing);
  ListedFolder = CurrentFolder;
  MachineListed = UsesMachineListing(*Client, command, specifier);
  std::string text;
  {
    bool unused = false;
    TFlagScope listing(Traverser ? Traverser->ListingInProgress : unused);
    if (MachineListed) {
      // Stays empty when the listing is not recursive or the tree could not be read. The plain
      // machine listing of the one folder then takes its place, and ListingHasPaths tells the
      // reader which of the two is held.
      std::optional<TIdFTPListItems> tree;
      if (RecursiveListing) tree = ListTreeByMachineListings();
      ListingHasPaths = tree.has_value();
      Listing = std::make_unique<TIdFTPListItems>(tree ? *std::move(tree) : Guarded([&] {
        return ListByMachineListing(*Client, specifier);
      }));
      Verbose = false;
      return;
    }
    // A configured command "LIST -a" with the specifier *.txt becomes "LIST -a *.txt"; without a
    // specifier the command goes out unchanged.
    const AnsiString line = command.empty()     ? "LIST " + specifier
                            : specifier.empty() ? command
                                                : command + " " + specifier;
    // A specifier narrows the listing, so only a request without one goes to ListWholeTree, and
    // only in these two modes.
    const bool listsWholeTree = specifier.empty() && (mode == 2 || mode == 4);
    text =
        listsWholeTree ? ListWholeTree(command, mode) : Guarded([&] { return Client->List(line); });
  }
  ParseListing(text);
  Verbose = false;
}

std::optional<TDateTime> TdmSyncFTP_Indy10::FTPExactFileTime(const AnsiString& name) {
  return Guarded([&] { return ModificationTimeOf(*Client, name); });
}

// A cancel is passed on, as listing folder by folder would carry on with work that was stopped.
// Any other failure gives nothing, and FTPListDirectory falls back to one folder.
std::optional<TIdFTPListItems> TdmSyncFTP_Indy10::ListTreeByMachineListings() {
  try {
    return Guarded([&] {
      // The lambda reads the flag that FTPAbort raises, so the walk can end between folders as
      // well as within a request.
      return ListTreeByMachineListing(SubtreeLister, CurrentFolder, ExtraListingConnections(),
                                      [this] { return AbortRequested; });
    });
  } catch (const EKZFTPCanceled&) {
    throw;
  } catch (const std::exception& error) {
    // Listed one at a time, a folder that fails fails alone, with its own reason.
    base::ProtocolLogLine("Listing the folders below by MLSD failed (" +
                          pw::WideToUtf8(pw::ExceptionMessage(error)) +
                          "); listing folder by folder");
    return std::nullopt;
  }
}

int TdmSyncFTP_Indy10::ExtraListingConnections() const {
  // Without a traverser or a profile run there are no further connections, which makes
  // ListWholeTree use a single listing.
  return Traverser && Traverser->ProfileRun ? Traverser->ProfileRun->ExtraListingConnections() : 0;
}

// Listing in parts is only an attempt to save time: when it gives nothing or fails, the single
// recursive listing at the end still supplies the result. A cancel must not take that path, or the
// listing would start again.
std::string TdmSyncFTP_Indy10::ListWholeTree(const AnsiString& command, int mode) {
  const int extra = ExtraListingConnections();
  if (extra > 0) {
    try {
      if (std::optional<std::string> text = ListSubtreesAtOnce(command, mode, extra)) {
        return *std::move(text);
      }
    } catch (const EKZFTPCanceled&) {
      throw;
    } catch (const std::exception& error) {
      base::ProtocolLogLine("Listing the sub-folders apart failed (" +
                            pw::WideToUtf8(pw::ExceptionMessage(error)) +
                            "); listing the whole tree at once");
    }
  }
  return Guarded([&] { return Client->List(command); });
}

// Lists the folder itself flat, then each sub-folder with the recursive command, and joins the
// texts so that ParseListing can read them as one. With the command "LIST -R" and the sub-folders
// a and b, the requests are "LIST -R a" and "LIST -R b".
std::optional<std::string> TdmSyncFTP_Indy10::ListSubtreesAtOnce(const AnsiString& command,
                                                                 int mode, int extra) {
  int flatMode = mode;
  profile::NonRecursiveListMode(flatMode);
  // A local flag is passed so that RecursiveListing keeps the value FTPListDirectory gave it.
  bool recursive = false;
  const AnsiString flatCommand = ListingCommandFor(flatMode, recursive);
  const std::string folderListing = Guarded([&] { return Client->List(flatCommand); });
  const std::vector<AnsiString> subfolders = SubfoldersToListApart(folderListing);
  // With one sub-folder or none there is nothing to list side by side, so the caller's single
  // listing does the same work.
  if (subfolders.size() < 2) return std::nullopt;
  std::vector<AnsiString> commands;
  for (const AnsiString& subfolder : subfolders) commands.push_back(command + " " + subfolder);
  base::ProtocolLogLine("Listing " + std::to_string(subfolders.size()) +
                        " sub-folders with up to " + std::to_string(extra) +
                        " further connections");
  const std::vector<std::string> subtrees =
      Guarded([&] { return SubtreeLister.List(CurrentFolder, commands, extra); });
  std::string joined = JoinSubtreeListings(folderListing, subfolders, subtrees);
  // Some servers do not descend when a folder is named in the command. The joined text would then
  // show folders whose contents are absent, and they could be taken for empty, so it is dropped
  // for the single listing.
  if (!ListsEveryFolderItShows(joined)) {
    base::ProtocolLogLine("The server left sub-folders out of their recursive listings");
    return std::nullopt;
  }
  return joined;
}

void TdmSyncFTP_Indy10::FTPDeleteFile(const AnsiString& name) {
  Guarded([&] { Client->Command(CommandFor("FTPDelete", "DELE", name), {200, 250, 257}); });
}

void TdmSyncFTP_Indy10::FTPMakeDir(const AnsiString& name) {
  Guarded([&] { Client->Command("MKD " + name, {200, 250, 257}); });
}

void TdmSyncFTP_Indy10::FTPRemoveDir(const AnsiString& name) {
  // Uses plain LIST whatever listing command is configured. An exception from the check keeps the
  // remove command from being sent.
  CheckFolderEmpty(*Client, name, "LIST",
                   [this](const std::function<void()>& step) { Guarded(step); });
  Guarded([&] { Client->Command(CommandFor("FTPRemoveDir", "RMD", name), {200, 250, 257}); });
}

void TdmSyncFTP_Indy10::FTPRename(const AnsiString& oldName, const AnsiString& newName,
                                  const FILETIME*) {
  // Both commands belong to one operation: RNTO is valid only straight after RNFR was answered
  // with 350, and a refusal of the first skips the second.
  Guarded([&] {
    Client->Command("RNFR " + oldName, {350});
    Client->Command("RNTO " + newName, {200, 250});
  });
}

void TdmSyncFTP_Indy10::ChooseTransferMode() {
  const bool asked = (Settings.OptionBits & option_bits::kModeZ) != 0;
  // Set before each transfer in both directions, also to false, so a mode left from earlier
  // settings does not carry over.
  Guarded([&] { Client->SetModeZ(asked && Client->FeatOffers("MODE Z")); });
}

void TdmSyncFTP_Indy10::Download(const AnsiString& name, base::TStream& destination,
                                 Int64 restartAt) {
  ChooseTransferMode();
  TransferStarting = true;
  // OnWorkBegin and OnWork add this offset to the client's counts, so it must be set before the
  // transfer starts.
  ResumeOffset = restartAt;
  Guarded([&] { ReceiveInto(*Client, name, destination, restartAt); });
}

void TdmSyncFTP_Indy10::FTPGetToStream(const AnsiString& name, base::TStream& destination,
                                       bool resume) {
  // ResumeSupported stands last because it may send commands to the server; an empty destination
  // or a fresh download never pays for the probe. With 5000 bytes held and a server that resumes,
  // the download restarts at 5000.
  const bool resuming = resume && destination.Size() > 0 && ResumeSupported();
  Download(name, destination, resuming ? destination.Size() : 0);
}

void TdmSyncFTP_Indy10::FTPGetToFile(const AnsiString& name, const WideString& localFile,
                                     bool overwrite, bool resume) {
  const std::unique_ptr<TLocalFileStream> opened =
      OpenDownloadFile(localFile, overwrite, resume, ExclusiveLocalAccess);
  // The file stays owned by the pointer above until the method ends, so the reference is good for
  // the whole download.
  TLocalFileStream& file = *opened;
  const bool resuming = resume && file.Size() > 0 && ResumeSupported();
  // A download from the start replaces what a partial file held, also where resuming was
  // asked for and the server cannot.
  if (!resuming) file.Truncate();
  Download(name, file, resuming ? file.Size() : 0);
}

// Takes the start position as given; unlike a download, nothing here asks whether the server can
// resume.
void TdmSyncFTP_Indy10::Upload(base::TStream& source, const AnsiString& remoteName,
                               Int64 startPos) {
  ChooseTransferMode();
  TransferStarting = true;
  ResumeOffset = startPos;
  Guarded([&] { SendFrom(*Client, remoteName, source, startPos); });
}

void TdmSyncFTP_Indy10::FTPPut(base::TStream& source, const FILETIME*, const AnsiString& remoteName,
                               Int64, Int64 startPos) {
  CheckUploadSource(source);
  Upload(source, remoteName, startPos);
}

void TdmSyncFTP_Indy10::FTPPutFile(const WideString& localFile, const FILETIME*,
                                   const AnsiString& remoteName, Int64, Int64 startPos) {
  // Opened for reading and never created, so a missing file fails before the server is asked for
  // anything.
  TLocalFileStream file(localFile, pw::GENERIC_READ,
                        ExclusiveLocalAccess ? 0 : pw::FILE_SHARE_READ | pw::FILE_SHARE_WRITE,
                        pw::OPEN_EXISTING);
  Upload(file, remoteName, startPos);
}

void TdmSyncFTP_Indy10::OnWorkBegin(bool download, Int64 announced) {
  WorkIsDownload = download;
  WorkTotal = announced;
  LastReported = 0;
  // An upload of 32767 bytes reports no start, one of 32768 does, and a download does at any size.
  // The flag falls with the report, so further work within the same transfer does not report a
  // second start.
  if (TransferStarting && (download || announced >= kSmallTransfer)) {
    TransferStarting = false;
    ReportWorkBegin(ResumeOffset);
  }
}

void TdmSyncFTP_Indy10::OnWork(Int64 done) {
  if (AbortRequested) return;
  if (!WorkIsDownload && WorkTotal < kSmallTransfer) return;
  // The first report waits for 32768 bytes, so a download of 20000 shows its start but no
  // progress. Later counts must exceed the last one reported. Resumed at 1000 with 40000 done, the
  // value passed on is 41000.
  if (done >= kSmallTransfer && done > LastReported) {
    LastReported = done;
    ReportWork(true, 0, done + ResumeOffset);
  }
}

void TdmSyncFTP_Indy10::FTPAbort() {
  WorkTotal = 0;
  // Raised even when the client is idle, so a tree listing that is between two requests sees it,
  // and OnWork goes quiet at once.
  AbortRequested = true;
  if (Busy) Client->Abort();
  // The lister's further connections are not covered by aborting Client, so they are stopped on
  // their own.
  SubtreeLister.Abort();
}

int TdmSyncFTP_Indy10::GetBufferSize() {
  const int size = Client->ReceiveBufferSize();
  return size > 0 ? size : kDefaultBufferSize;
}

void TdmSyncFTP_Indy10::FTPSetTimeout(int timeoutMs) {
  Client->SetTimeout(timeoutMs);
}

// MFMT, MDTMYY or a feature list that allows times gives 4 whatever happened before. For other
// servers a failed attempt gives 0 until FTPConnect clears the flag.
int TdmSyncFTP_Indy10::TimeSettingSupport() {
  if (Client->FeatOffers("MDTMYY") || Client->FeatOffers("MFMT") ||
      FeatureListAllowsTimes(FeatReply)) {
    return 4;
  }
  if (TimeSettingFailed) return 0;
  return Client->FeatOffers("MDTM") ? 2 : 1;
}

bool TdmSyncFTP_Indy10::ResumeSupported() {
  if (!ResumeProbe) {
    ResumeProbe = Guarded([&] {
      const bool accepted = Client->SendCommand("REST 1").code == 350;
      // The accepted probe leaves a restart position of 1 on the server; it is set back so that
      // the next transfer does not skip a byte.
      if (accepted) Client->SendCommand("REST 0");
      return accepted;
    });
  }
  // Both answers, yes and no, are kept for the connection. If the probe itself raised, nothing was
  // stored and the next call asks again.
  return *ResumeProbe;
}

bool TdmSyncFTP_Indy10::FTPSetFileTime(const AnsiString& name, const FILETIME& time) {
  // Cleared before any early return, so TimeStatedAtSetting cannot give the time of the file
  // before.
  StatedTime.reset();
  if (TimeSettingSupport() == 0) return false;
  // MFMT is preferred where both are offered, as it exists for setting times, while MDTM was
  // defined for reading them.
  const char* command = Client->FeatOffers("MFMT") ? "MFMT" : "MDTM";
  try {
    StatedTime = Guarded([&] { return TimeStatedBy(SendFileTime(*Client, command, name, time)); });
    return true;
  } catch (const std::exception&) {
    TimeSettingFailed = true;
    return false;
  }
}

// Answers for a flat listing, working on local copies so that the question changes neither the
// settings nor RecursiveListing. Without a connection the server's features cannot be judged, so
// the answer is false.
bool TdmSyncFTP_Indy10::AddressesFilesByPath() {
  if (!Client->Connected()) return false;
  int mode = Settings.ListingMode;
  profile::NonRecursiveListMode(mode);
  bool recursive = false;
  return UsesMachineListing(*Client, ListingCommandFor(mode, recursive), "");
}

bool TdmSyncFTP_Indy10::TogglePassiveMode() {
  Client->SetPassive(!Client->Passive());
  return true;
}

}  // namespace transports
