// The remote traverser: construction, the transport factory, the connection with its
// log-on and extra servers, and the side interface's answers.
#include "transports/FTPFolderTraverse.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <mutex>
#include <optional>

#include "base/BasicUtils.h"
#include "base/CommaText.h"
#include "base/IniFiles.h"
#include "base/MainThread.h"
#include "base/Paths.h"
#include "base/ProgramSwitches.h"
#include "base/RemoteUrls.h"
#include "base/RetryPause.h"
#include "base/SettingsStore.h"
#include "base/TextHelpers.h"
#include "base/WideFiles.h"
#include "platform/win/Exception.h"
#include "platform/win/Locale.h"
#include "platform/win/Text.h"
#include "profile/GlobalOptions.h"
#include "transports/Certificates.h"
#include "transports/SyncFTP.h"
#include "ui/SyncMainFormBase.h"
#include "ui/UserIO.h"

namespace transports {

namespace pw = platform::win;

namespace {

// A static inside a function is built at its first use, so a factory can be registered during the
// start-up of another source file, whatever the order in which the files are initialised.
std::mutex& FactoryLock() {
  static std::mutex lock;
  return lock;
}

TTransportFactory& FactorySlot() {
  static TTransportFactory factory;
  return factory;
}

constexpr std::string_view kRetryPasswordQuestion =
    "Login failed. The password is probably incorrect or it has been changed.\r\nWould you "
    "like to try to enter the correct, current password?";

// The words of a refused log-on, in upper case.
bool IsLogOnFailure(const WideString& message) {
  // The message is raised to upper case to match the list. 530 is FTP's reply code for a refused
  // log-on and catches refusals worded in another language.
  return base::ContainsAnyOf(pw::CharUpperW(message),
                             {u"530", u"LOGIN", u"LOGON", u"LOG ON", u"LOG IN", u"FORBIDDEN",
                              u"PASSWORD", u"INCORRECT", u"AUTHENT"});
}

// The host as a settings key: characters beyond one byte become "?".
AnsiString HostKeyText(const WideString& host) {
  AnsiString key;
  for (const char16_t c : host) key += c > 255 ? '?' : char(c);
  return key;
}

// "backup, SFTP, 22" gives three fields without their blanks. An empty text still gives one empty
// field, so the first field can be read without a check.
std::vector<WideString> SplitCommas(const WideString& text) {
  std::vector<WideString> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(u',', start);
    // After the last comma the length runs past the end of the text, and substr shortens it to
    // what is there.
    fields.push_back(base::TrimBlanksWide(text.substr(start, comma - start)));
    if (comma == WideString::npos) return fields;
    start = comma + 1;
  }
}

std::optional<int> DecimalNumber(const WideString& text) {
  const AnsiString digits = pw::WideToAnsi(text);
  int value = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole text must be a number: "22" gives 22, while "22x", an empty text and a value too
  // large for an int give nothing.
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
    return std::nullopt;
  }
  return value;
}

AnsiString AddressText(const void* address) {
  // Room for the 16 hexadecimal digits of a 64-bit address and the closing zero. A null address
  // prints as "00000000".
  char text[24];
  std::snprintf(text, sizeof text, "%08llX",
                static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(address)));
  return text;
}

}  // namespace

void SetTransportFactory(TTransportFactory factory) {
  std::lock_guard guard(FactoryLock());
  FactorySlot() = std::move(factory);
}

TTransportFactory TransportFactory() {
  std::lock_guard guard(FactoryLock());
  // Returns a copy, so callers run the factory after the lock is released and a replacement set
  // meanwhile does not disturb them.
  return FactorySlot();
}

// What the user last typed into the log-on dialog in this process; worker threads use it
// where they cannot ask.
TSharedAccount RememberedLogOn;

struct tKZFTPFolderTraverse::TServerChoice {
  int ServerNumber = 0;  // 0 the main server, n the n-th extra one
  WideString UrlHost;
  WideString HostInUse;
};

tKZFTPFolderTraverse::tKZFTPFolderTraverse(tRemoteSideOwner* owner, int methodCode)
    : ProfileRun(owner) {
  CreateTransport(methodCode);
}

std::unique_ptr<tKZFTPFolderTraverse> tKZFTPFolderTraverse::Create(tRemoteSideOwner* owner,
                                                                   int methodCode) {
  // The transport is obtained before the traverser is built, so an unknown method gives nullptr
  // here, where the constructor that takes only a method code throws.
  const TTransportFactory factory = TransportFactory();
  if (!factory) return nullptr;
  std::unique_ptr<TdmSyncFTP_Base> transport = factory(methodCode);
  if (!transport) return nullptr;
  return std::unique_ptr<tKZFTPFolderTraverse>(
      new tKZFTPFolderTraverse(owner, methodCode, std::move(transport)));
}

