// Block ciphers in electronic code book mode and key material that wipes itself, on
// OpenSSL's libcrypto (only this folder calls it for ciphers and key derivation).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/win/Exception.h"

namespace platform::crypto {

class CryptoError : public platform::win::Exception {
 public:
  using Exception::Exception;
};

// Key bytes, zeroed when they go.
class SecretBytes {
 public:
  explicit SecretBytes(std::size_t size = 0) : bytes_(size) {}
  SecretBytes(const SecretBytes&) = delete;
  SecretBytes& operator=(const SecretBytes&) = delete;
  SecretBytes(SecretBytes&& other) noexcept = default;
  SecretBytes& operator=(SecretBytes&& other) noexcept;
  ~SecretBytes();

  std::uint8_t* Data() { return bytes_.data(); }
  const std::uint8_t* Data() const { return bytes_.data(); }
  std::size_t Size() const { return bytes_.size(); }

 private:
  void Wipe();
  std::vector<std::uint8_t> bytes_;
};

enum class BlockCipherKind {
  TripleDesTwoKey,  // encrypt with key 1, decrypt with key 2, encrypt with key 1; 16-byte key
  Aes,              // 16, 24 or 32-byte key
};

// One cipher and direction; each block is processed on its own, nothing is chained or padded.
class EcbCipher {
 public:
  // Throws CryptoError for a key of the wrong length.
  EcbCipher(BlockCipherKind kind, const SecretBytes& key, bool encrypt);
  ~EcbCipher();
  EcbCipher(const EcbCipher&) = delete;
  EcbCipher& operator=(const EcbCipher&) = delete;

  std::size_t BlockSize() const { return blockSize_; }
  // `length` is a multiple of the block size; input and output may be the same buffer.
  void Process(const std::uint8_t* input, std::uint8_t* output, std::size_t length);

 private:
  struct Context;
  std::unique_ptr<Context> context_;
  std::size_t blockSize_;
};

// PBKDF2 with HMAC-SHA-256 (RFC 8018) of the pass phrase's bytes.
SecretBytes Pbkdf2HmacSha256(std::string_view passPhrase, std::string_view salt, int iterations,
                             std::size_t length);

}  // namespace platform::crypto
