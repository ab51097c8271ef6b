// The S3 storage client.
#include "transports/s3/S3Storage.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <vector>

#include "base/BasicUtils.h"
#include "base/FileCopy.h"
#include "base/TextHelpers.h"
#include "platform/crypto/Digests.h"
#include "platform/http/Errors.h"
#include "transports/FTPErrors.h"
#include "transports/TransportErrorTexts.h"

namespace transports {
namespace {

namespace http = platform::http;
namespace net = platform::net;

// Signs and sends S3 REST requests and turns their failures into EAmazonS3Exception. An operation
// builds its request with NewRequest, fills in the headers, query or body that it needs, and calls
// Send, which signs through SignRequest, runs Perform and follows one redirection; the operation
// then judges the reply itself. Whatever goes into the signature must be set before Send. Requests
// of one TS3Storage share its HTTP client, whose options NewRequest rewrites, and the
// TransferringBody flag, which Report raises and Perform lowers. The cancel hook is shared by the
// whole process and guarded by a lock.
constexpr const char* kEuropeanBucketBody =
    "<CreateBucketConfiguration>\r\n<LocationConstraint>EU</LocationConstraint>\r\n"
    "</CreateBucketConfiguration>\r\n";
// The number of a socket call that was interrupted: what an aborted request fails with.
constexpr int kInterruptedSocketCall = 10004;

std::string HexUpper(const std::array<std::uint8_t, 16>& digest) {
  std::string text;
  // Two digits and the terminating zero; the 02 width keeps a small byte at two digits, so 10
  // becomes "0A".
  char pair[3];
  for (std::uint8_t byte : digest) {
    std::snprintf(pair, sizeof pair, "%02X", byte);
    text += pair;
  }
  return text;
}

// Base64 of the MD5 of the whole stream, read from its start.
std::string BodyMd5(base::TStream& source) {
  platform::crypto::Md5 md5;
  // The caller may have left the stream anywhere. The loop below leaves it at its end, so
  // PutObject goes back to the start again before sending.
  source.SetPosition(0);
  // Reading in 64 KiB pieces keeps memory use the same whatever the size of the upload.
  std::vector<char> buffer(65536);
  for (int read; (read = source.Read(buffer.data(), int(buffer.size()))) > 0;) {
    md5.Update(std::string_view(buffer.data(), std::size_t(read)));
  }
  const std::array<std::uint8_t, 16> digest = md5.Final();
  return platform::crypto::Base64(
      std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// A function-local static is initialised once even when two threads make the first call together.
std::mutex& CancelHookLock() {
  static std::mutex lock;
  return lock;
}

}  // namespace

std::function<bool()> TS3Storage::CancelHook;

// Returns a copy, so the caller runs the hook without holding the lock and another thread can
// install a new one meanwhile.
std::function<bool()> TS3Storage::CurrentCancelHook() {
  std::lock_guard guard(CancelHookLock());
  return CancelHook;
}

void TS3Storage::InstallCancelHook(std::function<bool()> hook) {
  std::lock_guard guard(CancelHookLock());
  CancelHook = std::move(hook);
}

// Only the text carried by the exception is replaced; the log line below still shows the message
// as it was passed in.
EAmazonS3Exception::EAmazonS3Exception(const std::string& message, std::string_view replyBody)
    : Exception(message == "Continue" ? std::string("COMMUNICATION PROBLEM") : message) {
  constexpr std::string_view kOpen = "<Code>", kClose = "</Code>";
  const std::size_t start = replyBody.find(kOpen);
  const std::size_t end = replyBody.find(kClose);
  constexpr std::size_t kLongestCode = 64;
  // For "<Code>NoSuchKey</Code>" start is 0 and end is 15, so the code has 15 - 0 - 6 = 9
  // characters. The two tags cannot overlap, so end > start also keeps the subtraction from going
  // below zero. A missing tag or a text over 64 characters leaves the service code empty.
  if (start != std::string_view::npos && end != std::string_view::npos && end > start &&
      end - start - kOpen.size() <= kLongestCode) {
    serviceCode_ = std::string(replyBody.substr(start + kOpen.size(), end - start - kOpen.size()));
  }
  if (!base::ThreadProtocolLogOpen()) return;
  base::ProtocolLogLine("EAmazonS3Exception: " + message);
  if (!replyBody.empty()) base::ProtocolLogLine(replyBody);
}

// ---- Request texts -------------------------------------------------------------------------

std::string S3DateText(std::time_t when) {
  // Fixed English names: strftime would take them from the process locale.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm local{};
  localtime_r(&when, &local);
  // tm_gmtoff counts seconds east of UTC. An offset of -12600 gives -210 minutes; the sign is
  // printed once, then 210 / 60 = 3 and 210 % 60 = 30, making "-0330".
  const long offsetMinutes = local.tm_gmtoff / 60;
  const long absolute = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
  char text[64];
  std::snprintf(text, sizeof text, "%s, %d %s %04d %02d:%02d:%02d %c%02ld%02ld",
                kDays[local.tm_wday % 7], local.tm_mday, kMonths[local.tm_mon % 12],
                local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                offsetMinutes < 0 ? '-' : '+', absolute / 60, absolute % 60);
  return text;
}

// The first four fields keep their line ends even when empty, whereas the x-amz line disappears
// entirely and the resource ends without a newline. A listing of bucket "pics" signs
// "GET\n\n\n<date>\n/pics/".
std::string S3StringToSign(const TS3SignedParts& parts) {
  std::string text =
      parts.verb + "\n" + parts.contentMd5 + "\n" + parts.contentType + "\n" + parts.date + "\n";
  if (!parts.amzHeader.empty()) text += parts.amzHeader + "\n";
  return text + parts.canonicalResource;
}

std::string S3Signature(std::string_view secretKey, std::string_view stringToSign) {
  // Base64 is taken over the 20 raw bytes of the MAC, not over its hexadecimal text.
  const std::array<std::uint8_t, 20> mac = platform::crypto::HmacSha1(secretKey, stringToSign);
  return platform::crypto::Base64(
      std::string_view(reinterpret_cast<const char*>(mac.data()), mac.size()));
}

std::string S3CanonicalResource(std::string_view bucket, std::string_view path, bool virtualHost) {
  // A path-style path already begins with the bucket, so it is signed unchanged. In virtual-host
  // style the bucket stands only in the host name and is put back here: "pics" with "/a.jpg" gives
  // "/pics/a.jpg", and with an empty path "/pics/".
  if (!virtualHost || bucket.empty()) return std::string(path);
  const std::string root = "/" + std::string(bucket);
  if (path.empty()) return root + "/";
  if (path.starts_with("/")) return root + std::string(path);
  return root + "/" + std::string(path);
}

std::string S3ListObjectsQuery(bool recursive, int limit, std::string_view prefix,
                               std::string_view marker) {
  std::string query;
  if (!marker.empty()) query += "?marker=" + std::string(marker);
  if (!prefix.empty()) query += "&prefix=" + std::string(prefix);
  if (limit > 0) query += "&max-keys=" + std::to_string(limit);
  if (!recursive) query += "&delimiter=/";
  // Whichever part came first has its leading character turned into '?': "&prefix=a/&max-keys=10"
  // becomes "?prefix=a/&max-keys=10". The parts above can therefore be left out independently.
  if (!query.empty()) query.front() = '?';
  return query;
}

std::string S3ContentType(std::string_view key, bool typedByExtension) {
  if (!typedByExtension) return "text/html";
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".JPG", "image/jpeg"},
      {".JPEG", "image/jpeg"},
      {".JPE", "image/jpeg"},
      {".TIF", "image/tiff"},
      {".TIFF", "image/tiff"},
      {".GIF", "image/gif"},
      {".BMP", "image/bmp"},
      {".PNG", "image/png"},
      {".HTM", "text/html"},
      {".HTML", "text/html"},
      {".TXT", "text/plain"},
      {".TEXT", "text/plain"},
      {".CSS", "text/css"},
      {".FLV", "video/x-flv"},
      {".SWF", "application/x-shockwave-flash"},
      {".JS", "application/x-javascript"}};
  const std::size_t dot = key.rfind('.');
  const std::size_t slash = key.rfind('/');
  // The dot must follow the last slash, or a folder's dot would count as an extension: in
  // "v1.2/readme" the dot is at 2 and the slash at 4, so the key falls through to the binary type.
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    const std::string extension = base::UpperCaseAscii(key.substr(dot));
    for (const auto& [known, type] : kTypes) {
      if (extension == known) return std::string(type);
    }
  }
  return "binary/octet-stream";
}

