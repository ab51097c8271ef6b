// The WebDAV transport of method code 4.
#include "transports/webdav/SyncFTP_CISWebDAVDM.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include "base/BasicUtils.h"
#include "base/DateTexts.h"
#include "base/LocalisableTexts.h"
#include "base/Paths.h"
#include "base/RemoteUrls.h"
#include "base/SettingsStore.h"
#include "base/SyncFileHelpers.h"
#include "base/TextHelpers.h"
#include "platform/win/FileTime.h"
#include "platform/win/Text.h"
#include "transports/ClientFailures.h"
#include "transports/FTPFolderTraverse.h"
#include "transports/FtpListing.h"
#include "transports/LocalFileStream.h"
#include "transports/TransportErrorTexts.h"
#include "transports/TransportHelpers.h"
#include "transports/WebRequests.h"
#include "transports/XmlText.h"
#include "ui/SyncMainFormBase.h"
#include "ui/UserIO.h"

namespace transports {
namespace {

namespace http = platform::http;
namespace net = platform::net;
namespace pw = platform::win;

// Progress is reported from this many bytes on; an upload of at least this size whose
// progress stayed short did not reach the server whole.
constexpr Int64 kProgressThreshold = 8192;
constexpr auto kRetryPause = std::chrono::milliseconds(100);
// Redirections a download follows before it gives up.
constexpr int kMaxRedirects = 5;
constexpr const char* kUserAgent = "Mozilla/4.0 (compatible)";

// Shared by the PROPFIND bodies and the PROPPATCH body of FTPSetFileTime.
constexpr std::string_view kXmlHead = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
constexpr const char* kXmlContentType = "Content-Type: application/xml; charset=utf-8";

// Comparing the sizes first saves converting texts that cannot match. Only ASCII letters are
// folded.
bool SameAsciiNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && base::UpperCaseAscii(a) == base::UpperCaseAscii(b);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameAsciiNoCase(text.substr(0, prefix.size()), prefix);
}

// The three forms a server may be asked in: all properties, three named ones, or no body at all,
// which WebDAV treats as a request for all. Propfind steps through them when the first listing
// brings nothing.
std::string PropfindBody(int strategy) {
  switch (strategy) {
    case 0:
      return std::string(kXmlHead) + "<D:propfind xmlns:D=\"DAV:\"><D:allprop/></D:propfind>";
    case 1:
      return std::string(kXmlHead) +
             "<D:propfind xmlns:D=\"DAV:\"><D:prop><D:getcontentlength/><D:resourcetype/>"
             "<D:getlastmodified/></D:prop></D:propfind>";
    default:
      return {};
  }
}

// "Tue, 15 Nov 1994 08:12:31 GMT" of a file time taken as UTC.
std::string InternetDate(const FILETIME& time) {
  // The names are fixed English ones because an HTTP date does not follow the system's language.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  pw::SYSTEMTIME parts;
  // The month check also guards the index into kMonths below. A time that cannot be converted
  // gives an empty text.
  if (!pw::FileTimeToSystemTime(time, parts) || parts.wMonth < 1 || parts.wMonth > 12) return {};
  char text[48];
  std::snprintf(text, sizeof text, "%s, %02u %s %04u %02u:%02u:%02u GMT",
                kDays[parts.wDayOfWeek % 7], parts.wDay, kMonths[parts.wMonth - 1], parts.wYear,
                parts.wHour, parts.wMinute, parts.wSecond);
  return text;
}

// A listed time as UTC; 0 when it cannot be read. Sets the flag when it was an Internet date.
TDateTime ListedTime(const std::string& value, bool& internetDate) {
  // Two notations are tried in turn, the time stamp first; the flag is touched only when the
  // second one was needed.
  TDateTime local = base::ParseUtcTimeStamp(value);
  if (local <= 0) {
    local = base::InternetDateToLocal(pw::AnsiToWide(value));
    if (local > 0) internetDate = true;
  }
  if (local <= 0) return 0;
  // The parsed value is handled as local time, and the way through a file time turns it into UTC.
  return base::FileTimeToDateTimeRaw(base::DateTimeToFileTime(local));
}

// A whole decimal number and nothing else.
std::optional<long long> WholeNumber(const std::string& text) {
  // Refused here because strtoll would report an empty text as 0 with nothing left over.
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  // The end pointer must stand on the terminator: "123" gives 123, while "123 kB" stops at the
  // blank and gives no value.
  const long long value = std::strtoll(text.c_str(), &end, 10);
  return end && *end == 0 ? std::optional<long long>(value) : std::nullopt;
}

// Servers mark a folder in one of two ways: an "iscollection" property with a positive number such
// as "1", or a "resourcetype" whose child element names contain "collection".
bool MarksCollection(const TDavProperty& property) {
  return (Contains(property.name, "iscollection") && std::atoi(property.value.c_str()) > 0) ||
         (Contains(property.name, "resourcetype") && Contains(property.value, "collection"));
}

bool IsStatus(const http::StatusError& error, std::initializer_list<int> statuses) {
  for (int status : statuses) {
    if (error.Status() == status) return true;
  }
  return false;
}

// A source reading the stream from its start.
http::Request WithStreamBody(http::Request request, base::TStream& source) {
  // The request is a copy, so a caller can build a fresh one for each attempt. The stream is held
  // by reference and must outlive the sending. Size and position are set here, and the rewind
  // callback lets the client go back within the body when it has to send part of it again.
  const Int64 size = source.Size();
  source.SetPosition(0);
  request.sourceSize = size;
  request.source = [&source](char* buffer, std::size_t count) {
    return std::size_t(source.Read(buffer, int(count)));
  };
  request.rewind = [&source](std::int64_t offset) {
    source.SetPosition(offset);
    return true;
  };
  return request;
}

// Sets a flag for as long as it lives.
class TListingFlag {
 public:
  // Without a traverser there is no flag to set and both ends do nothing.
  explicit TListingFlag(tKZFTPFolderTraverse* traverser)
      : flag_(traverser ? &traverser->ListingInProgress : nullptr) {
    if (flag_) *flag_ = true;
  }
  // Runs when an exception leaves the scope too, so a failed listing does not leave the traverser
  // marked as listing. The flag goes to false, not back to an earlier value.
  ~TListingFlag() {
    if (flag_) *flag_ = false;
  }
  // A copy would clear the flag at its own end while the first object is still in use.
  TListingFlag(const TListingFlag&) = delete;
  TListingFlag& operator=(const TListingFlag&) = delete;

