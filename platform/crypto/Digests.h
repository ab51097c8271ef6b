// Message digests, keyed digests and Base64 for the web transports' request signing and
// upload checks, on OpenSSL's libcrypto.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform::crypto {

// HMAC-SHA1 (RFC 2104) of the data under the key; a key longer than 64 bytes is hashed
// first, as the RFC says.
std::array<std::uint8_t, 20> HmacSha1(std::string_view key, std::string_view data);

// Base64 (RFC 4648) with padding, on one line.
std::string Base64(std::string_view bytes);

// MD5 (RFC 1321) of bytes given piece by piece.
class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;

  void Update(std::string_view bytes);
  // The digest of everything given since the start; further updates begin a new digest.
  std::array<std::uint8_t, 16> Final();

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace platform::crypto
