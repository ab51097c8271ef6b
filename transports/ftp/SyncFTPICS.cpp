// The FTP transport of method code 1.
#include "transports/ftp/SyncFTPICS.h"

#include <algorithm>
#include <utility>

#include "base/BasicUtils.h"
#include "base/MainThread.h"
#include "platform/ftp/Errors.h"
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

constexpr int kInitialTimeoutMs = 15000;

// The client counts its time-out in whole seconds, at least one.
int WholeSecondsMs(int timeoutMs) {
  // The division drops the fraction before scaling back: 15999 becomes 15000, while 999, 0 or a
  // negative value becomes 1000.
  return std::max(1, timeoutMs / 1000) * 1000;
}

// Only the text survives into the new exception, so the kind of the caught error ends here. The
// marker is sought anywhere in the text, as the reply may stand behind other words. Being
// noreturn, it lets Converted end its last handler without a value.
[[noreturn]] void RaiseConverted(const EKZFTPError& error) {
  const WideString message = error.Message().empty() ? u"Unknown FTP error" : error.Message();
  if (message.find(u"426 ") != WideString::npos) throw EKZFTPReadTimeout(message);
  throw EKZFTPError(message);
}

}  // namespace

// The lambda may capture this because the call comes back only after the builder has run. From
// then on FTPSetParameters picks the client, FTPConnect opens it, and the other methods work
// through Client.
TdmSyncFTP_ICS::TdmSyncFTP_ICS() {
  base::CallInMainThread([this] { CreateComponents(); });
}

TdmSyncFTP_ICS::~TdmSyncFTP_ICS() = default;

void TdmSyncFTP_ICS::CreateComponents() {
  // The method is public, so a direct call from a worker thread is refused before a client is
  // made.
  if (!base::IsMainThread()) {
    throw EKZFTPError(std::string_view("TdmSyncFTP_ICS.CreateComponents needs main thread"));
  }
  PlainClient = NewClient();
  TlsClient = NewClient();
  // Client merely points at one of the two owned sessions. It is set here and in FTPSetParameters,
  // so no method has to test it for null.
  Client = PlainClient.get();
}

std::unique_ptr<ftp::Session> TdmSyncFTP_ICS::NewClient() {
  ftp::SessionOptions options;
  options.timeoutMs = kInitialTimeoutMs;
  auto client = std::make_unique<ftp::Session>(std::move(options));
  client->onLog = [](std::string_view line) { base::ProtocolLogLine(line); };
  // Both clients report to the same OnWork, so one set of transfer fields serves whichever client
  // is in use.
  client->events.work = [this](std::int64_t done) { OnWork(done); };
  return client;
}

// Client steps pass through here so that Busy is up while they run, which is what lets FTPAbort
// reach the client. The order of the handlers matters: the kinds that callers tell apart are
// passed on first, and whatever reaches the last handler loses its kind in RaiseConverted. A new
// kind that must survive needs its own handler above that one.
template <typename Step>
auto TdmSyncFTP_ICS::Converted(Step step) -> decltype(step()) {
  TFlagScope busy(Busy);
  try {
    return WithTransportErrors(step);
  } catch (const EKZFTPCanceled&) {
    throw;
  } catch (const EKZFTPResumeRefused&) {
    // Its kind tells the traverser to start the transfer afresh.
    throw;
  } catch (const EKZFTPAnswerTooLong&) {
    // Its kind tells the traverser that the folder failed, not that it is missing.
    throw;
  } catch (const EKZFTPError& error) {
    RaiseConverted(error);
  }
}

// Asks the client itself rather than IsConnected, so a session that has dropped is noticed before
// a command is sent or a local file is opened.
void TdmSyncFTP_ICS::RequireConnection() const {
  if (!Client->Connected()) RaiseNotConnected();
}

