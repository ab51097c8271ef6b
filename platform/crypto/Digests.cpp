// Digests over libcrypto.
#include "platform/crypto/Digests.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "platform/crypto/BlockCiphers.h"

namespace platform::crypto {

std::array<std::uint8_t, 20> HmacSha1(std::string_view key, std::string_view data) {
  std::array<std::uint8_t, 20> mac{};
  unsigned int length = 0;
  // The call returns null on failure; the length test also makes sure that all 20 bytes of the
  // array were filled.
  if (!HMAC(EVP_sha1(), key.data(), int(key.size()),
            reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac.data(),
            &length) ||
      length != mac.size()) {
    throw CryptoError("HMAC-SHA1 could not be computed.");
  }
  return mac;
}

// Our own loop rather than the library's block encoder, which counts in int and so could
// not take an attachment of 2 GiB or more.
std::string Base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  // Three bytes make a 24-bit group, cut into four 6-bit indices. For "fo" the group is 0x666F00:
  // the indices 25, 38 and 60 give "Zm8", and the absent third byte gives "=".
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Through unsigned char, as a negative char would set the higher bits of the group too.
    std::uint32_t group = std::uint32_t(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) group |= std::uint32_t(static_cast<unsigned char>(bytes[i + 1])) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(group >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
  }
  return out;
}

struct Md5::Context {
  EVP_MD_CTX* handle = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(handle); }
  void Start() {
    // A failed allocation shows up here, so the constructor throws and no Md5 is made with a null
    // handle.
    if (!handle || !EVP_DigestInit_ex(handle, EVP_md5(), nullptr)) {
      throw CryptoError("MD5 could not be started.");
    }
  }
};

Md5::Md5() : context_(std::make_unique<Context>()) {
  context_->Start();
}

Md5::~Md5() = default;

void Md5::Update(std::string_view bytes) {
  EVP_DigestUpdate(context_->handle, bytes.data(), bytes.size());
}

std::array<std::uint8_t, 16> Md5::Final() {
  std::array<std::uint8_t, 16> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_->handle, digest.data(), &length);
  // Finishing closes the context for updates; starting it again makes it ready for the next
  // digest.
  context_->Start();
  return digest;
}

}  // namespace platform::crypto
