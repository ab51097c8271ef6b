// The HTTP client over libcurl.
#include "platform/http/Client.h"

#include <curl/curl.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

#include "platform/http/Errors.h"

namespace platform::http {
namespace {

// libcurl's global set-up has to precede the first handle. call_once makes threads that create
// their first clients together wait until it is done.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Raises instead of returning null, so the code that later casts handle_ back to CURL* need not
// check it.
void* NewHandle() {
  GlobalInit();
  void* handle = curl_easy_init();
  if (!handle) throw net::Error("The HTTP client could not be created.");
  return handle;
}

void FreeHandle(void* handle) {
  if (handle) curl_easy_cleanup(static_cast<CURL*>(handle));
}

// Handles A to Z only and ignores the locale, which suits header names; other bytes pass
// unchanged.
char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// The length test comes first because the loop indexes text by the prefix's length.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (LowerAscii(text[i]) != LowerAscii(prefix[i])) return false;
  }
  return true;
}

// Returns a view into the caller's buffer. A line of just CR LF becomes empty, which is how
// OnHeader recognises the end of the headers.
std::string_view TrimmedLine(std::string_view line) {
  while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
  return line;
}

// Basic lets libcurl send the credentials with the first request. ANY makes it learn from a 401
// what the server offers and then pick a method, at the cost of an extra round.
long AuthBits(Auth auth) {
  return auth == Auth::Basic ? long(CURLAUTH_BASIC) : long(CURLAUTH_ANY);
}

// Why the library refused the server's certificate. A chain that does not verify ends the
// handshake with OpenSSL's verify result; the host name the library checks itself after a
// chain that verified, and its refusal then reports OpenSSL's "unspecified" (1) or success.
crypto::CertificateProblem CertificateProblemOf(CURL* curl) {
  constexpr long kChainNotRead = 1;
  long verifyResult = 0;
  curl_easy_getinfo(curl, CURLINFO_SSL_VERIFYRESULT, &verifyResult);
  return verifyResult == 0 || verifyResult == kChainNotRead
             ? crypto::CertificateProblem::kWrongHost
             : crypto::CertificateProblemOf(verifyResult);
}

}  // namespace

// The first matching line wins, and a missing header looks the same as an empty one. The colon
// must stand right after the name, so "Content" does not match "Content-Length: 42", while
// "content-length" yields "42".
std::string Response::Header(std::string_view name) const {
  for (const std::string& line : headers) {
    if (line.size() > name.size() && line[name.size()] == ':' && StartsWithNoCase(line, name)) {
      std::string_view value = std::string_view(line).substr(name.size() + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
      }
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
        value.remove_suffix(1);
      }
      return std::string(value);
    }
  }
  return {};
}

// Hides everything after the colon, the scheme included. The match ignores case, and the name is
// written as spelled here.
std::string RedactedHeaderLine(std::string_view line) {
  for (std::string_view secret : {"Authorization:", "Proxy-Authorization:"}) {
    if (StartsWithNoCase(line, secret)) return std::string(secret) + " ********";
  }
  return std::string(line);
}

// What the callbacks of one request work on.
struct Client::Transfer {
  // Both references must outlive the transfer; they do because Perform keeps it on its stack for
  // the length of one request.
  Client& client;
  const Request& request;
  Response response;
  // How much of request.body has been handed to libcurl; a source keeps its own position instead.
  std::size_t bodyOffset = 0;
  std::exception_ptr callbackError;
  // The empty line that ends a response's header lines has come.
  bool headersComplete = false;
  // libcurl keeps only the pointers to these lists, so they have to live until the request is
  // over; the destructor then frees them.
  curl_slist* headers = nullptr;
  curl_slist* resolve = nullptr;
  // Starts out empty so that Perform can tell whether libcurl wrote a message.
  char errorText[CURL_ERROR_SIZE] = {};