// Has to run before FTPConnect, which opens whichever client is chosen here with the options
// stored here.
void TdmSyncFTP_ICS::FTPSetParameters(const TTransportParameters& parameters) {
  Settings = parameters.Settings;
  Busy = false;
  ExclusiveLocalAccess = parameters.ExclusiveLocalAccess;
  const profile::TFTPSettings& settings = parameters.Settings;
  ftp::SessionOptions options = ClientOptionsFor(parameters);
  options.timeoutMs = WholeSecondsMs(parameters.TimeoutMs);
  // Only the value 2 asks for AUTH SSL; every other value gives AUTH TLS.
  options.auth = settings.AuthCommand == 2 ? ftp::AuthCommand::Ssl : ftp::AuthCommand::Tls;
  options.tlsOptions.clientCertificate = ClientCertificateOf(settings);
  // This client knows one proxy log-on: the user at the server's name.
  options.proxy.form = settings.ProxyType != 0 ? ftp::ProxyForm::UserAtHost : ftp::ProxyForm::None;
  // The TLS mode has to be read before the options are moved into the client at the end.
  ftp::Session* chosen = options.tls == ftp::TlsMode::None ? PlainClient.get() : TlsClient.get();
  // A session of the other client would stay open unseen.
  if (chosen != Client) Client->Disconnect();
  Client = chosen;
  Client->SetOptions(std::move(options));
}

// The time-out is the one set through FTPSetParameters or FTPSetTimeout; neither argument is read.
// IsConnected is cleared first and set only after success, so a failed attempt leaves it false.
// Failures other than a cancel are raised as EKZFTPNotConnected with the same text.
void TdmSyncFTP_ICS::FTPConnect(int, bool) {
  TimeSettingFailed = false;
  IsConnected = false;
  try {
    Converted([&] { Client->Connect(); });
  } catch (const EKZFTPCanceled&) {
    throw;
  } catch (const EKZFTPError& error) {
    throw EKZFTPNotConnected(error.Message());
  }
  IsConnected = true;
  // Kept for TimeSettingSupport, which searches the reply again beside asking the client.
  FeatReply = Client->FeatReply();
}

void TdmSyncFTP_ICS::FTPDisconnect() {
  IsConnected = false;
  Client->Disconnect();
}

bool TdmSyncFTP_ICS::FTPConnected() {
  // The flag alone would still be true after the server dropped the session, and the client alone
  // does not tell whether FTPConnect ran to its end.
  return IsConnected && Client->Connected();
}

AnsiString TdmSyncFTP_ICS::FTPRetrieveCurrentDir() {
  TransferRunning = false;
  try {
    return Converted([&] { return Client->PrintWorkingDirectory(); });
  } catch (const EKZFTPCanceled&) {
    throw;
  } catch (const EKZFTPError&) {
    // The server's own text is replaced by a fixed one, and the kind tells the caller that the
    // reply to PWD was the trouble.
    throw EKZFTPProtocolReplyError(std::string_view("Cannot retrieve directory"));
  }
}

void TdmSyncFTP_ICS::FTPChangeDir(const AnsiString& folder) {
  Converted([&] {
    Client->Command("CWD " + (folder.empty() ? AnsiString("/") : folder), {200, 250});
  });
  // Reached only when the server accepted CWD, so a refused change keeps the former folder for the
  // next listing.
  CurrentFolder = folder;
}

