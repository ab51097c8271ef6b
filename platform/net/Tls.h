// The TLS settings of a client connection and the OpenSSL context built from them. Every
// connection speaks TLS 1.2 or newer with OpenSSL's default ciphers and verifies the
// server: its chain against the CA file (the system's CAs without one) and its host name,
// or, when a fingerprint is pinned, that exact certificate.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

struct ssl_ctx_st;
struct ssl_st;
struct ssl_session_st;

namespace platform::net {

struct ClientCertificate {
  std::string certFile;
  std::string keyFile;
  std::string passPhrase;  // of the key file; empty when it is not encrypted
};

struct TlsOptions {
  // PEM file of the CAs the server's chain must lead to; empty: the system's store.
  std::string caFile;
  // SHA-256 of the server certificate (hex, colons and case do not matter). When set, the
  // server must present exactly this certificate, in place of chain and host-name checks.
  std::string pinnedSha256;
  std::optional<ClientCertificate> clientCertificate;
  // The stored "SSL version" setting; only logged (see RequestedVersionLogLine).
  int requestedVersion = 0;
};

// The protocol log's line about the stored version setting: which version it asks for
// and that TLS 1.2 or newer is spoken whatever it asks.
std::string RequestedVersionLogLine(int requestedVersion);

// One OpenSSL context per connection; the data connections reuse the control
// connection's session through it.
class TlsContext {
 public:
  // Raises TlsError when the client certificate or the CA file cannot be loaded.
  explicit TlsContext(const TlsOptions& options);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  // A new connection object that checks `host` (a name or an address).
  ssl_st* NewConnection(const std::string& host) const;
  // After the handshake: raises TlsError when the server's certificate does not match the
  // pinned fingerprint.
  void CheckPin(ssl_st* ssl) const;

 private:
  ssl_ctx_st* ctx_ = nullptr;
  std::string pinnedSha256_;  // lower-case hex without colons
  std::string passPhrase_;
};

// Raises CertificateRefused for a handshake whose verification ended with `verifyResult`
// (not X509_V_OK), with the dates of a certificate refused for them.
[[noreturn]] void RaiseCertificateRefused(ssl_st* ssl, long verifyResult);

// The text of the thread's latest OpenSSL errors (emptied), for error messages.
std::string TakeTlsErrorText();

}  // namespace platform::net
