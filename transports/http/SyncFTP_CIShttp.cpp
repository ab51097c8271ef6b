// The read-only HTTP transport of method code 7: requests, the path space, page information
// and downloads, and the folder listing harvested from pages.
#include "transports/http/SyncFTP_CIShttp.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "base/DateTexts.h"
#include "base/FileTimeCompare.h"
#include "base/LocalisableTexts.h"
#include "base/Paths.h"
#include "base/SyncFileHelpers.h"
#include "base/TextHelpers.h"
#include "platform/forms/MainLoop.h"
#include "platform/win/Exception.h"
#include "platform/win/Text.h"
#include "transports/ClientFailures.h"
#include "transports/FTPFolderTraverse.h"
#include "transports/LocalFileStream.h"
#include "transports/TransportHelpers.h"
#include "transports/WebRequests.h"
#include "transports/XmlText.h"
#include "transports/http/HtmlLinks.h"
#include "ui/Progress.h"
#include "ui/SyncMainFormBase.h"

namespace transports {
namespace {

namespace http = platform::http;
namespace net = platform::net;
namespace pw = platform::win;

// Presents a web site as a folder tree by harvesting the links of its pages. FTPSetParameters
// comes first, since it sets SiteRoot and clears what earlier listings gathered. FTPListDirectory
// runs ListFolder, which enquires about a page and hands it to ParsePage; links directly in
// CurrentFolder go to Listing, others to SecondListing, from where MoveAdditionalItems fetches
// them when their own folder is listed. GetPageInfo leaves its answer in PageSize, PageDate and
// PageContentType, to be read before the next enquiry.
constexpr const char* kUserAgent = "Mozilla/4.0 (compatible; MSIE 7.0; Windows NT 6.0)";
constexpr auto kRetryPause = std::chrono::milliseconds(100);
// Progress is reported from this many bytes on.
constexpr Int64 kProgressThreshold = 10000;
// Redirections CheckLink follows for one request.
constexpr int kMaxRedirects = 5;
// Information requests that time out: the first switches from HEAD to GET, and GET is
// tried this often in all before the time-out stands.
constexpr int kInfoTimeoutsAllowed = 3;
// Attempts of CheckLink, and how deep a chain of redirections to new names is followed.
constexpr int kCheckAttempts = 3;
constexpr int kMaxRenamingRedirects = 3;
// A TDateTime above this is a date.
constexpr TDateTime kSomeDate = 100;

std::string Upper(std::string_view text) {
  return base::UpperCaseAscii(text);
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && Upper(text.substr(0, prefix.size())) == Upper(prefix);
}

// The root "/" is kept, as it would otherwise become an empty path.
AnsiString WithoutTrailingSlash(AnsiString text) {
  if (text.size() > 1 && text.ends_with('/')) text.pop_back();
  return text;
}

TDateTime NowUtc() {
  const TDateTime local = platform::forms::TheMainLoop().GetClock().Now();
  return base::FileTimeToDateTimeRaw(base::DateTimeToFileTime(local));
}

// A time header as UTC; 0 when it cannot be read.
TDateTime HeaderTime(const std::string& value) {
  if (value.empty()) return 0;
  const TDateTime stamp = base::ParseUtcTimeStamp(value);
  if (stamp > 0) return base::FileTimeToDateTimeRaw(base::DateTimeToFileTime(stamp));
  return IndexPageDate(value);
}

// The folder part of a path without its trailing "/" ("/" for the root).
AnsiString FolderOfPath(const AnsiString& path) {
  // The query is cut off before the search, so a "/" in it does not count: "/a/b?x=/c" lies in
  // "/a".
  const AnsiString plain = path.substr(0, path.find('?'));
  const std::size_t slash = plain.rfind('/');
  if (slash == AnsiString::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

// Keeps the query as part of the name: "/a/b?x=/c" gives "b?x=/c".
AnsiString FileNameOfPath(const AnsiString& path) {
  const std::size_t slash = path.substr(0, path.find('?')).rfind('/');
  return slash == AnsiString::npos ? path : path.substr(slash + 1);
}

bool IsParentOrSame(const AnsiString& folder, const AnsiString& of) {
  return folder == of || folder == "/" || base::IsUrlInFolderA(folder, of);
}

// Status 300 to 550: the link or page is missing or refused, not the connection broken.
bool IsMissingStatus(int status) {
  return status >= 300 && status <= 550;
}

TIdFTPListItem Entry(const AnsiString& name, bool folder) {
  TIdFTPListItem item;
  item.FileName = name;
  item.ItemType = folder ? TIdDirItemType::ditDirectory : TIdDirItemType::ditFile;
  return item;
}

// Restores a text when it goes out of scope.
class TKeep {
 public:
  // Holds a reference, so the text must outlive this object. FTPRemoveDir relies on it to get
  // CurrentFolder back even when the listing throws.
  explicit TKeep(AnsiString& text) : text_(text), saved_(text) {}
  ~TKeep() { text_ = saved_; }
  TKeep(const TKeep&) = delete;
  TKeep& operator=(const TKeep&) = delete;

 private:
  AnsiString& text_;
  const AnsiString saved_;
};

}  // namespace

// One link of a page, as the link loop reads it.
struct TdmCIShttp::TLink {
  // The value of the attribute without its quotes and control characters.
  AnsiString text;
  bool anchor = false;
  // Tells which list the entry went to: SecondListing when true, else Listing. HarvestLink sets
  // it, and ParsePage reads it afterwards.
  bool additional = false;
  bool folder = false;
};

TdmCIShttp::TdmCIShttp() {
  Client.events.requestSent = [](const std::vector<std::string>& lines) {
    if (!base::ThreadProtocolLogOpen()) return;
    base::ProtocolLogLine("HTTP REQUEST METHOD ");
    for (const std::string& line : lines) base::ProtocolLogLine(line);
    base::ProtocolLogLine("");
  };
  // Serves both directions. LastReported is not reset between attempts of one download, so a retry
  // stays silent until it passes the mark already shown: after a break at 50000 bytes, the next
  // report comes above 50000.
  const auto progress = [this](std::int64_t done, std::int64_t) {
    if (done > kProgressThreshold && done > LastReported) {
      LastReported = done;
      ReportWork(true, 0, done);
    }
  };
  Client.events.sendProgress = progress;
  Client.events.receiveProgress = progress;
}

TdmCIShttp::~TdmCIShttp() = default;

// Null while there is no traverser, so callers test the result before they use it.
scan::tRemoteSideOwner* TdmCIShttp::Run() const {
  return Traverser ? Traverser->ProfileRun : nullptr;
}

void TdmCIShttp::LogLine(const std::string& line) const {
  base::ProtocolLogLine(line);
  if (scan::tRemoteSideOwner* run = Run()) run->TransferLogLine(line);
}

// Gives 0 for an error without an HTTP status, such as a broken connection. GetPageInfo stores
// that 0 to tell such failures from refused pages.
int TdmCIShttp::StatusOf(const net::Error& error) {
  const auto* status = dynamic_cast<const http::StatusError*>(&error);
  return status ? status->Status() : 0;
}

// ---- Parameters and connection -------------------------------------------------------------

void TdmCIShttp::FTPSetParameters(const TTransportParameters& parameters) {
  Settings = parameters.Settings;
  ExclusiveLocalAccess = parameters.ExclusiveLocalAccess;
  Aborted = UseGetForInfo = false;
  PagesParsed = MissingCount = DownloadedCount = LocalCopiesUsed = FoldersFound = FilesFound =
      PagesToParse = 0;
  LinkedFolders.clear();
  ListedPaths.clear();
  SkipThisListing = SkipRest = SkipAllListings = false;
  WebPagesFound.clear();
  CheckedUrls.clear();
  SecondListing.reset();
  // The HTML settings come from the run, so Traverser has to be set before this call; otherwise
  // the defaults apply.
  Html = Run() ? Run()->HtmlSettings() : scan::THtmlSettings{};
  // A working copy: ParseLinkedPages switches it off at the parsing limit while Html keeps the
  // user's choice.
  ParseAllPages = Html.ParseAll;
  ParseIndexPages = Html.ParseIndexPages;
  // Kept without outer slashes, which is the form ListFolder compares a folder with.
  ServerFolder = TrimChars(parameters.ServerFolder, "/");
  SiteRoot = WebSiteRoot(parameters.Protocol, parameters.Host, Settings.Port);

  Client.SetOptions(WebClientOptions(
      parameters, kUserAgent, Settings.ProxyType == 1 ? http::Auth::Basic : http::Auth::Automatic));
}

// Sends no request itself; it only readies the client, so an unreachable server shows at the first
// enquiry.
void TdmCIShttp::FTPConnect(int timeoutMs, bool) {
  Aborted = false;
  Client.ClearAbort();
  Client.SetTimeout(timeoutMs);
  IsConnected = true;
}

void TdmCIShttp::FTPDisconnect() {
  IsConnected = false;
  Client.ResetAndClose();
}

// The flag ends the loops between links and attempts, while the client is told to end the request
// under way.
void TdmCIShttp::FTPAbort() {
  Aborted = true;
  Client.Abort();
}

// ---- Paths ---------------------------------------------------------------------------------

AnsiString TdmCIShttp::PathOfLink(const AnsiString& link) const {
  const AnsiString folder = CurrentFolder.empty() ? AnsiString("/") : CurrentFolder;
  if (!link.starts_with("/")) {
    if (StartsWithNoCase(link, "HTTP://")) return "/../" + link.substr(7);
    if (link.empty()) return folder;
    if (folder == "/") return "/" + link;
    return base::NormalizePathA(folder + "/" + link, '/');
  }
  if (!folder.starts_with("/../") || link.starts_with("/../")) return link;
  // Within a folder of another host, an absolute link belongs to that host. From "/../other/docs"
  // the link "/a.html" gives "/../other/a.html"; the search starts at 4 to pass the leading
  // "/../".
  return folder.substr(0, folder.find('/', 4)) + link;
}

AnsiString TdmCIShttp::UrlOfName(const AnsiString& name, bool trailingSlash, bool raw) const {
  // Names in the listings carry their query part escaped, so it is restored before the URL is
  // built.
  const AnsiString plain = UnescapeQueryPart(name);
  AnsiString url;
  if (StartsWithNoCase(plain, "HTTP:") || StartsWithNoCase(plain, "HTTPS:")) {
    // Raw URLs stay unencoded because they are made into page keys, not sent.
    url = raw ? plain : EncodeUrlBytes(plain, '?');
  } else {
    const AnsiString path = PathOfLink(plain);
    url = TrimChars(SiteRoot, " ");
    if (url.empty()) throw pw::Exception(std::string_view("http: no server specified in the URL."));
    // The root adds nothing, so its URL is the bare SiteRoot unless trailingSlash appends the "/".
    if (!path.empty() && path != "/") {
      if (!path.starts_with("/") && !url.ends_with("/")) url += "/";
      url += raw ? path : EncodeUrlBytes(path, '?');
    }
  }
  if (trailingSlash && !url.ends_with("/")) url += "/";
  return url;
}

WideString TdmCIShttp::PageKey(const AnsiString& url) const {
  // Local copies, the filter and late additions all name a page by this key, so a change here must
  // hold for each of them.
  const AnsiString decoded = EscapeQueryPart(DecodeHtmlText(url, '?'));
  return Traverser ? Traverser->DecodeServerName(decoded) : pw::Utf8ToWide(decoded);
}

// ---- Requests ------------------------------------------------------------------------------

http::Response TdmCIShttp::Send(http::Request request) {
  // The request is a copy, so following a redirection changes its URL here without touching the
  // caller's.
  for (int redirects = 0;; ++redirects) {
    http::Response response = Client.Perform(request);
    if (base::ThreadProtocolLogOpen()) {
      base::ProtocolLogLine("HTTP RESPONSE RECEIVED, Method: " + request.method +
                            ", URL=" + request.url);
      for (const std::string& line : response.headers) base::ProtocolLogLine(line);
      base::ProtocolLogLine("");
    }
    // 304 counts as an answer, not as a redirection.
    if (response.status < 300 || response.status == 304) return response;
    if (response.status >= 400) throw http::StatusError(response.status, response.reason);
    const std::string location = response.Header("Location");
    // The count starts at 0, so five redirections are followed and a sixth throws. CheckLink sets
    // FollowRedirects around its enquiry.
    if (!FollowRedirects || location.empty() || redirects >= kMaxRedirects) {
      throw EKZFTPNoRedirection("Redirection not supported.");
    }
    // The last target stays in RedirectTarget, where CheckLink finds the new name of the page.
    RedirectTarget = location.starts_with("/") ? SiteRoot + location : location;
    request.url = RedirectTarget;
  }
}

bool TdmCIShttp::RetryAfterSocketError(const net::Error& error, int attempt) {
  if (attempt > 4 || Aborted) return false;
  const int code = HttpErrorCode(error);
  // These two statuses are reported as a full web space at once, since repeating the request would
  // not make room.
  if (code == 413 || code == 507) throw EKZFTPAllocationExceeded(base::txtWebSpaceIsFull());
  const std::string message = Upper(HttpErrorText(error));
  const bool retryable = code == 10049 || code == 10053 || code == 10054 || code == 10038 ||
                         code == 500 || Contains(message, "SOCKET ERROR") ||
                         Contains(message, "INTERNAL SERVER") ||
                         std::string_view(error.what()) == "Bad server response";
  // 10060 is the WinSock time-out. It is not repeated here even when its text speaks of a socket
  // error.
  if (!retryable || code == 10060) return false;
  // Messages are handled before and after the pause, so the window stays responsive and the user
  // can cancel. That is why Aborted is tested again at the end.
  ui::ProcessMessagesIfMainThread();
  std::this_thread::sleep_for(kRetryPause);
  ui::ProcessMessagesIfMainThread();
  // Drops the connection that failed, so the next attempt does not run into the same broken
  // socket.
  Client.ResetAndClose();
  return !Aborted;
}

http::Response TdmCIShttp::SendRetrying(const http::Request& request) {
  http::Response response;
  // Each attempt starts from the original URL, even if the one before broke off behind a
  // redirection.
  RepeatAfterFailures([&] { response = Send(request); }, RetryRule(), "HTTP");
  return response;
}

std::function<bool(const net::Error&, int)> TdmCIShttp::RetryRule() {
  return [this](const net::Error& error, int attempt) {
    return RetryAfterSocketError(error, attempt);
  };
}

http::Response TdmCIShttp::InfoRequest(const AnsiString& url) {
  // On a fresh connection that stays silent, this asks with HEAD, then GET, then GET, and the
  // third time-out is passed on. UseGetForInfo stays set, so later enquiries begin with GET until
  // FTPSetParameters clears it.
  for (int timeouts = 0;;) {
    http::Request request;
    request.url = url;
    request.method = UseGetForInfo ? "GET" : "HEAD";
    // GET brings the whole page, but only the headers are wanted, so the sink drops the body.
    if (UseGetForInfo) request.sink = [](std::string_view) {};
    try {
      return SendRetrying(request);
    } catch (const net::Timeout&) {
      UseGetForInfo = true;
      if (++timeouts >= kInfoTimeoutsAllowed) throw;
      base::ProtocolLogLine("HTTP: information of " + url + " timed out, asking with GET");
    }
  }
}

bool TdmCIShttp::UsesLocalCopy(const AnsiString& url) const {
  return Html.PreferLocalCopy || (Html.AvoidDynamic && base::IsDynamicPageUrlA(url));
}

void TdmCIShttp::GetPageInfo(const AnsiString& url, const AnsiString& name, bool always) {
  // Cleared first, so that a failure or an early return does not leave the values of the previous
  // page.
  PageSize = -1;
  PageDate = 0;
  PageContentType.clear();
  if (UsesLocalCopy(url) && Run() &&
      Run()->GetLocalPageInfo(PageKey(url), PageDate, Traverser, PageContentType, PageSize)) {
    return;
  }
  // A URL that failed once is not asked again. The stored status is thrown as the same kind of
  // error, so callers still tell a missing page from a broken connection.
  if (const auto failed = CheckedUrls.find(url); failed != CheckedUrls.end()) {
    if (failed->second > 0) throw http::StatusError(failed->second, "NOT FOUND");
    throw net::Error("HTTP: the enquiry of " + url + " failed before");
  }
  // Dynamic pages are not asked: they count as HTML changed just now, and their size stays -1.
  if (base::IsDynamicPageUrlA(url)) {
    PageDate = NowUtc();
    PageContentType = "text/html";
    return;
  }
  // Without `always` and with enquiries turned off, size and date stay unknown and no request is
  // sent.
  if (!always && !Html.EnquireInfo) return;
  AnsiString shown = CurrentFolder + "/" + name;
  std::replace(shown.begin(), shown.end(), '/', '\\');
  ReportStatus(u"Checking      " + pw::Utf8ToWide(shown), true);
  http::Response response;
  try {
    // An abort has to be caught before the general network error, or the URL would be remembered
    // as failed because the user stopped.
    response = InfoRequest(url);
  } catch (const net::UserAbort&) {
    throw;
  } catch (const net::Error& error) {
    CheckedUrls.emplace(url, StatusOf(error));
    throw;
  } catch (const EKZFTPNoRedirection&) {
    CheckedUrls.emplace(url, 0);
    throw;
  }
  const std::string modified = response.Header("Last-Modified");
  // Without Last-Modified the date of the answer stands in, so such a page looks as new as the
  // moment it was asked for.
  PageDate = HeaderTime(modified.empty() ? response.Header("Date") : modified);
  PageContentType = response.Header("Content-Type");
  const std::string length = response.Header("Content-Length");
  bool approximate = false;
  PageSize = length.empty() ? -1 : ParseSizeText(length, approximate);
}

bool TdmCIShttp::FTPGetFileSize(const AnsiString& name, Int64& size, int entryFlag,
                                TDateTime& time) {
  // `entryFlag` other than 0 asks for the URL with a trailing slash.
  const AnsiString url = CleanUrlPath(UrlOfName(name, entryFlag != 0, false));
  if (CheckedUrls.count(url)) return false;
  try {
    GetPageInfo(url, name, true);
  } catch (const EKZFTPCanceled&) {
    throw;
  } catch (const net::UserAbort&) {
    // A cancel goes on as an exception, while other failures become false, so the caller can tell
    // a stop from a page without information.
    throw EKZFTPCanceled();
  } catch (const std::exception& error) {
    base::ProtocolLogLine("HTTP: no information for " + url + ": " + error.what());
    return false;
  }
  size = PageSize;
  time = PageDate;
  return true;
}

// ---- Downloads -----------------------------------------------------------------------------

void TdmCIShttp::Download(const AnsiString& url, base::TStream& destination) {
  if (Traverser) Traverser->ListingInProgress = false;
  ReportWorkBegin(0);
  // Reset once for the whole download, not for each attempt.
  LastReported = 0;
  LogLine("HTTPGET \"" + url + "\"");
  http::Request request;
  request.url = url;
  request.sink = [&destination](std::string_view bytes) {
    destination.Write(bytes.data(), int(bytes.size()));
  };
  RepeatAfterFailures(
      [&] {
        // A broken attempt may have written some bytes already; each new one writes from the start
        // again instead of behind them.
        destination.SetPosition(0);
        Send(request);
      },
      RetryRule(), "HTTP");
}

void TdmCIShttp::FTPGetToStream(const AnsiString& name, base::TStream& destination, bool) {
  WithTransportErrors([&] { Download(CleanUrlPath(UrlOfName(name, false, false)), destination); });
}

void TdmCIShttp::FTPGetToFile(const AnsiString& name, const WideString& localFile, bool, bool) {
  // Other programs may read the file during the download unless ExclusiveLocalAccess asks for no
  // sharing.
  TLocalFileStream file(localFile, pw::GENERIC_READ | pw::GENERIC_WRITE,
                        ExclusiveLocalAccess ? 0 : pw::FILE_SHARE_READ, pw::CREATE_ALWAYS);
  FTPGetToStream(name, file, false);
}

void TdmCIShttp::FTPPut(base::TStream&, const FILETIME*, const AnsiString&, Int64, Int64) {
  throw pw::Exception(std::string_view("Forbidden: HTTP Put not supported."));
}

void TdmCIShttp::FTPPutFile(const WideString&, const FILETIME*, const AnsiString&, Int64, Int64) {
  throw pw::Exception(std::string_view("Forbidden: HTTP Put not supported."));
}

void TdmCIShttp::GetPage(const AnsiString& url, base::TStream& page, TDateTime remoteDate) {
  const AnsiString basePage =
      CleanUrlPath(SiteRoot + "/" + base::NormalizePathA(ServerFolder, '/'));
  // The start page skips the local copies and is downloaded each time. Trailing slashes are
  // ignored, as the same page may be named with or without one.
  const bool isBasePage = WithoutTrailingSlash(url) == WithoutTrailingSlash(basePage);
  scan::tRemoteSideOwner* run = Run();
  const WideString key = PageKey(url);
  if (!isBasePage && run) {
    bool current = UsesLocalCopy(url);
    // Dates are compared only when the server gave a usable one; a local page that is as new or
    // newer is then taken.
    if (!current && remoteDate > kSomeDate) {
      TDateTime localDate = 0;
      Int64 size = -1;
      std::string type;
      current = run->GetLocalPageInfo(key, localDate, Traverser, type, size) &&
                base::CompareDateTimesAsText(localDate, remoteDate) >= 0;
    }
    // If the copy cannot be loaded, the download below takes its place.
    if (current && run->LoadLocalPage(key, page, Traverser)) {
      ++LocalCopiesUsed;
      return;
    }
  }
  ReportStatus(u"Downloading", true);
  Download(url, page);
  // Stored under the key looked up above, together with the server's date, so a later call can
  // compare against it.
  if (run) run->SaveLocalPage(key, page, remoteDate, Traverser);
  ++DownloadedCount;
}

void TdmCIShttp::FTPDeleteFile(const AnsiString& name) {
  http::Request request;
  request.method = "DELETE";
  request.url = CleanUrlPath(UrlOfName(name, false, false));
  WithTransportErrors([&] { SendRetrying(request); });
}

// ---- Folders -------------------------------------------------------------------------------

void TdmCIShttp::FTPChangeDir(const AnsiString& folder) {
  // A new folder starts without the abort of the one before.
  Aborted = false;
  Client.ClearAbort();
  if (folder.empty() || folder == "/" || folder == CurrentFolder) {
    CurrentFolder = folder.empty() ? AnsiString("/") : folder;
  } else if (folder.starts_with("/")) {
    CurrentFolder = folder;
  } else {
    // A relative name goes below the current folder: "docs" in "/a" gives "/a/docs". Dot steps may
    // stay in, as the URLs built from it are cleaned later.
    CurrentFolder =
        CurrentFolder == "/" || CurrentFolder.empty() ? "/" + folder : CurrentFolder + "/" + folder;
  }
}

void TdmCIShttp::FTPRemoveDir(const AnsiString& name) {
  AnsiString folder;
  bool unknown = false;
  bool empty = false;
  {
    // CurrentFolder comes back at the end of this block, before the URL for DELETE is built. Still
    // inside the folder, the name "docs" would resolve to "/a/docs/docs".
    TKeep keep(CurrentFolder);
    FTPChangeDir(name);
    // Copied now for the error text, since CurrentFolder is restored by then.
    folder = CurrentFolder;
    FTPListDirectory("", true, false);
    unknown = ContentUnknown;
    empty = Listing->empty();
  }
  // A folder whose page was not read may hold anything: DELETE would remove it all.
  if (unknown) {
    throw EKZFTPError("HTTP: the content of " + folder +
                      " cannot be told (its index page was not read); it is not deleted.");
  }
  if (!empty) throw EKZFTPFolderNotEmpty("Folder not empty");
  http::Request request;
  request.method = "DELETE";
  request.url = CleanUrlPath(UrlOfName(name, true, false));
  WithTransportErrors([&] { SendRetrying(request); });
}

void TdmCIShttp::PrefetchFolders(const AnsiString& folders, bool restart, bool dropListings) {
  std::vector<AnsiString> entries;
  AnsiString rest = folders;
  while (!rest.empty()) {
    entries.push_back(base::CutTokenA(rest, '\r', '\n', ';', '\t', '\f', char(16)));
  }
  // A blank text stands for no entries, which makes PrefetchFolderList read the current folder
  // itself.
  if (TrimChars(folders, " ").empty()) entries.clear();
  PrefetchFolderList(entries, restart, dropListings);
}

void TdmCIShttp::PrefetchFolderList(const std::vector<AnsiString>& folders, bool restart,
                                    bool dropListings) {
  // With dropListings the mode sends each link to SecondListing and on to the run, so Listing is
  // emptied after each step.
  AnalyzeMode = dropListings;
  if (restart) SecondListing.reset();
  if (AnalyzeMode && Listing) Listing->clear();
  if (folders.empty()) {
    FTPListDirectory("", true, false);
    if (AnalyzeMode) Listing->clear();
    return;
  }
  PrefetchMode = true;
  // Ends the prefetch mode on each way out, including a cancel thrown in the loop.
  struct TEnd {
    bool& flag;
    ~TEnd() { flag = false; }
  } end{PrefetchMode};
  for (const AnsiString& entry : folders) {
    // Wildcards and the words for "all" name no page that could be asked for.
    if (entry.empty() || Contains(entry, "*") || entry == "(all)" || entry == "(alle)" ||
        entry == "(all);" || entry == "(alle);") {
      continue;
    }
    try {
      FTPListDirectory(entry, true, false);
    } catch (const EKZFTPCanceled&) {
      // A cancel ends the whole prefetch; another failure costs just its own entry.
      throw;
    } catch (const std::exception& error) {
      base::ProtocolLogLine("HTTP: prefetching " + entry + " failed: " + error.what());
    }
    if (AnalyzeMode) Listing->clear();
  }
}

void TdmCIShttp::HarvestPageLinks(const AnsiString& page) {
  // Puts both modes back and empties Listing on each way out, so the caller's modes survive an
  // exception. What was found lives on in SecondListing and in the run.
  struct TRestore {
    TdmCIShttp& transport;
    bool analyze, prefetch;
    ~TRestore() {
      transport.AnalyzeMode = analyze;
      transport.PrefetchMode = prefetch;
      if (transport.Listing) transport.Listing->clear();
    }
  } restore{*this, AnalyzeMode, PrefetchMode};
  // A limit of 0 or less means no limit.
  if (Html.ParseLimit > 0 && PagesParsed >= Html.ParseLimit) {
    LogLine("Parsing limit of " + std::to_string(Html.ParseLimit) + " pages reached");
    // A page not read leaves out what it links to; a folder not read cannot be told.
    if (page.empty()) {
      throw EKZFTPListingIncomplete("The parsing limit was reached before " + CurrentFolder +
                                    " was read.");
    }
    return;
  }
  AnalyzeMode = true;
  // An empty `page` reads the index of CurrentFolder; otherwise the named page is read.
  PrefetchMode = !page.empty();
  FTPListDirectory(page, true, false);
}

void TdmCIShttp::FTPListDirectory(const AnsiString& specifier, bool, bool) {
  WithTransportErrors([&] { ListFolder(specifier); });
  // A skipped listing holds only part of the folder: it fails rather than stand for it all.
  if (SkipThisListing || SkipAllListings) {
    Listing->clear();
    throw EKZFTPListingIncomplete("The listing of " + CurrentFolder +
                                  " was skipped by the user before it completed.");
  }
}

void TdmCIShttp::ListFolder(const AnsiString& specifier) {
  // Each listing starts anew, while SecondListing is kept across folders.
  Listing = std::make_unique<TIdFTPListItems>();
  ListedFolder = CurrentFolder;
  ContentUnknown = false;
  SkipThisListing = false;
  if (Skipping()) return;
  // Noted before the page is read, as it asks whether earlier listings left anything that may
  // belong to this folder.
  const bool hadAdditional = SecondListing && !SecondListing->empty();
  if (!SecondListing) SecondListing = std::make_unique<TIdFTPListItems>();
  const AnsiString folder = CurrentFolder.empty() ? AnsiString("/") : CurrentFolder;
  // ServerFolder has no leading slash, so it is compared with the folder from its second character
  // on.
  const bool baseFolder = folder == "/" || folder.substr(1) == ServerFolder;
  // No link has led to this folder so far. Its index page is then not asked for, unless the
  // settings want one for each folder or analyze mode is on.
  const bool unlinked =
      !AnalyzeMode && !Html.IndexPagesForAllFolders && !LinkedFolders.count(folder);
  AnsiString url;
  if (!PrefetchMode && !baseFolder && (!ParseIndexPages || unlinked)) {
    LogLine("Not getting index page for " + folder);
    // Keeps FTPRemoveDir from taking this empty listing for an empty folder.
    ContentUnknown = true;
  } else {
    url = CleanUrlPath(UrlOfName(specifier, !PrefetchMode, false));
    LogLine("Listing " + url);
    std::string noted;
    try {
      GetPageInfo(url, specifier, true);
    } catch (const http::StatusError& error) {
      // Statuses above 550 go straight on as errors; from 300 to 550 the page counts as missing.
      if (!IsMissingStatus(error.Status())) throw;
      noted = error.what();
      ContentUnknown = true;
      ++MissingCount;
      LogLine("Missing or inaccessible URL: " + url);
      // A folder that does not answer with its page cannot be listed: taken as empty, its
      // files would count as deleted on the server. Its parent's page linked to it, so "not
      // there" (404, 410) fails it too.
      if (!PrefetchMode) throw;
    }
    if (PrefetchMode) {
      const AnsiString name = PathOfLink(DecodeHtmlText(specifier, '?'));
      // The prefetched page is an entry itself, by its full path, and is added once.
      if (!ListingContains(name, true)) {
        TIdFTPListItem page = Entry(name, false);
        page.ModifiedDate = PageDate;
        page.Size = PageSize;
        SecondListing->push_back(std::move(page));
      }
    }
    if (noted.empty() && ParseIndexPages && Contains(PageContentType, "text/html")) {
      ++PagesToParse;
      ParsePage(url, PageDate);
    }
    // Only a prefetch comes this far with a noted error, as a folder listing has thrown above.
    if (!noted.empty() && Listing->empty()) LogLine(noted);
  }
  if (hadAdditional && !PrefetchMode) MoveAdditionalItems();
  if (ParseAllPages && !AnalyzeMode) ParseLinkedPages(url);
  if (PrefetchMode) return;
  // The full paths are remembered, so ProcessAdditionalItem does not report a listed item once
  // more.
  for (const TIdFTPListItem& item : *Listing) {
    ListedPaths.insert(folder == "/" ? "/" + item.FileName : folder + "/" + item.FileName);
  }
}

// ---- Harvesting ----------------------------------------------------------------------------

void TdmCIShttp::ParsePage(const AnsiString& url, TDateTime remoteDate) {
  LogLine("");
  LogLine("PARSING " + url + "\r\n" + std::string(49, '-'));
  base::TMemoryStream page;
  try {
    GetPage(url, page, remoteDate);
  } catch (const std::exception&) {
    ++MissingCount;
    LogLine("Missing or inaccessible URL: " + url);
    throw;
  }
  const std::string& text = page.Bytes();
  // The server may call anything HTML, so a text without one of these marks is not searched for
  // links.
  if (FindKeyword(text, 0, {"<HTML", "<A HREF", "<IMG"}) == std::string::npos) {
    LogLine("not an HTML file\r\n\r\n");
    return;
  }
  // This title marks a directory index, where sizes and dates stand behind the links.
  const bool indexPage = FindKeyword(text, 0, {"<TITLE>INDEX OF /"}) != std::string::npos;
  for (std::size_t at = 0; at < text.size() && !Aborted && !Skipping();) {
    std::size_t start = 0;
    std::size_t pos = FindKeyword(text, at, {" HREF=", " SRC=", " BACKGROUND="}, &start);
    if (pos == std::string::npos) break;
    TLink link;
    // Holds only when "<A" stands right before the blank: `<a href=` is an anchor, `<a class="x"
    // href=` is not.
    link.anchor = start >= 2 && Upper(text.substr(start - 2, 2)) == "<A";
    char quote = 0;
    if (pos < text.size() && (text[pos] == '"' || text[pos] == '\'')) quote = text[pos++];
    // A link into the same page names no other file; the search goes on from here.
    if (pos < text.size() && text[pos] == '#') {
      at = pos;
      continue;
    }
    // Without quotes the value ends at ">" or a blank, whichever comes first. npos is the largest
    // value, so min works when just one of them is found.
    const std::size_t end =
        quote ? text.find(quote, pos) : std::min(text.find('>', pos), text.find(' ', pos));
    if (end == std::string::npos) break;
    for (char c : text.substr(pos, end - pos)) {
      // Drops control characters, so a value broken over two lines becomes one name.
      if (static_cast<unsigned char>(c) >= 32) link.text += c;
    }
    at = end;
    const bool indexAnchor = indexPage && link.anchor;
    // HarvestLink also settles link.additional, so the list is chosen after this call. The link is
    // appended after any folders on its way, which makes back() its entry.
    const bool added = HarvestLink(link, indexAnchor, url);
    TIdFTPListItems& listing = link.additional ? *SecondListing : *Listing;
    // Past an index page's anchor the next link may follow at once.
    const bool pastAnchor =
        indexAnchor && ReadIndexDetails(text, at, added ? &listing.back() : nullptr);
    // Comes after ReadIndexDetails, because a size and date read from the page can spare the
    // enquiry to the server.
    if (added) CompleteHarvested(link.additional);
    if (pastAnchor) continue;
    const std::size_t next = text.find('>', at);
    at = next == std::string::npos ? text.size() : next + 1;
  }
  ++PagesParsed;
  ShowCounters();
}

bool TdmCIShttp::HarvestLink(TLink& link, bool indexAnchor, const AnsiString& pageUrl) {
  AnsiString text = link.text;
  // The column headings of an index page link to the same folder in another order, for example
  // "?C=N;O=D".
  static constexpr std::string_view kSortLinks[] = {"?C=", "?D=", "?M=", "?N=", "?S="};
  if (indexAnchor && text.size() > 2) {
    for (std::string_view sort : kSortLinks) {
      if (StartsWithNoCase(text, sort)) return false;
    }
  }
  text = text.substr(0, text.find('#'));
  if (text.starts_with(SiteRoot) && text.size() > SiteRoot.size() && text[SiteRoot.size()] == '/') {
    text.erase(0, SiteRoot.size());
  }
  // Other schemes are not followed (mail, and HTTPS links of other sites).
  if (Contains(text, ":") && !Contains(Upper(text), "HTTP://")) return false;
  link.additional = PrefetchMode || AnalyzeMode;
  if (text.empty()) return false;
  // A bare query belongs to the page it stands on: "?p=2" on ".../list.php?p=1" gives
  // "list.php?p=2".
  if (text.starts_with("?")) {
    text = base::ExtractUrlFileNameA(pageUrl.substr(0, pageUrl.find('?'))) + text;
  }
  text = CleanUrlPath(text);
  const std::size_t slash = text.find('/');
  const std::size_t query = text.find('?');
  // The link names a path when a "/" stands before the query and is not the last character;
  // "docs/" is still a plain name.
  if (slash != AnsiString::npos && slash + 1 != text.size() &&
      (query == AnsiString::npos || slash < query)) {
    AnsiString folder = WithoutTrailingSlash(EscapeQueryPart(
        CleanUrlPath(PathOfLink(base::ExtractUrlFolderA(DecodeHtmlText(text, '?'))))));
    if (folder.empty()) folder = "/";
    // A link back into the current folder is cut to its name; any other goes to SecondListing with
    // the folders that lead to it.
    if (folder == CurrentFolder) {
      text = FileNameOfPath(text);
    } else {
      link.additional = true;
      if (!AddLinkFolders(folder)) return false;
    }
  }
  if (text == ".." || text == "../") return false;
  if (text.ends_with("/")) {
    link.folder = true;
    text.pop_back();
  } else if (indexAnchor || Contains(text, ".")) {
    link.folder = StartsWithNoCase(text, "HTTP://") && text.find('/', 7) == AnsiString::npos;
  } else {
    link.folder = true;
  }
  // A link to "/" alone ends here, its slash having just been removed.
  if (text.empty()) return false;
  if (!Included(CleanUrlPath(PathOfLink(text)), link.folder)) return false;
  // SecondListing holds full paths, Listing bare names; the duplicate test below needs the form of
  // its list.
  const AnsiString name = link.additional ? DecodeHtmlText(CleanUrlPath(PathOfLink(text)), '?')
                                          : DecodeHtmlText(text, '?');
  if (ListingContains(name, link.additional)) return false;
  // Lets ListFolder ask for the index page of this folder later.
  if (link.folder) LinkedFolders.insert(WithoutTrailingSlash(CleanUrlPath(PathOfLink(name))));
  TIdFTPListItems& listing = link.additional ? *SecondListing : *Listing;
  listing.push_back(Entry(EscapeQueryPart(name), link.folder));
  return true;
}

bool TdmCIShttp::AddLinkFolders(const AnsiString& linkFolder) {
  std::vector<AnsiString> folders;
  // Climbs from the link's folder until it reaches one that holds the current folder. From "/a" a
  // link in "/a/b/c" collects "/a/b/c" and "/a/b". "/.." ends the climb on another host.
  for (AnsiString folder = linkFolder; folder != "/.." && folder != "/" && !folder.empty() &&
                                       !IsParentOrSame(folder, CurrentFolder);
       folder = FolderOfPath(folder)) {
    folders.push_back(folder);
  }
  // Outermost first: a folder the filter keeps out keeps out what lies in it.
  for (auto folder = folders.rbegin(); folder != folders.rend(); ++folder) {
    if (!Included(*folder, true)) return false;
  }
  for (const AnsiString& folder : folders) {
    // Of "/a/b/c" and "/a/b" seen from "/a", the second goes to Listing as "b" and the first to
    // SecondListing by its full path.
    const bool inListing = !AnalyzeMode && FolderOfPath(folder) == CurrentFolder;
    const AnsiString name = inListing ? FileNameOfPath(folder) : folder;
    if (ListingContains(name, !inListing)) continue;
    (inListing ? *Listing : *SecondListing).push_back(Entry(name, true));
    ++FoldersFound;
    LinkedFolders.insert(folder);
    LogLine("adding folder (isadd'tl: 1):  " + folder);
    if (!inListing) ProcessAdditionalItem(SecondListing->back(), 0);
  }
  return true;
}

bool TdmCIShttp::Included(const AnsiString& path, bool folder) {
  scan::tRemoteSideOwner* run = Run();
  // Without a run there is no filter to ask, and paths on other hosts pass it unasked.
  if (!run || path.starts_with("/../")) return true;
  return run->HarvestedItemIncluded(PageKey(CleanUrlPath(UrlOfName(path, false, true))), Traverser,
                                    folder);
}

bool TdmCIShttp::ReadIndexDetails(std::string_view text, std::size_t& at, TIdFTPListItem* item) {
  std::size_t close = std::string_view::npos;
  const std::size_t afterClose = FindKeyword(text, at, {"/A>"}, &close);
  if (afterClose == std::string_view::npos) return false;
  std::size_t nextLink = std::string_view::npos;
  FindKeyword(text, at, {" HREF=", " SRC="}, &nextLink);
  // Another link before the closing tag, such as an icon inside the anchor, has to be harvested
  // first; the caller then goes on behind the current tag.
  if (nextLink < close) return false;
  // Moved even without an item, as the caller resumes here when true is returned.
  at = close + 3;
  const auto word = [&](std::size_t& from) {
    while (from < text.size() && text[from] == ' ') ++from;
    std::size_t end = from;
    while (end < text.size() && text[end] != ' ' && text[end] != '<' && text[end] != '\n' &&
           text[end] != '\r') {
      ++end;
    }
    const std::string_view found = text.substr(from, end - from);
    from = end;
    return found;
  };
  if (!item) return true;
  std::size_t pos = at;
  const std::string_view first = word(pos);
  bool approximate = false;
  // The first word is either a size or the start of a date. In "15-Jan-2024 10:20 1.2M" it gives
  // -1, so the first two words are read as the date and the third as the size.
  Int64 size = ParseSizeText(first, approximate);
  if (size < 0) {
    const std::string_view second = word(pos);
    // Both words are views into `text`, so their addresses give one stretch with the blanks
    // between them.
    const TDateTime date = IndexPageDate(
        text.substr(first.data() - text.data(), second.data() + second.size() - first.data()));
    if (date <= 0) return true;
    item->ModifiedDate = date;
    const std::string_view third = word(pos);
    // Folders often show "-" here; the size then stays as it was, while the date is kept.
    if (third.empty() || third[0] < '0' || third[0] > '9' ||
        third.find_first_not_of("0123456789.BGKMk") != std::string_view::npos) {
      return true;
    }
    size = ParseSizeText(third, approximate);
  }
  if (size < 0) return true;
  item->Size = size;
  item->ApproximateSize = approximate;
  return true;
}

bool TdmCIShttp::Skipping() {
  ui::TFListProgress* window = ui::FListProgress();
  // exchange takes the click away, so each counts once although the loops call this method again
  // and again.
  if (window && window->Skipped.exchange(false)) {
    if (scan::tRemoteSideOwner* run = Run()) run->ListingIncomplete();
    LogLine("Skipped by the user: the listing of " + CurrentFolder + " is not complete");
    SkipThisListing = true;
    // The first click ends the current listing and renames the button; the next one ends the
    // listings still to come. ListFolder clears SkipThisListing but leaves the other two flags.
    if (SkipRest) {
      SkipAllListings = true;
    } else {
      SkipRest = true;
      window->btSkip->SetCaption(u"Skip Rest");
    }
  }
  return SkipThisListing || SkipAllListings;
}

void TdmCIShttp::ShowCounters() const {
  ui::TFListProgress* window = ui::FListProgress();
  if (!window) return;
  const auto show = [](platform::forms::TLabel& label, std::int32_t value) {
    label.SetCaption(pw::Utf8ToWide(std::to_string(value)));
  };
  show(window->lbParsingFoundFolders, FoldersFound);
  show(window->lbParsingFoundFiles, FilesFound);
  // Linked pages raise PagesParsed but not PagesToParse, so the difference can fall below zero.
  show(window->lbFilesToParse, std::max(0, PagesToParse - PagesParsed));
  show(window->lbParsed, PagesParsed);
  show(window->lbMissing, MissingCount);
  show(window->lbDownloaded, DownloadedCount);
  show(window->lbLocalUsed, LocalCopiesUsed);
}

bool TdmCIShttp::NeedsCheck(const TIdFTPListItem& entry) const {
  // An approximate size is enough unless precise information is wanted; folders are not enquired.
  return entry.ItemType == TIdDirItemType::ditFile &&
         (entry.Size < 0 || entry.ModifiedDate == 0 || (entry.ApproximateSize && Html.PreciseInfo));
}

void TdmCIShttp::CompleteHarvested(bool additional) {
  TIdFTPListItems& listing = additional ? *SecondListing : *Listing;
  // A copy, because CheckLink may rename the entry and the one in the list is removed meanwhile.
  TIdFTPListItem entry = listing.back();
  // Additional entries are not checked here; ProcessAdditionalItem asks about them when it needs
  // to.
  if (!additional && NeedsCheck(entry) && !Aborted && !Skipping()) {
    bool redirected = false;
    const bool found = CheckLink(entry, redirected, false);
    listing.pop_back();
    if (!found) {
      ++MissingCount;
      LogLine("Missing or inaccessible URL: " +
              CleanUrlPath(UrlOfName(entry.FileName, false, false)));
      return;
    }
    // The page has moved to another folder, so its entry now holds a full path and belongs in
    // SecondListing.
    if (redirected) {
      if (!ListingContains(entry.FileName, true)) SecondListing->push_back(entry);
      return;
    }
    listing.push_back(entry);
  }
  const bool folder = entry.ItemType == TIdDirItemType::ditDirectory;
  if (folder) {
    ++FoldersFound;
  } else {
    if (++FilesFound % 100 == 0) ShowCounters();
    if (base::IsWebPageUrlA(entry.FileName)) WebPagesFound.insert(entry.FileName);
  }
  LogLine(std::string(folder ? "adding folder" : "adding file  ") +
          " (isadd'tl: " + (additional ? "1" : "0") + "):  " + entry.FileName);
  if (additional) ProcessAdditionalItem(entry, 0);
}

void TdmCIShttp::ParseLinkedPages(const AnsiString& indexUrl) {
  // Goes by index and copies the entry, because ParsePage appends to Listing meanwhile and may
  // move its elements. Pages found on the way are read in their turn.
  for (std::size_t i = 0; i < Listing->size(); ++i) {
    const TIdFTPListItem entry = (*Listing)[i];
    const AnsiString url = CleanUrlPath(UrlOfName(entry.FileName, false, false));
    if (url.size() < 5 || !base::IsWebPageUrlA(url) || url == indexUrl) continue;
    if (Html.ParseLimit > 0 && PagesParsed >= Html.ParseLimit) {
      // Switched off for the folders that follow too, as the limit counts pages across listings.
      ParseAllPages = false;
      LogLine("Parsing limit of " + std::to_string(Html.ParseLimit) + " pages reached");
      return;
    }
    try {
      ParsePage(url, entry.ModifiedDate);
    } catch (const EKZFTPCanceled&) {
      throw;
    } catch (const net::UserAbort&) {
      throw;
    } catch (const std::exception&) {
      // Missing pages are counted and logged by ParsePage.
    }
    if (Aborted || !ParseAllPages || Skipping()) return;
  }
}

void TdmCIShttp::MoveAdditionalItems() {
  const AnsiString prefix = CurrentFolder == "/" ? AnsiString("/") : CurrentFolder + "/";
  for (std::size_t i = 0; i < SecondListing->size() && !Aborted && !Skipping(); ++i) {
    TIdFTPListItem& additional = (*SecondListing)[i];
    if (!StartsWithNoCase(additional.FileName, prefix)) continue;
    const AnsiString rest = additional.FileName.substr(prefix.size());
    const AnsiString escaped = EscapeQueryPart(rest);
    // Only direct children move: from "/a" the path "/a/x.html" becomes "x.html", while
    // "/a/b/x.html" waits. A "/" inside the query does not count.
    if (escaped.substr(0, escaped.find(char(0xBF))).find('/') != AnsiString::npos) continue;
    if (rest.empty() || ListingContains(rest, false)) continue;
    TIdFTPListItem entry = additional;
    entry.FileName = rest;
    if (NeedsCheck(entry)) {
      bool redirected = false;
      if (!CheckLink(entry, redirected, false)) continue;
      // The page now has another path, which is kept in SecondListing for its own folder.
      if (redirected) {
        (*SecondListing)[i].FileName = entry.FileName;
        continue;
      }
    }
    Listing->push_back(entry);
    if (AnalyzeMode) ProcessAdditionalItem((*SecondListing)[i], 0);
  }
}

void TdmCIShttp::ProcessAdditionalItem(TIdFTPListItem entry, int redirections) {
  const bool otherSite = entry.FileName.starts_with("/../");
  if (ListedPaths.count(entry.FileName)) return;
  if (!otherSite && !AnalyzeMode) {
    // Folders the traverser has passed already; the others wait for their own listing.
    const AnsiString folder = FolderOfPath(entry.FileName);
    // Compares the paths from where they part. With "/b/x" current, an item in "/a" is behind the
    // traverser ("a" sorts before "b/x") and is reported now; one in "/c" waits for its folder.
    std::size_t common = 0;
    while (common < folder.size() && common < CurrentFolder.size() &&
           folder[common] == CurrentFolder[common]) {
      ++common;
    }
    const bool passed = base::IsUrlInFolderA(CurrentFolder, folder) ||
                        folder.substr(common) < CurrentFolder.substr(common);
    if (!passed) return;
  }
  const bool folder = entry.ItemType == TIdDirItemType::ditDirectory;
  const AnsiString url = CleanUrlPath(UrlOfName(entry.FileName, folder, true));
  // Items of this site have mode 2. A path with "/../" is judged by its finished URL: still under
  // SiteRoot it follows one setting, on another host the other, and 0 leaves it out.
  const int mode = !otherSite                        ? 2
                   : StartsWithNoCase(url, SiteRoot) ? Html.LinksAboveBase
                                                     : Html.LinksOtherDomains;
  if (mode == 0) return;
  if (!folder && (entry.Size < 0 || entry.ModifiedDate < kSomeDate)) {
    bool redirected = false;
    try {
      if (!CheckLink(entry, redirected, true)) return;
    } catch (const EKZFTPCanceled&) {
      throw;
    } catch (const std::exception& error) {
      LogLine("Exception " + pw::ExceptionClassName(error) + ": " + error.what());
      return;
    }
    if (redirected) {
      // The new path goes through the same tests again, as it may be listed already or lie on
      // another host. The depth ends chains of pages that keep pointing elsewhere.
      if (redirections < kMaxRenamingRedirects) ProcessAdditionalItem(entry, redirections + 1);
      return;
    }
  }
  if (scan::tRemoteSideOwner* run = Run()) {
    run->LateAddFile(PageKey(url), mode == 2 && base::IsWebPageUrlA(entry.FileName), otherSite,
                     Traverser, folder, entry.Size, entry.ModifiedDate);
  }
}

bool TdmCIShttp::CheckLink(TIdFTPListItem& entry, bool& redirected, bool always) {
  redirected = false;
  const AnsiString url = CleanUrlPath(UrlOfName(entry.FileName, false, false));
  for (int attempt = 0; attempt < kCheckAttempts; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(kRetryPause);
    // Set just for this enquiry and cleared behind it and in the handlers, so that downloads still
    // refuse redirections.
    FollowRedirects = true;
    RedirectTarget.clear();
    try {
      GetPageInfo(url, entry.FileName, always);
      FollowRedirects = false;
    } catch (const EKZFTPNoRedirection&) {
      FollowRedirects = false;
      return false;
    } catch (const net::UserAbort&) {
      FollowRedirects = false;
      throw;
    } catch (const net::Error& error) {
      FollowRedirects = false;
      // A missing page is final; other network errors go on to the next attempt.
      if (IsMissingStatus(StatusOf(error))) return false;
      continue;
    }
    if (!RedirectTarget.empty()) {
      AnsiString target = RedirectTarget.substr(0, RedirectTarget.find('#'));
      if (target.starts_with(SiteRoot) && target.size() > SiteRoot.size() &&
          target[SiteRoot.size()] == '/') {
        target.erase(0, SiteRoot.size());
      }
      // A redirection to another site or scheme is refused.
      if (Contains(target, ":")) return false;
      target = CleanUrlPath(target);
      // Compares cleaned URLs, so a target that differs by a fragment or dot steps is no new name.
      if (CleanUrlPath(UrlOfName(target, false, false)) != url) {
        const AnsiString path = CleanUrlPath(PathOfLink(target));
        // For "x" in "/a", the target "/b/y.html" sets the full path and `redirected`, while
        // "/a/y.html" just renames the entry to "y.html".
        if (FolderOfPath(path) != FolderOfPath(PathOfLink(entry.FileName))) {
          entry.FileName = path;
          redirected = true;
        } else {
          entry.FileName = FileNameOfPath(path);
        }
      }
    }
    // With `always`, an unknown date or size leaves what the index page gave. Without it the entry
    // takes the answer as it is, and a missing date becomes the present time.
    if (PageDate > kSomeDate || !always) entry.ModifiedDate = PageDate == 0 ? NowUtc() : PageDate;
    if (PageSize > 0 || !always) entry.Size = PageSize;
    return true;
  }
  return false;
}

}  // namespace transports