tKZFTPFolderTraverse::tKZFTPFolderTraverse(tRemoteSideOwner* owner, int methodCode,
                                           std::unique_ptr<TdmSyncFTP_Base> transport)
    : ProfileRun(owner) {
  UseTransport(methodCode, std::move(transport));
}

tKZFTPFolderTraverse::~tKZFTPFolderTraverse() {
  if (!Transport) return;
  // An exception that left a destructor would end the program, so failures to disconnect stop
  // here.
  try {
    if (Transport->IsConnected && Transport->FTPConnected()) Transport->FTPDisconnect();
  } catch (const std::exception&) {
    // A connection that cannot be closed cleanly is dropped with the transport.
  }
}

void tKZFTPFolderTraverse::CreateTransport(int methodCode) {
  const TTransportFactory factory = TransportFactory();
  std::unique_ptr<TdmSyncFTP_Base> transport = factory ? factory(methodCode) : nullptr;
  if (!transport) {
    throw EKZFTPNotConnected(u"No transport for method " +
                             pw::AnsiToWide(std::to_string(methodCode)) + u" is built in.");
  }
  UseTransport(methodCode, std::move(transport));
}

void tKZFTPFolderTraverse::UseTransport(int methodCode,
                                        std::unique_ptr<TdmSyncFTP_Base> transport) {
  // The traverser owns the transport; assigning a new one destroys the one before. This also
  // happens in the middle of connecting, when an extra server uses another protocol.
  Transport = std::move(transport);
  MethodCode = methodCode;
  // The transport keeps a plain pointer back to this object, so it must be set again for every new
  // transport.
  Transport->Traverser = this;
}

void tKZFTPFolderTraverse::CheckCancel() {
  if (AbortRequested() || (ProfileRun && ProfileRun->CheckTransferCancel())) {
    throw EKZFTPCanceled();
  }
}

void tKZFTPFolderTraverse::SetTransportTimeout() {
  // FTPTimeout counts seconds and the transport takes milliseconds: 30 becomes 30000.
  Transport->FTPSetTimeout(FTPTimeout.load() * 1000);
}

void tKZFTPFolderTraverse::LogLine(std::string_view line) const {
  if (ProfileRun) ProfileRun->TransferLogLine(line);
}

void tKZFTPFolderTraverse::LogException(std::string_view line) const {
  if (scan::FTPExceptionLogging()) LogLine(line);
}

void tKZFTPFolderTraverse::RememberFailure(const std::exception& error) {
  const auto* known = dynamic_cast<const pw::Exception*>(&error);
  // Only the platform's own exceptions carry an address; others are reported with a null one.
  LastErrorText = pw::WideToAnsi(pw::ExceptionMessage(error)) + " at " +
                  AddressText(known ? known->Address() : nullptr);
  ErrorText = LastErrorText;
}

// --- Connection ------------------------------------------------------------------------------

bool tKZFTPFolderTraverse::Connect(const WideString& url, bool unattended, bool includeSubfolders,
                                   WideString& serverFolder, WideString& serverName) {
  serverFolder.clear();
  serverName.clear();
  TConnectOptions options;
  options.Unattended = unattended;
  options.IncludeSubfolders = includeSubfolders;
  options.TryExtraServers = true;
  options.MayShowDialog = true;
  options.FolderNeeded = true;
  options.MayRetryLogOn = true;
  return Connect(url, SideSettings(), options);
}