bool S3CopySucceeded(std::string_view replyBody) {
  // The tag is matched without its closing bracket, so one carrying an xmlns attribute is found
  // too.
  return replyBody.find("<CopyObjectResult") != std::string_view::npos &&
         replyBody.find("<ETag>") != std::string_view::npos &&
         replyBody.find("<Error>") == std::string_view::npos;
}

// ---- Requests ------------------------------------------------------------------------------

TS3Storage::TS3Storage(std::string accessKeyId, std::string secretKey)
    : AccessKeyId(std::move(accessKeyId)), SecretKey(std::move(secretKey)) {
  // The client's callbacks hold this object's address, which stays valid because the class cannot
  // be copied. OnRequestSent is looked up at each call, so it may be set after construction.
  Http.events.requestSent = [this](const std::vector<std::string>& lines) {
    if (OnRequestSent) OnRequestSent(lines);
  };
  // Turns the running total into increments: totals of 1000 and 2500 report 1000 and 1500. A total
  // below the last one means a new body has begun, so counting starts again from zero.
  Http.events.sendProgress = [this, reported = std::int64_t(0)](std::int64_t done,
                                                                std::int64_t) mutable {
    if (done < reported) reported = 0;
    Report(TS3StatusReason::BytesWritten, done - reported);
    reported = done;
  };
  Http.events.receiveProgress = [this, reported = std::int64_t(0)](std::int64_t done,
                                                                   std::int64_t total) mutable {
    if (done < reported) reported = 0;
    Report(TS3StatusReason::BytesRead, done - reported);
    reported = done;
    // A body of no stated length runs until the server closes: the user's cancel ends it.
    if (total == 0) {
      const std::function<bool()> hook = CurrentCancelHook();
      if (hook && hook()) throw EKZFTPCanceled();
    }
  };
}