void TdmSyncFTP_ICS::FTPListDirectory(const AnsiString& specifier, bool, bool allowRecursive) {
  int mode = Settings.ListingMode;
  // Changes the local copy of the mode; the setting stays as it is for later recursive listings.
  if (!allowRecursive) profile::NonRecursiveListMode(mode);
  const AnsiString command = ListingCommandFor(mode, RecursiveListing);
  // Kept in a member because FTPRemoveDir lists with the same command when it checks for
  // emptiness.
  ListCommand = command.empty() ? AnsiString("LIST") : command;
  ListedFolder = CurrentFolder;
  TransferRunning = false;
  TransferStarting = false;
  TransferOffset = 0;
  // The old listing goes before the server is asked, so after a failure FTPDirectoryListing gives
  // null and not the entries of another folder.
  Listing.reset();
  MachineListed = UsesMachineListing(*Client, ListCommand, specifier);
  std::string text;
  {
    // Gives the flag scope something to bind to when there is no traverser.
    bool unused = false;
    TFlagScope listing(Traverser ? Traverser->ListingInProgress : unused);
    if (MachineListed) {
      Listing = std::make_unique<TIdFTPListItems>(
          Converted([&] { return ListByMachineListing(*Client, specifier); }));
      ListingHasPaths = false;
      return;
    }
    const AnsiString line = specifier.empty() ? ListCommand : ListCommand + " " + specifier;
    try {
      // The bytes gather in a string outside the step, so the handler below can still log what had
      // arrived before the failure.
      Converted([&] { Client->List(line, [&text](std::string_view bytes) { text += bytes; }); });
    } catch (const EKZFTPError& error) {
      base::ProtocolLogLine("FTP Listing Received With Error " + std::string(error.what()) + ":");
      base::ProtocolLogLine(text);
      base::ProtocolLogLine("");
      throw;
    }
  }
  ParseListing(text);
}

std::optional<TDateTime> TdmSyncFTP_ICS::FTPExactFileTime(const AnsiString& name) {
  RequireConnection();
  return Converted([&] { return ModificationTimeOf(*Client, name); });
}

void TdmSyncFTP_ICS::FTPDeleteFile(const AnsiString& name) {
  RequireConnection();
  Converted([&] { Client->Command("DELE " + name, {200, 250}); });
}

void TdmSyncFTP_ICS::FTPMakeDir(const AnsiString& name) {
  RequireConnection();
  Converted([&] { Client->Command("MKD " + name, {200, 250, 257}); });
}

void TdmSyncFTP_ICS::FTPRemoveDir(const AnsiString& name) {
  RequireConnection();
  // Uses the command of the last listing and runs its steps through Converted. It stands before
  // RMD so that an exception from it keeps the folder.
  CheckFolderEmpty(*Client, name, ListCommand,
                   [this](const std::function<void()>& step) { Converted(step); });
  Converted([&] { Client->Command("RMD " + name, {200, 250}); });
}

void TdmSyncFTP_ICS::FTPRename(const AnsiString& oldName, const AnsiString& newName,
                               const FILETIME*) {
  RequireConnection();
  try {
    Converted([&] {
      // The server must answer 350 to the old name before it takes the new one; with another
      // answer RNTO is not sent.
      Client->Command("RNFR " + oldName, {350});
      Client->Command("RNTO " + newName, {200, 250});
    });
  } catch (const EKZFTPCanceled&) {
    throw;
  } catch (const EKZFTPError& error) {
    WideString message = error.Message();
    try {
      // Asks the server once more, so a failed rename costs another round trip. With the session
      // in /data the text gains a second line "Current FTP path=/data".
      message += u"\r\nCurrent FTP path=" + pw::AnsiToWide(FTPRetrieveCurrentDir());
    } catch (const EKZFTPError&) {
      // Where the session is cannot be told; the failure says enough.
    }
    throw EKZFTPError(message);
  }
}

void TdmSyncFTP_ICS::SendTransferType() {
  Converted([&] { Client->Command(Client->Options().binary ? "TYPE I" : "TYPE A", {200}); });
}

void TdmSyncFTP_ICS::Download(const AnsiString& name, base::TStream& destination, bool resume) {
  RequireConnection();
  TransferRunning = true;
  TransferStarting = true;
  // With 1000 bytes already in the destination a resumed download restarts at 1000, and OnWork
  // adds the same 1000 to its reports.
  TransferOffset = resume ? destination.Size() : 0;
  SendTransferType();
  Converted([&] { ReceiveInto(*Client, name, destination, TransferOffset); });
}