 private:
  bool* flag_;
};

}  // namespace

// The handlers are installed once and serve all requests of this object. Those for progress
// capture the object itself, so it has to stay at its address while the client can call them. Both
// directions end in OnProgress, which FTPPut relies on to judge whether an upload arrived whole.
TdmCISWebDAV::TdmCISWebDAV() {
  Client.events.requestSent = [](const std::vector<std::string>& lines) {
    if (!base::ThreadProtocolLogOpen()) return;
    base::ProtocolLogLine(" WEBDAV REQUEST METHOD ");
    for (const std::string& line : lines) base::ProtocolLogLine(line);
  };
  Client.events.sendProgress = [this](std::int64_t done, std::int64_t total) {
    if (base::ThreadProtocolLogOpen()) {
      base::ProtocolLogLine("SendProgress: " + std::to_string(done) + " of " +
                            std::to_string(total));
    }
    OnProgress(done, total);
  };
  Client.events.receiveProgress = [this](std::int64_t done, std::int64_t total) {
    OnProgress(done, total);
  };
}

TdmCISWebDAV::~TdmCISWebDAV() = default;

// Gives an object that has not been through FTPSetParameters a private state, so the other methods
// can use the result without a null check.
TWebDavRunState& TdmCISWebDAV::RunState() {
  if (!runState_) runState_ = std::make_shared<TWebDavRunState>();
  return *runState_;
}

// ---- Requests ------------------------------------------------------------------------------

http::Response TdmCISWebDAV::Send(http::Request request) {
  // Goes round again only for a redirected GET. With a limit of 5, a sixth redirection ends in the
  // error below. The request is this method's own copy, so the caller's URL stays as it was and a
  // later retry begins at the first address again.
  for (int redirects = 0;; ++redirects) {
    http::Response response = Client.Perform(request);
    if (base::ThreadProtocolLogOpen()) {
      base::ProtocolLogLine(" WEBDAV RESPONSE RECEIVED, Method: " + request.method +
                            ", URL=" + request.url);
      for (const std::string& line : response.headers) base::ProtocolLogLine(line);
    }
    const std::string server = response.Header("Server");
    // What the server calls itself decides whether uploads carry the file time in a header. In the
    // last form the version starts at index 17 and five characters of it are compared as text,
    // hence the minimum length of 22. The flag is only switched on here; FTPSetParameters sets it
    // anew.
    if (server.starts_with("AppleDotMacServer-1B5411") ||
        server.starts_with("AppleDotMacServer-CrushFTP") ||
        (server.starts_with("CrushFTP Version") && server.size() >= 22 &&
         server.substr(17, 5) >= "4.3.4")) {
      ServerTakesLastModified = true;
    }
    // 304 passes as an answer although it lies in the redirection range, since it names no other
    // address.
    if (response.status < 300 || response.status == 304) return response;
    // The status travels in the exception, where ShouldRetry, Propfind, FTPMakeDir and FTPRename
    // read it to choose what to do next.
    if (response.status >= 400) throw http::StatusError(response.status, response.reason);
    const std::string location = response.Header("Location");
    if (request.method == "GET" && !location.empty() && redirects < kMaxRedirects) {
      base::ProtocolLogLine(" Trying to process redirect.");
      // A location such as "/new/a.txt" is a path on the same server and needs the base put in
      // front; a complete URL is taken as it is.
      request.url = location.starts_with("/") ? BaseUrl + location : location;
      continue;
    }
    // Other methods are not sent on to a new address. A redirected DELETE is reported as a
    // refusal, ahead of the advice to change the profile.
    if (request.method == "DELETE") throw EKZFTPAccessDenied("CANNOT DELETE THIS FOLDER");
    ui::ESCWarning(
        "The WebDAV server has a new address. Please specify " + location + " in the profile.",
        false);
    throw EKZFTPNoRedirection("Redirection not supported.");
  }
}

// The inner of the three retry layers (transports/README.md, "Retries"): one request again,
// a short pause apart, where a connection dropped or the server failed; the traverser's passes
// come on top.
bool TdmCISWebDAV::ShouldRetry(const net::Error& error, int retriesMade) {
  // The count is of repeats already made, so with the 5 from FTPSetParameters an operation runs at
  // most six times.
  if (retriesMade >= MaxRetries || AbortRequested) return false;
  const int code = HttpErrorCode(error);
  // A full server will not recover by repeating, so this leaves the retry loop as an exception of
  // its own kind. 413 and 507 are the HTTP statuses for a body too large and for insufficient
  // storage.
  if (code == 413 || code == 507) throw EKZFTPAllocationExceeded(base::txtWebSpaceIsFull());
  // Done ahead of the decision, so the connection is dropped even when no repeat follows.
  if (code == -1) Client.ResetAndClose();
  const std::string message = base::UpperCaseAscii(HttpErrorText(error));
  // Either the code or a phrase in the message makes a failure worth repeating. The messages are
  // compared in capitals, except for the last one, which must match exactly.
  const bool retryable = code == 10049 || code == 10053 || code == 10054 || code == 10038 ||
                         code == 500 || code == 502 || Contains(message, "SOCKET ERROR") ||
                         Contains(message, "PROXY ERROR") || Contains(message, "INTERNAL SERVER") ||
                         std::string_view(error.what()) == "Bad server response";
  // Code 10060 rules out a repeat even when its message contains one of the phrases above.
  if (!retryable || code == 10060) return false;
  // Handling window messages before and after the pause gives an abort by the user the chance to
  // arrive; the last line then sees it and stops the repeats.
  ui::ProcessMessagesIfMainThread();
  std::this_thread::sleep_for(kRetryPause);
  ui::ProcessMessagesIfMainThread();
  // The repeat starts on a new connection and not on the one that has just failed.
  Client.ResetAndClose();
  return !AbortRequested;
}

// The operation may run several times, so it must bring its own starting conditions: Download
// resets the target position, and FTPPut builds its request with WithStreamBody inside the
// operation.
void TdmCISWebDAV::Retrying(const Operation& operation) {
  RepeatAfterFailures(
      operation,
      [this](const net::Error& error, int repeats) { return ShouldRetry(error, repeats); },
      "WebDAV");
}