  Transfer(Client& owner, const Request& r) : client(owner), request(r) {}
  ~Transfer() {
    curl_slist_free_all(headers);
    curl_slist_free_all(resolve);
  }
  // A copy would free the lists twice, and libcurl holds the address of this very object.
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // libcurl calls this once for each header line, the status line included. Returning a count
  // other than the one received would end the request.
  static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* self) {
    auto& t = *static_cast<Transfer*>(self);
    const std::string_view line = TrimmedLine(std::string_view(data, size * count));
    if (line.starts_with("HTTP/")) {
      // A new response (after an interim one or a log-on round) starts afresh.
      t.response.headers.clear();
      // In "HTTP/1.1 404 Not Found" the blanks are at 8 and 12, giving status 404 and reason "Not
      // Found". Without a second blank the reason stays empty.
      const std::size_t codeStart = line.find(' ');
      const std::size_t reasonStart =
          codeStart == std::string_view::npos ? codeStart : line.find(' ', codeStart + 1);
      t.response.reason =
          reasonStart == std::string_view::npos ? "" : std::string(line.substr(reasonStart + 1));
      // Needed before Perform asks libcurl for the code, because OnBody chooses by it where the
      // bytes go.
      t.response.status = codeStart == std::string_view::npos
                              ? 0
                              : std::atoi(std::string(line.substr(codeStart + 1, 3)).c_str());
    }
    // The status line is kept too, as the first entry.
    if (!line.empty()) t.response.headers.emplace_back(line);
    t.headersComplete = line.empty();
    return size * count;
  }

  static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* self) {
    auto& t = *static_cast<Transfer*>(self);
    const std::string_view bytes(data, size * count);
    const bool success = t.response.status >= 200 && t.response.status <= 299;
    try {
      // With sinkTakesSuccessOnly, the body of an error reply stays out of the sink and is
      // collected in the response, where the caller can read it. The limit applies to collected
      // bytes only and is tested before appending: with a limit of 1000 and 900 held, 100 more fit
      // and 101 raise.
      if (t.request.sink && (success || !t.request.sinkTakesSuccessOnly)) {
        t.request.sink(bytes);
      } else if (t.response.body.size() + bytes.size() > t.request.keptBodyLimit) {
        throw net::Error("The server's answer is longer than " +
                         std::to_string(t.request.keptBodyLimit) + " bytes, more than is taken.");
      } else {
        t.response.body.append(bytes);
      }
    } catch (...) {  // no exception may cross libcurl: kept and raised again once curl returns
      t.callbackError = std::current_exception();
      return CURL_WRITEFUNC_ERROR;
    }
    return bytes.size();
  }

  static std::size_t OnRead(char* buffer, std::size_t size, std::size_t count, void* self) {
    auto& t = *static_cast<Transfer*>(self);
    try {
      if (t.request.source) return t.request.source(buffer, size * count);
      // A body of 10 bytes read through a buffer of 4 goes out as 4, 4 and 2; the next call
      // returns 0, which ends it.
      const std::size_t left = t.request.body.size() - t.bodyOffset;
      const std::size_t n = std::min(left, size * count);
      std::memcpy(buffer, t.request.body.data() + t.bodyOffset, n);
      t.bodyOffset += n;
      return n;
    } catch (...) {  // no exception may cross libcurl: kept and raised again once curl returns
      t.callbackError = std::current_exception();
      return CURL_READFUNC_ABORT;
    }
  }

  // A log-on round sends the body again from its start.
  static int OnSeek(void* self, curl_off_t offset, int origin) {
    auto& t = *static_cast<Transfer*>(self);
    if (origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
    if (t.request.source) {
      // A source without rewind cannot be sent twice, so a request that needs a second round fails
      // here.
      return t.request.rewind && t.request.rewind(offset) ? CURL_SEEKFUNC_OK
                                                          : CURL_SEEKFUNC_CANTSEEK;
    }
    t.bodyOffset = std::size_t(offset);
    return CURL_SEEKFUNC_OK;
  }

  // libcurl also calls this while no data moves, so an abort is noticed on a stalled connection
  // too. Counts of 0 are not reported. A result other than 0 ends the request, which Perform turns
  // into UserAbort unless an event raised an error of its own.
  static int OnProgress(void* self, curl_off_t downTotal, curl_off_t downDone, curl_off_t upTotal,
                        curl_off_t upDone) {
    auto& t = *static_cast<Transfer*>(self);
    const ClientEvents& events = t.client.events;
    try {
      if (events.sendProgress && upDone > 0) events.sendProgress(upDone, upTotal);
      if (events.receiveProgress && downDone > 0) events.receiveProgress(downDone, downTotal);
    } catch (...) {  // no exception may cross libcurl: kept and raised again once curl returns
      t.callbackError = std::current_exception();
      return 1;
    }
    return t.client.abort_ ? 1 : 0;
  }

  static int OnDebug(CURL*, curl_infotype type, char* data, std::size_t size, void* self) {
    auto& t = *static_cast<Transfer*>(self);
    // Of all that libcurl reports here, only the request headers matter, and they come as one
    // block of lines.
    if (type != CURLINFO_HEADER_OUT || !t.client.events.requestSent) return 0;
    std::vector<std::string> lines;
    std::string_view block(data, size);
    while (!block.empty()) {
      const std::size_t end = block.find('\n');
      const std::string_view line = TrimmedLine(block.substr(0, end));
      if (!line.empty()) lines.push_back(RedactedHeaderLine(line));
      // When no line end is left, the rest of the block was the last line; removing it all ends
      // the loop.
      block.remove_prefix(end == std::string_view::npos ? block.size() : end + 1);
    }
    t.client.events.requestSent(lines);
    return 0;
  }
};