bool tKZFTPFolderTraverse::Connect(const WideString& url, profile::TFTPSettings& settings,
                                   const TConnectOptions& options) {
  VmsPathMode = false;
  ExclusiveLocalAccess = options.ExclusiveLocalAccess;
  // Cleared before anything can fail, so that the caller cannot take an earlier log-on for one
  // entered now.
  if (options.EnteredPassword) options.EnteredPassword->clear();
  if (options.EnteredUser) options.EnteredUser->clear();
  LastErrorText.clear();

  WideString cleanUrl = url;
  // In a URL with the credentials marker a backslash may belong to the user name or password, so
  // such a URL is left as it is.
  if (cleanUrl.find(base::kCredentialsMarker) == WideString::npos) {
    std::replace(cleanUrl.begin(), cleanUrl.end(), u'\\', u'/');
  }
  // Set by the first connect alone; connecting again with another URL keeps the first root.
  if (RootUrl.empty()) RootUrl = cleanUrl;
  const base::TUrlParts parts = base::SplitUrl(cleanUrl, settings.ExtraFlag);

  IncludeSubfolders = options.IncludeSubfolders;
  ChangesFolders = options.IncludeSubfolders || !parts.Folder.empty() || !options.FolderNeeded;
  // From here on the object works with its own copy. A port taken from an extra server stays in
  // it; the server index and the rotation count are what is written back to the caller's settings.
  Settings = settings;
  if (!options.IncludeSubfolders) profile::NonRecursiveListMode(Settings.ListingMode);
  if (Transport->NamesAlwaysUtf8()) Settings.OptionBits |= option_bits::kUtf8Names;

  TLogOn logOn;
  // Asking again needs a place to return the new password, the main thread for the dialog and a
  // start that was not silent.
  logOn.MayPromptAgain = options.MayRetryLogOn && options.EnteredPassword && base::IsMainThread() &&
                         !base::SilentStart.load();
  // A typed password goes back to the caller if the caller insists or if the URL already held one.
  logOn.ReturnPassword = options.ReturnPasswordAlways || !parts.Password.empty();
  logOn.User = parts.User;
  logOn.Password = parts.Password;

  LoadFTPSettings();
  TServerChoice choice;
  choice.UrlHost = parts.Host;
  choice.HostInUse = parts.Host;
  ChooseServer(choice, settings);
  UseProgramWideAccount(logOn);

  const bool connected = ConnectLoop(parts, choice, logOn, options, settings);
  // Entered is set by the dialog alone, so credentials from the URL, the shared account or an
  // earlier dialog are not reported as newly typed.
  if (connected && logOn.Entered) {
    if (options.EnteredUser) *options.EnteredUser = logOn.User;
    if (options.EnteredPassword && logOn.ReturnPassword) *options.EnteredPassword = logOn.Password;
  }
  const int wanted = option_bits::kReplaceNames | option_bits::kCustomPairs;
  // Both option bits must be set. The pairs are loaded once and kept for later connects.
  if ((Settings.OptionBits & wanted) == wanted && !ReplacementPairs) LoadReplacementPairs();
  return connected;
}

void tKZFTPFolderTraverse::ChooseServer(TServerChoice& choice, profile::TFTPSettings& settings) {
  const bool rotate = RotateInParallel.load();
  if (rotate) {
    // Each connect moves one server on. With two extra servers, counts 1, 2 and 3 use the main
    // server, extra 1 and extra 2; count 4 finds no third one and falls back to the main server
    // with the count at 1.
    settings.ServerRotation += 1;
    Settings.ServerRotation = settings.ServerRotation;
    Settings.ServerIndex = settings.ServerRotation - 1;
  }
  const int wanted = Settings.ServerIndex;
  if (wanted < 1) return;
  // NextExtraServer adds one before it looks, so the search starts one below the wanted number.
  choice.ServerNumber = wanted - 1;
  if (NextExtraServer(choice)) return;
  // Without rotation the index names one particular server; if its entry is gone, connecting fails
  // instead of going elsewhere.
  if (!rotate) throw EKZFTPNotConnected(u"Replacement Server Processing Error");
  settings.ServerRotation = Settings.ServerRotation = 1;
  settings.ServerIndex = Settings.ServerIndex = 0;
  // The failed search has already raised the number, so it must be put back to 0 for the main
  // server.
  choice.ServerNumber = 0;
  choice.HostInUse = choice.UrlHost;
  LogLine("Using main server");
}

void tKZFTPFolderTraverse::UseProgramWideAccount(TLogOn& logOn) const {
  if (!AllProfilesShareOneAccount()) return;
  const TAccount global = GlobalFTPAccount.Get();
  // The shared account fills in a missing user, or a missing password for the same user. A
  // different user without a password is left alone and may be asked for one.
  if (logOn.User.empty() || (logOn.User == global.User && logOn.Password.empty())) {
    logOn.User = global.User;
    logOn.Password = global.Password;
  }
}