// Stands outside Retrying wherever both are used, so errors are translated only once the repeats
// are used up and ShouldRetry still sees the network error itself.
void TdmCISWebDAV::Mapped(const Operation& operation) {
  WithTransportErrors(operation);
}

// ---- URLs ----------------------------------------------------------------------------------

AnsiString TdmCISWebDAV::ServerPath(const AnsiString& name) const {
  // With "/docs" as current folder, "a.txt" becomes "/docs/a.txt"; in the root it becomes
  // "/a.txt"; a name that starts with "/" is complete already. The result also serves as key for
  // aliases and known folders, so both sides must form it the same way.
  if (name.starts_with("/")) return name;
  if (CurrentFolder != "/") return base::NormalizePathA(CurrentFolder + "/" + name, '/');
  return "/" + name;
}

AnsiString TdmCISWebDAV::BuildUrl(const AnsiString& name, bool trailingSlash, bool withBase) const {
  const AnsiString path = ServerPath(name);
  AnsiString url;
  // A shown name may differ from the last part of the resource's address. ApplyProperty stored the
  // address under the path in capitals, and it is complete and encoded, so the steps for an empty
  // URL are passed over.
  if ((Settings.OptionBits & kWebDavDisplayNames) && runState_) {
    std::lock_guard lock(runState_->lock);
    const auto alias = runState_->aliases.find(base::UpperCaseAscii(path));
    if (alias != runState_->aliases.end()) url = alias->second;
  }
  if (url.empty()) {
    if (withBase) {
      url = TrimChars(BaseUrl, " ");
      if (url.empty()) throw EKZFTPError("WebDAV: no server specified in the URL.");
    }
    if (!path.empty() && path != "/") {
      // The path brings its own leading slash, so one at the end of the base would be doubled.
      if (url.ends_with("/")) url.pop_back();
      // A "?" in a name would end the path and start a query.
      std::string encoded;
      for (char c : EncodeUrlBytes(path.starts_with("/") ? path : "/" + path, 0)) {
        encoded += c == '?' ? std::string("%3F") : std::string(1, c);
      }
      url += encoded;
    } else if (url.empty()) {
      // The root asked for without a base would otherwise leave an empty URL.
      url = "/";
    }
  }
  if (trailingSlash && !url.ends_with("/")) url += "/";
  return url;
}

// ---- Parameters and connection -------------------------------------------------------------

void TdmCISWebDAV::FTPSetParameters(const TTransportParameters& parameters) {
  // Starts from the profile's values each time; what was learned about the server comes back from
  // the run state further down. The traverser must be set before this call for the state to be
  // shared.
  Settings = parameters.Settings;
  ExclusiveLocalAccess = parameters.ExclusiveLocalAccess;
  ServerTakesLastModified = Settings.ExtraMode == 2;
  PrefixedTimeHeader = Contains(base::UpperCaseAscii(parameters.Host), kPrefixedTimeHeaderDomain);
  AbortRequested = false;
  MaxRetries = 5;
  // A listing mode outside 0 to 2 starts with form 0, the request for all properties.
  Strategy = Settings.ListingMode >= 0 && Settings.ListingMode <= 2 ? Settings.ListingMode : 0;

  BaseUrl = WebSiteRoot(parameters.Protocol, parameters.Host, Settings.Port);

  scan::tRemoteSideOwner* run = Traverser ? Traverser->ProfileRun : nullptr;
  // The transports of one run that talk to the same base URL share one state: known folders,
  // aliases, the time property and the UTF-8 finding. The cast is unchecked and relies on the
  // key's "WebDAV " prefix being kept for this type. Without a run the state belongs to this
  // object alone.
  runState_ = run ? std::static_pointer_cast<TWebDavRunState>(
                        run->TransportMemory("WebDAV " + base::UpperCaseAscii(BaseUrl),
                                             [] { return std::make_shared<TWebDavRunState>(); }))
                  : std::make_shared<TWebDavRunState>();
  {
    std::lock_guard lock(runState_->lock);
    // Only the first user of the state fills in the defaults, so a later connection does not
    // overwrite the time property an earlier one found in a listing.
    if (runState_->timePropertyName.empty()) {
      runState_->timePropertyName = "a:getlastmodified";
      runState_->timePropertyNamespace = "DAV:";
      runState_->internetDates = false;
    }
    // The settings have just been replaced by those of the profile, so the UTF-8 bit found in an
    // earlier answer has to be put back, for the traverser as well.
    if (runState_->utf8Answers) {
      Settings.OptionBits |= option_bits::kUtf8Names;
      if (Traverser) Traverser->Settings.OptionBits |= option_bits::kUtf8Names;
    }
  }

  // Proxy type 1 lets the client choose the way to authenticate; other settings use Basic.
  Client.SetOptions(WebClientOptions(
      parameters, kUserAgent, Settings.ProxyType == 1 ? http::Auth::Automatic : http::Auth::Basic));
}

// Sends nothing itself; the first request shows whether the server answers. Setting the pending
// flag allows the next Propfind to try other request forms, and -1 marks the free space as unknown
// until a listing reports it.
void TdmCISWebDAV::FTPConnect(int timeoutMs, bool) {
  AbortRequested = false;
  Client.ClearAbort();
  Client.SetTimeout(timeoutMs);
  FirstListingPending = true;
  FreeSpace = -1;
  IsConnected = true;
}

void TdmCISWebDAV::FTPDisconnect() {
  IsConnected = false;
  Client.ResetAndClose();
}

// The old connection and any earlier abort are cleared before the base class does its part, so
// neither can spoil the next request.
void TdmCISWebDAV::FTPEnsureConnected() {
  AbortRequested = false;
  Client.ResetAndClose();
  Client.ClearAbort();
  TdmSyncFTP_Base::FTPEnsureConnected();
}

void TdmCISWebDAV::FTPAbort() {
  // Set before the client is stopped: the request then fails, and ShouldRetry must already find
  // the flag or it could start a repeat.
  AbortRequested = true;
  Client.Abort();
}

// ---- Folders -------------------------------------------------------------------------------

