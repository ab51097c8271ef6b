// The S3 storage client: the account's buckets, bucket creation, object listings, and
// get, put, copy and delete of single objects over our HTTP client (platform/http), each
// request signed with the "AWS" header signature (HMAC-SHA1 over the request's string to
// sign). It knows nothing of folders or retries; the S3 transport builds on it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Streams.h"
#include "platform/http/Client.h"
#include "platform/win/Exception.h"

namespace transports {

// The failure of a request: the reply's reason phrase as received, "SOCKET ERROR <n>", or
// "COMMUNICATION PROBLEM" when an interim "Continue" was all that came.
class EAmazonS3Exception : public platform::win::Exception {
 public:
  // Writes the message and the failed request's reply body to the protocol log.
  explicit EAmazonS3Exception(const std::string& message, std::string_view replyBody = {});

  // The service's error code from the reply body ("SignatureDoesNotMatch"), or empty.
  const std::string& ServiceCode() const { return serviceCode_; }

 private:
  std::string serviceCode_;
};

// An upload the service stored with another digest than the bytes sent.
class EAmazonS3DigestMismatch : public EAmazonS3Exception {
 public:
  using EAmazonS3Exception::EAmazonS3Exception;
};

// ---- The request texts, each a pure function of its inputs. ----

// "Tue, 1 Jun 2010 14:03:07 +0200": the local time of `when` with its zone offset.
std::string S3DateText(std::time_t when);

struct TS3SignedParts {
  std::string verb;
  std::string contentType;  // empty except for uploads
  std::string date;         // the Date header's text
  std::string amzHeader;    // the one "x-amz-..." line, or empty
  std::string canonicalResource;
  std::string contentMd5;  // Base64 of the body's MD5, uploads only
};
std::string S3StringToSign(const TS3SignedParts& parts);
// Base64 of HMAC-SHA1 under the secret key.
std::string S3Signature(std::string_view secretKey, std::string_view stringToSign);
// The resource signed for a request path: virtual-host style puts the bucket in front.
std::string S3CanonicalResource(std::string_view bucket, std::string_view path, bool virtualHost);
// The query of an object listing ("" when nothing applies); prefix and marker URL-encoded.
std::string S3ListObjectsQuery(bool recursive, int limit, std::string_view prefix,
                               std::string_view marker);
// The content type an upload declares: by the key's extension when typed, else "text/html".
std::string S3ContentType(std::string_view key, bool typedByExtension);
// A copy reply that reports a copy made: a CopyObjectResult with an ETag. S3 can fail a copy
// after its "200 OK" status line, with an <Error> body instead.
bool S3CopySucceeded(std::string_view replyBody);

// Socket reports of the running request.
enum class TS3StatusReason { BytesRead, BytesWritten, Waiting };

class TS3Storage {
 public:
  TS3Storage(std::string accessKeyId, std::string secretKey);
  TS3Storage(const TS3Storage&) = delete;
  TS3Storage& operator=(const TS3Storage&) = delete;

  std::string AccessKeyId;
  std::string SecretKey;
  std::string Scheme = "http://";
  // The service's REST host; a port may follow (tests).
  std::string S3ServiceHost = "s3.amazonaws.com";
  std::string ProxyHost;
  std::string ProxyPort;
  std::string ProxyUser;
  std::string ProxyPassword;
  int Timeout = 20000;
  // PEM file of the authorities that sign HTTPS servers; empty: the system's.
  std::string CaFile;
  // Host names answered without a look-up ("HOST:PORT:ADDRESS").
  std::vector<std::string> Resolve;
  // Body bytes read or written by the running request (the count is the text), or a wait.
  std::function<void(TS3StatusReason reason, const std::string& value)> OnStatus;
  // Every request's header lines as sent, the signature's value masked.
  std::function<void(const std::vector<std::string>& lines)> OnRequestSent;
  // Asked while a reply body of no stated length is read; true stops the request with
  // "Operation Canceled". One hook serves the process; any thread may install it.
  static void InstallCancelHook(std::function<bool()> hook);

  void UseHttps(bool https) { Scheme = https ? "https://" : "http://"; }
  void SetTimeout(int timeoutMs);

  // Each returns true or raises EAmazonS3Exception.
  bool ListBuckets(std::string& reply);
  bool CreateBucket(const std::string& bucket, bool europeanLocation);
  bool ListObjects(const std::string& bucket, std::string& reply, bool recursive, int limit,
                   const std::string& prefix, const std::string& marker);
  // Keys arrive URL-encoded.
  bool GetObject(const std::string& bucket, const std::string& key, base::TStream& destination);
  bool PutObject(const std::string& bucket, const std::string& key, bool ownerFullControl,
                 bool publicRead, bool typedByExtension, base::TStream& source);
  bool CopyObject(const std::string& bucket, const std::string& sourceKey,
                  const std::string& destinationKey);
  bool DeleteObject(const std::string& bucket, const std::string& key);

  // Any thread: the running request fails with a socket error.
  void Abort() { Http.Abort(); }
  bool IsTransferringBody() const { return TransferringBody.load(); }

 private:
  struct TAddress {
    std::string host;
    std::string path;
  };
  struct TS3Request {
    std::string verb;
    TAddress address;
    std::string bucket;  // empty for the account's requests
    bool virtualHost = false;
    std::string query;
    std::string contentMd5;
    std::string contentType;
    std::string amzHeader;
    platform::http::Request http;
  };

  TS3Request NewRequest(std::string verb, const std::string& bucket, bool virtualHost,
                        const std::string& key);
  void SignRequest(TS3Request& request) const;
  platform::http::Response Send(TS3Request& request);
  platform::http::Response Perform(const platform::http::Request& request);
  [[noreturn]] static void Fail(const platform::http::Response& response);
  static bool ReplyIsOk(const platform::http::Response& response);
  void CheckUploadDigest(const platform::http::Response& response,
                         const std::array<std::uint8_t, 16>& digest) const;
  void Report(TS3StatusReason reason, std::int64_t count);

  static std::function<bool()> CancelHook;
  static std::function<bool()> CurrentCancelHook();

  platform::http::Client Http;
  std::atomic<bool> TransferringBody{false};
};

}  // namespace transports