void TS3Storage::Report(TS3StatusReason reason, std::int64_t count) {
  // Progress calls that moved no bytes must not mark the request as transferring its body.
  if (count <= 0) return;
  TransferringBody = true;
  if (OnStatus) OnStatus(reason, std::to_string(count));
}

// The stored value is needed as well, since NewRequest builds the client's options afresh from
// Timeout.
void TS3Storage::SetTimeout(int timeoutMs) {
  Timeout = timeoutMs;
  Http.SetTimeout(timeoutMs);
}

TS3Storage::TS3Request TS3Storage::NewRequest(std::string verb, const std::string& bucket,
                                              bool virtualHost, const std::string& key) {
  // The options are rebuilt for each request, so changes to the public proxy, certificate and
  // timeout fields take effect with the next one.
  http::ClientOptions options;
  options.timeoutMs = Timeout;
  options.caFile = CaFile;
  options.resolve = Resolve;
  if (!ProxyHost.empty()) {
    options.proxy.host = ProxyHost;
    options.proxy.port = std::atoi(ProxyPort.c_str());
    options.proxy.user = ProxyUser;
    options.proxy.password = ProxyPassword;
  }
  Http.SetOptions(std::move(options));
  Http.ClearAbort();
  TransferringBody = false;

  TS3Request request;
  request.verb = std::move(verb);
  request.bucket = bucket;
  // Without a bucket there is no name to put in front of the host, so the request falls back to
  // path style.
  request.virtualHost = virtualHost && !bucket.empty();
  // Bucket "pics" with key "a.jpg" gives host "pics.s3.amazonaws.com" and path "/a.jpg" here, or
  // the plain service host and "/pics/a.jpg" below. With an empty key the paths are "" and
  // "/pics/".
  if (request.virtualHost) {
    request.address = {bucket + "." + S3ServiceHost, key.empty() ? "" : "/" + key};
  } else {
    request.address = {S3ServiceHost,
                       bucket.empty() ? "/" : "/" + bucket + (key.empty() ? "/" : "/" + key)};
  }
  request.http.method = request.verb;
  // Date has to stay the first header line: SignRequest takes its text from the front of the list.
  // Operations may only append.
  request.http.headers = {"Date: " + S3DateText(std::time(nullptr))};
  return request;
}

