/*
 * Wraps libcrypto's unchained block ciphers and its pass phrase key derivation. Key bytes travel
 * in a SecretBytes, which the derivation fills and the cipher's constructor reads; its buffer is
 * zeroed when replaced or destroyed. A cipher is fixed to one key and direction when built, and
 * Process then runs whole blocks through its context. Failures that the library reports come out
 * as CryptoError.
 */
#include "platform/crypto/BlockCiphers.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <string>

namespace platform::crypto {

namespace {

// Null stands for a key length that does not suit the kind; the constructor turns it into an
// exception.
const EVP_CIPHER* CipherFor(BlockCipherKind kind, std::size_t keyLength) {
  if (kind == BlockCipherKind::TripleDesTwoKey)
    return keyLength == 16 ? EVP_des_ede_ecb() : nullptr;
  switch (keyLength) {
    case 16:
      return EVP_aes_128_ecb();
    case 24:
      return EVP_aes_192_ecb();
    case 32:
      return EVP_aes_256_ecb();
    default:
      return nullptr;
  }
}

}  // namespace

SecretBytes& SecretBytes::operator=(SecretBytes&& other) noexcept {
  // The old bytes are zeroed first, since the vector's own assignment would release them
  // uncleared.
  Wipe();
  bytes_ = std::move(other.bytes_);
  return *this;
}

SecretBytes::~SecretBytes() {
  Wipe();
}

void SecretBytes::Wipe() {
  if (!bytes_.empty()) OPENSSL_cleanse(bytes_.data(), bytes_.size());
}

struct EcbCipher::Context {
  EVP_CIPHER_CTX* handle = EVP_CIPHER_CTX_new();
  ~Context() { EVP_CIPHER_CTX_free(handle); }  // also wipes the key schedule
};

EcbCipher::EcbCipher(BlockCipherKind kind, const SecretBytes& key, bool encrypt)
    : context_(std::make_unique<Context>()) {
  const EVP_CIPHER* cipher = CipherFor(kind, key.Size());
  if (cipher == nullptr) {
    throw CryptoError("a key of " + std::to_string(key.Size()) + " bytes does not suit the cipher");
  }
  // Padding is switched off so that an update gives out all it took; with padding on, decryption
  // would hold back the last block.
  if (context_->handle == nullptr ||
      EVP_CipherInit_ex(context_->handle, cipher, nullptr, key.Data(), nullptr, encrypt ? 1 : 0) !=
          1 ||
      EVP_CIPHER_CTX_set_padding(context_->handle, 0) != 1) {
    throw CryptoError("the cipher could not be set up");
  }
  blockSize_ = std::size_t(EVP_CIPHER_CTX_block_size(context_->handle));
}

EcbCipher::~EcbCipher() = default;

void EcbCipher::Process(const std::uint8_t* input, std::uint8_t* output, std::size_t length) {
  if (length % blockSize_ != 0) throw CryptoError("the data is not a whole number of blocks");
  // 2.5 MiB goes as parts of 1, 1 and 0.5 MiB. A failure in a later part leaves the earlier ones
  // already written to the output.
  while (length > 0) {
    // A whole number of blocks of any of the ciphers, within the library's int lengths.
    constexpr std::size_t kMostAtOnce = std::size_t(1) << 20;
    const int part = int(std::min(length, kMostAtOnce));
    int written = 0;
    if (EVP_CipherUpdate(context_->handle, output, &written, input, part) != 1 || written != part) {
      throw CryptoError("the cipher failed");
    }
    input += part;
    output += part;
    length -= std::size_t(part);
  }
}

SecretBytes Pbkdf2HmacSha256(std::string_view passPhrase, std::string_view salt, int iterations,
                             std::size_t length) {
  SecretBytes key(length);
  if (PKCS5_PBKDF2_HMAC(passPhrase.data(), int(passPhrase.size()),
                        reinterpret_cast<const unsigned char*>(salt.data()), int(salt.size()),
                        iterations, EVP_sha256(), int(length), key.Data()) != 1) {
    throw CryptoError("the key could not be derived from the pass phrase");
  }
  return key;
}

}  // namespace platform::crypto