TDavAnswer TdmCISWebDAV::PropfindOnce(const AnsiString& url, const char* depth) {
  http::Request request;
  request.method = "PROPFIND";
  request.url = url;
  request.headers = {std::string("Depth: ") + depth};
  request.body = PropfindBody(Strategy);
  // Form 2 has no body, so no content type is announced for it.
  if (!request.body.empty()) request.headers.push_back(kXmlContentType);
  TDavAnswer answer;
  try {
    // Reading the answer is part of the operation, and the result is assigned only when both steps
    // succeed, so a failed attempt leaves no partial answer behind.
    Retrying([&] { answer = ParseMultistatus(Send(request).body); });
  } catch (const net::Error& error) {
    base::ProtocolLogLine(" WebDAVGetAllProperties exception: " + HttpErrorText(error));
    throw;
  }
  for (const TDavProperty& property : answer.properties) {
    // Compared by its ending because the prefix is the server's choice.
    if (!property.name.ends_with("quota-available-bytes")) continue;
    // At most 100 characters are looked at and blanks are taken off both ends; a value that is no
    // whole number leaves the free space unknown.
    FreeSpace = WholeNumber(TrimChars(property.value.substr(0, 100), kWebBlanks)).value_or(-1);
  }
  return answer;
}

TDavAnswer TdmCISWebDAV::Propfind(const AnsiString& url, const char* depth, bool fallback) {
  // Clears the pending flag on every way out, exceptions included, so other forms are tried only
  // during the first Propfind after FTPConnect. It must not be cleared earlier, since the fallback
  // condition below reads it.
  struct TPendingEnd {
    bool& flag;
    ~TPendingEnd() { flag = false; }
  } pendingEnd{FirstListingPending};
  TDavAnswer answer;
  std::exception_ptr firstError;
  try {
    answer = PropfindOnce(url, depth);
  } catch (const http::StatusError& error) {
    // A missing resource is a definite answer that another request form would not change. Other
    // errors are kept while those forms are tried.
    if (error.Status() == 404) throw;
    firstError = std::current_exception();
  } catch (const net::UserAbort&) {
    throw;
  } catch (const net::Error&) {
    firstError = std::current_exception();
  }
  // An answer without properties counts as much as an error here, since a server may accept a form
  // and still return nothing for it.
  if ((answer.properties.empty() || firstError) && fallback && FirstListingPending) {
    for (int further = 0; further < 2 && answer.properties.empty(); ++further) {
      // Starting from form 1, the order is 2, then 0. The form that brings properties stays in
      // Strategy for later requests. An error in one of these attempts leaves the method at once.
      Strategy = (Strategy + 1) % 3;
      base::ProtocolLogLine("WebDAV: asking for the properties in form " +
                            std::to_string(Strategy));
      answer = PropfindOnce(url, depth);
    }
    // Properties from a later form make the first error irrelevant. If the attempts stay empty,
    // that error is the one reported; without an error the empty answer goes to the caller, who
    // decides what it means.
    if (!answer.properties.empty()) firstError = nullptr;
  }
  if (firstError) std::rethrow_exception(firstError);
  // The bit is only added, so a later answer without the declaration does not take it away. Noting
  // it in the run state passes it to connections set up afterwards.
  if (answer.utf8) {
    Settings.OptionBits |= option_bits::kUtf8Names;
    if (Traverser) Traverser->Settings.OptionBits |= option_bits::kUtf8Names;
    std::lock_guard lock(RunState().lock);
    RunState().utf8Answers = true;
  }
  return answer;
}

// Learns from the folder's own properties how this server keeps times, so FTPSetFileTime can name
// the right property and TimeSettingSupport can answer even when the folder holds no files.
void TdmCISWebDAV::CheckFolderProperty(const TDavProperty& property) {
  TWebDavRunState& state = RunState();
  std::lock_guard lock(state.lock);
  if (Contains(property.name, "Win32LastModifiedTime")) {
    state.timePropertyName = property.name;
    state.timePropertyNamespace = property.namespaceUri;
    state.settableTimeProperty = true;
  }
  // The second test matters only for values that are no time stamp, the same order as in
  // ListedTime.
  if (base::ParseUtcTimeStamp(property.value) <= 0 &&
      base::InternetDateToLocal(pw::AnsiToWide(property.value)) > 0) {
    state.internetDates = true;
  }
}

void TdmCISWebDAV::ForgetKnownFolders() {
  // The record sits in the run state, so other connections that share it will ask the server again
  // too.
  RunState().folders.Forget();
}

// In "/x" the folder "a/" becomes "/x/a"; with the root or nothing as current folder, "a" becomes
// "/a". The closing slash is removed so one folder has one key, and the length test keeps "/"
// itself.
AnsiString TdmCISWebDAV::FolderPath(const AnsiString& folder) const {
  AnsiString path = folder.starts_with("/")                 ? folder
                    : TrimChars(CurrentFolder, "/").empty() ? "/" + folder
                                                            : CurrentFolder + "/" + folder;
  if (path.size() > 1 && path.ends_with("/")) path.pop_back();
  return path;
}

void TdmCISWebDAV::FTPChangeDir(const AnsiString& given) {
  const AnsiString folder = given.empty() ? AnsiString("/") : given;
  AbortRequested = false;
  Client.ClearAbort();
  // The listing names the folder it lists as the current one before it changes into it.
  if (folder == CurrentFolder && RunState().folders.KnowsAny()) return;
  // A folder met in an earlier listing needs no request: a known one is entered at once, a known
  // missing one is refused at once. Only the unknown case goes on to ask the server.
  switch (RunState().folders.StateOf(FolderPath(folder))) {
    case TKnownFolders::TState::kPresent:
      CurrentFolder = FolderPath(folder);
      return;
    case TKnownFolders::TState::kAbsent:
      throw EKZFTPPathNotFound("WebDAV not found: " + folder);
    case TKnownFolders::TState::kUnknown:
      break;
  }
  const AnsiString url = BuildUrl(folder, true, true);
  TDavAnswer answer;
  // Depth 0 asks about the folder alone, without its content.
  Mapped([&] { answer = Propfind(url, "0", true); });
  base::ProtocolLogLine("FTPChangeDir(" + folder + "), theURL=" + url);
  bool found = false;
  for (const TDavProperty& property : answer.properties) {
    base::ProtocolLogLine("Found Uri=" + property.href + ", Name=" + property.name +
                          ", Value=" + property.value);
    CheckFolderProperty(property);
    // Servers may return the address as a bare path or with other escapes, so an href that differs
    // from the URL still counts when its decoded form contains the folder's name.
    if (property.href != url && !Contains(DecodeHtmlText(property.href, 0), folder)) continue;
    // Existing is not enough: a file of that name has no collection mark and is refused below.
    if (!found && MarksCollection(property)) found = true;
  }
  if (!found) {
    base::ProtocolLogLine("NOT FOUND: " + folder);
    throw EKZFTPError("WebDAV not found: " + folder);
  }
  {
    std::lock_guard lock(RunState().lock);
    // Shows that this server marks its folders, after which FTPListDirectory no longer takes a
    // closing slash as the sign of one.
    RunState().collectionsReported = true;
  }
  // Changed only after the server confirmed the folder, so a failure leaves the current folder as
  // it was.
  CurrentFolder = FolderPath(folder);
  RunState().folders.Present(CurrentFolder);
}

