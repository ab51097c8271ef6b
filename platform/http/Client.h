// An HTTP and HTTPS client for the web transports (WebDAV, S3, read-only HTTP): one request
// at a time over a kept connection, any method, header lines, request and response bodies
// as streams, Basic or automatic log-on, an HTTP proxy, progress with abort. Redirections
// are never followed: each transport has its own policy for them. TLS servers are verified
// (chain and host name) against the system's authorities or a CA file.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::http {

enum class Auth { Automatic, Basic };

struct ProxyOptions {
  std::string host;  // empty: no proxy
  int port = 8080;
  std::string user;
  std::string password;
  Auth auth = Auth::Automatic;
};

struct ClientOptions {
  std::string user;
  std::string password;
  // Automatic: the first request goes without credentials and the server's refusal names
  // the scheme, which the client then uses from the start.
  Auth auth = Auth::Automatic;
  ProxyOptions proxy;
  int timeoutMs = 20000;
  std::string userAgent;  // empty: no User-Agent line
  // PEM file of the authorities that sign servers' certificates; empty: the system's.
  std::string caFile;
  // Host names answered without a look-up, as "HOST:PORT:ADDRESS" (a test's server names
  // pinned to 127.0.0.1).
  std::vector<std::string> resolve;
};

// Fills the buffer; 0 at the end of the data. Raises to stop the request.
using ByteSource = std::function<std::size_t(char* buffer, std::size_t size)>;
// Takes what arrives. Raises to stop the request.
using ByteSink = std::function<void(std::string_view bytes)>;

// What a response body kept in memory may take by default: a listing of some 100,000
// entries.
inline constexpr std::size_t kKeptBodyLimit = std::size_t(128) << 20;

struct Request {
  std::string method = "GET";
  std::string url;
  // Complete header lines ("Depth: 1"); a line "Name:" removes a header the client adds.
  std::vector<std::string> headers;
  // A request body held in memory (sent when not empty and no source is given).
  std::string body;
  // A request body read as it is sent, of exactly sourceSize bytes.
  ByteSource source;
  std::int64_t sourceSize = 0;
  // Puts the source back to that offset of its bytes, for a log-on round that sends the
  // body again; false when it cannot.
  std::function<bool(std::int64_t offset)> rewind;
  // Where the response body goes; when unset it is kept in Response::body.
  ByteSink sink;
  // The most of a body kept in Response::body; a longer one ends the request with a net::Error.
  std::size_t keptBodyLimit = kKeptBodyLimit;
  // The sink takes only the body of a success (2xx); any other is kept in Response::body.
  bool sinkTakesSuccessOnly = false;
  // A body waits for the server's "100 Continue" (or its refusal) before it goes out.
  bool expectContinue = false;
};

struct Response {
  int status = 0;
  std::string reason;
  // The final response's header lines, without line ends.
  std::vector<std::string> headers;
  std::string body;
  // The value of the first header of that name (ASCII case ignored), trimmed; empty when
  // there is none.
  std::string Header(std::string_view name) const;
};

struct ClientEvents {
  // The header lines of each request as sent (interim requests of a log-on too), with the
  // values of "Authorization" and "Proxy-Authorization" replaced by "********".
  std::function<void(const std::vector<std::string>& lines)> requestSent;
  // Bytes of the request body sent and of the response body received so far, with their
  // totals (0 when unknown).
  std::function<void(std::int64_t done, std::int64_t total)> sendProgress;
  std::function<void(std::int64_t done, std::int64_t total)> receiveProgress;
};

class Client {
 public:
  explicit Client(ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void SetOptions(ClientOptions options);
  const ClientOptions& Options() const { return options_; }
  void SetTimeout(int timeoutMs) { options_.timeoutMs = timeoutMs; }

  // Sends the request and reads the whole response, whatever its status. Raises
  // net::SocketError, net::Timeout, net::UserAbort, net::TlsError, BadResponse, or net::Error
  // for anything else; an exception of the source or the sink comes out as it was raised.
  // Header lines are bounded by the library (a line of 100 KiB, 300 KiB of them in all).
  Response Perform(const Request& request);
  // Makes the running request (or the next one) end with net::UserAbort; any thread.
  void Abort() { abort_ = true; }
  void ClearAbort() { abort_ = false; }
  // Forgets the kept connection: the next request opens a new one.
  void ResetAndClose();

  ClientEvents events;

 private:
  struct Transfer;
  void Configure(Transfer& transfer, const Request& request);

  ClientOptions options_;
  // With automatic log-on: the schemes the server asked for, so that later requests log on
  // at once instead of being refused first.
  long learnedAuth_ = 0;
  std::atomic<bool> abort_{false};
  std::unique_ptr<void, void (*)(void*)> handle_;
};

// Replaces the value of an "Authorization" or "Proxy-Authorization" header line by
// "********"; other lines are returned as they are.
std::string RedactedHeaderLine(std::string_view line);

}  // namespace platform::http