void TdmSyncFTP_ICS::FTPGetToStream(const AnsiString& name, base::TStream& destination,
                                    bool resume) {
  Download(name, destination, resume);
}

void TdmSyncFTP_ICS::FTPGetToFile(const AnsiString& name, const WideString& localFile,
                                  bool overwrite, bool resume) {
  // Checked here as well as in Download, because opening the local file comes first and may create
  // or change it.
  RequireConnection();
  // The temporary that owns the stream lives to the end of this statement, so the file stays open
  // for the whole download.
  Download(name, *OpenDownloadFile(localFile, overwrite, resume, ExclusiveLocalAccess), resume);
}

// Does not check the connection itself; both callers have done so before they touch the source.
void TdmSyncFTP_ICS::Upload(base::TStream& source, const AnsiString& remoteName, Int64 startPos) {
  TransferRunning = true;
  TransferStarting = true;
  TransferOffset = startPos;
  SendTransferType();
  Converted([&] { SendFrom(*Client, remoteName, source, startPos); });
}

void TdmSyncFTP_ICS::FTPPut(base::TStream& source, const FILETIME*, const AnsiString& remoteName,
                            Int64, Int64 startPos) {
  RequireConnection();
  CheckUploadSource(source);
  Upload(source, remoteName, startPos);
}

void TdmSyncFTP_ICS::FTPPutFile(const WideString& localFile, const FILETIME*,
                                const AnsiString& remoteName, Int64, Int64 startPos) {
  RequireConnection();
  // A share mode of 0 keeps other programs from opening the file while it is sent.
  TLocalFileStream file(localFile, pw::GENERIC_READ,
                        ExclusiveLocalAccess ? 0 : pw::FILE_SHARE_READ | pw::FILE_SHARE_WRITE,
                        pw::OPEN_EXISTING);
  Upload(file, remoteName, startPos);
}

void TdmSyncFTP_ICS::OnWork(Int64 done) {
  // Bytes of replies and flat listings would otherwise show up as transfer progress.
  if (!TransferRunning && !RecursiveListing) return;
  // The start is reported with the first bytes, once per transfer. Resumed at 1000 with 500 bytes
  // done, the calls are ReportWorkBegin(1000) and then ReportWork with 1500.
  if (TransferStarting) {
    TransferStarting = false;
    ReportWorkBegin(TransferOffset);
  }
  ReportWork(false, 0, TransferOffset + done);
}

void TdmSyncFTP_ICS::FTPAbort() {
  // Nothing is remembered: an abort between two steps does not stop the next one.
  if (Busy) Client->Abort();
}

void TdmSyncFTP_ICS::FTPSetTimeout(int timeoutMs) {
  Client->SetTimeout(WholeSecondsMs(timeoutMs));
}

// The order counts: a server that offers MDTMYY, or whose feature list allows times, answers 4
// even after a failure. Elsewhere one failure gives 0 until the next FTPConnect, so the following
// files are not tried in vain.
int TdmSyncFTP_ICS::TimeSettingSupport() {
  if (Client->FeatOffers("MDTMYY") || FeatureListAllowsTimes(FeatReply)) return 4;
  if (TimeSettingFailed) return 0;
  return Client->FeatOffers("MDTM") ? 2 : 1;
}

bool TdmSyncFTP_ICS::FTPSetFileTime(const AnsiString& name, const FILETIME& time) {
  if (TimeSettingSupport() == 0) return false;
  try {
    Converted([&] { SendFileTime(*Client, "MDTM", name, time); });
    TimeSettingFailed = false;
  } catch (const std::exception&) {
    // A failure ends as false instead of an exception, so a refused time does not fail the file
    // already transferred.
    TimeSettingFailed = true;
  }
  return !TimeSettingFailed;
}

bool TdmSyncFTP_ICS::TogglePassiveMode() {
  Client->SetPassive(!Client->Passive());
  return true;
}

}  // namespace transports
