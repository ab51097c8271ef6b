// Digests over libcrypto.
#include "platform/crypto/Digests.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "platform/crypto/BlockCiphers.h"

namespace platform::crypto {

std::array<std::uint8_t, 20> HmacSha1(std::string_view key, std::string_view data) {
  std::array<std::uint8_t, 20> mac{};
  unsigned int length = 0;
  if (!HMAC(EVP_sha1(), key.data(), int(key.size()),
            reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac.data(),
            &length) ||
      length != mac.size()) {
    throw CryptoError("HMAC-SHA1 could not be computed.");
  }
  return mac;
}

std::string Base64(std::string_view bytes) {
  std::string text(4 * ((bytes.size() + 2) / 3), '\0');
  const int written =
      EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                      reinterpret_cast<const unsigned char*>(bytes.data()), int(bytes.size()));
  text.resize(std::size_t(written));
  return text;
}

struct Md5::Context {
  EVP_MD_CTX* handle = EVP_MD_CTX_new();
  ~Context() { EVP_MD_CTX_free(handle); }
  void Start() {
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
  context_->Start();
  return digest;
}

}  // namespace platform::crypto