bool tKZFTPFolderTraverse::NextExtraServer(TServerChoice& choice) {
  choice.ServerNumber += 1;
  // The key is built from the URL's host, not the host in use, so the numbering goes on in the
  // same list after a switch. For "myhost" the first key is "replace_myhost-1", with a value such
  // as "backup,SFTP,22"; protocol and port may be left out.
  const AnsiString key =
      "replace_" + HostKeyText(choice.UrlHost) + "-" + std::to_string(choice.ServerNumber);
  const WideString value = pw::AnsiToWide(ReadExtraServerValue(key));
  if (value.empty()) return false;

  const std::vector<WideString> fields = SplitCommas(value);
  choice.HostInUse = fields[0];
  LogLine("Using extra server " + std::to_string(choice.ServerNumber));
  if (fields.size() > 1) SwitchTransportForProtocol(pw::CharUpperW(fields[1]));
  if (fields.size() > 2) {
    // A port that is not a number leaves the current one in place.
    if (const std::optional<int> port = DecimalNumber(fields[2])) Settings.Port = *port;
  }
  return true;
}

AnsiString tKZFTPFolderTraverse::ReadExtraServerValue(const AnsiString& key) const {
  const std::unique_ptr<base::TKZIniFile> presets = base::OpenIniNextToProgram({u"presets"}, false);
  // Once the presets file exists it alone decides: a key missing there reads as empty and ends the
  // list, without a look into the settings store.
  if (presets && base::WideFileExists(presets->FileName())) {
    return presets->ReadString("ExtraServers", key, "");
  }
  return base::ReadSetting(key, "ExtraServers", false);
}

void tKZFTPFolderTraverse::SwitchTransportForProtocol(const WideString& protocol) {
  // A protocol that gives no method keeps the present transport.
  if (const std::optional<int> method = ExtraServerMethod(protocol, MethodCode)) {
    CreateTransport(*method);
  }
}

bool tKZFTPFolderTraverse::CertificateStandsForCredentials() const {
  if (!Transport->ClientCertificateLogsOn()) return false;
  // Naming a certificate is not enough, it must also be in the list; otherwise the user is still
  // asked for missing credentials.
  return !Settings.Certificate.empty() && ClientCertificates.Find(Settings.Certificate) > 0;
}

bool tKZFTPFolderTraverse::NeedsPrompt(const TLogOn& logOn, const TServerChoice& choice,
                                       const TConnectOptions& options) const {
  // After a refused log-on the main server leads to a new prompt even for an unattended connect,
  // but not in a silent start or a service, where nobody could answer.
  if (logOn.RetryAfterFailure && !base::SilentStart.load() && !base::RunningAsService.load() &&
      choice.ServerNumber == 0) {
    return true;
  }
  return !options.Unattended && Transport->NeedsLogOn() && !CertificateStandsForCredentials() &&
         (logOn.User.empty() || logOn.Password.empty());
}

bool tKZFTPFolderTraverse::AskForCredentials(TLogOn& logOn, const WideString& url,
                                             const TConnectOptions& options) {
  if (!(base::IsMainThread() && options.MayShowDialog)) {
    // Without a dialog the last typed account must serve. It is used only if both user and
    // password are there; half an account counts as missing.
    const TAccount remembered = RememberedLogOn.Get();
    if (remembered.User.empty() || remembered.Password.empty()) {
      throw KZFTPPasswordMissingException(u"User name or password is missing");
    }
    logOn.User = remembered.User;
    logOn.Password = remembered.Password;
    return true;
  }
  TFSyncFTP carrier;
  WideString resultUrl;
  carrier.AskLogOnInfo(url, false, resultUrl, options.Unattended);
  // A dismissed dialog is no exception: Connect returns false and the reason stays in
  // LastErrorText.
  if (carrier.PromptStatus != psCredentialsAvailable) {
    LastErrorText = "User name or password is missing";
    ErrorText = LastErrorText;
    return false;
  }
  logOn.User = base::TrimBlanksWide(carrier.edUser);
  logOn.Password = base::TrimBlanksWide(carrier.edPassword);
  RememberedLogOn.Set({logOn.User, logOn.Password});
  logOn.Entered = true;
  return true;
}