void TS3Storage::SignRequest(TS3Request& request) const {
  TS3SignedParts parts;
  parts.verb = request.verb;
  parts.contentMd5 = request.contentMd5;
  parts.contentType = request.contentType;
  // Skips the six characters of "Date: ", so the signed date is exactly the one sent.
  parts.date = request.http.headers.front().substr(6);
  parts.amzHeader = request.amzHeader;
  // The query is left out of the signed resource; a listing signs only the bucket's path.
  parts.canonicalResource =
      S3CanonicalResource(request.bucket, request.address.path, request.virtualHost);
  const std::string toSign = S3StringToSign(parts);
  if (base::ThreadProtocolLogOpen()) base::ProtocolLogLine("Signing \"" + toSign + "\"");
  if (!request.amzHeader.empty()) request.http.headers.push_back(request.amzHeader);
  if (!request.contentMd5.empty())
    request.http.headers.push_back("Content-MD5: " + request.contentMd5);
  request.http.headers.push_back("Authorization: AWS " + AccessKeyId + ":" +
                                 S3Signature(SecretKey, toSign));
  // The type is signed as sent; none at all unless the request declares one.
  request.http.headers.push_back(
      request.contentType.empty() ? "Content-Type:" : "Content-Type: " + request.contentType);
  // An empty path followed by a query gets a slash, so that the '?' does not directly follow the
  // host name.
  request.http.url =
      Scheme + request.address.host +
      (request.address.path.empty() && !request.query.empty() ? std::string("/")
                                                              : request.address.path) +
      request.query;
}

http::Response TS3Storage::Perform(const http::Request& request) {
  // The destructor lowers the flag on return and on any exception, so IsTransferringBody cannot
  // stay true after the request has ended.
  struct TBodyEnd {
    std::atomic<bool>& flag;
    ~TBodyEnd() { flag = false; }
  } bodyEnd{TransferringBody};
  // Handlers are tried in order, so the general net::Error stands last. Its "Bad server response"
  // case passes "Continue" on, which the exception's constructor turns into "COMMUNICATION
  // PROBLEM".
  try {
    return Http.Perform(request);
  } catch (const net::UserAbort&) {
    throw EAmazonS3Exception("SOCKET ERROR " + std::to_string(kInterruptedSocketCall));
  } catch (const net::Timeout&) {
    throw EAmazonS3Exception("SOCKET ERROR " + std::to_string(SocketErrorNumber(ETIMEDOUT)));
  } catch (const net::SocketError& error) {
    throw EAmazonS3Exception("SOCKET ERROR " + std::to_string(SocketErrorNumber(error.Errno())));
  } catch (const net::Error& error) {
    // The connection ended without a whole reply: after an interim "Continue", say.
    if (std::string_view(error.what()) == "Bad server response")
      throw EAmazonS3Exception("Continue");
    throw EAmazonS3Exception(error.what());
  }
}