namespace {

// The entry name of an href below the folder's URL: empty for the folder itself.
std::string NameFromHref(const std::string& href, const std::string& folderUrl) {
  if (DecodeHtmlText(href, 0) == DecodeHtmlText(folderUrl, 0)) return {};
  if (StartsWithNoCase(href, folderUrl)) return href.substr(folderUrl.size());
  // When the start differs, the last part of the path is taken. The search begins one character
  // before the end to pass over a closing slash: "/x/b/" gives "b/".
  const std::size_t slash = href.size() > 1 ? href.rfind('/', href.size() - 2) : std::string::npos;
  return slash == std::string::npos ? href : href.substr(slash + 1);
}

// The folder comes with a closing slash while a server may leave it out, so "/docs" matches
// "/docs/" as well.
bool IsFolderItself(const std::string& decodedPath, const std::string& folder) {
  return SameAsciiNoCase(decodedPath, folder) ||
         (!folder.empty() && SameAsciiNoCase(decodedPath, folder.substr(0, folder.size() - 1)));
}

// An href as the listing compares it: blanks escaped, encoded where it must be, absolute.
std::string AbsoluteHref(const std::string& given, const std::string& baseUrl) {
  std::string href;
  for (char c : given) href += c == ' ' ? std::string("%20") : std::string(1, c);
  if (base::NeedsUrlEncoding(href)) href = EncodeUrlBytes(href, 0);
  return Contains(href, "://") ? href : baseUrl + href;
}

// Where the path of an absolute URL starts; its end when it has none.
std::size_t PathStart(const std::string& url) {
  const std::size_t scheme = url.find("://");
  return scheme == std::string::npos ? 0 : std::min(url.find('/', scheme + 3), url.size());
}

// Scheme, host and port in capitals, without the scheme's default port.
std::string OriginOf(const std::string& url) {
  std::string origin = base::UpperCaseAscii(url.substr(0, PathStart(url)));
  for (std::string_view defaultPort : {"HTTP://:80", "HTTPS://:443"}) {
    const std::string_view scheme = defaultPort.substr(0, defaultPort.find("//") + 2);
    const std::string_view port = defaultPort.substr(scheme.size());
    if (origin.starts_with(scheme) && origin.ends_with(port)) {
      origin.resize(origin.size() - port.size());
    }
  }
  return origin;
}

// The folder's own properties go to CheckFolderProperty, those of an entry to the listing, and
// those outside are logged and dropped.
enum class THrefPlace { kFolderItself, kEntry, kOutside };

// Only the folder and its direct children belong to a folder's listing; a server that names
// other resources (another folder, another server, a path that climbs) is not followed there.
THrefPlace PlaceOf(const std::string& href, const std::string& folderUrl) {
  // Compared first, since the same path on another host is another resource.
  if (OriginOf(href) != OriginOf(folderUrl)) return THrefPlace::kOutside;
  // Both paths are decoded before the tests, so differing escapes of one name still match and the
  // checks for "/" and ".." look at the decoded text.
  const std::string path = DecodeHtmlText(href.substr(PathStart(href)), 0);
  const std::string folder = DecodeHtmlText(folderUrl.substr(PathStart(folderUrl)), 0);
  if (IsFolderItself(path, folder)) return THrefPlace::kFolderItself;
  if (!StartsWithNoCase(path, folder)) return THrefPlace::kOutside;
  // Within "/docs/", the path "/docs/sub/" leaves "sub" and is an entry; "/docs/sub/x" still holds
  // a slash after its start and is outside; "/docs//" leaves nothing and is outside too.
  std::string_view name = std::string_view(path).substr(folder.size());
  if (name.ends_with('/')) name.remove_suffix(1);
  const bool single = !name.empty() && name != "." && name != ".." && !Contains(name, "/");
  return single ? THrefPlace::kEntry : THrefPlace::kOutside;
}

// A server's text as a log line shows it: control characters as "?", at most 300 bytes.
std::string Printable(std::string_view text) {
  constexpr std::size_t kShown = 300;
  std::string shown(text.substr(0, kShown));
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return text.size() > kShown ? shown + "..." : shown;
}

}  // namespace

void TdmCISWebDAV::RunLogLine(const std::string& line) const {
  base::ProtocolLogLine(line);
  if (Traverser && Traverser->ProfileRun) Traverser->ProfileRun->TransferLogLine(line);
}

