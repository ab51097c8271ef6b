// The numbering behind the profile's SSH algorithm bits.
#include "transports/sftp/SshAlgorithms.h"

#include <string>
#include <vector>

namespace transports::sftp {
namespace {

// Turns the four bit sets into lists of algorithm names. Enabled walks a table and not the bits,
// so the names come out in the table's order of preference whatever their numbers, and a set bit
// without a row adds nothing. Moving a row changes the preference; changing its number changes
// what existing profiles enable.
struct NumberedAlgorithm {
  int bit;
  const char* name;
};

// In order of preference; numbers without a name here (TWOFISH, SERPENT, IDEA, the CTR forms
// of 3DES, BLOWFISH and CAST128, and the refused ones) are missing on purpose.
constexpr NumberedAlgorithm kCiphers[] = {
    {18, "aes256-ctr"}, {17, "aes192-ctr"},  {16, "aes128-ctr"},
    {5, "aes256-cbc"},  {6, "aes192-cbc"},   {7, "aes128-cbc"},
    {0, "3des-cbc"},    {1, "blowfish-cbc"}, {13, "cast128-cbc"}};
// Numbers start at 1 here, so bit 0 enables nothing.
constexpr NumberedAlgorithm kKeyExchanges[] = {{1, "curve25519-sha256"},
                                               {2, "ecdh-sha2-nistp256"},
                                               {3, "ecdh-sha2-nistp384"},
                                               {4, "ecdh-sha2-nistp521"},
                                               {5, "diffie-hellman-group-exchange-sha256"},
                                               {6, "diffie-hellman-group14-sha256"}};
constexpr NumberedAlgorithm kMacs[] = {{8, "hmac-sha2-256"},
                                       {0, "hmac-sha1"},
                                       {1, "hmac-sha1-96"},
                                       {5, "hmac-ripemd160"},
                                       {7, "hmac-ripemd160@openssh.com"},
                                       {2, "hmac-md5"},
                                       {3, "hmac-md5-96"}};
// The three RSA rows have a bit each: a set with bit 1 alone offers "ssh-rsa" without the SHA-2
// forms.
constexpr NumberedAlgorithm kHostKeys[] = {{5, "ssh-ed25519"},
                                           {2, "ecdsa-sha2-nistp256"},
                                           {3, "ecdsa-sha2-nistp384"},
                                           {4, "ecdsa-sha2-nistp521"},
                                           {7, "rsa-sha2-512"},
                                           {6, "rsa-sha2-256"},
                                           {1, "ssh-rsa"},
                                           {0, "ssh-dss"}};

template <std::size_t N>
std::vector<std::string> Enabled(const NumberedAlgorithm (&table)[N], std::uint32_t bits) {
  std::vector<std::string> names;
  for (const NumberedAlgorithm& algorithm : table) {
    // The shift binds tighter than "&". Ciphers 0x30000 has bits 16 and 17 set and gives
    // "aes192-ctr", then "aes128-ctr".
    if (bits >> algorithm.bit & 1U) names.emplace_back(algorithm.name);
  }
  return names;
}

}  // namespace

platform::ssh::Algorithms AlgorithmsOfBits(std::uint32_t ciphers, std::uint32_t keyExchanges,
                                           std::uint32_t macs, std::uint32_t hostKeys) {
  // The lists fill the result's members by position and share one type, so a swapped pair would
  // still compile.
  return {Enabled(kCiphers, ciphers), Enabled(kKeyExchanges, keyExchanges), Enabled(kMacs, macs),
          Enabled(kHostKeys, hostKeys)};
}

}  // namespace transports::sftp