bool tKZFTPFolderTraverse::ConnectLoop(const base::TUrlParts& url, TServerChoice& choice,
                                       TLogOn& logOn, const TConnectOptions& options,
                                       profile::TFTPSettings& callerSettings) {
  // The address for the prompt is put together without the user name and password.
  const WideString urlText = url.Scheme + url.Host + url.Folder;
  // Each pass tries one server or one new password; the extra servers and prompts are few.
  for (;;) {
    if (NeedsPrompt(logOn, choice, options) && !AskForCredentials(logOn, urlText, options)) {
      return false;
    }
    // Built anew on each pass, because the failure before may have changed the host, the port, the
    // password or the transport itself.
    TTransportParameters parameters;
    parameters.Protocol = pw::WideToAnsi(url.Scheme);
    parameters.Host = pw::WideToAnsi(choice.HostInUse);
    parameters.User = pw::WideToUtf8(logOn.User);
    parameters.Password = pw::WideToUtf8(logOn.Password);
    parameters.ServerFolder = EncodeServerName(url.Folder);
    parameters.TimeoutMs = FTPTimeout.load() * 1000;
    parameters.Settings = Settings;
    parameters.ExclusiveLocalAccess = ExclusiveLocalAccess;
    Transport->FTPSetParameters(parameters);
    ConnectedFolder = url.Folder;
    base::ProtocolLogLine("");
    base::ProtocolLogLine("Next FTP server: " + pw::WideToUtf8(choice.HostInUse));
    try {
      OpenConnection(choice, options.Unattended);
      TimeOffsetHours = Transport->Settings.ExtraValue;
      // The server that answered is recorded in all three settings. If extra server 2 worked, the
      // next connect without rotation starts with number 2 again.
      Transport->Settings.ServerIndex = choice.ServerNumber;
      callerSettings.ServerIndex = choice.ServerNumber;
      Settings.ServerIndex = choice.ServerNumber;
      return true;
    } catch (const std::exception& error) {
      // A cancel is thrown on from in there. For other failures, false means that nothing is left
      // to try, and the last error text tells the caller why.
      if (!ShouldTryAgain(error, logOn, choice, options)) return false;
    }
  }
}

void tKZFTPFolderTraverse::OpenConnection(const TServerChoice& choice, bool unattended) {
  if (Transport->FTPConnected()) Disconnect();
  EnteredFolder.clear();
  const int timeoutMs = FTPTimeout.load() * 1000;
  base::ProtocolLogLine(" FTPConnect with timeout = " + std::to_string(timeoutMs));
  Transport->FTPConnect(timeoutMs, unattended);
  // Some transports contact nobody when they connect. For an extra server a folder check then
  // shows whether it is really there, so that a dead one is passed over now and not at the first
  // transfer.
  if (choice.ServerNumber > 0 && !Transport->ConnectReachesServer() &&
      !FolderExists(ConnectedFolder, false)) {
    throw EKZFTPNotConnected(u"WebDAV Error");
  }
  TakeServerBasePath();
}

bool tKZFTPFolderTraverse::ShouldTryAgain(const std::exception& error, TLogOn& logOn,
                                          TServerChoice& choice, const TConnectOptions& options) {
  // Rethrows the exception that ConnectLoop is handling, so this method may be called only from
  // within a catch block.
  if (dynamic_cast<const EKZFTPCanceled*>(&error)) throw;
  RememberFailure(error);
  const WideString message = pw::ExceptionMessage(error);
  if (ProfileRun && !AbortRequested()) {
    const auto* known = dynamic_cast<const pw::Exception*>(&error);
    LogException("FTP Exception (3): " + pw::ExceptionClassName(error) + " " +
                 pw::WideToUtf8(message) + " @ " + AddressText(known ? known->Address() : nullptr));
  }
  const bool logOnFailure = IsLogOnFailure(message);
  const std::string_view advice = Transport->LogOnRefusalAdvice();
  if (logOnFailure && !advice.empty()) {
    LogLine(advice);
    if (logOn.MayPromptAgain && base::IsMainThread()) ui::ESCWarning(AnsiString(advice), false);
  }
  // A new password is tried before another server. If the refused one was empty there is nothing
  // to doubt, and the question is skipped.
  if (logOn.MayPromptAgain && logOnFailure &&
      (logOn.Password.empty() ||
       ui::UserDecision(AnsiString(kRetryPasswordQuestion), /*defaultAnswer=*/true,
                        /*allowCancel=*/false, /*unused=*/false, 60))) {
    // Both changes steer the next pass: the flag brings up the prompt for the main server, and the
    // empty password does so for an extra one unless the connect is unattended.
    logOn.Password.clear();
    logOn.RetryAfterFailure = true;
    return true;
  }
  return options.TryExtraServers && NextExtraServer(choice);
}