// Takes one property at a time, and each falls into at most one branch. FTPListDirectory calls it
// for the properties of an entry in the order the server sent them, so the result must not depend
// on which of them comes first.
void TdmCISWebDAV::ApplyProperty(TIdFTPListItem& item, const TDavProperty& property) {
  if (base::ThreadProtocolLogOpen()) {
    base::ProtocolLogLine(property.href + ": " + property.name + "=" + property.value);
  }
  TWebDavRunState& state = RunState();
  std::lock_guard lock(state.lock);
  const std::string& name = property.name;
  if (Contains(name, "getcontentlength")) {
    // A folder often has an empty length; that or unreadable text counts as 0.
    item.Size = WholeNumber(property.value).value_or(0);
  } else if (Contains(name, "Win32LastModifiedTime") ||
             (Contains(name, "getlastmodified") && item.ModifiedDate == 0)) {
    // The Win32 time replaces whatever is there, while the general one fills in only when no time
    // is set. Whichever comes first, a readable Win32 time therefore stands at the end.
    bool internetDate = false;
    item.ModifiedDate = ListedTime(property.value, internetDate);
    if (internetDate) state.internetDates = true;
    // FTPSetFileTime writes to the property remembered here, so times are set where the listing
    // reads them.
    state.timePropertyName = name;
    state.timePropertyNamespace = property.namespaceUri;
    if (Contains(name, "Win32LastModifiedTime")) state.settableTimeProperty = true;
  } else if (MarksCollection(property)) {
    item.ItemType = TIdDirItemType::ditDirectory;
    state.collectionsReported = true;
  } else if ((Settings.OptionBits & kWebDavDisplayNames) && Contains(name, "displayname") &&
             TrimChars(property.value, " ") != TrimChars(item.FileName, " ")) {
    // From here on the entry goes by its shown name, so the path under that name has to lead back
    // to the real address for BuildUrl. The href must already be absolute, which FTPListDirectory
    // sees to before it calls this method.
    const AnsiString path = base::NormalizePathA(CurrentFolder + "/" + property.value, '/');
    state.aliases[base::UpperCaseAscii(path)] = property.href;
    item.FileName = property.value;
  }
}

// Lists CurrentFolder, so FTPChangeDir has to come first. The old listing is dropped at the start;
// a failure therefore leaves an empty or partial new one, with the exception as the sign not to
// use it.
void TdmCISWebDAV::FTPListDirectory(const AnsiString&, bool, bool) {
  Listing = std::make_unique<TIdFTPListItems>();
  ListedFolder = CurrentFolder;
  const AnsiString url = BuildUrl(CurrentFolder, true, true);
  TDavAnswer answer;
  {
    // The flag covers the request alone and is down again before the answer is sorted.
    TListingFlag listing(Traverser);
    Mapped([&] {
      // Caught inside Mapped, so a 404 is given its own meaning before the general translation
      // could treat it as a missing folder.
      try {
        answer = Propfind(url, "1", true);
      } catch (const http::StatusError& error) {
        // The folder was confirmed just before: it has not gone, its listing failed.
        if (error.Status() != 404) throw;
        throw EListingNotUnderstood("WebDAV: the folder " + CurrentFolder + " answers " +
                                    error.what() + " to its listing; its content cannot be told.");
      }
    });
  }
  // Not even the folder's own properties: the folder's content cannot be told, and an
  // empty listing would stand for an empty folder.
  if (answer.properties.empty()) {
    throw EListingNotUnderstood("WebDAV: the server listed no properties for " + CurrentFolder +
                                " (" + std::to_string(answer.responses) +
                                " resources); its content cannot be told.");
  }
  bool folderNamed = false;
  std::string previousHref;
  std::string skippedHref;
  TIdFTPListItem* item = nullptr;
  // A copy, because the href is replaced by its absolute form before the property is passed on.
  for (TDavProperty property : answer.properties) {
    const std::string href = AbsoluteHref(property.href, BaseUrl);
    const THrefPlace place = PlaceOf(href, url);
    if (place == THrefPlace::kOutside) {
      // A resource comes with several properties in a row; remembering its href keeps the log to
      // one line for each such run.
      if (property.href != skippedHref) {
        RunLogLine("Skipped the WebDAV server's entry \"" + Printable(property.href) + "\" in " +
                   CurrentFolder + ": it is not in that folder.");
      }
      skippedHref = property.href;
      continue;
    }
    // The folder itself counts as well, so an empty folder that names only itself is a valid
    // listing with no entries.
    folderNamed = true;
    property.href = href;
    if (place == THrefPlace::kFolderItself) {
      CheckFolderProperty(property);
      continue;
    }
    // Properties of one resource follow one another, so a change of href starts a new entry. An
    // entry's later properties are added to the item already in the list.
    if (!item || href != previousHref) {
      TIdFTPListItem fresh;
      fresh.FileName = DecodeHtmlText(NameFromHref(href, url), 0);
      fresh.Size = 0;
      bool collections = false;
      {
        std::lock_guard lock(RunState().lock);
        // Read anew for each entry, since ApplyProperty may have learned it from the entry before.
        collections = RunState().collectionsReported;
      }
      if (fresh.FileName.ends_with("/")) {
        fresh.FileName.pop_back();
        // "sub/" is shown as "sub". The slash makes it a folder only while the server has not been
        // seen to mark folders itself; after that the mark decides.
        if (!collections) fresh.ItemType = TIdDirItemType::ditDirectory;
      }
      Listing->push_back(std::move(fresh));
      // Taken again after each push_back, as the item now lives in the list and the local one has
      // been moved from.
      item = &Listing->back();
      previousHref = href;
    }
    ApplyProperty(*item, property);
  }
  // An answer about other resources only says nothing of this folder's content.
  if (!folderNamed) {
    throw EListingNotUnderstood("WebDAV: the server's answer names neither the folder " +
                                CurrentFolder + " nor anything in it; its content cannot be told.");
  }
  // Collected after the loop because type and shown name are settled only when an entry's last
  // property has been read.
  std::vector<std::string> subFolders;
  for (const TIdFTPListItem& entry : *Listing) {
    if (entry.ItemType == TIdDirItemType::ditDirectory) subFolders.push_back(entry.FileName);
  }
  // Lets later calls of FTPChangeDir for this folder's subfolders be answered without a request.
  RunState().folders.Listed(FolderPath(CurrentFolder), subFolders);
}

bool TdmCISWebDAV::FolderIsListedEmpty(const AnsiString& name) {
  const AnsiString remembered = CurrentFolder;
  // Puts the current folder back even when the change or the listing throws. The listing itself is
  // not put back: afterwards Listing holds the content of the folder that was examined.
  struct TRestore {
    AnsiString& folder;
    const AnsiString value;
    ~TRestore() { folder = value; }
  } restore{CurrentFolder, remembered};
  FTPChangeDir(name);
  FTPListDirectory("", true, false);
  // A single entry named "." stands for the folder itself and does not count as content.
  return Listing->empty() || (Listing->size() == 1 && Listing->front().FileName == ".");
}