Client::Client(ClientOptions options)
    : options_(std::move(options)), handle_(NewHandle(), FreeHandle) {}

Client::~Client() = default;

// What was learned about log-on methods belongs to the former server and user, so it is dropped.
// The other options reach libcurl with the next request, through Configure.
void Client::SetOptions(ClientOptions options) {
  options_ = std::move(options);
  learnedAuth_ = 0;
}

void Client::ResetAndClose() {
  // The new handle is created before the old one is freed, so a failure leaves the client usable.
  // Freeing the old one closes its kept connections.
  handle_.reset(NewHandle());
}

void Client::Configure(Transfer& t, const Request& request) {
  CURL* curl = static_cast<CURL*>(handle_.get());
  // Clears the options of the previous request but keeps open connections and the name cache, so
  // every setting has to be made anew below while connections are still reused.
  curl_easy_reset(curl);
  curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
  // A URL of another kind, such as "file:", makes the request fail.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
  // A redirect is returned to the caller like any other response.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  // Keeps libcurl from using signals for its time-outs, which would disturb a program with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, t.errorText);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, long(options_.timeoutMs));
  // The time-out bounds silence, not the length of a transfer.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // Whole seconds, at least 1: 20000 ms gives 20, while 500 ms would give 0, which turns the check
  // off.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, long(std::max(1, options_.timeoutMs / 1000)));
  // TLS 1.2 or newer, with the certificate and the host name checked, as for every server.
  curl_easy_setopt(curl, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options_.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options_.caFile.c_str());
  for (const std::string& entry : options_.resolve)
    t.resolve = curl_slist_append(t.resolve, entry.c_str());
  curl_easy_setopt(curl, CURLOPT_RESOLVE, t.resolve);
  if (!options_.userAgent.empty()) {
    curl_easy_setopt(curl, CURLOPT_USERAGENT, options_.userAgent.c_str());
  }
  if (!options_.user.empty()) {
    curl_easy_setopt(curl, CURLOPT_USERNAME, options_.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, options_.password.c_str());
    // Under Automatic, methods learned from an earlier answer replace ANY.
    curl_easy_setopt(curl, CURLOPT_HTTPAUTH,
                     options_.auth == Auth::Automatic && learnedAuth_ != 0
                         ? learnedAuth_
                         : AuthBits(options_.auth));
  }
  const ProxyOptions& proxy = options_.proxy;
  curl_easy_setopt(curl, CURLOPT_PROXY, proxy.host.empty() ? "" : proxy.host.c_str());
  if (!proxy.host.empty()) {
    curl_easy_setopt(curl, CURLOPT_PROXYPORT, long(proxy.port));
    curl_easy_setopt(curl, CURLOPT_PROXYTYPE, long(CURLPROXY_HTTP));
    if (!proxy.user.empty()) {
      curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxy.user.c_str());
      curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxy.password.c_str());
      curl_easy_setopt(curl, CURLOPT_PROXYAUTH, AuthBits(proxy.auth));
    }
  }

  // Unless asked to wait, a body goes out at once, without a "100 Continue".
  t.headers =
      curl_slist_append(t.headers, request.expectContinue ? "Expect: 100-continue" : "Expect:");
  // Added to the same list, since setting CURLOPT_HTTPHEADER again would replace the first list.
  for (const std::string& line : request.headers)
    t.headers = curl_slist_append(t.headers, line.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, t.headers);

  // A source counts as a body even when its size is 0.
  const bool hasBody = request.source || !request.body.empty();
  if (request.method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (hasBody) {
    // UPLOAD makes libcurl read the body through OnRead, and implies PUT; the request's own method
    // name is set further down.
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(
        curl, CURLOPT_INFILESIZE_LARGE,
        curl_off_t(request.source ? request.sourceSize : std::int64_t(request.body.size())));
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, &Transfer::OnRead);
    curl_easy_setopt(curl, CURLOPT_READDATA, &t);
    curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, &Transfer::OnSeek);
    curl_easy_setopt(curl, CURLOPT_SEEKDATA, &t);
  }
  // CUSTOMREQUEST changes only the word in the request line. HEAD therefore relies on NOBODY,
  // without which libcurl would wait for a body that never comes.
  if (request.method != "GET" && request.method != "HEAD") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  // Turns the progress callback on; without it a running request would not notice an abort.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Transfer::OnProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &t);
  // libcurl calls the debug function only in verbose mode, so that is switched on just when
  // someone listens.
  curl_easy_setopt(curl, CURLOPT_VERBOSE, events.requestSent ? 1L : 0L);
  curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, &Transfer::OnDebug);
  curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &t);
}