http::Response TS3Storage::Send(TS3Request& request) {
  SignRequest(request);
  http::Response response = Perform(request.http);
  const std::string location = response.Header("Location");
  // A second 307 is not followed but returned to the operation, which treats it as a failure. The
  // signed text names no host, so the same Authorization line can go to the new address.
  if (response.status == 307 && !location.empty()) {
    // Once, at the place named, with the first attempt's header lines.
    request.http.url = location;
    // The first attempt may have consumed part of the upload; the second must send it from the
    // beginning. Only PutObject sets rewind.
    if (request.http.rewind) request.http.rewind(0);
    response = Perform(request.http);
  }
  return response;
}

bool TS3Storage::ReplyIsOk(const http::Response& response) {
  // Judges the reason phrase, ignoring case, and not the status number. An empty phrase or "No
  // Content" therefore does not pass.
  return base::UpperCaseAscii(response.reason) == "OK";
}

void TS3Storage::Fail(const http::Response& response) {
  throw EAmazonS3Exception(response.reason, response.body);
}

// ---- Operations ----------------------------------------------------------------------------

bool TS3Storage::ListBuckets(std::string& reply) {
  TS3Request request = NewRequest("GET", "", false, "");
  const http::Response response = Send(request);
  if (base::ThreadProtocolLogOpen()) base::ProtocolLogLine("Mhttp Result: " + response.reason);
  if (!ReplyIsOk(response)) Fail(response);
  // Assigned only after the check, so a failed call leaves the caller's text as it was.
  reply = response.body;
  return true;
}

bool TS3Storage::CreateBucket(const std::string& bucket, bool europeanLocation) {
  // The European request names the bucket in the host and signs "/pics/" for bucket "pics". The
  // other one goes to the plain service host and signs "/pics", the path set below.
  TS3Request request = NewRequest("PUT", europeanLocation ? bucket : "", europeanLocation, "");
  if (europeanLocation) {
    request.http.body = kEuropeanBucketBody;
  } else {
    request.address.path = "/" + bucket;
    // A PUT without a body still states its length.
    request.http.headers.push_back("Content-Length: 0");
  }
  const http::Response response = Send(request);
  if (!ReplyIsOk(response)) Fail(response);
  return true;
}

bool TS3Storage::ListObjects(const std::string& bucket, std::string& reply, bool recursive,
                             int limit, const std::string& prefix, const std::string& marker) {
  // Host names ignore case, so a bucket such as "Pics" can be told apart only in the path; the
  // other object operations choose the same way.
  const bool virtualHost = bucket == base::LowerCaseAscii(bucket);
  TS3Request request = NewRequest("GET", bucket, virtualHost, "");
  request.query = S3ListObjectsQuery(recursive, limit, prefix, marker);
  if (virtualHost) request.address.path = request.query.empty() ? "" : "/";
  const http::Response response = Send(request);
  if (!ReplyIsOk(response)) Fail(response);
  reply = response.body;
  return true;
}

bool TS3Storage::GetObject(const std::string& bucket, const std::string& key,
                           base::TStream& destination) {
  TS3Request request = NewRequest("GET", bucket, bucket == base::LowerCaseAscii(bucket), key);
  // A refusal's or a redirection's body is no part of the object.
  request.http.sinkTakesSuccessOnly = true;
  // Bytes go straight to the destination as they arrive. If the transfer breaks off, those already
  // written stay there.
  request.http.sink = [&destination](std::string_view bytes) {
    destination.Write(bytes.data(), int(bytes.size()));
  };
  const http::Response response = Send(request);
  if (!ReplyIsOk(response)) Fail(response);
  return true;
}