void TdmCISWebDAV::FTPMakeDir(const AnsiString& name) {
  const AnsiString path = ServerPath(name);
  TKnownFolders& known = RunState().folders;
  const auto mkcol = [&](bool slash) {
    http::Request request;
    request.method = "MKCOL";
    request.url = BuildUrl(name, slash, true);
    Send(request);
    known.Made(path);
  };
  // MKCOL answers 405 when something already exists at the address. The folder is wanted and
  // there, so this counts as success and is noted as present.
  const auto exists = [&](const http::StatusError& error) {
    const bool there =
        error.Status() == 405 || Contains(base::UpperCaseAscii(error.what()), "405 METHOD");
    if (there) known.Present(path);
    return there;
  };
  Mapped([&] {
    Retrying([&] {
      try {
        // The address is first sent with a closing slash. If the server refuses, the same name is
        // tried without it, and success makes that the form for later calls. Once that form is in
        // use, an error from it goes straight to Retrying.
        mkcol(!MkcolWithoutSlash);
      } catch (const http::StatusError& error) {
        if (exists(error)) return;
        if (MkcolWithoutSlash) throw;
        // Kept because the inner attempt may fail with an error of its own; the first one is what
        // ShouldRetry and the user should see.
        const std::exception_ptr first = std::current_exception();
        try {
          mkcol(false);
          MkcolWithoutSlash = true;
          return;
        } catch (const http::StatusError& second) {
          if (exists(second)) return;
        }
        std::rethrow_exception(first);
      }
    });
  });
}

void TdmCISWebDAV::FTPRemoveDir(const AnsiString& name) {
  // The check must come before the request, because a DELETE with infinite depth removes
  // everything below the folder as well.
  if (!FolderIsListedEmpty(name)) throw EKZFTPFolderNotEmpty("Folder not empty");
  http::Request request;
  request.method = "DELETE";
  request.url = BuildUrl(name, true, true);
  request.headers = {"Depth: infinity"};
  Mapped([&] { Retrying([&] { Send(request); }); });
  // Noted only after the server accepted the removal; an exception skips this and the folder stays
  // known.
  RunState().folders.Gone(ServerPath(name));
}

// ---- Files ---------------------------------------------------------------------------------

void TdmCISWebDAV::FTPDeleteFile(const AnsiString& name) {
  http::Request request;
  request.method = "DELETE";
  request.url = BuildUrl(name, false, true);
  request.headers = {"Depth: 0"};
  Mapped([&] { Retrying([&] { Send(request); }); });
}

// Leaves errors untranslated so that FTPRename can still read the status. The source is a complete
// URL, while the destination may be a path alone.
void TdmCISWebDAV::Move(const AnsiString& source, const AnsiString& destination, bool overwrite) {
  http::Request request;
  request.method = "MOVE";
  request.url = source;
  request.headers = {"Destination: " + destination, overwrite ? "Overwrite: T" : "Overwrite: F"};
  Retrying([&] { Send(request); });
}

void TdmCISWebDAV::RenameOnce(const AnsiString& oldName, const AnsiString& newName) {
  // One MOVE renames and relocates at once; it never replaces a file that is there.
  Move(BuildUrl(oldName, false, true), BuildUrl(newName, false, !RelativeMoveDestination), false);
}

void TdmCISWebDAV::FTPRename(const AnsiString& oldName, const AnsiString& newName,
                             const FILETIME* fileTime) {
  Mapped([&] {
    try {
      RenameOnce(oldName, newName);
    } catch (const http::StatusError& error) {
      // These two statuses may mean that the server cannot take a complete URL as destination, so
      // the move is tried once more with a path. 502 is also one of the codes ShouldRetry repeats,
      // so those repeats come first. The flag stays set, which spares later renames the failed
      // attempt.
      if (RelativeMoveDestination || !IsStatus(error, {400, 502})) throw;
      RelativeMoveDestination = true;
      base::ProtocolLogLine("WebDAV: MOVE destinations are sent as paths");
      RenameOnce(oldName, newName);
    }
  });
  RunState().folders.Renamed(ServerPath(oldName), ServerPath(newName));
  // The time goes to the new name, since the old one no longer exists after the move.
  if (fileTime) FTPSetFileTime(newName, *fileTime);
}

void TdmCISWebDAV::Download(const AnsiString& name, base::TStream& destination) {
  if (Traverser) Traverser->ListingInProgress = false;
  ReportWorkBegin(0);
  // OnProgress reports only rising values, so the mark of the previous file would silence this
  // one.
  LastReported = 0;
  http::Request request;
  request.url = BuildUrl(name, false, true);
  // Asks the server for the stored file itself and not for the output of a script or page it would
  // run.
  request.headers = {"Translate: f"};
  request.sink = [&destination](std::string_view bytes) {
    destination.Write(bytes.data(), int(bytes.size()));
  };
  Mapped([&] {
    Retrying([&] {
      // Part of the repeated operation: without it a second attempt would write behind the bytes
      // of the broken one.
      destination.SetPosition(0);
      Send(request);
    });
  });
}

void TdmCISWebDAV::FTPGetToStream(const AnsiString& name, base::TStream& destination, bool) {
  Download(name, destination);
}

void TdmCISWebDAV::FTPGetToFile(const AnsiString& name, const WideString& localFile, bool, bool) {
  // An existing local file is emptied as it is opened, before the request goes out. With exclusive
  // access others cannot open it meanwhile; otherwise they may read.
  TLocalFileStream file(localFile, pw::GENERIC_READ | pw::GENERIC_WRITE,
                        ExclusiveLocalAccess ? 0 : pw::FILE_SHARE_READ, pw::CREATE_ALWAYS);
  Download(name, file);
}

// The headers that carry a file time along with an upload. An empty result tells FTPPut that none
// was sent, which leaves the work to FTPSetFileTime.
std::vector<std::string> TdmCISWebDAV::TimeHeaders(const FILETIME& fileTime) const {
  const std::string date = InternetDate(fileTime);
  if (ServerTakesLastModified || PrefixedTimeHeader || Settings.ExtraMode == 2) {
    return {(PrefixedTimeHeader ? "SF-Last-Modified: " : "Last-Modified: ") + date};
  }
  if (Settings.ExtraMode == 4) {
    return {"X-Websafe-Created: " + date, "X-Websafe-Modified: " + date};
  }
  return {};
}

