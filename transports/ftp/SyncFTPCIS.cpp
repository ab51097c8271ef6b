// The FTP transport of the default method.
#include "transports/ftp/SyncFTPCIS.h"

#include <algorithm>
#include <utility>

#include "base/BasicUtils.h"
#include "platform/net/Errors.h"
#include "platform/win/FileHandles.h"
#include "platform/win/Text.h"
#include "profile/GlobalOptions.h"
#include "transports/FTPFolderTraverse.h"
#include "transports/LocalFileStream.h"
#include "transports/TransportErrorTexts.h"
#include "transports/TransportHelpers.h"
#include "transports/ftp/FtpClientSupport.h"
#include "transports/ftp/MachineListing.h"

namespace transports {
namespace {

namespace ftp = platform::ftp;
namespace pw = platform::win;

constexpr int kShortestTimeoutMs = 1000;

// Strips blanks only, not tabs or line ends. A listing without a specifier is put together as
// "LIST " and comes out as "LIST" (first 0, last 3, so 4 characters); text of nothing but blanks
// gives an empty string.
AnsiString Trimmed(const AnsiString& text) {
  const auto first = text.find_first_not_of(' ');
  if (first == AnsiString::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

TdmSyncFTP_CIS::TdmSyncFTP_CIS() : Client(std::make_unique<ftp::Session>(ftp::SessionOptions{})) {
  Client->onLog = [](std::string_view line) { base::ProtocolLogLine(line); };
  // The client reports bytes for the data it moves; OnWork decides whether they count as transfer
  // progress. The callback holds `this`, and the client is owned by this object.
  Client->events.work = [this](std::int64_t done) { OnWork(done); };
}

TdmSyncFTP_CIS::~TdmSyncFTP_CIS() = default;

// Asks the client itself rather than IsConnected, so a connection that the client knows to be gone
// is reported before a command is sent.
void TdmSyncFTP_CIS::RequireConnection() const {
  if (!Client->Connected()) RaiseNotConnected();
}

// Only prepares the client; nothing is sent until FTPConnect. The certificate check stands before
// SetOptions, so a refusal leaves the client with the options it had.
void TdmSyncFTP_CIS::FTPSetParameters(const TTransportParameters& parameters) {
  ExclusiveLocalAccess = parameters.ExclusiveLocalAccess;
  Settings = parameters.Settings;
  const profile::TFTPSettings& settings = parameters.Settings;
  if (ClientCertificateOf(settings)) {
    throw pw::Exception(std::string_view("Client Certificates Not Supported By FTP Method 1"));
  }
  ftp::SessionOptions options = ClientOptionsFor(parameters);
  const std::optional<ftp::ProxyForm> proxyForm = ProxyFormOf(settings.ProxyType);
  // An unknown proxy form is not an error yet: its number is kept here, the client is given no
  // proxy, and FTPConnect raises the error before it would connect directly. 0 means that there is
  // nothing to raise.
  UnsupportedProxyType = proxyForm ? 0 : settings.ProxyType;
  options.proxy.form = proxyForm.value_or(ftp::ProxyForm::None);
  options.proxy.user = settings.ProxyUser;
  options.proxy.password = settings.ProxyPassword;
  options.sendHostCommand = (settings.OptionBits & kSendHostCommand) != 0;
  // The client must not send FEAT by itself, because whether to ask depends on the greeting;
  // FTPConnect decides that and calls AskFeatures.
  options.askFeatures = false;
  Client->SetOptions(std::move(options));
}

// What an earlier connection left behind is cleared before the first step that can raise, so a
// failed attempt leaves no old features and no connected state. Both arguments are ignored; the
// timeout in force is the client's own.
void TdmSyncFTP_CIS::FTPConnect(int, bool) {
  TimeSettingFailed = false;
  IsConnected = false;
  FeatReply.clear();
  if (UnsupportedProxyType != 0) RaiseUnsupportedProxyType(UnsupportedProxyType);
  WithTransportErrors([&] { Client->Connect(); });
  MicrosoftServer = Contains(Client->Greeting(), "Microsoft FTP");
  IsConnected = true;
  if (!MicrosoftServer) AskFeatures();
}

// Runs after the log-on and must not undo it: a network or reply error is logged and the
// connection stays. A reply of 200 passes as a command, but FeatReply is filled only when "211"
// appears in the text.
void TdmSyncFTP_CIS::AskFeatures() {
  try {
    const ftp::Reply reply = Client->Command("FEAT", {200, 211});
    const std::string text = reply.Text();
    if (Contains(text, "211")) FeatReply = text + "\r\n";
  } catch (const platform::net::Error& error) {
    base::ProtocolLogLine("FEAT refused: " + std::string(error.what()));
  }
}

void TdmSyncFTP_CIS::FTPDisconnect() {
  IsConnected = false;
  Client->Disconnect();
}

bool TdmSyncFTP_CIS::FTPConnected() {
  return IsConnected && Client->Connected();
}

AnsiString TdmSyncFTP_CIS::FTPRetrieveCurrentDir() {
  TransferRunning = false;
  return WithTransportErrors([&] { return Client->PrintWorkingDirectory(); });
}

// An empty folder is sent as "CWD /", while CurrentFolder keeps the empty string it was given. The
// assignment comes last, so a refused CWD raises and leaves the old folder in place.
void TdmSyncFTP_CIS::FTPChangeDir(const AnsiString& folder) {
  WithTransportErrors([&] {
    Client->Command("CWD " + (folder.empty() ? AnsiString("/") : folder), {200, 250});
  });
  CurrentFolder = folder;
}

// Picks the command from the listing mode, then takes one of two ways: a machine listing arrives
// as finished items, any other as text for ParseListing. The old listing is dropped before the
// request, so after a failure FTPDirectoryListing gives null and not the items of another folder.
void TdmSyncFTP_CIS::FTPListDirectory(const AnsiString& specifier, bool details,
                                      bool allowRecursive) {
  // A local copy, so barring recursion for this call leaves the mode in Settings as it was.
  int mode = Settings.ListingMode;
  if (!allowRecursive) profile::NonRecursiveListMode(mode);
  AnsiString command = ListingCommandFor(mode, RecursiveListing);
  ListedFolder = CurrentFolder;
  TransferRunning = false;
  // Gives the flag scope something to refer to when no Traverser is set.
  bool unused = false;
  TFlagScope listing(Traverser ? Traverser->ListingInProgress : unused);
  Listing.reset();
  if (command.empty()) command = details ? "LIST" : "NLST";
  MachineListed = UsesMachineListing(*Client, command, specifier);
  if (MachineListed) {
    Listing = std::make_unique<TIdFTPListItems>(
        WithTransportErrors([&] { return ListByMachineListing(*Client, specifier); }));
    ListingHasPaths = false;
    return;
  }
  const std::string text =
      WithTransportErrors([&] { return Client->List(Trimmed(command + " " + specifier)); });
  ParseListing(text);
}

std::optional<TDateTime> TdmSyncFTP_CIS::FTPExactFileTime(const AnsiString& name) {
  RequireConnection();
  return WithTransportErrors([&] { return ModificationTimeOf(*Client, name); });
}

void TdmSyncFTP_CIS::FTPDeleteFile(const AnsiString& name) {
  RequireConnection();
  WithTransportErrors([&] { Client->Command("DELE " + name, {200, 250}); });
}

void TdmSyncFTP_CIS::FTPMakeDir(const AnsiString& name) {
  RequireConnection();
  WithTransportErrors([&] { Client->Command("MKD " + name, {200, 250, 257}); });
}

// The folder is checked before RMD is sent, and a check that raises stops the removal. The check
// gets WithTransportErrors as a wrapper for its own steps, so its errors are converted like those
// of the other commands.
void TdmSyncFTP_CIS::FTPRemoveDir(const AnsiString& name) {
  RequireConnection();
  CheckFolderEmpty(*Client, name, "LIST",
                   [](const std::function<void()>& step) { WithTransportErrors(step); });
  WithTransportErrors([&] { Client->Command("RMD " + name, {200, 250}); });
}

void TdmSyncFTP_CIS::FTPRename(const AnsiString& oldName, const AnsiString& newName,
                               const FILETIME*) {
  RequireConnection();
  WithTransportErrors([&] {
    // Only 350 lets the rename go on; any other reply raises here, and RNTO is never sent without
    // its accepted RNFR.
    Client->Command("RNFR " + oldName, {350});
    Client->Command("RNTO " + newName, {200, 250});
  });
}

void TdmSyncFTP_CIS::FTPGetToStream(const AnsiString& name, base::TStream& destination,
                                    bool resume) {
  RequireConnection();
  TransferRunning = true;
  // A resumed download starts at the number of bytes the destination already holds, and progress
  // counts from there: with 1000 bytes held, a report of 24 new ones is passed on as 1024.
  TransferOffset = resume ? destination.Size() : 0;
  ReportWorkBegin(0);
  WithTransportErrors([&] { ReceiveInto(*Client, name, destination, TransferOffset); });
}

void TdmSyncFTP_CIS::FTPGetToFile(const AnsiString& name, const WideString& localFile,
                                  bool overwrite, bool resume) {
  RequireConnection();
  // Both calls need the same `resume`: the opened file's size becomes the offset of the transfer.
  FTPGetToStream(name, *OpenDownloadFile(localFile, overwrite, resume, ExclusiveLocalAccess),
                 resume);
}

void TdmSyncFTP_CIS::Upload(base::TStream& source, const AnsiString& remoteName, Int64 startPos) {
  RequireConnection();
  TransferRunning = true;
  TransferOffset = startPos;
  ReportWorkBegin(0);
  WithTransportErrors([&] { SendFrom(*Client, remoteName, source, startPos); });
}

void TdmSyncFTP_CIS::FTPPut(base::TStream& source, const FILETIME*, const AnsiString& remoteName,
                            Int64, Int64 startPos) {
  CheckUploadSource(source);
  Upload(source, remoteName, startPos);
}

void TdmSyncFTP_CIS::FTPPutFile(const WideString& localFile, const FILETIME*,
                                const AnsiString& remoteName, Int64, Int64 startPos) {
  RequireConnection();
  // Share mode 0 keeps others from opening the file during the upload; otherwise they may read,
  // write and delete it meanwhile.
  const DWORD everybody = pw::FILE_SHARE_READ | pw::FILE_SHARE_WRITE | pw::FILE_SHARE_DELETE;
  TLocalFileStream file(localFile, pw::GENERIC_READ, ExclusiveLocalAccess ? 0 : everybody,
                        pw::OPEN_EXISTING);
  Upload(file, remoteName, startPos);
}

// Data of a listing also raises work events. FTPListDirectory clears TransferRunning beforehand,
// so those bytes are not shown as progress of a file.
void TdmSyncFTP_CIS::OnWork(Int64 done) {
  if (TransferRunning) ReportWork(true, 0, TransferOffset + done);
}

void TdmSyncFTP_CIS::FTPAbort() {
  if (Client->Connected()) Client->Abort();
}

void TdmSyncFTP_CIS::FTPSetTimeout(int timeoutMs) {
  Client->SetTimeout(std::max(kShortestTimeoutMs, timeoutMs));
}

// The order matters: features that promise time setting give 4 even after a failure, and only then
// does a remembered failure give 0. Otherwise 2 means that MDTM was listed and 1 that it was not,
// which still lets FTPSetFileTime try.
int TdmSyncFTP_CIS::TimeSettingSupport() {
  if (Contains(FeatReply, "MDTM YYYYMMDDHHMMSS") || FeatureListAllowsTimes(FeatReply)) return 4;
  if (TimeSettingFailed) return 0;
  return Contains(FeatReply, "MDTM") ? 2 : 1;
}

// A failure is returned as false instead of raised, and it is remembered until the next
// FTPConnect. At levels 1 and 2 this means that one refused file ends the attempts for the files
// after it.
bool TdmSyncFTP_CIS::FTPSetFileTime(const AnsiString& name, const FILETIME& time) {
  if (TimeSettingSupport() == 0) return false;
  try {
    WithTransportErrors([&] { SendFileTime(*Client, "MDTM", name, time); });
    return true;
  } catch (const std::exception&) {
    TimeSettingFailed = true;
    return false;
  }
}

bool TdmSyncFTP_CIS::TogglePassiveMode() {
  Client->SetPassive(!Client->Passive());
  return true;
}

}  // namespace transports
