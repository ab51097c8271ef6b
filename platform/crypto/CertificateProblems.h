// Why a server's certificate was refused, as the TLS clients of the transports tell it: from
// the verify result OpenSSL gives (directly, or through libcurl), never from words of a message.
#pragma once

namespace platform::crypto {

enum class CertificateProblem {
  kExpired,
  kNotYetValid,
  kUnknownAuthority,  // signed by an authority that is not trusted
  kSelfSigned,        // signed by itself and not trusted
  kWrongHost,         // made for another host name or address
  kNotPinned,         // another certificate than the one pinned for the server
  kOther,             // revoked, a bad signature, a chain too long ...
};

// The problem of an OpenSSL verify result (X509_V_ERR_...); kOther for one without a kind of
// its own and for X509_V_OK.
CertificateProblem CertificateProblemOf(long verifyResult);

}  // namespace platform::crypto