void TdmCISWebDAV::FTPPut(base::TStream& source, const FILETIME* fileTime,
                          const AnsiString& remoteName, Int64, Int64) {
  CheckUploadSource(source);
  if (Traverser) Traverser->ListingInProgress = false;
  const Int64 size = source.Size();
  source.SetPosition(0);
  ReportWorkBegin(0);
  LastReported = 0;
  http::Request request;
  request.method = "PUT";
  request.url = BuildUrl(remoteName, false, true);
  if (fileTime) {
    request.headers = TimeHeaders(*fileTime);
    // Makes FTPSetFileTime report success without a request of its own. It stays set for later
    // calls on this object.
    if (!request.headers.empty()) TimeSentWithUpload = true;
  }
  Mapped([&] {
    try {
      // The body is built inside the repeated operation, so each attempt reads the source from its
      // start.
      Retrying([&] { Send(WithStreamBody(request, source)); });
    } catch (const net::Error& error) {
      // Some servers report a full disk only in the words of the error. The test sits inside
      // Mapped so that it sees the network error before it is translated.
      if (Contains(base::UpperCaseAscii(error.what()), "INSUFFICIENT STOR")) {
        throw EKZFTPAllocationExceeded(base::txtWebSpaceIsFull());
      }
      throw;
    }
  });
  // Files under 8192 bytes are left out because OnProgress does not record such small amounts. A
  // file of 20000 bytes whose last report was 16384 is treated as not accepted, although the
  // server sent no error.
  if (size >= kProgressThreshold && LastReported < size) {
    base::ProtocolLogLine(
        "File might be incomplete, LastSendProgress=" + std::to_string(LastReported) +
        ", but file size is " + std::to_string(size));
    throw EKZFTPAllocationExceeded(base::txtFileNotAcceptedPossiblyTooBig());
  }
}

void TdmCISWebDAV::FTPPutFile(const WideString& localFile, const FILETIME* fileTime,
                              const AnsiString& remoteName, Int64 fileSize, Int64 startPos) {
  TLocalFileStream file(localFile, pw::GENERIC_READ,
                        ExclusiveLocalAccess ? 0 : pw::FILE_SHARE_READ | pw::FILE_SHARE_WRITE,
                        pw::OPEN_EXISTING);
  FTPPut(file, fileTime, remoteName, fileSize, startPos);
}

void TdmCISWebDAV::OnProgress(Int64 done, Int64) {
  // After a repeat has gone back to the start, nothing is reported until the count passes the
  // highest value reached before.
  if (done >= kProgressThreshold && done > LastReported) {
    LastReported = done;
    ReportWork(true, 0, done);
  }
}

// ---- Times ---------------------------------------------------------------------------------

int TdmCISWebDAV::TimeSettingSupport() {
  bool settable = false;
  {
    std::lock_guard lock(RunState().lock);
    settable = RunState().settableTimeProperty;
  }
  // A refusal seen by FTPSetFileTime outweighs all signs that times can be set. Without one, a
  // header the server takes, a setting in the profile or a property seen in a listing is enough.
  return !TimeSettingFailed && (ServerTakesLastModified || Settings.ExtraMode > 0 || settable) ? 4
                                                                                               : 1;
}

bool TdmCISWebDAV::FTPSetFileTime(const AnsiString& name, const FILETIME& time) {
  // In these cases the time goes with the upload's headers, so there is nothing left to send.
  if (TimeSentWithUpload || Settings.ExtraMode == 2 || Settings.ExtraMode == 4) return true;
  if (TimeSettingFailed) return false;
  std::string property;
  std::string space;
  {
    // The choice is copied out under the lock and the request is sent without it, so other
    // connections of the run do not wait for the server.
    std::lock_guard lock(RunState().lock);
    TWebDavRunState& state = RunState();
    if (Settings.ExtraMode == 3) {
      state.internetDates = true;
      property = "getlastmodified";
      space = "DAV:";
    } else if (Settings.ExtraMode == 1) {
      state.internetDates = true;
      property = "srt_modifiedtime";
    } else {
      // "a:getlastmodified" has its colon at 1 and gives "getlastmodified"; a name without a colon
      // is used whole. The server's prefix means nothing in this request, which declares its own.
      const std::size_t colon = state.timePropertyName.find(':');
      property = state.timePropertyName.substr(colon == std::string::npos ? 0 : colon + 1);
      space = state.timePropertyNamespace;
    }
  }
  // Servers keep the value as it comes; an Internet date is what every reader of a time
  // property takes.
  const std::string value = InternetDate(time);
  http::Request request;
  request.method = "PROPPATCH";
  request.url = BuildUrl(name, false, true);
  request.headers = {kXmlContentType};
  // A property without a namespace is written without a prefix.
  const std::string element = space.empty() ? property : "P:" + property;
  // For "DAV:" the element is P:getlastmodified with xmlns:P="DAV:" declared on it, so the name
  // needs no declaration further out.
  const std::string declaration = space.empty() ? "" : " xmlns:P=\"" + space + "\"";
  request.body = std::string(kXmlHead) + "<D:propertyupdate xmlns:D=\"DAV:\"><D:set><D:prop><" +
                 element + declaration + ">" + value + "</" + element +
                 "></D:prop></D:set></D:propertyupdate>";
  try {
    http::Response response;
    Retrying([&] { response = Send(request); });
    // A multistatus answer names the property's own status.
    const std::string& body = response.body;
    // The request as a whole can succeed while the property was refused. The first status line in
    // the body decides: "HTTP/1.1 403 Forbidden" has a 4 behind the blank and becomes an error
    // with status 403. A body without such a line counts as success.
    const std::size_t version = body.find("HTTP/1.");
    const std::size_t status = version == std::string::npos ? version : body.find(' ', version);
    if (status != std::string::npos && body.compare(status + 1, 1, "2") != 0) {
      throw http::StatusError(std::atoi(body.c_str() + status + 1), "property not set");
    }
    return true;
  } catch (const http::StatusError& error) {
    base::ProtocolLogLine("WebDAV: file times cannot be set: " + std::string(error.what()));
    // A server that refuses once is not asked again by this object, and TimeSettingSupport then
    // answers 1. Other failures, such as a lost connection, return false for this file only.
    TimeSettingFailed = true;
    return false;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace transports
