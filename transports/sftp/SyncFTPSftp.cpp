// The SFTP transport of method code 3.
#include "transports/sftp/SyncFTPSftp.h"

#include <atomic>
#include <string>

#include "base/BasicUtils.h"
#include "base/DateTexts.h"
#include "base/FileCopy.h"
#include "base/MainThread.h"
#include "base/Paths.h"
#include "base/SettingsStore.h"
#include "base/ThreadRunLog.h"
#include "base/WildcardMasks.h"
#include "platform/ssh/Errors.h"
#include "platform/ssh/KeyFiles.h"
#include "platform/win/CommandLine.h"
#include "platform/win/FileTime.h"
#include "platform/win/Text.h"
#include "profile/SyncProfileBase.h"
#include "transports/Certificates.h"
#include "transports/ClientFailures.h"
#include "transports/FTPFolderTraverse.h"
#include "transports/LocalFileStream.h"
#include "transports/TransportErrorTexts.h"
#include "transports/TransportHelpers.h"
#include "transports/sftp/SshAlgorithms.h"
#include "ui/UserIO.h"

namespace transports {
namespace {

namespace ssh = platform::ssh;
namespace pw = platform::win;

// Carries folder, listing, download and upload requests over one SSH session, on server paths
// resolved against CurrentFolder. FTPSetParameters fills Options and has to run before FTPConnect,
// which tries log-ons with a copy of them and keeps the method set that worked. Folder and file
// requests then run through Guarded, which turns client failures into transport errors, and folder
// changes are answered from a memory that connections of one run can share. An upload keeps its
// state in a TUpload: FTPPut settles the plan and reads the first block, then the destination is
// opened and the blocks are sent.
constexpr int kMostLogOnAttempts = 3;
// In bytes, used in place of DownloadBlockSize when AutoAdjustTransferBlock is on. The size is
// fixed for the whole transfer; nothing adapts it on the way.
constexpr int kAutoDownloadBlock = 2096896;
constexpr int kAutoUploadBlock = 262144;
constexpr int kDefaultSshPort = 22;
constexpr int kMostPassPhraseCharacters = 200;

// SFTP transports alive in the process.
std::atomic<int> LiveTransports{0};

// The known-hosts files a server's key is looked up in: the one the setting
// "SFTPKnownHostsFile" of section "Main" names, and the user's own.
std::vector<std::string> KnownHostsFiles() {
  // Both sources are optional, and the file from the setting comes first. With neither the setting
  // nor HOME given, the list is empty.
  std::vector<std::string> files;
  const AnsiString named = base::ReadSettingTraced("SFTPKnownHostsFile", "Main", false);
  if (!named.empty()) files.push_back(named);
  const WideString home = pw::GetEnvironmentVariable(u"HOME");
  if (!home.empty()) files.push_back(pw::WideToUtf8(home) + "/.ssh/known_hosts");
  return files;
}

// Whole seconds only: the fraction a FILETIME can hold is dropped.
std::int64_t UnixSeconds(const FILETIME& time) {
  return static_cast<std::int64_t>(pw::UnixTimeFromFileTime(time).tv_sec);
}

TDateTime UtcDateTime(std::int64_t unixSeconds) {
  return base::FileTimeToDateTimeRaw(pw::FileTimeFromUnixTime({unixSeconds, 0}));
}

// Symbolic links are left out. An entry of unknown kind is kept, and FTPListDirectory then lists
// it as a file.
bool ListedKind(ssh::EntryKind kind) {
  return kind == ssh::EntryKind::File || kind == ssh::EntryKind::Folder ||
         kind == ssh::EntryKind::Unknown;
}

bool MatchesSpecifier(const std::string& name, const AnsiString& specifier) {
  return specifier.empty() ||
         base::MatchesWideMask(pw::AnsiToWide(name), pw::AnsiToWide(specifier));
}

}  // namespace

// One upload's plan: where it writes, what it compares, and its first block.
struct TdmSyncFTP_SecureBlackBox::TUpload {
  explicit TUpload(base::TStream& source) : Source(source) {}
  // Borrowed from the caller of FTPPut, so it must outlive the upload.
  base::TStream& Source;
  AnsiString Path;
  Int64 FileSize = 0;
  // The resume position the caller asked for. With PartialOn it does not set the starting offset,
  // because slice comparison starts at 0.
  Int64 StartPos = 0;
  // Borrowed from the traverser; null when there is no traverser or it holds no slices.
  base::tSliceDigests* Partial = nullptr;
  // True implies that Partial is not null; SendBlocks relies on this when it uses Partial without
  // a test.
  bool PartialOn = false;
  // Stays 0 unless slice comparison was enabled when the upload began.
  Int64 DestSize = 0;
  Int64 BlockSize = 0;
  // Where the bytes now in Block belong, in the source and in the destination alike.
  Int64 Offset = 0;
  std::string Block;
  // The bytes of Block that are valid. Fewer than BlockSize means the source has ended.
  int BlockLength = 0;
};

// The number is the count of live transports including this one, so the first gets 1, and a later
// one gets 1 again once the others are gone.
TdmSyncFTP_SecureBlackBox::TdmSyncFTP_SecureBlackBox() : InstanceNumber(++LiveTransports) {
  Client.onStatus = [this](std::string_view text) { ReportOwnStatus(text); };
  Client.onLog = [](std::string_view line) { base::ProtocolLogLine(line); };
}

TdmSyncFTP_SecureBlackBox::~TdmSyncFTP_SecureBlackBox() {
  --LiveTransports;
}

void TdmSyncFTP_SecureBlackBox::ReportOwnStatus(std::string_view text) {
  // A failed authentication is reported whatever the instance number.
  if (text.starts_with("SSH authentication failed") || InstanceNumber == 1) {
    ReportStatus(pw::AnsiToWide(std::string(text)), true);
  }
}

// The inner catch sees the client's own ConnectionError before WithTransportErrors converts it, so
// the SSH library's number is noted while it is still at hand. Other failures go straight to the
// conversion. The result type is that of the operation.
template <typename Operation>
auto TdmSyncFTP_SecureBlackBox::Guarded(Operation operation) -> decltype(operation()) {
  return WithTransportErrors([&] {
    try {
      return operation();
    } catch (const ssh::ConnectionError& error) {
      NoteClientError(error);
      throw;
    }
  });
}

// With CurrentFolder "/home/u", "a.txt" gives "/home/u/a.txt" and "../v/b.txt" gives
// "/home/v/b.txt". The root has a branch of its own so that no double slash arises. An absolute
// name is returned as it stands, without normalizing.
AnsiString TdmSyncFTP_SecureBlackBox::ServerPath(const AnsiString& name) const {
  if (name.starts_with("/")) return name;
  if (CurrentFolder.empty() || CurrentFolder == "/") return "/" + name;
  return base::NormalizePathA(CurrentFolder + "/" + name, '/');
}

// --- Parameters and connection ------------------------------------------------------------

void TdmSyncFTP_SecureBlackBox::FTPSetParameters(const TTransportParameters& parameters) {
  Settings = parameters.Settings;
  ExclusiveLocalAccess = parameters.ExclusiveLocalAccess;
  AbortRequested = false;
  // Starting from empty options keeps a key, a tunnel or a fallback's method set of earlier
  // parameters from living on.
  Options = {};
  // A port in the server's URL names the server more closely than the side's setting.
  const THostAndPort server = SplitHostPort(parameters.Host);
  Options.host = server.host;
  // "host:2222" gives 2222 even if Settings.Port is 22; a host without a port and a Settings.Port
  // of 0 gives 22.
  Options.port = server.port > 0     ? server.port
                 : Settings.Port > 0 ? Settings.Port
                                     : kDefaultSshPort;
  Options.user = parameters.User;
  Options.password = parameters.Password;
  Options.timeoutMs = parameters.TimeoutMs;
  // Bits other than these three methods are dropped, so the result can be 0; that case is settled
  // further down.
  Options.authMethods =
      Settings.SftpAuthTypes & (ssh::kPublicKey | ssh::kPassword | ssh::kKeyboardInteractive);
  Options.knownHostsFiles = KnownHostsFiles();
  ApplyProfileTuning();
  if (Settings.ProxyType > 0) {
    Options.tunnel = platform::net::HttpTunnel{Settings.ProxyHost, Settings.ProxyPort,
                                               Settings.ProxyUser, Settings.ProxyPassword};
  }
  // Has to follow the assignment of authMethods, since it adds the public-key bit to it, and come
  // before the test for 0, so that a key alone counts as a method.
  UseClientCertificate();
  if (Options.authMethods == 0) Options.authMethods = ssh::kPassword;
  scan::tRemoteSideOwner* run = Traverser ? Traverser->ProfileRun : nullptr;
  // User, host and port together form the key, so connections of one run with the same log-on
  // share what they learn about folders, and other log-ons do not mix in. Without a run the
  // transport gets a memory of its own.
  const std::string memoryKey =
      "SFTP " + Options.user + "@" + Options.host + ":" + std::to_string(Options.port);
  knownFolders_ = run ? std::static_pointer_cast<TKnownFoldersMemory>(run->TransportMemory(
                            memoryKey, [] { return std::make_shared<TKnownFoldersMemory>(); }))
                      : std::make_shared<TKnownFoldersMemory>();
}

TKnownFolders& TdmSyncFTP_SecureBlackBox::KnownFolders() {
  // Makes the memory on first use, so that it is there even before FTPSetParameters, which later
  // replaces it.
  if (!knownFolders_) knownFolders_ = std::make_shared<TKnownFoldersMemory>();
  return knownFolders_->folders;
}

void TdmSyncFTP_SecureBlackBox::ForgetKnownFolders() {
  // Empties the shared memory, so the run's other connections with the same log-on forget their
  // folders too.
  KnownFolders().Forget();
}

void TdmSyncFTP_SecureBlackBox::ApplyProfileTuning() {
  auto* profile =
      Traverser ? dynamic_cast<profile::tSyncProfileBase*>(Traverser->ProfileRun) : nullptr;
  // Null when there is no traverser or its run is not a profile; the defaults then stay.
  if (profile == nullptr) return;
  const profile::ProfileSftpSettings& tuning = profile->Sftp;
  // One algorithm set of 0 makes the whole tuning count as absent: compression and block sizes are
  // not taken over either.
  if (tuning.AlgorithmsA == 0 || tuning.AlgorithmsB == 0 || tuning.AlgorithmsC == 0 ||
      tuning.AlgorithmsD == 0) {
    return;
  }
  Options.compress = tuning.CompressionLevel != 0;
  AutoAdjustTransferBlock = tuning.AutoAdjustTransferBlock;
  if (tuning.DownloadBlockSize > 0) DownloadBlockSize = tuning.DownloadBlockSize;
  if (tuning.UploadBlockSize > 0) UploadBlockSize = tuning.UploadBlockSize;
  // The fourth set is passed before the third; the parameters do not follow the order of the
  // letters.
  Options.algorithms =
      sftp::AlgorithmsOfBits(static_cast<std::uint32_t>(tuning.AlgorithmsA), tuning.AlgorithmsB,
                             static_cast<std::uint32_t>(tuning.AlgorithmsD), tuning.AlgorithmsC);
}

// The entry's certificate file holds the private key, its key file the public one. A key
// protected by a pass phrase the profile does not store is asked for; without an answer the
// connect fails and says what to store.
void TdmSyncFTP_SecureBlackBox::UseClientCertificate() {
  // FTPConnect refuses to start while this text is set, so one left from earlier parameters would
  // block a usable key.
  KeyProblem.clear();
  if (Settings.Certificate.empty()) return;
  const std::optional<TCertificate> entry = ClientCertificates.Lookup(Settings.Certificate);
  // A name that the certificate list does not hold is no error: the log-on goes on without a key
  // and with the methods unchanged.
  if (!entry) return;
  AnsiString passPhrase = Settings.CertificatePassPhrase;
  // The key file is examined only when no phrase is stored and the option bit does not say that
  // the key has none.
  if (passPhrase.empty() && !(Settings.OptionBits & option_bits::kKeyWithoutPassPhrase) &&
      ssh::KeyNeedsPassphrase(entry->Cert)) {
    ui::UserInputText("Please enter the certificate password", kMostPassPhraseCharacters, true,
                      passPhrase);
    if (passPhrase.empty()) {
      KeyProblem = "The SSH key " + entry->Cert +
                   " is protected by a pass phrase, and the profile stores none: store it as the "
                   "profile's option RightFtp.CertificatePassPhrase.";
    }
  }
  // Set even when KeyProblem was filled; FTPConnect then throws before it uses the key.
  Options.key = ssh::KeyFiles{entry->Cert, entry->Key, passPhrase};
  Options.authMethods |= ssh::kPublicKey;
}

void TdmSyncFTP_SecureBlackBox::FTPConnect(int timeoutMs, bool) {
  AbortRequested = false;
  IsConnected = false;
  // Thrown before any connection is opened, as no attempt could use the key.
  if (!KeyProblem.empty()) throw EKZFTPNotConnected(KeyProblem);
  // The attempts change this copy, so after a failed connect Options still holds the methods that
  // were configured.
  ssh::SessionOptions attempt = Options;
  attempt.timeoutMs = timeoutMs;
  for (int k = 1;; ++k) {
    base::ProtocolLogLine("SSH Open Attempt: Address=" + attempt.host +
                          " Username=" + attempt.user + " Port=" + std::to_string(attempt.port) +
                          " SocketTimeout=" + std::to_string(attempt.timeoutMs) + " AuthTypes=" +
                          std::to_string(attempt.authMethods) + " Attempt " + std::to_string(k));
    try {
      Client.Connect(attempt);
      break;
    } catch (const ssh::AuthenticationRefused& error) {
      base::ProtocolLogLine(std::string("SSH Exception: ") + error.what());
      NoteClientError(error);
      // A refusal replaces the method set instead of adding to it. Password alone leads to
      // password, keyboard-interactive, password; a key alone leads to key, keyboard-interactive,
      // password. A set that holds both keyboard-interactive and password has nothing left to
      // switch to and fails after one attempt.
      if (k < kMostLogOnAttempts && !(attempt.authMethods & ssh::kKeyboardInteractive)) {
        attempt.authMethods = ssh::kKeyboardInteractive;
      } else if (k < kMostLogOnAttempts && !(attempt.authMethods & ssh::kPassword)) {
        attempt.authMethods = ssh::kPassword;
      } else {
        throw EKZFTPError("Authentication failed, log on refused.");
      }
    } catch (const ssh::Error& error) {
      base::ProtocolLogLine(std::string("SSH Exception: ") + error.what());
      NoteClientError(error);
      // Failures other than a refused log-on, such as an unknown host key, are not tried again.
      throw EKZFTPError(ServerText(error));
    }
  }
  // The fallback's method set stays until the parameters are set again.
  Options.authMethods = attempt.authMethods;
  // The connect ran with the caller's time-out; the requests after it use the configured one.
  Client.SetTimeout(Options.timeoutMs);
  ReportOwnStatus("SSH connected.");
  LogConnection();
  // The server's absolute name for the starting folder, which ServerPath needs as its base. If
  // this request fails, IsConnected stays false.
  CurrentFolder = Guarded([&] { return Client.RealPath("."); });
  IsConnected = true;
}

void TdmSyncFTP_SecureBlackBox::NoteClientError(const ssh::Error& error) {
  // A code of 0 means the SSH library gave no number, so there is nothing to note.
  if (error.Code() == 0) return;
  const std::string text = "SSH error " + std::to_string(error.Code()) + ".";
  base::RunLogLine(text);
  ReportStatus(pw::AnsiToWide(text), false);
}

void TdmSyncFTP_SecureBlackBox::LogConnection() const {
  const ssh::Negotiated used = Client.NegotiatedAlgorithms();
  // These are the configured sizes; with AutoAdjustTransferBlock on, transfers use the fixed
  // automatic sizes instead.
  const std::string blocks =
      " DownloadBlockSize:" + std::to_string(DownloadBlockSize) +
      " AutoAdjustTransferBlock:" + (AutoAdjustTransferBlock ? "TRUE" : "FALSE") +
      " CompressionLevel:" + (Options.compress ? "on" : "0");
  base::ProtocolLogLine("SSH EncryptionAlgorithmClientToServer:" + used.cipherClientToServer +
                        " EncryptionAlgorithmServerToClient:" + used.cipherServerToClient +
                        " MacAlgorithmClientToServer:" + used.macClientToServer +
                        " MacAlgorithmServerToClient:" + used.macServerToClient + blocks);
  if (InstanceNumber == 1) {
    base::RunLogLine("SSH Encryption Algorithms used: " + used.cipherClientToServer + "/" +
                     used.cipherServerToClient + "/" + used.macClientToServer + "/" +
                     used.macServerToClient);
  }
}

void TdmSyncFTP_SecureBlackBox::FTPDisconnect() {
  IsConnected = false;
  Client.Close();
}

bool TdmSyncFTP_SecureBlackBox::FTPConnected() {
  // Asks the session itself and does not look at the IsConnected flag.
  return Client.Connected();
}

void TdmSyncFTP_SecureBlackBox::FTPSetTimeout(int timeoutMs) {
  // Kept in Options as well, because FTPConnect sets the session's time-out from there after a
  // log-on.
  Options.timeoutMs = timeoutMs;
  Client.SetTimeout(timeoutMs);
}

// --- Folders and files --------------------------------------------------------------------

AnsiString TdmSyncFTP_SecureBlackBox::FTPRetrieveCurrentDir() {
  return Guarded([&] { return Client.RealPath("."); });
}

void TdmSyncFTP_SecureBlackBox::FTPChangeDir(const AnsiString& folder) {
  AbortRequested = false;
  const AnsiString path = folder.empty() ? AnsiString("/") : ServerPath(folder);
  if (path == CurrentFolder) return;
  // Sends a request only for a folder whose state is unknown. One known to be absent fails at
  // once, and CurrentFolder changes only at the end, so a failed change keeps the old folder.
  switch (KnownFolders().StateOf(path)) {
    case TKnownFolders::TState::kPresent:
      break;
    case TKnownFolders::TState::kAbsent:
      throw EKZFTPPathNotFound("Cannot open directory " + path + ": no such file or folder");
    case TKnownFolders::TState::kUnknown:
      Guarded([&] { Client.CheckFolder(path); });
      KnownFolders().Present(path);
      break;
  }
  CurrentFolder = path;
}

namespace {

AnsiString LastComponent(const AnsiString& path) {
  // "/a/b.txt" gives "b.txt"; a path that ends in a slash gives an empty text.
  const std::size_t slash = path.find_last_of('/');
  return slash == AnsiString::npos ? path : path.substr(slash + 1);
}

bool NamesOneEntry(const AnsiString& specifier) {
  return !specifier.empty() && specifier.find_first_of("*?") == AnsiString::npos;
}

}  // namespace

// A name or path without wildcards is looked up by itself: one request in place of a listing
// of the whole folder (an upload asks so for its partial file's size). The entry is named as a
// listing of its folder names it.
std::vector<ssh::FolderEntry> TdmSyncFTP_SecureBlackBox::EntriesMatching(
    const AnsiString& specifier) {
  if (!NamesOneEntry(specifier)) return Guarded([&] { return Client.ReadFolder(CurrentFolder); });
  const std::optional<ssh::FileAttributes> found =
      Guarded([&] { return Client.EntryAttributes(ServerPath(specifier)); });
  // A missing entry is an empty result, not an error.
  if (!found) return {};
  return {{LastComponent(specifier), found->size, found->modifiedUtc, found->kind}};
}

void TdmSyncFTP_SecureBlackBox::FTPListDirectory(const AnsiString& specifier, bool, bool) {
  // Fetched before Listing is replaced, so a failed request leaves the previous listing in place.
  const std::vector<ssh::FolderEntry> entries = EntriesMatching(specifier);
  // For "sub/a.txt" the entry found is named "a.txt", so the mask must be cut the same way or the
  // entry would be filtered out.
  const AnsiString mask = NamesOneEntry(specifier) ? LastComponent(specifier) : specifier;
  Listing = std::make_unique<TIdFTPListItems>();
  ListedFolder = CurrentFolder;
  RecursiveListing = false;
  ListingHasPaths = false;
  std::vector<std::string> subFolders;
  for (const ssh::FolderEntry& entry : entries) {
    if (entry.name == "." || entry.name == ".." || !ListedKind(entry.kind) ||
        !MatchesSpecifier(entry.name, mask)) {
      continue;
    }
    TIdFTPListItem item;
    item.FileName = entry.name;
    item.Size = entry.size;
    item.ModifiedDate = UtcDateTime(entry.modifiedUtc);
    item.ItemType = entry.kind == ssh::EntryKind::Folder ? TIdDirItemType::ditDirectory
                                                         : TIdDirItemType::ditFile;
    if (entry.kind == ssh::EntryKind::Folder) subFolders.push_back(entry.name);
    Listing->push_back(std::move(item));
  }
  if (!NamesOneEntry(specifier)) KnownFolders().Listed(ListedFolder, subFolders);
}

void TdmSyncFTP_SecureBlackBox::FTPDeleteFile(const AnsiString& name) {
  Guarded([&] { Client.Remove(ServerPath(name)); });
}

void TdmSyncFTP_SecureBlackBox::FTPMakeDir(const AnsiString& name) {
  const AnsiString path = ServerPath(name);
  try {
    Guarded([&] { Client.MakeFolder(path); });
    // Reached only when the server made the folder, so the memory never records a failed attempt.
    KnownFolders().Made(path);
  } catch (const EKZFTPError& error) {
    // Another connection may have made it meanwhile; a folder there is what was asked for.
    if (IsFolderThere(path)) {
      KnownFolders().Present(path);
      return;
    }
    base::RunLogLine(std::string("Exception ") + error.what() + "\r\n  creating SSH folder " +
                     path + ", ismainthread=" + (base::IsMainThread() ? "TRUE" : "FALSE") +
                     ", SBBDMNumber=" + std::to_string(InstanceNumber));
    throw;
  }
}

bool TdmSyncFTP_SecureBlackBox::IsFolderThere(const AnsiString& path) {
  try {
    const std::optional<ssh::FileAttributes> found =
        Guarded([&] { return Client.EntryAttributes(path); });
    return found && found->kind == ssh::EntryKind::Folder;
  } catch (const EKZFTPError&) {
    // A failed request counts as no folder, which lets FTPMakeDir rethrow its own first error
    // instead of this one.
    return false;
  }
}

void TdmSyncFTP_SecureBlackBox::FTPRemoveDir(const AnsiString& name) {
  const AnsiString path = ServerPath(name);
  Guarded([&] { Client.RemoveFolder(path); });
  KnownFolders().Gone(path);
}

void TdmSyncFTP_SecureBlackBox::FTPRename(const AnsiString& oldName, const AnsiString& newName,
                                          const FILETIME*) {
  const AnsiString from = ServerPath(oldName);
  const AnsiString to = ServerPath(newName);
  Guarded([&] { Client.Rename(from, to); });
  // Told of files and folders alike, since nothing here knows which of them was renamed.
  KnownFolders().Renamed(from, to);
}

bool TdmSyncFTP_SecureBlackBox::FTPSetFileTime(const AnsiString& name, const FILETIME& time) {
  const int offsetHours = Traverser ? Traverser->TimeOffsetHours : 0;
  try {
    // The traverser's offset is taken off in seconds: with 2 hours, 1600000000 is sent as
    // 1599992800.
    Guarded([&] { Client.SetModified(ServerPath(name), UnixSeconds(time) - offsetHours * 3600); });
    return true;
  } catch (const std::exception&) {
    // Every standard exception ends up here, a lost connection included, so the caller learns of
    // the failure only from the result.
    return false;
  }
}

// --- Download -----------------------------------------------------------------------------

void TdmSyncFTP_SecureBlackBox::FTPGetToStream(const AnsiString& name, base::TStream& destination,
                                               bool resume) {
  const int blockSize = AutoAdjustTransferBlock ? kAutoDownloadBlock : DownloadBlockSize;
  // A resumed stream that holds 123456 bytes is continued at that offset. Without resume, writing
  // starts at 0 but the stream is not cut here; FTPGetToFile empties the file when it opens it.
  destination.SetPosition(resume ? destination.Size() : 0);
  ReportWorkBegin(0);
  Guarded([&] {
    ssh::RemoteFile source = Client.Open(ServerPath(name), ssh::OpenMode::Read);
    std::string block(static_cast<std::size_t>(blockSize), '\0');
    for (Int64 offset = destination.Position();;) {
      // Looked at between blocks, so a cancelled download leaves the blocks already received in
      // the destination.
      if (AbortRequested) throw EKZFTPCanceled();
      const std::size_t count = source.ReadAt(offset, block.data(), block.size());
      // Only a count of 0 ends the file. A shorter read is normal, and the offset advances by what
      // really came.
      if (count == 0) break;
      destination.Write(block.data(), static_cast<int>(count));
      offset += static_cast<Int64>(count);
      ReportWork(true, 0, offset);
    }
  });
}

void TdmSyncFTP_SecureBlackBox::FTPGetToFile(const AnsiString& name, const WideString& localFile,
                                             bool, bool resume) {
  // OPEN_ALWAYS keeps the bytes a resume continues from, and makes the file if it is missing;
  // CREATE_ALWAYS empties an existing one.
  TLocalFileStream file(localFile, pw::GENERIC_READ | pw::GENERIC_WRITE,
                        ExclusiveLocalAccess ? 0 : pw::FILE_SHARE_READ,
                        resume ? pw::OPEN_ALWAYS : pw::CREATE_ALWAYS);
  FTPGetToStream(name, file, resume);
}

// --- Upload -------------------------------------------------------------------------------

Int64 TdmSyncFTP_SecureBlackBox::ConfirmedDestinationSize(const AnsiString& path,
                                                          base::tSliceDigests& partial) {
  Int64 size = -1;
  try {
    size = Guarded([&] { return Client.Stat(path).size; });
  } catch (const std::exception& error) {
    base::RunLogLine(
        "Not using partial updating because the destination file size cannot be "
        "confirmed for " +
        path);
    base::RunLogLine(std::string("Exception: ") + error.what());
    // The upload still goes on, as a plain one without slice comparison.
    partial.Disable();
    return 0;
  }
  // The destination must be larger than one slice; exactly one slice already turns comparison off.
  if (size <= base::kDigestSliceSize) {
    base::RunLogLine(
        "Not using partial updating because the destination file size cannot be confirmed: " +
        path);
    partial.Disable();
  }
  return std::max<Int64>(size, 0);
}

int TdmSyncFTP_SecureBlackBox::ReadSourceBlock(TUpload& upload) {
  try {
    // Block must already have BlockSize bytes, which FTPPut sees to. A read failure gets an error
    // of its own, so that it is not taken for a failure of the server.
    upload.BlockLength =
        upload.Source.Read(upload.Block.data(), static_cast<int>(upload.BlockSize));
  } catch (const std::exception& error) {
    throw EKZFTPAccessDenied(std::string("CANNOT OPEN SOURCE FILE: ") + error.what());
  }
  return upload.BlockLength;
}

ssh::RemoteFile TdmSyncFTP_SecureBlackBox::OpenUploadDestination(TUpload& upload) {
  const bool keepsContent = upload.StartPos > 0 || upload.PartialOn;
  ssh::RemoteFile file;
  // Opens what is there without emptying it. An empty handle leads on to making the file anew.
  if (keepsContent) file = Client.TryOpen(upload.Path, ssh::OpenMode::Write);
  if (file) return file;
  file = Client.TryOpen(upload.Path, ssh::OpenMode::CreateTruncated);
  if (!file) {
    try {
      // On Unix-like servers, removing a file depends on the rights to its folder, so a file that
      // refuses writing can often still be replaced.
      Client.Remove(upload.Path);
    } catch (const ssh::SftpError&) {
      // Opening it anew tells whether it is in the way.
    }
    file = Client.TryOpen(upload.Path, ssh::OpenMode::CreateTruncated);
  }
  if (!file) throw EKZFTPAccessDenied("Cannot open " + upload.Path);
  if (keepsContent) {
    // The file is empty now: resuming or skipping slices would leave zero-filled gaps.
    upload.PartialOn = false;
    if (upload.Partial) upload.Partial->Disable();
    // Block holds bytes read from the old offset. For an upload resumed at 40000, sending them at
    // 0 would shift the content, so the source is rewound and the first block read again.
    upload.Offset = 0;
    upload.Source.SetPosition(0);
    ReadSourceBlock(upload);
  }
  return file;
}

void TdmSyncFTP_SecureBlackBox::SendBlocks(TUpload& upload, ssh::RemoteFile& destination) {
  // The end of the last block left unsent; it goes to ReportWork together with the offset reached.
  Int64 skippedUpTo = 0;
  for (bool first = true; !AbortRequested; first = false) {
    // The first block was read before the destination was opened; reading here again would lose
    // it.
    if (!first) ReadSourceBlock(upload);
    const Int64 count = upload.BlockLength;
    if (count > 0) {
      const char* data = upload.Block.data();
      // Must come before LastSliceChanged, which judges the data just added. It is also called
      // when comparison is off, as Partial takes in the data of plain uploads too.
      if (upload.Partial) upload.Partial->AddData(data, upload.Offset, count, upload.DestSize);
      if (!upload.PartialOn || upload.Partial->LastSliceChanged()) {
        destination.WriteAt(upload.Offset, std::string_view(data, static_cast<std::size_t>(count)));
        if (upload.PartialOn) upload.Partial->AddTransferredAmount(upload.Offset, count);
      } else {
        upload.Partial->AddSavedAmount(count);
        skippedUpTo = upload.Offset + count;
      }
      upload.Offset += count;
      ReportWork(true, skippedUpTo, upload.Offset);
    }
    // A short block, even an empty one, ends the upload. With blocks of 32768, a source of 100000
    // bytes gives three full blocks and one of 1696; one of 65536 needs a third read that returns
    // 0.
    if (count < upload.BlockSize) {
      destination.Close();
      // Slice comparison writes into the existing file, so a shorter source leaves an old tail:
      // updating 1200000 bytes from 1000000 calls for a cut to 1000000. The file is closed first,
      // and the length used is what was really read.
      if (upload.PartialOn && upload.FileSize < upload.DestSize) {
        try {
          Client.SetSize(upload.Path, upload.Offset);
        } catch (const ssh::SftpError&) {
          // The data is whole; a server that cannot cut the file keeps the longer one.
        }
      }
      return;
    }
  }
  // Reached only through AbortRequested, since a finished upload returns inside the loop.
  throw EKZFTPCanceled();
}

void TdmSyncFTP_SecureBlackBox::FTPPut(base::TStream& source, const FILETIME*,
                                       const AnsiString& remoteName, Int64 fileSize,
                                       Int64 startPos) {
  TUpload upload(source);
  upload.Path = ServerPath(remoteName);
  upload.FileSize = fileSize;
  upload.StartPos = startPos;
  upload.Partial = Traverser ? Traverser->Slices : nullptr;
  upload.BlockSize = AutoAdjustTransferBlock ? kAutoUploadBlock : UploadBlockSize;
  ReportWorkBegin(0);
  Guarded([&] {
    // The size is asked for only if comparison is enabled, which spares plain uploads a request.
    if (upload.Partial && upload.Partial->IsEnabled()) {
      upload.DestSize = ConfirmedDestinationSize(upload.Path, *upload.Partial);
    }
    if (upload.Partial) {
      upload.Partial->StartFile(upload.BlockSize, upload.DestSize, upload.FileSize);
    }
    // Read after the size check and StartFile, because comparison may have been turned off on the
    // way.
    upload.PartialOn = upload.Partial && upload.Partial->IsEnabled();
    // Comparison has to see every slice from the start, so it ignores startPos.
    upload.Offset = upload.PartialOn ? 0 : startPos;
    source.SetPosition(upload.Offset);
    if (upload.Partial && !upload.PartialOn) {
      // The division rounds down, so a startPos inside the third slice gives slice number 2.
      upload.Partial->ResumeAtSlice(static_cast<std::int32_t>(startPos / base::kDigestSliceSize));
    }
    upload.Block.resize(static_cast<std::size_t>(upload.BlockSize));
    // Done before the destination is opened, so a source that cannot be read does not empty the
    // server's file.
    ReadSourceBlock(upload);
    ssh::RemoteFile destination = OpenUploadDestination(upload);
    SendBlocks(upload, destination);
  });
}

void TdmSyncFTP_SecureBlackBox::FTPPutFile(const WideString& localFile, const FILETIME* fileTime,
                                           const AnsiString& remoteName, Int64 fileSize,
                                           Int64 startPos) {
  // Unless exclusive access is asked for, sharing allows writers too, so a file that another
  // program holds open for writing can still be uploaded.
  TLocalFileStream file(localFile, pw::GENERIC_READ,
                        ExclusiveLocalAccess ? 0 : pw::FILE_SHARE_READ | pw::FILE_SHARE_WRITE,
                        pw::OPEN_EXISTING);
  FTPPut(file, fileTime, remoteName, fileSize, startPos);
}

}  // namespace transports
