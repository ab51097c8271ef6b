// OpenSSL's verify results by the advice a user needs for them.
#include "platform/crypto/CertificateProblems.h"

#include <openssl/x509_vfy.h>

namespace platform::crypto {

// Results that call for the same advice share one answer. kNotPinned never comes from here, as no
// case of the switch gives it.
CertificateProblem CertificateProblemOf(long verifyResult) {
  switch (verifyResult) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
      return CertificateProblem::kExpired;
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return CertificateProblem::kNotYetValid;
    // A self-signed certificate at depth zero, the server's own, is told apart from one further up
    // the chain, which counts as an unknown authority below.
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
      return CertificateProblem::kSelfSigned;
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
      return CertificateProblem::kUnknownAuthority;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return CertificateProblem::kWrongHost;
    default:
      return CertificateProblem::kOther;
  }
}

}  // namespace platform::crypto
