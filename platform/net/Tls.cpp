// TLS contexts of client connections over OpenSSL.
#include "platform/net/Tls.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ctime>

#include "platform/net/Errors.h"

namespace platform::net {
namespace {

std::string_view RequestedVersionName(int requestedVersion) {
  switch (requestedVersion) {
    case 1:
      return "SSLv2/3";
    case 2:
      return "SSLv3";
    case 3:
      return "TLSv1";
    default:
      return "SSLv2";
  }
}

std::string NormalisedFingerprint(std::string_view text) {
  std::string hex;
  for (char c : text) {
    if (std::isxdigit(static_cast<unsigned char>(c))) {
      hex += char(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return hex;
}

std::string Sha256Hex(X509* certificate) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (X509_digest(certificate, EVP_sha256(), digest, &length) != 1) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

std::string UtcText(const ASN1_TIME* time) {
  std::tm parts{};
  char text[32] = "an unreadable date";
  if (ASN1_TIME_to_tm(time, &parts) == 1) {
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &parts);
  }
  return text;
}

// "from <date> to <date>" of the first certificate the server sent that is not valid
// now; empty when none of them is out of its dates.
std::string ValidityOfOutdated(ssl_st* ssl) {
  const STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl);
  for (int i = 0; i < sk_X509_num(chain); ++i) {
    const X509* certificate = sk_X509_value(chain, i);
    const ASN1_TIME* from = X509_get0_notBefore(certificate);
    const ASN1_TIME* to = X509_get0_notAfter(certificate);
    if (X509_cmp_current_time(from) > 0 || X509_cmp_current_time(to) < 0) {
      return "from " + UtcText(from) + " to " + UtcText(to);
    }
  }
  return {};
}

// With a pinned certificate the chain does not count: CheckPin decides after the handshake.
int AcceptChainForPin(int, X509_STORE_CTX*) {
  return 1;
}

int AnswerPassPhrase(char* buffer, int size, int, void* userData) {
  const auto& passPhrase = *static_cast<const std::string*>(userData);
  const int length = std::min(size, int(passPhrase.size()));
  std::memcpy(buffer, passPhrase.data(), std::size_t(length));
  return length;
}

// Any server certificate may be trusted by its pinned fingerprint.
constexpr bool kPinnable = true;

[[noreturn]] void RaiseTls(const std::string& what) {
  throw TlsError(what + ": " + TakeTlsErrorText());
}

}  // namespace

std::string RequestedVersionLogLine(int requestedVersion) {
  return "SSL version setting " + std::to_string(requestedVersion) + " (" +
         std::string(RequestedVersionName(requestedVersion)) +
         ") requested; TLS 1.2 or newer is used";
}

std::string TakeTlsErrorText() {
  std::string text;
  while (const unsigned long code = ERR_get_error()) {
    char buffer[256];
    ERR_error_string_n(code, buffer, sizeof buffer);
    if (!text.empty()) text += "; ";
    text += buffer;
  }
  return text.empty() ? "no details" : text;
}

TlsContext::TlsContext(const TlsOptions& options)
    : pinnedSha256_(NormalisedFingerprint(options.pinnedSha256)) {
  ctx_ = SSL_CTX_new(TLS_client_method());
  if (!ctx_) RaiseTls("TLS set-up failed");
  SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
  // Servers often close data connections without a closing TLS message; the transfer's
  // final reply tells whether the data arrived whole.
  SSL_CTX_set_options(ctx_, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, pinnedSha256_.empty() ? nullptr : AcceptChainForPin);
  if (options.caFile.empty()) {
    SSL_CTX_set_default_verify_paths(ctx_);
  } else if (SSL_CTX_load_verify_locations(ctx_, options.caFile.c_str(), nullptr) != 1) {
    SSL_CTX_free(ctx_);
    RaiseTls("Cannot read the CA file " + options.caFile);
  }
  if (const auto& client = options.clientCertificate) {
    passPhrase_ = client->passPhrase;
    SSL_CTX_set_default_passwd_cb(ctx_, AnswerPassPhrase);
    SSL_CTX_set_default_passwd_cb_userdata(ctx_, &passPhrase_);
    if (SSL_CTX_use_certificate_chain_file(ctx_, client->certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx_, client->keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx_) != 1) {
      SSL_CTX_free(ctx_);
      RaiseTls("Cannot use the client certificate " + client->certFile + " with the key " +
               client->keyFile);
    }
  }
}

TlsContext::~TlsContext() {
  SSL_CTX_free(ctx_);
}

ssl_st* TlsContext::NewConnection(const std::string& host) const {
  SSL* ssl = SSL_new(ctx_);
  if (!ssl) RaiseTls("TLS set-up failed");
  ASN1_OCTET_STRING* address = a2i_IPADDRESS(host.c_str());
  const bool isAddress = address != nullptr;
  ASN1_OCTET_STRING_free(address);
  if (isAddress) {
    // An address is checked against the certificate's IP entries.
    if (pinnedSha256_.empty()) X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, host.c_str());
    if (pinnedSha256_.empty()) {
      SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      SSL_set1_host(ssl, host.c_str());
    }
  }
  return ssl;
}

void TlsContext::CheckPin(ssl_st* ssl) const {
  if (pinnedSha256_.empty()) return;
  X509* certificate = SSL_get1_peer_certificate(ssl);
  const std::string presented = certificate ? Sha256Hex(certificate) : std::string();
  X509_free(certificate);
  if (presented != pinnedSha256_) {
    throw CertificateRefused(
        "The server's certificate (SHA-256 " + presented + ") is not the pinned certificate.",
        crypto::CertificateProblem::kNotPinned, {}, kPinnable);
  }
}

void RaiseCertificateRefused(ssl_st* ssl, long verifyResult) {
  const crypto::CertificateProblem problem = crypto::CertificateProblemOf(verifyResult);
  const bool dated = problem == crypto::CertificateProblem::kExpired ||
                     problem == crypto::CertificateProblem::kNotYetValid;
  throw CertificateRefused("The server's certificate was refused: " +
                               std::string(X509_verify_cert_error_string(verifyResult)) + ".",
                           problem, dated ? ValidityOfOutdated(ssl) : std::string(), kPinnable);
}

}  // namespace platform::net