// Returns a response whatever its status, 404 and 500 included; exceptions stand for requests that
// brought no complete answer or were stopped.
Response Client::Perform(const Request& request) {
  // An abort requested beforehand stops the request before anything is sent.
  if (abort_) throw net::UserAbort();
  Transfer t(*this, request);
  Configure(t, request);
  CURL* curl = static_cast<CURL*>(handle_.get());
  const CURLcode result = curl_easy_perform(curl);
  // Comes first because libcurl reports such a failure only as a write error or an abort, which
  // would hide the real cause.
  if (t.callbackError) std::rethrow_exception(t.callbackError);
  long osErrno = 0;
  curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &osErrno);
  // The buffer's text is more specific than the general one for the code, which serves as the
  // fallback.
  const std::string detail = t.errorText[0] ? t.errorText : curl_easy_strerror(result);
  switch (result) {
    case CURLE_OK:
      break;
    case CURLE_ABORTED_BY_CALLBACK:
      throw net::UserAbort();
    case CURLE_OPERATION_TIMEDOUT:
      throw net::Timeout(options_.timeoutMs);
    case CURLE_COULDNT_CONNECT:
      // When libcurl recorded no system error, a refused connection is assumed so that the
      // exception still carries a usable code.
      throw net::SocketError(osErrno ? int(osErrno) : ECONNREFUSED, "connect: " + detail);
    case CURLE_SEND_ERROR:
      throw net::SocketError(osErrno ? int(osErrno) : ECONNRESET, "send: " + detail);
    case CURLE_RECV_ERROR:
      // Without a failed socket call the answer itself was broken (chunks, header sizes).
      if (osErrno == 0) throw BadResponse(detail);
      throw net::SocketError(int(osErrno), "receive: " + detail);
    case CURLE_OUT_OF_MEMORY:
      // The library refuses a header line of more than 100 KiB this way.
      if (!t.headersComplete) throw BadResponse("a header line longer than 100 KiB");
      throw net::Error(detail);
    case CURLE_PEER_FAILED_VERIFICATION:
      throw net::CertificateRefused("The server's certificate was refused: " + detail,
                                    CertificateProblemOf(curl));
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      throw net::TlsError("TLS: " + detail);
    // The connection worked, but the answer was empty, not HTTP, or shorter than announced.
    case CURLE_GOT_NOTHING:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_PARTIAL_FILE:
      throw BadResponse(detail);
    default:
      throw net::Error(detail);
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  t.response.status = int(status);
  long offered = 0;
  curl_easy_getinfo(curl, CURLINFO_HTTPAUTH_AVAIL, &offered);
  // Methods are remembered only when the log-on was not refused. After a 401 nothing new is
  // stored.
  if (options_.auth == Auth::Automatic && offered != 0 && status != 401) learnedAuth_ = offered;
  return std::move(t.response);
}

}  // namespace platform::http