bool TS3Storage::PutObject(const std::string& bucket, const std::string& key, bool ownerFullControl,
                           bool publicRead, bool typedByExtension, base::TStream& source) {
  TS3Request request = NewRequest("PUT", bucket, bucket == base::LowerCaseAscii(bucket), key);
  request.contentType = S3ContentType(key, typedByExtension);
  // The request carries a single x-amz line, so publicRead wins when both flags are set. The line
  // is both signed and sent as written, with no space after the colon.
  if (publicRead) {
    request.amzHeader = "x-amz-acl:public-read";
  } else if (ownerFullControl) {
    request.amzHeader = "x-amz-acl:bucket-owner-full-control";
  }
  // The service refuses a body whose digest is not the declared one: bytes damaged on the way
  // never replace the object under its key.
  request.contentMd5 = BodyMd5(source);
  platform::crypto::Md5 sent;
  source.SetPosition(0);
  request.http.sourceSize = source.Size();
  // The digest covers exactly the bytes that went out.
  request.http.source = [&source, &sent](char* buffer, std::size_t count) {
    const int read = source.Read(buffer, int(count));
    // A negative read result counts as no bytes; converted directly to size_t it would become a
    // huge length.
    const std::size_t got = read > 0 ? std::size_t(read) : 0;
    sent.Update(std::string_view(buffer, got));
    return got;
  };
  request.http.rewind = [&source, &sent](std::int64_t offset) {
    // The digest of the sent bytes cannot be resumed in the middle, so only a return to the start
    // is accepted.
    if (offset != 0) return false;
    source.SetPosition(0);
    // Called for its effect, with the result dropped: the repeat must be hashed from an empty
    // state, without the first attempt's bytes.
    sent.Final();
    return true;
  };
  if (request.http.sourceSize > 0) {
    // The body waits for the server's interim reply, so a refusal or redirection can arrive before
    // the data is sent.
    request.http.expectContinue = true;
  } else {
    // An empty upload sends no body; the digest then stays that of zero bytes and is still
    // compared with the reply.
    request.http.source = nullptr;
    request.http.headers.push_back("Content-Length: 0");
  }
  const http::Response response = Send(request);
  if (!ReplyIsOk(response)) {
    throw EAmazonS3Exception(response.reason.empty()
                                 ? "SOCKET ERROR " + std::to_string(kOtherSocketError)
                                 : response.reason,
                             response.body);
  }
  CheckUploadDigest(response, sent.Final());
  if (base::ThreadProtocolLogOpen()) {
    std::string lines = "REPLY: " + response.reason + "\r\n";
    for (const std::string& line : response.headers) lines += line + "\r\n";
    base::ProtocolLogLine(lines);
  }
  return true;
}

void TS3Storage::CheckUploadDigest(const http::Response& response,
                                   const std::array<std::uint8_t, 16>& digest) const {
  for (const std::string& line : response.headers) {
    // The seven characters are the header name, colon, space and opening quote; the 32 hexadecimal
    // digits of the MD5 follow. The first such line decides, and a reply without one passes
    // unchecked.
    if (line.size() < 7 || base::UpperCaseAscii(line.substr(0, 7)) != "ETAG: \"") continue;
    if (base::DigestMatchesHex(digest.data(), line.substr(7, 32))) return;
    throw EAmazonS3DigestMismatch("MD5 Checksum Mismatch After Upload: " + HexUpper(digest));
  }
}

bool TS3Storage::CopyObject(const std::string& bucket, const std::string& sourceKey,
                            const std::string& destinationKey) {
  TS3Request request =
      NewRequest("PUT", bucket, bucket == base::LowerCaseAscii(bucket), destinationKey);
  // The source is named by bucket and key in a header, so the request has no body; source and
  // destination share the bucket.
  request.amzHeader = "x-amz-copy-source:/" + bucket + "/" + sourceKey;
  request.http.headers.push_back("Content-Length: 0");
  const http::Response response = Send(request);
  if (!ReplyIsOk(response)) Fail(response);
  if (!S3CopySucceeded(response.body)) {
    throw EAmazonS3Exception("The copy of " + sourceKey + " was not confirmed by the server",
                             response.body);
  }
  return true;
}

bool TS3Storage::DeleteObject(const std::string& bucket, const std::string& key) {
  TS3Request request = NewRequest("DELETE", bucket, bucket == base::LowerCaseAscii(bucket), key);
  const http::Response response = Send(request);
  // A deletion is answered with 204 "No Content", which ReplyIsOk would reject, so the status
  // number is tested instead.
  if (response.status != 204) Fail(response);
  return true;
}

}  // namespace transports
