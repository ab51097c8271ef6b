#include "platform/ssh/KeyFiles.h"

#include <openssl/evp.h>

#include <cstdint>
#include <fstream>
#include <string_view>
#include <vector>

namespace platform::ssh {

namespace {

// Key files are a few kilobytes; more is no key.
constexpr std::size_t kMostKeyFileBytes = 1 << 16;
constexpr std::string_view kOpenSshBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view kOpenSshEnd = "-----END OPENSSH PRIVATE KEY-----";
constexpr std::string_view kOpenSshMagic{"openssh-key-v1\0", 15};

std::string ReadSmallFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::string text;
  text.resize(kMostKeyFileBytes + 1);
  file.read(text.data(), std::streamsize(text.size()));
  text.resize(std::size_t(file.gcount()));
  return text.size() > kMostKeyFileBytes ? std::string() : text;
}

// The cipher named in a key of OpenSSH's own form; empty when the body cannot be read.
std::string OpenSshCipher(std::string_view text) {
  const std::size_t begin = text.find(kOpenSshBegin);
  const std::size_t end = text.find(kOpenSshEnd);
  if (begin == std::string_view::npos || end == std::string_view::npos || end < begin) return {};
  std::string body;
  for (char c : text.substr(begin + kOpenSshBegin.size(), end - begin - kOpenSshBegin.size())) {
    if (c != '\n' && c != '\r' && c != ' ') body += c;
  }
  std::vector<unsigned char> bytes(body.size() / 4 * 3 + 3);
  const int decoded = EVP_DecodeBlock(
      bytes.data(), reinterpret_cast<const unsigned char*>(body.data()), int(body.size()));
  if (decoded < int(kOpenSshMagic.size() + 4)) return {};
  const std::string_view data(reinterpret_cast<const char*>(bytes.data()), std::size_t(decoded));
  if (!data.starts_with(kOpenSshMagic)) return {};
  const auto at = [&](std::size_t i) { return std::uint32_t(std::uint8_t(data[i])); };
  const std::size_t length = std::size_t(at(15) << 24 | at(16) << 16 | at(17) << 8 | at(18));
  if (length > data.size() - 19) return {};
  return std::string(data.substr(19, length));
}

}  // namespace

bool KeyNeedsPassphrase(const std::string& privateKeyFile) {
  const std::string text = ReadSmallFile(privateKeyFile);
  if (text.find(kOpenSshBegin) != std::string::npos) {
    const std::string cipher = OpenSshCipher(text);
    return !cipher.empty() && cipher != "none";
  }
  return text.find("-----BEGIN ENCRYPTED PRIVATE KEY-----") != std::string::npos ||
         text.find("Proc-Type: 4,ENCRYPTED") != std::string::npos;
}

}  // namespace platform::ssh