void tKZFTPFolderTraverse::TakeServerBasePath() {
  ServerBasePath.clear();
  if (Transport->Settings.ExtraFlag) {
    base::ProtocolLogLine(" Path is absolute");
    return;
  }
  WideString path = DecodeServerName(Transport->FTPRetrieveCurrentDir());
  if (!Transport->KeepBlanksInPaths()) path = base::TrimBlanksWide(path);
  base::ProtocolLogLine(" Server base path: " + pw::WideToUtf8(path));
  // A base path is kept only if it starts with "/" and has more after it: "/home/data" stays,
  // while "/" adds nothing. The test for an empty path must come before front(), which needs a
  // character to read.
  if (path == u"/" || path.empty() || path.front() != u'/') {
    base::ProtocolLogLine(" Server base path cleared");
    return;
  }
  ServerBasePath = path;
}

void tKZFTPFolderTraverse::LoadReplacementPairs() {
  // Created even if no pairs follow, because Connect takes an existing list as loaded. Repeated
  // entries are dropped and the first one keeps its place.
  ReplacementPairs = std::make_unique<std::vector<WideString>>();
  for (const WideString& entry : base::CommaTextToList(LoadCustomReplacements())) {
    if (std::find(ReplacementPairs->begin(), ReplacementPairs->end(), entry) ==
        ReplacementPairs->end()) {
      ReplacementPairs->push_back(entry);
    }
  }
}

void tKZFTPFolderTraverse::Disconnect() {
  try {
    Transport->FTPDisconnect();
  } catch (const std::exception&) {
    // Closing is best effort: the next connect starts afresh.
  }
}

void tKZFTPFolderTraverse::Reconnect() {
  CheckCancel();
  SetTransportTimeout();
  Disconnect();
  ui::ProcessMessagesIfMainThread();
  // Closing may take time and the message loop may bring a cancel, so this is checked again before
  // a new connection is opened.
  CheckCancel();
  Transport->FTPEnsureConnected();
}

void tKZFTPFolderTraverse::EnsureConnected() {
  CheckCancel();
  SetTransportTimeout();
  try {
    // Thrown to reach the handler below, so that a missing connection and a stale one take the
    // same way.
    if (!Transport->FTPConnected()) throw EKZFTPNotConnected(u"not connected");
    // The transport may still believe in a connection the server has dropped; a question the
    // server must answer settles it.
    Transport->FTPRetrieveCurrentDir();
    return;
  } catch (const EKZFTPCanceled&) {
    throw;
  } catch (const std::exception&) {
    // Dropped or stale: connect again below.
  }
  ui::ProcessMessagesIfMainThread();
  CheckCancel();
  Reconnect();
  ui::ProcessMessagesIfMainThread();
  CheckCancel();
  // The new connection has to answer as well. A failure here goes to the caller, and
  // EnsureConnectedRetrying builds its attempts on that.
  Transport->FTPRetrieveCurrentDir();
}

bool tKZFTPFolderTraverse::StillConnected() {
  if (!Transport) return false;
  // A connection the transport reports is believed without asking the server; only a missing one
  // starts an attempt to restore it.
  if (Transport->FTPConnected()) return true;
  try {
    EnsureConnected();
  } catch (const std::exception&) {
    // Whether it came back is all that is asked.
  }
  return Transport->FTPConnected();
}

void tKZFTPFolderTraverse::EnsureConnectedRetrying() {
  for (int attempt = 0;; ++attempt) {
    try {
      EnsureConnected();
      return;
    } catch (const EKZFTPCanceled&) {
      throw;
    } catch (const std::exception& error) {
      ui::ProcessMessagesIfMainThread();
      Disconnect();
      try {
        Reconnect();
      } catch (const EKZFTPCanceled&) {
        throw;
      } catch (const std::exception&) {
        // The next attempt reports what still fails.
      }
      CheckCancel();
      // The first attempt is number 0, so 3 retries allow four attempts in all. An error judged
      // permanent ends the loop at once. What is thrown on is the failure of EnsureConnected, not
      // that of the Reconnect after it.
      if (attempt >= FTPRetries.load() || IsPermanentError(pw::ExceptionMessage(error))) throw;
      WaitBeforeRetry(attempt);
    }
  }
}

void tKZFTPFolderTraverse::WaitBeforeRetry(int attempt) {
  // The pause grows with the attempts: none after attempt 0, three steps after attempt 3, and
  // never more than 20.
  PauseSteps(std::min(attempt, 20));
}

void tKZFTPFolderTraverse::PauseSteps(int steps) {
  for (int step = 0; step < steps; ++step) {
    // Waiting in short steps keeps the window responsive and lets a cancel end the pause early.
    base::RetryPause(250);
    ui::ProcessMessagesIfMainThread();
    CheckCancel();
  }
}

}  // namespace transports
